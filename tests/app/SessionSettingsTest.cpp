/*
 * Tests how a session reads its settings under the prefix "Session_0_" and writes them back. It
 * covers round trips, keys dropped when their values are empty, names that contain comma and
 * blank, older layouts, bad values with their log lines, and a byte-exact fresh file. Each test
 * builds its session through the fixture, whose environment shares one fake device link and one
 * recording host. The tests then compare stores or the captured log.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "app/ZYN_Sessions.h"
#include "support/CapturingLogger.h"
#include "support/FakeMulti.h"
#include "support/RecordingSessionHost.h"
#include "support/TempFolder.h"

namespace zyn {
namespace {

class SessionSettingsTest : public ::testing::Test {
 protected:
  // The recording host serves as both host and sync target, so one object records both kinds of
  // calls.
  SessionSettingsTest() {
    env.Multi = multi;
    env.Host = &host;
    env.Sync = &host;
  }

  // Settings as a current file holds them (layout version 6).
  std::shared_ptr<TQVSessionItem> Read(TAppSettings& from) {
    // Writing the version marks the store as the current layout. Without it ReadSettings uses the
    // older per-input keys, as OlderFilesKeepOneKeyPerDigitalInput shows. This also means Read
    // changes the store it is given.
    from.SetValue("INI_Version", 6);
    auto session = TQVSessionItem::Create(env, logger.Id(), 0);
    session->ReadSettings(from, "Session_0_");
    return session;
  }

  std::shared_ptr<test::FakeMulti> multi = std::make_shared<test::FakeMulti>();
  test::RecordingSessionHost host;
  test::CapturingLogger logger;
  TSessionEnv env;
};

TEST_F(SessionSettingsTest, EveryKeyRoundTripsAndASecondSaveIsIdentical) {
  TAppSettings first;
  for (const auto& [key, value] : std::initializer_list<std::pair<std::string, std::string>>{
           {"OpenString", "DemoData"},
           {"ConnectionType", "8"},
           {"Color", "255"},
           {"FriendlyName", "Lab, bench 2"},
           {"Debug_Report", "False"},
           {"Debug_LowLevel", "False"},
           {"Interval", "100"},
           {"HorizontalScale", "3;7"},
           {"V_1_Factors", "1;-0.5;"},
           {"V_3_Factors", "0;2;"},
           {"V_Description", "sums"},
           {"AllanDecay", "12"},
           {"ClearBuffer", "False"},
           {"SerialNumber", "4711"},
           {"DemoChannels", "12"},
           {"DemoMode", "3"},
           {"DemoRate", "5"},
           {"DemoFDI", "False"},
           {"DemoGTV", "False"},
           {"QDMDateTimeStart", "45000.5"},
           {"RunLocalTcpServer", "True"},
           {"LocalTcpServerPort", "5123"},
           {"RawIntervalIndex", "4"},
           {"RawAvg", "True"},
           {"Ref20MHz", "True"},
           {"ReportStruct", "True"},
           {"TCPDataPort", "5001"},
           {"UserID", "2"},
           {"UseDeviceCalibration", "True"},
           {"VGTV_2_Factors", "0;1;"},
           {"NomFreq1_4", "10000000; 5000000; 0; 0; "}}) {
    first.SetValue("Session_0_" + key, value);
  }
  auto session = Read(first);
  // V_1 and V_3 hold factors, so there are two virtual channels; V_2 has none.
  EXPECT_EQ(session->VirtualChannelCount(), 2);
  TAppSettings saved;
  session->SaveSettings(saved, "Session_0_");
  auto again = Read(saved);
  TAppSettings savedAgain;
  again->SaveSettings(savedAgain, "Session_0_");
  // Reading records the keys it consulted; both stores went through one read.
  Read(savedAgain);
  EXPECT_EQ(saved.Lines(), savedAgain.Lines());

  EXPECT_EQ(saved.FindValue("Session_0_FriendlyName"), "Lab, bench 2");
  EXPECT_EQ(saved.FindValue("Session_0_Interval"), "100");
  EXPECT_EQ(saved.FindValue("Session_0_HorizontalScale"), "3;7");
  EXPECT_EQ(saved.FindValue("Session_0_DemoChannels"), "12");
  EXPECT_EQ(saved.FindValue("Session_0_UserID"), "2");
  EXPECT_EQ(saved.FindValue("Session_0_SerialNumber"), "4711");
  EXPECT_EQ(saved.FindValue("Session_0_RawIntervalIndex"), "4");
  EXPECT_FALSE(saved.FindValue("Session_0_V_2_Factors").has_value());
  EXPECT_TRUE(saved.FindValue("Session_0_V_3_Factors").has_value());
  // Index 2 is the second entry of the NomFreq1_4 list, which is 5000000.
  EXPECT_EQ(again->GetNomFreq(2), 5e6);
}

TEST_F(SessionSettingsTest, NoVirtualKeysWithoutVirtualChannels) {
  TAppSettings settings;
  settings.SetValue("Session_0_V_Names", "a, b");
  auto session = Read(settings);
  // Saving into the same store that was read shows that saving removes stale virtual keys rather
  // than only adding new ones.
  session->SaveSettings(settings, "Session_0_");
  EXPECT_FALSE(settings.TestKeys("Session_0_V_"));
  EXPECT_FALSE(settings.TestKeys("Session_0_VGTV_"));
}

TEST_F(SessionSettingsTest, ZeroFactorsOfAChannelRemoveItsKey) {
  TAppSettings settings;
  settings.SetValue("Session_0_V_1_Factors", "1;");
  settings.SetValue("Session_0_V_3_Factors", "0;4;");
  auto session = Read(settings);
  session->SetVirtualFactors(3, TChannelFactors{});
  session->SaveSettings(settings, "Session_0_");
  EXPECT_TRUE(settings.FindValue("Session_0_V_1_Factors").has_value());
  // Channel 1 keeps its key. Clearing channel 3's factors deletes its key instead of writing an
  // empty list.
  EXPECT_FALSE(settings.FindValue("Session_0_V_3_Factors").has_value());
}

TEST_F(SessionSettingsTest, CommaBlankInANameKeepsItsNeighbours) {
  TAppSettings settings;
  auto session = Read(settings);
  TQV_ChannelData table = session->ChannelData();
  table.SetName(2, "left, right");
  session->SetChannelData(table);
  session->SetFDIName(1, 1, "in, out");
  session->SaveSettings(settings, "Session_0_");
  auto again = Read(settings);
  // Saving drops the blank after the comma. The neighbouring entries keep their default names, so
  // the name did not split into two entries.
  EXPECT_EQ(again->ChannelData().Name(2), "left,right");
  EXPECT_EQ(again->ChannelData().Name(3), "QDM_A3");
  EXPECT_EQ(again->FDIName(1, 1), "in,out");
  EXPECT_EQ(again->FDIName(1, 2), "FDI1_Bit2");
}

TEST_F(SessionSettingsTest, NeverOpenedSessionErasesNothing) {
  TAppSettings settings;
  settings.SetValue("Session_0_OpenString", "DemoData");
  settings.SetValue("Session_0_SerialNumber", "99");
  settings.SetValue("Session_0_DemoChannels", "7");
  settings.SetValue("Session_0_RawIntervalIndex", "-1");
  settings.SetValue("Session_0_QDMDateTimeStart", "45000.25");
  auto session = Read(settings);
  TAppSettings saved;
  session->SaveSettings(saved, "Session_0_");
  // Values read from the file are written back unchanged, even though the session never opened a
  // device.
  EXPECT_EQ(saved.FindValue("Session_0_SerialNumber"), "99");
  EXPECT_EQ(saved.FindValue("Session_0_DemoChannels"), "7");
  EXPECT_EQ(saved.FindValue("Session_0_RawIntervalIndex"), "-1");
  EXPECT_EQ(saved.FindValue("Session_0_QDMDateTimeStart"), "45000.25");
}

TEST_F(SessionSettingsTest, OlderFilesKeepOneKeyPerDigitalInput) {
  TAppSettings settings;
  settings.SetValue("Session_0_FDI2_SigName1", "Door");
  auto session = TQVSessionItem::Create(env, logger.Id(), 0);
  // Without the version key the older layout applies. Key SigName1 of input 2 lands at bit 0, and
  // bit 1 keeps its default name.
  session->ReadSettings(settings, "Session_0_");
  EXPECT_EQ(session->FDIName(2, 0), "Door");
  EXPECT_EQ(session->FDIName(2, 1), "FDI2_Bit1");
}

struct BadCase {
  std::string key;
  std::string stored;
  std::string used;
};

TEST_F(SessionSettingsTest, BadValuesTakeTheUsedValueAndOneLogLine) {
  const std::vector<BadCase> cases = {
      {"RawIntervalIndex", "x", "-1"},
      {"RawIntervalIndex", "20", "13"},
      {"DemoRate", "x", "9"},
      {"DemoRate", "-3", "0"},
      {"DemoMode", "x", "1"},
      {"DemoMode", "9", "6"},
      {"DemoChannels", "x", "4"},
      {"DemoChannels", "30", "0"},
      {"UserID", "x", "255"},
      {"UserID", "7", "255"},
      {"LocalTcpServerPort", "x", "0"},
      {"LocalTcpServerPort", "70000", "65535"},
      {"TCPDataPort", "x", "0"},
      {"TCPDataPort", "-1", "0"},
      {"AllanDecay", "x", "0"},
      {"AllanDecay", "150", "99"},
      {"ConnectionType", "x", "-1"},
      {"ConnectionType", "12", "8"},
      {"Color", "x", "16776960"},
      {"Color", "-5", "16776960"},
      {"Interval", "x", "1000"},
      {"Interval", "-20", "1000"},
      {"HorizontalScale", "0;x", "1;1"},
      {"QDMDateTimeStart", "1e9", "NAN"},
  };
  // Each case uses a fresh store but the logger is shared. Every expected line is unique, so a
  // count of exactly one also catches a line logged twice. Unreadable text and out-of-range
  // numbers give different used values: RawIntervalIndex "x" gives -1, while "20" is clamped to
  // 13.
  for (const BadCase& c : cases) {
    TAppSettings settings;
    settings.SetValue("Session_0_OpenString", "DemoData");
    settings.SetValue("Session_0_" + c.key, c.stored);
    Read(settings);
    // The bracket holds the session index and a flag printed as False. The rest of the line shows
    // the key, the stored text and the value actually used.
    const std::string line = "TQVSessionItem[0/False].ReadSettings Session_0_" + c.key + "=" +
                             c.stored + " -> " + c.used;
    EXPECT_EQ(logger.CountLines(line), 1) << line;
  }
}

TEST_F(SessionSettingsTest, ZeroIntervalRunsAtOneSecondWithoutALogLine) {
  TAppSettings settings;
  settings.SetValue("Session_0_Interval", "0");
  auto session = Read(settings);
  // Zero silently becomes the one-second default, whereas a negative interval writes a log line.
  EXPECT_EQ(session->GetIntervalMs(), 1000);
  EXPECT_FALSE(
      logger.HasLineStartingWith("TQVSessionItem[0/False].ReadSettings Session_0_Interval"));
}

// A fresh session saved into a fresh file: every key with its default and CR LF line ends,
// compared with a file generated from the key tables (golden/make_fresh_session.py).
TEST_F(SessionSettingsTest, FreshSessionFileMatchesTheGoldenFile) {
  TAppSettings read;
  auto session = Read(read);
  TAppSettings saved;
  // The version key and VersionFormat are set before the session writes, so the file starts out as
  // a current file.
  saved.SetValue("INI_Version", 6);
  saved.VersionFormat();
  session->SaveSettings(saved, "Session_0_");
  test::TempFolder folder;
  ASSERT_TRUE(saved.SaveSettings(folder.File("fresh.ini")));
  const std::string golden = test::ReadFileBytes(std::filesystem::path(__FILE__).parent_path() /
                                                 "golden" / "fresh_session.ini");
  ASSERT_FALSE(golden.empty());
  // The comparison is on raw bytes, so both line ends and key order count.
  EXPECT_EQ(test::ReadFileBytes(folder.File("fresh.ini")), golden);
}

}  // namespace
}  // namespace zyn
