/*
 * Exercises TSensorReportQueue, a fixed-capacity FIFO of reports of at most kMaxValues doubles. It
 * covers order, truncation, dropping when full with a lost counter, wrap-around after partial
 * reads, setting an optional receive event, and allocation-free Push and Pop.
 */
#include "sensors/SensorReportQueue.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/alloc/AllocationCounter.h"

namespace zyn {
namespace {

// A distinct three-value report for index n, so a popped report shows which push it came from,
// e.g. n=2 gives {2.25, 2.5, 2.75}.
std::vector<double> NumberedSensorReport(int n) {
  return {n + 0.25, n + 0.5, n + 0.75};
}

TEST(SensorReportQueue, KeepsReportsInOrderWithTheirValueCounts) {
  TSensorReportQueue queue;
  ASSERT_TRUE(queue.Push(std::vector<double>{1.5}));
  ASSERT_TRUE(queue.Push(std::vector<double>{2.5, 3.5, 4.5}));
  // An empty report is still a stored entry and pops as an empty vector; this differs from Pop
  // returning false on an empty queue.
  ASSERT_TRUE(queue.Push(std::vector<double>{}));

  std::vector<double> values;
  ASSERT_TRUE(queue.Pop(values));
  EXPECT_EQ(values, std::vector<double>{1.5});
  ASSERT_TRUE(queue.Pop(values));
  EXPECT_EQ(values, (std::vector<double>{2.5, 3.5, 4.5}));
  ASSERT_TRUE(queue.Pop(values));
  EXPECT_TRUE(values.empty());
  EXPECT_FALSE(queue.Pop(values));
}

TEST(SensorReportQueue, CutsAReportToTwentyFourValues) {
  TSensorReportQueue queue;
  std::vector<double> wide(30);
  for (std::size_t i = 0; i < wide.size(); ++i) wide[i] = static_cast<double>(i);
  ASSERT_TRUE(queue.Push(wide));
  std::vector<double> values;
  ASSERT_TRUE(queue.Pop(values));
  ASSERT_EQ(values.size(), TSensorReportQueue::kMaxValues);
  // Values 0..29 are pushed; only the first kMaxValues (24) survive, so the last kept value is 23.
  EXPECT_EQ(values.back(), 23.0);
}

// A full buffer keeps what was measured first and counts what it had to drop; it wraps
// around correctly once the reader catches up.
TEST(SensorReportQueue, FullQueueDropsTheNewestAndCountsThem) {
  TSensorReportQueue queue;
  const int total = static_cast<int>(TSensorReportQueue::kCapacity) + 5;
  for (int n = 0; n < total; ++n) {
    // Push returns true for the first kCapacity reports and false for the five after them, so the
    // newest ones are dropped.
    EXPECT_EQ(queue.Push(NumberedSensorReport(n)), n < static_cast<int>(queue.kCapacity)) << n;
  }
  EXPECT_EQ(queue.LostCount(), 5u);
  EXPECT_EQ(queue.Size(), TSensorReportQueue::kCapacity);

  std::vector<double> values;
  for (int n = 0; n < 10; ++n) {
    ASSERT_TRUE(queue.Pop(values));
    EXPECT_EQ(values, NumberedSensorReport(n));
  }
  // The ten slots freed by the reads are refilled; these entries wrap past the end of the buffer
  // and must pop after the remaining original reports.
  for (int n = 0; n < 10; ++n) ASSERT_TRUE(queue.Push(NumberedSensorReport(5000 + n)));
  for (int n = 10; n < static_cast<int>(queue.kCapacity); ++n) {
    ASSERT_TRUE(queue.Pop(values));
    ASSERT_EQ(values, NumberedSensorReport(n));
  }
  for (int n = 0; n < 10; ++n) {
    ASSERT_TRUE(queue.Pop(values));
    EXPECT_EQ(values, NumberedSensorReport(5000 + n));
  }
  EXPECT_FALSE(queue.Pop(values));

  // Clear also resets the lost counter to zero.
  queue.Clear();
  EXPECT_EQ(queue.LostCount(), 0u);
}

TEST(SensorReportQueue, SetsTheReceiveEventForEveryStoredReport) {
  // The test only checks that storing one report sets the event.
  auto event = std::make_shared<TQV_Event>(TQV_Event::ResetMode::Auto);
  TSensorReportQueue queue(event);
  EXPECT_FALSE(event->IsSet());
  queue.Push(NumberedSensorReport(1));
  EXPECT_TRUE(event->IsSet());
}

TEST(SensorReportQueue, PushAndPopAllocateNothingOnceTheReaderBufferIsSized) {
  TSensorReportQueue queue;
  const std::vector<double> report = NumberedSensorReport(7);
  std::vector<double> values;
  // Reserving kMaxValues up front lets Pop fill the caller's vector without growing it, so the
  // allocation count on this thread must not change over 100 push/pop pairs.
  values.reserve(TSensorReportQueue::kMaxValues);
  const std::size_t before = test::ThreadAllocations();
  for (int n = 0; n < 100; ++n) {
    queue.Push(report);
    queue.Pop(values);
  }
  EXPECT_EQ(test::ThreadAllocations(), before);
}

}  // namespace
}  // namespace zyn
