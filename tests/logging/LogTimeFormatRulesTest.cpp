/*
 * Checks the time-format rules. LogTimeFormatChangeBits gives 8 for a new format, 16 for a new
 * time source and 32 for a new zone, OR-ed together. LogTimeFormatError refuses an empty or blank
 * format, and a comma in the format while the log separator is a point. The settings tests read a
 * form from TZYNSettings and store it back, which returns the bits that changed.
 */
#include "logging/LogTimeFormatRules.h"

#include <gtest/gtest.h>

#include <string>

#include "base/ZYNSettings.h"
#include "logging/LogOptions.h"

namespace zyn {
namespace {

// One row of the table: which fields differ, and the bits expected.
struct TBitsCase {
  bool FormatChanged;
  bool SourceChanged;
  bool ZoneChanged;
  int Bits;
};

class LogTimeFormatBitsTest : public ::testing::TestWithParam<TBitsCase> {};

TEST_P(LogTimeFormatBitsTest, EachChangedFieldRaisesItsOwnBit) {
  const TBitsCase& c = GetParam();
  // The base form is copied and only the flagged fields are changed, so any other bit in the
  // result is wrong.
  const TLogTimeFormatForm before{"YYMMDD HHNNSS.ZZZ", false, true};
  TLogTimeFormatForm after = before;
  if (c.FormatChanged) after.TimeFormat = "hh:nn:ss";
  if (c.SourceChanged) after.TimeSourceQDM = !after.TimeSourceQDM;
  if (c.ZoneChanged) after.TimeZoneUTC = !after.TimeZoneUTC;
  EXPECT_EQ(LogTimeFormatChangeBits(before, after), c.Bits);
}

INSTANTIATE_TEST_SUITE_P(
    AllCombinations, LogTimeFormatBitsTest,
    ::testing::Values(TBitsCase{false, false, false, 0}, TBitsCase{true, false, false, 8},
                      TBitsCase{false, true, false, 16}, TBitsCase{false, false, true, 32},
                      TBitsCase{true, true, false, 8 | 16}, TBitsCase{true, false, true, 8 | 32},
                      TBitsCase{false, true, true, 16 | 32},
                      TBitsCase{true, true, true, 8 | 16 | 32}));

// Format, log separator, and the expected error text; an empty text means the format is accepted.
struct TFormatCase {
  const char* Format;
  char Separator;
  const char* Error;
};

class LogTimeFormatErrorTest : public ::testing::TestWithParam<TFormatCase> {};

TEST_P(LogTimeFormatErrorTest, OkRefusesAFormatWithoutTimeOrWithTheWrongSeparator) {
  const TFormatCase& c = GetParam();
  TLogTimeFormatForm form;
  form.TimeFormat = c.Format;
  EXPECT_EQ(LogTimeFormatError(form, c.Separator), c.Error) << '"' << c.Format << '"';
}

// Blank formats count as missing whatever the separator; only a comma with a point separator is
// refused.
INSTANTIATE_TEST_SUITE_P(
    Formats, LogTimeFormatErrorTest,
    ::testing::Values(TFormatCase{"", '.', "Format string missing"},
                      TFormatCase{"", ',', "Format string missing"},
                      TFormatCase{"   ", ',', "Format string missing"},
                      TFormatCase{"YYMMDD HHNNSS,ZZZ", '.',
                                  "Time format must not contain \",\" while the log decimal "
                                  "separator is \".\""},
                      TFormatCase{"hh,nn", '.',
                                  "Time format must not contain \",\" while the log decimal "
                                  "separator is \".\""},
                      TFormatCase{"YYMMDD HHNNSS,ZZZ", ',', ""},
                      TFormatCase{"YYMMDD HHNNSS.ZZZ", '.', ""},
                      // A point in the time is no harm to comma lines: their values carry commas.
                      TFormatCase{"YYMMDD HHNNSS.ZZZ", ',', ""}));

class LogTimeFormatSettingsTest : public ::testing::Test {
 protected:
  // Each test starts from default settings options.
  TZYNSettings Settings{TZYNSettingsOptions{}};
};

TEST_F(LogTimeFormatSettingsTest, TheFormShowsTheStoredSettings) {
  Settings.SetLogTimeFormat("hh:nn:ss");
  Settings.SetLogTimeZoneSystem(true);
  Settings.SetLogTimeSourceQDM(false);
  EXPECT_EQ(LogTimeFormatFormFromSettings(Settings), (TLogTimeFormatForm{"hh:nn:ss", true, false}));
}

TEST_F(LogTimeFormatSettingsTest, AnUnchangedFormStoresNothingAndAChangedOneAllThree) {
  const TLogTimeFormatForm stored = LogTimeFormatFormFromSettings(Settings);
  const auto linesBefore = Settings.Lines();
  // Storing the form just read from the settings writes no line and returns 0.
  EXPECT_EQ(StoreLogTimeFormatForm(Settings, stored), 0);
  EXPECT_EQ(Settings.Lines(), linesBefore);

  TLogTimeFormatForm changed = stored;
  changed.TimeZoneUTC = true;
  changed.TimeSourceQDM = true;
  // With zone and source changed, the result holds both option bits and the settings read back as
  // the new form; the zone flag lands in LogTimeZoneSystem.
  EXPECT_EQ(StoreLogTimeFormatForm(Settings, changed), kLogOptionTimeSource | kLogOptionTimeZone);
  EXPECT_EQ(LogTimeFormatFormFromSettings(Settings), changed);
  EXPECT_TRUE(Settings.LogTimeZoneSystem());
  EXPECT_TRUE(Settings.LogTimeSourceQDM());
}

}  // namespace
}  // namespace zyn
