/*
 * Checks each ComputeDeviation estimator against a direct loop written from its formula. Each
 * plain function walks the raw samples, forms every term and feeds it to TTerms. TTerms drops the
 * NaN terms, so a gap removes exactly the terms that include it, and Finish turns the mean square
 * into the deviation. Oracles pairs each deviation and data kind with its plain function.
 * ExpectPlainResults builds the series, computes each point and requires the same term count and a
 * value within 1e-12 relative. Gap cases, long windows, many MDEV start points and single-gap term
 * counts drive it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

#include "stability/Deviation.h"
#include "stability/PhaseSeries.h"
#include "stability/SampleSeries.h"

// The estimators against their formulas written out plainly, with and without gaps (NaN samples):
// NaN arithmetic itself finds the terms a gap touches. Phase data go through the phase formulas,
// frequency data through the frequency-average formulas. tau0 is 1 throughout.
namespace zyn::stability {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Zero terms with a NaN value is the result when no term survives.
struct TPlain {
  std::int64_t Terms = 0;
  double Value = kNaN;
};

// Collects the terms that are numbers; `finish` turns the mean square into the deviation.
class TTerms {
 public:
  // A term that used a NaN sample is NaN itself, so this one check drops every term a gap reaches.
  void Add(double term) {
    if (std::isnan(term)) return;
    FSum += term * term;
    ++FCount;
  }
  // With no terms the result is NaN and finish is never called, so nothing divides by zero.
  TPlain Finish(const std::function<double(double)>& finish) const {
    return {FCount, FCount > 0 ? finish(FSum / static_cast<double>(FCount)) : kNaN};
  }

 private:
  double FSum = 0.0;
  std::int64_t FCount = 0;
};

using TSeries = std::vector<double>;

// Second-difference scale: terms all equal to 2 at m = 1 give sqrt(4 / 2) = 1.414.
double Allan(double meanSquare, std::int64_t m) {
  return std::sqrt(meanSquare / 2.0) / static_cast<double>(m);
}
// Third differences use 6 in place of 2.
double Hadamard(double meanSquare, std::int64_t m) {
  return std::sqrt(meanSquare / 6.0) / static_cast<double>(m);
}

// Phase formulas on x with NaN.
TPlain PhaseDifference(const TSeries& x, std::int64_t m, int order, bool overlapping) {
  const auto n = static_cast<std::int64_t>(x.size());
  const std::int64_t step = overlapping ? 1 : m;
  // A term needs x[i + order * m]. Overlapping starts run from 0 to n - order * m - 1.
  // Non-overlapping starts are multiples of m, (n - 1) / m - order + 1 of them. For n = 40, m = 3,
  // order 2 that is 34 overlapping starts, or 12 non-overlapping starts at 0, 3, ..., 33, the last
  // one reaching x[39].
  const std::int64_t end = overlapping ? n - order * m : ((n - 1) / m - order + 1) * m;
  TTerms terms;
  for (std::int64_t i = 0; i < end; i += step) {
    const auto at = [&](std::int64_t k) { return x[static_cast<std::size_t>(i + k * m)]; };
    // Coefficients 1, -2, 1 for the second difference and -1, 3, -3, 1 for the third.
    terms.Add(order == 2 ? at(2) - 2 * at(1) + at(0) : at(3) - 3 * at(2) + 3 * at(1) - at(0));
  }
  return terms.Finish([&](double s) { return order == 2 ? Allan(s, m) : Hadamard(s, m); });
}

TPlain PhaseModified(const TSeries& x, std::int64_t m) {
  const auto n = static_cast<std::int64_t>(x.size());
  TTerms terms;
  // Each start j averages m second differences whose last sample is x[j + 3m - 1], so j + 3m <= n:
  // for n = 40 and m = 5, j runs 0..25, giving 26 terms.
  for (std::int64_t j = 0; j + 3 * m <= n; ++j) {
    double inner = 0.0;
    for (std::int64_t i = j; i < j + m; ++i) {
      const auto at = [&](std::int64_t k) { return x[static_cast<std::size_t>(k)]; };
      inner += at(i + 2 * m) - 2 * at(i + m) + at(i);
    }
    terms.Add(inner);
  }
  // The extra division by m turns the summed differences into their average, giving sqrt(s / 2) /
  // m^2.
  return terms.Finish([m](double s) { return Allan(s, m) / static_cast<double>(m); });
}

TPlain PhaseTotal(const TSeries& x, std::int64_t m) {
  const auto n = static_cast<std::int64_t>(x.size());
  // Reflects the series about its end points: below 0, x(-k) becomes 2x(0) - x(k), so k = -3 gives
  // 2x(0) - x(3). Past the end, with n = 40 and k = 45, it gives 2x(39) - x(33). A NaN at either
  // end point therefore reaches every reflected term.
  const auto extended = [&](std::int64_t k) {
    const auto at = [&](std::int64_t j) { return x[static_cast<std::size_t>(j)]; };
    if (k < 0) return 2 * at(0) - at(-k);
    if (k > n - 1) return 2 * at(n - 1) - at(2 * (n - 1) - k);
    return at(k);
  };
  TTerms terms;
  // One term per inner point 1..n-2, whatever m is; the reflection supplies the samples outside.
  for (std::int64_t i = 1; i <= n - 2; ++i) {
    terms.Add(extended(i - m) - 2 * extended(i) + extended(i + m));
  }
  return terms.Finish([m](double s) { return Allan(s, m); });
}

TPlain PhaseTimeError(const TSeries& x, std::int64_t m) {
  TTerms terms;
  // Every phase difference over m steps; the root mean square follows in Finish.
  for (std::size_t i = 0; i + static_cast<std::size_t>(m) < x.size(); ++i) {
    terms.Add(x[i + static_cast<std::size_t>(m)] - x[i]);
  }
  return terms.Finish([](double s) { return std::sqrt(s); });
}

// Peak to peak of each window of phase values; windows with NaN are left out.
TPlain WindowMaximum(const std::vector<TSeries>& windows) {
  TPlain result;
  for (const TSeries& window : windows) {
    if (std::any_of(window.begin(), window.end(), [](double v) { return std::isnan(v); })) {
      continue;
    }
    const auto [low, high] = std::minmax_element(window.begin(), window.end());
    result.Value = result.Terms == 0 ? *high - *low : std::max(result.Value, *high - *low);
    ++result.Terms;
  }
  return result;
}

TPlain PhaseMaximumError(const TSeries& x, std::int64_t m) {
  std::vector<TSeries> windows;
  // Each window holds the m + 1 phase points x[i..i+m].
  for (std::size_t i = 0; i + static_cast<std::size_t>(m) < x.size(); ++i) {
    windows.emplace_back(
        x.begin() + static_cast<std::ptrdiff_t>(i),
        x.begin() + static_cast<std::ptrdiff_t>(i + static_cast<std::size_t>(m)) + 1);
  }
  return WindowMaximum(windows);
}

// Frequency formulas on y with NaN: averages over m samples.
double Average(const TSeries& y, std::int64_t first, std::int64_t m) {
  double sum = 0.0;
  for (std::int64_t k = first; k < first + m; ++k) sum += y[static_cast<std::size_t>(k)];
  return sum / static_cast<double>(m);
}

TPlain FrequencyDifference(const TSeries& y, std::int64_t m, int order, bool overlapping) {
  const auto n = static_cast<std::int64_t>(y.size());
  const std::int64_t step = overlapping ? 1 : m;
  // Frequency sample k is the step between phase points k and k+1, so n samples act as n + 1 phase
  // points. That is the +1 in both bounds. For n = 40, m = 3, order 2: 35 overlapping starts, or
  // 12 non-overlapping starts ending at 33, whose last average reaches y[38].
  const std::int64_t end = overlapping ? n - order * m + 1 : (n / m - order) * m + 1;
  TTerms terms;
  for (std::int64_t i = 0; i < end; i += step) {
    const auto at = [&](std::int64_t k) { return Average(y, i + k * m, m); };
    // m times a difference of averages is the phase difference of the integrated series, so the
    // same Allan and Hadamard scales apply.
    terms.Add(static_cast<double>(m) * (order == 2 ? at(1) - at(0) : at(2) - 2 * at(1) + at(0)));
  }
  return terms.Finish([&](double s) { return order == 2 ? Allan(s, m) : Hadamard(s, m); });
}

TPlain FrequencyModified(const TSeries& y, std::int64_t m) {
  const auto n = static_cast<std::int64_t>(y.size());
  TTerms terms;
  // The phase bound j + 3m <= n + 1, written for n frequency samples.
  for (std::int64_t j = 0; j + 3 * m - 1 <= n; ++j) {
    double inner = 0.0;
    for (std::int64_t i = j; i < j + m; ++i) {
      inner += static_cast<double>(m) * (Average(y, i + m, m) - Average(y, i, m));
    }
    terms.Add(inner);
  }
  return terms.Finish([m](double s) { return Allan(s, m) / static_cast<double>(m); });
}

TPlain FrequencyTimeError(const TSeries& y, std::int64_t m) {
  TTerms terms;
  for (std::int64_t i = 0; i + m <= static_cast<std::int64_t>(y.size()); ++i) {
    // m times the average is the phase change over m steps.
    terms.Add(static_cast<double>(m) * Average(y, i, m));
  }
  return terms.Finish([](double s) { return std::sqrt(s); });
}

TPlain FrequencyMaximumError(const TSeries& y, std::int64_t m) {
  std::vector<TSeries> windows;
  for (std::size_t i = 0; i + static_cast<std::size_t>(m) <= y.size(); ++i) {
    // Rebuilds the window's phase from 0 by a running sum, giving m + 1 points. A NaN step makes
    // every later point NaN, so the window is skipped.
    TSeries phase{0.0};
    for (std::size_t k = i; k < i + static_cast<std::size_t>(m); ++k)
      phase.push_back(phase.back() + y[k]);
    windows.push_back(phase);
  }
  return WindowMaximum(windows);
}

struct TOracle {
  TDeviation Deviation;
  TDataKind Kind;
  std::function<TPlain(const TSeries&, std::int64_t)> Plain;
};

const std::vector<TOracle>& Oracles() {
  using namespace std::placeholders;
  // Built once. The bound arguments fix the difference order and overlapping for each entry.
  static const std::vector<TOracle> oracles = {
      {TDeviation::Adev, TDataKind::Phase, std::bind(PhaseDifference, _1, _2, 2, false)},
      {TDeviation::Oadev, TDataKind::Phase, std::bind(PhaseDifference, _1, _2, 2, true)},
      {TDeviation::Hdev, TDataKind::Phase, std::bind(PhaseDifference, _1, _2, 3, false)},
      {TDeviation::Ohdev, TDataKind::Phase, std::bind(PhaseDifference, _1, _2, 3, true)},
      {TDeviation::Mdev, TDataKind::Phase, PhaseModified},
      {TDeviation::Totdev, TDataKind::Phase, PhaseTotal},
      {TDeviation::TieRms, TDataKind::Phase, PhaseTimeError},
      {TDeviation::Mtie, TDataKind::Phase, PhaseMaximumError},
      {TDeviation::Adev, TDataKind::Frequency, std::bind(FrequencyDifference, _1, _2, 2, false)},
      {TDeviation::Oadev, TDataKind::Frequency, std::bind(FrequencyDifference, _1, _2, 2, true)},
      {TDeviation::Hdev, TDataKind::Frequency, std::bind(FrequencyDifference, _1, _2, 3, false)},
      {TDeviation::Ohdev, TDataKind::Frequency, std::bind(FrequencyDifference, _1, _2, 3, true)},
      {TDeviation::Mdev, TDataKind::Frequency, FrequencyModified},
      {TDeviation::TieRms, TDataKind::Frequency, FrequencyTimeError},
      {TDeviation::Mtie, TDataKind::Frequency, FrequencyMaximumError},
  };
  return oracles;
}

struct TGapCase {
  const char* Name;
  std::vector<std::size_t> Gaps;
};

// 40 samples with gaps inside, at the ends and in runs.
const TGapCase kGapCases[] = {
    {"none", {}},
    {"one inside", {17}},
    {"first and last", {0, 39}},
    {"run of three", {11, 12, 13}},
    {"scattered", {2, 9, 21, 22, 30, 37}},
};

TSeries WithGaps(const TSeries& values, const std::vector<std::size_t>& gaps) {
  TSeries out = values;
  for (const std::size_t gap : gaps) out[gap] = kNaN;
  return out;
}

void ExpectPlainResults(const TSeries& samples, std::initializer_list<std::int64_t> ms) {
  for (const TOracle& oracle : Oracles()) {
    // A failed ASSERT here returns from this helper only.
    const TSeriesResult result = MakePhaseSeries(oracle.Kind, samples, 1.0);
    ASSERT_TRUE(result.Series) << result.Error;
    for (const std::int64_t m : ms) {
      SCOPED_TRACE(std::string(DeviationName(oracle.Deviation)) +
                   (oracle.Kind == TDataKind::Phase ? " phase" : " frequency") +
                   " m=" + std::to_string(m));
      const std::optional<TDeviationPoint> point =
          ComputeDeviation(*result.Series, oracle.Deviation, m);
      ASSERT_TRUE(point);
      const TPlain plain = oracle.Plain(samples, m);
      EXPECT_EQ(point->Terms, plain.Terms);
      // With no terms left, the estimator must give NaN as well.
      if (plain.Terms == 0) {
        EXPECT_TRUE(std::isnan(point->Value));
      } else {
        EXPECT_NEAR(point->Value, plain.Value, 1e-12 * plain.Value);
      }
    }
  }
}

// A frequency offset makes the time errors see the full phase.
TSeries OffsetNoise(std::uint64_t seed, std::size_t length) {
  TSeries values = test::TGaussianSource(seed).Series(length);
  // Adds a constant 3 to every unit Gaussian sample.
  for (double& v : values) v += 3.0;
  return values;
}

class GapTest : public testing::TestWithParam<TGapCase> {};

TEST_P(GapTest, EqualsThePlainFormulaOnTheTermsLeft) {
  // 40 samples with gaps, at m = 1, 2, 3 and 5.
  ExpectPlainResults(WithGaps(OffsetNoise(11, 40), GetParam().Gaps), {1, 2, 3, 5});
}

INSTANTIATE_TEST_SUITE_P(Cases, GapTest, testing::ValuesIn(kGapCases),
                         [](const testing::TestParamInfo<TGapCase>& param) {
                           std::string name = param.param.Name;
                           // Spaces are not allowed in test names.
                           std::replace(name.begin(), name.end(), ' ', '_');
                           return name;
                         });

// Long windows: the MTIE queues and the TOTDEV reflection far into the series.
TEST(PlainFormulaTest, LargeAveragingFactors) {
  // 300 points at m up to 99. At m = 99, TOTDEV's first term reflects x[98] and its last reaches
  // 2·299 - 397 = 201.
  const TSeries walk = test::PowerLawPhase(0, 300, 21);
  ExpectPlainResults(walk, {7, 50, 99});
  ExpectPlainResults(WithGaps(walk, {150}), {7, 50, 99});
}

// More start points than one tile of the MDEV loop (8192): the tiles add up to the whole.
TEST(PlainFormulaTest, ModifiedDeviationAcrossTiles) {
  // At m = 1 there are 19998 start points. The gap at 12345 falls past the first 8192 of them.
  TSeries walk = test::PowerLawPhase(0, 20000, 23);
  walk[12345] = kNaN;
  const TPhaseSeries series = *MakePhaseSeries(TDataKind::Phase, walk, 1.0).Series;
  for (const std::int64_t m : {1, 7, 300}) {
    const TDeviationPoint point = *ComputeDeviation(series, TDeviation::Mdev, m);
    const TPlain plain = PhaseModified(walk, m);
    EXPECT_EQ(point.Terms, plain.Terms) << m;
    EXPECT_NEAR(point.Value, plain.Value, 1e-12 * plain.Value) << m;
  }
}

// One NaN well inside 101 samples, at sample 20 with m = 4: the terms it touches, and no more.
TEST(SingleGapTest, RemovesExactlyTheTermsItTouches) {
  struct TCase {
    TDeviation Deviation;
    TDataKind Kind;
    std::int64_t Touched;
  };
  // A phase point is in 3 (second) or 4 (third difference) terms, in 3m MDEV windows, 3 TOTDEV
  // terms, 2 time errors and m + 1 MTIE windows. A frequency sample is a step: inside every term
  // whose span covers it.
  const TCase cases[] = {
      {TDeviation::Adev, TDataKind::Phase, 3},       {TDeviation::Oadev, TDataKind::Phase, 3},
      {TDeviation::Mdev, TDataKind::Phase, 12},      {TDeviation::Hdev, TDataKind::Phase, 4},
      {TDeviation::Ohdev, TDataKind::Phase, 4},      {TDeviation::Totdev, TDataKind::Phase, 3},
      {TDeviation::TieRms, TDataKind::Phase, 2},     {TDeviation::Mtie, TDataKind::Phase, 5},
      {TDeviation::Adev, TDataKind::Frequency, 2},   {TDeviation::Oadev, TDataKind::Frequency, 8},
      {TDeviation::Mdev, TDataKind::Frequency, 11},  {TDeviation::Hdev, TDataKind::Frequency, 3},
      {TDeviation::Ohdev, TDataKind::Frequency, 12}, {TDeviation::Totdev, TDataKind::Frequency, 8},
      {TDeviation::TieRms, TDataKind::Frequency, 4}, {TDeviation::Mtie, TDataKind::Frequency, 4},
  };
  // One example is phase ADEV at m = 4, where a term uses x[i], x[i+4] and x[i+8] for i a multiple
  // of 4; sample 20 is in the terms starting at 12, 16 and 20, so 3. Another is frequency OADEV,
  // where a term spans y[i..i+7], so sample 20 is in the terms starting at 13 through 20, so 8.
  const TSeries values = test::TGaussianSource(3).Series(101);
  const TSeries gapped = WithGaps(values, {20});
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(DeviationName(c.Deviation)) +
                 (c.Kind == TDataKind::Phase ? " phase" : " frequency"));
    const TPhaseSeries full = *MakePhaseSeries(c.Kind, values, 1.0).Series;
    const TPhaseSeries holed = *MakePhaseSeries(c.Kind, gapped, 1.0).Series;
    // The difference in term counts between the full and the gapped series must equal the number
    // of terms that include sample 20.
    EXPECT_EQ(ComputeDeviation(full, c.Deviation, 4)->Terms -
                  ComputeDeviation(holed, c.Deviation, 4)->Terms,
              c.Touched);
  }
}

}  // namespace
}  // namespace zyn::stability
