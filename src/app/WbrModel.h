#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/NumberFormat.h"
#include "device/core/QV_WBRSettings.h"

namespace zyn {

// What the high-resolution channels dialog is filled with: the source, the QDM store's channel
// count (0 while the device has not told yet) and the session's current WBR settings.
struct TWbrFacts {
  char Letter = 'A';
  std::string FriendlyName;
  int ChannelCount = 0;
  TFormatSettings Format;
  TWBRSettings Settings;
};

// What "Ok" hands to the caller: the edited settings and whether they differ from the session's
// (when not, the caller sends and asks nothing).
struct TWbrResult {
  TWBRSettings Settings;
  bool Changed = false;
};

// The result of "Ok": a result, or the text to show with the row to select while the dialog
// stays open.
struct TWbrOkOutcome {
  std::optional<TWbrResult> Result;
  std::string Error;
  int SelectRow = 0;
};

// The rules of the high-resolution (WBR) channels dialog: one row per channel with its nominal
// frequency, LO frequency and the factor derived from both; a row header toggles the channel.
class TWbrModel {
 public:
  enum TColumn { kChannelColumn = 0, kNomFreqColumn = 1, kLOFreqColumn = 2, kFactorColumn = 3 };

  static constexpr std::string_view kCaptionSuffix = " QDM High Resolution Channels";
  static constexpr std::string_view kPanelCaption = "High Resolution";
  static constexpr std::string_view kColumnHeaders[] = {"Ch", "Nominal Frequency [Hz]",
                                                        "LO Frequency [Hz]", "Factor"};
  static constexpr int kColumnWidths[] = {20, 160, 160, 100};
  static constexpr unsigned kStripColor = 0x0020A5DA;
  static constexpr char kBackspace = '\b';

  explicit TWbrModel(const TWbrFacts& facts);

  const std::string& Caption() const { return FCaption; }
  // The QDM store's channel count, 24 while it is not known.
  int RowCount() const { return FRowCount; }
  static bool IsSelectable(int row, int column);

  // The text of a cell of rows 1..RowCount: channel number, the two frequencies (empty for 0)
  // and the factor (empty unless both frequencies are set); empty outside the grid.
  std::string CellText(int row, int column) const;
  // The key a frequency cell takes: digits, "-" and backspace as they are, "," and "." as the
  // window decimal separator; nothing for a key that is dropped.
  std::optional<char> KeyTaken(char key) const;

  // Ends an edit of a frequency cell: the number (empty = 0) is stored and the row's factor
  // recomputed. Text that is no number gives "Invalid floating point input " + text and keeps
  // the stored value, so the cell shows it again. False outside the frequency cells.
  bool EndEdit(int row, int column, std::string_view text, std::string& error);

  bool IsEnabled(int row) const;
  // A click on the row header; false outside the grid.
  bool ToggleEnabled(int row);

  // Checks rows 1..RowCount in order and stops at the first error (its row to select).
  TWbrOkOutcome Ok() const;

 private:
  std::string FormatWbrValue(long double value) const;

  std::string FCaption;
  int FRowCount = TWBRSettings::kChannelCount;
  TFormatSettings FFormat;
  TWBRSettings FSessionSettings;
  TWBRSettings FSettings;
};

}  // namespace zyn
