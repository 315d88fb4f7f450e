#pragma once

#include <cstdint>

#include "base/DateTime.h"

namespace zyn {

// Every timed rule reads time through a Clock so that tests can drive it.
class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds of a monotonic clock with an arbitrary origin.
  virtual std::int64_t MonotonicMs() const = 0;
  // Wall time as a day count, in local time and in UTC.
  virtual TDateTime LocalNow() const = 0;
  virtual TDateTime UtcNow() const = 0;
};

class RealClock final : public Clock {
 public:
  std::int64_t MonotonicMs() const override;
  TDateTime LocalNow() const override;
  TDateTime UtcNow() const override;
};

// The process-wide real clock.
const Clock& SystemClock();

}  // namespace zyn
