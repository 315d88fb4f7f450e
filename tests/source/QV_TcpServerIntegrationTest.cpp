/*
 * Drives the TCP server end to end over loopback. Each fixture test first adjusts settings, then
 * starts the server on a free port and talks to it through one-shot request connections or through
 * TestSubscriber data servers that the server connects back to. One fake clock feeds both the
 * server and the capturing logger, so line stamps and archive minutes are set by the test. Archive
 * frames are read back by Python's struct module, so their byte layout is checked by a separate
 * tool. The last group sends oversized, half, garbage and reset requests, stalled subscribers and
 * too many connections, and uses ExpectServing to check that the server still answers afterwards.
 */
#include "source/QV_TcpServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/BigEndian.h"
#include "base/DateTime.h"
#include "platform/ExclusiveFileLock.h"
#include "source/QV_ConnectionString.h"
#include "support/CapturingLogger.h"
#include "support/FakeClock.h"
#include "support/TempFolder.h"
#include "support/TestSubscriber.h"
#include "support/ToolRun.h"

namespace zyn {
namespace {

using test::TestSubscriber;

TDateTime At(const char* stamp) {
  return *ParseArchiveTime(stamp);
}

// A report is a big-endian 16-bit code followed by its content.
std::string Report(std::uint16_t code, const std::string& content) {
  return BigEndianBytes16(code) + content;
}

// The server on 127.0.0.1 with its archive in a temporary folder, on a fake clock.
class TcpServerTest : public ::testing::Test {
 protected:
  // Settings are filled here, but the server is built only in Start, so tests can change settings
  // first.
  TcpServerTest() {
    settings.LogId = log.Id();
    settings.BindAddress = "127.0.0.1";
    settings.ArchivePath = folder.File("QV");
    settings.TimeSource = &clock;
  }

  void Start() {
    server = std::make_unique<TQV_TcpServer>(settings);
    ASSERT_TRUE(server->StartServer(0)) << server->Error();
    port = server->Port();
  }

  // Sends one request line from the given local address and returns the reply line, or nullopt
  // when none comes.
  std::optional<std::string> Request(const std::string& line,
                                     const std::string& local = "127.0.0.1") const {
    return TestSubscriber::Request(port, line, local);
  }

  // The server still answers a plain request, once the connections it ended have gone.
  void ExpectServing() const {
    std::optional<std::string> reply;
    // Up to 200 tries, 10 ms apart. TRYBABY for an unknown address only draws a fixed answer, so
    // the probe changes nothing.
    for (int i = 0; i < 200 && !reply; ++i) {
      reply = Request("TRYBABY 127.0.0.1:1");
      if (!reply) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(reply, "Unknown client: 127.0.0.1:1");
  }

  // Waits (briefly) until the server has dropped or gained subscribers.
  bool WaitForClientCount(int count) const {
    // Polls for up to five seconds.
    for (int i = 0; i < 500 && server->ClientCount() != count; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return server->ClientCount() == count;
  }

  // Starts at 10:00 on the archive's first day; the logger stamps its lines from the same clock.
  test::FakeClock clock{At("20240501_100000")};
  test::TempFolder folder;
  test::CapturingLogger log{clock};
  TSourceTcpServerSettings settings;
  std::unique_ptr<TQV_TcpServer> server;
  std::uint16_t port = 0;
};

TEST_F(TcpServerTest, EveryRequestGetsItsResponse) {
  Start();
  TestSubscriber subscriber;
  const std::string data = subscriber.DataAddress();
  const std::string key = "127.0.0.1:" + std::to_string(subscriber.DataPort());
  // A port that was listened on and then closed, so the server's connect-back to it is refused.
  TcpListener closed;
  ASSERT_TRUE(closed.Listen("127.0.0.1", 0).Ok());
  const std::string refusing = "127.0.0.1:" + std::to_string(closed.Port());
  closed.Close();
  const struct {
    std::string Line;
    std::string Response;
  } cases[] = {
      {"CONNEC " + data, "ERR unknown request: CONNEC " + data},
      {"CONNECT 127.0.0.1", "ERR bad format (IP:Port): 127.0.0.1"},
      {"FOOBARX " + data, "ERR request not supported: FOOBARX"},
      {"CONNECT " + data + " MODE=FREQLOG", "ERR mode not available: MODE=FREQLOG"},
      {"CONNECT " + data + " MODE=XLOG", "ERR bad format (MODE=): MODE=XLOG"},
      {"TRYBABY " + data, "Unknown client: " + key},
      {"DISCONN " + data, ""},
      {"APPDATA " + data + " hello", "ERR: Unknown client: " + key},
      {"ARCHIVE " + data + " 20240501_100000", "ERR no archive"},
      {"GETDATA " + data + " 20240501_100000", "ERR no archive"},
      {"CONNECT 10.1.2.3:" + std::to_string(subscriber.DataPort()),
       "ERR Connect to data server failed: not the requesting peer"},
      {"CONNECT " + refusing, "ERR Connect to data server failed: (111) Connection refused"},
      {"CONNECT " + data, "OK"},
      {"TRYBABY " + data, "OK"},
      {"TRYBABY 0.0.0.0:" + std::to_string(subscriber.DataPort()), "OK"},
      {"TRYBABY 10.1.2.3:" + std::to_string(subscriber.DataPort()),
       "Unknown client: 10.1.2.3:" + std::to_string(subscriber.DataPort())},
      {"GETDATA " + data + " 20240501_100000", "ERR no archive"},
      {"APPDATA " + data + " hello world", "OK"},
      {"DISCONN " + data, "OK"},
      {"TRYBABY " + data, "Unknown client: " + key},
  };
  for (const auto& c : cases) EXPECT_EQ(Request(c.Line), c.Response) << c.Line;
  // The connect-back sent the prefix plus the 13-character identification.
  EXPECT_EQ(subscriber.AuthLine(), "AUTH=ZYN-TCPSRV-01");
  std::string appData;
  // Only the APPDATA sent while subscribed was queued, so the queue is empty after one take.
  ASSERT_TRUE(server->TakeAppData(appData));
  EXPECT_EQ(appData, "hello world");
  EXPECT_FALSE(server->TakeAppData(appData));
}

// The 7901 and 7902 reports are kept and replayed to a later subscriber before new lines; the 0900
// line sent before it subscribed is not.
TEST_F(TcpServerTest, SubscribersGetTheirLinesInOrderWithTheKeptReportsFirst) {
  Start();
  TestSubscriber early;
  TestSubscriber stamped;
  ASSERT_EQ(early.Ask(port, "CONNECT"), "OK");
  // The format puts the server clock's time before each line: 10:00:00 at first, 10:01:01 after
  // the 61,000 ms step.
  ASSERT_EQ(stamped.Ask(port, "CONNECT", " UTC-Time=yyyy-mm-dd hh:nn:ss"), "OK");
  server->TakeDllData("7901; 1.000;2.000");
  server->TakeDllData("7902; WBR");
  server->TakeDllData("0900; 1");
  TestSubscriber late;
  ASSERT_EQ(late.Ask(port, "CONNECT"), "OK");
  clock.AdvanceMs(61000);
  server->TakeDllData("0900; 2");
  ASSERT_TRUE(early.WaitForLines(4));
  ASSERT_TRUE(stamped.WaitForLines(4));
  ASSERT_TRUE(late.WaitForLines(3));
  EXPECT_EQ(early.Lines(),
            (std::vector<std::string>{"7901; 1.000;2.000", "7902; WBR", "0900; 1", "0900; 2"}));
  EXPECT_EQ(stamped.Lines(),
            (std::vector<std::string>{
                "2024-05-01 10:00:00 7901; 1.000;2.000", "2024-05-01 10:00:00 7902; WBR",
                "2024-05-01 10:00:00 0900; 1", "2024-05-01 10:01:01 0900; 2"}));
  EXPECT_EQ(late.Lines(), (std::vector<std::string>{"7901; 1.000;2.000", "7902; WBR", "0900; 2"}));
  EXPECT_EQ(server->ClientCount(), 3);
}

TEST_F(TcpServerTest, LogModesOpenWithTheirFirstLineAndCloseWhenTheMeasurementModeChanges) {
  Start();
  TestSubscriber freq;
  // No log data exists yet, so FREQLOG is refused.
  EXPECT_EQ(freq.Ask(port, "CONNECT", "MODE=FREQLOG"), "ERR mode not available: MODE=FREQLOG");
  server->TakeDllData("2900; 10000000.1");
  server->TakeLogData("freq header", 1);
  server->SaveLogData("saved freq header", 1, 1, 0);
  // After the 2900 report, a type 1 log line and a saved type 1 line, FREQLOG is accepted.
  ASSERT_EQ(freq.Ask(port, "CONNECT", "MODE=FREQLOG"), "OK");
  // Only type 1 lines reach this subscriber; the type 0 line, and the type 1 line taken before it
  // subscribed, do not.
  server->TakeLogData("phase line", 0);
  server->TakeLogData("freq line", 1);
  server->TakeDllData("2900; 10000000.2");
  ASSERT_TRUE(freq.WaitForLines(2));
  // The saved line reaches the later subscriber once, before its next line.
  EXPECT_EQ(freq.Lines(), (std::vector<std::string>{"saved freq header", "freq line"}));
  // Type 8 is out of range, so it is only logged as refused.
  server->TakeLogData("out of range", 8);
  EXPECT_TRUE(log.HasLine("ERROR: TcpServer.TakeLogData: log type 8 refused"));
  // Phase reports now: the frequency log is no longer available.
  server->TakeDllData("0900; 1");
  TestSubscriber again;
  EXPECT_EQ(again.Ask(port, "CONNECT", "MODE=FREQLOG"), "ERR mode not available: MODE=FREQLOG");
  EXPECT_EQ(again.Ask(port, "CONNECT", "MODE=GTVLOG"), "ERR mode not available: MODE=GTVLOG");
  // After ClearLogData, one new type 1 line gets FREQLOG accepted again even though the last
  // report was 0900. That line comes before the subscription and is not delivered.
  server->ClearLogData(1, 1, 0);
  server->TakeLogData("freq 2", 1);
  ASSERT_EQ(again.Ask(port, "CONNECT", "MODE=FREQLOG"), "OK");
  server->TakeLogData("freq 3", 1);
  ASSERT_TRUE(again.WaitForLines(1));
  EXPECT_EQ(again.Lines(), std::vector<std::string>{"freq 3"});
}

TEST_F(TcpServerTest, ApplicationDataGoesToTheHandlerOrWaitsUpToAHundredLines) {
  Start();
  TestSubscriber subscriber;
  ASSERT_EQ(subscriber.Ask(port, "CONNECT"), "OK");
  // Fills the queue to 100 lines while no handler is set.
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(subscriber.Ask(port, "APPDATA", "line " + std::to_string(i)), "OK");
  }
  EXPECT_EQ(subscriber.Ask(port, "APPDATA", "one more"), "ERR: Too many strings");
  // A handler answers the commands it accepts. For any other it returns false, and the text goes
  // to the full queue, which refuses it.
  server->SetAppDataCallback([](std::string_view command, std::string& response) {
    if (command != "ping") return false;
    response = "pong";
    return true;
  });
  EXPECT_EQ(subscriber.Ask(port, "APPDATA", "ping"), "pong");
  EXPECT_EQ(subscriber.Ask(port, "APPDATA", "other"), "ERR: Too many strings");
  std::string data;
  ASSERT_TRUE(server->TakeAppData(data));
  EXPECT_EQ(data, "line 0");
  // Without a handler, ping is queued again: 100 − 1 taken + 1 = 100.
  server->SetAppDataCallback({});
  EXPECT_EQ(subscriber.Ask(port, "APPDATA", "ping"), "OK");
  EXPECT_EQ(server->AppDataCount(), 100u);
}

// The frames as Python's struct module reads them: start and end in whole seconds since
// 1899-12-30, the length and the data in hex.
std::string FramesByPython(const std::string& bytes, test::TempFolder& folder) {
  const std::string file = folder.File("frames.bin");
  test::WriteFileBytes(file, bytes);
  // Each frame has a 20-byte little-endian head (two doubles and a 32-bit length) followed by that
  // many bytes. The doubles are day counts, so times 86400 rounded gives whole seconds.
  const std::string script =
      "import struct,sys\n"
      "d=open(sys.argv[1],'rb').read()\n"
      "p=0\n"
      "while p<len(d):\n"
      "  s,e,n=struct.unpack_from('<ddI',d,p); p+=20\n"
      "  print(round(s*86400),round(e*86400),n,d[p:p+n].hex()); p+=n\n";
  test::WriteFileBytes(folder.File("frames.py"), script);
  // Needs python3 at /usr/bin; a non-zero status fails the test and the output is still returned.
  const test::TToolRun run =
      test::RunCommand("/usr/bin/python3 " + folder.File("frames.py") + " " + file);
  EXPECT_EQ(run.Status, 0) << run.Err;
  return run.Out;
}

// Lower-case hex, two digits per byte, the same form that Python's bytes.hex() prints.
std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (const char c : bytes) {
    text += digits[static_cast<unsigned char>(c) >> 4];
    text += digits[static_cast<unsigned char>(c) & 15];
  }
  return text;
}

// Whole seconds of a stamp, computed as in the Python script: days × 86400, rounded.
long long Seconds(const char* stamp) {
  return std::llround(At(stamp) * 86400);
}

TEST_F(TcpServerTest, ArchiveTransfersSendTheRecordsOfTheHourFromTheStartOn) {
  settings.ArchiveEnabled = true;
  Start();
  // Sets the clock to the stamp, then archives the report under that time.
  const auto take = [&](const char* stamp, const std::string& report) {
    clock.AdvanceMs(std::llround((At(stamp) - clock.UtcNow()) * kMsPerDay));
    server->OfferToArchive(report);
  };
  const std::string a = Report(0x0900, "A");
  // Expected below as a 0x7015 report holding 5.
  const std::string b = Report(0x7016, BigEndianBytes32(50));
  const std::string c = Report(0x7900, "C");
  take("20240501_100010", a);
  take("20240501_100110", b);
  take("20240501_100210", c);
  take("20240501_100310", a);
  server->Store()->Flush();
  TestSubscriber archive(TestSubscriber::TRecord::Bytes);
  // A start that is not a stamp is refused by its format.
  EXPECT_EQ(archive.Ask(port, "ARCHIVE", "../../x"), "ERR bad format (StartTime): ../../x");
  // There are no records from 11:00 on.
  EXPECT_EQ(archive.Ask(port, "ARCHIVE", "20240501_110000"), "ERR no archive data");
  // GETDATA before an ARCHIVE request finds no archive client.
  EXPECT_EQ(archive.Ask(port, "GETDATA", "20240501_100000"),
            "ERR unknown client: " + archive.DataAddress());
  // The start 10:01:20 falls in the frame of the 10:01:10 record, which ends at the next record,
  // 10:02:10, so the transfer begins there.
  ASSERT_EQ(archive.Ask(port, "ARCHIVE", "20240501_100120"), "OK");
  ASSERT_EQ(archive.Ask(port, "GETDATA", "20240501_100120"), "OK");
  // Minutes 10:01 and 10:02, then the empty end frame.
  ASSERT_TRUE(archive.WaitForBytes(20 + 7 + 20 + 4 + 20));
  // Frame sizes: a 20-byte head, then 1 + 2 + 4 = 7 data bytes for the first frame and 1 + 2 + 1 =
  // 4 for the 0x7900 report. The end frame has zero times and zero length.
  const std::string expected = std::to_string(Seconds("20240501_100110")) + " " +
                               std::to_string(Seconds("20240501_100210")) + " 7 " +
                               Hex("\x06" + Report(0x7015, BigEndianBytes32(5))) + "\n" +
                               std::to_string(Seconds("20240501_100210")) + " " +
                               std::to_string(Seconds("20240501_100310")) + " 4 " +
                               Hex("\x03" + c) + "\n0 0 0 \n";
  EXPECT_EQ(FramesByPython(archive.Bytes(), folder), expected);
  // The archive root is the archive path plus the port, and it cannot change while the server uses
  // it.
  EXPECT_EQ(server->SetArchivePath(folder.File("other")),
            "Can't change archiv path. Archiv path in use: " + folder.File("QV") + "/" +
                std::to_string(port) + "/");
  // A line subscription takes no frames.
  TestSubscriber lines;
  ASSERT_EQ(lines.Ask(port, "CONNECT"), "OK");
  EXPECT_EQ(lines.Ask(port, "GETDATA", "20240501_100120"),
            "ERR unknown client: " + lines.DataAddress());
}

TEST_F(TcpServerTest, APortInUseFailsTheStartAndALockedArchiveLeavesTheServerWithoutOne) {
  settings.ArchiveEnabled = true;
  Start();
  // Same settings and the same port, so the bind fails with EADDRINUSE.
  TQV_TcpServer second(settings);
  EXPECT_FALSE(second.StartServer(port));
  EXPECT_EQ(second.ErrorCode(), QV_Err_StartServerFailed);
  EXPECT_EQ(second.Error(), "TCP-Server start on 127.0.0.1:" + std::to_string(port) +
                                " failed: (98) Address already in use");
  server->StopServer();
  // The archive root's lock file is held before the restart, so the server starts without an
  // archive and logs why.
  TExclusiveFileLock held;
  const std::string root = folder.File("QV") + "/" + std::to_string(port) + "/";
  ASSERT_EQ(
      held.Acquire(root + std::string(TStoreDataClass::kLockFileName), "another lab program").State,
      TExclusiveFileLock::TState::Acquired);
  ASSERT_TRUE(server->StartServer(port));
  EXPECT_TRUE(log.HasLine("ERROR: TcpServer.TCP-Server-Archiv failed on path " + root +
                          ": Storage Root Directory " + root +
                          " is already used by another lab program"));
  TestSubscriber subscriber;
  EXPECT_EQ(subscriber.Ask(port, "ARCHIVE", "20240501_100000"), "ERR no archive");
}

TEST(TcpArchiveFormTest, ReportsTakeTheArchiveFormOrStayOut) {
  // The first stored byte counts the bytes after it: 2 + 4 gives 6, 2 + 2 gives 4, 2 + 253 gives
  // 0xFF. A 254-byte content would need 256, so it is TooLong. 0x8123 is stored under 0x0123, and
  // a one-byte report stays out.
  const struct {
    std::string Report;
    TArchiveForm Form;
    std::string Stored;
  } cases[] = {
      {Report(0x7016, BigEndianBytes32(30)), TArchiveForm::Archived,
       "\x06" + Report(0x7015, BigEndianBytes32(3))},
      {Report(0x7016, BigEndianBytes32(31)), TArchiveForm::NotArchived, ""},
      {Report(0x7015, BigEndianBytes32(9)), TArchiveForm::Archived,
       "\x06" + Report(0x7015, BigEndianBytes32(9))},
      {Report(0x8123, "xy"), TArchiveForm::Archived, "\x04" + Report(0x0123, "xy")},
      {Report(0x7900, "g"), TArchiveForm::Archived, "\x03" + Report(0x7900, "g")},
      {Report(0x7F40, "a"), TArchiveForm::Archived, "\x03" + Report(0x7F40, "a")},
      {Report(0xF209, "pq"), TArchiveForm::Archived, "\x04" + Report(0xF209, "pq")},
      {Report(0x7001, "VERSION"), TArchiveForm::NotArchived, ""},
      {Report(0x7020, "hdr"), TArchiveForm::NotArchived, ""},
      {Report(0x0900, std::string(253, 'v')), TArchiveForm::Archived,
       "\xFF" + Report(0x0900, std::string(253, 'v'))},
      {Report(0x0900, std::string(254, 'v')), TArchiveForm::TooLong, ""},
      {"\x09", TArchiveForm::NotArchived, ""},
  };
  // Shared across cases; it is compared only where Archived is expected.
  std::string stored;
  for (const auto& c : cases) {
    SCOPED_TRACE(Hex(c.Report.substr(0, 4)));
    EXPECT_EQ(PrepareArchiveReport(c.Report, stored), c.Form);
    if (c.Form == TArchiveForm::Archived) {
      EXPECT_EQ(stored, c.Stored);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Bad peers: each gets its answer or its connection closed, and the server serves on.

// A subscriber that stops taking lines is dropped, by the send deadline or by the limit of its
// queue, while the other one gets every line and the report calls go on.
TEST_F(TcpServerTest, ASubscriberThatDoesNotReadIsDroppedWhileTheOthersGetEveryLine) {
  // In case one the 300 ms send deadline drops the stalled subscriber, with a queue too large to
  // fill. In case two the 64 KiB queue limit drops it, with a deadline too long to reach.
  const struct {
    std::int64_t StallMs;
    std::size_t QueueBytes;
    std::string Reason;
  } cases[] = {
      {300, 64 * 1024 * 1024, ").WriteLn failed: time-out"},
      {10000, 64 * 1024, " lines waiting, the subscriber does not read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Reason);
    settings.SendStallMs = c.StallMs;
    settings.MaxClientQueueBytes = c.QueueBytes;
    // Start replaces the previous case's server.
    Start();
    // This subscriber is given 65536 and stops reading, so the server's sends to it back up.
    TestSubscriber stuck(TestSubscriber::TRecord::Lines, "127.0.0.1", 65536);
    TestSubscriber reader;
    ASSERT_EQ(stuck.Ask(port, "CONNECT"), "OK");
    ASSERT_EQ(reader.Ask(port, "CONNECT"), "OK");
    stuck.StopReading();
    const std::string line = "0900;" + std::string(640, '1');
    // 20,000 lines of about 645 bytes each, some 12.9 MB, far more than the 64 KiB queue.
    constexpr int kLines = 20000;
    for (int i = 0; i < kLines; ++i) {
      server->TakeDllData(line + std::to_string(i));
      // The reader keeps up; the other one falls behind for good.
      if (i % 50 == 49) {
        ASSERT_TRUE(reader.WaitForLines(i + 1));
      }
    }
    ASSERT_TRUE(reader.WaitForLines(kLines));
    const std::vector<std::string> got = reader.Lines();
    // Samples every 997th line for content and order.
    for (int i = 0; i < kLines; i += 997) EXPECT_EQ(got[i], line + std::to_string(i));
    // Only the reader stays subscribed.
    ASSERT_TRUE(WaitForClientCount(1));
    const std::string dropped =
        "ERROR: TcpServer.TakeDllData: lösche Client TcpDataClient: Peer=" + stuck.DataAddress() +
        ", Mode=all Reports (";
    const std::vector<std::string> lines = log.Lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
      return l.starts_with(dropped) && l.find(" lines discarded): TcpClientThread(") != l.npos &&
             l.ends_with(c.Reason);
    }));
    ExpectServing();
  }
}

TEST_F(TcpServerTest, BadRequestConnectionsGetTheirAnswerOrAreClosed) {
  // A 300 ms idle time keeps the half-line case short.
  settings.RequestIdleMs = 300;
  Start();
  // A line of 1 MB closes its connection.
  EXPECT_EQ(Request(std::string(1024 * 1024, 'C')), std::nullopt);
  // Garbage with NULs is an unknown request, NULs and all.
  const std::string garbage("\x01\x00zz\x00\xFF\x00\x00\x00", 9);
  EXPECT_EQ(Request(garbage), "ERR unknown request: " + garbage);
  // Half a line, then silence: closed after the idle time.
  {
    TcpSocket half;
    ASSERT_TRUE(half.Connect("127.0.0.1", port, 5000).Ok());
    ASSERT_TRUE(half.WriteAll("TRYBABY 127.0.0", 1000).Ok());
    std::string reply;
    EXPECT_EQ(half.ReadLine(reply, 100, 5000).Status, TSocketStatus::Closed);
  }
  // A request whose sender is gone before the reply: no SIGPIPE, nothing else happens.
  for (int i = 0; i < 20; ++i) {
    TcpSocket rude;
    ASSERT_TRUE(rude.Connect("127.0.0.1", port, 5000).Ok());
    ASSERT_TRUE(rude.WriteAll("TRYBABY 127.0.0.1:1\r\nTRYBABY 127.0.0.1:2\r\n", 1000).Ok());
    // Resets right after sending two requests, 20 times, before any reply is read.
    rude.ResetConnection();
  }
  ExpectServing();
}

TEST_F(TcpServerTest, AnotherAddressCanNeitherSubscribeForNorReachSomeoneElsesSubscription) {
  Start();
  TestSubscriber local;
  ASSERT_EQ(local.Ask(port, "CONNECT"), "OK");
  EXPECT_EQ(Request("CONNECT " + local.DataAddress(), "127.0.0.2"),
            "ERR Connect to data server failed: not the requesting peer");
  EXPECT_EQ(Request("TRYBABY " + local.DataAddress(), "127.0.0.2"),
            "Unknown client: " + local.DataAddress());
  // DISCONN from another address gets no reply and leaves the subscription in place, as the count
  // of two below shows.
  EXPECT_EQ(Request("DISCONN " + local.DataAddress(), "127.0.0.2"), "");
  EXPECT_EQ(Request("APPDATA " + local.DataAddress() + " x", "127.0.0.2"),
            "ERR: Unknown client: " + local.DataAddress());
  // From its own address it subscribes as anyone does.
  TestSubscriber other(TestSubscriber::TRecord::Lines, "127.0.0.2");
  EXPECT_EQ(Request("CONNECT " + other.DataAddress(), "127.0.0.2"), "OK");
  EXPECT_EQ(Request("TRYBABY " + local.DataAddress()), "OK");
  EXPECT_EQ(server->ClientCount(), 2);
}

TEST_F(TcpServerTest, ConnectionsAndSubscriptionsBeyondTheLimitsAreTurnedAway) {
  Start();
  std::vector<std::unique_ptr<TcpSocket>> idle;
  // Sixteen idle request connections reach the limit; the sixteenth still gets a reply.
  for (int i = 0; i < 16; ++i) {
    idle.push_back(std::make_unique<TcpSocket>());
    ASSERT_TRUE(idle.back()->Connect("127.0.0.1", port, 5000).Ok());
  }
  // The sixteen are served: the seventeenth is accepted and closed.
  ASSERT_TRUE(idle[15]->WriteAll("TRYBABY 127.0.0.1:1\r\n", 1000).Ok());
  std::string reply;
  ASSERT_TRUE(idle[15]->ReadLine(reply, 100, 5000).Ok());
  // A seventeenth connection is accepted and closed at once, so no reply comes and the refusal is
  // logged.
  EXPECT_EQ(Request("TRYBABY 127.0.0.1:1"), std::nullopt);
  EXPECT_TRUE(
      log.HasLineStartingWith("ERROR: TcpServer.ServerExecute: Connection from 127.0.0.1:"));
  // Closing the idle connections frees their slots; the loop polls until requests are answered
  // again.
  idle.clear();
  for (int i = 0; i < 100 && !Request("TRYBABY 127.0.0.1:1"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::vector<std::unique_ptr<TestSubscriber>> subscribers;
  // 32 subscriptions reach the limit, so the 33rd connect-back is refused.
  for (int i = 0; i < 32; ++i) {
    subscribers.push_back(std::make_unique<TestSubscriber>());
    ASSERT_EQ(subscribers.back()->Ask(port, "CONNECT"), "OK") << i;
  }
  TestSubscriber last;
  EXPECT_EQ(last.Ask(port, "CONNECT"), "ERR Connect to data server failed: too many clients");
  // A subscription that replaces its own is no new one.
  EXPECT_EQ(subscribers.front()->Ask(port, "CONNECT"), "OK");
  EXPECT_EQ(server->ClientCount(), 32);
  ExpectServing();
}

TEST_F(TcpServerTest, AResetDuringATransferFailsItAndTheServerServesOn) {
  settings.ArchiveEnabled = true;
  // The long stall deadline means the failure below comes from the reset, not from a time-out.
  settings.SendStallMs = 10000;
  Start();
  // An hour of 1000 reports of 250 bytes a minute: far more than the sockets buffer.
  const std::string report = Report(0x0900, std::string(248, 'r'));
  // 60,000 reports of 2 + 248 bytes, with one minute of clock per 1000 reports.
  for (int minute = 0; minute < 60; ++minute) {
    for (int i = 0; i < 1000; ++i) server->OfferToArchive(report);
    clock.AdvanceMs(60000);
  }
  server->OfferToArchive(report);
  server->Store()->Flush();
  TestSubscriber archive(TestSubscriber::TRecord::Bytes);
  ASSERT_EQ(archive.Ask(port, "ARCHIVE", "20240501_100000"), "OK");
  std::optional<std::string> reply;
  // GETDATA replies only after the transfer ends, so it runs on its own thread.
  std::jthread transfer([&] { reply = archive.Ask(port, "GETDATA", "20240501_100000"); });
  ASSERT_TRUE(archive.WaitForBytes(1));
  // Stops reading once data flows, waits for the buffers to fill, then resets the data connection
  // in mid-transfer.
  archive.StopReading();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  archive.ResetDataConnection();
  transfer.join();
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->starts_with("ERR sending archive data failed: (")) << *reply;
  ExpectServing();
}

}  // namespace
}  // namespace zyn
