#include "source/QV_SourceOpenChecks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "support/FakeClock.h"
#include "support/FakeDevice.h"

namespace zyn {
namespace {

using test::FakeClock;
using test::FakeDevice;

std::string Report(std::uint16_t code, const std::string& content) {
  return std::string{static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)} + content;
}

struct CheckRig {
  FakeClock clock;
  FakeDevice device;
  int reads = 0;
  int waits = 0;
  // The read that brings the device's first report; none before it.
  int reportAtRead = -1;
  std::string report;
  // What every wait costs on the clock: nothing when other sources wake it at once.
  std::int64_t msPerWait = 0;

  TTooManyUsersOutcome Run(std::int64_t budgetMs) {
    TTooManyUsersServices services;
    services.Read = [this] {
      TFirstReport read;
      if (reads++ == reportAtRead) read.Bytes = report;
      return read;
    };
    services.Wait = [this](std::int64_t ms) {
      ++waits;
      clock.AdvanceMs(msPerWait < 0 ? ms : msPerWait);
    };
    return CheckTooManyUsers(services, device, clock, budgetMs);
  }
};

// Other sources set the shared receive event hundreds of times before this counter answers: the
// wait goes on by time, not by the number of wake-ups.
TEST(QV_SourceOpenChecksTest, WakeUpsByOtherSourcesDoNotEndTheWaitForTheFirstReport) {
  CheckRig rig;
  rig.msPerWait = 1;
  rig.reportAtRead = 500;
  rig.report = Report(0x7015, "\x00\x00\x00\x05");
  const TTooManyUsersOutcome outcome = rig.Run(10000);
  EXPECT_EQ(outcome.Result, QV_No_Err);
  EXPECT_TRUE(outcome.FirstReportRead);
  EXPECT_EQ(rig.reads, 501);
}

TEST(QV_SourceOpenChecksTest, ASilentCounterIsAcceptedWhenTheBudgetIsSpent) {
  CheckRig rig;
  rig.msPerWait = -1;
  const TTooManyUsersOutcome outcome = rig.Run(TooManyUsersBudgetMs(rig.device));
  EXPECT_EQ(outcome.Result, QV_No_Err);
  EXPECT_FALSE(outcome.FirstReportRead);
  EXPECT_EQ(rig.waits, 100);
  EXPECT_EQ(rig.clock.MonotonicMs(), 1000 + 10000);
}

TEST(QV_SourceOpenChecksTest, BudgetIsThreeReadsForBlockingDevicesAndTenSecondsOtherwise) {
  FakeDevice device;
  EXPECT_EQ(TooManyUsersBudgetMs(device), 10000);
  device.SetBlockingIO(true);
  device.SetReadTimeoutMs(1200);
  EXPECT_EQ(TooManyUsersBudgetMs(device), 3600);
}

TEST(QV_SourceOpenChecksTest, TooManyUsersReportRefusesWithTheUserOrTheCountersText) {
  CheckRig rig;
  rig.reportAtRead = 0;
  rig.report = Report(0x7FFA, " Too many users ");
  TTooManyUsersOutcome outcome = rig.Run(10000);
  EXPECT_EQ(outcome.Result, QV_TooManyUser);
  EXPECT_EQ(outcome.Text, "7FFA: Too many users");
  EXPECT_FALSE(outcome.FirstReportRead);

  CheckRig assigned;
  assigned.device.SetCFUserID(3);
  assigned.reportAtRead = 0;
  assigned.report = Report(0x7FFA, "too many users");
  outcome = assigned.Run(10000);
  EXPECT_EQ(outcome.Text, "7FFA: UserID 3 already in use");
}

}  // namespace
}  // namespace zyn
