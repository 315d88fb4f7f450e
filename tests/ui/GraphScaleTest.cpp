/*
 * Checks the graph scale arithmetic: stepping a range through the 1-2-5 sequence, mapping values
 * to pixels, the centre value and the mode table. A range is a mantissa RangeDiff of 1, 2 or 5 and
 * a power of ten RangeFaktor, and every step is expected to keep UnitsPerDiv equal to RangeDiff ×
 * 10^RangeFaktor. DoRangeTest runs one DoRange call per table row, from a start range set with
 * SetRange.
 */
#include "ui/GraphScale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace zyn {
namespace {

// Diff and Faktor are the arguments to DoRange. The Start and Expected pairs are ranges as
// mantissa and power of ten.
struct TRangeStep {
  const char* Name;
  int Mode;
  int StartDiff;
  int StartFaktor;
  int Diff;
  int Faktor;
  int ExpectedDiff;
  int ExpectedFaktor;
};

class DoRangeTest : public ::testing::TestWithParam<TRangeStep> {};

TEST_P(DoRangeTest, StepsTheOneTwoFiveSequenceWithinTheModeLimits) {
  const TRangeStep& step = GetParam();
  TScaleInfo scale;
  scale.SetRange(step.StartDiff, step.StartFaktor);
  scale.DoRange(step.Diff, step.Faktor, step.Mode);
  EXPECT_EQ(scale.RangeDiff, step.ExpectedDiff);
  EXPECT_EQ(scale.RangeFaktor, step.ExpectedFaktor);
  // For example, 5 and -9 give 5e-9 units per division.
  EXPECT_DOUBLE_EQ(scale.UnitsPerDiv, step.ExpectedDiff * std::pow(10.0, step.ExpectedFaktor));
}

// A Diff of ±1 moves one place in 1, 2, 5 and a Faktor of ±1 moves one decade, so 1e-9 minus one
// gives 5e-10. Each mode has limits: gmPhase bottoms at 1e-15 and gmFreqRel tops at 5e-1. A decade
// up from 2e-1 in gmFreqRel ends at the 5e-1 limit rather than staying put.
const TRangeStep kRangeSteps[] = {
    {"PlusFrom1ns", gmPhase, 1, -9, 1, 0, 2, -9},
    {"PlusFrom2ns", gmPhase, 2, -9, 1, 0, 5, -9},
    {"PlusFrom5ns", gmPhase, 5, -9, 1, 0, 1, -8},
    {"PlusPlusFrom1ns", gmPhase, 1, -9, 0, 1, 1, -8},
    {"MinusFrom1ns", gmPhase, 1, -9, -1, 0, 5, -10},
    {"MinusMinusFrom2ns", gmPhase, 2, -9, 0, -1, 2, -10},
    {"MinusAtLowestStays", gmPhase, 1, -15, -1, 0, 1, -15},
    {"MinusMinusAtLowestStays", gmPhase, 1, -15, 0, -1, 1, -15},
    {"RelativeFrequencyStopsAtHalf", gmFreqRel, 5, -1, 1, 0, 5, -1},
    {"RelativeFrequencyPlusPlusStops", gmFreqRel, 2, -1, 0, 1, 5, -1},
    {"RelativeFrequencyReachesHalf", gmFreqRel, 2, -1, 1, 0, 5, -1},
    {"FrequencyAtTopStays", gmFreqAbs, 5, 8, 1, 0, 5, 8},
    {"IntervalDifferenceBottom", gmGTVdiff, 1, -11, -1, 0, 1, -11},
    {"SensorBottom", gmSensor, 1, -3, 0, -1, 1, -3},
};

// Each instance is named by the row's Name field.
INSTANTIATE_TEST_SUITE_P(Table, DoRangeTest, ::testing::ValuesIn(kRangeSteps),
                         [](const auto& step) { return std::string(step.param.Name); });

TEST(GraphScaleTest, OnePlusAfterAnotherWalksFromOneToTenNanoseconds) {
  TScaleInfo scale;
  scale.SetRange(1, -9);
  std::vector<double> seen;
  for (int i = 0; i < 3; ++i) {
    scale.DoRange(1, 0, gmPhase);
    seen.push_back(scale.UnitsPerDiv);
  }
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_DOUBLE_EQ(seen[0], 2e-9);
  EXPECT_DOUBLE_EQ(seen[1], 5e-9);
  EXPECT_DOUBLE_EQ(seen[2], 1e-8);
}

// The value given is one division away from a centre of 0, so it must land 100 pixels off, and the
// value at the centre must give 0. Phase in ps against seconds: 1000 ps is 1e-9 s, one division at
// 1e-9.
TEST(GraphScaleTest, OneDivisionIsOneHundredPixelsInTheUnitOfEachMode) {
  struct TCase {
    int Mode;
    double Value;
    double UnitsPerDiv;
  };
  // Phase values are held in ps and GTV differences in ns, scales are in seconds.
  const TCase cases[] = {
      {gmPhase, 1000.0, 1e-9},     {gmPhaseTheo, 1000.0, 1e-9},
      {gmPhaseTrim, 1000.0, 1e-9}, {gmPhasePredecessor, 1000.0, 1e-9},
      {gmGTVdiff, 10.0, 1e-8},     {gmFreqAbs, 1e-3, 1e-3},
      {gmFreqRel, 1e-9, 1e-9},     {gmSensor, 0.02, 0.02},
  };
  for (const TCase& c : cases) {
    EXPECT_NEAR(GraphValueToPixelOffset(c.Mode, c.Value, 0.0, c.UnitsPerDiv), 100.0, 1e-9)
        << "mode " << c.Mode;
    EXPECT_NEAR(GraphValueToPixelOffset(c.Mode, c.Value, c.Value, c.UnitsPerDiv), 0.0, 1e-9)
        << "mode " << c.Mode << " at the centre";
  }
}

// The centre is AvgValue minus OffsetDiv divisions: 1 - 2 × 2e-3.
TEST(GraphScaleTest, CenterValueMovesByWholeDivisions) {
  TScaleInfo scale;
  scale.SetRange(2, -3);
  scale.AvgValue = 1.0;
  scale.OffsetDiv = 2;
  EXPECT_DOUBLE_EQ(scale.CenterVal(), 1.0 - 4e-3);
}

TEST(GraphScaleTest, ModeTableGivesDefaultScalesAndUnits) {
  EXPECT_EQ(GraphicModeInfo(gmGTVdiff).DefaultFaktor, -8);
  EXPECT_EQ(GraphicModeInfo(gmFreqAbs).Unit, "Hz");
  EXPECT_EQ(GraphicModeInfo(gmFreqRel).Unit, "%");
  EXPECT_EQ(GraphicModeInfo(gmSensor).DefaultDiff, 2);
  // An unknown mode such as 99 falls back to the gmPhase entry, and 8 is not a graphic mode.
  EXPECT_EQ(GraphicModeInfo(99).TitleCaption, GraphicModeInfo(gmPhase).TitleCaption);
  EXPECT_FALSE(IsGraphicMode(8));
}

}  // namespace
}  // namespace zyn
