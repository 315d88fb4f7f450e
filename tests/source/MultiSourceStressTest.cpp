#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/QV_Event.h"
#include "source/MultiList.h"

namespace zyn {
namespace {

// Report threads read their sources through the list while the main thread sends, closes and
// opens the same ids: no read may use a device that a close freed, and nothing may hang.
TEST(MultiSourceStressTest, ReportThreadsRunWhileSourcesAreClosedAndOpenedAgain) {
  constexpr int kSources = 8;
  TMultiList list;
  list.SetReceiveEvent(std::make_shared<TQV_Event>(), true);
  std::vector<int> ids;
  for (int i = 0; i < kSources; ++i) {
    ids.push_back(list.NewSource());
    std::string connection = "DemoData";
    ASSERT_EQ(list.OpenConnectionEx(ids.back(), connection, false, false), 1) << connection;
  }
  std::atomic<bool> stop{false};
  std::atomic<long> lines{0};
  std::vector<std::jthread> readers;
  for (int i = 0; i < kSources; ++i) {
    readers.emplace_back([&, id = ids[static_cast<std::size_t>(i)]] {
      std::string text;
      std::int64_t ms = 0;
      TQV_ReportStruct report;
      while (!stop) {
        if (list.GetReportEx(id, text, ms) == 1 && !text.empty()) ++lines;
        list.GetReportStruct(report, id);
      }
    });
  }
  // A soak: long enough for many open/close cycles to meet running reads.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (int round = 0; std::chrono::steady_clock::now() < end; ++round) {
    const int id = ids[static_cast<std::size_t>(round % kSources)];
    std::string cmd(1, static_cast<char>(0x20 + round % 10));
    list.SendCommand(id, cmd);
    if (round % 3 == 0) {
      list.CloseConnection(id);
      std::string connection = "DemoData";
      EXPECT_EQ(list.OpenConnectionEx(id, connection, false, false), 1) << connection;
    }
  }
  stop = true;
  readers.clear();
  EXPECT_GT(lines.load(), 0);
}

// A name server that does not answer holds up the open that asked it, and nobody else: the other
// sources keep delivering their reports through the list meanwhile.
TEST(MultiSourceStressTest, AnOpenWaitingForTheNameServerHoldsUpNoOtherSource) {
  TMultiList list;
  auto event = std::make_shared<TQV_Event>();
  list.SetReceiveEvent(event, true);
  const int running = list.NewSource();
  std::string demo = "DemoData";
  ASSERT_EQ(list.OpenConnectionEx(running, demo, false, false), 1) << demo;

  const int opening = list.NewSource();
  std::mutex lock;
  std::condition_variable answer;
  bool resolving = false;
  bool release = false;
  bool resolverReturned = false;
  list.Item(opening)->SetHostResolver([&](const std::string& name) {
    std::unique_lock guard(lock);
    resolving = true;
    answer.notify_all();
    // Bounded, so that a list that does hold its lock meanwhile fails instead of hanging.
    answer.wait_for(guard, std::chrono::seconds(20), [&] { return release; });
    resolverReturned = true;
    return THostLookup{{}, HostLookupError(name, "time-out after 5 s")};
  });
  std::string connection = "HOST:/lab-counter:7000";
  std::jthread opener([&] { list.OpenConnectionEx(opening, connection, false, false); });
  {
    std::unique_lock guard(lock);
    answer.wait(guard, [&] { return resolving; });
  }

  int lines = 0;
  std::string text;
  std::int64_t ms = 0;
  for (int call = 0; call < 100000 && lines < 5; ++call) {
    if (list.GetReportEx(running, text, ms) == 1 && !text.empty()) {
      ++lines;
    } else {
      event->Wait(50);
    }
    list.GetBufferAmount(running);
  }
  bool stillResolving = false;
  {
    std::lock_guard guard(lock);
    stillResolving = !resolverReturned;
    release = true;
  }
  answer.notify_all();
  opener.join();
  EXPECT_TRUE(stillResolving);
  EXPECT_EQ(lines, 5);
  EXPECT_EQ(connection, "Cannot resolve host lab-counter: time-out after 5 s");
}

}  // namespace
}  // namespace zyn
