#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/NomFreqKeys.h"
#include "base/NumberFormat.h"

namespace zyn {

enum class TNomFreqUseCase { NominalFrequencies = 0, Calibration = 1 };

// What the nominal frequency dialog is filled with for one session and use case.
struct TNomFreqFacts {
  TNomFreqUseCase UseCase = TNomFreqUseCase::NominalFrequencies;
  char Letter = 'A';
  std::string FriendlyName;
  // Rows: the store's channel count; 0 while the device has not told yet (24 rows then).
  int ChannelCount = 0;
  // Nominal frequencies of the session, or the device calibration of the GTV store.
  TNomFreqValues Values{};
  // The store column: current frequency averages, or the computed calibration offsets.
  TNomFreqValues StoreValues{};
  // Channels whose high-resolution setting is enabled (nominal frequencies only).
  std::array<bool, kNomFreqChannelCount> WBREnabled{};
  // GTV channel 1 is the reference and has no calibration.
  bool Channel1Disabled = false;
  int Firmware = 0;
  bool Expert = false;
  // The program setting "GlobalNomFrequ" before the dialog.
  bool GlobalNomFrequ = false;
  bool UseDeviceCalibration = false;
  bool StoreHasDeviceCalibration = false;
  TFormatSettings Format;
  // The session's range check of a calibration value: folds it into range, false when refused.
  std::function<bool(double&)> CheckCalibrationRange;
};

// What the caller does with the calibration after "Ok".
enum class TNomFreqCalibrationAction {
  None,
  DisableDeviceCalibration,
  EnableDeviceCalibration,
  WriteDeviceCalibration
};

struct TNomFreqResult {
  // Rows beyond the row count and rows that cannot be edited keep the values of the facts.
  TNomFreqValues Values{};
  // Nominal frequencies: channels to set (a 0 keeps the channel's value).
  std::array<bool, kNomFreqChannelCount> SetChannel{};
  bool Changed = false;
  // The value to store as "GlobalNomFrequ", only when the expert panel was shown.
  std::optional<bool> GlobalNomFrequSetting;
  // Whether the program-wide nominal frequencies are written too.
  bool WriteGlobal = false;
  TNomFreqCalibrationAction CalibrationAction = TNomFreqCalibrationAction::None;
};

// The result of "Ok", or the first refused row (1-based) with its text while the dialog stays.
struct TNomFreqOkOutcome {
  std::optional<TNomFreqResult> Result;
  std::string Error;
  int ErrorRow = 0;
};

// The rules of the nominal frequency dialog, also used for the GTV calibration values.
class TNomFreqModel {
 public:
  static constexpr std::string_view kRangeError = "Frequency out of range (4kHz ... 130 MHz)";
  static constexpr std::string_view kCopyHeader = "\xE2\x86\x90";
  static constexpr std::string_view kApplyToAll = "Apply to all channels";
  static constexpr double kMinNomFreq = 4000.0;
  static constexpr double kMaxNomFreq = 131072000.0;
  static constexpr int kFirmwareWritingCalibration = 60;

  explicit TNomFreqModel(TNomFreqFacts facts);

  const std::string& Caption() const { return FCaption; }
  std::string_view ValueColumnHeader() const;
  std::string_view StoreColumnHeader() const;
  int ValueColumnWidth() const;
  int DialogWidth() const;
  int RowCount() const { return FRowCount; }

  // The text of a value in the given use case: 0 is "0"; a nominal frequency out of range
  // "----".
  static std::string FormatValue(double value, TNomFreqUseCase useCase,
                                 const TFormatSettings& format);
  // "----" and empty are 0; thousands separators are dropped; NaN and INF are no number.
  static std::optional<double> ParseCell(std::string_view text, const TFormatSettings& format);
  // Keys the value cell takes (digits, ",", ".", "-" and backspace); others are dropped.
  static bool KeyTaken(char key);

  // Rows are 1-based; texts outside the rows are empty.
  const std::string& CellText(int row) const;
  std::string StoreText(int row) const;
  bool HasCopyButton(int row) const;
  bool CanSelect(int row) const;
  bool ValueColumnEditable() const;

  // An edit of the value cell; false (nothing changes) when the row cannot be selected.
  bool SetCellText(int row, std::string text);
  // Enter or leaving the cell: a number is re-formatted, other text stays for "Ok" to refuse.
  void FinishEdit(int row);
  // Escape: the value before the edit.
  void RestoreCell(int row);
  // The left arrow, a "←" cell and the "←" header copy the store values (folded into range
  // for calibration) into rows that can be edited.
  void CopyStoreValue(int row);
  void CopyAllStoreValues();
  // Copies the current row's value (parsed first) into every selectable row; the error text
  // when the current cell is no number.
  std::string ApplyToAll(int row);

  bool ExpertPanelShown() const;
  bool AllDevices() const;
  void SetAllDevices(bool value) { FAllDevices = value; }
  bool CalibrationPanelShown() const { return IsCalibration(); }
  bool EnableCalibration() const { return FEnableCalibration; }
  // "Enable Calibration": all values become the device calibration again.
  void SetEnableCalibration(bool value);
  bool WriteDeviceCalibration() const { return FWriteDeviceCalibration; }

  TNomFreqOkOutcome Ok() const;

 private:
  struct TRow {
    double Value = 0.0;
    std::string Text;
  };
  bool IsCalibration() const { return FFacts.UseCase == TNomFreqUseCase::Calibration; }
  bool ValidRow(int row) const { return row >= 1 && row <= FRowCount; }
  bool RowLocked(int row) const;
  void SetRowValue(int row, double value);
  std::optional<double> RowValue(int row) const;
  std::string CheckRow(double& value) const;
  void FillNominalResult(TNomFreqResult& result) const;
  void FillCalibrationResult(TNomFreqResult& result) const;

  TNomFreqFacts FFacts;
  std::string FCaption;
  int FRowCount = kNomFreqChannelCount;
  std::array<TRow, kNomFreqChannelCount> FRows{};
  bool FAllDevices = false;
  bool FEnableCalibration = false;
  bool FWriteDeviceCalibration = false;
};

}  // namespace zyn
