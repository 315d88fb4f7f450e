/*
 * Eight sources each open the "DemoData" connection and start a TCP server on loopback with
 * archiving into one shared temp folder, all on a single fake clock. A ticker thread advances that
 * clock while a report thread keeps draining every source and ten client threads run random rounds
 * against random servers for kDuration. Atomic counters collect what the clients and the report
 * thread saw, and they are checked once the clients are joined. Teardown follows a fixed order:
 * clients joined, report thread stopped, servers stopped, connections closed, items destroyed,
 * ticker stopped. Only then are the task and descriptor counts compared with the snapshot.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/Clock.h"
#include "source/QV_Source.h"
#include "source/QV_TcpReceiver.h"
#include "source/QV_TcpRequest.h"
#include "source/QV_TcpServer.h"
#include "support/FakeClock.h"
#include "support/TempFolder.h"
#include "support/TestSubscriber.h"

// Sources serve the simulated counter while clients come and go as fast as they can: they
// subscribe, read, fetch the archive and leave. Afterwards no thread and no descriptor is left.

namespace zyn {
namespace {

namespace fs = std::filesystem;

constexpr int kSources = 8;
constexpr int kClients = 10;
constexpr auto kDuration = std::chrono::seconds(30);

// Counts the entries of a directory; it is given /proc/self/task for threads and /proc/self/fd for
// descriptors, and both snapshots are taken the same way so they compare.
std::size_t Entries(const char* folder) {
  return static_cast<std::size_t>(
      std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

// Port starts at 0, is handed to StartTcpServer, and is then the port the clients connect to.
struct TServed {
  std::unique_ptr<TSourceItem> Item;
  std::uint16_t Port = 0;
};

// One client round against the server on `port`.
void ClientRound(std::uint16_t port, std::mt19937& random, std::atomic<int>& lines,
                 std::atomic<long>& archived, const Clock& clock) {
  // Chooses one of three round kinds: a text subscriber, a data receiver or an archive fetch.
  switch (random() % 3) {
    case 0: {
      test::TestSubscriber subscriber;
      if (subscriber.Ask(port, "CONNECT") != "OK") return;
      // Waits at most 2 s for five lines, but adds whatever number actually arrived.
      subscriber.WaitForLines(5, std::chrono::milliseconds(2000));
      lines += static_cast<int>(subscriber.Lines().size());
      subscriber.Ask(port, "DISCONN");
      return;
    }
    case 1: {
      TQV_TcpReceiver receiver(
          -1, [&lines](std::string_view) { ++lines; }, port, "127.0.0.1", clock);
      if (!receiver.OpenPort({}, false, {})) return;
      // Keeps the connection open for 0 to 299 ms, so the closes hit the servers at scattered
      // moments.
      std::this_thread::sleep_for(std::chrono::milliseconds(random() % 300));
      receiver.CheckDataTransferInterrupted();
      receiver.ClosePort();
      return;
    }
    default: {
      const TDateTime now = clock.UtcNow();
      TQV_TcpReceiver archive(
          -1, [&archived](std::string_view data) { archived += static_cast<long>(data.size()); },
          port, "127.0.0.1", clock);
      // 2.0 / 1440 of a day-based TDateTime is two minutes, so each fetch asks the archive for a
      // two-minute window ending at the fake clock's present time.
      if (!archive.OpenArchive(nullptr, now, now - 2.0 / 1440)) return;
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
      // Polls every 5 ms until the transfer reports it has ended or 2 s of real time have passed.
      while (!archive.CheckDataTransferInterrupted() && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      archive.ClosePort();
      return;
    }
  }
}

TEST(TcpServerStressTest, ManyServersAndClientsComeAndGoAndLeaveNothingBehind) {
  // Whatever the runtime starts with its first thread is there before the count.
  std::jthread([] {}).join();
  const std::size_t threadsBefore = Entries("/proc/self/task");
  const std::size_t descriptorsBefore = Entries("/proc/self/fd");
  {
    // Time runs ten times faster, so that minutes are archived and silences tested.
    test::FakeClock clock(SystemClock().UtcNow());
    std::atomic<bool> ticking{true};
    std::jthread ticker([&] {
      while (ticking) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        clock.AdvanceMs(10);
      }
    });
    test::TempFolder folder;
    std::vector<TServed> served(kSources);
    for (int i = 0; i < kSources; ++i) {
      TServed& s = served[static_cast<std::size_t>(i)];
      s.Item = std::make_unique<TSourceItem>(i + 1, true, nullptr, clock);
      // Each server is bound to loopback and given the fake clock as its time source, so the
      // archive is written in accelerated time. The clock is captured by reference and outlives
      // the items.
      s.Item->TcpLink().SetServerFactory([&clock](const TSourceTcpServerSettings& settings) {
        TSourceTcpServerSettings own = settings;
        own.BindAddress = "127.0.0.1";
        own.TimeSource = &clock;
        return std::make_unique<TQV_TcpServer>(own);
      });
      s.Item->TcpLink().EnableArchive(true);
      s.Item->TcpLink().SetArchivePath(folder.File("QV"));
      std::uint8_t user = 0;
      std::string port;
      std::string baud;
      s.Item->SplitConnectionString("DemoData", user, port, baud);
      ASSERT_EQ(s.Item->OpenConnection(user, port, baud, false, false), QV_No_Err);
      ASSERT_TRUE(s.Item->StartTcpServer(s.Port));
    }
    std::atomic<bool> running{true};
    std::atomic<int> lines{0};
    std::atomic<long> reports{0};
    std::atomic<long> archived{0};
    {
      std::jthread reportThread([&] {
        while (running) {
          for (TServed& s : served) {
            TGetReportItem order;
            s.Item->GetReport(order);
            if (!order.report.empty()) ++reports;
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      });
      std::vector<std::jthread> clients;
      const auto end = std::chrono::steady_clock::now() + kDuration;
      for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&, c] {
          // Seeding with the client index makes each client's sequence of choices repeat from run
          // to run, though the timing does not.
          std::mt19937 random(static_cast<std::uint32_t>(c));
          while (std::chrono::steady_clock::now() < end) {
            ClientRound(served[random() % kSources].Port, random, lines, archived, clock);
          }
        });
      }
      // Destroying the jthreads joins the clients. The report thread keeps draining until then,
      // and is joined when the enclosing block closes.
      clients.clear();
      running = false;
    }
    EXPECT_GT(reports, 1000);
    EXPECT_GT(lines, 100);
    EXPECT_GT(archived, 0);
    for (TServed& s : served) {
      EXPECT_FALSE(s.Item->TcpLink().StopServer());
      s.Item->CloseConnection();
    }
    // The items are destroyed inside the block, so their threads and descriptors are gone before
    // the counts below.
    served.clear();
    // The ticker lambda ignores jthread's stop token, so without this flag its join at the end of
    // the block would never return.
    ticking = false;
  }
  EXPECT_EQ(Entries("/proc/self/task"), threadsBefore);
  EXPECT_EQ(Entries("/proc/self/fd"), descriptorsBefore);
}

}  // namespace
}  // namespace zyn
