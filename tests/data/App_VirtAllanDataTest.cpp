#include "data/App_VirtAllanData.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "support/CapturingLogger.h"
#include "support/FakeClock.h"
#include "support/NbsTestData.h"
#include "support/alloc/AllocationCounter.h"

namespace zyn {
namespace {

using test::kNbs9Points;
using test::RelativeError;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Tau index of 1, 10 and 100 samples on the 1-2-5 ladder.
constexpr std::array<int, 3> kDecadeTauIndex = {0, 3, 6};

// A calculator with its channel count set, fed one sample per call.
class Calculator {
 public:
  explicit Calculator(TAllanMode mode, int channels = 1, int logId = -1,
                      const Clock& clock = SystemClock())
      : FAllan(logId, TVirtAllanData::kMaxTauIndex, mode, clock) {
    FAllan.SetVirtualFactors(channels);
  }

  void Add(std::vector<double> sample) { FAllan.AddData(sample); }
  void AddEach(const std::vector<double>& series) {
    for (const double value : series) Add({value});
  }

  TVirtAllanData* operator->() { return &FAllan; }
  TVirtAllanData& Get() { return FAllan; }

 private:
  TVirtAllanData FAllan;
};

// ---- NBS reference values through both paths ----------------------------------------------

struct NbsCase {
  const char* Name;
  bool NinePoints;
  int TauIndex;
  double Expected;
  std::int64_t Terms;
};

const NbsCase kNbsCases[] = {
    {"Set1000Tau1", false, kDecadeTauIndex[0], test::kNbsAdev[0], test::kNbsAdevTerms[0]},
    {"Set1000Tau10", false, kDecadeTauIndex[1], test::kNbsAdev[1], test::kNbsAdevTerms[1]},
    {"Set1000Tau100", false, kDecadeTauIndex[2], test::kNbsAdev[2], test::kNbsAdevTerms[2]},
    {"Set9Tau1", true, 0, test::kNbs9PointsAdev, test::kNbs9PointsAdevTerms},
};

std::vector<double> NbsSet(const NbsCase& c) {
  return c.NinePoints ? std::vector<double>(kNbs9Points.begin(), kNbs9Points.end())
                      : test::NbsFrequencies();
}

class AllanNbsTest : public testing::TestWithParam<NbsCase> {};

TEST_P(AllanNbsTest, FrequencyPathReproducesThePublishedValue) {
  const NbsCase& c = GetParam();
  Calculator allan(amFreq);
  allan.AddEach(NbsSet(c));
  EXPECT_LT(RelativeError(allan->GetAdev(0, c.TauIndex), c.Expected), 1e-6)
      << allan->GetAdev(0, c.TauIndex);
  ASSERT_GT(static_cast<int>(allan->GetADEVCounts().size()), c.TauIndex);
  EXPECT_EQ(allan->GetADEVCounts()[static_cast<std::size_t>(c.TauIndex)], c.Terms);
}

// Phases in ps, x(k) = c + 10^12 sum(i < k) y(i), with tau - 1 leading samples of c so that the
// decimation takes x(0), x(tau), x(2 tau), ...; c = 1000 ps because an exact 0 is "no sample".
TEST_P(AllanNbsTest, PhasePathReproducesThePublishedValue) {
  const NbsCase& c = GetParam();
  constexpr double kStart = 1000.0;
  Calculator allan(amPhaseRes);
  ASSERT_EQ(allan->IntervalMs(), 1000);
  const int tau = allan->GetTau(c.TauIndex);
  for (int i = 1; i < tau; ++i) allan.Add({kStart});
  double phase = kStart;
  allan.Add({phase});
  for (const double y : NbsSet(c)) {
    phase += 1e12 * y;
    allan.Add({phase});
  }
  EXPECT_LT(RelativeError(allan->GetAdev(0, c.TauIndex), c.Expected), 1e-6)
      << allan->GetAdev(0, c.TauIndex);
  EXPECT_EQ(allan->GetADEVCounts()[static_cast<std::size_t>(c.TauIndex)], c.Terms);
}

INSTANTIATE_TEST_SUITE_P(Nbs, AllanNbsTest, testing::ValuesIn(kNbsCases),
                         [](const testing::TestParamInfo<NbsCase>& p) {
                           return std::string(p.param.Name);
                         });

// ---- the estimator's rules ------------------------------------------------------------------

TEST(VirtAllanDataTest, LadderRunsInOneTwoFiveSteps) {
  TVirtAllanData allan(-1, 18, amFreq);
  const std::vector<int> expected = {1,     2,      5,      10,     20,     50,    100,
                                     200,   500,    1000,   2000,   5000,   10000, 20000,
                                     50000, 100000, 200000, 500000, 1000000};
  for (int t = 0; t <= 18; ++t) EXPECT_EQ(allan.GetTau(t), expected[static_cast<std::size_t>(t)]);
  EXPECT_EQ(allan.GetTau(-1), 0);
  EXPECT_EQ(allan.GetTau(19), 0);
  EXPECT_EQ(TVirtAllanData(-1, 40, amFreq).TauMax(), 18);
}

TEST(VirtAllanDataTest, TauCaptionsKeepTheFractionOfShortIntervals) {
  const struct {
    int Index;
    int IntervalMs;
    const char* Caption;
  } cases[] = {{0, 1, "1 ms"},     {0, 100, "100 ms"},        {3, 100, "1 s"}, {8, 5, "2.5 s"},
               {2, 250, "1.25 s"}, {18, 20000, "20000000 s"}, {19, 1000, ""},  {-1, 1000, ""}};
  for (const auto& c : cases) {
    EXPECT_EQ(AllanTauCaption(c.Index, c.IntervalMs), c.Caption) << c.Index << " " << c.IntervalMs;
  }
}

// Alternating +-1e-9: tau 1 sees differences of 2e-9; tau 2 averages to 0, which is "no sample"
// for ever; tau 5 alternates +-2e-10 and gives its first value with sample 10.
TEST(VirtAllanDataTest, AlternatingFrequencyGivesTheValuesOfEachTau) {
  Calculator allan(amFreq);
  for (int i = 1; i <= 9; ++i) allan.Add({i % 2 == 1 ? 1e-9 : -1e-9});
  EXPECT_EQ(allan->GetAdev(0, 2), 0.0);
  allan.Add({-1e-9});
  EXPECT_NEAR(allan->GetAdev(0, 0), std::sqrt(2.0) * 1e-9, 1e-21);
  EXPECT_EQ(allan->GetAdev(0, 1), 0.0);
  EXPECT_NEAR(allan->GetAdev(0, 2), std::sqrt((4e-10 * 4e-10) / 2.0), 1e-22);
  EXPECT_EQ(allan->LastTau(), 2);
  // Counts per tau move only with a difference: tau 2 stays at 0.
  EXPECT_EQ(allan->GetADEVCounts(), (std::vector<std::int64_t>{9, 0, 1}));
}

// Frequency mode takes consecutive blocks from the first sample: the first value of tau m comes
// with sample 2m; phase mode needs three phases, the first value comes with sample 3m.
TEST(VirtAllanDataTest, FirstValueOfEachTauComesAfterTwoBlocksOrThreePhases) {
  for (const TAllanMode mode : {amFreq, amPhaseRes}) {
    const int blocks = mode == amFreq ? 2 : 3;
    for (const int t : {0, 1, 2, 3, 4, 5}) {
      Calculator allan(mode);
      const int tau = allan->GetTau(t);
      // A ramp of squares: neither block averages nor second differences are ever 0.
      for (int i = 1; i < blocks * tau; ++i) allan.Add({static_cast<double>(i) * i});
      EXPECT_EQ(allan->GetAdev(0, t), 0.0) << "mode " << mode << " tau " << tau;
      allan.Add({static_cast<double>(blocks * tau) * (blocks * tau)});
      EXPECT_GT(allan->GetAdev(0, t), 0.0) << "mode " << mode << " tau " << tau;
    }
  }
}

// A constant frequency and a linear phase give 0 at every tau: 0 is no value for the graph,
// for the scale and for the extremes.
TEST(VirtAllanDataTest, ConstantFrequencyAndLinearPhaseGiveNoValue) {
  for (const TAllanMode mode : {amFreq, amPhaseRes, amPhaseDiff}) {
    Calculator allan(mode);
    for (int i = 1; i <= 200; ++i) allan.Add({mode == amFreq ? 3e-9 : 1000.0 + 25.0 * i});
    EXPECT_GE(allan->LastTau(), 3);
    for (int t = 0; t <= allan->LastTau(); ++t) EXPECT_EQ(allan->GetAdev(0, t), 0.0);
    EXPECT_EQ(allan->GetGraphicValues(1), std::vector<double>(19, 0.0));
    EXPECT_EQ(allan->GetGraphicActualScaleMinMax(1),
              (TAllanMinMax{allan->LastTau(), INT_MAX, INT_MIN}));
    EXPECT_EQ(allan->GetGraphicScaleMinMax(1).yMin, INT_MAX);
    EXPECT_TRUE(std::isnan(allan->GetAdevMin(0, 0)));
    EXPECT_TRUE(allan->GetGraphicPersistValues(1).empty());
  }
}

// The phase ADEV is the deviation of the second difference over the averaging time in seconds:
// a phase step of 1000 ps after 2 phases at 100 ms gives sqrt(1000^2 / 2) ps / 0.1 s.
TEST(VirtAllanDataTest, PhaseDeviationUsesTheReportInterval) {
  Calculator allan(amPhaseDiff);
  allan->SetIntervalMs(100);
  for (const double x : {5000.0, 5000.0, 6000.0}) allan.Add({x});
  EXPECT_NEAR(allan->GetAdev(0, 0), std::sqrt(1000.0 * 1000.0 / 2.0) * 1e-12 / 0.1, 1e-20);
  allan->SetIntervalMs(0);
  allan->SetIntervalMs(-5);
  EXPECT_EQ(allan->IntervalMs(), 100);
}

// With decay D the squared differences average with weights up to D: after D of them, each
// enters with weight 1/(D + 1). Lowering D mid-run takes effect at once.
TEST(VirtAllanDataTest, DecayCapsTheWeightCount) {
  const auto tau1Mean = [](TVirtAllanData& allan) {
    const double adev = allan.GetAdev(0, 0);
    return 2.0 * adev * adev;
  };
  // Frequencies 1, 2, 4, 7, 11, 16: differences 1, 2, 3, 4, 5, squares 1, 4, 9, 16, 25.
  const std::vector<double> rising = {1, 2, 4, 7, 11, 16};
  struct Case {
    const char* Name;
    int Decay;
    double Expected;
  };
  const Case cases[] = {
      {"PlainMean", 0, (1.0 + 4 + 9 + 16 + 25) / 5.0},
      {"NegativeIsPlain", -4, (1.0 + 4 + 9 + 16 + 25) / 5.0},
      // Mean of 1, 4, 9 is 14/3; then (3 x 14/3 + 16) / 4 = 7.5; then (3 x 7.5 + 25) / 4.
      {"Three", 3, (3.0 * 7.5 + 25.0) / 4.0},
      {"One", 1, ((((1.0 + 4) / 2 + 9) / 2 + 16) / 2 + 25) / 2},
  };
  for (const Case& c : cases) {
    Calculator allan(amFreq);
    allan->SetDecayConst(c.Decay);
    allan.AddEach(rising);
    EXPECT_NEAR(tau1Mean(allan.Get()), c.Expected, 1e-12) << c.Name;
  }

  Calculator lowered(amFreq);
  lowered->SetDecayConst(98);
  lowered.AddEach(rising);  // plain mean 11 while fewer than 98 entered
  lowered->SetDecayConst(1);
  lowered.Add({22});  // difference 6: (1 x 11 + 36) / 2
  EXPECT_NEAR(tau1Mean(lowered.Get()), (11.0 + 36.0) / 2.0, 1e-12);
}

TEST(VirtAllanDataTest, ExtremesCarryTheirTimeAndSkipZero) {
  test::FakeClock clock;
  Calculator allan(amFreq, 1, -1, clock);
  std::vector<std::pair<int, int>> minima;
  allan->SetOnAdevMin([&](int v, int t) { minima.emplace_back(v, t); });

  allan.AddEach({1.0, 3.0});  // tau 1: difference 2
  const TDateTime first = clock.LocalNow();
  clock.AdvanceMs(60000);
  allan.Add({3.0});  // difference 0: mean 2, lower
  const TDateTime second = clock.LocalNow();
  clock.AdvanceMs(60000);
  allan.Add({13.0});  // difference 10: higher

  EXPECT_DOUBLE_EQ(allan->GetAdevMin(0, 0), std::sqrt(1.0));
  EXPECT_DOUBLE_EQ(allan->GetAdevMinTime(0, 0), second);
  EXPECT_DOUBLE_EQ(allan->GetAdevMax(0, 0), std::sqrt(104.0 / 3.0 / 2.0));
  EXPECT_DOUBLE_EQ(allan->GetAdevMaxTime(0, 0), clock.LocalNow());
  // Tau 2 takes its first difference with the fourth sample.
  EXPECT_EQ(minima, (std::vector<std::pair<int, int>>{{0, 0}, {0, 0}, {0, 1}}));
  EXPECT_GT(second, first);

  // The persist band holds log10 of the same range.
  const std::vector<TAllanPersistEntry> band = allan->GetGraphicPersistValues(1);
  ASSERT_EQ(band.size(), 2u);
  EXPECT_DOUBLE_EQ(band[0].FMin, std::log10(1.0));
  EXPECT_DOUBLE_EQ(band[0].FMax, std::log10(std::sqrt(104.0 / 3.0 / 2.0)));
}

// Channel indexes of resets are 0-based; window requests count channels from 1.
TEST(VirtAllanDataTest, ResetsOfOneChannelUseZeroBasedIndexes) {
  Calculator allan(amFreq, 2);
  for (const auto& sample : {std::vector<double>{1, 1}, {2, 5}, {4, 2}, {8, 9}}) allan.Add(sample);
  ASSERT_EQ(allan->LastTau(), 1);
  allan->ResetMinimumMaximum(1);
  EXPECT_TRUE(std::isnan(allan->GetAdevMin(1, 0)));
  EXPECT_FALSE(std::isnan(allan->GetAdevMin(0, 0)));
  allan->ResetPersist(0);
  EXPECT_TRUE(allan->GetGraphicPersistValues(1).empty());
  EXPECT_EQ(allan->GetGraphicPersistValues(2).size(), 2u);

  // The next sample brings back every tau with a value, also tau 2, which has no new one.
  allan.Add({16, 3});
  EXPECT_DOUBLE_EQ(allan->GetAdevMax(1, 1), allan->GetAdev(1, 1));
  EXPECT_EQ(allan->GetGraphicPersistValues(1).size(), 2u);
}

// The band is cut before the first tau without value; a tau that never gets one (tau 2 of an
// alternating series) cuts it even when longer taus have values.
TEST(VirtAllanDataTest, PersistBandStopsAtTheFirstTauWithoutValue) {
  Calculator allan(amFreq);
  for (int i = 1; i <= 10; ++i) allan.Add({i % 2 == 1 ? 1e-9 : -1e-9});
  ASSERT_EQ(allan->LastTau(), 2);
  const std::vector<TAllanPersistEntry> band = allan->GetGraphicPersistValues(1);
  ASSERT_EQ(band.size(), 1u);
  EXPECT_EQ(band[0].FTau, 0);
}

// A non-finite input keeps the channel's previous one: the NaN sample repeats the last value.
TEST(VirtAllanDataTest, NonFiniteInputKeepsThePreviousInputAndIsLoggedOnce) {
  test::CapturingLogger logger;
  Calculator withGaps(amFreq, 1, logger.Id());
  Calculator repeated(amFreq);
  withGaps.AddEach({1.0, 4.0, kNaN, 9.0, std::numeric_limits<double>::infinity(), 2.0});
  repeated.AddEach({1.0, 4.0, 4.0, 9.0, 9.0, 2.0});
  EXPECT_EQ(withGaps->GetAdev(0, 0), repeated->GetAdev(0, 0));
  EXPECT_EQ(withGaps->GetAdev(0, 1), repeated->GetAdev(0, 1));
  EXPECT_EQ(logger.CountLines("TVirtAllanData-Freq.AddData input not finite, v=0 keeps 4"), 1);
  EXPECT_FALSE(
      logger.HasLineStartingWith("TVirtAllanData-Freq.AddData input not finite, v=0 "
                                 "keeps 9"));
}

TEST(VirtAllanDataTest, ChannelCountIsFixedAndBoundsAreChecked) {
  TVirtAllanData allan(-1, 18, amFreq);
  allan.AddData(std::vector<double>{1.0});  // no count yet: ignored
  EXPECT_FALSE(allan.Running());
  allan.SetVirtualFactors(0);
  allan.SetVirtualFactors(25);
  EXPECT_EQ(allan.RealCount(), -1);
  allan.SetVirtualFactors(2);

  // Reset keeps the count; a sample with more channels feeds only the first two.
  allan.Reset();
  EXPECT_EQ(allan.RealCount(), 2);
  for (const double y : {1.0, 2.0, 4.0}) allan.AddData(std::vector<double>{y, y, y});
  EXPECT_GT(allan.GetAdev(1, 0), 0.0);
  EXPECT_EQ(allan.GetAdev(2, 0), 0.0);
  EXPECT_TRUE(allan.GetTextValues(3).empty());
  EXPECT_EQ(allan.GetGraphicScaleMinMax(0), TAllanMinMax{});
  EXPECT_EQ(allan.GetAdev(-1, 0), 0.0);
  EXPECT_EQ(allan.GetAdev(0, 19), 0.0);
  EXPECT_EQ(allan.GetAdevMin(0, -1), 0.0);
  EXPECT_EQ(allan.GetAdevMaxTime(5, 0), 0.0);
  // A shorter sample keeps the missing channel's previous input.
  allan.AddData(std::vector<double>{8.0});
  EXPECT_EQ(allan.SampleCount(), 4);
}

TEST(VirtAllanDataTest, ResetStartsEverythingButTheCountAnew) {
  test::FakeClock clock;
  Calculator allan(amPhaseRes, 1, -1, clock);
  allan.AddEach({1000.0, 2000.0, 5000.0, 9000.0});
  EXPECT_TRUE(allan->Running());
  EXPECT_DOUBLE_EQ(allan->StartTime(), clock.LocalNow());
  allan->Reset();
  EXPECT_FALSE(allan->Running());
  EXPECT_EQ(allan->StartTime(), 0.0);
  EXPECT_EQ(allan->LastTau(), -1);
  EXPECT_TRUE(allan->GetADEVCounts().empty());
  EXPECT_EQ(allan->GetAdev(0, 0), 0.0);
  EXPECT_TRUE(std::isnan(allan->GetAdevMax(0, 0)));
  EXPECT_EQ(allan->GetTauCaption(8, 1000), "");
  // The grid starts again with the next sample: three phases give the first value.
  allan.AddEach({1000.0, 2000.0});
  EXPECT_EQ(allan->GetAdev(0, 0), 0.0);
  allan.Add({5000.0});
  EXPECT_GT(allan->GetAdev(0, 0), 0.0);
}

// Scale limits: one decade below the lowest and above the highest value, rounded half to even.
// These inputs give a tau-1 ADEV whose log10 is exactly 1.5: 0.5 -> 0 and 2.5 -> 2.
TEST(VirtAllanDataTest, ScaleLimitsRoundHalvesToEven) {
  constexpr double kDifference = 44.721359549995782;
  Calculator allan(amFreq);
  allan.AddEach({kDifference, 2.0 * kDifference});
  ASSERT_EQ(std::log10(allan->GetAdev(0, 0)), 1.5);
  EXPECT_EQ(allan->GetGraphicScaleMinMax(1), (TAllanMinMax{0, 0, 2}));
  EXPECT_EQ(allan->GetGraphicActualScaleMinMax(1), (TAllanMinMax{0, 0, 2}));
  EXPECT_EQ(allan->GetGraphicScaleMinMax(2), TAllanMinMax{});
}

TEST(VirtAllanDataTest, TauCaptionLabelsEveryTauUpToTheLastOne) {
  Calculator allan(amFreq);
  for (int i = 1; i <= 20; ++i) allan.Add({static_cast<double>(i) * i});
  allan.AddEach(std::vector<double>(20, 7.0));  // tau 20 completes its second block
  ASSERT_EQ(allan->LastTau(), 4);
  EXPECT_EQ(allan->GetTauCaption(8, 100), "  100 ms  200 ms  500 ms     1 s     2 s");
  EXPECT_EQ(allan->GetTauCaption(3, 1000), "1 s2 s5 s10 s20 s");

  // 5000 ms x 500,000 needs 64 bits.
  Calculator longRun(amFreq);
  for (int i = 1; i <= 1000000; ++i) longRun.Add({static_cast<double>(i % 7)});
  ASSERT_EQ(longRun->LastTau(), 17);
  const std::string caption = longRun->GetTauCaption(12, 5000);
  EXPECT_EQ(caption.substr(caption.size() - 24), "   1000000 s   2500000 s");
}

// The report path: a 24-channel sample allocates nothing, also when extremes and bands move.
TEST(VirtAllanDataTest, SamplesAllocateNothing) {
  for (const TAllanMode mode : {amFreq, amPhaseRes, amPhaseDiff}) {
    Calculator allan(mode, 24);
    std::vector<double> sample(24);
    const auto fill = [&](int i) {
      for (int k = 0; k < 24; ++k) {
        const double wobble = std::sin(0.7 * i + k);
        sample[static_cast<std::size_t>(k)] = mode == amFreq ? 1e-9 * wobble : 1e6 * i + wobble;
      }
    };
    for (int i = 1; i <= 100; ++i) {
      fill(i);
      allan.Add(sample);
    }
    const std::size_t before = test::ThreadAllocations();
    for (int i = 101; i <= 3000; ++i) {
      fill(i);
      allan->AddData(sample);
    }
    EXPECT_EQ(test::ThreadAllocations() - before, 0u) << AllanModeName(mode);
    EXPECT_GE(allan->LastTau(), 5);
  }
}

TEST(VirtAllanDataTest, LogLinesNameTheModeAndTheSample) {
  test::CapturingLogger logger;
  TVirtAllanData allan(logger.Id(), 2, amPhaseDiff);
  allan.SetVirtualFactors(2);
  allan.AddData(std::vector<double>{1.5, -2.0});
  allan.SetDecayConst(7);
  allan.Reset();
  EXPECT_TRUE(logger.HasLine("TVirtAllanData-PhaseDiff.Create: TauMax=2"));
  EXPECT_TRUE(
      logger.HasLine("TVirtAllanData-PhaseDiff.AddData sampleCount=1, Kanalanz=2, "
                     "Data=1.5; -2; "));
  EXPECT_TRUE(logger.HasLine("TVirtAllanData-PhaseDiff.CalcADEVphase v=1 Input=-2"));
  EXPECT_TRUE(logger.HasLine("TVirtAllanData-PhaseDiff.CalcADEVphase LastTau=-1"));
  EXPECT_TRUE(logger.HasLine("TVirtAllanData-PhaseDiff.SetDecayConst 7"));
  EXPECT_TRUE(
      logger.HasLine("TVirtAllanData-PhaseDiff.BaseReset, FtauMax=2, FRealCount=2, "
                     "FVirtualCount=2"));
}

}  // namespace
}  // namespace zyn
