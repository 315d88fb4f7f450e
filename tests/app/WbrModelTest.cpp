/*
 * Tests the model behind the table of high-resolution channel settings for one source, with one
 * row per channel holding nominal frequency, LO frequency, an enabled flag and a derived factor.
 * TWbrModel is built from TWbrFacts (letter, friendly name, store channel count, settings, number
 * format) and formats each cell through CellText. KeyTaken filters typed keys, EndEdit parses a
 * finished frequency cell and recomputes the factor, and ToggleEnabled flips a row. Ok then checks
 * the shown rows, normalises half-filled or empty rows and returns the settings with a Changed
 * flag, or the first error and the row to select.
 */
#include "app/WbrModel.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace zyn {
namespace {

// UpdateFactor derives Factor from the two frequencies. The expected texts below agree with 1e7 /
// (NomFreq - LOFreq), e.g. 10,000,100 and 10,000,000 give 1e7 / 100 = 100,000.
TWBRSetting WbrRow(double nomFreq, double loFreq, bool enabled) {
  TWBRSetting setting;
  setting.NomFreq = nomFreq;
  setting.LOFreq = loFreq;
  setting.enabled = enabled;
  setting.UpdateFactor();
  return setting;
}

// Builds facts for source 'B' whose only set channel is `channel`, calling Settings.Update() after
// the channel is stored.
TWbrFacts WbrFactsWith(int channelCount, int channel, const TWBRSetting& setting) {
  TWbrFacts facts;
  facts.Letter = 'B';
  facts.FriendlyName = "Lab QDM";
  facts.ChannelCount = channelCount;
  facts.Settings.SetWBRChannel(channel, setting);
  facts.Settings.Update();
  return facts;
}

// The friendly name, when present, joins the letter in the caption. A store channel count of 0, or
// one over 24, shows 24 rows. The last row shows its channel number and the row after it is empty.
// Only the two frequency columns can be selected.
TEST(WbrModelTest, CaptionAndRowsFollowTheSourceAndTheStoreChannelCount) {
  const struct {
    std::string FriendlyName;
    int ChannelCount;
    std::string Caption;
    int Rows;
  } cases[] = {{"Lab QDM", 8, "[B: Lab QDM] QDM High Resolution Channels", 8},
               {"", 0, "[B] QDM High Resolution Channels", 24},
               {"", 30, "[B] QDM High Resolution Channels", 24}};
  for (const auto& c : cases) {
    TWbrFacts facts;
    facts.Letter = 'B';
    facts.FriendlyName = c.FriendlyName;
    facts.ChannelCount = c.ChannelCount;
    const TWbrModel model(facts);
    EXPECT_EQ(model.Caption(), c.Caption);
    EXPECT_EQ(model.RowCount(), c.Rows);
    EXPECT_EQ(model.CellText(c.Rows, TWbrModel::kChannelColumn), std::to_string(c.Rows));
    EXPECT_EQ(model.CellText(c.Rows + 1, TWbrModel::kChannelColumn), "");
  }
  EXPECT_TRUE(TWbrModel::IsSelectable(1, TWbrModel::kNomFreqColumn));
  EXPECT_TRUE(TWbrModel::IsSelectable(1, TWbrModel::kLOFreqColumn));
  EXPECT_FALSE(TWbrModel::IsSelectable(1, TWbrModel::kFactorColumn));
  EXPECT_FALSE(TWbrModel::IsSelectable(1, TWbrModel::kChannelColumn));
}

// Format lists the decimal mark first and the grouping mark second. Values have twelve decimals
// but at most 22 digits in all, so 1.5e15 (16 integer digits) keeps only 6 decimals. Zero is shown
// as an empty cell, and the factor only when both frequencies are set, even on a disabled row.
TEST(WbrModelTest, CellsShowTwelveDecimalsWithinTwentyTwoDigitsZeroEmptyAndTheFactorOfSetRows) {
  const struct {
    TWBRSetting Setting;
    TFormatSettings Format;
    std::string NomText;
    std::string LOText;
    std::string FactorText;
  } cases[] = {
      {WbrRow(10'000'100, 10'000'000, true),
       {'.', ','},
       "10,000,100.000000000000",
       "10,000,000.000000000000",
       "100,000.000000000000"},
      {WbrRow(10'000'100, 10'000'000, true),
       {',', '.'},
       "10.000.100,000000000000",
       "10.000.000,000000000000",
       "100.000,000000000000"},
      {WbrRow(10'000'000, 0, false), {'.', ','}, "10,000,000.000000000000", "", ""},
      {WbrRow(0, 0, false), {'.', ','}, "", "", ""},
      {WbrRow(1.5e15, 0.25, false),
       {'.', ','},
       "1,500,000,000,000,000.000000",
       "0.250000000000",
       "0.000000006667"},
  };
  for (const auto& c : cases) {
    TWbrFacts facts = WbrFactsWith(4, 2, c.Setting);
    facts.Format = c.Format;
    const TWbrModel model(facts);
    EXPECT_EQ(model.CellText(2, TWbrModel::kNomFreqColumn), c.NomText);
    EXPECT_EQ(model.CellText(2, TWbrModel::kLOFreqColumn), c.LOText);
    EXPECT_EQ(model.CellText(2, TWbrModel::kFactorColumn), c.FactorText) << c.NomText;
    EXPECT_EQ(model.IsEnabled(2), c.Setting.enabled);
  }
}

// With ',' as the decimal mark, both '.' and ',' come back as ','. Digits, '-' and backspace pass
// unchanged, and every other key, exponent 'e' and '+' included, returns no value and is refused.
TEST(WbrModelTest, KeysTakeDigitsMinusAndBackspaceAndMapBothDecimalMarks) {
  TWbrFacts facts;
  facts.Format = {',', '.'};
  const TWbrModel model(facts);
  const struct {
    char Key;
    std::optional<char> Taken;
  } cases[] = {{'0', '0'}, {'9', '9'}, {'-', '-'}, {'\b', '\b'}, {',', ','},
               {'.', ','}, {'e', {}},  {' ', {}},  {'+', {}},    {'a', {}}};
  for (const auto& c : cases) EXPECT_EQ(model.KeyTaken(c.Key), c.Taken) << int{c.Key};
}

// Parsed with the default format of TWbrFacts, which these cases show as '.' decimal and ','
// grouping. Grouping marks and outer blanks are accepted, and empty text clears the value. Any
// other text that is not a finite number leaves the previous value in the cell and reports the
// error, while EndEdit still returns true for a frequency cell.
TEST(WbrModelTest, EndingAnEditReadsTheNumberOrRestoresTheCellWithTheReason) {
  const struct {
    std::string Text;
    std::string Error;
    std::string Shown;
  } cases[] = {
      {"10,000,100.5", "", "10,000,100.500000000000"},
      {"  10000100 ", "", "10,000,100.000000000000"},
      {"", "", ""},
      {"abc", "Invalid floating point input abc", "10,000,200.000000000000"},
      {"1.2.3", "Invalid floating point input 1.2.3", "10,000,200.000000000000"},
      {"NAN", "Invalid floating point input NAN", "10,000,200.000000000000"},
      {"-INF", "Invalid floating point input -INF", "10,000,200.000000000000"},
  };
  for (const auto& c : cases) {
    TWbrModel model(WbrFactsWith(4, 3, WbrRow(10'000'200, 10'000'000, true)));
    std::string error;
    ASSERT_TRUE(model.EndEdit(3, TWbrModel::kNomFreqColumn, c.Text, error));
    EXPECT_EQ(error, c.Error) << c.Text;
    EXPECT_EQ(model.CellText(3, TWbrModel::kNomFreqColumn), c.Shown) << c.Text;
  }
}

// LO 9,999,000 under 10,000,000 gives 1e7 / 1,000 = 10,000. Clearing the LO clears the factor
// again. EndEdit returns false for the factor column and for rows 0 and 5 of a 4-row table.
TEST(WbrModelTest, AnEditRecomputesTheFactorAndCellsOutsideTheFrequenciesAreNotEdited) {
  TWbrModel model(WbrFactsWith(4, 1, WbrRow(10'000'000, 0, false)));
  std::string error;
  ASSERT_TRUE(model.EndEdit(1, TWbrModel::kLOFreqColumn, "9,999,000", error));
  EXPECT_EQ(model.CellText(1, TWbrModel::kFactorColumn), "10,000.000000000000");
  ASSERT_TRUE(model.EndEdit(1, TWbrModel::kLOFreqColumn, "", error));
  EXPECT_EQ(model.CellText(1, TWbrModel::kFactorColumn), "");
  EXPECT_FALSE(model.EndEdit(1, TWbrModel::kFactorColumn, "5", error));
  EXPECT_FALSE(model.EndEdit(5, TWbrModel::kNomFreqColumn, "5", error));
  EXPECT_FALSE(model.EndEdit(0, TWbrModel::kNomFreqColumn, "5", error));
}

// Rows are checked in order. Row 7 (LO 2 above nominal 1) is broken too, but only row 5's error is
// reported and selected. An LO not below the nominal is refused even on a disabled row, while a
// missing frequency is only an error on an enabled row.
TEST(WbrModelTest, OkStopsAtTheFirstBrokenRowAndSelectsIt) {
  const struct {
    TWBRSetting Setting;
    std::string Error;
  } cases[] = {
      {WbrRow(10'000'000, 10'000'000, false), "LO Frequency too large"},
      {WbrRow(9'000'000, 10'000'000, true), "LO Frequency too large"},
      {WbrRow(10'000'000, 0, true), "LO Frequency missing"},
      {WbrRow(0, 10'000'000, true), "Nominal Frequency missing"},
  };
  for (const auto& c : cases) {
    TWbrFacts facts = WbrFactsWith(8, 5, c.Setting);
    facts.Settings.SetWBRChannel(7, WbrRow(1, 2, true));
    const TWbrOkOutcome outcome = TWbrModel(facts).Ok();
    EXPECT_FALSE(outcome.Result);
    EXPECT_EQ(outcome.Error, c.Error);
    EXPECT_EQ(outcome.SelectRow, 5) << c.Error;
  }
}

// A disabled row holding only one frequency is cleared to zero, an enabled row with neither
// frequency is disabled, and a complete enabled row is kept. WBRChannelCount counts the enabled
// channels after this.
TEST(WbrModelTest, OkClearsLoneValuesOfDisabledRowsAndDisablesEmptyRows) {
  const struct {
    TWBRSetting Setting;
    TWBRSetting Expected;
  } cases[] = {
      {WbrRow(10'000'000, 0, false), WbrRow(0, 0, false)},
      {WbrRow(0, 10'000'000, false), WbrRow(0, 0, false)},
      {WbrRow(0, 0, true), WbrRow(0, 0, false)},
      {WbrRow(10'000'100, 10'000'000, true), WbrRow(10'000'100, 10'000'000, true)},
  };
  for (const auto& c : cases) {
    const TWbrOkOutcome outcome = TWbrModel(WbrFactsWith(4, 2, c.Setting)).Ok();
    ASSERT_TRUE(outcome.Result) << outcome.Error;
    EXPECT_EQ(outcome.Error, "");
    const TWBRSetting result = outcome.Result->Settings.WBRChannels(2);
    EXPECT_EQ(result.NomFreq, c.Expected.NomFreq);
    EXPECT_EQ(result.LOFreq, c.Expected.LOFreq);
    EXPECT_EQ(result.enabled, c.Expected.enabled);
    EXPECT_EQ(result.Factor, c.Expected.Factor);
    EXPECT_EQ(outcome.Result->Settings.WBRChannelCount(), c.Expected.enabled ? 1 : 0);
  }
}

// Changed compares the settings Ok would store with the loaded ones, so toggling twice and
// re-entering the same value in another form is no change.
TEST(WbrModelTest, OkReportsAChangeOnlyWhenTheSettingsDiffer) {
  const TWbrFacts facts = WbrFactsWith(4, 1, WbrRow(10'000'100, 10'000'000, true));
  std::string error;
  {
    const TWbrOkOutcome outcome = TWbrModel(facts).Ok();
    ASSERT_TRUE(outcome.Result);
    EXPECT_FALSE(outcome.Result->Changed);
  }
  {
    TWbrModel model(facts);
    ASSERT_TRUE(model.ToggleEnabled(1));
    ASSERT_TRUE(model.ToggleEnabled(1));
    ASSERT_TRUE(model.EndEdit(1, TWbrModel::kNomFreqColumn, "10,000,100.000", error));
    EXPECT_FALSE(model.Ok().Result->Changed);
  }
  {
    TWbrModel model(facts);
    ASSERT_TRUE(model.ToggleEnabled(1));
    EXPECT_FALSE(model.IsEnabled(1));
    EXPECT_TRUE(model.Ok().Result->Changed);
  }
  {
    TWbrModel model(facts);
    ASSERT_TRUE(model.EndEdit(2, TWbrModel::kLOFreqColumn, "5", error));
    ASSERT_TRUE(model.EndEdit(2, TWbrModel::kNomFreqColumn, "6", error));
    const TWbrOkOutcome outcome = model.Ok();
    ASSERT_TRUE(outcome.Result);
    EXPECT_TRUE(outcome.Result->Changed);
    EXPECT_EQ(outcome.Result->Settings.WBRChannels(2).Factor, 1e7L);
  }
  TWbrModel model(facts);
  // Rows outside 1..4 can't be toggled.
  EXPECT_FALSE(model.ToggleEnabled(0));
  EXPECT_FALSE(model.ToggleEnabled(5));
}

TEST(WbrModelTest, RowsBeyondTheStoreChannelsKeepTheSessionValues) {
  // Channel 10 would be an error if shown; with 8 channels it is neither checked nor changed.
  const TWbrOkOutcome outcome = TWbrModel(WbrFactsWith(8, 10, WbrRow(10'000'000, 0, true))).Ok();
  // Channel 10 lies past the 8 shown rows, so its enabled row without LO passes Ok untouched and
  // causes no change.
  ASSERT_TRUE(outcome.Result) << outcome.Error;
  EXPECT_FALSE(outcome.Result->Changed);
  EXPECT_EQ(outcome.Result->Settings.WBRChannels(10).NomFreq, 10'000'000);
}

}  // namespace
}  // namespace zyn
