#pragma once

#include <array>
#include <cstddef>
#include <deque>
#include <span>
#include <string>
#include <string_view>

namespace zyn {

class TAppSettings;
class TQDM_DataManagement;

// The rules of the heartbeat window without its widgets: one row per new heartbeat text of a
// counter store, split at ";" into the row caption ("DeviceMs") and up to 12 words, each word
// column shown as the device sends it (8 hexadecimal digits) or as a decimal number.
class THeartbeatModel {
 public:
  static constexpr int kColumnCount = 13;
  static constexpr int kCaptionColumn = 0;
  static constexpr int kDefaultLimit = 100;
  static constexpr int kMinLimit = 1;
  static constexpr int kMaxLimit = 100000;
  static constexpr int kDefaultColumnWidth = 72;

  using TRowFields = std::array<std::string, kColumnCount>;

  // What the "Limit" entry does on Enter: an accepted value is taken (and the list trimmed); a
  // refused one beeps and the entry goes back to `Text`, the limit in force.
  struct TLimitEntryResult {
    bool Accepted = false;
    bool Beep = false;
    std::string Text;
  };

  THeartbeatModel();

  static std::string_view ColumnTitle(int column);

  // Adds a row when `text` is a heartbeat other than the last one taken; true when a row came.
  // Every heartbeat carries its own number and device time, so an unchanged text is the same
  // heartbeat seen again by the next display cycle.
  bool TakeHeartbeat(std::string_view text);
  // Each text of the list in turn; the number of rows added.
  int TakeHeartbeats(std::span<const std::string> texts);
  // The store's current heartbeat.
  bool TakeHeartbeatOf(const TQDM_DataManagement& store);
  // Empties the list; the last heartbeat taken stays known, so it does not come back.
  void Clear();

  std::size_t RowCount() const { return FRows.size(); }
  // The text of a cell as the window shows it (column 0 is the row caption); empty outside.
  std::string CellText(std::size_t row, int column) const;

  // Shown as decimal (true) or as received (false); the caption column never changes.
  bool ColumnDecimal(int column) const;
  // A header click: flips the column's flag; false when nothing changed (caption or no column),
  // else the view rewrites that column of every row.
  bool ToggleColumnFormat(int column);

  int Limit() const { return FLimit; }
  std::string LimitText() const { return std::to_string(FLimit); }
  // The entry takes digits only.
  static bool LimitEntryKeyAccepted(char key);
  TLimitEntryResult ApplyLimitEntry(std::string_view text);

  bool ScrollDown() const { return FScrollDown; }
  void SetScrollDown(bool value) { FScrollDown = value; }

  int ColumnWidth(int column) const;
  void SetColumnWidth(int column, int width);

  // The window's keys after its base keys: "ColumnFormat", "ColumnWidth", "Limit",
  // "ScrollDown". A stored entry that cannot be used takes its default.
  void ReadSettings(TAppSettings& settings, const std::string& prefix);
  void SaveSettings(TAppSettings& settings, const std::string& prefix) const;

 private:
  void TrimToLimit();
  std::string ColumnWidthsText() const;

  std::deque<TRowFields> FRows;
  std::string FLastText;
  std::array<bool, kColumnCount> FDecimal{};
  std::array<int, kColumnCount> FColumnWidths{};
  int FLimit = kDefaultLimit;
  bool FScrollDown = true;
};

}  // namespace zyn
