/*
 * Model behind a dialog that edits per-channel values in one of two use cases, nominal frequencies
 * or calibration values, chosen by FFacts.UseCase. The constructor builds the caption, row count
 * and first cell texts from TNomFreqFacts; each row holds a Value and its shown Text, kept in step
 * by SetRowValue. SetCellText replaces only Text; FinishEdit, RestoreCell and the copy methods
 * rewrite both, and RowValue returns the exact Value while the text is untouched. Ok checks every
 * editable row and returns either an error with its row or a TNomFreqResult filled per use case.
 * Rows are numbered from 1.
 */
#include "app/NomFreqModel.h"

#include <cmath>
#include <utility>

#include "base/Text.h"

namespace zyn {
namespace {

// Shown for a nominal frequency outside kMinNomFreq..kMaxNomFreq; parsing it back yields 0.
constexpr std::string_view kNomFreqOutOfRangeText = "----";

struct TNomFreqUseCaseLayout {
  std::string_view CaptionSuffix;
  std::string_view ValueHeader;
  std::string_view StoreHeader;
  int ColumnWidth;
  int DialogWidth;
};

// Indexed by the numeric value of TNomFreqUseCase, so the entry order must follow the enum's
// order.
constexpr std::array<TNomFreqUseCaseLayout, 2> kNomFreqLayouts = {{
    {" Nominal Frequencies", "Nominal Frequency [Hz]", "Current Frequency Avg. [Hz]", 156, 392},
    {" Calibration Values", "Calibration [ns]", "Current Offset [ns]", 100, 280},
}};

const TNomFreqUseCaseLayout& NomFreqLayoutOf(TNomFreqUseCase useCase) {
  return kNomFreqLayouts[static_cast<std::size_t>(useCase)];
}

bool NomFreqInRange(double value) {
  return value >= TNomFreqModel::kMinNomFreq && value <= TNomFreqModel::kMaxNomFreq;
}

// Rows are 1-based, so row 1 maps to index 0; no bounds check is done here.
std::size_t NomFreqIndex(int row) {
  return static_cast<std::size_t>(row - 1);
}

}  // namespace

TNomFreqModel::TNomFreqModel(TNomFreqFacts facts) : FFacts(std::move(facts)) {
  const std::string source = FFacts.FriendlyName.empty()
                                 ? std::string(1, FFacts.Letter)
                                 : std::string(1, FFacts.Letter) + ": " + FFacts.FriendlyName;
  FCaption = "[" + source + "]" + std::string(NomFreqLayoutOf(FFacts.UseCase).CaptionSuffix);
  // An out-of-range channel count leaves FRowCount at its default.
  if (FFacts.ChannelCount >= 1 && FFacts.ChannelCount <= kNomFreqChannelCount) {
    FRowCount = FFacts.ChannelCount;
  }
  // All kNomFreqChannelCount rows are filled, including those past FRowCount, so hidden rows still
  // hold the session's values.
  for (int row = 1; row <= kNomFreqChannelCount; ++row) {
    SetRowValue(row, FFacts.Values[NomFreqIndex(row)]);
  }
  FAllDevices = FFacts.GlobalNomFrequ;
  // Writing to the device needs firmware strictly above kFirmwareWritingCalibration.
  FWriteDeviceCalibration = IsCalibration() && FFacts.Firmware > kFirmwareWritingCalibration;
  if (IsCalibration()) FEnableCalibration = FFacts.UseDeviceCalibration;
}

std::string_view TNomFreqModel::ValueColumnHeader() const {
  return NomFreqLayoutOf(FFacts.UseCase).ValueHeader;
}
std::string_view TNomFreqModel::StoreColumnHeader() const {
  return NomFreqLayoutOf(FFacts.UseCase).StoreHeader;
}
int TNomFreqModel::ValueColumnWidth() const {
  return NomFreqLayoutOf(FFacts.UseCase).ColumnWidth;
}
int TNomFreqModel::DialogWidth() const {
  return NomFreqLayoutOf(FFacts.UseCase).DialogWidth;
}

std::string TNomFreqModel::FormatValue(double value, TNomFreqUseCase useCase,
                                       const TFormatSettings& format) {
  // Zero shows as "0" in both use cases, ahead of the range check, so an unset nominal frequency
  // does not show "----".
  if (value == 0.0) return "0";
  if (useCase == TNomFreqUseCase::Calibration) {
    return FormatFixed(value, 0, 3, format.DecimalSeparator);
  }
  if (!NomFreqInRange(value)) return std::string(kNomFreqOutOfRangeText);
  // A value outside kMinNomFreq..kMaxNomFreq shows "----" instead of a number.
  return FormatThousands(value, 11, format);
}

std::optional<double> TNomFreqModel::ParseCell(std::string_view text,
                                               const TFormatSettings& format) {
  const std::string_view trimmed = TrimBlanksAndControls(text);
  // Empty text and "----" both read as 0, which FillNominalResult takes as "keep the session's
  // value".
  if (trimmed.empty() || trimmed == kNomFreqOutOfRangeText) return 0.0;
  std::string plain;
  // Thousand separators are dropped before parsing; with '.' as that separator, "10.000.000"
  // becomes "10000000".
  for (const char c : trimmed) {
    if (c != format.ThousandSeparator) plain += c;
  }
  const std::optional<double> value = ParseDouble(plain);
  // Text that does not parse, or parses to infinity or NaN, gives no value.
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return value;
}

bool TNomFreqModel::KeyTaken(char key) {
  // Only digits, both separator characters, minus and backspace pass, so letters such as 'e' are
  // refused.
  return (key >= '0' && key <= '9') || key == ',' || key == '.' || key == '-' || key == '\b';
}

const std::string& TNomFreqModel::CellText(int row) const {
  // A static empty string lets an invalid row still return a valid reference.
  static const std::string empty;
  return ValidRow(row) ? FRows[NomFreqIndex(row)].Text : empty;
}

std::string TNomFreqModel::StoreText(int row) const {
  if (!ValidRow(row)) return {};
  double value = FFacts.StoreValues[NomFreqIndex(row)];
  // The bool returned by the range check is ignored; only what it writes into `value` is shown.
  if (IsCalibration() && FFacts.CheckCalibrationRange) FFacts.CheckCalibrationRange(value);
  return FormatValue(value, FFacts.UseCase, FFacts.Format);
}

bool TNomFreqModel::HasCopyButton(int row) const {
  return ValidRow(row) && !(IsCalibration() && row == 1 && FFacts.Channel1Disabled);
}

bool TNomFreqModel::ValueColumnEditable() const {
  if (!IsCalibration()) return true;
  // In calibration mode editing needs all three: the checkbox on, a stored device calibration and
  // firmware that can write it.
  return FEnableCalibration && FFacts.StoreHasDeviceCalibration && FWriteDeviceCalibration;
}

bool TNomFreqModel::RowLocked(int row) const {
  if (IsCalibration()) return row == 1 && FFacts.Channel1Disabled;
  return FFacts.WBREnabled[NomFreqIndex(row)];
}

bool TNomFreqModel::CanSelect(int row) const {
  return ValidRow(row) && ValueColumnEditable() && !RowLocked(row);
}

bool TNomFreqModel::SetCellText(int row, std::string text) {
  // Locked or read-only rows refuse the text and return false, leaving the cell as it was.
  if (!CanSelect(row)) return false;
  FRows[NomFreqIndex(row)].Text = std::move(text);
  return true;
}

void TNomFreqModel::FinishEdit(int row) {
  if (!ValidRow(row)) return;
  const std::optional<double> value = ParseCell(FRows[NomFreqIndex(row)].Text, FFacts.Format);
  // Unparsable text leaves both Text and Value unchanged, so the bad text stays visible and Ok
  // reports it.
  if (value) SetRowValue(row, *value);
}

void TNomFreqModel::RestoreCell(int row) {
  // Reformatting from Value throws the typed text away.
  if (ValidRow(row)) SetRowValue(row, FRows[NomFreqIndex(row)].Value);
}

void TNomFreqModel::CopyStoreValue(int row) {
  if (!CanSelect(row)) return;
  double value = FFacts.StoreValues[NomFreqIndex(row)];
  if (IsCalibration() && FFacts.CheckCalibrationRange) FFacts.CheckCalibrationRange(value);
  SetRowValue(row, value);
}

void TNomFreqModel::CopyAllStoreValues() {
  // Only visible rows; CopyStoreValue itself skips rows that cannot be selected.
  for (int row = 1; row <= FRowCount; ++row) CopyStoreValue(row);
}

std::string TNomFreqModel::ApplyToAll(int row) {
  if (!CanSelect(row)) return {};
  const std::optional<double> value = RowValue(row);
  // Bad text in the source row returns this error and changes no row; an empty return means
  // success.
  if (!value) return "Invalid floating point input " + FRows[NomFreqIndex(row)].Text;
  // Every selectable visible row gets the value, the source row included.
  for (int other = 1; other <= FRowCount; ++other) {
    if (CanSelect(other)) SetRowValue(other, *value);
  }
  return {};
}

bool TNomFreqModel::ExpertPanelShown() const {
  return FFacts.Expert && !IsCalibration();
}

bool TNomFreqModel::AllDevices() const {
  return ExpertPanelShown() && FAllDevices;
}

void TNomFreqModel::SetEnableCalibration(bool value) {
  if (!IsCalibration()) return;
  FEnableCalibration = value;
  for (int row = 1; row <= kNomFreqChannelCount; ++row) {
    // Toggling resets every row to the session's values, dropping unsaved edits.
    SetRowValue(row, FFacts.Values[NomFreqIndex(row)]);
  }
}

void TNomFreqModel::SetRowValue(int row, double value) {
  TRow& target = FRows[NomFreqIndex(row)];
  target.Value = value;
  target.Text = FormatValue(value, FFacts.UseCase, FFacts.Format);
}

// An untouched cell keeps its exact value: a "----" shown for 3999 must not read as 0.
std::optional<double> TNomFreqModel::RowValue(int row) const {
  const TRow& source = FRows[NomFreqIndex(row)];
  // Compares the text with a fresh formatting of Value, so a typed text equal to that formatting
  // also counts as untouched.
  if (source.Text == FormatValue(source.Value, FFacts.UseCase, FFacts.Format)) {
    return source.Value;
  }
  return ParseCell(source.Text, FFacts.Format);
}

std::string TNomFreqModel::CheckRow(double& value) const {
  if (!IsCalibration()) {
    // Nominal values may be 0, meaning keep the session's value; any other value must lie in
    // range.
    if (value != 0.0 && !NomFreqInRange(value)) return std::string(kRangeError);
    return {};
  }
  double folded = value;
  // A missing checker or a refusal gives an error quoting the value as entered; on success the
  // value becomes the checker's adjusted one.
  if (!FFacts.CheckCalibrationRange || !FFacts.CheckCalibrationRange(folded)) {
    return "Calibration value " + FormatGeneral(value, FFacts.Format.DecimalSeparator) +
           " out of range";
  }
  value = folded;
  return {};
}

TNomFreqOkOutcome TNomFreqModel::Ok() const {
  TNomFreqOkOutcome outcome;
  TNomFreqResult result;
  // Starts from the session's values so rows past FRowCount and locked rows keep theirs.
  result.Values = FFacts.Values;
  for (int row = 1; row <= FRowCount; ++row) {
    // A row that cannot be edited keeps the session's value unchecked, so that a value the
    // user cannot change (a WBR channel's, or one the device check refuses) never locks "Ok".
    if (!CanSelect(row)) continue;
    std::optional<double> value = RowValue(row);
    // The first failing row ends the check, and its row number goes back with the error.
    if (!value) {
      outcome.Error = "Invalid floating point input " + FRows[NomFreqIndex(row)].Text;
      outcome.ErrorRow = row;
      return outcome;
    }
    if (std::string error = CheckRow(*value); !error.empty()) {
      outcome.Error = std::move(error);
      outcome.ErrorRow = row;
      return outcome;
    }
    result.Values[NomFreqIndex(row)] = *value;
  }
  if (IsCalibration()) {
    FillCalibrationResult(result);
  } else {
    FillNominalResult(result);
  }
  outcome.Result = std::move(result);
  return outcome;
}

void TNomFreqModel::FillNominalResult(TNomFreqResult& result) const {
  if (ExpertPanelShown()) result.GlobalNomFrequSetting = FAllDevices;
  // Without the expert panel the global setting passes through unchanged, and
  // GlobalNomFrequSetting is left as is.
  result.WriteGlobal = ExpertPanelShown() ? FAllDevices : FFacts.GlobalNomFrequ;
  for (int row = 1; row <= FRowCount; ++row) {
    const std::size_t k = NomFreqIndex(row);
    // A zero or locked row takes back the session's value and keeps SetChannel false.
    if (!CanSelect(row) || result.Values[k] == 0.0) {
      result.Values[k] = FFacts.Values[k];
      continue;
    }
    result.SetChannel[k] = true;
    // Changed becomes true only when a selected row differs from the session's value.
    if (result.Values[k] != FFacts.Values[k]) result.Changed = true;
  }
}

void TNomFreqModel::FillCalibrationResult(TNomFreqResult& result) const {
  // Compares the whole arrays, rows past FRowCount included.
  result.Changed = result.Values != FFacts.Values;
  // Order matters: disabling wins, then no firmware support gives None, then unchanged values
  // re-enable; e.g. enabled, writable firmware and no row changed gives EnableDeviceCalibration.
  if (!FEnableCalibration) {
    result.CalibrationAction = TNomFreqCalibrationAction::DisableDeviceCalibration;
  } else if (!FWriteDeviceCalibration) {
    result.CalibrationAction = TNomFreqCalibrationAction::None;
  } else if (!result.Changed) {
    result.CalibrationAction = TNomFreqCalibrationAction::EnableDeviceCalibration;
  } else {
    result.CalibrationAction = TNomFreqCalibrationAction::WriteDeviceCalibration;
  }
}

}  // namespace zyn
