// The sensor store: its 2048-value rings and their readers, the log block with its fixed
// columns, values that are no measurement, the interval and channel count events and the
// range warning 42.

#include "data/ZYN_SensorDM.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "alarms/SensorAlarmCheck.h"
#include "support/CapturingLogger.h"
#include "support/FakeClock.h"
#include "support/FakeSamplerSink.h"
#include "support/ReportBlocks.h"
#include "support/alloc/AllocationCounter.h"

namespace zyn {
namespace {

// Values the store must treat as no measurement.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Report header of interval index and interval in ms. The defaults match the first interval in the
// interval test.
TSensorReportHeader Header(int index = 9, int ms = 1000) {
  return {index, ms};
}

// What the session does with its range check: the ranges of its device and the real check.
class RangeCheck final : public TSensorValueCheck {
 public:
  RangeCheck(const Clock& clock, std::vector<TSensorRangeInfo> ranges, bool logAlarm)
      : FCheck(clock), FRanges(std::move(ranges)) {
    FCheck.SetSensorAlarm({1, 0, logAlarm});
  }
  void CheckAlarm(std::span<const double> values, std::string& alarmText) override {
    FCheck.CheckAlarm(values, FRanges, alarmText);
  }
  bool LogAlarm() const override { return FCheck.SensorAlarm().LogAlarm; }

 private:
  TSensorAlarmCheck FCheck;
  std::vector<TSensorRangeInfo> FRanges;
};

// Throws on every check, to show that a failing range check does not stop a report.
class ThrowingCheck final : public TSensorValueCheck {
 public:
  void CheckAlarm(std::span<const double>, std::string&) override {
    throw std::runtime_error("range table gone");
  }
  bool LogAlarm() const override { return true; }
};

struct Message {
  int Code;
  std::string Text;
};

class SensorStoreTest : public ::testing::Test {
 protected:
  // Each test gets its own store whose warnings, interval announcements and channel counts land in
  // the vectors below. The log block goes to the fake sink, and log strings are on by default.
  explicit SensorStoreTest(int logId = -1)
      : Store(std::make_shared<TZYN_SensorDM>(logId, 2, false)) {
    Store->SetSynchronizedNeeded(false);
    Store->SetOnWarning([this](int code, int, const std::string& text) {
      Warnings.push_back({code, text});
    });
    Store->SetOnRateIndex([this](int index, int ms) { RateIndex.emplace_back(index, ms); });
    Store->SetOnChannelCount([this](int, int count) { ChannelCounts.push_back(count); });
    Store->SetSamplerSink(&Sink);
    Store->SetAddLogStrings(true);
  }

  // A one-channel report, so channel 1 of report i holds the value i.
  void AddSingle(double value) {
    const double values[] = {value};
    Store->AddValues(values, Header());
  }

  std::shared_ptr<TZYN_SensorDM> Store;
  test::FakeSamplerSink Sink;
  std::vector<Message> Warnings;
  std::vector<std::pair<int, int>> RateIndex;
  std::vector<int> ChannelCounts;
};

// 2053 reports into a 2048-entry ring: entries 0..4 are overwritten, while TotalCount still counts
// all of them. Reading the whole ring from FirstX returns 5 through 2052.
TEST_F(SensorStoreTest, RingWrapsAt2048AndKeepsTheTotalOnTheBase) {
  const int reports = kHistorySize + 5;
  for (int i = 0; i < reports; ++i) AddSingle(i);

  EXPECT_EQ(Store->Count(hsNone), kHistorySize);
  EXPECT_EQ(Store->TotalCount(hsNone), static_cast<std::uint64_t>(reports));
  const std::vector<double> all = Store->GetValues(1, Store->FirstX(hsNone), kHistorySize);
  ASSERT_EQ(all.size(), static_cast<std::size_t>(kHistorySize));
  EXPECT_EQ(all.front(), 5.0);
  EXPECT_EQ(all.back(), reports - 1.0);
  EXPECT_EQ(Store->GetLastValue(1), reports - 1.0);
}

// Entries are numbered by total count, and the ring holds 5..2052. From 2050 there are 3 values
// left. Entry 4 is gone, so the run restarts at the newest entry, 2052, with Break set. 2053 is
// the next entry to come, so the run is empty without a break.
TEST_F(SensorStoreTest, ReadByEntryRestartsAtTheNewestWithABreakWhenTheEntriesAreGone) {
  for (int i = 0; i < kHistorySize + 5; ++i) AddSingle(i);

  const TSensorValueRun recent = Store->GetValuesSince(1, 2050, 100);
  EXPECT_FALSE(recent.Break);
  EXPECT_EQ(recent.FirstEntry, 2050u);
  EXPECT_EQ(recent.Values, (std::vector<double>{2050, 2051, 2052}));

  const TSensorValueRun oldest = Store->GetValuesSince(1, 5, 2);
  EXPECT_FALSE(oldest.Break);
  EXPECT_EQ(oldest.Values, (std::vector<double>{5, 6}));

  const TSensorValueRun gone = Store->GetValuesSince(1, 4, 100);
  EXPECT_TRUE(gone.Break);
  EXPECT_EQ(gone.FirstEntry, 2052u);
  EXPECT_EQ(gone.Values, (std::vector<double>{2052}));

  const TSensorValueRun upToDate = Store->GetValuesSince(1, 2053, 100);
  EXPECT_FALSE(upToDate.Break);
  EXPECT_TRUE(upToDate.Values.empty());
}

// Reset empties the ring but keeps the count. A request for entry 3 breaks at entry 10, the next
// to come, with no values, and the newest text values are cleared.
TEST_F(SensorStoreTest, ReadByEntryAfterAResetBreaksWithoutValues) {
  for (int i = 0; i < 10; ++i) AddSingle(i);
  Store->Reset();

  const TSensorValueRun run = Store->GetValuesSince(1, 3, 100);
  EXPECT_TRUE(run.Break);
  EXPECT_EQ(run.FirstEntry, 10u);
  EXPECT_TRUE(run.Values.empty());
  EXPECT_TRUE(Store->GetTextValues().empty());
}

class SensorStoreLogTest : public SensorStoreTest {
 protected:
  // The capturing logger's id is given to the store, so the store's log lines land in Logger. The
  // logger is static, so its lines gather across the tests of this fixture.
  SensorStoreLogTest() : SensorStoreTest(Logger.Id()) {}
  static test::CapturingLogger Logger;

  bool LoggedLineEndingWith(const std::string& end) const {
    for (const std::string& line : Logger.Lines()) {
      if (line.size() >= end.size() && line.compare(line.size() - end.size(), end.size(), end) == 0)
        return true;
    }
    return false;
  }
};
test::CapturingLogger SensorStoreLogTest::Logger;

TEST_F(SensorStoreLogTest, GetValuesStopsAtTheNewestAndSaysSo) {
  // Entries 0..4 hold 10..14. GetValues(1, 2, 10) is cut to the 3 stored entries and logs the
  // shortened count. Entry 7 is past the newest, and channel 25 does not exist, so both reads are
  // empty.
  for (int i = 0; i < 5; ++i) AddSingle(10 + i);

  EXPECT_EQ(Store->GetValues(1, 2, 2), (std::vector<double>{12, 13}));
  EXPECT_FALSE(LoggedLineEndingWith("-> keep it"));
  EXPECT_EQ(Store->GetValues(1, 2, 10), (std::vector<double>{12, 13, 14}));
  EXPECT_TRUE(LoggedLineEndingWith("(1, 2, 10): 3 values -> keep it"));
  // Not a stored entry: nothing, never stale values of the empty part of the ring.
  EXPECT_TRUE(Store->GetValues(1, 7, 3).empty());
  EXPECT_TRUE(Store->GetValues(25, 0, 3).empty());
}

TEST_F(SensorStoreLogTest, ValuesThatAreNoMeasurementBecomeNanAndAreLoggedOnce) {
  // 1e15 and infinities become NaN, while -1e15+1e9 stays below that magnitude and is kept. Two
  // reports carry bad values, but the log line appears only once.
  const double values[] = {1e15, -kInf, 5.0, -1e15 + 1e9, kNaN};
  Store->AddValues(values, Header());
  Store->AddValues(values, Header());

  const std::vector<double> newest = Store->GetTextValues();
  ASSERT_EQ(newest.size(), 5u);
  EXPECT_TRUE(std::isnan(newest[0]));
  EXPECT_TRUE(std::isnan(newest[1]));
  EXPECT_EQ(newest[2], 5.0);
  EXPECT_EQ(newest[3], -1e15 + 1e9);
  EXPECT_TRUE(std::isnan(newest[4]));
  // GetValues(2, 1, 1) reads channel 2 of the second report, the stored -infinity, as NaN.
  EXPECT_TRUE(std::isnan(Store->GetValues(2, 1, 1).at(0)));
  int logged = 0;
  for (const std::string& line : Logger.Lines()) {
    logged += line.find("is no measurement -> NAN") != std::string::npos ? 1 : 0;
  }
  EXPECT_EQ(logged, 1);
}

// Both number formats against field texts written by hand: 2 decimals, 26 characters per
// channel; NaN, infinity and 1e15 print "NAN" and never widen a column, 1e14 still fits.
TEST_F(SensorStoreTest, LogBlockMatchesTheGoldenColumnsInBothSeparators) {
  // 0.004 rounds to "0.00". Seven channels of 26 characters make the 182-character first string,
  // and the other string slots of the block stay empty.
  const double values[] = {23.5, -7.25, kNaN, 1e14, 1e15, kInf, 0.004};
  const std::pair<char, std::string> cases[] = {
      {'.',
       test::Fields({"23.50", "-7.25", "NAN", "100000000000000.00", "NAN", "NAN", "0.00"}, 26)},
      {',',
       test::Fields({"23,50", "-7,25", "NAN", "100000000000000,00", "NAN", "NAN", "0,00"}, 26)}};
  for (const auto& [separator, expected] : cases) {
    SCOPED_TRACE(std::string(1, separator));
    Sink.Clear();
    Store->SetLogFormat({separator, ' '});
    Store->AddValues(values, Header());

    const std::vector<test::TSinkCall> blocks = Sink.CallsOf("AddStrings");
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].SIndex, 2);
    EXPECT_FALSE(blocks[0].SCopy);
    EXPECT_EQ(blocks[0].Strings[0], expected);
    EXPECT_EQ(blocks[0].Strings[0].size(), 7u * 26u);
    for (std::size_t slot = 1; slot < blocks[0].Strings.size(); ++slot) {
      EXPECT_TRUE(blocks[0].Strings[slot].empty()) << slot;
    }
  }
}

TEST_F(SensorStoreTest, NoLogBlockWhileLogStringsAreOff) {
  // With log strings off, the sink gets no block, but the value still goes into the ring.
  Store->SetAddLogStrings(false);
  AddSingle(1.0);
  EXPECT_TRUE(Sink.CallsOf("AddStrings").empty());
  EXPECT_EQ(Store->GetLastValue(1), 1.0);
}

TEST_F(SensorStoreTest, IntervalAndChannelCountAreAnnouncedWhenTheyChange) {
  // Only changes are announced: the repeated (9, 1000) report is silent, and the two-channel
  // report announces count 2. The empty report is dropped whole: no announcement, no change of
  // interval, and TotalCount stays at 4.
  const double three[] = {1, 2, 3};
  const double two[] = {1, 2};
  Store->AddValues(three, Header(9, 1000));
  Store->AddValues(three, Header(9, 1000));
  Store->AddValues(three, Header(6, 100));
  Store->AddValues(two, Header(6, 100));
  Store->AddValues({}, Header(9, 1000));

  EXPECT_EQ(RateIndex, (std::vector<std::pair<int, int>>{{9, 1000}, {6, 100}}));
  EXPECT_EQ(ChannelCounts, (std::vector<int>{3, 2}));
  EXPECT_EQ(Sink.Events(), (std::vector<int>{evHeaderChanged, evHeaderChanged}));
  EXPECT_EQ(Store->IntervalIndex(), 6);
  EXPECT_EQ(Store->IntervalMs(), 100);
  EXPECT_EQ(Store->ChannelCount(), 2);
  EXPECT_EQ(Store->TotalCount(hsNone), 4u);
}

TEST_F(SensorStoreTest, RangeWarning42NamesTheChannelOutsideAndReachesTheLogOnlyWithLogAlarm) {
  test::FakeClock clock;
  // Both channels range from 0 to 10. Only channel 1's 12.5 is outside, so the text names channel
  // 1 and not channel 2.
  const std::vector<TSensorRangeInfo> ranges = {{0.0, 10.0, true}, {0.0, 10.0, true}};
  for (const bool logAlarm : {false, true}) {
    SCOPED_TRACE(logAlarm);
    Warnings.clear();
    Sink.Clear();
    RangeCheck check(clock, ranges, logAlarm);
    // The check is a local, so it is detached from the store before the next loop pass destroys
    // it.
    Store->SetValueCheck(&check);
    const double values[] = {12.5, 5.0};
    Store->AddValues(values, Header());
    Store->SetValueCheck(nullptr);

    ASSERT_EQ(Warnings.size(), 1u);
    EXPECT_EQ(Warnings[0].Code, TZYN_SensorDM::kWarningSensorAlarm);
    EXPECT_NE(Warnings[0].Text.find("1: 12"), std::string::npos) << Warnings[0].Text;
    EXPECT_EQ(Warnings[0].Text.find("2: 5"), std::string::npos) << Warnings[0].Text;
    const std::vector<test::TSinkCall> logged = Sink.CallsOf("AddWarning");
    // The warning event fires either way, and the sink gets AddWarning only when the check's
    // LogAlarm is set.
    ASSERT_EQ(logged.size(), logAlarm ? 1u : 0u);
    if (logAlarm) {
      EXPECT_EQ(logged[0].Text, Warnings[0].Text);
      // In the log the warning follows the report's block.
      EXPECT_EQ(Sink.Calls().back().Method, "AddWarning");
    }
  }
}

TEST_F(SensorStoreTest, AFailingRangeCheckCostsTheReportNothing) {
  // The exception from the check is caught inside AddValues: no warning is raised, while the value
  // and the log block are still stored.
  ThrowingCheck check;
  Store->SetValueCheck(&check);
  AddSingle(3.0);
  Store->SetValueCheck(nullptr);

  EXPECT_TRUE(Warnings.empty());
  EXPECT_EQ(Store->GetLastValue(1), 3.0);
  EXPECT_EQ(Sink.CallsOf("AddStrings").size(), 1u);
  EXPECT_TRUE(Sink.CallsOf("AddWarning").empty());
}

// The report path reuses its buffers: 24 channels with the log block and a range check on
// allocate nothing per report once the first reports ran.
TEST_F(SensorStoreTest, ReportsAllocateNothingOnceWarm) {
  test::FakeSamplerSink countingSink(false);
  Store->SetSamplerSink(&countingSink);
  test::FakeClock clock;
  // The ranges of ±1e6 cover every value sent (at most 199023), so the check runs on each report
  // but finds nothing.
  RangeCheck check(clock, std::vector<TSensorRangeInfo>(24, {-1e6, 1e6, true}), true);
  Store->SetValueCheck(&check);
  std::vector<double> values(24);
  auto addReport = [&](int n) {
    for (std::size_t k = 0; k < values.size(); ++k) values[k] = 1000.0 * n + static_cast<double>(k);
    Store->AddValues(values, Header());
  };
  // Ten reports warm the buffers. The next 190 must allocate nothing on this thread, and the sink
  // call count shows the report path actually ran.
  for (int n = 0; n < 10; ++n) addReport(n);
  const std::size_t before = test::ThreadAllocations();
  for (int n = 10; n < 200; ++n) addReport(n);
  EXPECT_EQ(test::ThreadAllocations() - before, 0u);
  EXPECT_GT(countingSink.CallCount(), 0u);
  Store->SetValueCheck(nullptr);
}

// The report thread writes while a window reads: every run it gets is a gap-free piece of the
// entry sequence (each value is its entry number), never a torn or stale copy.
TEST_F(SensorStoreTest, ReadersSeeConsistentRunsWhileReportsArrive) {
  constexpr int kReports = 6000;
  std::atomic<bool> done{false};
  // Channel 1 of report i holds i and channel 2 holds -i. So a run must equal its entry numbers,
  // and the newest pair must be opposite in sign.
  std::thread writer([&] {
    for (int i = 0; i < kReports; ++i) {
      const double values[] = {static_cast<double>(i), static_cast<double>(-i)};
      Store->AddValues(values, Header());
    }
    done = true;
  });
  std::uint64_t next = 0;
  bool consistent = true;
  // The reader goes on until the writer is done and all 6000 entries were seen. Setting next to
  // FirstEntry plus the run length follows a break to its new start.
  while (!done.load() || next < static_cast<std::uint64_t>(kReports)) {
    const TSensorValueRun run = Store->GetValuesSince(1, next, 500);
    for (std::size_t i = 0; i < run.Values.size(); ++i) {
      consistent = consistent && run.Values[i] == static_cast<double>(run.FirstEntry + i);
    }
    next = run.FirstEntry + run.Values.size();
    const std::vector<double> newest = Store->GetTextValues();
    if (newest.size() == 2) consistent = consistent && newest[0] == -newest[1];
  }
  writer.join();
  EXPECT_TRUE(consistent);
  EXPECT_EQ(next, static_cast<std::uint64_t>(kReports));
}

}  // namespace
}  // namespace zyn
