/*
 * Runs the headless program with two demo sources and a metrics endpoint on a port it picks,
 * measures source A's report rate from two scrapes, then measures it again while many misbehaving
 * clients hit the endpoint. The load comes from threads that loop on a shared atomic flag and are
 * joined when their vector is cleared. The run passes if the rate keeps 80 % of the baseline, some
 * scrapes succeed under load, the health check answers and the program exits with 0.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/BackgroundProgram.h"
#include "support/HttpProbe.h"
#include "support/TempFolder.h"
#include "support/ToolRun.h"

namespace zyn {
namespace {

using Clock = std::chrono::steady_clock;

// Reports of source A so far; -1 when the scrape failed.
long ReportsOfA(int port) {
  // The key starts with a newline so it matches only a sample line; the value is the text between
  // "} " and the end of that line.
  const std::string answer = test::HttpGet(port, "/metrics");
  const std::string key = "\nzyn_source_reports_total{source=\"A\",";
  const std::size_t at = answer.find(key);
  const std::size_t value = answer.find("} ", at);
  if (test::HttpStatus(answer) != 200 || at == std::string::npos || value == std::string::npos) {
    return -1;
  }
  return std::stol(answer.substr(value + 2, answer.find('\n', value) - value - 2));
}

// Reports of A per second over `span`.
double ReportRate(int port, std::chrono::milliseconds span) {
  const long before = ReportsOfA(port);
  const auto start = Clock::now();
  std::this_thread::sleep_for(span);
  const long after = ReportsOfA(port);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // Dividing by the measured time rather than span also counts the time the two scrapes took; a
  // failed scrape gives -1.
  return before < 0 || after < 0 ? -1.0 : static_cast<double>(after - before) / seconds;
}

// Bad clients of every kind at once: idle connections, huge request lines, clients that ask
// for the exposition and never read, and scrapes as fast as they come.
TEST(MetricsEndpointStressTest, BadClientsLeaveTheEndpointAnsweringAndTheReportRateWhole) {
  test::TempFolder folder;
  test::BackgroundProgram zyn({test::BuiltToolPath("zyn-headless"), "--home", folder.File("home"),
                               "--source", "DemoData", "--source", "DemoData", "--interval", "10",
                               "--status-every", "0", "--metrics", "127.0.0.1:0"},
                              folder.File("zyn.out"), folder.File("zyn.err"));
  ASSERT_TRUE(zyn.Started());
  const int port = test::PrintedMetricsPort(folder.File("zyn.out"), 10000);
  ASSERT_GT(port, 0) << test::ReadFileBytes(folder.File("zyn.err"));
  // Waits a second so reports are flowing before the baseline is taken.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const double baseline = ReportRate(port, std::chrono::milliseconds(2000));
  ASSERT_GT(baseline, 0.0);

  std::atomic<bool> stop{false};
  std::atomic<int> goodScrapes{0};
  std::vector<std::unique_ptr<test::HttpProbe>> idle;
  // 200 connections are opened and held without sending anything until the test ends.
  for (int i = 0; i < 200; ++i) idle.push_back(std::make_unique<test::HttpProbe>(port));
  std::vector<std::jthread> attackers;
  attackers.emplace_back([&] {
    while (!stop) {
      test::HttpProbe huge(port);
      // A 1 MiB request line, sent again on a new connection each round.
      huge.Send("GET /" + std::string(1 << 20, 'a') + " HTTP/1.1\r\n\r\n", 1000);
      huge.ReadAll(1000);
    }
  });
  attackers.emplace_back([&] {
    std::vector<std::unique_ptr<test::HttpProbe>> neverRead;
    // Up to 20 connections each ask for /metrics and are never read, then are held open until
    // stop.
    while (!stop && neverRead.size() < 20) {
      neverRead.push_back(std::make_unique<test::HttpProbe>(port));
      neverRead.back()->Send("GET /metrics HTTP/1.1\r\n\r\n");
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  });
  for (int i = 0; i < 2; ++i) {
    attackers.emplace_back([&] {
      while (!stop) {
        if (test::HttpStatus(test::HttpGet(port, "/metrics")) == 200) ++goodScrapes;
      }
    });
  }
  const double underAttack = ReportRate(port, std::chrono::milliseconds(2000));
  // The flag must be set before clearing the threads, because clearing joins them and their loops
  // end only on the flag.
  stop = true;
  attackers.clear();
  EXPECT_GE(underAttack, 0.8 * baseline) << "baseline " << baseline;
  EXPECT_GT(goodScrapes.load(), 0);
  EXPECT_EQ(test::HttpStatus(test::HttpGet(port, "/healthz")), 200);
  EXPECT_EQ(zyn.Stop(), 0) << test::ReadFileBytes(folder.File("zyn.err"));
}

}  // namespace
}  // namespace zyn
