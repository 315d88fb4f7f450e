/*
 * Cuts the fields of one data line out of a part's block in a circular string buffer. Slot n of
 * the block is the string at position + n, and each column takes a fixed-width piece of its slot.
 * TLineColumns is the visitor that ForEachColumn drives, so its calls arrive in file order and
 * each one appends to the shared line.
 */
#include "logging/CounterLogLine.h"

namespace zyn {

namespace {

constexpr int kFDISlot = 5;

// A missing field still fills the column width: one blank, then width - 1 dashes, so width 6 gives
// " -----".
void AppendMissing(std::string& line, int width) {
  line += ' ';
  line.append(static_cast<std::size_t>(width - 1), '-');
}

}  // namespace

TLineColumns::TLineColumns(std::string& line, const TPartLayout& layout,
                           const TCircularStringBuffer* strings, std::ptrdiff_t position,
                           std::string_view syncTime, bool syncTimeColumn)
    : FLine(line),
      FLayout(layout),
      FStrings(strings),
      FPosition(position),
      FSyncTime(syncTime),
      FSyncTimeColumn(syncTimeColumn) {}

std::string_view TLineColumns::Slot(int slot) const {
  if (FStrings == nullptr) return {};
  // Slot 0 carries the sync character in front when the layout has one, so its columns are counted
  // after it is removed.
  std::string_view text = FStrings->GetValue(FPosition + slot);
  // The sync character belongs to its own column.
  if (slot == 0 && FLayout.SyncCharacter && !text.empty()) text.remove_prefix(1);
  return text;
}

void TLineColumns::AppendPiece(std::string_view text, std::size_t offset, int width) {
  const auto size = static_cast<std::size_t>(width);
  // Channel 3 of width 8 needs characters 16 to 23; a slot of 20 characters is too short, so that
  // field gets dashes.
  if (text.size() < offset + size) {
    AppendMissing(FLine, width);
    return;
  }
  FLine.append(text.substr(offset, size));
}

void TLineColumns::SyncColumn() {
  const std::string_view first =
      FStrings == nullptr ? std::string_view() : std::string_view(FStrings->GetValue(FPosition));
  const bool present = FLayout.SyncCharacter && !first.empty();
  // In sync-time mode the dashes fill kSyncTimeWidth + 1 characters, the same span as a blank plus
  // the sync time text.
  if (FSyncTimeColumn) {
    if (!present) {
      AppendMissing(FLine, kSyncTimeWidth + 1);
      return;
    }
    FLine += ' ';
    FLine.append(FSyncTime);
    return;
  }
  FLine += ' ';
  // Without sync time the column is two characters wide: a blank and the sync character, or a dash
  // when there is none.
  FLine += present ? first.front() : '-';
}

void TLineColumns::FDIColumn(int card) {
  // Each FDI card has a fixed-width piece of slot 5. Card 2 starts at offset kFDIColumnWidth.
  AppendPiece(Slot(kFDISlot), static_cast<std::size_t>((card - 1) * kFDIColumnWidth),
              kFDIColumnWidth);
}

void TLineColumns::ColumnlessType() {
  FLine += "  ";
}

void TLineColumns::Channel(const TColumnType& column, int channel) {
  AppendPiece(Slot(column.Slot), static_cast<std::size_t>((channel - 1) * column.Width),
              column.Width);
}

}  // namespace zyn
