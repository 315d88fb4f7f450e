/*
 * Tests how gaps in session slot numbers are closed and how the resulting old-to-new pairs rewrite
 * stored settings. ClosingSessionNumbers maps each slot that is not at its rank in the sorted list
 * to that rank. RenumberSessionsInSettings and RenumberSourceKeys then apply those pairs both to
 * key names and to values that hold a session index.
 */
#include "app/SessionRenumbering.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "alarms/Notification.h"
#include "app/AppCore.h"
#include "base/App_Settings.h"
#include "logging/App_LogDefinition.h"

namespace zyn {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

TEST(SessionRenumberingTest, GapsCloseInSlotOrderAndAnUnbrokenRowStays) {
  // Each slot moves to its position in the list: 2 is second and becomes 1, 5 is third and becomes
  // 2. Slot 0 is already in place and gives no pair.
  EXPECT_THAT(ClosingSessionNumbers({0, 2, 5}), ElementsAre(Pair(2, 1), Pair(5, 2)));
  EXPECT_THAT(ClosingSessionNumbers({1}), ElementsAre(Pair(1, 0)));
  EXPECT_TRUE(ClosingSessionNumbers({0, 1, 2}).empty());
  EXPECT_TRUE(ClosingSessionNumbers({}).empty());
}

// Slot 1 was removed during the run: slot 2 becomes 1 in every key that names it.
TEST(SessionRenumberingTest, EveryKeyThatNamesASessionFollowsIt) {
  TAppSettings settings;
  settings.SetValue("Session_0_OpenString", "DemoData");
  settings.SetValue("Session_2_OpenString", "/dev/ttyUSB0");
  settings.SetValue("Session_2_Color", 65535);
  settings.SetValue("Info_2_Panel_3", true);
  settings.SetValue("ChildCount", 2);
  settings.SetValue("View_1_Session", 2);
  settings.SetValue("View_1_SecondSession", 0);
  settings.SetValue("View_2_Session", 0);
  settings.SetValue("View_2_SecondSession", -1);
  TLogDefinition log(PhaseFrequencyOfAllChannels(2));
  log.AddDefinition(PhaseFrequencyOfAllChannels(0));
  log.FFileName = "run.txt";
  log.SaveSettings(settings, "Log_1_");
  settings.SetValue("Log_DefsCount", 1);
  TNotification forB;
  forB.SourceIndex = 2;
  forB.Subject = "B";
  forB.SaveSettings(settings, 1);
  TNotification forAll;
  forAll.Subject = "all";
  forAll.SaveSettings(settings, 2);
  settings.SetValue("Notification_Count", 2);

  // Only slot 2 moves, to 1. The -1 values, meaning no second session or a notification for all
  // sources, must stay -1.
  RenumberSessionsInSettings(settings, ClosingSessionNumbers({0, 2}), -1);

  EXPECT_FALSE(settings.TestKeys("Session_2_"));
  EXPECT_EQ(settings.GetValue("Session_1_OpenString", std::string()), "/dev/ttyUSB0");
  EXPECT_EQ(settings.GetValue("Session_1_Color", 0), 65535);
  EXPECT_EQ(settings.GetValue("Session_0_OpenString", std::string()), "DemoData");
  EXPECT_TRUE(settings.GetValue("Info_1_Panel_3", false));
  EXPECT_FALSE(settings.TestKeys("Info_2_"));
  // Values that name a session follow it as well, not only key names.
  EXPECT_EQ(settings.GetValue("View_1_Session", -1), 1);
  EXPECT_EQ(settings.GetValue("View_1_SecondSession", -1), 0);
  EXPECT_EQ(settings.GetValue("View_2_SecondSession", 7), -1);
  TLogDefinition read;
  read.ReadSetting(settings, "Log_1_", -1);
  ASSERT_EQ(read.Count(), 2);
  // The first definition named slot 2 and now names 1. The second named 0 and is unchanged, and
  // the file name survives the rewrite.
  EXPECT_TRUE(read.GetDefinition(0)->Refers(1, false));
  EXPECT_TRUE(read.GetDefinition(1)->Refers(0, false));
  EXPECT_EQ(read.FFileName, "run.txt");
  TNotification b;
  b.ReadSettings(settings, 1, 2);
  EXPECT_EQ(b.SourceIndex, 1);
  EXPECT_EQ(b.Subject, "B");
  TNotification all;
  all.ReadSettings(settings, 2, 2);
  EXPECT_EQ(all.SourceIndex, -1);
}

TEST(SessionRenumberingTest, SourceKeysMoveByTheirWholeName) {
  TAppSettings debugConf;
  debugConf.SetValue("Source1", false);
  debugConf.SetValue("Source10", false);
  debugConf.SetValue("Source11", true);
  // The only pair produced is 11 to 2, so Source1 and Source10 stay untouched while Source11
  // moves. A prefix match on "Source1" would also catch Source10 and Source11.
  RenumberSourceKeys(debugConf, ClosingSessionNumbers({0, 1, 11}));
  EXPECT_FALSE(debugConf.FindValue("Source11"));
  EXPECT_FALSE(debugConf.GetValue("Source1", true));
  EXPECT_TRUE(debugConf.GetValue("Source2", false));
  EXPECT_TRUE(debugConf.FindValue("Source10")) << "a slot that did not move keeps its key";
}

}  // namespace
}  // namespace zyn
