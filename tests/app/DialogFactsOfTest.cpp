/*
 * Checks the functions that turn a live TSessionList into the fact lists each dialog model takes,
 * then feeds each list into its model so the pair is checked end to end. The fixture builds real
 * counter sessions on a FakeMulti with a recording host serving as sync and sampler, next to a
 * fake sensor. Slot 2 is never filled and a GTV copy of B is registered, so each list must skip
 * both.
 */
#include "app/DialogFactsOf.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/App_Sessions.h"
#include "app/ZYN_Sessions.h"
#include "data/QDM_DataManagement.h"
#include "support/CapturingLogger.h"
#include "support/FakeClock.h"
#include "support/FakeMulti.h"
#include "support/FakeSession.h"
#include "support/RecordingSessionHost.h"

namespace zyn {
namespace {

constexpr TColor kRed = 0x000000FF;

// B: a counter on USB with a confirmed serial number and two digital input cards, with its GTV
// copy registered; C: an empty slot; D: a sensor; E: a network counter that has not told its
// serial number yet.
class DialogFactsOfTest : public ::testing::Test {
 protected:
  // B learns its serial only through GetSerialNumber reading it from the fake, while E never asks,
  // so its serial stays unknown; AddFDI gives B the two input cards the FDI facts later report.
  DialogFactsOfTest() {
    Env.Multi = Multi;
    Env.Host = &Host;
    Env.Sync = &Host;
    Env.Sampler = &Host;
    B = Counter(1, "/dev/ttyACM0", ctUSB, "Lab maser");
    Multi->serialNumber = 0x12AB;
    B->GetSerialNumber();
    EXPECT_TRUE(B->QDM_DM()->AddFDI("7100 ;00000001;00000002"));
    Sessions.AddCopy(B->CopyGTVPart());
    Sessions.Put(3, test::FakeSession::Create(3, "DemoSensor", true, stSensorSNMP));
    E = Counter(4, "QV-TCP: 10.0.0.9", ctNetwork, "");
  }

  std::shared_ptr<TQVSessionItem> Counter(int index, const std::string& openString, int connection,
                                          const std::string& friendly) {
    // Creates a counter at the given index with its open string, connection kind, red strip color
    // and friendly name, and puts it into the list.
    auto session = TQVSessionItem::Create(Env, Logger.Id(), index);
    session->SetOpenParams(openString, connection, kRed, friendly);
    Sessions.Put(index, session);
    return session;
  }

  std::shared_ptr<test::FakeMulti> Multi = std::make_shared<test::FakeMulti>();
  test::RecordingSessionHost Host;
  test::CapturingLogger Logger;
  TSessionEnv Env;
  // The factory handed to the list returns a null session.
  TSessionList Sessions{[](int, int, int) { return std::shared_ptr<TSessionItem>(); }};
  std::shared_ptr<TQVSessionItem> B;
  std::shared_ptr<TQVSessionItem> E;
};

TEST_F(DialogFactsOfTest, DevicesInfoTiesOnlyConfirmedCountersToTheirDevice) {
  // Three entries, B, D and E, in session index order.
  const auto list = DevicesInfoSessionFactsOf(Sessions);
  ASSERT_EQ(list.size(), 3U) << "no empty slot, no GTV copy";
  EXPECT_EQ(list[0].SessionIndex, 1);
  EXPECT_EQ(list[0].Letter, 'B');
  EXPECT_EQ(list[0].FriendlyName, "Lab maser");
  EXPECT_EQ(list[0].OpenString, "/dev/ttyACM0");
  EXPECT_TRUE(list[0].Counter);
  EXPECT_TRUE(list[0].Usb);
  EXPECT_EQ(list[0].SerialNumber, 0x12ABU);
  EXPECT_EQ(list[1].Letter, 'D');
  EXPECT_FALSE(list[1].Counter);
  EXPECT_EQ(list[2].Letter, 'E');
  EXPECT_FALSE(list[2].Usb);
  // E has not reported a serial, so it carries the unknown marker.
  EXPECT_EQ(list[2].SerialNumber, TQV_DeviceInfo::kUnknownSerialNumber);

  // The model shows B alone for its device.
  TQV_DeviceInfo device;
  device.FSerialNumber = 0x12AB;
  test::FakeClock clock;
  TDevicesInfoModel model(clock);
  model.UpdateInfo(device, list);
  ASSERT_EQ(model.SourceRows().size(), 1U);
  EXPECT_EQ(model.SelectedSessionIndex(), 1);
}

TEST_F(DialogFactsOfTest, DebugSelectionCarriesEverySessionsSwitches) {
  // Each setter changes one switch, so the facts show which setting lands in which field:
  // DebugFlags(false, true) shows up as HexReports false and LowLevel true.
  B->DebugFlags(false, true);
  ASSERT_TRUE(B->SetSaveReportData(true));
  ASSERT_EQ(B->SetDebugStream(true), "");
  ASSERT_TRUE(E->SetSaveBinaryData(true));
  // The folder string and the app log flag pass through unchanged.
  const TDebugSelectionFacts facts = DebugSelectionFactsOf(Sessions, "/data/debug/", true);
  EXPECT_EQ(facts.DebugRootFolder, "/data/debug/");
  EXPECT_TRUE(facts.AppDebugLog);
  ASSERT_EQ(facts.Sessions.size(), 3U);

  const TDebugSessionFacts& b = facts.Sessions[0];
  EXPECT_EQ(b.SessionIndex, 1);
  EXPECT_EQ(b.Letter, 'B');
  EXPECT_EQ(b.FriendlyName, "Lab maser");
  EXPECT_EQ(b.Color, kRed);
  EXPECT_TRUE(b.Counter);
  EXPECT_FALSE(b.Switches.HexReports);
  EXPECT_TRUE(b.Switches.LowLevel);
  EXPECT_FALSE(b.Switches.TestBin);
  EXPECT_TRUE(b.Switches.TestReport);
  EXPECT_TRUE(b.Switches.Stream);

  EXPECT_FALSE(facts.Sessions[1].Counter) << "a sensor session gets the short group";
  // Position 2 is E, since sensor D sits between B and E.
  EXPECT_FALSE(facts.Sessions[2].Switches.Stream);
  EXPECT_TRUE(facts.Sessions[2].Switches.TestBin);
  EXPECT_FALSE(facts.Sessions[2].Switches.TestReport);

  // The model builds one group per session from these facts.
  TDebugSelectionModel model;
  model.Open(facts);
  ASSERT_EQ(model.Groups().size(), 3U);
  EXPECT_EQ(model.Groups()[0].Caption, " [B: Lab maser] ");
  EXPECT_TRUE(model.Groups()[1].Short);
}

TEST_F(DialogFactsOfTest, FDIViewOffersTheCounterWithInputCards) {
  // All three sessions appear in the facts; the model then narrows them to counters with cards,
  // leaving only B.
  const auto list = FDIViewSessionFactsOf(Sessions);
  ASSERT_EQ(list.size(), 3U);
  EXPECT_TRUE(list[0].Counter);
  EXPECT_EQ(list[0].FDICardCount, 2);
  EXPECT_EQ(list[0].Color, kRed);
  EXPECT_EQ(list[2].FDICardCount, 0);

  TFDIViewSelectionModel model;
  model.UpdateSessionList(list);
  EXPECT_EQ(model.SessionTexts(), std::vector<std::string>{"B: Lab maser"});
  EXPECT_EQ(model.ChosenSessionIndex(), 1);
}

TEST_F(DialogFactsOfTest, SendCommandOffersTheCounters) {
  const auto list = SendCommandSessionFactsOf(Sessions);
  ASSERT_EQ(list.size(), 3U);
  TSendCommandModel model;
  model.UpdateSessions(list);
  // Both counters are offered, with or without a friendly name or a known serial, and the sensor
  // is skipped.
  EXPECT_EQ(model.SessionTexts(), (std::vector<std::string>{"B: Lab maser", "E"}));
}

}  // namespace
}  // namespace zyn
