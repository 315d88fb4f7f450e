#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "alarms/MessageItem.h"
#include "alarms/NotificationList.h"

// The rules of the pop-up message and of the dialog that silences pop-ups, without the windows.

namespace zyn {

inline constexpr std::string_view kBigMessageCaption = "ZYN Message";
inline constexpr std::size_t kBigMessageLineWidth = 80;

// The text a pop-up shows: the message without its report code prefix, the source letter in
// front, wrapped into lines of at most 80 characters. Nothing for a vanished entry.
std::vector<std::string> BigMessageLines(const std::weak_ptr<TNotification>& entry,
                                         const std::vector<TNotifySession>& sessions);
// Red for errors, blue for warnings, black for infos (0x00BBGGRR).
std::uint32_t BigMessageColor(TMsgType type);
// Lines of at most `width` characters, broken at blanks where one is near.
std::vector<std::string> WrapText(std::string_view text, std::size_t width);

// One row of the pop-up dialog.
struct TBigNotifyRow {
  std::weak_ptr<TNotification> Entry;
  bool Enabled = true;
  std::string Source;  // the letter, or "All"
  std::uint32_t SourceColor = kLoggerColor;
  std::string Type;  // "E", "W" or "I"
  std::uint32_t TypeColor = 0;
  std::string Message;
};
std::vector<TBigNotifyRow> BigNotifyRows(const TNotificationList& list);
// Enables or silences a pop-up; a vanished entry changes nothing.
void SetPopupEnabled(const std::weak_ptr<TNotification>& entry, bool enabled);

}  // namespace zyn
