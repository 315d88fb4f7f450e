#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "alarms/MessageItem.h"

namespace zyn {

// The four groups of message codes a notification can choose from.
enum class TNotifyClass { ncErrorWarning = 0, ncInfo = 1, ncHW = 2, ncSW = 3 };
inline constexpr int kNotifyClassCount = 4;

struct TCatalogueEntry {
  TMsgType MsgType;
  int Code;
  std::string_view Text;
};

// The class's table; its first row is the "all" entry with a negative code.
std::span<const TCatalogueEntry> CatalogueOf(TNotifyClass notifyClass);
// The codes of the class without the "all" row.
std::size_t ClassCodeCount(TNotifyClass notifyClass);
// The row of `code` in the class (the "all" row included); null when it is not there.
const TCatalogueEntry* FindCatalogueEntry(TNotifyClass notifyClass, int code);
bool IsInAnyCatalogue(int code);
// The first class whose table holds `code`.
std::optional<TNotifyClass> ClassOfCode(int code);
// -1 to -4: every code of a class.
bool IsAllCode(int code);
// The class of an ordinal as stored in the settings; nothing for another number.
std::optional<TNotifyClass> NotifyClassOf(int ordinal);
// The caption of the class in the notification dialog ("Error, Warning", ...).
std::string_view NotifyClassText(TNotifyClass notifyClass);

}  // namespace zyn
