#include "stability/ModifiedAllan.h"

#include <algorithm>
#include <cstddef>

#include "stability/CompensatedSum.h"
#include "stability/DoubleDouble.h"
#include "stability/TermSums.h"

namespace zyn::stability {

namespace {

// The term that starts at j, from the prefix sums of the series.
class TModifiedTerm {
 public:
  TModifiedTerm(const double* hi, const double* lo, std::size_t m) : FHi(hi), FLo(lo), FM(m) {}

  double operator()(std::size_t j) const {
    const double* h = FHi + j;
    const double* l = FLo + j;
    return ModifiedSecondDifference(h[0], h[FM], h[2 * FM], h[3 * FM], l[0], l[FM], l[2 * FM],
                                    l[3 * FM]);
  }

 private:
  const double* FHi;
  const double* FLo;
  std::size_t FM;
};

// Start points are taken in tiles shared by every tau, so the prefix sums near a tile come from
// memory once for all the short taus instead of once per tau.
constexpr std::size_t kTile = 8192;

// The loop without gaps, once for processors with 256-bit vector registers and once for any.
// Chosen at each call rather than by a load-time resolver, which would run before the
// sanitisers are ready.
[[gnu::flatten, gnu::target("avx2")]] TSquareSum WideSquares(const TModifiedTerm& term,
                                                             std::size_t count) {
  return SumOfSquares(count, TEveryTerm{}, term);
}

[[gnu::flatten]] TSquareSum NarrowSquares(const TModifiedTerm& term, std::size_t count) {
  return SumOfSquares(count, TEveryTerm{}, term);
}

TSquareSum ModifiedSquaresWithoutGaps(const TModifiedTerm& term, std::size_t count) {
  return __builtin_cpu_supports("avx2") ? WideSquares(term, count) : NarrowSquares(term, count);
}

// The terms that start at first .. first + count - 1.
TSquareSum ModifiedSquares(const TPhaseSeries& series, const TPhasePrefixSums& sums, std::size_t m,
                           std::size_t first, std::size_t count) {
  const TModifiedTerm term(sums.Hi.data() + first, sums.Lo.data() + first, m);
  if (!series.HasGaps()) return ModifiedSquaresWithoutGaps(term, count);
  const auto complete = [&series, m, first](std::size_t k) {
    return series.SpanComplete(first + k, first + k + 3 * m - 1);
  };
  return SumOfSquares(count, complete, term);
}

}  // namespace

std::vector<TDeviationPoint> ModifiedDeviations(const TPhaseSeries& series, TDeviation deviation,
                                                std::span<const std::int64_t> ms) {
  std::vector<TDeviationPoint> points;
  points.reserve(ms.size());
  if (ms.empty()) return points;
  const TPhasePrefixSums sums = PhasePrefixSums(series.Phase());
  std::vector<TCompensatedSum> squares(ms.size());
  std::vector<std::int64_t> terms(ms.size(), 0);
  for (std::size_t tile = 0; tile < series.Size(); tile += kTile) {
    for (std::size_t i = 0; i < ms.size(); ++i) {
      const auto m = static_cast<std::size_t>(ms[i]);
      const std::size_t count = series.Size() - 3 * m + 1;
      if (tile >= count) continue;
      const TSquareSum part = ModifiedSquares(series, sums, m, tile, std::min(kTile, count - tile));
      squares[i].Add(part.Sum);
      terms[i] += part.Terms;
    }
  }
  for (std::size_t i = 0; i < ms.size(); ++i) {
    points.push_back(
        DeviationFromSquares(deviation, {squares[i].Value(), terms[i]}, ms[i], series.Tau0()));
  }
  return points;
}

TPhasePrefixSums PhasePrefixSums(std::span<const double> phase) {
  TPhasePrefixSums sums;
  sums.Hi.reserve(phase.size() + 1);
  sums.Lo.reserve(phase.size() + 1);
  TDoubleDouble sum;
  sums.Hi.push_back(sum.Hi);
  sums.Lo.push_back(sum.Lo);
  for (const double x : phase) {
    sum = AddTo(sum, x);
    sums.Hi.push_back(sum.Hi);
    sums.Lo.push_back(sum.Lo);
  }
  return sums;
}

}  // namespace zyn::stability
