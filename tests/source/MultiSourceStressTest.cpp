#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/QV_Event.h"
#include "device/remote/QV_MissingDisconnects.h"
#include "device/remote/QV_NetworkDevice.h"
#include "source/MultiList.h"
#include "support/FakeClock.h"
#include "support/FakePinger.h"
#include "support/ScriptedModule.h"
#include "support/WaitUntil.h"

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

// A network module that falls silent, denies the test of the data connection and, asked to
// connect again, never connects back is reopened off the report path: a demo source read by the
// same loop keeps delivering all the while.
TEST(MultiSourceStressTest, ARecoveringNetworkSourceHoldsUpNoOtherSource) {
  using namespace std::chrono_literals;
  test::ScriptedModule module("127.0.43.7");
  ASSERT_TRUE(module.Listening());
  TQV_MissingDisconnects::Instance().Clear();
  test::FakeClock clock;
  test::FakePinger pinger;
  TMultiList list;
  auto event = std::make_shared<TQV_Event>();
  list.SetReceiveEvent(event, true);
  const int demo = list.NewSource();
  std::string demoConnection = "DemoData";
  ASSERT_EQ(list.OpenConnectionEx(demo, demoConnection, false, false), 1) << demoConnection;
  const int network = list.NewSource();
  auto device =
      std::make_shared<TQV_NetworkDevice>(-1, "", module.Address(), true, event, 0, clock, pinger);
  device->SetRequestTimeoutMs(2000);
  ASSERT_EQ(list.Item(network)->OpenDevice(device, 255, false, false), QV_No_Err);
  device->SetReceivedSec(5);
  module.SetScript([](const test::TModuleRequest& request) -> std::optional<test::TModuleAction> {
    if (request.Word == "CONNECT") return test::TModuleAction::Line("ok");
    if (request.Word == "TRYBABY") return test::TModuleAction::Line("fe user not connected");
    return std::nullopt;
  });
  clock.AdvanceMs(10001);

  std::string text;
  std::int64_t ms = 0;
  auto slowest = std::chrono::steady_clock::duration::zero();
  int demoLines = 0;
  bool recoveryStarted = false;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline) {
    const auto start = std::chrono::steady_clock::now();
    list.GetReportEx(network, text, ms);
    slowest = std::max(slowest, std::chrono::steady_clock::now() - start);
    // The denied test is taken at the next look after another silent period.
    if (device->TryState() == TQV_NetworkDevice::TTryState::Finished) clock.AdvanceMs(10001);
    recoveryStarted = recoveryStarted || device->RecoverNeeded();
    if (recoveryStarted && !device->RecoverNeeded()) break;
    if (list.GetReportEx(demo, text, ms) == 1 && !text.empty() && recoveryStarted) ++demoLines;
    event->Wait(10);
  }
  EXPECT_TRUE(recoveryStarted);
  EXPECT_FALSE(device->RecoverNeeded());
  EXPECT_LT(slowest, 500ms);
  EXPECT_GT(demoLines, 10);
}

}  // namespace
}  // namespace zyn
