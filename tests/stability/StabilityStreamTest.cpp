/*
 * Checks TStabilityStream, which takes samples one at a time, against the whole-series path of
 * MakePhaseSeries followed by ComputeDeviations. The inputs are phase and frequency random walks,
 * each with and without NaN gaps. Other tests check that adding samples allocates nothing once the
 * stream is made, and which setups and deviations Make and Supports refuse. The comparison test
 * rebuilds the whole series at every report, so its cost grows with the square of the length.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "stability/Deviation.h"
#include "stability/PhaseSeries.h"
#include "stability/SampleSeries.h"
#include "stability/StabilityStream.h"
#include "support/alloc/AllocationCounter.h"

namespace zyn::stability {
namespace {

// At early report points the larger factors cannot be reached yet, which exercises the zero-term
// branch below.
const std::vector<std::int64_t> kFactors = {1, 2, 5, 10, 20, 50, 100};
// Totdev, TieRms and Mtie are left out because the stream does not support them, as
// RefusesWhatItCannotStream checks.
const std::vector<TDeviation> kStreamed = {TDeviation::Adev, TDeviation::Oadev, TDeviation::Mdev,
                                           TDeviation::Tdev, TDeviation::Hdev,  TDeviation::Ohdev};

struct TStreamCase {
  const char* Name;
  TDataKind Kind;
  bool Gaps;
};

// A random walk on a large offset, with or without gaps.
std::vector<double> Samples(const TStreamCase& c) {
  // Seed 17 fixes the walk. The offset (1e3 for phase, 1e-6 for frequency) is large next to the
  // 1e-3 scaled steps, so a loss of precision to a large mean shows up against the 1e-12
  // tolerance.
  std::vector<double> samples = test::PowerLawPhase(0, 1500, 17);
  for (double& v : samples) v = 1e-3 * v + (c.Kind == TDataKind::Phase ? 1e3 : 1e-6);
  if (c.Gaps) {
    // The gaps fall on the first and last samples, on two neighbours and on two inner points.
    for (const std::size_t k : {0, 40, 41, 333, 900, 1499}) samples[k] = std::nan("");
  }
  return samples;
}

class StabilityStreamTest : public testing::TestWithParam<TStreamCase> {};

// At every report point the stream equals the whole-series functions over the samples so far:
// the same terms, and values within 1e-12.
TEST_P(StabilityStreamTest, AgreesWithTheWholeSeriesAtEveryReport) {
  const std::vector<double> samples = Samples(GetParam());
  std::optional<TStabilityStream> stream = TStabilityStream::Make(GetParam().Kind, 0.5, kFactors);
  ASSERT_TRUE(stream);
  for (std::size_t count = 1; count <= samples.size(); ++count) {
    stream->Add(samples[count - 1]);
    // Reports after every 37th sample and after the last one.
    if (count % 37 != 0 && count != samples.size()) continue;
    const std::vector<double> soFar(samples.begin(), samples.begin() + static_cast<long>(count));
    const TSeriesResult series = MakePhaseSeries(GetParam().Kind, soFar, 0.5);
    // Too few usable samples so far gives no series, and nothing is compared then.
    if (!series.Series) continue;
    for (const TDeviation deviation : kStreamed) {
      const std::vector<TDeviationPoint> streamed = stream->Results(deviation);
      const std::vector<TDeviationPoint> whole =
          ComputeDeviations(*series.Series, deviation, kFactors);
      ASSERT_EQ(streamed.size(), kFactors.size());
      for (std::size_t i = 0; i < streamed.size(); ++i) {
        SCOPED_TRACE(std::string(DeviationName(deviation)) + " m=" + std::to_string(kFactors[i]) +
                     " after " + std::to_string(count));
        // The whole-series result stops at the last factor it can reach, while the stream returns
        // a point for every factor, with zero terms for the rest.
        if (i >= whole.size()) {
          EXPECT_EQ(streamed[i].Terms, 0);
          continue;
        }
        EXPECT_EQ(streamed[i].Tau, whole[i].Tau);
        EXPECT_EQ(streamed[i].Terms, whole[i].Terms);
        if (whole[i].Terms > 0) {
          // The tolerance is relative to the value; points with no terms are not compared.
          EXPECT_NEAR(streamed[i].Value, whole[i].Value, 1e-12 * whole[i].Value);
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Inputs, StabilityStreamTest,
                         testing::Values(TStreamCase{"phase", TDataKind::Phase, false},
                                         TStreamCase{"phase_gaps", TDataKind::Phase, true},
                                         TStreamCase{"frequency", TDataKind::Frequency, false},
                                         TStreamCase{"frequency_gaps", TDataKind::Frequency, true}),
                         [](const testing::TestParamInfo<TStreamCase>& param) {
                           // The case name becomes the parameter suffix of each test name.
                           return std::string(param.param.Name);
                         });

// Memory does not grow with the run: a sample allocates nothing.
TEST(StabilityStreamMemoryTest, ASampleAllocatesNothing) {
  std::optional<TStabilityStream> stream =
      TStabilityStream::Make(TDataKind::Frequency, 1.0, kFactors);
  ASSERT_TRUE(stream);
  test::TGaussianSource source(4);
  // Only this thread's allocations are counted. The stream and the source are made before the
  // count is read, and the 20000 Add calls must leave it unchanged.
  const std::size_t before = zyn::test::ThreadAllocations();
  for (int k = 0; k < 20000; ++k) stream->Add(source.Next());
  EXPECT_EQ(zyn::test::ThreadAllocations(), before);
  EXPECT_EQ(stream->Samples(), 20000u);
}

TEST(StabilityStreamMemoryTest, RefusesWhatItCannotStream) {
  // A tau0 of 0 and a factor list with no positive factor are both refused.
  EXPECT_FALSE(TStabilityStream::Make(TDataKind::Phase, 0.0, kFactors));
  EXPECT_FALSE(TStabilityStream::Make(TDataKind::Phase, 1.0, std::vector<std::int64_t>{0, -3}));
  std::optional<TStabilityStream> stream = TStabilityStream::Make(TDataKind::Phase, 1.0, kFactors);
  ASSERT_TRUE(stream);
  for (const TDeviation deviation : {TDeviation::Totdev, TDeviation::TieRms, TDeviation::Mtie}) {
    EXPECT_FALSE(TStabilityStream::Supports(deviation));
    // An unsupported deviation gives an empty list, not zero-term points.
    EXPECT_TRUE(stream->Results(deviation).empty());
  }
}

}  // namespace
}  // namespace zyn::stability
