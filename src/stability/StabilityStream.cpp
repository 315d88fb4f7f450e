/*
 * Computes the streaming estimators one sample at a time. Each sample updates the gap-count ring,
 * becomes a phase point through TPhaseBuilder, and extends the prefix-sum ring. Every factor then
 * adds the terms that end at that point to its running sums. The rings are indexed by masking the
 * absolute index, so they keep only the recent window the largest factor needs. Results turns each
 * factor's sums into deviation points through DeviationFromSquares. Make checks tau0 and the
 * factors and turns a failed allocation into no stream.
 */
#include "stability/StabilityStream.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <new>
#include <utility>

#include "stability/AllanEstimators.h"
#include "stability/ModifiedAllan.h"
#include "stability/TauList.h"

namespace zyn::stability {

namespace {

// Beyond this the ring of one factor could never be held in memory.
constexpr std::int64_t kLargestFactor = std::int64_t{1} << 40;

}  // namespace

std::optional<TStabilityStream> TStabilityStream::Make(TDataKind kind, double tau0,
                                                       std::span<const std::int64_t> ms) {
  if (!std::isfinite(tau0) || tau0 <= 0.0) return std::nullopt;
  // This leaves the factors in 1..2^40, sorted with no duplicates. The constructor relies on that
  // when it takes ms.back() as the largest.
  std::vector<std::int64_t> factors = AscendingFactors(ms, kLargestFactor);
  if (factors.empty()) return std::nullopt;
  try {
    // The rings are allocated in the constructor, so this is where bad_alloc arises.
    return TStabilityStream(kind, tau0, std::move(factors));
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

std::optional<TStabilityStream::TSum> TStabilityStream::SumOf(TDeviation deviation) {
  // TDEV shares MDEV's running sum. Any deviation missing from this table gives nothing, so
  // Supports is false for it.
  static constexpr std::array<std::pair<TDeviation, TSum>, 6> kSums = {{
      {TDeviation::Adev, kAdev},
      {TDeviation::Oadev, kOadev},
      {TDeviation::Mdev, kMdev},
      {TDeviation::Tdev, kMdev},
      {TDeviation::Hdev, kHdev},
      {TDeviation::Ohdev, kOhdev},
  }};
  const auto found = std::find_if(kSums.begin(), kSums.end(),
                                  [deviation](const auto& row) { return row.first == deviation; });
  if (found == kSums.end()) return std::nullopt;
  return found->second;
}

bool TStabilityStream::Supports(TDeviation deviation) {
  return SumOf(deviation).has_value();
}

TStabilityStream::TStabilityStream(TDataKind kind, double tau0, std::vector<std::int64_t> ms)
    : FKind(kind),
      FTau0(tau0),
      FBuilder(kind, tau0),
      FMask(std::bit_ceil(3 * static_cast<std::uint64_t>(ms.back()) + 2) - 1),
      FPhase(FMask + 1),
      FSums(FMask + 1),
      FGapsBefore(FMask + 1) {
  // The factors arrive ascending, so Results lists the points in ascending order.
  for (const std::int64_t m : ms) FFactors.push_back(TFactorSums{.M = m});
  // Frequency data start from phase 0 before their first sample.
  if (kind == TDataKind::Frequency) AddPoint(0.0);
}

void TStabilityStream::Add(double sample) {
  // The slot for FSamples holds the NaN count before this sample, and it starts at zero for sample
  // 0. The next slot adds one if this sample is NaN.
  const std::uint64_t gaps = FGapsBefore[Slot(FSamples)] + (std::isnan(sample) ? 1 : 0);
  FGapsBefore[Slot(FSamples + 1)] = gaps;
  ++FSamples;
  // The gap counts are written before AddPoint, so AddTerms already sees this sample's gap.
  AddPoint(FBuilder.Add(sample));
}

void TStabilityStream::AddPoint(double phase) {
  const std::uint64_t n = FPoints;
  FPhase[Slot(n)] = phase;
  // The prefix sum at n+1 adds point n, in double-double, to the sum of the earlier points. The
  // MDEV terms are built from these sums.
  FSums[Slot(n + 1)] = AddTo(FSums[Slot(n)], phase);
  ++FPoints;
  // Every factor is visited on every point, so the work per sample grows with the number of
  // factors.
  for (TFactorSums& sums : FFactors) AddTerms(sums, n);
}

// The terms that end at point n, with the same arithmetic as the whole-series functions.
void TStabilityStream::AddTerms(TFactorSums& sums, std::uint64_t n) {
  const auto m = static_cast<std::uint64_t>(sums.M);
  const auto x = [this](std::uint64_t k) { return FPhase[Slot(k)]; };
  const auto s = [this](std::uint64_t k) { return FSums[Slot(k)]; };
  const auto gapsBefore = [this](std::size_t k) { return FGapsBefore[Slot(k)]; };
  const auto difference = [&](std::uint64_t first, std::uint64_t order) {
    return DifferenceIsComplete(FKind, gapsBefore, first, m, order);
  };
  // This takes the second difference over points n-2m, n-m and n. OADEV keeps every such term,
  // while ADEV keeps only those ending on a multiple of m. For m=4 the ADEV terms end at 8, 12, 16
  // and so on.
  if (n >= 2 * m && difference(n - 2 * m, 2)) {
    const double term = SecondDifference(x(n - 2 * m), x(n - m), x(n));
    sums.Add(kOadev, term);
    if (n % m == 0) sums.Add(kAdev, term);
  }
  // Hadamard terms follow the same scheme with the third difference over four points.
  if (n >= 3 * m && difference(n - 3 * m, 3)) {
    const double term = ThirdDifference(x(n - 3 * m), x(n - 2 * m), x(n - m), x(n));
    sums.Add(kOhdev, term);
    if (n % m == 0) sums.Add(kHdev, term);
  }
  // The MDEV term starting at j uses the prefix sums s(j) to s(j+3m) = s(n+1), so it covers points
  // j..n. For m=2 and n=5: j=0, using s(0), s(2), s(4) and s(6).
  if (n + 1 >= 3 * m) {
    const std::uint64_t j = n + 1 - 3 * m;
    // The modified term averages every point in j..n, so the whole span must be free of gaps.
    if (SpanIsComplete(FKind, gapsBefore, j, n)) {
      const TDoubleDouble s0 = s(j), s1 = s(j + m), s2 = s(j + 2 * m), s3 = s(j + 3 * m);
      sums.Add(kMdev,
               ModifiedSecondDifference(s0.Hi, s1.Hi, s2.Hi, s3.Hi, s0.Lo, s1.Lo, s2.Lo, s3.Lo));
    }
  }
}

std::vector<TDeviationPoint> TStabilityStream::Results(TDeviation deviation) const {
  std::vector<TDeviationPoint> points;
  const std::optional<TSum> sum = SumOf(deviation);
  // A deviation the stream does not support gives an empty list.
  if (!sum) return points;
  for (const TFactorSums& sums : FFactors) {
    const TSquareSum squares{sums.Squares[*sum].Value(), sums.Terms[*sum]};
    points.push_back(DeviationFromSquares(deviation, squares, sums.M, FTau0));
  }
  return points;
}

}  // namespace zyn::stability
