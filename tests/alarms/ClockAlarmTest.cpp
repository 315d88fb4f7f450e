/*
 * Tests the clock-alarm definitions. A table of scenarios feeds reports through CheckFrequencies
 * on a fake clock and compares the warning and all-clear texts report by report. Other tests cover
 * the margin edge, the repeat and idle values read from settings, and what CopyTo does to the
 * count. They also cover settings keys across store versions, that a quiet check allocates
 * nothing, and that one set can be used from several threads at once.
 */
#include "alarms/ClockAlarm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/App_Settings.h"
#include "support/FakeClock.h"
#include "support/TempFolder.h"
#include "support/alloc/AllocationCounter.h"

namespace zyn {
namespace {

constexpr double kNominal = 10000000.0;
constexpr double kIn = kNominal;
// One hertz off the nominal, well outside the 0.001 margin a definition gets by default, as the
// saved "1e+07, 0.001" shows.
constexpr double kHigh = kNominal + 1.0;
constexpr double kLow = kNominal - 1.0;
// NaN counts as outside for a channel's own alarm but as on no side for the reference check.
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr std::int64_t kMinute = 60000;

// Sets the flags of a channel; nominal and margin change only when given.
void Watch(TClockAlarmDefs& defs, int channel, bool alarm, bool ref = false,
           std::optional<double> nominal = {}, std::optional<double> margin = {}) {
  TClockAlarmItem item = defs.GetDefinition(channel);
  item.FAlarm = alarm;
  item.FRefAlarm = ref;
  item.FFrequence = nominal.value_or(item.FFrequence);
  item.FEpsilon = margin.value_or(item.FEpsilon);
  defs.SetDefinition(channel, item);
}

struct ChannelSetup {
  int Channel;
  bool Alarm;
  bool Ref;
};

// One report: the time that passes before it, the channel values and the expected texts.
struct Step {
  std::int64_t AdvanceMs;
  std::vector<double> Values;
  std::string Alarm;
  std::string Ok;
};

struct Scenario {
  std::string Name;
  std::vector<ChannelSetup> Channels;
  int RepeatCount;
  int IdleMinutes;
  std::vector<Step> Steps;
};

std::ostream& operator<<(std::ostream& os, const Scenario& s) {
  return os << s.Name;
}

// `count` quiet reports with the same values, one second apart.
std::vector<Step> Quiet(int count, std::vector<double> values) {
  return std::vector<Step>(static_cast<std::size_t>(count), Step{1000, std::move(values), "", ""});
}

std::vector<Step> Then(std::vector<Step> steps, const std::vector<Step>& more) {
  steps.insert(steps.end(), more.begin(), more.end());
  return steps;
}

// Builds one step that expects the given texts.
std::vector<Step> Report(std::vector<double> values, std::string alarm, std::string ok = "",
                         std::int64_t advanceMs = 1000) {
  return {Step{advanceMs, std::move(values), std::move(alarm), std::move(ok)}};
}

const std::vector<Scenario> kScenarios = {
    {"FourReportsOutAreQuietTheFifthWarnsAndTheWayBackIsTheSame",
     {{3, true, false}},
     5,
     5,
     Then(Then(Then(Quiet(4, {kIn, kIn, kHigh}),
                    Report({kIn, kIn, kHigh}, "Frequency warning on channel 3")),
               Quiet(4, {kIn, kIn, kIn})),
          Report({kIn, kIn, kIn}, "", "Frequency ok on channel 3"))},
    {"TwoChannelsDueTogetherShareOneText",
     {{1, true, false}, {2, true, false}},
     5,
     5,
     Then(Quiet(4, {kHigh, kLow}), Report({kHigh, kLow}, "Frequency warning on channel 1, 2"))},
    {"AWarningWithinTheIdleTimeWaitsAndIsRetriedOnTheNextReportOutside",
     {{1, true, false}},
     2,
     5,
     Then(Then(Then(Then(Then(Quiet(1, {kHigh}), Report({kHigh}, "Frequency warning on channel 1")),
                         Quiet(1, {kIn})),
                    Report({kIn}, "", "Frequency ok on channel 1")),
               Quiet(3, {kHigh})),
          Report({kHigh}, "Frequency warning on channel 1", "", 5 * kMinute))},
    {"ThreeReferenceChannelsHighWarnOnceOneBackCountsTowardsTheAllClear",
     {{1, false, true}, {2, false, true}, {3, false, true}},
     5,
     5,
     Then(Then(Then(Then(Quiet(3, {kHigh, kHigh, kHigh}), Quiet(1, {kHigh, kIn, kHigh})),
                    Quiet(4, {kHigh, kHigh, kHigh})),
               Report({kHigh, kHigh, kHigh}, "Reference clock warning")),
          Then(Quiet(4, {kHigh, kIn, kHigh}),
               Report({kHigh, kIn, kHigh}, "", "Reference clock ok")))},
    {"OneReferenceChannelMakesNoReferenceCheck",
     {{1, false, true}, {2, true, false}},
     5,
     5,
     Then(Quiet(4, {kHigh, kHigh}), Report({kHigh, kHigh}, "Frequency warning on channel 2"))},
    {"ReferenceChannelsNotDeliveredDoNotCount",
     {{1, false, true}, {2, false, true}},
     1,
     5,
     Then(Quiet(3, {kHigh}), Report({kHigh, kHigh}, "Reference clock warning"))},
    {"ANonReferenceChannelTheOtherWayDoesNotVetoTheReference",
     {{1, false, true}, {2, false, true}, {3, true, false}},
     5,
     5,
     Then(Quiet(4, {kHigh, kHigh, kLow}),
          Report({kHigh, kHigh, kLow},
                 "Frequency warning on channel 3 -> Reference clock warning"))},
    {"ReferenceChannelsInMixedDirectionsAreNoReferenceFault",
     {{1, false, true}, {2, false, true}},
     1,
     5,
     Quiet(5, {kHigh, kLow})},
    {"NanIsOutsideButOnNoSide",
     {{1, true, true}, {2, false, true}},
     2,
     5,
     Then(Quiet(1, {kNan, kHigh}),
          Then(Report({kNan, kHigh}, "Frequency warning on channel 1"), Quiet(3, {kNan, kHigh})))},
};

class ClockAlarmScenarioTest : public ::testing::TestWithParam<Scenario> {};

TEST_P(ClockAlarmScenarioTest, GivesTheExpectedTextsReportByReport) {
  const Scenario& scenario = GetParam();
  test::FakeClock clock;
  TClockAlarmDefs defs(clock);
  for (const ChannelSetup& setup : scenario.Channels) {
    Watch(defs, setup.Channel, setup.Alarm, setup.Ref);
  }
  defs.SetRepeatCount(scenario.RepeatCount);
  defs.SetIdleTime(scenario.IdleMinutes);
  std::string alarm;
  std::string ok;
  for (std::size_t i = 0; i < scenario.Steps.size(); ++i) {
    const Step& step = scenario.Steps[i];
    // Time moves before the report, so the idle time is measured on the fake clock.
    clock.AdvanceMs(step.AdvanceMs);
    // Quiet steps expect both texts empty, so each call sets both.
    defs.CheckFrequencies(step.Values, alarm, ok);
    EXPECT_EQ(alarm, step.Alarm) << "report " << i + 1;
    EXPECT_EQ(ok, step.Ok) << "report " << i + 1;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ClockAlarmScenarioTest, ::testing::ValuesIn(kScenarios),
                         [](const auto& param) { return param.param.Name; });

TEST(ClockAlarmTest, TheMarginItselfIsInsideAndNanIsNoColourCase) {
  test::FakeClock clock;
  TClockAlarmDefs defs(clock);
  Watch(defs, 1, true, false, {}, 0.5);
  defs.SetRepeatCount(1);
  std::string alarm;
  std::string ok;
  // A value exactly at the margin edge is inside.
  for (double inside : {kNominal - 0.5, kNominal + 0.5}) {
    defs.CheckFrequencies(std::vector{inside}, alarm, ok);
    EXPECT_EQ(alarm, "") << inside;
    EXPECT_FALSE(defs.CheckFrequency(1, inside));
  }
  // Just past the edge warns at once with repeat 1.
  defs.CheckFrequencies(std::vector{kNominal + 0.5000001}, alarm, ok);
  EXPECT_EQ(alarm, "Frequency warning on channel 1");
  EXPECT_TRUE(defs.CheckFrequency(1, kNominal - 0.6));
  // Zero, NaN, an unwatched channel and channel 25, past the 24 channels, all give false.
  EXPECT_FALSE(defs.CheckFrequency(1, 0.0));
  EXPECT_FALSE(defs.CheckFrequency(1, kNan));
  EXPECT_FALSE(defs.CheckFrequency(2, kHigh)) << "channel 2 is not watched";
  EXPECT_FALSE(defs.CheckFrequency(25, kHigh));
}

TEST(ClockAlarmTest, ARepeatCountOfZeroFromTheSettingsStillNeedsAWarningBeforeAnAllClear) {
  TAppSettings settings;
  settings.SetValue("INI_Version", 6);
  // The combined form "nominal, margin, alarm, reference" under one key.
  settings.SetValue("S_Alarm_Def1", std::string("10000000, 0.001, True, False"));
  settings.SetValue("S_Alarm_Repeat", 0);
  settings.SetValue("S_Alarm_Idle", -3);
  test::FakeClock clock;
  TClockAlarmDefs defs(clock);
  defs.ReadSettings(settings, "S_");
  // Repeat 0 is read as 1 and idle -3 as 0.
  EXPECT_EQ(defs.RepeatCount(), 1);
  EXPECT_EQ(defs.IdleTime(), 0);
  std::string alarm;
  std::string ok;
  defs.CheckFrequencies(std::vector{kIn}, alarm, ok);
  // No all-clear comes without an earlier warning.
  EXPECT_EQ(ok, "") << "no all-clear without a warning";
  defs.CheckFrequencies(std::vector{kHigh}, alarm, ok);
  EXPECT_EQ(alarm, "Frequency warning on channel 1");
  defs.CheckFrequencies(std::vector{kIn}, alarm, ok);
  EXPECT_EQ(ok, "Frequency ok on channel 1");
  defs.CheckFrequencies(std::vector{kIn}, alarm, ok);
  // The all-clear is given once.
  EXPECT_EQ(ok, "");
}

TEST(ClockAlarmTest, CopyToBetweenTwoReportsStartsTheCountAnewAndTellsWhetherItChanged) {
  test::FakeClock clock;
  TClockAlarmDefs session(clock);
  TClockAlarmDefs dialog(clock);
  Watch(session, 1, true);
  std::string alarm;
  std::string ok;
  for (int i = 0; i < 3; ++i) session.CheckFrequencies(std::vector{kHigh}, alarm, ok);
  // The three high reports make the sets unequal, while the watched definitions are copied into
  // the fresh dialog.
  EXPECT_FALSE(session == dialog);
  // CopyTo returns true when the target changed and false when it already held the same
  // definitions.
  EXPECT_TRUE(session.CopyTo(dialog));
  EXPECT_TRUE(session == dialog);
  EXPECT_FALSE(dialog.CopyTo(session)) << "the same definitions";
  // The three high reports before the copy no longer count: four quiet reports follow and the
  // fifth after the copy warns.
  for (int i = 0; i < 4; ++i) {
    session.CheckFrequencies(std::vector{kHigh}, alarm, ok);
    EXPECT_EQ(alarm, "") << "report " << i + 1 << " after the copy";
  }
  session.CheckFrequencies(std::vector{kHigh}, alarm, ok);
  EXPECT_EQ(alarm, "Frequency warning on channel 1");
}

TEST(ClockAlarmTest, SettingsAreWrittenWithTheExactKeysAndReadBack) {
  TAppSettings settings;
  TClockAlarmDefs defs;
  // Channel 24, the last, is saved with the default nominal and margin.
  Watch(defs, 3, true, false, 5000000.25, 0.002);
  Watch(defs, 24, false, true);
  defs.SetRepeatCount(7);
  defs.SetIdleTime(11);
  defs.SetLogAlarm(true);
  defs.SaveSettings(settings, "Session_0_");
  EXPECT_EQ(settings.FindValue("Session_0_Alarm_Def3"), "5000000.25, 0.002, True, False");
  // Default values are written in general format.
  EXPECT_EQ(settings.FindValue("Session_0_Alarm_Def24"), "1e+07, 0.001, False, True");
  EXPECT_EQ(settings.FindValue("Session_0_Alarm_Repeat"), "7");
  EXPECT_EQ(settings.FindValue("Session_0_Alarm_Idle"), "11");
  EXPECT_EQ(settings.FindValue("Session_0_Alarm_LogAlarm"), "True");
  test::TempFolder folder;
  // Saving writes the store in format version 2.
  ASSERT_TRUE(settings.SaveSettings(folder.File("ZYN_App.ini")));
  EXPECT_EQ(settings.VersionFormat(), 2);

  TClockAlarmDefs read;
  read.ReadSettings(settings, "Session_0_");
  EXPECT_TRUE(read == defs);
  EXPECT_EQ(read.RefAlarmCount(), 1);
  EXPECT_TRUE(read.LogAlarm());
}

TEST(ClockAlarmTest, ReadingTakesDefaultsForShortValuesAndKeepsWhatIsNoNumber) {
  TAppSettings settings;
  settings.FormatSettings.DecimalSeparator = ',';
  settings.SetValue("INI_Version", 2);
  // With ',' as the decimal separator, ", " separates the fields.
  settings.SetValue("P_Alarm_Def1", std::string("5000000,5, 0,25, True, True"));
  // A value with fewer than four fields gives defaults and all flags off.
  settings.SetValue("P_Alarm_Def2", std::string("5000000, 0.1, True"));
  // Fields that are no number or no boolean keep the values set before reading, while "True" still
  // sets the alarm flag.
  settings.SetValue("P_Alarm_Def3", std::string("abc, NAN, True, maybe"));
  TClockAlarmDefs defs;
  Watch(defs, 3, false, true, 6000000.0, 0.5);
  defs.ReadSettings(settings, "P_");
  const TClockAlarmItem first = defs.GetDefinition(1);
  EXPECT_DOUBLE_EQ(first.FFrequence, 5000000.5);
  EXPECT_DOUBLE_EQ(first.FEpsilon, 0.25);
  EXPECT_TRUE(first.FAlarm && first.FRefAlarm && first.Fenabled);
  const TClockAlarmItem second = defs.GetDefinition(2);
  EXPECT_DOUBLE_EQ(second.FFrequence, TClockAlarmItem::kDefaultFrequence);
  EXPECT_DOUBLE_EQ(second.FEpsilon, TClockAlarmItem::kDefaultEpsilon);
  EXPECT_FALSE(second.FAlarm || second.FRefAlarm || second.Fenabled);
  const TClockAlarmItem third = defs.GetDefinition(3);
  EXPECT_DOUBLE_EQ(third.FFrequence, 6000000.0);
  EXPECT_DOUBLE_EQ(third.FEpsilon, 0.5);
  EXPECT_TRUE(third.FAlarm);
  EXPECT_TRUE(third.FRefAlarm);
  // Definitions 1 and 3 are reference channels.
  EXPECT_EQ(defs.RefAlarmCount(), 2);
}

TEST(ClockAlarmTest, StoresOfVersionOneKeepTheValuesUnderKeysOfTheirOwn) {
  TAppSettings settings;
  settings.SetValue("INI_Version", 1);
  // Version 1 stores each value under a key of its own with a suffix.
  settings.SetValue("P_Alarm_Def2_Freq", 5000000.0);
  settings.SetValue("P_Alarm_Def2_Eps", 0.01);
  settings.SetValue("P_Alarm_Def2_Alarm", true);
  settings.SetValue("P_Alarm_Def2_RefAlarm", true);
  TClockAlarmDefs defs;
  defs.ReadSettings(settings, "P_");
  const TClockAlarmItem item = defs.GetDefinition(2);
  EXPECT_DOUBLE_EQ(item.FFrequence, 5000000.0);
  EXPECT_DOUBLE_EQ(item.FEpsilon, 0.01);
  EXPECT_TRUE(item.FAlarm && item.FRefAlarm);
  EXPECT_DOUBLE_EQ(defs.GetDefinition(1).FFrequence, TClockAlarmItem::kDefaultFrequence);
}

TEST(ClockAlarmTest, AQuietCheckOfTwentyFourChannelsAllocatesNothing) {
  TClockAlarmDefs defs;
  // All 24 channels are watched, and the first three are reference channels.
  for (int channel = 1; channel <= TClockAlarmDefs::kChannels; ++channel) {
    Watch(defs, channel, true, channel <= 3);
  }
  const std::vector<double> values(TClockAlarmDefs::kChannels, kIn);
  std::string alarm;
  std::string ok;
  // The first check runs before counting, so any setting up on the first call is left out.
  defs.CheckFrequencies(values, alarm, ok);
  const std::size_t before = test::ThreadAllocations();
  for (int i = 0; i < 100; ++i) defs.CheckFrequencies(values, alarm, ok);
  // The 100 checks with all values inside allocate nothing on this thread.
  EXPECT_EQ(test::ThreadAllocations(), before);
}

TEST(ClockAlarmTest, TheReportThreadTheDialogAndAWindowMayUseOneSetAtOnce) {
  test::FakeClock clock;
  TClockAlarmDefs session(clock);
  TClockAlarmDefs dialog(clock);
  Watch(dialog, 1, true);
  dialog.SetRepeatCount(1);
  // Checks with a high channel 1 run alongside CopyTo and the window's CheckFrequency calls.
  std::jthread reportThread([&session] {
    std::string alarm;
    std::string ok;
    const std::vector<double> values{kHigh, kIn};
    for (int i = 0; i < 2000; ++i) session.CheckFrequencies(values, alarm, ok);
  });
  std::jthread windowThread([&session] {
    for (int i = 0; i < 2000; ++i) static_cast<void>(session.CheckFrequency(1, kHigh));
  });
  for (int i = 0; i < 200; ++i) dialog.CopyTo(session);
  reportThread.join();
  windowThread.join();
  // After all copies and checks, the session holds exactly the dialog's definitions.
  EXPECT_TRUE(session == dialog);
}

}  // namespace
}  // namespace zyn
