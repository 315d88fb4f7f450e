/*
 * Tests TSensorAlarmCheck, which turns one report of channel values into a warning text or an
 * empty text. A table of cases drives a parameterised test: for each step, a fake clock is moved
 * on, then the values and the shared kRanges go to CheckAlarm, and the text it writes back is
 * compared. One check object serves all steps of a case, so repeat counts and idle times carry
 * over from report to report. Further tests cover the number format, the settings round trip under
 * a "Session_N_" prefix, the count reset on a new alarm definition, and ranges stored in the check
 * itself.
 */
#include "alarms/SensorAlarmCheck.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "base/App_Settings.h"
#include "support/FakeClock.h"

namespace zyn {
namespace {

// A NaN reading counts as out of range and is printed as "NAN".
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
// Steps move the clock in milliseconds, so an idle time of 5 minutes is met by a step of 5 *
// kMinute.
constexpr std::int64_t kMinute = 60000;

// Channels 1 and 2 watched between 10 and 30, channel 3 not watched.
const std::vector<TSensorRangeInfo> kRanges = {
    {10.0, 30.0, true}, {10.0, 30.0, true}, {0.0, 1.0, false}};

// One report. The clock moves by AdvanceMs first. Values[0] belongs to channel 1. Expected is the
// text CheckAlarm must leave, and an empty string means no warning is due.
struct Step {
  std::int64_t AdvanceMs;
  std::vector<double> Values;
  std::string Expected;
};

// RepeatCount and IdleMinutes become the first two fields of SetSensorAlarm, and logging stays
// off.
struct SensorCase {
  std::string Name;
  int RepeatCount;
  int IdleMinutes;
  std::vector<Step> Steps;
};

// Lets gtest print a failing parameter by its name.
std::ostream& operator<<(std::ostream& os, const SensorCase& c) {
  return os << c.Name;
}

// Traced: in the first case channel 1 reads 35 three times and warns only on the third report,
// because the repeat count is 3. Channel 3's value of 5 lies outside 0..1 but is never named,
// because it is not watched. In the second case a good report resets the count, so the warning
// comes on report four. In the idle case a report 1 s after a warning stays silent, and one 5
// minutes later warns again. The values 10 and 30 equal the limits and count as inside.
const std::vector<SensorCase> kCases = {
    {"OneChannelOutTheOtherInWarnsAfterTheRepeatCount",
     3,
     5,
     {{1000, {35.0, 20.0, 5.0}, ""},
      {1000, {35.0, 20.0, 5.0}, ""},
      {1000, {35.0, 20.0, 5.0}, "Sensor warning on channel 1: 35.00"}}},
    {"AGoodReportStartsTheCountAgain",
     2,
     0,
     {{1000, {35.0, 20.0}, ""},
      {1000, {20.0, 20.0}, ""},
      {1000, {35.0, 20.0}, ""},
      {1000, {35.0, 20.0}, "Sensor warning on channel 1: 35.00"}}},
    {"TwoChannelsOutAreListedTogether",
     1,
     5,
     {{1000, {5.0, 31.5, 99.0}, "Sensor warning on channel 1: 5.00, 2: 31.50"}}},
    {"TheIdleTimeHoldsBackTheNextWarning",
     1,
     5,
     {{1000, {35.0, 20.0}, "Sensor warning on channel 1: 35.00"},
      {1000, {35.0, 20.0}, ""},
      {5 * kMinute, {35.0, 20.0}, "Sensor warning on channel 1: 35.00"}}},
    {"NanIsOutsideAndTheLimitsAreInside",
     1,
     0,
     {{1000, {10.0, 30.0}, ""}, {1000, {kNan, 30.0}, "Sensor warning on channel 1: NAN"}}},
    {"ValuesGetThousandSeparators",
     1,
     0,
     {{1000, {1234.5, 20.0}, "Sensor warning on channel 1: 1,234.50"}}},
};

class SensorAlarmCaseTest : public ::testing::TestWithParam<SensorCase> {};

// The same string is passed to each call, so an empty expectation after a warning shows that
// CheckAlarm clears the text when nothing is due.
TEST_P(SensorAlarmCaseTest, GivesTheExpectedTextReportByReport) {
  const SensorCase& c = GetParam();
  test::FakeClock clock;
  TSensorAlarmCheck check(clock);
  check.SetSensorAlarm({c.RepeatCount, c.IdleMinutes, false});
  std::string text;
  for (std::size_t i = 0; i < c.Steps.size(); ++i) {
    clock.AdvanceMs(c.Steps[i].AdvanceMs);
    check.CheckAlarm(c.Steps[i].Values, kRanges, text);
    EXPECT_EQ(text, c.Steps[i].Expected) << "report " << i + 1;
  }
}

// Instances are named after SensorCase::Name, so each name must be unique and a valid test
// identifier.
INSTANTIATE_TEST_SUITE_P(Table, SensorAlarmCaseTest, ::testing::ValuesIn(kCases),
                         [](const auto& param) { return param.param.Name; });

// The expected "1.234,50" shows that the first separator is used as the decimal mark and the
// second for thousands. No clock is given, because one report with repeat count 1 warns at once.
TEST(SensorAlarmCheckTest, ValuesFollowTheWindowNumberFormat) {
  TSensorAlarmCheck check;
  check.SetFormatSettings({',', '.'});
  check.SetSensorAlarm({1, 0, false});
  std::string text;
  check.CheckAlarm(std::vector{1234.5}, kRanges, text);
  EXPECT_EQ(text, "Sensor warning on channel 1: 1.234,50");
}

// The alarm is saved as "RepeatCount, IdleTime, LogAlarm". Each range is saved as "Min, Max, Warn"
// under RangeInfo_N, with N counted from 1.
TEST(SensorAlarmCheckTest, SettingsRoundTripWithExactlyThreeParts) {
  TAppSettings settings;
  TSensorAlarmCheck check;
  check.SetSensorAlarm({4, 9, true});
  check.SaveSettings(settings, "Session_1_");
  std::vector<TSensorRangeInfo> ranges = {{-5.5, 40.0, true}, {0.0, 100.0, false}};
  TSensorAlarmCheck::SaveRangeInfo(settings, "Session_1_", ranges);
  EXPECT_EQ(settings.FindValue("Session_1_Alarm"), "4, 9, True");
  EXPECT_EQ(settings.FindValue("Session_1_RangeInfo_1"), "-5.5, 40, True");
  EXPECT_EQ(settings.FindValue("Session_1_RangeInfo_2"), "0, 100, False");

  // An entry with only two parts is skipped on reading, so channel 2 keeps its preset of 7.0.
  settings.SetValue("Session_1_RangeInfo_2", std::string("1, 2"));
  TSensorAlarmCheck read;
  read.ReadSettings(settings, "Session_1_");
  std::vector<TSensorRangeInfo> readRanges(2, TSensorRangeInfo{7.0, 8.0, true});
  TSensorAlarmCheck::ReadRangeInfo(settings, "Session_1_", readRanges);
  EXPECT_EQ(read.SensorAlarm().RepeatCount, 4);
  EXPECT_EQ(read.SensorAlarm().IdleTime, 9);
  EXPECT_TRUE(read.SensorAlarm().LogAlarm);
  EXPECT_DOUBLE_EQ(readRanges[0].Minimum, -5.5);
  EXPECT_DOUBLE_EQ(readRanges[0].Maximum, 40.0);
  EXPECT_TRUE(readRanges[0].Warn);
  EXPECT_DOUBLE_EQ(readRanges[1].Minimum, 7.0) << "two parts leave the channel as it was";

  // Reading "0, -1" yields repeat count 1 and idle time 0, so values below those floors are raised
  // to them.
  settings.SetValue("Session_1_Alarm", std::string("0, -1, False"));
  read.ReadSettings(settings, "Session_1_");
  EXPECT_EQ(read.SensorAlarm().RepeatCount, 1);
  EXPECT_EQ(read.SensorAlarm().IdleTime, 0);
}

// SetSensorAlarm clears the violation count even when only the logging flag changes. After the
// reset, the first report of 35 stays silent and the second warns.
TEST(SensorAlarmCheckTest, ANewDefinitionStartsTheCountAgain) {
  test::FakeClock clock;
  TSensorAlarmCheck check(clock);
  check.SetSensorAlarm({2, 5, false});
  std::string text;
  check.CheckAlarm(std::vector{35.0}, kRanges, text);
  EXPECT_EQ(check.AlarmViolationCount(), 1);
  check.SetSensorAlarm({2, 5, true});
  EXPECT_EQ(check.AlarmViolationCount(), 0);
  check.CheckAlarm(std::vector{35.0}, kRanges, text);
  EXPECT_EQ(text, "");
  check.CheckAlarm(std::vector{35.0}, kRanges, text);
  EXPECT_EQ(text, "Sensor warning on channel 1: 35.00");
}

// Stored channels run from 1 to kChannels, so 0 and kChannels + 1 are refused. An unset channel is
// not watched, so in the two-argument CheckAlarm the 99.0 on channel 1 is ignored and only channel
// 2's 31.0 is reported. Saving with a count of 2 writes no key for channel 3. Reading with 99
// still restores channel 2.
TEST(SensorAlarmCheckTest, StoredRangesAreCheckedReadAndSaved) {
  TSensorAlarmCheck check;
  check.SetSensorAlarm({1, 0, false});
  EXPECT_TRUE(check.SetRangeInfo(2, {10.0, 30.0, true}));
  EXPECT_FALSE(check.SetRangeInfo(0, {1.0, 2.0, true}));
  EXPECT_FALSE(check.SetRangeInfo(TSensorAlarmCheck::kChannels + 1, {1.0, 2.0, true}));
  EXPECT_FALSE(check.GetRangeInfo(0).Warn);
  EXPECT_FALSE(check.GetRangeInfo(1).Warn) << "an unset channel is not watched";

  std::string text;
  check.CheckAlarm(std::vector{99.0, 31.0}, text);
  EXPECT_EQ(text, "Sensor warning on channel 2: 31.00");

  TAppSettings settings;
  check.SaveStoredRangeInfo(settings, "Session_3_", 2);
  EXPECT_EQ(settings.FindValue("Session_3_RangeInfo_2"), "10, 30, True");
  EXPECT_FALSE(settings.FindValue("Session_3_RangeInfo_3").has_value());

  TSensorAlarmCheck read;
  read.ReadStoredRangeInfo(settings, "Session_3_", 99);
  EXPECT_DOUBLE_EQ(read.GetRangeInfo(2).Maximum, 30.0);
  EXPECT_TRUE(read.GetRangeInfo(2).Warn);
}

}  // namespace
}  // namespace zyn
