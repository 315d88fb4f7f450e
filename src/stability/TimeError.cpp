/*
 * Computes TIE rms and MTIE of a phase series for a list of averaging factors. For TIE rms, the
 * squares of the m-step phase differences go through SumOfSquares and then to
 * DeviationFromSquares. For MTIE, each gap-free run is walked with a sliding maximum and minimum.
 * Both add the series' frequency offset back into the phase, at offset * tau0 per sample step. One
 * TSlidingRange, sized to the whole series, serves every MTIE factor and is restarted at each run.
 */
#include "stability/TimeError.h"

#include <algorithm>
#include <cstddef>
#include <limits>

#include "stability/TermSums.h"

namespace zyn::stability {

namespace {

// Term i is the phase change over m samples plus the offset's drift over the same span. With gaps,
// only the differences DifferenceComplete accepts are counted, so Terms can be below Size() - m.
TSquareSum TimeErrorSquares(const TPhaseSeries& series, std::size_t m) {
  const double* x = series.Phase().data();
  const double offsetStep = series.FrequencyOffset() * series.Tau0() * static_cast<double>(m);
  const auto term = [x, m, offsetStep](std::size_t i) { return (x[i + m] - x[i]) + offsetStep; };
  const std::size_t count = series.Size() - m;
  if (!series.HasGaps()) return SumOfSquares(count, TEveryTerm{}, term);
  return SumOfSquares(
      count, [&series, m](std::size_t i) { return series.DifferenceComplete(i, m, 1); }, term);
}

struct TQueued {
  std::size_t Index;
  double Phase;
};

// The front of each queue is the largest (smallest) phase of the current window; an entry
// leaves the back when a later point makes it useless, the front when the window moves past it.
class TSlidingRange {
 public:
  // Both queues get room for every point of the series. Each run restarts them and pushes each
  // point once, so the tails never pass the capacity.
  explicit TSlidingRange(std::size_t capacity) : FMax(capacity), FMin(capacity) {}

  void Restart() { FMaxHead = FMaxTail = FMinHead = FMinTail = 0; }

  // Keeps FMax falling and FMin rising from head to tail. For phases 3, 1, 2 the max queue ends as
  // [3, 2] and the min queue as [1, 2].
  void Push(std::size_t index, double phase) {
    while (FMaxTail > FMaxHead && FMax[FMaxTail - 1].Phase <= phase) --FMaxTail;
    FMax[FMaxTail++] = {index, phase};
    while (FMinTail > FMinHead && FMin[FMinTail - 1].Phase >= phase) --FMinTail;
    FMin[FMinTail++] = {index, phase};
  }

  // Peak to peak of the points from `first` on.
  double RangeFrom(std::size_t first) {
    while (FMax[FMaxHead].Index < first) ++FMaxHead;
    while (FMin[FMinHead].Index < first) ++FMinHead;
    // The head loops above stop at the newest entry at the latest, because its index is at least
    // `first`; so the heads never leave the queues.
    return FMax[FMaxHead].Phase - FMin[FMinHead].Phase;
  }

 private:
  std::vector<TQueued> FMax;
  std::vector<TQueued> FMin;
  std::size_t FMaxHead = 0;
  std::size_t FMaxTail = 0;
  std::size_t FMinHead = 0;
  std::size_t FMinTail = 0;
};

// The last point of the gap-free run that starts at `first`.
std::size_t RunEnd(const TPhaseSeries& series, std::size_t first) {
  // Without gaps the whole series is one run.
  if (!series.HasGaps()) return series.Size() - 1;
  std::size_t last = first;
  while (last + 1 < series.Size() && series.SpanComplete(last, last + 1)) ++last;
  return last;
}

TDeviationPoint MaximumTimeIntervalError(const TPhaseSeries& series, std::size_t m,
                                         TSlidingRange& range) {
  const double* x = series.Phase().data();
  const double offsetStep = series.FrequencyOffset() * series.Tau0();
  // Stays NaN, with Terms 0, when no run holds m + 1 points.
  double worst = std::numeric_limits<double>::quiet_NaN();
  std::int64_t windows = 0;
  for (std::size_t first = 0; first < series.Size();) {
    // A point that is not itself complete starts no run and is stepped over.
    if (!series.SpanComplete(first, first)) {
      ++first;
      continue;
    }
    const std::size_t last = RunEnd(series, first);
    range.Restart();
    for (std::size_t k = first; k <= last; ++k) {
      range.Push(k, x[k] + offsetStep * static_cast<double>(k));
      // A window is the m + 1 points k - m .. k. A run of 10 points with m = 2 yields windows at k
      // = 2 .. 9, eight in all.
      if (k < first + m) continue;
      const double peakToPeak = range.RangeFrom(k - m);
      worst = windows == 0 ? peakToPeak : std::max(worst, peakToPeak);
      ++windows;
    }
    first = last + 1;
  }
  TDeviationPoint point;
  point.Deviation = TDeviation::Mtie;
  point.M = static_cast<std::int64_t>(m);
  point.Tau = static_cast<double>(m) * series.Tau0();
  point.Terms = windows;
  point.Value = worst;
  return point;
}

}  // namespace

// Returns one point per factor, in the order of ms, for TieRms or Mtie; any other deviation yields
// an empty list.
std::vector<TDeviationPoint> TimeErrorDeviations(const TPhaseSeries& series, TDeviation deviation,
                                                 std::span<const std::int64_t> ms) {
  std::vector<TDeviationPoint> points;
  points.reserve(ms.size());
  if (deviation == TDeviation::TieRms) {
    for (const std::int64_t m : ms) {
      points.push_back(DeviationFromSquares(
          deviation, TimeErrorSquares(series, static_cast<std::size_t>(m)), m, series.Tau0()));
    }
  } else if (deviation == TDeviation::Mtie && !ms.empty()) {
    // Only built for a non-empty ms, so nothing is allocated when there is no factor.
    TSlidingRange range(series.Size());
    for (const std::int64_t m : ms) {
      points.push_back(MaximumTimeIntervalError(series, static_cast<std::size_t>(m), range));
    }
  }
  return points;
}

}  // namespace zyn::stability
