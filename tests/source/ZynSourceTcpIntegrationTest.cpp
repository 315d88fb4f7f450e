/*
 * A fixture opens a source item on a manually stepped, seeded simulator and starts its TCP server
 * on loopback with an archive in a temp folder. Pump is the only thing that moves the counter: it
 * advances the fake clock and records every report with its time. The TCP test runs the tool on a
 * thread while the main thread pumps, then looks for the printed lines as one unbroken run of the
 * served ones. The archive test pumps past a minute boundary, flushes the store and compares the
 * archive read-back with the delivered lines filtered by time and code.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/Hex.h"
#include "device/core/QV_ReportCodes.h"
#include "device/local/QV_Simulator.h"
#include "source/QV_ConnectionString.h"
#include "source/QV_Source.h"
#include "source/QV_TcpServer.h"
#include "support/FakeClock.h"
#include "support/TempFolder.h"
#include "support/ToolRun.h"

// The whole way: a source serves the simulated counter through its data server and archive,
// and the device layer's tool reads it back as a "TCP:" and as an "ARCHIVE:" source.

namespace zyn {
namespace {

// Dereferences without a check, so it must only be given stamps that parse.
TDateTime At(const char* stamp) {
  return *ParseArchiveTime(stamp);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// Lines whose reports the archive keeps: seconds, GTV data, measurements and the codes above the
// status dump.
bool ArchivedLine(const std::string& line) {
  // The first four characters become two bytes read big-endian: "7020" gives 0x70, 0x20 and the
  // code 0x7020.
  const std::optional<std::string> bytes = HexToBytes(std::string_view(line).substr(0, 4));
  if (!bytes) return false;
  const auto code = static_cast<std::uint16_t>(static_cast<std::uint8_t>((*bytes)[0]) << 8 |
                                               static_cast<std::uint8_t>((*bytes)[1]));
  return code == kCodeSeconds || code == kCodeGTV || code < 0x7000 || code > kCodeStatusDump;
}

struct TDelivered {
  std::string Line;
  TDateTime Utc = 0;
};

class ZynSourceTcpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Manual stepping means reports appear only when Pump steps the simulator, and the fixed seed
    // makes the noise repeat.
    simulator = std::make_shared<TQV_SimulDevice>(item.LogId(), 1, nullptr, true, clock);
    simulator->SetManualStepping(true);
    simulator->SeedNoise(7);
    ASSERT_EQ(item.OpenDevice(simulator, 255, false, false), QV_No_Err);
    // The factory keeps a raw pointer to the server it builds so that the tests can reach its
    // store. The pointer stays valid only while the item keeps that server.
    item.TcpLink().SetServerFactory([this](const TSourceTcpServerSettings& settings) {
      TSourceTcpServerSettings own = settings;
      own.BindAddress = "127.0.0.1";
      own.TimeSource = &clock;
      auto made = std::make_unique<TQV_TcpServer>(own);
      server = made.get();
      return made;
    });
    item.TcpLink().EnableArchive(true);
    item.TcpLink().SetArchivePath(folder.File("QV"));
    ASSERT_TRUE(item.StartTcpServer(port));
  }

  // One tick of the counter on the fake clock, and every report it gave.
  void Pump() {
    // The value Step returns is used as the number of milliseconds to advance the clock.
    clock.AdvanceMs(simulator->Step());
    while (true) {
      TGetReportItem order;
      item.GetReport(order);
      if (order.report.empty()) break;
      // Each report is stamped with the clock time after the step that produced it.
      delivered.push_back({order.report, clock.UtcNow()});
    }
  }

  // Runs the tool while the counter goes on.
  test::TToolRun RunToolWhilePumping(const std::string& arguments) {
    std::atomic<bool> done{false};
    test::TToolRun run;
    // The tool runs on its own thread so that this thread can keep pumping. Without that the tool
    // would wait for lines that never come. run is read only after done is seen, and done is set
    // after run is assigned.
    std::jthread tool([&] {
      run = test::RunCommand(test::BuiltToolPath("zyn-source") + " " + arguments);
      done = true;
    });
    while (!done) {
      Pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return run;
  }

  std::vector<std::string> DeliveredLines() const {
    std::vector<std::string> lines;
    for (const TDelivered& d : delivered) lines.push_back(d.Line);
    return lines;
  }

  // Members are initialised in declaration order, and item takes clock, so clock has to come
  // before item.
  test::FakeClock clock{At("20240501_105830")};
  test::TempFolder folder;
  TSourceItem item{1, true, nullptr, clock};
  std::shared_ptr<TQV_SimulDevice> simulator;
  TQV_TcpServer* server = nullptr;
  std::uint16_t port = 0;
  std::vector<TDelivered> delivered;
};

TEST_F(ZynSourceTcpTest, ATcpSourcePrintsARunOfTheServedLinesByteForByte) {
  const test::TToolRun run =
      RunToolWhilePumping("--count 40 TCP:127.0.0.1:" + std::to_string(port));
  EXPECT_EQ(run.Status, 0) << run.Err;
  const std::vector<std::string> printed = Lines(run.Out);
  ASSERT_EQ(printed.size(), 40u) << run.Out;
  const std::vector<std::string> served = DeliveredLines();
  // The tool may join the stream part-way through, so its 40 lines only have to appear as a
  // contiguous run somewhere in what was served.
  const auto first = std::search(served.begin(), served.end(), printed.begin(), printed.end());
  EXPECT_NE(first, served.end()) << run.Out;
}

TEST_F(ZynSourceTcpTest, AnArchiveSourcePrintsWhatTheArchiveKeptAndEnds) {
  while (clock.UtcNow() < At("20240501_110110")) Pump();
  // Flushes the store so that what it holds is written before the tool reads the archive.
  server->Store()->Flush();
  const test::TToolRun run = test::RunCommand(test::BuiltToolPath("zyn-source") +
                                              " 'ARCHIVE:127.0.0.1:" + std::to_string(port) +
                                              " 20240501_105830;20240501_110059'");
  EXPECT_EQ(run.Status, 0);
  EXPECT_EQ(run.Err, "End of archive data\n");
  std::vector<std::string> kept;
  for (const TDelivered& d : delivered) {
    // Keeps lines stamped before 11:01:00, which matches the window ending at 11:00:59, and only
    // those whose codes ArchivedLine accepts.
    if (d.Utc < At("20240501_110100") && ArchivedLine(d.Line)) kept.push_back(d.Line);
  }
  ASSERT_GT(kept.size(), 250u);
  EXPECT_EQ(Lines(run.Out), kept);
}

TEST(ZynSourceServeTest, TheToolServesItsSourceWhenAsked) {
  const std::string tool = test::BuiltToolPath("zyn-source");
  // Each must exit with 2: --bind or --archive without --serve, port 65536, a non-numeric port, a
  // bind address given as a name, and --serve with no value.
  for (const char* arguments :
       {"--bind 127.0.0.1 DemoData", "--archive /tmp DemoData", "--serve 65536 DemoData",
        "--serve x DemoData", "--serve 0 --bind localhost DemoData", "--serve"}) {
    SCOPED_TRACE(arguments);
    EXPECT_EQ(test::RunCommand(tool + " " + arguments).Status, 2);
  }
  test::TempFolder folder;
  // Port 0 lets the system choose a port, which the tool then reports on standard error.
  const test::TToolRun run = test::RunCommand(tool + " --serve 0 --bind 127.0.0.1 --archive " +
                                              folder.File("QV") + " --count 5 DemoData");
  EXPECT_EQ(run.Status, 0);
  EXPECT_TRUE(run.Err.starts_with("TCP-Server started on port: ")) << run.Err;
  EXPECT_EQ(Lines(run.Out).size(), 5u);
  EXPECT_TRUE(std::filesystem::is_directory(folder.File("QV")));
}

}  // namespace
}  // namespace zyn
