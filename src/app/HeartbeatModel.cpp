/*
 * Turns the heartbeat texts of a counter store into rows of fields and formats their cells for
 * display. TakeHeartbeat drops a text equal to the last one taken, splits the rest at ';' into a
 * fixed 13-slot row, and drops the oldest rows once their count exceeds FLimit. CellText then
 * shows a word column either as stored or, when its decimal flag is set and the field is exactly 8
 * hexadecimal digits, as an unsigned decimal. ReadSettings and SaveSettings carry the decimal
 * flags, the column widths, the limit and the scroll flag under a caller's key prefix. The flags
 * are stored as a string of '0' and '1', and the widths as a ';'-separated list.
 */
#include "app/HeartbeatModel.h"

#include <cstdint>
#include <optional>

#include "base/App_Settings.h"
#include "base/NumberFormat.h"
#include "data/QDM_DataManagement.h"

namespace zyn {

namespace {

constexpr std::array<std::string_view, THeartbeatModel::kColumnCount> kHeartbeatColumnTitles = {
    "DeviceMs", "# Heartb.", "# FPGA Itr.", "# FPGA Byt.", "# FPGA Pck", "WritePtr", "ReadPtr",
    "4 low",    "4 high",    "5 low",       "5 high",      "6 low",      "6 high"};
// Eight hexadecimal digits fill exactly 32 bits, so the shift loop in HeartbeatWordOfField cannot
// lose high bits.
constexpr int kHeartbeatWordDigits = 8;
constexpr int kMaxHeartbeatColumnWidth = 10000;

// Returns -1 for any other character, which HeartbeatWordOfField takes as "no word".
int HeartbeatHexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The word of a field of exactly 8 hexadecimal digits; anything else is no word.
std::optional<std::uint32_t> HeartbeatWordOfField(std::string_view field) {
  if (field.size() != kHeartbeatWordDigits) return std::nullopt;
  std::uint32_t word = 0;
  for (const char c : field) {
    const int digit = HeartbeatHexDigitValue(c);
    if (digit < 0) return std::nullopt;
    // Each digit shifts in four bits; for example "0000001F" gives 0x1F = 31 and "FFFFFFFF" gives
    // 4294967295.
    word = (word << 4) | static_cast<std::uint32_t>(digit);
  }
  return word;
}

// Only spaces are trimmed, not tabs; an all-blank text gives an empty view.
std::string_view TrimHeartbeatBlanks(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

// Example: "  123;0000001F;00000002" gives "123", "0000001F" and "00000002" in columns 0 to 2,
// with the rest empty. Text after a twelfth ';' is dropped. Only the caption is trimmed; a padded
// word field then fails the 8-digit test and shows as received.
THeartbeatModel::TRowFields SplitHeartbeatText(std::string_view text) {
  THeartbeatModel::TRowFields fields;
  std::size_t column = 0;
  std::size_t start = 0;
  while (column < fields.size()) {
    // When no ';' follows, end is npos, so the length is huge and substr clamps it to the rest of
    // the text.
    const std::size_t end = text.find(';', start);
    const std::string_view field = text.substr(start, end - start);
    fields[column] = std::string(column == 0 ? TrimHeartbeatBlanks(field) : field);
    ++column;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return fields;
}

// A text ParseInt cannot read, or a value outside kMinLimit..kMaxLimit (1..100000), gives nothing.
std::optional<int> ParseHeartbeatLimit(std::string_view text) {
  const std::optional<std::int64_t> value = ParseInt(text);
  if (!value || *value < THeartbeatModel::kMinLimit || *value > THeartbeatModel::kMaxLimit) {
    return std::nullopt;
  }
  return static_cast<int>(*value);
}

// Accepts widths 1..10000 only; ReadSettings keeps the default for anything else.
std::optional<int> ParseHeartbeatColumnWidth(std::string_view text) {
  const std::optional<std::int64_t> value = ParseInt(text);
  if (!value || *value <= 0 || *value > kMaxHeartbeatColumnWidth) return std::nullopt;
  return static_cast<int>(*value);
}

bool ValidHeartbeatColumn(int column) {
  return column >= 0 && column < THeartbeatModel::kColumnCount;
}

}  // namespace

THeartbeatModel::THeartbeatModel() {
  // FDecimal starts all false, so every column first shows as received, with width 72.
  FColumnWidths.fill(kDefaultColumnWidth);
}

std::string_view THeartbeatModel::ColumnTitle(int column) {
  return ValidHeartbeatColumn(column) ? kHeartbeatColumnTitles[static_cast<std::size_t>(column)]
                                      : std::string_view();
}

bool THeartbeatModel::TakeHeartbeat(std::string_view text) {
  // FLastText changes only when a row is added, and Clear leaves it alone, so a repeated text
  // never adds a row.
  if (text.empty() || text == FLastText) return false;
  FLastText = std::string(text);
  FRows.push_back(SplitHeartbeatText(text));
  // Trimming right after the push keeps the row count at most FLimit.
  TrimToLimit();
  return true;
}

int THeartbeatModel::TakeHeartbeats(std::span<const std::string> texts) {
  int added = 0;
  for (const std::string& text : texts) {
    if (TakeHeartbeat(text)) ++added;
  }
  return added;
}

bool THeartbeatModel::TakeHeartbeatOf(const TQDM_DataManagement& store) {
  return TakeHeartbeat(store.HeartbeatString());
}

void THeartbeatModel::Clear() {
  FRows.clear();
}

std::string THeartbeatModel::CellText(std::size_t row, int column) const {
  if (row >= FRows.size() || !ValidHeartbeatColumn(column)) return {};
  const std::string& field = FRows[row][static_cast<std::size_t>(column)];
  if (!ColumnDecimal(column)) return field;
  const std::optional<std::uint32_t> word = HeartbeatWordOfField(field);
  // A field that is not exactly 8 hexadecimal digits stays as received even in a decimal column;
  // "12" shows as "12".
  return word ? std::to_string(*word) : field;
}

bool THeartbeatModel::ColumnDecimal(int column) const {
  // The caption column reports false even when ReadSettings stored a '1' for it.
  return column != kCaptionColumn && ValidHeartbeatColumn(column) &&
         FDecimal[static_cast<std::size_t>(column)];
}

bool THeartbeatModel::ToggleColumnFormat(int column) {
  if (column == kCaptionColumn || !ValidHeartbeatColumn(column)) return false;
  bool& decimal = FDecimal[static_cast<std::size_t>(column)];
  decimal = !decimal;
  return true;
}

bool THeartbeatModel::LimitEntryKeyAccepted(char key) {
  return key >= '0' && key <= '9';
}

THeartbeatModel::TLimitEntryResult THeartbeatModel::ApplyLimitEntry(std::string_view text) {
  const std::optional<int> limit = ParseHeartbeatLimit(text);
  // A refused text beeps and leaves FLimit and the rows unchanged; Text restores the limit in
  // force.
  if (!limit) return {false, true, LimitText()};
  FLimit = *limit;
  // Lowering the limit drops the oldest rows at once.
  TrimToLimit();
  return {true, false, LimitText()};
}

int THeartbeatModel::ColumnWidth(int column) const {
  return ValidHeartbeatColumn(column) ? FColumnWidths[static_cast<std::size_t>(column)] : 0;
}

void THeartbeatModel::SetColumnWidth(int column, int width) {
  // Out-of-range columns and widths are ignored without a report.
  if (!ValidHeartbeatColumn(column) || width <= 0 || width > kMaxHeartbeatColumnWidth) return;
  FColumnWidths[static_cast<std::size_t>(column)] = width;
}

void THeartbeatModel::ReadSettings(TAppSettings& settings, const std::string& prefix) {
  // A shorter stored string leaves the remaining columns as received, and any character other than
  // '1' means "as received".
  const std::string format =
      settings.GetValue(prefix + "ColumnFormat", std::string(kColumnCount, '0'));
  for (std::size_t column = 0; column < FDecimal.size(); ++column) {
    FDecimal[column] = column < format.size() && format[column] == '1';
  }

  // Widths are reset first, so an unusable entry falls back to 72 and not to the previous width.
  // Example: "80;;abc;90" gives 80, 72, 72 and 90, with 72 for the rest.
  FColumnWidths.fill(kDefaultColumnWidth);
  const std::string widths = settings.GetValue(prefix + "ColumnWidth", ColumnWidthsText());
  std::size_t start = 0;
  for (std::size_t column = 0; column < FColumnWidths.size(); ++column) {
    const std::size_t end = widths.find(';', start);
    const std::string_view entry = std::string_view(widths).substr(start, end - start);
    if (const std::optional<int> width = ParseHeartbeatColumnWidth(entry)) {
      FColumnWidths[column] = *width;
    }
    // A list with fewer entries ends early; entries beyond the 13th are never read.
    if (end == std::string::npos) break;
    start = end + 1;
  }

  const std::string limit = settings.GetValue(prefix + "Limit", std::to_string(kDefaultLimit));
  // A limit below the current row count trims the list at once.
  FLimit = ParseHeartbeatLimit(limit).value_or(kDefaultLimit);
  TrimToLimit();
  FScrollDown = settings.GetValue(prefix + "ScrollDown", true);
}

void THeartbeatModel::SaveSettings(TAppSettings& settings, const std::string& prefix) const {
  std::string format;
  // All 13 flags are written, the caption's included.
  for (const bool decimal : FDecimal) format.push_back(decimal ? '1' : '0');
  settings.SetValue(prefix + "ColumnFormat", format);

  settings.SetValue(prefix + "ColumnWidth", ColumnWidthsText());
  settings.SetValue(prefix + "Limit", FLimit);
  settings.SetValue(prefix + "ScrollDown", FScrollDown);
}

std::string THeartbeatModel::ColumnWidthsText() const {
  std::string widths;
  for (const int width : FColumnWidths) {
    if (!widths.empty()) widths.push_back(';');
    widths += std::to_string(width);
  }
  return widths;
}

// Removes from the front, which holds the oldest rows.
void THeartbeatModel::TrimToLimit() {
  while (FRows.size() > static_cast<std::size_t>(FLimit)) FRows.pop_front();
}

}  // namespace zyn
