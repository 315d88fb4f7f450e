/*
 * Runs the TCP receiver against a real data server and against a scripted peer, and checks what it
 * delivers, its error codes and messages, and the request lines it sends. Deliveries collects what
 * the receiver's callback hands over under a mutex and wakes any waiter, so the test thread can
 * block with a ten-second limit while deliveries arrive from other threads. To make a subscription
 * look silent, the receiver's own fake clock is moved past kSilenceMs and
 * CheckDataTransferInterrupted is polled. The test this starts answers asynchronously and is only
 * taken up by a later supervision. ReceiverAndServerTest gives the server a separate fake clock,
 * so archive records can be stored at chosen times.
 */
#include "source/QV_TcpReceiver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/BigEndian.h"
#include "base/Hex.h"
#include "device/core/QV_ProcessReport.h"
#include "platform/TcpListener.h"
#include "source/QV_ConnectionString.h"
#include "source/QV_TcpRequest.h"
#include "source/QV_TcpServer.h"
#include "support/CapturingLogger.h"
#include "support/FakeClock.h"
#include "support/ScriptedTcpPeer.h"
#include "support/TempFolder.h"

namespace zyn {
namespace {

using test::ScriptedTcpPeer;
using test::TPeerAction;

// Upper bound for every wait and polling loop here; reaching it counts as a failure instead of a
// hang.
constexpr auto kWait = std::chrono::seconds(10);

// Dereferences the parse result without a check, so only valid stamps such as 20240501_100000 may
// be passed.
TDateTime At(const char* stamp) {
  return *ParseArchiveTime(stamp);
}

// What the receiver delivers; an empty value is its error signal.
class Deliveries {
 public:
  // The callback captures this object, so a Deliveries must outlive the receiver holding it. A
  // non-empty piece is kept both as an item and appended to the byte string; an empty one only
  // counts as an error signal. Waiters are woken in both cases.
  TTcpReceived Callback() {
    return [this](std::string_view data) {
      std::lock_guard lock(FLock);
      if (data.empty()) {
        ++FErrorSignals;
      } else {
        FItems.emplace_back(data);
        FBytes.append(data);
      }
      FChanged.notify_all();
    };
  }
  // Returns false if fewer than count items have arrived after kWait. The predicate is checked
  // before waiting, so items delivered before the call count.
  bool WaitForItems(std::size_t count) {
    std::unique_lock lock(FLock);
    return FChanged.wait_for(lock, kWait, [&] { return FItems.size() >= count; });
  }
  bool WaitForErrorSignal() {
    std::unique_lock lock(FLock);
    return FChanged.wait_for(lock, kWait, [&] { return FErrorSignals > 0; });
  }
  // Returns copies, so callers can compare them while deliveries go on.
  std::vector<std::string> Items() {
    std::lock_guard lock(FLock);
    return FItems;
  }
  std::string Bytes() {
    std::lock_guard lock(FLock);
    return FBytes;
  }

 private:
  std::mutex FLock;
  std::condition_variable FChanged;
  std::vector<std::string> FItems;
  // All non-empty pieces joined without separators, for archive transfers whose data is compared
  // byte for byte.
  std::string FBytes;
  int FErrorSignals = 0;
};

// First line a data server writes on its connection back to the receiver; the receiver ignores
// lines that come before it.
std::string AuthLine() {
  return std::string(kTcpAuthPrefix) + std::string(kTcpServerIdentification);
}

// What a data server does with a subscription: it connects back, authenticates and says OK.
TPeerAction Subscribed(const std::string& line,
                       std::vector<std::unique_ptr<TcpSocket>>& dataConnections) {
  // Connects back to the address in the CONNECT line and authenticates. The socket is stored even
  // when null, and OK is replied either way. Keeping it in dataConnections holds the connection
  // open for the rest of the test.
  auto server = ScriptedTcpPeer::ConnectBack(line);
  if (server) ScriptedTcpPeer::WriteLine(*server, AuthLine());
  dataConnections.push_back(std::move(server));
  return TPeerAction::Reply("OK");
}

class TcpReceiverTest : public ::testing::Test {
 protected:
  std::unique_ptr<TQV_TcpReceiver> Receiver(std::uint16_t port) {
    auto receiver = std::make_unique<TQV_TcpReceiver>(log.Id(), deliveries.Callback(), port,
                                                      "127.0.0.1", clock);
    receiver->SetRequestTimeoutMs(300);
    return receiver;
  }

  // Runs the supervision until it tells the owner to close.
  static bool SuperviseUntilClosed(TQV_TcpReceiver& receiver) {
    // Polls every 5 ms for at most kWait; false means the receiver never asked to be closed.
    const auto end = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < end) {
      if (receiver.CheckDataTransferInterrupted()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  test::FakeClock clock;
  test::CapturingLogger log;
  Deliveries deliveries;
};

// ---------------------------------------------------------------------------------------------
// Against the data server

class ReceiverAndServerTest : public TcpReceiverTest {
 protected:
  // Starts an archiving server on loopback with port 0, so tests read the chosen port back with
  // Port().
  void SetUp() override {
    settings.BindAddress = "127.0.0.1";
    settings.LogId = log.Id();
    settings.LowLevelLog = true;
    settings.TimeSource = &serverClock;
    settings.ArchivePath = folder.File("QV");
    settings.ArchiveEnabled = true;
    server = std::make_unique<TQV_TcpServer>(settings);
    ASSERT_TRUE(server->StartServer(0));
  }

  // Moves the server clock forward to the stamp, then offers the report to the archive. TDateTime
  // counts days, so the gap is multiplied by kMsPerDay: 10:00 to 10:30 is 1/48 day, 1,800,000 ms.
  // Stamps are given in rising order here.
  void StoreAt(const char* stamp, const std::string& report) {
    serverClock.AdvanceMs(std::llround((At(stamp) - serverClock.UtcNow()) * kMsPerDay));
    server->OfferToArchive(report);
  }

  test::FakeClock serverClock{At("20240501_100000")};
  test::TempFolder folder;
  TSourceTcpServerSettings settings;
  std::unique_ptr<TQV_TcpServer> server;
};

TEST_F(ReceiverAndServerTest, LinesArriveAndOnlyHexadecimalReportsAreConverted) {
  auto receiver = Receiver(server->Port());
  ASSERT_TRUE(receiver->OpenPort({}, false, {})) << receiver->ErrorMessage();
  // OpenPort subscribes, so the server counts one client.
  EXPECT_EQ(server->ClientCount(), 1);
  // Hex-digit text of a binary report; it is the only line below that the receiver converts.
  const std::string hexReport = HexDump(BigEndianBytes16(0x7021) + BigEndianBytes32(0x00000A21));
  const std::vector<std::string> sent = {
      "7001; VERSION QDM: 7.3 240101 User2 / 20.2.9 25-02-03",
      "0901;  1.23456",
      "7100 01020304",
      "7901" + HexDump(BigEndianBytes32(1)),
      hexReport,
      "7011abc",
  };
  // The server forwards each device line to the subscribed receiver.
  for (const std::string& line : sent) server->TakeDllData(line);
  ASSERT_TRUE(deliveries.WaitForItems(sent.size()));
  // The hexadecimal report reads as the binary report 0x7020 with 8-byte values would.
  std::vector<std::string> expected = sent;
  // The expected text comes from CheckHeader and ProcessESPBinData on a fresh conversion state.
  // The other five lines are expected unchanged, including the 7901 line, whose tail is also all
  // hex digits.
  TQV_ConversionState conversion;
  const std::string binary = BigEndianBytes16(0x7020) + BigEndianBytes32(0x00000A21);
  const TQV_ReportHead head = CheckHeader(conversion, binary, true, -1);
  expected[4].clear();
  ASSERT_TRUE(ProcessESPBinData(conversion, head.Content, expected[4], -1, nullptr));
  ASSERT_TRUE(expected[4].starts_with("7020"));
  EXPECT_EQ(deliveries.Items(), expected);
  std::string appData = "hello";
  // SendAppData replaces its argument with the server's reply, and the server queues the original
  // text for TakeAppData.
  EXPECT_EQ(receiver->SendAppData(appData), QV_No_Err);
  EXPECT_EQ(appData, "OK");
  std::string taken;
  ASSERT_TRUE(server->TakeAppData(taken));
  EXPECT_EQ(taken, "hello");
  EXPECT_TRUE(receiver->ToString().starts_with(
      "QV_TcpReceiver: Peer=127.0.0.1:" + std::to_string(server->Port()) +
      ", DataServer=127.0.0.1:"));
  // Closing ends the subscription, so the server drops its client.
  EXPECT_TRUE(receiver->ClosePort());
  EXPECT_EQ(server->ClientCount(), 0);
}

TEST_F(ReceiverAndServerTest, ASilentSubscriptionIsTestedAndStandsWhenTheServerKnowsIt) {
  auto receiver = Receiver(server->Port());
  ASSERT_TRUE(receiver->OpenPort({}, false, {}));
  // No time has passed yet, so the subscription is not silent.
  EXPECT_FALSE(receiver->CheckDataTransferInterrupted());
  clock.AdvanceMs(TQV_TcpReceiver::kSilenceMs + 1);
  // Past kSilenceMs the first supervision only starts the test and sets the interruption code. It
  // still returns false, so the owner does not close.
  EXPECT_FALSE(receiver->CheckDataTransferInterrupted());
  EXPECT_EQ(receiver->ErrorCode(), QV_Err_DataTransferInterrupted);
  EXPECT_EQ(receiver->ErrorMessage(), "TcpReceiver data transfer interrupted. Please wait...");
  // The test's answer is taken at the next supervision that finds the silence again.
  const auto end = std::chrono::steady_clock::now() + kWait;
  // Each round makes the subscription silent again, because the answer is only taken when silence
  // is found.
  while (receiver->ErrorCode() != QV_No_Err && std::chrono::steady_clock::now() < end) {
    clock.AdvanceMs(TQV_TcpReceiver::kSilenceMs + 1);
    EXPECT_FALSE(receiver->CheckDataTransferInterrupted());
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(receiver->ErrorCode(), QV_No_Err);
  EXPECT_TRUE(log.HasLine("TcpReceiver.Recover: TRYBABY OK, subscription stands"));
}

TEST_F(ReceiverAndServerTest, AServerThatGoesAwaySignalsTheOwner) {
  auto receiver = Receiver(server->Port());
  ASSERT_TRUE(receiver->OpenPort({}, false, {}));
  server->StopServer();
  // The lost server reaches the owner as an empty delivery; the error code is read only after that
  // signal.
  ASSERT_TRUE(deliveries.WaitForErrorSignal());
  EXPECT_EQ(receiver->ErrorCode(), QV_Err_ServerDown);
  EXPECT_EQ(receiver->ErrorMessage(), "TCP-Server has closed");
}

// Records of 10:30, 11:30, 12:10 and 12:50; the archive from 10:20 to 12:20 asks for three
// hours and drops what starts after its end.
TEST_F(ReceiverAndServerTest, AnArchiveStepsHourByHourAndEndsAfterItsLastHour) {
  const char* stamps[] = {"20240501_103000", "20240501_113000", "20240501_121000",
                          "20240501_125000", "20240501_130000"};
  // Record i holds the value i + 1, so delivered values name their records: 10:30 gives 1 and
  // 13:00 gives 5.
  for (std::uint32_t i = 0; i < 5; ++i) {
    StoreAt(stamps[i], BigEndianBytes16(0x7015) + BigEndianBytes32(i + 1));
  }
  serverClock.AdvanceMs(60000);
  server->OfferToArchive(BigEndianBytes16(0x7015) + BigEndianBytes32(99));
  server->Store()->Flush();
  // Stored form of a 0x7015 report: a byte 6, equal to the two-byte code plus the four-byte value
  // that follow.
  const auto seconds = [](std::uint32_t value) {
    return std::string(1, '\x06') + BigEndianBytes16(0x7015) + BigEndianBytes32(value);
  };
  const struct {
    const char* End;
    std::string Data;
    int Requests;
  } cases[] = {
      {"20240501_122000", seconds(1) + seconds(2) + seconds(3), 3},
      // No record after the end: the last hour's transfer ends it.
      {"20240501_125959", seconds(1) + seconds(2) + seconds(3) + seconds(4), 3},
  };
  // The log is shared by both cases, so GETDATA requests are counted as the growth since the
  // previous case.
  int requestsBefore = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.End);
    Deliveries archive;
    TQV_TcpReceiver receiver(log.Id(), archive.Callback(), server->Port(), "127.0.0.1", clock);
    // End first, start 10:20 second. For either end the hours 10, 11 and 12 are asked for, so
    // three GETDATA requests are expected each time.
    ASSERT_TRUE(receiver.OpenArchive(nullptr, At(c.End), At("20240501_102000")))
        << receiver.ErrorMessage();
    // When the archive has run out, the receiver asks to be closed with QV_Err_EndOfFile.
    ASSERT_TRUE(SuperviseUntilClosed(receiver));
    EXPECT_EQ(receiver.ErrorCode(), QV_Err_EndOfFile);
    EXPECT_EQ(receiver.ErrorMessage(), "End of archive data");
    EXPECT_EQ(archive.Bytes(), c.Data);
    const std::vector<std::string> lines = log.Lines();
    const int requests =
        static_cast<int>(std::count_if(lines.begin(), lines.end(), [](const auto& l) {
          return l.starts_with("TcpServer.Request 127.0.0.1: GETDATA ");
        }));
    EXPECT_EQ(requests - requestsBefore, c.Requests);
    requestsBefore = requests;
    receiver.ClosePort();
  }
}

// ---------------------------------------------------------------------------------------------
// Against the scripted peer

TEST_F(TcpReceiverTest, RefusalSilenceCloseAndNoServerEachGiveTheirText) {
  // Listens on a free port and closes it again, so a later connect to that port most likely finds
  // no listener and is refused.
  TcpListener unused;
  ASSERT_TRUE(unused.Listen("127.0.0.1", 0).Ok());
  const std::uint16_t refusingPort = unused.Port();
  unused.Close();
  // This script is replaced for each case below.
  ScriptedTcpPeer peer([](const std::string&) { return TPeerAction::Reply("ERR busy"); });
  const struct {
    TPeerAction Action;
    TQV_Result Code;
    std::string Message;
  } cases[] = {
      {TPeerAction::Reply("ERR busy"), QV_Err_RequestDenied, "Request CONNECT "},
      {TPeerAction::Silence(), QV_Err_RequestTimeout, "CONNECT-Request timed out"},
      {TPeerAction::Close(), QV_Err_RequestFailed,
       "Start Data failed: TCP-Server closed connection"},
      {TPeerAction::Reset(), QV_Err_RequestFailed,
       "Start Data failed: TCP-Server closed connection"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Message);
    // Every request except DISCONN gets the case's action. DISCONN gets OK, so the drop after
    // silence, close or reset is answered.
    peer.SetScript([&c](const std::string& line) {
      return line.starts_with("DISCONN") ? TPeerAction::Reply("OK") : c.Action;
    });
    auto receiver = Receiver(peer.Port());
    // The mode, the flag true and the format make OpenPort append them to the CONNECT line, as
    // lines[0] shows below.
    EXPECT_FALSE(receiver->OpenPort("MODE=FREQLOG", true, "hh:nn"));
    EXPECT_EQ(receiver->ErrorCode(), c.Code);
    EXPECT_TRUE(receiver->ErrorMessage().starts_with(c.Message)) << receiver->ErrorMessage();
  }
  // The peer keeps the lines of all four cases, so lines[0] is the first case's CONNECT.
  const std::vector<std::string> lines = peer.Lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines[0].starts_with("CONNECT 127.0.0.1:")) << lines[0];
  EXPECT_TRUE(lines[0].ends_with(" MODE=FREQLOG UTC-Time=hh:nn")) << lines[0];
  // After silence, a close or a reset the server may hold the subscription: it is dropped and
  // asked for again.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.starts_with("DISCONN "); }),
            3);
  auto receiver = Receiver(refusingPort);
  EXPECT_FALSE(receiver->OpenPort({}, false, {}));
  EXPECT_EQ(receiver->ErrorCode(), QV_Err_ConnectFailed);
  EXPECT_EQ(receiver->ErrorMessage(), "No connection to TCP-Server");
}

// Only the subscribed server authenticates, and only with the authentication line.
TEST_F(TcpReceiverTest, LinesBeforeTheAuthenticationAndFromOtherAddressesAreIgnored) {
  std::vector<std::unique_ptr<TcpSocket>> dataConnections;
  ScriptedTcpPeer peer([&](const std::string& line) {
    if (!line.starts_with("CONNECT")) return TPeerAction::Reply("OK");
    auto foreign = ScriptedTcpPeer::ConnectBack(line, "127.0.0.2");
    auto server = ScriptedTcpPeer::ConnectBack(line);
    if (!foreign || !server) return TPeerAction::Reply("ERR no data port");
    ScriptedTcpPeer::WriteLine(*foreign, AuthLine());
    ScriptedTcpPeer::WriteLine(*foreign, "0900; foreign");
    ScriptedTcpPeer::WriteLine(*server, "0900; early");
    ScriptedTcpPeer::WriteLine(*server, AuthLine());
    ScriptedTcpPeer::WriteLine(*server, "0900; good");
    dataConnections.push_back(std::move(foreign));
    dataConnections.push_back(std::move(server));
    return TPeerAction::Reply("OK");
  });
  auto receiver = Receiver(peer.Port());
  ASSERT_TRUE(receiver->OpenPort({}, false, {})) << receiver->ErrorMessage();
  ASSERT_TRUE(deliveries.WaitForItems(1));
  // The foreign connection may be handled after the good line arrives, so the loop waits up to ten
  // seconds for its log line.
  for (int i = 0; i < 1000 && !log.HasLineStartingWith(
                                  "TcpReceiver.DataServer: line before authentication ignored "
                                  "from 127.0.0.2:");
       ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(log.HasLineStartingWith(
      "TcpReceiver.DataServer: line before authentication ignored from 127.0.0.1:"));
  EXPECT_EQ(deliveries.Items(), std::vector<std::string>{"0900; good"});
  receiver->ClosePort();
}

TEST_F(TcpReceiverTest, AFailedTestOfASilentSubscriptionCountsItsRounds) {
  std::vector<std::unique_ptr<TcpSocket>> dataConnections;
  ScriptedTcpPeer peer([&](const std::string& line) {
    if (line.starts_with("CONNECT")) return Subscribed(line, dataConnections);
    // The peer closes every TRYBABY connection, so each test of the silent subscription fails.
    if (line.starts_with("TRYBABY")) return TPeerAction::Close();
    return TPeerAction::Reply("OK");
  });
  auto receiver = Receiver(peer.Port());
  ASSERT_TRUE(receiver->OpenPort({}, false, {}));
  // The round number goes into the message; rounds 1 to 3 ask the user to wait, the fourth to
  // check device and network.
  for (int round = 1; round <= 4; ++round) {
    SCOPED_TRACE(round);
    // Makes the subscription silent, so the next supervision starts a new test.
    clock.AdvanceMs(TQV_TcpReceiver::kSilenceMs + 1);
    // The first supervision starts the test, a later one takes its failure.
    bool failed = false;
    const auto end = std::chrono::steady_clock::now() + kWait;
    while (!failed && std::chrono::steady_clock::now() < end) {
      clock.AdvanceMs(TQV_TcpReceiver::kSilenceMs + 1);
      failed = receiver->CheckDataTransferInterrupted();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(failed);
    EXPECT_EQ(receiver->ErrorCode(), QV_Err_RequestFailed);
    EXPECT_EQ(receiver->ErrorMessage(),
              "TcpReceiver data transfer interrupted (" + std::to_string(round) + "). " +
                  (round <= 3 ? "Please wait..." : "Please check device and network."));
  }
}

TEST_F(TcpReceiverTest, ASubscriptionTheServerNoLongerKnowsIsMadeAgain) {
  std::vector<std::unique_ptr<TcpSocket>> dataConnections;
  ScriptedTcpPeer peer([&](const std::string& line) {
    if (line.starts_with("CONNECT")) return Subscribed(line, dataConnections);
    // The peer denies knowing the subscription, and the receiver drops it and subscribes again.
    if (line.starts_with("TRYBABY")) return TPeerAction::Reply("Unknown client: x");
    return TPeerAction::Reply("OK");
  });
  auto receiver = Receiver(peer.Port());
  ASSERT_TRUE(receiver->OpenPort({}, false, {}));
  const auto end = std::chrono::steady_clock::now() + kWait;
  // Stops once a second CONNECT has arrived. Each round advances the clock so supervision keeps
  // finding silence.
  while (std::chrono::steady_clock::now() < end) {
    const auto lines = peer.Lines();
    if (std::count_if(lines.begin(), lines.end(),
                      [](const std::string& l) { return l.starts_with("CONNECT"); }) == 2) {
      break;
    }
    clock.AdvanceMs(TQV_TcpReceiver::kSilenceMs + 1);
    EXPECT_FALSE(receiver->CheckDataTransferInterrupted());
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const std::vector<std::string> lines = peer.Lines();
  // The order of the first four lines shows the sequence: subscribe, test, drop, subscribe again.
  ASSERT_GE(lines.size(), 4u);
  EXPECT_TRUE(lines[0].starts_with("CONNECT "));
  EXPECT_TRUE(lines[1].starts_with("TRYBABY "));
  EXPECT_TRUE(lines[2].starts_with("DISCONN "));
  EXPECT_TRUE(lines[3].starts_with("CONNECT "));
  // The port stays open, since no supervision above told the owner to close.
  EXPECT_TRUE(receiver->PortIsOpened());
}

TEST(TcpReceiverLineTest, HexadecimalReportsAreOnlyRunsOfHexDigitsWithTheMark) {
  const struct {
    const char* Line;
    bool Hex;
  } cases[] = {
      {"70210000", true},   {"0901ABCDEF", true}, {"0901abcdef", true}, {"7901000000", false},
      {"0901ABCDE", false}, {"0900ABCD", false},  {"0901;ABCD", false}, {"0901 ABCD", false},
      {"001", false},       {"", false},
  };
  // The nine-character 0901ABCDE is refused where the ten-character one passes. 7901 and 0900
  // followed by hex digits are not hex reports, and neither is anything with ';' or a blank after
  // the first four characters.
  for (const auto& c : cases) EXPECT_EQ(IsHexReportLine(c.Line), c.Hex) << c.Line;
}

}  // namespace
}  // namespace zyn
