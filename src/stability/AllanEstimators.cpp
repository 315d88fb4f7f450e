/*
 * Computes ADEV, OADEV, HDEV, OHDEV and TOTDEV of a phase series at each requested averaging
 * factor. DifferenceDeviations looks up the sum-of-squares routine for the deviation in a fixed
 * table. For each m it calls that routine and hands the summed squares and their term count to
 * DeviationFromSquares. When the series has gaps, each routine passes a completeness test to
 * SumOfSquares so that terms touching missing points are left out of the count.
 */
#include "stability/AllanEstimators.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>

#include "stability/TermSums.h"

namespace zyn::stability {

namespace {

// Sum of the squared differences of the given order, at every start point (overlapping) or at
// the multiples of m (non-overlapping, whole groups only).
template <std::size_t Order, bool Overlapping>
TSquareSum DifferenceSquares(const TPhaseSeries& series, std::size_t m) {
  const double* x = series.Phase().data();
  const std::size_t step = Overlapping ? 1 : m;
  // Overlapping: N - Order*m start points. Non-overlapping: whole groups only. Example: N = 10, m
  // = 2, Order 2 gives 6 overlapping starts (0..5, the last using 5, 7, 9) and 9/2 - 2 + 1 = 3
  // non-overlapping starts (0, 2, 4, the last using 4, 6, 8).
  const std::size_t count =
      Overlapping ? series.Size() - Order * m : (series.Size() - 1) / m - Order + 1;
  const auto term = [x, m, step](std::size_t k) {
    const double* p = x + k * step;
    if constexpr (Order == 2) {
      return SecondDifference(p[0], p[m], p[2 * m]);
    } else {
      return ThirdDifference(p[0], p[m], p[2 * m], p[3 * m]);
    }
  };
  // Without gaps every term counts. With gaps, a term counts only when DifferenceComplete reports
  // that all Order + 1 points of that start are present.
  if (!series.HasGaps()) return SumOfSquares(count, TEveryTerm{}, term);
  const auto complete = [&series, m, step](std::size_t k) {
    return series.DifferenceComplete(k * step, m, Order);
  };
  return SumOfSquares(count, complete, term);
}

// The reflected series of TOTDEV and the points each extended value is made of.
class TReflectedPhase {
 public:
  TReflectedPhase(const TPhaseSeries& series, std::size_t m)
      : FX(series.Phase().data()), FLast(series.Size() - 1), FM(m) {}

  // x*[i - m] and x*[i + m]; the inner point i runs from 1 to N - 2.
  double Below(std::size_t i) const { return i >= FM ? FX[i - FM] : 2.0 * FX[0] - FX[FM - i]; }
  // Reflects about the last point when i + m runs past it. Example: FLast = 9, m = 3, i = 8 gives
  // 2x[9] - x[7], which is x*[N-1+j] with j = 2.
  double Above(std::size_t i) const {
    return i + FM <= FLast ? FX[i + FM] : 2.0 * FX[FLast] - FX[2 * FLast - i - FM];
  }
  double Term(std::size_t i) const { return SecondDifference(Below(i), FX[i], Above(i)); }

  // A reflected value depends on both the end point and the mirrored point, so a term may rest on
  // up to five samples. All of them must be present for the term to count.
  bool Complete(const TPhaseSeries& series, std::size_t i) const {
    std::array<std::size_t, 5> points{};
    std::size_t used = 0;
    if (i >= FM) {
      points[used++] = i - FM;
    } else {
      points[used++] = 0;
      points[used++] = FM - i;
    }
    points[used++] = i;
    if (i + FM <= FLast) {
      points[used++] = i + FM;
    } else {
      points[used++] = FLast;
      points[used++] = 2 * FLast - i - FM;
    }
    return series.TermComplete(std::span<const std::size_t>(points.data(), used));
  }

 private:
  const double* FX;
  std::size_t FLast;
  std::size_t FM;
};

// The inner points split into the reflected ends and the plain middle, so the middle runs as
// fast as OADEV.
TSquareSum TotalSquares(const TPhaseSeries& series, std::size_t m) {
  const TReflectedPhase reflected(series, m);
  const double* x = series.Phase().data();
  const std::size_t last = series.Size() - 1;
  const std::size_t middleBegin = m;
  // The middle holds the points m .. last-m, whose neighbours i-m and i+m both lie inside the
  // series; only the rest need reflection.
  const std::size_t middleEnd = last - m + 1;
  const auto edgeIndex = [middleBegin, middleEnd](std::size_t k) {
    // Maps edge term k to the inner points 1 .. m-1, then last-m+1 .. last-1. Example: last = 9, m
    // = 3 gives edgeCount 4, and k = 0..3 map to 1, 2, 7, 8; the middle covers 3..6.
    return k + 1 < middleBegin ? k + 1 : k + 1 - middleBegin + middleEnd;
  };
  const std::size_t edgeCount = (middleBegin - 1) + (last - middleEnd);
  const auto edgeTerm = [&reflected, &edgeIndex](std::size_t k) {
    return reflected.Term(edgeIndex(k));
  };
  const auto middleTerm = [x, m, middleBegin](std::size_t k) {
    // Offset so that p[m] is x[i] for i = middleBegin + k, the same layout as the overlapping
    // second difference.
    const double* p = x + middleBegin + k - m;
    return SecondDifference(p[0], p[m], p[2 * m]);
  };
  const std::size_t middleCount = middleEnd - middleBegin;
  TSquareSum edges;
  TSquareSum middle;
  if (!series.HasGaps()) {
    edges = SumOfSquares(edgeCount, TEveryTerm{}, edgeTerm);
    middle = SumOfSquares(middleCount, TEveryTerm{}, middleTerm);
  } else {
    edges = SumOfSquares(
        edgeCount, [&](std::size_t k) { return reflected.Complete(series, edgeIndex(k)); },
        edgeTerm);
    middle = SumOfSquares(
        middleCount, [&](std::size_t k) { return reflected.Complete(series, middleBegin + k); },
        middleTerm);
  }
  // Edge and middle sums and term counts simply add, since together they cover every inner point
  // once.
  return {edges.Sum + middle.Sum, edges.Terms + middle.Terms};
}

using TSquares = TSquareSum (*)(const TPhaseSeries&, std::size_t m);

constexpr std::array<std::pair<TDeviation, TSquares>, 5> kSquares = {{
    {TDeviation::Adev, DifferenceSquares<2, false>},
    {TDeviation::Oadev, DifferenceSquares<2, true>},
    {TDeviation::Hdev, DifferenceSquares<3, false>},
    {TDeviation::Ohdev, DifferenceSquares<3, true>},
    {TDeviation::Totdev, TotalSquares},
}};

}  // namespace

std::vector<TDeviationPoint> DifferenceDeviations(const TPhaseSeries& series, TDeviation deviation,
                                                  std::span<const std::int64_t> ms) {
  std::vector<TDeviationPoint> points;
  const auto row = std::find_if(kSquares.begin(), kSquares.end(), [deviation](const auto& entry) {
    return entry.first == deviation;
  });
  // A deviation without a row in kSquares yields an empty result.
  if (row == kSquares.end()) return points;
  points.reserve(ms.size());
  for (const std::int64_t m : ms) {
    points.push_back(DeviationFromSquares(
        deviation, row->second(series, static_cast<std::size_t>(m)), m, series.Tau0()));
  }
  return points;
}

}  // namespace zyn::stability
