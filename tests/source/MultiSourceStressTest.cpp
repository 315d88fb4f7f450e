#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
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

}  // namespace
}  // namespace zyn
