/*
 * Dispatches every estimator through one table row holding its name, its largest usable averaging
 * factor, the routine that computes it and the scale from mean square to deviation. Requested
 * factors are first trimmed to the limit and sorted by UsableAveragingFactors, then passed to the
 * row's routine. DeviationFromSquares turns a summed-square result into a point. RowOf indexes the
 * table by the enum value, so the rows must stay in the order of TDeviation.
 */
#include "stability/Deviation.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "stability/AllanEstimators.h"
#include "stability/ModifiedAllan.h"
#include "stability/NameTable.h"
#include "stability/TauList.h"
#include "stability/TimeError.h"

namespace zyn::stability {

namespace {

using TLimit = std::int64_t (*)(std::int64_t points);
using TCompute = std::vector<TDeviationPoint> (*)(const TPhaseSeries&, TDeviation,
                                                  std::span<const std::int64_t>);
// The deviation from the mean of the squared terms.
using TFromMeanSquare = double (*)(double meanSquare, double m, double tau0);

struct TDeviationRow {
  TDeviation Deviation;
  std::string_view Name;
  TLimit Limit;
  TCompute Compute;
  TFromMeanSquare FromMeanSquare;
};

// Second differences need 2m + 1 points, third differences 3m + 1, an MDEV term 3m points;
// TOTDEV goes to half the record, the time errors to the whole record.
constexpr TLimit kSecondDifferenceLimit = [](std::int64_t n) { return (n - 1) / 2; };
// For n = 10 points the limit is 3, and 3 * 3 + 1 = 10 points just fit.
constexpr TLimit kThirdDifferenceLimit = [](std::int64_t n) { return (n - 1) / 3; };
// For n = 10 the limit is 3, and 3m = 9 points fit; no minus one because an MDEV term spans 3m
// points, not 3m + 1.
constexpr TLimit kModifiedLimit = [](std::int64_t n) { return n / 3; };
// Goes to -1 for an empty series, which MaxAveragingFactor clamps to 0.
constexpr TLimit kRecordLimit = [](std::int64_t n) { return n - 1; };

constexpr TFromMeanSquare kAllanScale = [](double meanSquare, double m, double tau0) {
  return std::sqrt(meanSquare / 2.0) / (m * tau0);
};
constexpr TFromMeanSquare kHadamardScale = [](double meanSquare, double m, double tau0) {
  return std::sqrt(meanSquare / 6.0) / (m * tau0);
};
// m squared because each MDEV term is a sum of m second differences.
constexpr TFromMeanSquare kModifiedScale = [](double meanSquare, double m, double tau0) {
  return std::sqrt(meanSquare / 2.0) / (m * m * tau0);
};
// tau / sqrt(3) times MDEV.
constexpr TFromMeanSquare kTimeScale = [](double meanSquare, double m, double) {
  // tau0 cancels against the tau in the factor tau / sqrt(3).
  return std::sqrt(meanSquare / 6.0) / m;
};
constexpr TFromMeanSquare kRmsScale = [](double meanSquare, double, double) {
  return std::sqrt(meanSquare);
};

// MTIE has no scale because it is not a mean of squares, so DeviationFromSquares leaves its value
// NaN.
constexpr std::array<TDeviationRow, 9> kDeviations = {{
    {TDeviation::Adev, "adev", kSecondDifferenceLimit, DifferenceDeviations, kAllanScale},
    {TDeviation::Oadev, "oadev", kSecondDifferenceLimit, DifferenceDeviations, kAllanScale},
    {TDeviation::Mdev, "mdev", kModifiedLimit, ModifiedDeviations, kModifiedScale},
    {TDeviation::Tdev, "tdev", kModifiedLimit, ModifiedDeviations, kTimeScale},
    {TDeviation::Hdev, "hdev", kThirdDifferenceLimit, DifferenceDeviations, kHadamardScale},
    {TDeviation::Ohdev, "ohdev", kThirdDifferenceLimit, DifferenceDeviations, kHadamardScale},
    {TDeviation::Totdev, "totdev", kSecondDifferenceLimit, DifferenceDeviations, kAllanScale},
    {TDeviation::TieRms, "tie", kRecordLimit, TimeErrorDeviations, kRmsScale},
    {TDeviation::Mtie, "mtie", kRecordLimit, TimeErrorDeviations, nullptr},
}};

const TDeviationRow& RowOf(TDeviation deviation) {
  return kDeviations[static_cast<std::size_t>(deviation)];
}

}  // namespace

std::string_view DeviationName(TDeviation deviation) {
  return RowOf(deviation).Name;
}

std::optional<TDeviation> DeviationFromName(std::string_view name) {
  const TDeviationRow* row = FindByName(kDeviations, name);
  if (row == nullptr) return std::nullopt;
  return row->Deviation;
}

std::int64_t MaxAveragingFactor(TDeviation deviation, std::size_t points) {
  // Clamping keeps a negative limit from tiny series out of the callers.
  return std::max<std::int64_t>(0, RowOf(deviation).Limit(static_cast<std::int64_t>(points)));
}

std::vector<std::int64_t> UsableAveragingFactors(TDeviation deviation, std::size_t points,
                                                 std::span<const std::int64_t> ms) {
  return AscendingFactors(ms, MaxAveragingFactor(deviation, points));
}

std::vector<TDeviationPoint> ComputeDeviations(const TPhaseSeries& series, TDeviation deviation,
                                               std::span<const std::int64_t> ms) {
  const std::vector<std::int64_t> usable = UsableAveragingFactors(deviation, series.Size(), ms);
  // Only the trimmed, ascending factors reach the row's routine.
  return RowOf(deviation).Compute(series, deviation, usable);
}

std::optional<TDeviationPoint> ComputeDeviation(const TPhaseSeries& series, TDeviation deviation,
                                                std::int64_t m) {
  const std::vector<TDeviationPoint> points =
      ComputeDeviations(series, deviation, std::span<const std::int64_t>(&m, 1));
  // Empty when m is out of range, since trimming removed it.
  if (points.empty()) return std::nullopt;
  return points.front();
}

TDeviationPoint DeviationFromSquares(TDeviation deviation, const TSquareSum& squares,
                                     std::int64_t m, double tau0) {
  TDeviationPoint point;
  point.Deviation = deviation;
  point.M = m;
  point.Tau = static_cast<double>(m) * tau0;
  point.Terms = squares.Terms;
  const TFromMeanSquare scale = RowOf(deviation).FromMeanSquare;
  // With no valid terms, or for MTIE, Value keeps its NaN default.
  if (squares.Terms > 0 && scale != nullptr) {
    // For ADEV, a Sum of 8 over 4 Terms with m = 2 and tau0 = 1 gives sqrt(2 / 2) / 2 = 0.5.
    point.Value =
        scale(squares.Sum / static_cast<double>(squares.Terms), static_cast<double>(m), tau0);
  }
  return point;
}

}  // namespace zyn::stability
