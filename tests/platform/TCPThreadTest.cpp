/*
 * Checks that a TTCPThread runs its request once on its own thread and turns the request's return
 * value or exception into Result(). It also checks that each step is logged under the thread's
 * name, and that destroying the object stops a request still waiting on its stop token.
 */
#include "platform/TCPThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/CapturingLogger.h"

namespace zyn {
namespace {

// Polls every millisecond with no timeout, so a thread that never finishes hangs the test.
void WaitFinished(const TTCPThread& thread) {
  while (!thread.Finished()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST(TCPThreadTest, RunsItsRequestOnceAndLogsItsSteps) {
  test::CapturingLogger log;
  {
    TTCPThread thread(
        "(ReadHardFeature)", [](std::stop_token) { return true; }, log.Id());
    WaitFinished(thread);
    EXPECT_TRUE(thread.Result());
  }
  TTCPThread failing(
      "", [](std::stop_token) -> bool { throw std::runtime_error("boom"); }, log.Id());
  WaitFinished(failing);
  EXPECT_FALSE(failing.Result());
  // Joined before the log is read, so its END line is already written.
  failing.Join();
  const std::vector<std::string> expected = {
      "TTCPThread(ReadHardFeature).Created",
      "TTCPThread(ReadHardFeature).Execute",
      "TTCPThread(ReadHardFeature).Execute -> ok",
      "TTCPThread(ReadHardFeature).Execute END",
      "TTCPThread.Created",
      "TTCPThread.Execute",
      "ERROR: TTCPThread.Execute: request failed: EXCEP(std::runtime_error) boom",
      "ERROR: TTCPThread.Execute failed",
      "TTCPThread.Execute END"};
  std::vector<std::string> lines = log.Lines();
  // After the two lines that open the log.
  ASSERT_GE(lines.size(), 2u);
  lines.erase(lines.begin(), lines.begin() + 2);
  EXPECT_EQ(lines, expected);
}

TEST(TCPThreadTest, TheOwnerStopsARequestThatWaits) {
  std::atomic<bool> sawStop{false};
  {
    TTCPThread thread(
        "",
        [&](std::stop_token stop) {
          while (!stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
          sawStop = true;
          return false;
        },
        -1);
  }
  // Only true if destruction requested stop and waited for the request; otherwise the loop would
  // still be spinning.
  EXPECT_TRUE(sawStop);
}

}  // namespace
}  // namespace zyn
