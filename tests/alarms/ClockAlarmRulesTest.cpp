/*
 * Tests the rules behind the clock-alarm dialog. These cover how nominal and margin cells are
 * formatted, how typed frequencies are parsed, and how a form is built from the definitions. They
 * also check that applying a form either takes every field or refuses with the row and field at
 * fault and changes nothing.
 */
#include "alarms/ClockAlarmRules.h"

#include <gtest/gtest.h>

#include <string>

#include "alarms/ClockAlarm.h"

namespace zyn {
namespace {

// Decimal separator first, thousands separator second, as the expected texts show.
const TFormatSettings kEnglish{'.', ','};
const TFormatSettings kGerman{',', '.'};

TEST(ClockAlarmRulesTest, CellsShowNominalWithThousandsAndMarginInGeneralFormat) {
  EXPECT_EQ(NominalCellText(10000000.0, kEnglish), "10,000,000.00 Hz");
  // The nominal is shown with two decimals, so .126 rounds to ,13.
  EXPECT_EQ(NominalCellText(5000000.126, kGerman), "5.000.000,13 Hz");
  EXPECT_EQ(MarginCellText(0.001, kEnglish), "0.001 Hz");
  // The margin uses general format, so a small value turns into an exponent.
  EXPECT_EQ(MarginCellText(0.00000125, kGerman), "1,25E-6 Hz");
}

TEST(ClockAlarmRulesTest, TypedFrequenciesLoseHzAndThousandSeparators) {
  struct CellCase {
    const char* Cell;
    TFormatSettings Format;
    double Expected;
  };
  // Blanks, "Hz" in any case and thousands separators are removed, and an exponent is accepted.
  const CellCase cases[] = {{"10.000.000 Hz", kGerman, 10000000.0},
                            {" 10,000,000.50hz ", kEnglish, 10000000.5},
                            {"5000000,25", kGerman, 5000000.25},
                            {"1E7 HZ", kEnglish, 10000000.0}};
  for (const CellCase& c : cases)
    EXPECT_EQ(ParseFrequencyCell(c.Cell, c.Format), c.Expected) << c.Cell;
  // Empty text, "Hz" alone, words and NaN or infinity are all refused.
  for (const char* bad : {"", "Hz", "ten MHz", "NAN", "INF Hz"}) {
    EXPECT_FALSE(ParseFrequencyCell(bad, kEnglish).has_value()) << bad;
  }
}

class ClockAlarmFormTest : public ::testing::Test {
 protected:
  ClockAlarmFormTest() {
    TClockAlarmItem item = FDefs.GetDefinition(1);
    // More digits are stored than the two the cell shows.
    item.FFrequence = 10000000.123456;
    FDefs.SetDefinition(1, item);
    FForm = ClockAlarmFormOf(FDefs, 2, "B", kEnglish);
  }
  TClockAlarmDefs FDefs;
  TClockAlarmForm FForm;
};

TEST_F(ClockAlarmFormTest, AnUnchangedCellKeepsItsStoredDigits) {
  // The form has two rows.
  EXPECT_EQ(FForm.Title, "[B] Clock Warnings");
  ASSERT_EQ(FForm.Rows.size(), 2U);
  EXPECT_EQ(FForm.Rows[0].NominalCell, "10,000,000.12 Hz");
  FForm.Rows[0].Alarm = true;
  FForm.Rows[1].NominalCell = "5,000,000 Hz";
  FForm.Rows[1].RefAlarm = true;
  FForm.RepeatText = "3";
  FForm.IdleText = "0";
  FForm.LogAlarm = true;
  EXPECT_EQ(ApplyClockAlarmForm(FForm, FDefs, kEnglish).Error, "");
  // The cell was not edited, so the stored value keeps all its digits rather than being read back
  // from "10,000,000.12".
  EXPECT_DOUBLE_EQ(FDefs.GetDefinition(1).FFrequence, 10000000.123456);
  EXPECT_TRUE(FDefs.GetDefinition(1).FAlarm);
  EXPECT_DOUBLE_EQ(FDefs.GetDefinition(2).FFrequence, 5000000.0);
  EXPECT_EQ(FDefs.RefAlarmCount(), 1) << "takes effect at once";
  EXPECT_EQ(FDefs.RepeatCount(), 3);
  EXPECT_EQ(FDefs.IdleTime(), 0);
  EXPECT_TRUE(FDefs.LogAlarm());
}

TEST_F(ClockAlarmFormTest, ABadFieldNamesItselfAndChangesNothing) {
  struct BadCase {
    int Row;
    const char* Nominal;
    const char* Margin;
    const char* Repeat;
    const char* Idle;
    const char* Error;
    // The refused entry: a row's cell, or a field below the rows (row -1).
    TClockAlarmField Field;
  };
  using enum TClockAlarmField;
  // The limits are 4000 to 131072000 Hz, as the limits check below shows, despite "130 MHz" in the
  // text. Repeat must be a whole number of at least 1, and idle a whole number of at least 0.
  const BadCase cases[] = {
      {1, "3,999.99 Hz", nullptr, "5", "5", "Frequency out of range (4kHz ... 130 MHz)", Nominal},
      {1, "131,072,001", nullptr, "5", "5", "Frequency out of range (4kHz ... 130 MHz)", Nominal},
      {1, "10 MHz", nullptr, "5", "5", "Invalid floating point input 10 MHz", Nominal},
      {1, nullptr, "-0.1 Hz", "5", "5", "Invalid floating point input -0.1 Hz", Margin},
      {-1, nullptr, nullptr, "0", "5", "Invalid integer input 0", Repeat},
      {-1, nullptr, nullptr, "2.5", "5", "Invalid integer input 2.5", Repeat},
      {-1, nullptr, nullptr, "5", "-1", "Invalid integer input -1", Idle},
  };
  for (const BadCase& c : cases) {
    TClockAlarmForm form = FForm;
    form.Rows[0].Alarm = true;
    if (c.Nominal != nullptr) form.Rows[static_cast<std::size_t>(c.Row)].NominalCell = c.Nominal;
    if (c.Margin != nullptr) form.Rows[static_cast<std::size_t>(c.Row)].MarginCell = c.Margin;
    form.RepeatText = c.Repeat;
    form.IdleText = c.Idle;
    const TClockAlarmRefusal refusal = ApplyClockAlarmForm(form, FDefs, kEnglish);
    EXPECT_EQ(refusal.Error, c.Error);
    EXPECT_EQ(refusal.Row, c.Row) << c.Error;
    EXPECT_EQ(refusal.Field, c.Field) << c.Error;
    // Row 0's alarm flag was set in each form, yet a refusal leaves definition 1 as it was.
    EXPECT_FALSE(FDefs.GetDefinition(1).FAlarm) << c.Error;
  }
  TClockAlarmForm limits = FForm;
  // Both limits are accepted.
  limits.Rows[0].NominalCell = "4,000.00 Hz";
  limits.Rows[1].NominalCell = "131,072,000 Hz";
  EXPECT_EQ(ApplyClockAlarmForm(limits, FDefs, kEnglish).Error, "");
  EXPECT_DOUBLE_EQ(FDefs.GetDefinition(1).FFrequence, 4000.0);
}

}  // namespace
}  // namespace zyn
