/*
 * Runs the serial source path end to end against a counter simulated on a pseudo-terminal.
 * TSourceItem opens the pty link through its connection string, and each ReadUntil step moves the
 * fake clock and calls GetReport as the report thread does. CounterPeer plays an ESP or a Coldfire
 * counter, records the commands it receives, and can unplug and replug the line. The tests check
 * that measurements arrive once each, across a replug and across split writes; the last test runs
 * the built zyn-source tool on such a peer.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/SerialPort.h"
#include "source/QV_Source.h"
#include "support/FakeClock.h"
#include "support/TempFolder.h"
#include "support/ToolRun.h"
#include "support/WaitUntil.h"
#include "support/wire/CounterPeer.h"
#include "support/wire/PtyPair.h"

namespace zyn {
namespace {

using test::CounterPeer;
using test::CounterPeerKind;
using test::PtyPair;

bool IsMeasurementLine(std::string_view line) {
  // Measurement lines are those at least four bytes long that start with a digit from 0 to 6;
  // other reports are kept but not counted.
  return line.size() >= 4 && line[0] >= '0' && line[0] <= '6';
}

// A serial counter on a pty, read through a source item as the report thread reads it. The fake
// clock moves 10 ms per report call, so that the pauses of the recovery pass.
class SerialSourceTest : public testing::Test {
 protected:
  void TearDown() override {
    // On failure, prints every collected line and the source's debug log.
    if (!HasFailure()) return;
    for (const std::string& line : lines) std::printf("line: %s\n", line.c_str());
    std::printf("%s\n", test::ReadFileBytes(item->GetDebugFilename()).c_str());
  }

  void Open(const std::string& connection) {
    item->SetOutputPath(folder.Path().string());
    item->SetDebugLog(true, "t", false);
    // The test decides through IsTerminalDevice which names count as terminal devices, so the pty
    // link is accepted.
    item->SetLocalDeviceTest([](const std::string& name) { return IsTerminalDevice(name); });
    std::uint8_t user = 0;
    std::string port;
    std::string baud;
    // The connection string is split into user, port and baud before opening; ":115200" after the
    // link is the baud part.
    ASSERT_EQ(item->SplitConnectionString(connection, user, port, baud), QV_No_Err);
    ASSERT_EQ(item->OpenConnection(user, port, baud, false, false), QV_No_Err)
        << item->ErrorMessage();
  }

  // Report calls until `condition` holds; every line is kept.
  template <typename Condition>
  bool ReadUntil(Condition condition) {
    // Each step moves the clock 10 ms before GetReport, so timed pauses pass without real waiting.
    return test::WaitUntil([&] {
      clock.AdvanceMs(10);
      TGetReportItem order;
      item->GetReport(order);
      if (!order.report.empty()) lines.push_back(order.report);
      // Recovery may show as this result or as a report line; the replug test accepts either.
      if (order.qvRes == QV_No_Err_Recovered) recovered = true;
      if (IsMeasurementLine(order.report)) ++measurements;
      return condition();
    });
  }

  bool SawLine(std::string_view text) const {
    return std::any_of(lines.begin(), lines.end(), [text](const std::string& line) {
      return line.find(text) != std::string::npos;
    });
  }

  test::TempFolder folder;
  test::FakeClock clock;
  std::shared_ptr<TQV_Event> event = std::make_shared<TQV_Event>();
  std::shared_ptr<TSourceItem> item = std::make_shared<TSourceItem>(1, true, event, clock);
  PtyPair pty;
  std::vector<std::string> lines;
  int measurements = 0;
  bool recovered = false;
};

TEST_F(SerialSourceTest, AnEspCounterStreamsAndResumesAfterAReplugWithoutGapOrDuplicate) {
  CounterPeer peer(pty, CounterPeerKind::EspSerial);
  Open(pty.Link() + ":115200");
  // The peer waits for the source's first command before it sends.
  ASSERT_TRUE(peer.WaitForCommand("\xBE"));
  peer.SendMeasurements(10);
  ASSERT_TRUE(ReadUntil([&] { return measurements == 10; }));
  peer.Unplug();
  ASSERT_TRUE(ReadUntil([&] { return SawLine("Data transfer interrupted"); }));
  // The counter measures on while it is unplugged.
  peer.SendMeasurements(5);
  peer.Replug();
  ASSERT_TRUE(ReadUntil([&] { return pty.Plugged() && item->IsConnected(); }));
  // Sends one measurement per step until the peer has received the command checked here, then
  // counting goes on.
  ASSERT_TRUE(ReadUntil([&] {
    if (!peer.WaitForCommand(std::string("\x04\x73", 2), 0)) peer.SendMeasurements(1);
    return peer.WaitForCommand(std::string("\x04\x73", 2), 0);
  }));
  // Every measurement sent, the five sent while unplugged included, must be counted exactly once:
  // fewer would be a gap, more a duplicate.
  ASSERT_TRUE(ReadUntil([&] { return measurements >= peer.Sent(); }));
  EXPECT_EQ(measurements, peer.Sent());
  EXPECT_TRUE(recovered || SawLine("Data transmission recovered"));
  EXPECT_TRUE(item->IsConnected());
}

TEST_F(SerialSourceTest, AColdfireCounterDeliversAcknowledgedFrames) {
  CounterPeer peer(pty, CounterPeerKind::ColdfireSerial);
  // No baud part in this connection string.
  Open(pty.Link());
  // Measurements are sent only once one user has logged in.
  ASSERT_TRUE(ReadUntil([&] { return peer.LoggedInUsers() == 1; }));
  peer.SendMeasurements(10);
  ASSERT_TRUE(ReadUntil([&] { return measurements == 10; }));
  EXPECT_EQ(peer.Sent(), 10);
}

TEST_F(SerialSourceTest, ReportsSplitIntoSmallWritesArriveOnce) {
  CounterPeer peer(pty, CounterPeerKind::EspSerial);
  Open(pty.Link() + ":115200");
  ASSERT_TRUE(peer.WaitForCommand("\xBE"));
  // Each size splits two measurements into writes of that many bytes, so reports are cut at many
  // different places.
  for (const std::size_t piece : {1, 7, 8, 9, 15, 16, 17}) {
    peer.SetSplit(piece);
    peer.SendMeasurements(2);
  }
  // Seven sizes with two measurements each make 14.
  ASSERT_TRUE(ReadUntil([&] { return measurements == 14; }));
  EXPECT_FALSE(SawLine("format error"));
}

TEST_F(SerialSourceTest, ZynSourcePrintsTheLinesOfASerialEspCounter) {
  CounterPeer peer(pty, CounterPeerKind::EspSerial);
  peer.StartPacing(5);
  // The tool must print 20 lines and exit with status 0; timeout stops it after 60 seconds.
  const test::TToolRun run = test::RunCommand("timeout 60 " + test::BuiltToolPath("zyn-source") +
                                              " --count 20 " + pty.Link() + ":115200");
  peer.StopPacing();
  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(std::count(run.Out.begin(), run.Out.end(), '\n'), 20) << run.Out;
}

}  // namespace
}  // namespace zyn
