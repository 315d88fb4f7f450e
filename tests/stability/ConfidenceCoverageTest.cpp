#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "stability/EquivalentDegrees.h"
#include "stability/SampleSeries.h"
#include "stability/StabilityAnalysis.h"
#include "stability/TermCoefficients.h"

// Do the confidence intervals hold the true deviation as often as they claim? Many series of
// noise whose true deviations are known exactly (from the weights of each estimator's terms on
// the generating white noise), fixed seeds, and a margin of five binomial standard deviations.
// With the true noise type the intervals are checked at every tau; with the type the analysis
// finds itself only where 256 or more averages make that type reliable.
namespace zyn::stability {
namespace {

struct TNoise {
  const char* Name;
  int Alpha;
  TDataKind Kind;
  // Phase-point weights of a term to weights on the unit white noise behind the series.
  test::TCoefficients (*OnWhiteNoise)(const test::TCoefficients&);
};

const TNoise kNoises[] = {
    {"WPM", 2, TDataKind::Phase, [](const test::TCoefficients& c) { return c; }},
    {"WFM", 0, TDataKind::Frequency, [](const test::TCoefficients& c) { return test::OnSteps(c); }},
    {"RWFM", -2, TDataKind::Frequency,
     [](const test::TCoefficients& c) { return test::OnIncrements(test::OnSteps(c)); }},
};

std::vector<double> Samples(const TNoise& noise, std::uint64_t seed) {
  const std::vector<double> white = test::TGaussianSource(seed).Series(1024);
  return std::string(noise.Name) == "RWFM" ? test::CumulativeSum(white) : white;
}

// The true deviation: sqrt of the expected squared term over the estimator's scale (tau0 = 1).
double TrueDeviation(const TNoise& noise, TDeviation deviation, std::int64_t m) {
  const auto md = static_cast<double>(m);
  switch (deviation) {
    case TDeviation::Mdev:
      return std::sqrt(test::SumOfSquares(noise.OnWhiteNoise(test::ModifiedDifference(m))) /
                       (2.0 * md * md * md * md));
    case TDeviation::Hdev:
    case TDeviation::Ohdev:
      return std::sqrt(test::SumOfSquares(noise.OnWhiteNoise(test::Difference(3, m))) /
                       (6.0 * md * md));
    default:
      return std::sqrt(test::SumOfSquares(noise.OnWhiteNoise(test::Difference(2, m))) /
                       (2.0 * md * md));
  }
}

const std::vector<TDeviation> kDeviations = {TDeviation::Adev, TDeviation::Oadev, TDeviation::Mdev,
                                             TDeviation::Hdev, TDeviation::Ohdev};

// How often the intervals of one estimator held the truth.
struct TTally {
  int Covered = 0;
  int Trials = 0;

  void Add(const TConfidenceBounds& bounds, double truth) {
    Covered += bounds.Lower <= truth && truth <= bounds.Upper ? 1 : 0;
    ++Trials;
  }
  void Expect(double level, const std::string& what) const {
    const double rate = static_cast<double>(Covered) / Trials;
    EXPECT_NEAR(rate, level, 5.0 * std::sqrt(level * (1.0 - level) / Trials)) << what;
  }
};

constexpr std::int64_t kReliableNoiseTau = 4;

void ExpectCoverage(double level, int seriesCount) {
  TStabilityRequest request;
  request.Deviations = kDeviations;
  request.Taus = {TTauLadder::Listed, {1, 4, 16, 64}};
  request.Confidence = level;
  for (const TNoise& noise : kNoises) {
    std::vector<TTally> trueNoise(kDeviations.size());
    std::vector<TTally> foundNoise(kDeviations.size());
    for (int seed = 1; seed <= seriesCount; ++seed) {
      const TPhaseSeries series =
          *MakePhaseSeries(noise.Kind, Samples(noise, static_cast<std::uint64_t>(seed)), 1.0)
               .Series;
      for (const TStabilityRow& row : AnalyseStability(series, request).Rows) {
        const auto index = static_cast<std::size_t>(
            std::find(kDeviations.begin(), kDeviations.end(), row.Point.Deviation) -
            kDeviations.begin());
        const double truth = TrueDeviation(noise, row.Point.Deviation, row.Point.M);
        const double edf = EquivalentDegreesOfFreedom(row.Point, noise.Alpha, series.Size());
        trueNoise[index].Add(ChiSquaredBounds(row.Point.Value, edf, level), truth);
        if (row.Point.M <= kReliableNoiseTau) foundNoise[index].Add(row.Bounds, truth);
      }
    }
    for (std::size_t i = 0; i < kDeviations.size(); ++i) {
      const std::string what = std::string(noise.Name) + " " +
                               std::string(DeviationName(kDeviations[i])) + " at level " +
                               std::to_string(level);
      trueNoise[i].Expect(level, what + ", true noise type");
      foundNoise[i].Expect(level, what + ", noise type found");
    }
  }
}

TEST(ConfidenceCoverageTest, OneSigmaIntervalsHoldTheTruthAtTheirRate) {
  ExpectCoverage(kOneSigmaConfidence, 300);
}

TEST(ConfidenceCoverageTest, NinetyPercentIntervalsHoldTheTruthAtTheirRate) {
  ExpectCoverage(0.9, 150);
}

}  // namespace
}  // namespace zyn::stability
