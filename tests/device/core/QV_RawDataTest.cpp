#include "device/core/QV_RawData.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "support/CapturingLogger.h"
#include "support/alloc/AllocationCounter.h"

namespace zyn {
namespace {

struct Reading {
  std::uint16_t T1 = 0;
  std::uint16_t T2 = 0;
  std::uint16_t T3 = 0;
};

// One millisecond of readings for channels 1..n, as the store hands a raw data line over.
void Millisecond(TQV_RawData& raw, const std::vector<Reading>& channels) {
  raw.BeginCalculation();
  for (std::size_t i = 0; i < channels.size(); ++i) {
    raw.Calculate(static_cast<int>(i) + 1, channels[i].T1, channels[i].T2, channels[i].T3);
  }
  raw.EndCalculation();
}

// One millisecond of ready phases (the FPGA board's path).
void PhaseMillisecond(TQV_RawData& raw, const std::vector<double>& phases) {
  raw.BeginCalculation();
  for (std::size_t i = 0; i < phases.size(); ++i) {
    Phase phase;
    phase.FromDouble(phases[i]);
    raw.AddPhase(phase, static_cast<int>(i) + 1);
  }
  raw.EndCalculation();
}

Phase MakePhase(std::int64_t high, double low) {
  Phase phase;
  phase.High = high;
  phase.Low = low;
  return phase;
}

// ---- coarse counter ---------------------------------------------------------------------------

struct WrapCase {
  const char* Name;
  // Channel 1 (the group's first channel) decides the counter width with T2 bit 15.
  Reading First;
  Reading Second;
  std::int64_t SecondPhase;
  bool Bit17;
};

const WrapCase kWrapCases[] = {
    {"Bits16", {0, 0x0000, 0xFFF0}, {0, 0x0000, 0x0010}, 0x10010, false},
    // Bit 13 of T2 is bit 16 of the count: 0x1FFF0, then 0x00010 after the wrap.
    {"Bits17", {0, 0xA000, 0xFFF0}, {0, 0x8000, 0x0010}, 0x20010, true},
};

class RawWrapTest : public testing::TestWithParam<WrapCase> {};

TEST_P(RawWrapTest, CoarseCountWrapAddsTheCounterRange) {
  const WrapCase& c = GetParam();
  TQV_RawData raw;
  Millisecond(raw, {c.First});
  Millisecond(raw, {c.Second});
  EXPECT_EQ(raw.RawIsBit17(), c.Bit17);
  EXPECT_EQ(raw.GetPhaseRaw(1).High, c.SecondPhase);
  EXPECT_EQ(raw.GetPhaseRaw(1).Low, 0.0);
  // 0x20 periods in one millisecond.
  EXPECT_EQ(raw.GetFreqRaw(1), 32000.0);
}

INSTANTIATE_TEST_SUITE_P(Widths, RawWrapTest, testing::ValuesIn(kWrapCases),
                         [](const testing::TestParamInfo<WrapCase>& p) { return p.param.Name; });

TEST(RawDataTest, EveryGroupOfFourTakesItsFirstChannelsCounterWidth) {
  TQV_RawData raw;
  std::vector<Reading> channels(5, Reading{0, 0x2000, 0xFFF0});
  channels[0].T2 = 0x8000;  // channel 1: 17-bit group; channel 5 leads a 16-bit group
  Millisecond(raw, channels);
  EXPECT_EQ(raw.GetPhaseRaw(2).High, 0x1FFF0);
  EXPECT_EQ(raw.GetPhaseRaw(4).High, 0x1FFF0);
  EXPECT_EQ(raw.GetPhaseRaw(5).High, 0xFFF0);
  EXPECT_FALSE(raw.RawIsBit17());
}

// ---- the phase of one reading ---------------------------------------------------------------

// 10,000 periods per millisecond (10 MHz), then T2 = 5 and T1 = 0x800: the fraction is
// (5 - 2048 / 4096) x 10 MHz / 20 MHz = 2.25 periods, or (5 - 2048 / 8192) x 10 MHz / 10 MHz =
// 4.75 with the 10 MHz reference. Integer division of T1 would give 2.5 and 5.
TEST(RawDataTest, FineCountsCorrectTheCoarseCount) {
  for (const bool ref20 : {true, false}) {
    TQV_RawData raw;
    raw.SetRef20MHz(ref20);
    Millisecond(raw, {{0, 0, 0x0100}});
    Millisecond(raw, {{0, 0, 0x2810}});
    ASSERT_EQ(raw.GetFreqRaw(1), 10e6);
    Millisecond(raw, {{0x0800, 0x0005, 0x4F20}});
    EXPECT_EQ(raw.GetPhaseRaw(1).High, 0x4F20 - (ref20 ? 3 : 5));
    EXPECT_DOUBLE_EQ(raw.GetPhaseRaw(1).Low, ref20 ? 0.75 : 0.25);
    EXPECT_EQ(raw.GetT1T2T3(1), "  0800 0005 4F20");
  }
}

// Against the nominal frequency the residual of an exact 10 MHz signal stays 0; with a WBR
// factor the residual is taken against the 10 MHz reference and divided by the factor, and the
// phase is rebuilt on the nominal frequency.
TEST(RawDataTest, ResidualAgainstTheoreticalPhases) {
  TQV_RawData raw;
  raw.SetNomFreq(1, 10e6);
  raw.SetNomFreq(2, 5e6);
  raw.SetWBRFactor(2, 2.0L);
  std::uint16_t count = 0x0100;
  for (int ms = 0; ms < 5; ++ms, count = static_cast<std::uint16_t>(count + 10000)) {
    // Channel 2 runs 10,000 periods plus one per millisecond.
    Millisecond(raw, {{0, 0, count}, {0, 0, static_cast<std::uint16_t>(count + ms)}});
  }
  // Zero points at the third millisecond (the first with a frequency); two later ones.
  EXPECT_TRUE(raw.GetPhaseResRaw(1).IsCleared());
  EXPECT_EQ(raw.GetPhaseResRaw(2).ToDouble(), 2 * 1 / 2.0);
  // Nominal 5,000 periods per ms after 2 ms, plus the residual.
  EXPECT_EQ(raw.GetPhaseRaw(2).ToDouble(), 10000.0 + 1.0);
}

TEST(RawDataTest, TheoreticalPhaseKeepsItsFractionAfterABillionIntervals) {
  // 10,000,000.3 Hz (as a double) for 1,000,000,001 ms, computed with exact fractions.
  const Phase nominal = NominalTheoreticalPhase(1000000001, 10000000.3L / 1000.0L);
  const Phase fromDouble =
      NominalTheoreticalPhase(1000000001, static_cast<long double>(10000000.3) / 1000.0L);
  EXPECT_EQ(fromDouble.High, 10000000310000);
  EXPECT_NEAR(fromDouble.Low, 0.0010450580604374408, 1e-5);
  EXPECT_EQ(nominal.High, 10000000310000);

  // Whole periods per interval: an exact product, fraction 0.
  EXPECT_EQ(NominalTheoreticalPhase(1000000001, 10000.0L).High, 10000000010000);
  EXPECT_EQ(NominalTheoreticalPhase(1000000001, 10000.0L).Low, 0.0);
  // The 10 MHz phase is rounded to whole periods.
  const Phase tenMHz = TenMHzTheoreticalPhase(3, 0.5L);
  EXPECT_EQ(tenMHz.High, 2);
  EXPECT_EQ(tenMHz.Low, 0.0);
  EXPECT_EQ(TenMHzTheoreticalPhase(1000000001, 10000.0L).High, 10000000010000);
}

// ---- millisecond frequency --------------------------------------------------------------------

struct FrequencyCase {
  const char* Name;
  double Step;
  long double Factor;
  double Expected;
};

const FrequencyCase kFrequencyCases[] = {
    {"HalfPeriod", 10000.5, 1.0L, 10000500.0},
    {"BelowWindow", 1.0, 1.0L, TQV_RawData::kMinFrequency},
    {"AboveWindow", 200000.0, 1.0L, TQV_RawData::kMaxFrequency},
    {"BelowWindowWithWBR", 1.0, 2.0L, 1000.0},
    {"AboveWindowWithWBR", 200000.0, 2.0L, 2e8},
};

class RawFrequencyTest : public testing::TestWithParam<FrequencyCase> {};

TEST_P(RawFrequencyTest, IncrementPerMillisecondIsTheFrequency) {
  const FrequencyCase& c = GetParam();
  TQV_RawData raw;
  raw.SetWBRFactor(1, c.Factor);
  PhaseMillisecond(raw, {1e6});
  EXPECT_EQ(raw.GetFreqRaw(1), 0.0);  // the first millisecond after a reset
  PhaseMillisecond(raw, {1e6 + c.Step});
  EXPECT_DOUBLE_EQ(raw.GetFreqRaw(1), c.Expected);
}

INSTANTIATE_TEST_SUITE_P(Window, RawFrequencyTest, testing::ValuesIn(kFrequencyCases),
                         [](const testing::TestParamInfo<FrequencyCase>& p) {
                           return p.param.Name;
                         });

TEST(RawDataTest, NonFiniteFrequencyKeepsTheLastOneAndIsLogged) {
  test::CapturingLogger logger;
  TQV_RawData raw(logger.Id());
  PhaseMillisecond(raw, {1e6});
  PhaseMillisecond(raw, {1e6 + 5000});
  PhaseMillisecond(raw, {std::numeric_limits<double>::quiet_NaN()});
  EXPECT_EQ(raw.GetFreqRaw(1), 5e6);
  EXPECT_TRUE(logger.HasLine("ERROR: TQV_RawData.AddPhase PhaseDiff failed"));
  EXPECT_TRUE(logger.HasLineStartingWith("ERROR: TQV_RawData.AddPhase Kanal=1, aPhase="));
}

struct DigitsCase {
  double Frequency;
  int Decimals;
};

TEST(RawDataTest, PostDecimalDigitsFollowTheFrequency) {
  const DigitsCase cases[] = {{131072000, 7}, {8000000, 7}, {7999990, 8}, {1000000, 8}, {999990, 9},
                              {128000, 9},    {127990, 10}, {16000, 10},  {15990, 11},  {4000, 11}};
  for (const DigitsCase& c : cases) {
    TQV_RawData raw;
    PhaseMillisecond(raw, {1e6});
    PhaseMillisecond(raw, {1e6 + c.Frequency / 1000.0});
    ASSERT_NEAR(raw.GetFreqRaw(1), c.Frequency, 1e-3);
    EXPECT_EQ(raw.GetPostDecDigits(1), c.Decimals) << c.Frequency;
  }
  EXPECT_EQ(TQV_RawData().GetPostDecDigits(25), 11);
}

// ---- intervals ------------------------------------------------------------------------------

TEST(RawDataTest, IntervalResultIsTheMeanOrTheLastMillisecond) {
  for (const bool average : {true, false}) {
    TQV_RawData raw;
    raw.SetRawMs(10);
    raw.SetRawAvg(average);
    EXPECT_FALSE(raw.IsPhaseValid());  // no interval completed since the reset
    for (int interval = 0; interval < 2; ++interval) {
      double sum = 0.0;
      double last = 0.0;
      for (int ms = 0; ms < 10; ++ms) {
        last = 1e6 + 10000.25 * (interval * 10 + ms);
        sum += last;
        PhaseMillisecond(raw, {last});
        EXPECT_EQ(raw.IsPhaseValid(), ms == 9) << ms;
      }
      EXPECT_DOUBLE_EQ(raw.GetPhase(1).ToDouble(), average ? sum / 10.0 : last);
    }
  }
}

TEST(RawDataTest, PhaseDifferencesStartAtZeroAfterAReset) {
  TQV_RawData raw;
  raw.SetRawMs(2);
  const auto phases = [](int ms) {
    return std::vector<double>{1e6 + 100.0 * ms, 3e6 + 100.5 * ms, 7e6 + 101.0 * ms};
  };
  for (int ms = 0; ms < 2; ++ms) PhaseMillisecond(raw, phases(ms));
  // Zero points come with the first interval result, not from cleared phases.
  for (int k = 1; k <= 3; ++k) EXPECT_TRUE(raw.GetPhaseDiff(k).IsCleared()) << k;
  for (int ms = 2; ms < 4; ++ms) PhaseMillisecond(raw, phases(ms));
  EXPECT_DOUBLE_EQ(raw.GetPhaseDiff(2).ToDouble(), 2 * 0.5);
  EXPECT_DOUBLE_EQ(raw.GetPhaseDiff(3).ToDouble(), 2 * 1.0);
  EXPECT_DOUBLE_EQ(raw.GetPhasePreDiff(3).ToDouble(), 2 * 0.5);

  raw.SetPhaseDiffResetted();
  PhaseMillisecond(raw, phases(4));
  for (int k = 1; k <= 3; ++k) {
    EXPECT_TRUE(raw.GetPhaseDiff(k).IsCleared()) << k;
    EXPECT_TRUE(raw.GetPhasePreDiff(k).IsCleared()) << k;
  }
  PhaseMillisecond(raw, phases(5));
  EXPECT_DOUBLE_EQ(raw.GetPhaseDiff(3).ToDouble(), 2 * 1.0);
}

// The report path: a millisecond of 24 channels allocates nothing.
TEST(RawDataTest, MillisecondsAllocateNothing) {
  TQV_RawData raw;
  raw.SetRawMs(10);
  raw.SetRawAvg(true);
  for (int k = 1; k <= 24; ++k) raw.SetNomFreq(k, 10e6);
  std::size_t before = 0;
  for (int ms = 0; ms < 500; ++ms) {
    if (ms == 20) before = test::ThreadAllocations();
    raw.BeginCalculation();
    for (int k = 1; k <= 24; ++k) {
      raw.Calculate(k, static_cast<std::uint16_t>(ms & 0xFFF),
                    static_cast<std::uint16_t>(ms & 0x1FFF),
                    static_cast<std::uint16_t>((ms * 10001) & 0xFFFF));
    }
    raw.EndCalculation();
  }
  EXPECT_EQ(test::ThreadAllocations() - before, 0u);
  EXPECT_NE(raw.GetFreqRaw(24), 0.0);
  EXPECT_EQ(raw.GetT1T2T3(24).size(), 16u);
}

// ---- settings and bounds --------------------------------------------------------------------

TEST(RawDataTest, OnlyChangedSettingsReset) {
  test::CapturingLogger logger;
  TQV_RawData raw(logger.Id());
  raw.SetRawMs(5);
  PhaseMillisecond(raw, {1e6});
  PhaseMillisecond(raw, {1e6 + 5000});
  raw.SetRawMs(5);
  raw.SetRawAvg(raw.RawAvg());
  raw.SetRef20MHz(raw.Ref20MHz());
  EXPECT_EQ(raw.GetFreqRaw(1), 5e6);
  raw.SetRawMs(0);
  EXPECT_EQ(raw.RawMs(), 1);
  EXPECT_EQ(raw.GetFreqRaw(1), 0.0);
  raw.SetRawAvg(!raw.RawAvg());
  raw.SetRef20MHz(!raw.Ref20MHz());
  EXPECT_TRUE(logger.HasLine("TQV_RawData.SetRawMs: old=1 new=5"));
  EXPECT_TRUE(logger.HasLine("TQV_RawData.SetRawMs: 0 below 1 -> 1"));
  EXPECT_TRUE(logger.HasLine("TQV_RawData.SetRawMs: old=5 new=1"));
  EXPECT_TRUE(logger.HasLine("TQV_RawData.SetRawAvg: old=False new=True"));
  EXPECT_TRUE(logger.HasLine("TQV_RawData.SetRef20MHz True"));
  EXPECT_EQ(logger.CountLines("TQV_RawData.Reset"), 5);
}

TEST(RawDataTest, ChannelsOutsideTheRangeAreIgnored) {
  TQV_RawData raw;
  raw.Calculate(0, 1, 2, 3);
  raw.Calculate(25, 1, 2, 3);
  raw.AddPhase(MakePhase(5, 0.5), -1);
  raw.SetNomFreq(25, 1e6);
  raw.SetWBRFactor(0, 3.0L);
  EXPECT_EQ(raw.GetWBRFactor(0), 1.0L);
  EXPECT_EQ(raw.GetNomFreq(25), 0.0);
  for (const int k : {0, 25}) {
    EXPECT_TRUE(raw.GetPhase(k).IsCleared());
    EXPECT_TRUE(raw.GetPhaseRaw(k).IsCleared());
    EXPECT_EQ(raw.GetFreqRaw(k), 0.0);
    EXPECT_EQ(raw.GetT1T2T3(k), "");
  }
  EXPECT_EQ(raw.GetT1T2T3(1), "");  // no reading yet
}

}  // namespace
}  // namespace zyn
