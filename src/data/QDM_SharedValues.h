#pragma once

#include <limits>

#include "device/core/QV_CommonTypes.h"

// Values and phase arithmetic that the counter store's input side and its readers share.

namespace zyn::qdm {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kPicoseconds = 1e12;

// a - b, normalised.
inline Phase Minus(const Phase& a, const Phase& b) {
  Phase d = PhaseDifference(a, b);
  d.Normalize();
  return d;
}

}  // namespace zyn::qdm
