#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "stability/Deviation.h"
#include "stability/PhaseSeries.h"

namespace zyn::stability {

// TIE rms or MTIE at averaging factors within the record, in seconds:
// TIE rms: the time interval error over tau = m * tau0, x[i+m] - x[i] with the full phase
// (frequency offset included), as rms over every start point.
// MTIE: the largest peak-to-peak phase within any window of m + 1 consecutive points, found
// exactly by a sliding maximum and minimum (O(N) per tau); windows that hold a gap are left out;
// Terms counts the windows.
std::vector<TDeviationPoint> TimeErrorDeviations(const TPhaseSeries& series, TDeviation deviation,
                                                 std::span<const std::int64_t> ms);

}  // namespace zyn::stability
