/*
 * Exercises TQV_NetworkDevice against a ScriptedModule listening on a loopback address, with
 * FakeClock and FakePinger standing in for time and ping so silence and reachability are set by
 * the test. Each test builds a device through MakeDevice, opens it, and then compares what the
 * module recorded (request words, raw requests, payloads, data connections) with the device's read
 * results, error code and error message. Scripts installed with SetScript override the module's
 * reply to chosen requests. Returning std::nullopt from a script leaves the module's own handling
 * in place.
 */
#include "device/remote/QV_NetworkDevice.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "device/remote/QV_MissingDisconnects.h"
#include "device/remote/QV_NetworkRequest.h"
#include "support/FakeClock.h"
#include "support/FakePinger.h"
#include "support/ScriptedModule.h"
#include "support/WaitUntil.h"
#include "support/wire/CdcBlockBuilder.h"
#include "support/wire/EspReportBuilder.h"

namespace zyn::test {
namespace {

using namespace std::chrono_literals;

// Each test has a module address of its own, so that parallel runs never share port 1024.
class NetworkDeviceTest : public ::testing::Test {
 protected:
  // An empty address takes one from NextAddress. FAddress is declared before FModule, so it is
  // initialised first and the module is built on the final address.
  explicit NetworkDeviceTest(std::string address = "")
      : FAddress(address.empty() ? NextAddress() : address), FModule(FAddress) {}

  static std::string NextAddress() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::size_t hash = std::hash<std::string>{}(std::string(info->test_suite_name()) +
                                                      info->name() + std::to_string(::getpid()));
    return "127." + std::to_string(1 + hash % 200) + "." + std::to_string(hash / 200 % 250) + "." +
           std::to_string(2 + hash / 50000 % 250);
  }

  // Fails at once, printing the address, when the module could not listen. The missing-disconnects
  // list is shared, so it is cleared here; otherwise entries left by an earlier test would break
  // the Entries expectations.
  void SetUp() override {
    ASSERT_TRUE(FModule.Listening()) << FAddress;
    TQV_MissingDisconnects::Instance().Clear();
  }

  // The device runs on the fixture's fake clock and pinger. The 2000 ms request timeout gives the
  // bound that the stalled-close test measures against.
  std::unique_ptr<TQV_NetworkDevice> MakeDevice() {
    auto device = std::make_unique<TQV_NetworkDevice>(
        -1, "", FAddress, true, std::make_shared<TQV_Event>(), 0, FClock, FPinger);
    device->SetRequestTimeoutMs(2000);
    return device;
  }

  // Polls ReadBytes for up to 5 s. The WaitUntil result is ignored, so a timeout shows up as a
  // mismatch on whatever `out` holds in the caller's EXPECT_EQ.
  std::string Read(TQV_NetworkDevice& device, std::size_t length) {
    std::string out;
    WaitUntil([&] { return device.ReadBytes(length, out); }, 5000ms);
    return out;
  }

  const std::string FAddress;
  ScriptedModule FModule;
  FakeClock FClock;
  FakePinger FPinger;
};

// The open must send exactly one CONNECT, and its raw bytes must equal QV_SessionRequest built
// from the host part of "host:port" and the server port. The later DISCONN carries '1' as its user
// digit, where the CONNECT carried ' '.
TEST_F(NetworkDeviceTest, OpensWithBothConnectionsAndStreamsEspReports) {
  auto device = MakeDevice();
  std::string error;
  ASSERT_TRUE(device->OpenPort(error)) << error;
  EXPECT_TRUE(FModule.DataConnected());
  const auto requests = FModule.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::string server = device->GetServerIPAndPort();
  EXPECT_EQ(requests[0].Raw,
            QV_SessionRequest(
                "CONNECT", 255,
                QV_ServerAddressForm(server.substr(0, server.find(':')), device->ServerPort())));
  EXPECT_EQ(requests[0].UserDigit, ' ');

  // Two copies of the same report follow three noise bytes, and only one report's length is read
  // back. After detection the peer is an ESP and the user id comes from the report's last word.
  const std::string report = EspMeasurement(0x10, 7, 4, EspLastWord(2, 0x100));
  // Noise before the first report is dropped by the peer detection.
  ASSERT_TRUE(FModule.SendData("xyz" + report + report));
  EXPECT_EQ(Read(*device, report.size()), report);
  EXPECT_EQ(device->PeerType(), ptESP);
  EXPECT_EQ(device->UserID(), 2);
  // Once the stream is recognised, the device sends a second request on its own with a fixed
  // payload.
  EXPECT_TRUE(WaitUntil([&] { return FModule.Words().size() >= 2; }));
  EXPECT_EQ(FModule.Requests()[1].Payload, std::string("\x85\x45\x69\x05"));

  // Closing sends DISCONN as the module's last word and stops the server.
  EXPECT_TRUE(device->ClosePort());
  EXPECT_EQ(FModule.Words().back(), "DISCONN");
  EXPECT_EQ(FModule.Requests().back().UserDigit, '1');
  EXPECT_FALSE(device->GetServerIsRunning());
}

// The first block arrives twice, and only one copy reaches the reader. The second block's ReadPtr
// of 0x18 is the first's 0x10 plus its 8 payload bytes. The 12 bytes read are the two payloads
// joined, and a buffer amount of 0 means no framing or duplicate bytes were left behind.
TEST_F(NetworkDeviceTest, ColdfireBlocksAreCutAndRepeatedBlocksDropped) {
  auto device = MakeDevice();
  std::string error;
  ASSERT_TRUE(device->OpenPort(error)) << error;
  const std::string first = CdcBlock({.Payload = "ABCDEFGH", .ReadPtr = 0x10});
  const std::string second = CdcBlock({.Payload = "IJKL", .ReadPtr = 0x18});
  ASSERT_TRUE(FModule.SendData(first + first + second));
  EXPECT_EQ(Read(*device, 12), "ABCDEFGHIJKL");
  EXPECT_EQ(device->PeerType(), ptColdfire);
  EXPECT_EQ(device->GetBufferAmount(), 0u);
}

// Name names the instantiation, Reply is the line answered to every CONNECT, Result is the
// expected ErrorCode, Connects is how many CONNECT requests the device sends in total, and Text is
// the expected error with ADDR in place of the address.
struct TConnectCase {
  const char* Name;
  std::string Reply;
  TQV_Result Result;
  int Connects;
  std::string Text;
};

class ConnectReplyTest : public NetworkDeviceTest,
                         public ::testing::WithParamInterface<TConnectCase> {};

TEST_P(ConnectReplyTest, RefusedConnectGivesTheReplysResult) {
  const TConnectCase& c = GetParam();
  FModule.SetScript([&](const TModuleRequest& request) -> std::optional<TModuleAction> {
    if (request.Word == "CONNECT") return TModuleAction::Line(c.Reply);
    return std::nullopt;
  });
  auto device = MakeDevice();
  std::string error;
  EXPECT_FALSE(device->OpenPort(error));
  EXPECT_EQ(device->ErrorCode(), c.Result);
  std::string expected = c.Text;
  // A trailing " ADDR" is cut off with its space, so "Already connected ADDR" becomes "Already
  // connected". Any other text has its first ADDR replaced by the address.
  if (expected.ends_with(" ADDR")) {
    expected.resize(expected.size() - 5);
  } else {
    expected.replace(expected.find("ADDR"), 4, FAddress);
  }
  EXPECT_EQ(error, expected);
  int connects = 0;
  // Each case expects its own retry count: Denied and TooLong give up after one CONNECT,
  // AlreadyConnected after three, and Failed after four.
  for (const std::string& word : FModule.Words()) connects += word == "CONNECT" ? 1 : 0;
  EXPECT_EQ(connects, c.Connects);
  EXPECT_FALSE(device->GetServerIsRunning());
}

// TooLong answers with 5000 bytes and no line end, and expects the same result code as a plain
// refusal.
INSTANTIATE_TEST_SUITE_P(
    Replies, ConnectReplyTest,
    ::testing::Values(TConnectCase{"Denied", "no", QV_Err_RequestDenied, 1,
                                   "CONNECT-Request to ADDR failed: no"},
                      TConnectCase{"Failed", "fe12", QV_Err_RepeatRequest, 4,
                                   "Connect to ADDR failed - command execution denied"},
                      TConnectCase{"AlreadyConnected", "sv", QV_Err_AlreadyConnected, 3,
                                   "Already connected ADDR"},
                      TConnectCase{"TooLong", std::string(5000, 'x'), QV_Err_RequestDenied, 1,
                                   "CONNECT-Request to ADDR failed: reply too long"}),
    [](const auto& param) { return std::string(param.param.Name); });

// Only the first CONNECT is refused with "sv". The device answers it with DISCONN and a fresh
// CONNECT, and that second CONNECT succeeds.
TEST_F(NetworkDeviceTest, AlreadyConnectedSendsDisconnAndRepeats) {
  int connects = 0;
  FModule.SetScript([&](const TModuleRequest& request) -> std::optional<TModuleAction> {
    if (request.Word == "CONNECT" && ++connects == 1) return TModuleAction::Line("sv");
    return std::nullopt;
  });
  auto device = MakeDevice();
  std::string error;
  ASSERT_TRUE(device->OpenPort(error)) << error;
  EXPECT_EQ(FModule.Words(), (std::vector<std::string>{"CONNECT", "DISCONN", "CONNECT"}));
}

// Dropping only the data connection leaves user 3 registered at the module. The device records
// this as one missing-disconnect entry built from the user id and the old server port.
TEST_F(NetworkDeviceTest, LostDataConnectionIsRecordedAndCancelledByTheNextOpen) {
  auto device = MakeDevice();
  std::string error;
  ASSERT_TRUE(device->OpenPort(error)) << error;
  const std::string first = EspMeasurement(0x10, 1, 2, EspLastWord(3, 0));
  ASSERT_TRUE(FModule.SendData(first));
  EXPECT_EQ(Read(*device, first.size()), first);
  EXPECT_EQ(device->UserID(), 3);
  const std::uint16_t oldPort = device->ServerPort();

  FModule.DropDataConnection();
  ASSERT_TRUE(WaitUntil([&] { return device->ErrorCode() == QV_Err_Disconnected; }));
  EXPECT_EQ(TQV_MissingDisconnects::Instance().Entries(),
            std::vector<std::string>{TQV_MissingDisconnects::Entry(3, oldPort)});

  // The module still holds user 3 for this program's address.
  bool refused = false;
  // The first CONNECT of the reopen gets a reply of "ab", a 16-byte table and a line end. This
  // reply must lead the device to send DISCONN for the recorded port before it connects again.
  FModule.SetScript([&](const TModuleRequest& request) -> std::optional<TModuleAction> {
    if (request.Word != "CONNECT" || refused) return std::nullopt;
    refused = true;
    // Sixteen zero bytes, with four given bytes written at offset 8.
    std::string table(16, '\0');
    table.replace(8, 4, std::string("\x7F\x00\x00\x01", 4));
    TModuleAction action;
    action.Reply = "ab" + table + "\r\n";
    return action;
  });
  device->ClosePort();
  ASSERT_TRUE(device->OpenPort(error)) << error;
  const auto requests = FModule.Requests();
  ASSERT_GE(requests.size(), 4u);
  // The second-to-last request is the DISCONN to the old port, so the final CONNECT came after it.
  // A successful DISCONN also empties the missing-disconnects list.
  const TModuleRequest& disconn = requests[requests.size() - 2];
  EXPECT_EQ(disconn.Word, "DISCONN");
  EXPECT_EQ(disconn.ServerPort, oldPort);
  EXPECT_TRUE(TQV_MissingDisconnects::Instance().Entries().empty());
  const std::string report = EspMeasurement(0x10, 2, 2, EspLastWord(3, 8));
  ASSERT_TRUE(FModule.SendData(report));
  EXPECT_EQ(Read(*device, report.size()), report);
}

// After a whole report and the first 50 bytes of the next, only the whole report is readable. The
// partial record stays hidden (ReadBytes returns false) until its remaining bytes arrive.
TEST_F(NetworkDeviceTest, StalledRecordArrivesWholeAndCloseDuringTheStallReturnsAtOnce) {
  auto device = MakeDevice();
  std::string error;
  ASSERT_TRUE(device->OpenPort(error)) << error;
  const std::string report = EspMeasurement(0x10, 3, 24, EspLastWord(1, 0));
  ASSERT_TRUE(FModule.SendData(report + report.substr(0, 50)));
  EXPECT_EQ(Read(*device, report.size()), report);
  std::string none;
  EXPECT_FALSE(device->ReadBytes(1, none));
  ASSERT_TRUE(FModule.SendData(report.substr(50)));
  EXPECT_EQ(Read(*device, report.size()), report);

  // Thirty bytes of a record are left pending. ClosePort must still return well under the 2000 ms
  // request timeout, rather than waiting for the rest of the record.
  ASSERT_TRUE(FModule.SendData(report.substr(0, 30)));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(device->ClosePort());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST_F(NetworkDeviceTest, ForeignConnectionIsRefused) {
  auto device = MakeDevice();
  std::string error;
  ASSERT_TRUE(device->OpenPort(error)) << error;
  const std::string server = device->GetServerIPAndPort();
  TcpSocket foreign;
  ASSERT_TRUE(
      foreign.Connect(server.substr(0, server.find(':')), device->ServerPort(), 2000, "127.0.0.99")
          .Ok());
  std::array<std::uint8_t, 1> byte{};
  std::size_t got = 0;
  EXPECT_EQ(foreign.ReadSome(byte, got, 2000).Status, TSocketStatus::Closed);
  const std::string report = EspMeasurement(0x10, 3, 1, EspLastWord(1, 0));
  ASSERT_TRUE(FModule.SendData(report + report));
  EXPECT_EQ(Read(*device, report.size()), report);
}

TEST_F(NetworkDeviceTest, CommandsGoAsCmdRequestsWithTheirRules) {
  auto device = MakeDevice();
  std::string error;
  ASSERT_TRUE(device->OpenPort(error)) << error;
  const std::string report = EspMeasurement(0x10, 3, 1, EspLastWord(1, 0));
  ASSERT_TRUE(FModule.SendData(report + report));
  Read(*device, report.size());
  ASSERT_TRUE(WaitUntil([&] { return FModule.Words().size() >= 2; }));
  // The first version request to an ESP is answered by the stream already.
  EXPECT_TRUE(device->DeviceWrite(std::string(1, '\x01')));
  // Sent as a CMD request whose raw bytes equal QV_CmdRequest built from the host part of
  // "host:port", the server port and the unchanged payload.
  EXPECT_TRUE(device->DeviceWrite(std::string("\x85\x42\x01", 3)));
  const auto requests = FModule.Requests();
  EXPECT_EQ(requests.back().Word, "CMD");
  EXPECT_EQ(requests.back().Payload, std::string("\x85\x42\x01", 3));
  EXPECT_EQ(requests.back().Raw,
            QV_CmdRequest(QV_ServerAddressForm(device->GetServerIPAndPort().substr(
                                                   0, device->GetServerIPAndPort().find(':')),
                                               device->ServerPort()),
                          std::string("\x85\x42\x01", 3)));

  // A 256-byte command is refused locally with its length in the message, and the request count
  // shows nothing reached the module.
  const std::size_t before = FModule.Requests().size();
  EXPECT_FALSE(device->DeviceWrite(std::string(256, '\x20')));
  EXPECT_EQ(device->ErrorMessage(), "CMD too long (256)");
  EXPECT_EQ(FModule.Requests().size(), before);

  FModule.SetScript([](const TModuleRequest& request) -> std::optional<TModuleAction> {
    if (request.Word == "CMD") return TModuleAction::Line("no");
    return std::nullopt;
  });
  // With CMD answered "no", a command with these leading bytes reports a login failure rather than
  // a generic refusal.
  EXPECT_FALSE(device->DeviceWrite(std::string("\x85\x12", 2) + "secret12"));
  EXPECT_EQ(device->ErrorMessage(), "Login failed: invalid password");
}

// In configuration-tool mode with a password set, the open sends a login CMD. A refused login
// makes OpenPort fail with the login message and leaves the server stopped.
TEST_F(NetworkDeviceTest, LoginRefusedInConfigurationToolModeStopsTheServer) {
  FModule.SetScript([](const TModuleRequest& request) -> std::optional<TModuleAction> {
    if (request.Word == "CMD" && request.Payload.starts_with("\x85\x12")) {
      return TModuleAction::Line("no");
    }
    return std::nullopt;
  });
  auto device = MakeDevice();
  device->SetContextTool(true);
  device->SetCryptPassword("pw");
  std::string error;
  EXPECT_FALSE(device->OpenPort(error));
  EXPECT_EQ(error, "Login failed: invalid password");
  EXPECT_FALSE(device->GetServerIsRunning());
}

// SetPort works without an open port and goes out raw as "PO" followed by the port byte.
TEST_F(NetworkDeviceTest, SetPortAndBlockTransfer) {
  auto device = MakeDevice();
  EXPECT_TRUE(device->SendServerCmdSetPort(7, true));
  EXPECT_EQ(FModule.Requests().back().Raw, "PO\x07");

  // One byte over 1048576 is refused, with dots grouping the thousands in the message.
  EXPECT_FALSE(device->BlockTransferStart(1048577, 0, false));
  EXPECT_EQ(device->ErrorMessage(), "BLOCK too large (1.048.577)");

  // Data from the two continues is collected and sent as a single BLO request at stop, with length
  // 6, target 0x1000 and payload "abcdef". After stop the transfer is over, so another continue
  // fails.
  ASSERT_TRUE(device->BlockTransferStart(6, 0x1000, true));
  ASSERT_TRUE(device->BlockTransferContinue("abc"));
  ASSERT_TRUE(device->BlockTransferContinue("def"));
  ASSERT_TRUE(device->BlockTransferStop());
  const TModuleRequest block = FModule.Requests().back();
  EXPECT_EQ(block.Word, "BLO");
  EXPECT_EQ(block.BlockLength, 6u);
  EXPECT_EQ(block.BlockTarget, 0x1000u);
  EXPECT_EQ(block.Payload, "abcdef");
  EXPECT_FALSE(device->BlockTransferContinue("x"));
  EXPECT_EQ(device->ErrorMessage(), "Can not continue block transfer: not connected to device");
}

// A failed ping ends the open with QV_Err_ConnectFailed before any request reaches the module.
TEST_F(NetworkDeviceTest, FailedPingRefusesTheOpenWithoutTraffic) {
  FPinger.SetStatus(TPingStatus::Failed);
  auto device = MakeDevice();
  std::string error;
  EXPECT_FALSE(device->OpenPort(error));
  EXPECT_EQ(device->ErrorCode(), QV_Err_ConnectFailed);
  EXPECT_TRUE(error.starts_with("No connection to network device " + FAddress + ": ")) << error;
  EXPECT_TRUE(FModule.Requests().empty());

  // Without ICMP permission the connect decides.
  FPinger.SetStatus(TPingStatus::NotPermitted);
  // NotPermitted does not block the open; the CONNECT exchange alone decides.
  EXPECT_TRUE(device->OpenPort(error)) << error;
}

// No received timestamp was set. More than 10000 ms of silence is therefore a hardware fault, with
// no recovery scheduled.
TEST_F(NetworkDeviceTest, SilenceWithoutTimestampsIsAHardwareFault) {
  auto device = MakeDevice();
  std::string error;
  ASSERT_TRUE(device->OpenPort(error)) << error;
  std::string none;
  FClock.AdvanceMs(10001);
  EXPECT_FALSE(device->ReadBytes(1, none));
  EXPECT_EQ(device->ErrorCode(), QV_HardwareFault);
  EXPECT_EQ(device->ErrorMessage(),
            "NetworkDevice does not send measurement data: Please check measurement hardware!");
  EXPECT_FALSE(device->RecoverNeeded());
}

// With a received timestamp set, silence of exactly 10000 ms is still no error; one more
// millisecond starts the interruption handling.
TEST_F(NetworkDeviceTest, SilenceStartsTryBabyAndAnAnsweredTestClearsTheError) {
  auto device = MakeDevice();
  std::string error;
  ASSERT_TRUE(device->OpenPort(error)) << error;
  device->SetReceivedSec(5);
  std::string none;
  FClock.AdvanceMs(10000);
  EXPECT_FALSE(device->ReadBytes(1, none));
  EXPECT_EQ(device->ErrorCode(), QV_No_Err);

  FClock.AdvanceMs(1);
  EXPECT_FALSE(device->ReadBytes(1, none));
  EXPECT_EQ(device->ErrorMessage(), "Network device: Data transfer interrupted. Please wait...");
  // TRYBABY goes out on another thread, so the test waits for TryState Finished. Another silent
  // period past 10000 ms then moves the state to Cleared and resets the error code.
  ASSERT_TRUE(
      WaitUntil([&] { return device->TryState() == TQV_NetworkDevice::TTryState::Finished; }));
  EXPECT_EQ(FModule.Words().back(), "TRYBABY");
  FClock.AdvanceMs(10001);
  EXPECT_FALSE(device->ReadBytes(1, none));
  EXPECT_EQ(device->TryState(), TQV_NetworkDevice::TTryState::Cleared);
  EXPECT_EQ(device->ErrorCode(), QV_No_Err);
}

// The module accepts CONNECT with "ok". Recovery is flagged from ReadBytes, which returns within
// 500 ms while the reopen runs elsewhere. The 20 s wait covers the whole reopen attempt.
TEST_F(NetworkDeviceTest, ModuleThatNeverConnectsBackIsReopenedOffTheReportPath) {
  auto device = MakeDevice();
  std::string error;
  ASSERT_TRUE(device->OpenPort(error)) << error;
  device->SetReceivedSec(5);
  FModule.DropDataConnection();
  ASSERT_TRUE(WaitUntil([&] { return device->ErrorCode() == QV_Err_Disconnected; }));
  FModule.SetScript([](const TModuleRequest& request) -> std::optional<TModuleAction> {
    if (request.Word == "CONNECT") return TModuleAction::Line("ok");
    return std::nullopt;
  });
  FClock.AdvanceMs(10001);
  // The server is still up: the recovery runs on the request thread.
  std::string none;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(device->ReadBytes(1, none));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
  EXPECT_TRUE(device->RecoverNeeded());
  ASSERT_TRUE(WaitUntil([&] { return !device->RecoverNeeded(); }, 20000ms));
  EXPECT_EQ(device->ErrorMessage(), "Network device lost, connection closed!");
}

// One day plus 1 ms after Coldfire data, a read triggers a reopen. Two data connections at the
// module show the reopen happened, and the port ends up open again.
TEST_F(NetworkDeviceTest, ColdfireIsReopenedAfterOneDay) {
  auto device = MakeDevice();
  std::string error;
  ASSERT_TRUE(device->OpenPort(error)) << error;
  ASSERT_TRUE(FModule.SendData(CdcBlock({.Payload = "ABCD"})));
  EXPECT_EQ(Read(*device, 4), "ABCD");
  FClock.AdvanceMs(86400001);
  std::string none;
  device->ReadBytes(1, none);
  ASSERT_TRUE(WaitUntil([&] { return !device->RecoverNeeded(); }, 10000ms));
  EXPECT_EQ(FModule.DataConnections(), 2);
  EXPECT_TRUE(device->PortIsOpened());
}

}  // namespace
}  // namespace zyn::test
