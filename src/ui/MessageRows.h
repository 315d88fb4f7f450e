#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "alarms/MessageItem.h"
#include "data/ColorLuma.h"

namespace zyn {

// The message window's type filter: bit 0 errors, bit 1 warnings, bit 2 infos.
inline constexpr unsigned kMessageFilterAll = 7;
// The most rows the message window shows, date rows included; 0 = no limit.
inline constexpr int kMessageRowLimit = 100;

// Whether the filter shows messages of this type; a type without a filter bit never shows.
bool MessageFilterShows(unsigned filter, TMsgType type);
// A message that entered the list after `lastSeen` and passes the filter pops the message window
// up, unless it is only an info.
bool MessageWantsPopup(const TMessageItem& item, std::uint64_t lastSeen, unsigned filter);

// One row of the message window: a date row (the date in Text) or a message row.
struct TMessageRow {
  bool IsDate = false;
  std::string Letter;    // "A" + session index, a blank for the program's messages
  std::string TimeText;  // empty when the row above shows the same time
  std::string Text;      // with " (n)" when the message was merged
  TColor Background = 0;
  TColor LetterColor = 0;  // contrasts with the background
  TColor TextColor = 0;    // of the time and the text: red errors, blue warnings, black infos
  bool Bold = false;
  // A copy of the message, so that a row outlives the list's item; empty in a date row.
  TMessageItem Item;
};

// The rows of one refresh. Offered the list's messages newest first, it keeps copies of the
// newest messages the filter shows, as many as fit into the limit together with their date rows,
// and notes whether a message newer than the last seen one pops the window up.
class TMessageRowBuilder {
 public:
  TMessageRowBuilder(int limit, unsigned filter, std::uint64_t lastSeen);

  // False once older messages can change neither the rows nor the pop-up.
  bool Offer(const TMessageItem& item);
  bool PopupWanted() const { return FPopupWanted; }
  // The highest number offered, at least the last seen one.
  std::uint64_t NewestSequence() const { return FNewestSequence; }
  // The rows oldest first. The newest message is always shown: a limit too small for it and its
  // date row drops rows from the top.
  std::vector<TMessageRow> TakeRows();

 private:
  void Select(const TMessageItem& item);

  const int FLimit;
  const unsigned FFilter;
  const std::uint64_t FLastSeen;
  std::uint64_t FNewestSequence;
  bool FPopupWanted = false;
  bool FFull = false;
  int FRowCount = 0;
  std::string FLastDate;
  std::vector<TMessageItem> FSelected;  // newest first
};

// What "Save Messages" writes: one line per item, parts equal to the line above blanked, CR LF.
std::string MessagesSaveText(std::span<const TMessageItem> items);

}  // namespace zyn
