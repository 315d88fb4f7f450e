#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "stability/Deviation.h"
#include "stability/PhaseSeries.h"

namespace zyn::stability {

// The finite differences of the Allan and Hadamard families, written so that each partial
// difference keeps its own digits; the streaming accumulators use the same ones.
inline double SecondDifference(double x0, double x1, double x2) {
  return (x2 - x1) - (x1 - x0);
}
inline double ThirdDifference(double x0, double x1, double x2, double x3) {
  return (x3 - x0) - 3.0 * (x2 - x1);
}

// ADEV, OADEV, HDEV, OHDEV or TOTDEV at averaging factors within the estimator's limit
// (MaxAveragingFactor):
// ADEV: second differences of the points 0, m, 2m, ... (whole groups from the first sample on).
// OADEV: second differences at every start point.
// HDEV: third differences of the points 0, m, 2m, ...
// OHDEV: third differences at every start point.
// TOTDEV: second differences around every inner point of the series extended by reflection
// about both end points (x*[-j] = 2x[0] - x[j], x*[N-1+j] = 2x[N-1] - x[N-1-j]).
std::vector<TDeviationPoint> DifferenceDeviations(const TPhaseSeries& series, TDeviation deviation,
                                                  std::span<const std::int64_t> ms);

}  // namespace zyn::stability
