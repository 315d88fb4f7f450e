/*
 * Provides a clock that moves only through AdvanceMs. Local time is derived from the atomic
 * monotonic counter, and UTC from local time, so all three move in step.
 */
#pragma once

#include <atomic>
#include <cstdint>

#include "base/Clock.h"

namespace zyn::test {

// A clock that moves only when the test says so. Monotonic and wall time move together.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(TDateTime localStart = 46000.5, std::int64_t monotonicStart = 1000,
                     double utcOffsetDays = 0.0)
      : FMonotonicMs(monotonicStart),
        FLocalStart(localStart),
        FUtcOffsetDays(utcOffsetDays),
        FMonotonicStart(monotonicStart) {}

  void AdvanceMs(std::int64_t ms) { FMonotonicMs += ms; }

  std::int64_t MonotonicMs() const override { return FMonotonicMs; }
  TDateTime LocalNow() const override {
    // Advancing by kMsPerDay milliseconds moves LocalNow by exactly 1.0. Before any advance, it
    // returns localStart.
    return FLocalStart + static_cast<double>(FMonotonicMs - FMonotonicStart) / kMsPerDay;
  }
  // The offset is in days, so an offset of 0.5 gives a UTC time half a day before local time.
  TDateTime UtcNow() const override { return LocalNow() - FUtcOffsetDays; }

 private:
  std::atomic<std::int64_t> FMonotonicMs;
  const TDateTime FLocalStart;
  const double FUtcOffsetDays;
  const std::int64_t FMonotonicStart;
};

}  // namespace zyn::test
