/*
 * Tests TQV_Event, whose Wait reports whether the event was set within a timeout, where 0 only
 * polls and -1 waits until a Set. An auto-reset event clears as one wait takes it; a manual one
 * stays set until Reset and releases every waiter. NamedEvent hands out one shared object per
 * name.
 */
#include "base/QV_Event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace zyn {
namespace {

using ResetMode = TQV_Event::ResetMode;

TEST(QV_EventTest, AutoResetReleasesOneWaitAndClears) {
  TQV_Event event(ResetMode::Auto);
  EXPECT_FALSE(event.Wait(0));
  event.Set();
  EXPECT_TRUE(event.Wait(0));
  EXPECT_FALSE(event.Wait(0));
}

TEST(QV_EventTest, ManualResetStaysSetUntilReset) {
  TQV_Event event(ResetMode::Manual, true);
  EXPECT_TRUE(event.Wait(0));
  EXPECT_TRUE(event.Wait(0));
  event.Reset();
  EXPECT_FALSE(event.IsSet());
  EXPECT_FALSE(event.Wait(0));
}

TEST(QV_EventTest, ManualResetReleasesEveryWaiter) {
  TQV_Event event(ResetMode::Manual);
  std::atomic<int> released{0};
  std::vector<std::jthread> waiters;
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&] {
      if (event.Wait(-1)) ++released;
    });
  }
  event.Set();
  // Clearing the vector joins every jthread, so all waiters have returned before the count is
  // read.
  waiters.clear();
  EXPECT_EQ(released, 4);
}

TEST(QV_EventTest, AutoResetHandsEachSetToExactlyOneWaiter) {
  TQV_Event event(ResetMode::Auto);
  constexpr int kSets = 1000;
  std::atomic<int> received{0};
  std::atomic<bool> done{false};
  std::vector<std::jthread> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&] {
      while (!done) {
        if (event.Wait(5)) ++received;
      }
    });
  }
  for (int i = 0; i < kSets; ++i) {
    event.Set();
    while (event.IsSet()) std::this_thread::yield();
  }
  done = true;
  waiters.clear();
  EXPECT_EQ(received, kSets);
}

TEST(QV_EventTest, OneObjectPerNameWhateverTheLaterCallerAsks) {
  const auto first = NamedEvent("TestNamedEvent", ResetMode::Manual, true);
  const auto second = NamedEvent("TestNamedEvent", ResetMode::Auto, false);
  EXPECT_EQ(first, second);
  EXPECT_TRUE(second->Wait(0));
  EXPECT_TRUE(second->Wait(0));  // still manual reset
  EXPECT_NE(NamedEvent("OtherNamedEvent"), first);
}

}  // namespace
}  // namespace zyn
