#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "stability/NoiseIdentification.h"
#include "stability/PhaseSeries.h"
#include "stability/SampleSeries.h"

namespace zyn::stability {
namespace {

TPhaseSeries NoiseSeries(int alpha, std::size_t length, std::uint64_t seed) {
  return *MakePhaseSeries(TDataKind::Phase, test::PowerLawPhase(alpha, length, seed), 1.0).Series;
}

struct TNoiseCase {
  int Alpha;
  const char* Name;
  std::vector<std::int64_t> Taus;
};

// The lag-1 method on 4096 points: the white and random-walk types up to 128 averages and more;
// the flicker types drift towards their neighbours as the averaging grows, as the method does.
const TNoiseCase kNoiseCases[] = {
    {2, "WPM", {1, 2, 4, 8, 16}},   {1, "FPM", {1, 2}},
    {0, "WFM", {1, 2, 4, 8, 16}},   {-1, "FFM", {1, 2}},
    {-2, "RWFM", {1, 2, 4, 8, 16}},
};

class NoiseIdentificationTest : public testing::TestWithParam<TNoiseCase> {};

TEST_P(NoiseIdentificationTest, FindsTheTypeOfSimulatedNoise) {
  const TNoiseCase& c = GetParam();
  for (const std::uint64_t seed : {1, 2, 3}) {
    const TPhaseSeries series = NoiseSeries(c.Alpha, 4096, seed);
    for (const std::int64_t m : c.Taus) {
      const TNoiseEstimate estimate = IdentifyNoise(series, m, std::nullopt);
      EXPECT_EQ(estimate.Alpha, c.Alpha) << "seed " << seed << " m " << m;
      EXPECT_EQ(estimate.Method, TNoiseMethod::Lag1Autocorrelation);
    }
  }
  EXPECT_EQ(NoiseName(c.Alpha), c.Name);
}

INSTANTIATE_TEST_SUITE_P(PowerLaw, NoiseIdentificationTest, testing::ValuesIn(kNoiseCases),
                         [](const testing::TestParamInfo<TNoiseCase>& param) {
                           return std::string(param.param.Name);
                         });

// 25 averages: too few for the lag-1 method; the B1 ratio tells the FM types apart most of the
// time; by chance it would be right one time in four.
TEST(NoiseFallbackTest, B1RatioWhereFewAveragesRemain) {
  for (const int alpha : {0, -1, -2}) {
    int right = 0;
    for (std::uint64_t seed = 1; seed <= 20; ++seed) {
      const TNoiseEstimate estimate = IdentifyNoise(NoiseSeries(alpha, 2001, seed), 80, 2);
      EXPECT_EQ(estimate.Method, TNoiseMethod::B1Ratio);
      right += estimate.Alpha == alpha ? 1 : 0;
    }
    EXPECT_GE(right, 11) << "alpha " << alpha;
  }
}

TEST(NoiseFallbackTest, NeverBluerThanTheShorterTauAndOtherwiseInherited) {
  const TPhaseSeries white = NoiseSeries(2, 4097, 7);
  const TNoiseEstimate clamped = IdentifyNoise(white, 256, -1);
  EXPECT_EQ(clamped.Method, TNoiseMethod::B1Ratio);
  EXPECT_EQ(clamped.Alpha, -1);
  // Three averages: nothing to go by but the shorter tau, or white FM.
  const TNoiseEstimate inherited = IdentifyNoise(white, 1365, 1);
  EXPECT_EQ(inherited.Method, TNoiseMethod::ShorterTau);
  EXPECT_EQ(inherited.Alpha, 1);
  const TNoiseEstimate assumed = IdentifyNoise(white, 1365, std::nullopt);
  EXPECT_EQ(assumed.Method, TNoiseMethod::Assumed);
  EXPECT_EQ(assumed.Alpha, 0);
}

// Gaps leave averages out; the type stays.
TEST(NoiseGapTest, GapsDoNotChangeTheType) {
  for (const int alpha : {2, 0, -2}) {
    std::vector<double> x = test::PowerLawPhase(alpha, 4096, 9);
    for (std::size_t k = 100; k < x.size(); k += 97) x[k] = std::nan("");
    const TPhaseSeries series = *MakePhaseSeries(TDataKind::Phase, x, 1.0).Series;
    EXPECT_EQ(IdentifyNoise(series, 4, std::nullopt).Alpha, alpha);
  }
}

}  // namespace
}  // namespace zyn::stability
