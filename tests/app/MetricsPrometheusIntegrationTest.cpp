/*
 * Starts the headless program with two demo sources and a real Prometheus server that scrapes it
 * every second, then asks Prometheus's query API until both sources are up and an Allan deviation
 * for a tau of 1 s is stored. One 18 s deadline bounds the port wait and both queries. The test is
 * skipped where no prometheus binary is found.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>

#include "support/BackgroundProgram.h"
#include "support/HttpProbe.h"
#include "support/TempFolder.h"
#include "support/ToolRun.h"

namespace zyn {
namespace {

using ::testing::HasSubstr;

using Clock = std::chrono::steady_clock;

// Asks Prometheus's query API until `accept` takes the answer or the deadline passes.
template <typename Accept>
std::string QueryUntil(int port, const std::string& encodedQuery, Clock::time_point deadline,
                       Accept accept) {
  std::string body;
  // Polls every 250 ms and returns the last body even when it was never accepted, so the
  // assertions show what Prometheus last answered.
  while (Clock::now() < deadline) {
    body = test::HttpBody(test::HttpGet(port, "/api/v1/query?query=" + encodedQuery, 2000));
    if (accept(body)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  return body;
}

TEST(MetricsPrometheusIntegrationTest, APrometheusServerScrapesBothDemoSources) {
  if (test::RunCommand("command -v prometheus").Status != 0) {
    GTEST_SKIP() << "prometheus not installed (Debian package prometheus): run "
                    "scripts/install-deps.sh";
  }
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(18);
  test::TempFolder folder;
  test::BackgroundProgram zyn({test::BuiltToolPath("zyn-headless"), "--home", folder.File("home"),
                               "--source", "DemoData", "--source", "DemoData", "--interval", "100",
                               "--status-every", "0", "--metrics", "127.0.0.1:0"},
                              folder.File("zyn.out"), folder.File("zyn.err"));
  ASSERT_TRUE(zyn.Started());
  // The port wait gets the milliseconds left until the shared deadline.
  const int zynPort = test::PrintedMetricsPort(
      folder.File("zyn.out"),
      static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count()));
  ASSERT_GT(zynPort, 0) << test::ReadFileBytes(folder.File("zyn.err"));

  // A free loopback port for Prometheus's own web API.
  const int prometheusPort = test::FreeLoopbackPort();
  // Prometheus scrapes the port zyn printed every second with a one-second timeout.
  test::WriteFileBytes(folder.File("prometheus.yml"),
                       "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
                       "scrape_configs:\n  - job_name: zyn\n    static_configs:\n"
                       "      - targets: ['127.0.0.1:" +
                           std::to_string(zynPort) + "']\n");
  test::BackgroundProgram prometheus(
      {"prometheus", "--config.file=" + folder.File("prometheus.yml"),
       "--storage.tsdb.path=" + folder.File("data"),
       "--web.listen-address=127.0.0.1:" + std::to_string(prometheusPort)},
      folder.File("prometheus.out"), folder.File("prometheus.err"));
  ASSERT_TRUE(prometheus.Started());

  const std::string up =
      QueryUntil(prometheusPort, "zyn_source_up%3D%3D1", deadline, [](const std::string& body) {
        return body.find("\"source\":\"A\"") != std::string::npos &&
               body.find("\"source\":\"B\"") != std::string::npos;
      });
  EXPECT_THAT(up, HasSubstr("\"source\":\"A\""))
      << test::ReadFileBytes(folder.File("prometheus.err"));
  EXPECT_THAT(up, HasSubstr("\"source\":\"B\""));
  // Selects zyn_allan_deviation with tau_seconds="1", URL-encoded; a tau of 1.0 must appear as the
  // label value 1.
  const std::string allan =
      QueryUntil(prometheusPort, "zyn_allan_deviation%7Btau_seconds%3D%221%22%7D", deadline,
                 [](const std::string& body) {
                   return body.find("\"tau_seconds\":\"1\"") != std::string::npos;
                 });
  EXPECT_THAT(allan, HasSubstr("\"tau_seconds\":\"1\""));
  EXPECT_EQ(zyn.Stop(), 0);
}

}  // namespace
}  // namespace zyn
