#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "stability/PhaseSeries.h"

namespace zyn::stability {

// The squares of the valid terms and how many there were.
struct TSquareSum {
  double Sum = 0.0;
  std::int64_t Terms = 0;
};

// The estimators: Allan (non-overlapping and overlapping), modified Allan, time, Hadamard
// (non-overlapping and overlapping) and total deviation; rms and maximum time interval error.
enum class TDeviation { Adev, Oadev, Mdev, Tdev, Hdev, Ohdev, Totdev, TieRms, Mtie };

// One estimate at tau = M * tau0: how many terms it summed and its value (dimensionless for the
// deviations, seconds for TDEV, TIE rms and MTIE; NaN when gaps left no term).
struct TDeviationPoint {
  TDeviation Deviation = TDeviation::Oadev;
  std::int64_t M = 0;
  double Tau = 0.0;
  std::int64_t Terms = 0;
  double Value = std::numeric_limits<double>::quiet_NaN();
};

// "adev", "oadev", "mdev", "tdev", "hdev", "ohdev", "totdev", "tie", "mtie".
std::string_view DeviationName(TDeviation deviation);
// The estimator of a name as DeviationName writes it, in any letter case.
std::optional<TDeviation> DeviationFromName(std::string_view name);

// The largest averaging factor that still leaves the estimator a term in a series of `points`
// phase points (0 when none does).
std::int64_t MaxAveragingFactor(TDeviation deviation, std::size_t points);
// The factors of `ms` from 1 up to that limit, ascending, each once.
std::vector<std::int64_t> UsableAveragingFactors(TDeviation deviation, std::size_t points,
                                                 std::span<const std::int64_t> ms);

// The estimates at the usable factors of `ms`; factors beyond the limit are left out.
std::vector<TDeviationPoint> ComputeDeviations(const TPhaseSeries& series, TDeviation deviation,
                                               std::span<const std::int64_t> ms);
// One estimate; nothing when m is beyond the limit.
std::optional<TDeviationPoint> ComputeDeviation(const TPhaseSeries& series, TDeviation deviation,
                                                std::int64_t m);

// The point of an estimator that sums squared terms, from that sum (not for MTIE).
TDeviationPoint DeviationFromSquares(TDeviation deviation, const TSquareSum& squares,
                                     std::int64_t m, double tau0);

}  // namespace zyn::stability
