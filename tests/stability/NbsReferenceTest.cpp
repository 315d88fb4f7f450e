/*
 * Checks ComputeDeviation and ComputeDeviations against a published reference table and against
 * properties the estimators must keep: scaling with tau0, indifference to a constant phase offset,
 * refusal of bad input, and the largest usable averaging factor. SeriesOf builds every series
 * through MakePhaseSeries, either from frequency samples or from phase integrated out of them.
 * Each test then compares the deviation points, meaning tau, value and term count, at chosen
 * averaging factors m.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "stability/Deviation.h"
#include "stability/PhaseSeries.h"
#include "stability/SampleSeries.h"

namespace zyn::stability {
namespace {

using test::kNbsTable;
using test::kNbsTaus;
using test::RelativeError;

// Records a non-fatal failure with MakePhaseSeries' message when the samples are refused. tau0
// defaults to one second.
TPhaseSeries SeriesOf(TDataKind kind, const std::vector<double>& samples, double tau0 = 1.0) {
  TSeriesResult result = MakePhaseSeries(kind, samples, tau0);
  EXPECT_TRUE(result.Series) << result.Error;
  return std::move(*result.Series);
}

// Frequency data and the phase integrated from them must both give the table.
class NbsReferenceTest : public testing::TestWithParam<TDataKind> {};

// The same reference values must come out whether the series is built from the frequencies or from
// the phase integrated out of them.
TEST_P(NbsReferenceTest, ReproducesThePublishedTable) {
  const std::vector<double> y = test::NbsFrequencies();
  const TPhaseSeries series =
      SeriesOf(GetParam(), GetParam() == TDataKind::Frequency ? y : test::IntegratedPhase(y));
  for (const test::TNbsReference& reference : kNbsTable) {
    SCOPED_TRACE(DeviationName(reference.Deviation));
    const std::vector<TDeviationPoint> points =
        ComputeDeviations(series, reference.Deviation, kNbsTaus);
    ASSERT_EQ(points.size(), kNbsTaus.size());
    for (std::size_t i = 0; i < kNbsTaus.size(); ++i) {
      // With tau0 = 1, each tau equals its averaging factor exactly.
      EXPECT_EQ(points[i].Tau, static_cast<double>(kNbsTaus[i]));
      // Relative error below 1e-6, at every listed tau.
      EXPECT_LT(RelativeError(points[i].Value, reference.Values[i]), 1e-6)
          << "tau " << kNbsTaus[i] << ": " << points[i].Value;
    }
    // The term count is checked only at the last tau of the list.
    EXPECT_EQ(points.back().Terms, reference.TermsAt100);
  }
}

INSTANTIATE_TEST_SUITE_P(BothInputs, NbsReferenceTest,
                         testing::Values(TDataKind::Frequency, TDataKind::Phase),
                         [](const testing::TestParamInfo<TDataKind>& param) {
                           // The parameter names become the test names, one per input kind.
                           return param.param == TDataKind::Frequency ? "Frequency" : "Phase";
                         });

// The deviations of frequency data do not depend on tau0; TDEV, TIE and MTIE are times.
TEST(NbsScalingTest, Tau0ScalesTausAndTimesOnly) {
  const std::vector<double> y = test::NbsFrequencies();
  const TPhaseSeries unit = SeriesOf(TDataKind::Frequency, y, 1.0);
  // Same samples read at 0.5 s, so m = 10 gives tau = 5 s.
  const TPhaseSeries half = SeriesOf(TDataKind::Frequency, y, 0.5);
  for (const TDeviation deviation : {TDeviation::Oadev, TDeviation::Mdev, TDeviation::Tdev,
                                     TDeviation::TieRms, TDeviation::Mtie}) {
    SCOPED_TRACE(DeviationName(deviation));
    const bool isTime = deviation == TDeviation::Tdev || deviation == TDeviation::TieRms ||
                        deviation == TDeviation::Mtie;
    const TDeviationPoint a = *ComputeDeviation(unit, deviation, 10);
    const TDeviationPoint b = *ComputeDeviation(half, deviation, 10);
    EXPECT_DOUBLE_EQ(b.Tau, 5.0);
    // The dimensionless deviations must match the 1 s series; the time deviations must halve, for
    // example 4 ns at tau0 = 1 becomes 2 ns at tau0 = 0.5.
    EXPECT_LT(RelativeError(b.Value, isTime ? a.Value / 2.0 : a.Value), 1e-12);
  }
}

// Phase on a 2^-24 s grid: adding 1e6 s is exact, so any change would come from the
// estimators' own sums.
TEST(PhaseOffsetTest, AMillionSecondsOfOffsetChangeNothing) {
  std::vector<double> x = test::IntegratedPhase(test::NbsFrequencies());
  // Rounds each phase value to a multiple of 2^-24. 1e6 is below 2^20, so a small phase value plus
  // 1e6 needs about 44 significant bits, within a double's 53.
  for (double& v : x) v = std::round(v * 0x1p24) / 0x1p24;
  std::vector<double> shifted = x;
  for (double& v : shifted) v += 1e6;
  const TPhaseSeries plain = SeriesOf(TDataKind::Phase, x);
  const TPhaseSeries offset = SeriesOf(TDataKind::Phase, shifted);
  const std::vector<std::int64_t> taus = {1, 3, 10, 33, 100, 300};
  for (const TDeviation deviation :
       {TDeviation::Adev, TDeviation::Oadev, TDeviation::Mdev, TDeviation::Tdev, TDeviation::Hdev,
        TDeviation::Ohdev, TDeviation::Totdev, TDeviation::TieRms, TDeviation::Mtie}) {
    SCOPED_TRACE(DeviationName(deviation));
    const std::vector<TDeviationPoint> a = ComputeDeviations(plain, deviation, taus);
    const std::vector<TDeviationPoint> b = ComputeDeviations(offset, deviation, taus);
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
      // The tolerance of 1e-12 leaves room only for rounding inside the estimators.
      EXPECT_LT(RelativeError(b[i].Value, a[i].Value), 1e-12) << "tau " << a[i].Tau;
    }
  }
}

TEST(PhaseSeriesTest, RefusesWhatCannotBeAnalysed) {
  const double nan = std::nan("");
  const double inf = std::numeric_limits<double>::infinity();
  struct TCase {
    std::vector<double> Samples;
    double Tau0;
    const char* Error;
  };
  // Bad tau0 values (zero, negative, NaN, infinite) share one message. An infinite sample is named
  // by its 1-based position. A NaN counts as a gap, so {1, NaN, 3} leaves 2 usable values, below
  // the minimum of 3. Both data kinds must give the same text.
  const TCase cases[] = {
      {{1, 2, 3}, 0.0, "tau0 must be a positive number of seconds"},
      {{1, 2, 3}, -1.0, "tau0 must be a positive number of seconds"},
      {{1, 2, 3}, nan, "tau0 must be a positive number of seconds"},
      {{1, 2, 3}, inf, "tau0 must be a positive number of seconds"},
      {{1, inf, 3}, 1.0, "value 2 is infinite"},
      {{1, nan, 3}, 1.0, "fewer than 3 usable values (2)"},
      {{}, 1.0, "fewer than 3 usable values (0)"},
  };
  for (const TCase& c : cases) {
    for (const TDataKind kind : {TDataKind::Phase, TDataKind::Frequency}) {
      const TSeriesResult result = MakePhaseSeries(kind, c.Samples, c.Tau0);
      EXPECT_FALSE(result.Series);
      EXPECT_EQ(result.Error, c.Error);
    }
  }
}

// Taus beyond an estimator's limit are left out, not computed from too few terms.
TEST(DeviationLimitTest, TausBeyondTheLimitAreLeftOut) {
  // 31 phase points. Non-overlapping ADEV at m = 15 has (30 / 15) - 2 + 1 = 1 term; at m = 16 it
  // has 0. MDEV needs 3m <= 31, so its largest m is 10, and MTIE needs m < 31.
  const TPhaseSeries series = SeriesOf(TDataKind::Phase, test::PowerLawPhase(0, 31, 5));
  const std::vector<std::int64_t> taus = {0, 1, 10, 11, 15, 16, 30, 31};
  const struct {
    TDeviation Deviation;
    std::int64_t Largest;
  } limits[] = {{TDeviation::Adev, 15}, {TDeviation::Oadev, 15}, {TDeviation::Mdev, 10},
                {TDeviation::Hdev, 10}, {TDeviation::Ohdev, 10}, {TDeviation::Totdev, 15},
                {TDeviation::Mtie, 30}};
  for (const auto& limit : limits) {
    SCOPED_TRACE(DeviationName(limit.Deviation));
    const std::vector<TDeviationPoint> points = ComputeDeviations(series, limit.Deviation, taus);
    ASSERT_FALSE(points.empty());
    // The tau of 0 in the list gives no point, so the first point is at m = 1.
    EXPECT_EQ(points.front().M, 1);
    EXPECT_EQ(points.back().M, limit.Largest);
    EXPECT_GE(points.back().Terms, 1);
    // One step past the limit, the single-tau call gives no point at all rather than a point with
    // zero terms.
    EXPECT_FALSE(ComputeDeviation(series, limit.Deviation, limit.Largest + 1));
  }
}

}  // namespace
}  // namespace zyn::stability
