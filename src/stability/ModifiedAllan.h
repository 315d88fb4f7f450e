#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "stability/Deviation.h"
#include "stability/PhaseSeries.h"

namespace zyn::stability {

// The prefix sums s[k] = x[0] + ... + x[k-1] of the phase, kept twice-double (Hi + Lo) so that
// their differences over a window keep the digits of the window; two arrays, so that the loops
// over them run in vector registers.
struct TPhasePrefixSums {
  std::vector<double> Hi;
  std::vector<double> Lo;
};
TPhasePrefixSums PhasePrefixSums(std::span<const double> phase);

// One MDEV term, the sum of m second differences x[i+2m] - 2x[i+m] + x[i] for i = j .. j+m-1,
// from the prefix sums at j, j+m, j+2m and j+3m (high and low parts); the streaming accumulators
// use it too.
inline double ModifiedSecondDifference(double h0, double h1, double h2, double h3, double l0,
                                       double l1, double l2, double l3) {
  const double hi = ((h3 - h2) - (h2 - h1)) - ((h2 - h1) - (h1 - h0));
  const double lo = ((l3 - l2) - (l2 - l1)) - ((l2 - l1) - (l1 - l0));
  return hi + lo;
}

// MDEV or TDEV (tau / sqrt(3) times MDEV) at averaging factors within their limit; O(N) per tau
// from the prefix sums.
std::vector<TDeviationPoint> ModifiedDeviations(const TPhaseSeries& series, TDeviation deviation,
                                                std::span<const std::int64_t> ms);

}  // namespace zyn::stability
