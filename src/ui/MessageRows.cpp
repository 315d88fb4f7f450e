/*
 * Turns the message list into the rows of the message window and into the text that "Save
 * Messages" writes. A TMessageRowBuilder is fed the list newest first through Offer. Offer tracks
 * the highest sequence and whether a pop-up is wanted, and passes each filtered message to Select
 * until the row limit is reached. TakeRows then walks that selection backwards to emit rows oldest
 * first, putting a date row at each change of date and blanking repeated times. TakeRows empties
 * the selection, so the rows can be taken once.
 */
#include "ui/MessageRows.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <string_view>

#include "base/DateTime.h"
#include "data/QV_ChannelData.h"

namespace zyn {

namespace {

constexpr std::string_view kDateFormat = "yyyy-mm-dd";
constexpr std::string_view kTimeFormat = "hh:nn:ss";
constexpr TColor kBlack = 0x00000000;
constexpr TColor kWhite = 0x00FFFFFF;
// Time and text colour per message type (0x00BBGGRR): red, blue, black.
constexpr std::array<TColor, 3> kTypeTextColors = {0x000000FF, 0x00FF0000, kBlack};
// Code of the compatibility adjustments, which the list shows in bold.
constexpr int kCompatibilityCode = 151;

// The enum's numeric value picks both the colour in kTypeTextColors and the filter bit, so the
// order of TMsgType is what ties a type to both.
std::size_t TypeIndex(TMsgType type) {
  return static_cast<std::size_t>(type);
}

std::string DateText(const TMessageItem& item) {
  return FormatDateTime(kDateFormat, item.Time);
}

TMessageRow DateRow(std::string date) {
  TMessageRow row;
  row.IsDate = true;
  row.Text = std::move(date);
  row.Background = kWhite;
  row.LetterColor = kBlack;
  row.TextColor = kBlack;
  return row;
}

TMessageRow MessageRow(const TMessageItem& item) {
  TMessageRow row;
  // Messages from the logger source get a blank letter, so their source column stays empty.
  row.Letter = item.sIndex == kLoggerSource ? std::string(" ") : MessageSourceLetter(item.sIndex);
  row.TimeText = FormatDateTime(kTimeFormat, item.Time);
  row.Text = item.Text;
  // Example: "Timeout" merged 3 times shows as "Timeout (3)"; a count of 1 or less adds nothing.
  if (item.Count > 1) row.Text += " (" + std::to_string(item.Count) + ")";
  row.Background = item.sColor;
  row.LetterColor = ChannelTextColor(item.sColor);
  row.TextColor = kTypeTextColors[TypeIndex(item.MsgType)];
  row.Bold = item.Code == kCompatibilityCode;
  row.Item = item;
  return row;
}

}  // namespace

bool MessageFilterShows(unsigned filter, TMsgType type) {
  const std::size_t index = TypeIndex(type);
  // An index past the colour table counts as having no filter bit. Example: with filter 7, a
  // warning (index 1) shows; with filter 5, bit 1 is clear and it does not.
  return index < kTypeTextColors.size() && ((filter >> index) & 1U) != 0;
}

bool MessageWantsPopup(const TMessageItem& item, std::uint64_t lastSeen, unsigned filter) {
  return item.Sequence > lastSeen && item.MsgType != TMsgType::mtInfo &&
         MessageFilterShows(filter, item.MsgType);
}

TMessageRowBuilder::TMessageRowBuilder(int limit, unsigned filter, std::uint64_t lastSeen)
    : FLimit(limit), FFilter(filter), FLastSeen(lastSeen), FNewestSequence(lastSeen) {}

bool TMessageRowBuilder::Offer(const TMessageItem& item) {
  // Every item is compared with the sequence of the previous refresh, not with items offered
  // earlier in this one.
  const bool isNew = item.Sequence > FLastSeen;
  FNewestSequence = std::max(FNewestSequence, item.Sequence);
  if (MessageWantsPopup(item, FLastSeen, FFilter)) FPopupWanted = true;
  // Once the rows are full, later offers still update the newest sequence and the pop-up wish but
  // select nothing. The return value keeps the scan going only while rows are missing, or while
  // new items remain and no pop-up has been found yet.
  if (!FFull && MessageFilterShows(FFilter, item.MsgType)) Select(item);
  // The list holds its items in the order of their numbers: behind an old one all are old.
  return !FFull || (isNew && !FPopupWanted);
}

// Each message takes its row, and the newest message of each date one more for the date row.
// A message whose rows would pass the limit stays out and ends the selection.
void TMessageRowBuilder::Select(const TMessageItem& item) {
  std::string date = DateText(item);
  // The first message, and a message whose date differs from the one before it, cost two rows: its
  // own and a date row. Example: 99 rows used, limit 100, new date gives 101, so the message stays
  // out.
  const int rows = (FSelected.empty() || date != FLastDate) ? 2 : 1;
  const bool limited = FLimit > 0;
  // The first message is never refused, so even a tiny limit keeps the newest one; TakeRows trims
  // it afterwards.
  if (limited && !FSelected.empty() && FRowCount + rows > FLimit) {
    FFull = true;
    return;
  }
  FRowCount += rows;
  FLastDate = std::move(date);
  FSelected.push_back(item);
  // Hitting the limit exactly also ends the selection, so no further message is tried.
  if (limited && FRowCount >= FLimit) FFull = true;
}

std::vector<TMessageRow> TMessageRowBuilder::TakeRows() {
  std::vector<TMessageRow> rows;
  // FRowCount matches what is built below: one row per message plus one per run of equal dates.
  rows.reserve(static_cast<std::size_t>(FRowCount));
  std::string date;
  std::string time;
  // Reverse iteration turns the newest-first selection into rows oldest first.
  for (auto it = FSelected.rbegin(); it != FSelected.rend(); ++it) {
    std::string itemDate = DateText(*it);
    if (rows.empty() || itemDate != date) {
      date = itemDate;
      rows.push_back(DateRow(std::move(itemDate)));
      // Resetting the time means the first message under each date row always shows its time.
      time.clear();
    }
    TMessageRow row = MessageRow(*it);
    // Example: two messages at 10:15:02 in a row show the time only on the first.
    if (row.TimeText == time) {
      row.TimeText.clear();
    } else {
      time = row.TimeText;
    }
    rows.push_back(std::move(row));
  }
  FSelected.clear();
  // This only triggers when the first message and its date row exceed the limit, as with a limit
  // of 1: the 2 rows are cut to the last one, the message.
  if (FLimit > 0 && rows.size() > static_cast<std::size_t>(FLimit)) {
    rows.erase(rows.begin(), std::prev(rows.end(), FLimit));
  }
  return rows;
}

std::string MessagesSaveText(std::span<const TMessageItem> items) {
  std::string text;
  const TMessageItem* previous = nullptr;
  for (const TMessageItem& item : items) {
    // The first item gets nullptr as its previous item; each later one gets the item before it in
    // the span.
    text += item.ItemToString(previous);
    text += "\r\n";
    previous = &item;
  }
  return text;
}

}  // namespace zyn
