/*
 * Implements the real clock on the standard chrono clocks: steady time for durations, and system
 * time converted to the day count for wall time.
 */
#include "base/Clock.h"

#include <chrono>

namespace zyn {

std::int64_t RealClock::MonotonicMs() const {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

TDateTime RealClock::LocalNow() const {
  return ToDateTime(std::chrono::system_clock::now(), false);
}

TDateTime RealClock::UtcNow() const {
  return ToDateTime(std::chrono::system_clock::now(), true);
}

const Clock& SystemClock() {
  // A function-local static is built on the first call, once, even when threads make that call
  // together.
  static const RealClock clock;
  return clock;
}

}  // namespace zyn
