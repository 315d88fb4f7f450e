/*
 * Tests the dialog model for two use cases: nominal frequencies per channel in hertz and device
 * calibration values in nanoseconds. A model is built from facts (stored and store values, locks,
 * firmware and flags) and then driven like the dialog: cell texts are set by 1-based row,
 * finished, restored, copied or applied to all rows. Ok returns either a result with the values,
 * which channels to set and what to write, or the first bad row with its message. Formatting,
 * parsing and key checks are static and take the number format settings.
 */
#include "app/NomFreqModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace zyn {
namespace {

constexpr double kTenMHz = 10000000.0;

// Every channel shows 10 MHz and the store column 0.25 Hz more, so copying the store value is
// visible.
TNomFreqFacts NominalFacts(int channelCount = 4) {
  TNomFreqFacts facts;
  facts.Letter = 'B';
  facts.FriendlyName = "Maser";
  facts.ChannelCount = channelCount;
  for (std::size_t k = 0; k < facts.Values.size(); ++k) {
    facts.Values[k] = kTenMHz;
    facts.StoreValues[k] = kTenMHz + 0.25;
  }
  return facts;
}

// A session check with a factor of 1: values beyond +-5e8 fold, beyond +-1e9 are refused.
bool FoldCalibrationLikeASession(double& value) {
  if (!(value > -1e9 && value < 1e9)) return false;
  if (value < -5e8) value += 1e9;
  if (value > 5e8) value -= 1e9;
  return std::fabs(value) < 2147483647.0;
}

// Calibration facts where the device takes calibration (firmware 61, enabled, present in the
// store) and channel 1 is the reference.
TNomFreqFacts CalibrationFacts() {
  TNomFreqFacts facts;
  facts.UseCase = TNomFreqUseCase::Calibration;
  facts.ChannelCount = 4;
  facts.Firmware = 61;
  facts.UseDeviceCalibration = true;
  facts.StoreHasDeviceCalibration = true;
  facts.Channel1Disabled = true;
  facts.Values = {0.0, 1.5, -2.25, 3.0};
  facts.StoreValues = {0.0, 7.0, 8.0, 9.0};
  facts.CheckCalibrationRange = FoldCalibrationLikeASession;
  return facts;
}

// Reports a refused Ok as a test failure and returns a default result so the caller's checks still
// run.
TNomFreqResult OkResultOf(const TNomFreqModel& model) {
  const TNomFreqOkOutcome outcome = model.Ok();
  if (!outcome.Result) {
    ADD_FAILURE() << "Ok refused: " << outcome.Error;
    return {};
  }
  return *outcome.Result;
}

TEST(NomFreqModelTest, ValueTextsOfBothUseCases) {
  const TFormatSettings english{'.', ','};
  const TFormatSettings german{',', '.'};
  const struct {
    double Value;
    TNomFreqUseCase UseCase;
    TFormatSettings Format;
    std::string Text;
  } cases[] = {
      {kTenMHz, TNomFreqUseCase::NominalFrequencies, english, "10,000,000.00000000000"},
      {kTenMHz, TNomFreqUseCase::NominalFrequencies, german, "10.000.000,00000000000"},
      {0.0, TNomFreqUseCase::NominalFrequencies, english, "0"},
      {3999.0, TNomFreqUseCase::NominalFrequencies, english, "----"},
      {4000.0, TNomFreqUseCase::NominalFrequencies, english, "4,000.00000000000"},
      {131072001.0, TNomFreqUseCase::NominalFrequencies, english, "----"},
      {-5.0, TNomFreqUseCase::NominalFrequencies, english, "----"},
      {0.0, TNomFreqUseCase::Calibration, english, "0"},
      {-2.25, TNomFreqUseCase::Calibration, german, "-2,250"},
  };
  // Nominal values from 4000 up show 11 decimals with the locale's grouping; below 4000, negative
  // or at 131072001 they show dashes. Zero shows 0 in both cases, and calibration values show
  // three decimals.
  for (const auto& c : cases) {
    EXPECT_EQ(TNomFreqModel::FormatValue(c.Value, c.UseCase, c.Format), c.Text) << c.Value;
  }
}

TEST(NomFreqModelTest, CellParsing) {
  const TFormatSettings english{'.', ','};
  const struct {
    std::string Text;
    std::optional<double> Value;
  } cases[] = {{"----", 0.0},
               {"", 0.0},
               {"  ", 0.0},
               {"5,000,000.5", 5000000.5},
               {"1e7", kTenMHz},
               {"abc", std::nullopt},
               {"NAN", std::nullopt},
               {"INF", std::nullopt},
               {"-INF", std::nullopt},
               {"1.2.3", std::nullopt}};
  // Dashes, empty and blank cells read as 0; grouping separators and exponents are taken, but NaN,
  // infinities and a second decimal point are refused.
  for (const auto& c : cases) {
    EXPECT_EQ(TNomFreqModel::ParseCell(c.Text, english), c.Value) << c.Text;
  }
}

TEST(NomFreqModelTest, KeyClasses) {
  // Digits, both separators, minus and backspace are taken as keys; letters, E, plus and space are
  // not.
  for (const char key : std::string("0123456789,.-\b")) EXPECT_TRUE(TNomFreqModel::KeyTaken(key));
  for (const char key : std::string("aE+ x")) EXPECT_FALSE(TNomFreqModel::KeyTaken(key)) << key;
}

TEST(NomFreqModelTest, LayoutOfBothUseCases) {
  const TNomFreqModel nominal(NominalFacts());
  // Nominal captions show letter and name; the calibration facts set neither and show letter A
  // without a name, in a narrower dialog.
  EXPECT_EQ(nominal.Caption(), "[B: Maser] Nominal Frequencies");
  EXPECT_EQ(nominal.ValueColumnHeader(), "Nominal Frequency [Hz]");
  EXPECT_EQ(nominal.StoreColumnHeader(), "Current Frequency Avg. [Hz]");
  EXPECT_EQ(nominal.ValueColumnWidth(), 156);
  EXPECT_EQ(nominal.DialogWidth(), 392);
  EXPECT_FALSE(nominal.CalibrationPanelShown());

  const TNomFreqModel calibration(CalibrationFacts());
  EXPECT_EQ(calibration.Caption(), "[A] Calibration Values");
  EXPECT_EQ(calibration.ValueColumnHeader(), "Calibration [ns]");
  EXPECT_EQ(calibration.StoreColumnHeader(), "Current Offset [ns]");
  EXPECT_EQ(calibration.ValueColumnWidth(), 100);
  EXPECT_EQ(calibration.DialogWidth(), 280);
  EXPECT_TRUE(calibration.CalibrationPanelShown());
}

TEST(NomFreqModelTest, RowCountIsTheStoreChannelCountOr24) {
  // A channel count of 0 gives 24 rows; rows beyond the count are empty and cannot be selected.
  EXPECT_EQ(TNomFreqModel(NominalFacts(0)).RowCount(), 24);
  EXPECT_EQ(TNomFreqModel(NominalFacts(13)).RowCount(), 13);
  const TNomFreqModel model(NominalFacts(2));
  EXPECT_EQ(model.CellText(3), "");
  EXPECT_FALSE(model.CanSelect(3));
}

TEST(NomFreqModelTest, OkRefusesTheFirstBadRowWithItsText) {
  const struct {
    int Row;
    std::string Text;
    std::string Error;
  } cases[] = {
      {2, "12x", "Invalid floating point input 12x"},
      {3, "NAN", "Invalid floating point input NAN"},
      {1, "3999", "Frequency out of range (4kHz ... 130 MHz)"},
      {4, "131,072,001", "Frequency out of range (4kHz ... 130 MHz)"},
  };
  // Each row gets a fresh model, so the error names that row: parse failures quote the text,
  // values outside 4 kHz to 130 MHz get the range message.
  for (const auto& c : cases) {
    TNomFreqModel model(NominalFacts());
    ASSERT_TRUE(model.SetCellText(c.Row, c.Text));
    const TNomFreqOkOutcome outcome = model.Ok();
    EXPECT_FALSE(outcome.Result) << c.Text;
    EXPECT_EQ(outcome.Error, c.Error);
    EXPECT_EQ(outcome.ErrorRow, c.Row);
  }
}

TEST(NomFreqModelTest, AStoredValueShownAsDashesIsRefusedNotReadAsZero) {
  TNomFreqFacts facts = NominalFacts();
  // Row 2 holds 3999 Hz, shown as dashes; Ok refuses it, since reading the dashes as 0 would keep
  // the bad value.
  facts.Values[1] = 3999.0;
  TNomFreqModel model(facts);
  EXPECT_EQ(model.CellText(2), "----");
  const TNomFreqOkOutcome outcome = model.Ok();
  EXPECT_EQ(outcome.Error, "Frequency out of range (4kHz ... 130 MHz)");
  EXPECT_EQ(outcome.ErrorRow, 2);
}

TEST(NomFreqModelTest, ZeroKeepsTheValueAndOnlyRealChangesCount) {
  TNomFreqModel model(NominalFacts());
  // A 0 in a cell keeps the stored value: channel 1 is not set and keeps 10 MHz, and Changed stays
  // false when that is the only edit.
  ASSERT_TRUE(model.SetCellText(1, "0"));
  ASSERT_TRUE(model.SetCellText(3, "5000000"));
  // FinishEdit rewrites a cell that parses in the display format.
  model.FinishEdit(3);
  EXPECT_EQ(model.CellText(3), "5,000,000.00000000000");
  const TNomFreqOkOutcome outcome = model.Ok();
  ASSERT_TRUE(outcome.Result);
  const TNomFreqResult& result = *outcome.Result;
  EXPECT_FALSE(result.SetChannel[0]);
  EXPECT_EQ(result.Values[0], kTenMHz);
  EXPECT_TRUE(result.SetChannel[2]);
  EXPECT_EQ(result.Values[2], 5000000.0);
  EXPECT_TRUE(result.Changed);

  TNomFreqModel untouched(NominalFacts());
  ASSERT_TRUE(untouched.SetCellText(1, "0"));
  EXPECT_FALSE(OkResultOf(untouched).Changed);
}

TEST(NomFreqModelTest, EditingEscapeAndCopyingTheStoreValue) {
  TNomFreqModel model(NominalFacts());
  ASSERT_TRUE(model.SetCellText(1, "7"));
  // RestoreCell brings back the text of the stored value.
  model.RestoreCell(1);
  EXPECT_EQ(model.CellText(1), "10,000,000.00000000000");
  ASSERT_TRUE(model.SetCellText(2, "oops"));
  // FinishEdit leaves text that does not parse as typed.
  model.FinishEdit(2);
  EXPECT_EQ(model.CellText(2), "oops");
  model.CopyStoreValue(2);
  EXPECT_EQ(model.CellText(2), "10,000,000.25000000000");
  // CopyAllStoreValues fills every row with its store value, which Ok then returns.
  model.CopyAllStoreValues();
  EXPECT_EQ(OkResultOf(model).Values[3], kTenMHz + 0.25);
}

TEST(NomFreqModelTest, WBRChannelIsLockedAndSkippedByApplyToAll) {
  TNomFreqFacts facts = NominalFacts();
  // WBREnabled index 1 locks row 2: it cannot be selected, edited or given its store value.
  facts.WBREnabled[1] = true;
  TNomFreqModel model(facts);
  EXPECT_FALSE(model.CanSelect(2));
  EXPECT_FALSE(model.SetCellText(2, "5000000"));
  model.CopyStoreValue(2);
  ASSERT_TRUE(model.SetCellText(1, "6,000,000"));
  // ApplyToAll copies row 1 to every unlocked row and returns an empty message on success; the
  // locked channel keeps 10 MHz and is not set.
  EXPECT_EQ(model.ApplyToAll(1), "");
  const TNomFreqResult result = OkResultOf(model);
  EXPECT_EQ(result.Values[0], 6000000.0);
  EXPECT_EQ(result.Values[1], kTenMHz);
  EXPECT_EQ(result.Values[2], 6000000.0);
  EXPECT_EQ(result.Values[3], 6000000.0);
  EXPECT_FALSE(result.SetChannel[1]);
}

TEST(NomFreqModelTest, ALockedRowWithAnOutOfRangeValueDoesNotBlockOk) {
  TNomFreqFacts facts = NominalFacts();
  facts.WBREnabled[2] = true;
  // A locked row holding 2e9 shows dashes but is passed through unchecked and unset.
  facts.Values[2] = 2e9;
  TNomFreqModel model(facts);
  EXPECT_EQ(model.CellText(3), "----");
  const TNomFreqResult result = OkResultOf(model);
  EXPECT_FALSE(result.SetChannel[2]);
  EXPECT_EQ(result.Values[2], 2e9);
  EXPECT_FALSE(result.Changed);
}

TEST(NomFreqModelTest, ApplyToAllParsesTheCurrentCellFirst) {
  TNomFreqModel model(NominalFacts());
  ASSERT_TRUE(model.SetCellText(1, "1e"));
  // ApplyToAll parses its own row first; "1e" fails, the message comes back and no other row
  // changes.
  EXPECT_EQ(model.ApplyToAll(1), "Invalid floating point input 1e");
  EXPECT_EQ(model.CellText(2), "10,000,000.00000000000");
}

TEST(NomFreqModelTest, GlobalNomFrequIsWrittenOnlyWhenTheExpertPanelWasShown) {
  const struct {
    bool Expert;
    bool Preset;
    bool Checked;
    std::optional<bool> Setting;
    bool WriteGlobal;
  } cases[] = {
      {false, true, false, std::nullopt, true},
      {false, false, true, std::nullopt, false},
      {true, true, false, false, false},
      {true, false, true, true, true},
  };
  // With the expert panel hidden the checkbox is ignored: no setting is returned and the preset
  // alone decides the write. With it shown, the checkbox gives both the setting and the write.
  for (const auto& c : cases) {
    TNomFreqFacts facts = NominalFacts();
    facts.Expert = c.Expert;
    facts.GlobalNomFrequ = c.Preset;
    TNomFreqModel model(facts);
    EXPECT_EQ(model.ExpertPanelShown(), c.Expert);
    model.SetAllDevices(c.Checked);
    const TNomFreqResult result = OkResultOf(model);
    EXPECT_EQ(result.GlobalNomFrequSetting, c.Setting) << c.Expert << c.Preset << c.Checked;
    EXPECT_EQ(result.WriteGlobal, c.WriteGlobal);
  }
}

TEST(NomFreqModelTest, CalibrationChannel1IsTheReference) {
  TNomFreqModel model(CalibrationFacts());
  // The reference channel 1 has no copy button and cannot be selected, and ApplyToAll leaves its 0
  // alone.
  EXPECT_FALSE(model.HasCopyButton(1));
  EXPECT_FALSE(model.CanSelect(1));
  EXPECT_TRUE(model.HasCopyButton(2));
  EXPECT_TRUE(model.CanSelect(2));
  ASSERT_TRUE(model.SetCellText(2, "4"));
  EXPECT_EQ(model.ApplyToAll(2), "");
  const TNomFreqResult result = OkResultOf(model);
  EXPECT_EQ(result.Values[0], 0.0);
  EXPECT_EQ(result.Values[3], 4.0);

  TNomFreqFacts free = CalibrationFacts();
  free.Channel1Disabled = false;
  EXPECT_TRUE(TNomFreqModel(free).HasCopyButton(1));
}

TEST(NomFreqModelTest, CalibrationIsEditableOnlyWhenTheDeviceTakesIt) {
  const struct {
    int Firmware;
    bool Enabled;
    bool StoreHas;
    bool Editable;
  } cases[] = {{61, true, true, true},
               {60, true, true, false},
               {61, false, true, false},
               {61, true, false, false}};
  // The column is editable only with firmware above 60, calibration enabled and a device
  // calibration in the store; writing depends on firmware alone, and is never done for nominal
  // frequencies.
  for (const auto& c : cases) {
    TNomFreqFacts facts = CalibrationFacts();
    facts.Firmware = c.Firmware;
    facts.UseDeviceCalibration = c.Enabled;
    facts.StoreHasDeviceCalibration = c.StoreHas;
    const TNomFreqModel model(facts);
    EXPECT_EQ(model.WriteDeviceCalibration(), c.Firmware > 60);
    EXPECT_EQ(model.ValueColumnEditable(), c.Editable) << c.Firmware << c.Enabled << c.StoreHas;
    EXPECT_EQ(model.CanSelect(2), c.Editable);
  }
  EXPECT_FALSE(TNomFreqModel(NominalFacts()).WriteDeviceCalibration());
}

TEST(NomFreqModelTest, CalibrationOkFoldsRefusesAndChoosesTheAction) {
  TNomFreqModel folded(CalibrationFacts());
  // The range check folds 600000000 to -400000000 before Ok returns it.
  ASSERT_TRUE(folded.SetCellText(2, "600000000"));
  const TNomFreqOkOutcome foldedOutcome = folded.Ok();
  ASSERT_TRUE(foldedOutcome.Result) << foldedOutcome.Error;
  EXPECT_EQ(foldedOutcome.Result->Values[1], -400000000.0);

  TNomFreqModel refused(CalibrationFacts());
  // The check refuses 1e9, and the message shows the value as an integer.
  ASSERT_TRUE(refused.SetCellText(3, "1e9"));
  const TNomFreqOkOutcome outcome = refused.Ok();
  EXPECT_EQ(outcome.Error, "Calibration value 1000000000 out of range");
  EXPECT_EQ(outcome.ErrorRow, 3);

  const struct {
    bool Enable;
    int Firmware;
    bool Edit;
    TNomFreqCalibrationAction Action;
  } cases[] = {
      {false, 61, false, TNomFreqCalibrationAction::DisableDeviceCalibration},
      {true, 60, false, TNomFreqCalibrationAction::None},
      {true, 61, false, TNomFreqCalibrationAction::EnableDeviceCalibration},
      {true, 61, true, TNomFreqCalibrationAction::WriteDeviceCalibration},
  };
  // Unchecked gives Disable; firmware 60 gives None; enabled without edits gives Enable; an edited
  // cell gives Write.
  for (const auto& c : cases) {
    TNomFreqFacts facts = CalibrationFacts();
    facts.Firmware = c.Firmware;
    TNomFreqModel model(facts);
    model.SetEnableCalibration(c.Enable);
    if (c.Edit) {
      ASSERT_TRUE(model.SetCellText(4, "5"));
    }
    EXPECT_EQ(OkResultOf(model).CalibrationAction, c.Action) << c.Enable << c.Firmware;
  }
}

TEST(NomFreqModelTest, EnableCalibrationReloadsTheDeviceValues) {
  TNomFreqModel model(CalibrationFacts());
  ASSERT_TRUE(model.SetCellText(2, "9"));
  // Turning calibration on reloads the device values, replacing the typed 9 with 1.5 in three
  // decimals.
  model.SetEnableCalibration(true);
  EXPECT_EQ(model.CellText(2), "1.500");
}

TEST(NomFreqModelTest, UneditableCalibrationIsNotCheckedSoOkStillWorks) {
  TNomFreqFacts facts = CalibrationFacts();
  // A check that refuses every value shows that the range check is skipped once calibration is off
  // and the column is not editable.
  facts.CheckCalibrationRange = [](double&) { return false; };
  TNomFreqModel model(facts);
  model.SetEnableCalibration(false);
  const TNomFreqOkOutcome outcome = model.Ok();
  ASSERT_TRUE(outcome.Result);
  EXPECT_EQ(outcome.Result->CalibrationAction, TNomFreqCalibrationAction::DisableDeviceCalibration);
}

}  // namespace
}  // namespace zyn
