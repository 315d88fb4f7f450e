/*
 * Tests TQV_AllanPlot, which draws measurement curves into a QImage on a logarithmic grid: tau
 * indices run along x in 1-2-5 steps, powers of ten along y. Scaling follows a fixed call order:
 * BeginMinMax, one SetMinMax per channel, then EndMinMax, which returns whether the automatic
 * scale moved. Curves and persistence bands are drawn between BeginDraw and EndDraw. The tests
 * read pixel positions and pixel colours from Picture() to check geometry, grid styles, labels,
 * scaling rules, gaps at bad values, the error text and JPEG saving.
 */
#include "ui/QV_AllanPlot.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <set>
#include <vector>

#include "support/TempFolder.h"

namespace zyn {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The value lies in the middle byte, so it reads as green in either byte order, and it equals
// kGreenRgb without alpha.
constexpr TColor kGreen = 0x00FF00;
constexpr QRgb kBlack = 0xFF000000;
constexpr QRgb kWhite = 0xFFFFFFFF;
constexpr QRgb kSilver = 0xFFC0C0C0;
constexpr QRgb kGreenRgb = 0xFF00FF00;
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A plot of `width` x `height` with the automatic scale 10^bottom .. 10^top and values up to
// tau index `lastTau`.
void ScalePlot(TQV_AllanPlot& plot, int bottom, int top, int lastTau = 18) {
  // One channel sets both the decade range and the last tau index. The return value of EndMinMax
  // is ignored here.
  plot.BeginMinMax();
  plot.SetMinMax(TAllanMinMax{lastTau, bottom, top});
  plot.EndMinMax();
}

// The colours of a row between two x positions, or of a column between two y positions.
std::set<QRgb> RowColours(const QImage& image, int y, int x0, int x1) {
  std::set<QRgb> colours;
  for (int x = x0; x <= x1; ++x) colours.insert(image.pixel(x, y));
  return colours;
}
std::set<QRgb> ColumnColours(const QImage& image, int x, int y0, int y1) {
  std::set<QRgb> colours;
  for (int y = y0; y <= y1; ++y) colours.insert(image.pixel(x, y));
  return colours;
}

// Counts matching pixels over the full image height for every column from x0 to x1 inclusive.
int CountColour(const QImage& image, QRgb colour, int x0, int x1) {
  int count = 0;
  for (int x = x0; x <= x1; ++x) {
    for (int y = 0; y < image.height(); ++y) count += image.pixel(x, y) == colour ? 1 : 0;
  }
  return count;
}

struct TGeometryCase {
  int Width;
  int Height;
  int Right;
  std::vector<int> FirstXPixels;  // taus 0..3
  int LastXPixel;
  std::vector<int> FirstYPixels;  // 1, 2, 5 x 10^-12, 10^-11
  int TopYPixel;
};

class AllanPlotGeometryTest : public ::testing::TestWithParam<TGeometryCase> {};

// The positions are rounded to the nearest pixel. At 100 pixels per decade, tau 2 lies at 60 + 100
// × log10 2 = 90.1, giving 90, and tau 5 at 129.9, giving 130. At 116 pixels per decade, 2 ×
// 10^-12 lies at 390 − 34.9, giving 355. The top lands at 390 − 3 × 116 = 42, not at Top() 40,
// because a decade gets a whole number of pixels.
TEST_P(AllanPlotGeometryTest, TauAndDecadePositionsFollowTheSize) {
  const TGeometryCase& c = GetParam();
  TQV_AllanPlot plot;
  plot.SetSize(c.Width, c.Height);
  ScalePlot(plot, -12, -9);
  EXPECT_EQ(plot.Top(), 40);
  EXPECT_EQ(plot.Bottom(), c.Height - 50);
  EXPECT_EQ(plot.Right(), c.Right);
  EXPECT_THAT((std::vector<int>{plot.XPixel(0), plot.XPixel(1), plot.XPixel(2), plot.XPixel(3)}),
              ElementsAreArray(c.FirstXPixels));
  EXPECT_EQ(plot.XPixel(18), c.LastXPixel);
  // Three decades give 1, 2 and 5 for each, nine positions, plus the top line.
  ASSERT_EQ(plot.YPixels().size(), 10u) << "3 decades: 3 x 3 + 1 positions";
  EXPECT_THAT(std::vector<int>(plot.YPixels().begin(), plot.YPixels().begin() + 4),
              ElementsAreArray(c.FirstYPixels));
  EXPECT_EQ(plot.YPixels().back(), c.TopYPixel);
}

INSTANTIATE_TEST_SUITE_P(
    TwoSizes, AllanPlotGeometryTest,
    ::testing::Values(
        // 600 pixels of tau axis, 100 per decade; (390 - 40) div 3 = 116 per decade.
        TGeometryCase{690, 440, 660, {60, 90, 130, 160}, 660, {390, 355, 309, 274}, 42},
        // (400 - 90) div 6 = 51 per decade; (250 - 40) div 3 = 70 per decade.
        TGeometryCase{400, 300, 366, {60, 75, 96, 111}, 366, {250, 229, 201, 180}, 40}));

// The ranges are checked between the neighbouring grid lines, so crossing lines do not mix in.
// Decade lines are solid black, and 2 and 5 lines alternate white and silver.
TEST(AllanPlotAxesTest, DecadesAreSolidBlackAndTwoAndFiveDottedSilver) {
  TQV_AllanPlot plot;
  plot.SetSize(690, 440);
  ScalePlot(plot, -12, -9);
  const QImage& image = plot.Picture();
  const std::vector<int>& y = plot.YPixels();
  // Between the horizontal lines of 10^-12 and 2 x 10^-12.
  const int y0 = y[1] + 1;
  const int y1 = y[0] - 1;
  EXPECT_THAT(ColumnColours(image, plot.XPixel(0), y0, y1), ElementsAre(kBlack));
  EXPECT_THAT(ColumnColours(image, plot.XPixel(3), y0, y1), ElementsAre(kBlack));
  for (const int tau : {1, 2, 4, 5}) {
    EXPECT_EQ(ColumnColours(image, plot.XPixel(tau), y0, y1), (std::set<QRgb>{kWhite, kSilver}))
        << "tau index " << tau;
  }
  // Between the vertical lines of taus 0 and 1.
  const int x0 = plot.XPixel(0) + 1;
  const int x1 = plot.XPixel(1) - 1;
  EXPECT_THAT(RowColours(image, y[0], x0, x1), ElementsAre(kBlack));
  EXPECT_THAT(RowColours(image, y[3], x0, x1), ElementsAre(kBlack));
  EXPECT_THAT(RowColours(image, y.back(), x0, x1), ElementsAre(kBlack));
  EXPECT_EQ(RowColours(image, y[1], x0, x1), (std::set<QRgb>{kWhite, kSilver}));
  EXPECT_EQ(RowColours(image, y[2], x0, x1), (std::set<QRgb>{kWhite, kSilver}));
}

// TauLabels returns a reference, so later SetIntervalMs calls show through it. Index 0 is the
// interval itself, 9 is a thousand times it and 18 a million times it.
TEST(AllanPlotAxesTest, TauLabelsAreSecondsInExponentForm) {
  TQV_AllanPlot plot;
  plot.SetIntervalMs(1000);
  const auto& labels = plot.TauLabels();
  EXPECT_EQ(labels[0], "1.0E+00");
  EXPECT_EQ(labels[1], "2.0E+00");
  EXPECT_EQ(labels[2], "5.0E+00");
  EXPECT_EQ(labels[9], "1.0E+03");
  EXPECT_EQ(labels[18], "1.0E+06");
  plot.SetIntervalMs(100);
  EXPECT_EQ(labels[0], "1.0E-01");
  EXPECT_EQ(labels[18], "1.0E+05");
  plot.SetIntervalMs(0);
  EXPECT_EQ(labels[0], "1.0E-01") << "a zero interval is refused";
}

struct TAutoScaleCase {
  int Bottom;
  int Top;
  bool Changes;
};

class AllanPlotAutoScaleTest : public ::testing::TestWithParam<TAutoScaleCase> {};

// The starting scale is -12 to -9. Any growth changes it at once. Shrinking one end by one decade
// keeps it, while shrinking by two decades, to -10 at the bottom or -11 at the top, applies the
// new range.
TEST_P(AllanPlotAutoScaleTest, GrowsAtOnceAndShrinksOnlyByMoreThanOneDecade) {
  const TAutoScaleCase& c = GetParam();
  TQV_AllanPlot plot;
  plot.SetSize(400, 300);
  ScalePlot(plot, -12, -9);
  plot.BeginMinMax();
  plot.SetMinMax(TAllanMinMax{3, c.Bottom, c.Top});
  EXPECT_EQ(plot.EndMinMax(), c.Changes);
  EXPECT_EQ(plot.Scale().PowerMin, c.Changes ? c.Bottom : -12);
  EXPECT_EQ(plot.Scale().PowerMax, c.Changes ? c.Top : -9);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AllanPlotAutoScaleTest,
    ::testing::Values(TAutoScaleCase{-12, -9, false}, TAutoScaleCase{-11, -9, false},
                      TAutoScaleCase{-12, -10, false}, TAutoScaleCase{-13, -9, true},
                      TAutoScaleCase{-12, -8, true}, TAutoScaleCase{-10, -9, true},
                      TAutoScaleCase{-12, -11, true}));

// The empty TAllanMinMax adds nothing. The result spans the outer ends of both channels, -13 to
// -10, and takes the larger last tau, 4.
TEST(AllanPlotScaleTest, ChannelsWidenTheCollectedScaleAndChannelsWithoutValuesAddNothing) {
  TQV_AllanPlot plot;
  plot.SetSize(400, 300);
  plot.BeginMinMax();
  plot.SetMinMax(TAllanMinMax{2, -11, -10});
  plot.SetMinMax(TAllanMinMax{});
  plot.SetMinMax(TAllanMinMax{4, -13, -12});
  EXPECT_TRUE(plot.EndMinMax());
  EXPECT_EQ(plot.Scale().PowerMin, -13);
  EXPECT_EQ(plot.Scale().PowerMax, -10);
  EXPECT_EQ(plot.LastTau(), 4);
}

// The manual range is stored but unused until stManual is chosen, giving -5 − (−15) = 10 decades.
// Results collected while manual do not move the scale, yet they take effect once automatic is
// chosen again.
TEST(AllanPlotScaleTest, ManualScaleHoldsUntilAutomaticIsChosenAgain) {
  TQV_AllanPlot plot;
  plot.SetSize(400, 300);
  ScalePlot(plot, -12, -9);
  plot.SetManualScale(-15, -5);
  EXPECT_EQ(plot.Scale().PowerMin, -12) << "stored only while automatic";
  plot.SetScaleType(stManual);
  EXPECT_EQ(plot.Scale().PowerMin, -15);
  EXPECT_EQ(plot.Scale().AnzDekaden, 10);
  ScalePlot(plot, -20, -1);
  EXPECT_EQ(plot.Scale().PowerMin, -15) << "results do not move a manual scale";
  plot.SetScaleType(stAuto);
  EXPECT_EQ(plot.Scale().PowerMin, -20);
}

// Points at taus 0, 1 and 2 of a -12..-9 plot; the middle one varies.
class AllanPlotCurveTest : public ::testing::TestWithParam<double> {};

// The middle value lies outside -12 to -9 or is not finite. The checked span leaves out each drawn
// circle, so any green there would be a line to or around the missing point.
TEST_P(AllanPlotCurveTest, APointOutsideTheScaleBreaksTheLineAndIsNotDrawn) {
  TQV_AllanPlot plot;
  plot.SetSize(690, 440);
  ScalePlot(plot, -12, -9, 2);
  plot.BeginDraw();
  plot.DrawMeasurement(std::vector<double>{-11.0, GetParam(), -10.0}, kGreen);
  plot.EndDraw();
  const QImage& image = plot.Picture();
  const int radius = TQV_AllanPlot::kCircleRadius;
  EXPECT_GT(CountColour(image, kGreenRgb, plot.XPixel(0) - radius, plot.XPixel(0) + radius), 0);
  EXPECT_GT(CountColour(image, kGreenRgb, plot.XPixel(2) - radius, plot.XPixel(2) + radius), 0);
  EXPECT_EQ(CountColour(image, kGreenRgb, plot.XPixel(0) + radius + 1, plot.XPixel(2) - radius - 1),
            0)
      << "no line to, through or around the missing point";
}

INSTANTIATE_TEST_SUITE_P(OutsideOrNoValue, AllanPlotCurveTest,
                         ::testing::Values(-13.0, -8.5, 0.0, 1e300, -1e300, kInf, -kInf, kNaN));

// Only tau indices up to 2 are scaled, so the fourth value, -9.5, at tau 3 draws nothing.
TEST(AllanPlotCurveTest, PointsInsideAreJoined) {
  TQV_AllanPlot plot;
  plot.SetSize(690, 440);
  ScalePlot(plot, -12, -9, 2);
  plot.BeginDraw();
  plot.DrawMeasurement(std::vector<double>{-11.0, -10.5, -10.0, -9.5}, kGreen);
  plot.EndDraw();
  const QImage& image = plot.Picture();
  EXPECT_GT(CountColour(image, kGreenRgb, plot.XPixel(0) + 4, plot.XPixel(2) - 4), 0);
  EXPECT_EQ(CountColour(image, kGreenRgb, plot.XPixel(2) + 4, plot.Right()), 0)
      << "nothing beyond the last tau";
}

struct TNoCurveCase {
  const char* Name;
  int Width;
  int Height;
  bool WithDecades;
};

class AllanPlotNoCurveTest : public ::testing::TestWithParam<TNoCurveCase> {};

// A width of 89 or a height of 60 leaves no room for the plot. INT_MAX above INT_MIN gives no
// decade range. In each case CanDrawCurves is false and neither kind of draw leaves any green.
TEST_P(AllanPlotNoCurveTest, DrawsNoCurveAndDividesByNothing) {
  const TNoCurveCase& c = GetParam();
  TQV_AllanPlot plot;
  plot.SetSize(c.Width, c.Height);
  if (c.WithDecades) {
    ScalePlot(plot, -12, -9, 2);
  } else {
    plot.BeginMinMax();
    plot.SetMinMax(TAllanMinMax{2, INT_MAX, INT_MIN});
    plot.EndMinMax();
  }
  EXPECT_FALSE(plot.CanDrawCurves());
  plot.BeginDraw();
  plot.DrawMeasurement(std::vector<double>{-11.0, -10.5, -10.0}, kGreen);
  plot.DrawPersist(std::vector<TAllanPersistEntry>{{-10.0, -11.0, 0}, {-10.0, -11.0, 1}}, kGreen);
  plot.EndDraw();
  EXPECT_EQ(CountColour(plot.Picture(), kGreenRgb, 0, plot.Width() - 1), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, AllanPlotNoCurveTest,
                         ::testing::Values(TNoCurveCase{"narrow", 89, 300, true},
                                           TNoCurveCase{"flat", 400, 60, true},
                                           TNoCurveCase{"no decades", 400, 300, false}),
                         [](const auto& param) {
                           // Test names may hold only letters, digits and underscores, so the
                           // spaces are replaced.
                           std::string name = param.param.Name;
                           std::replace(name.begin(), name.end(), ' ', '_');
                           return name;
                         });

// The entry at tau 2 is NaN, so the band runs from tau 0 to tau 1 and nothing is drawn from tau 1
// to tau 3.
TEST(AllanPlotPersistTest, BandsAreDrawnAndStopAtMissingEntries) {
  TQV_AllanPlot plot;
  plot.SetSize(690, 440);
  ScalePlot(plot, -12, -9, 3);
  plot.BeginDraw();
  plot.DrawPersist(
      std::vector<TAllanPersistEntry>{
          {-10.0, -11.0, 0}, {-10.2, -11.2, 1}, {kNaN, kNaN, 2}, {-10.0, -11.0, 3}},
      kGreen);
  plot.EndDraw();
  const QImage& image = plot.Picture();
  EXPECT_GT(CountColour(image, kGreenRgb, plot.XPixel(0) + 1, plot.XPixel(1) - 1), 0);
  EXPECT_EQ(CountColour(image, kGreenRgb, plot.XPixel(1) + 1, plot.XPixel(3) - 1), 0);
}

// The error text is the only red in the picture. It survives a curve redraw and a resize, and only
// ClearErrorText removes it.
TEST(AllanPlotErrorTextTest, StaysThroughRedrawsUntilCleared) {
  TQV_AllanPlot plot;
  plot.SetSize(690, 440);
  ScalePlot(plot, -12, -9, 2);
  const QRgb red = 0xFFFF0000;
  const auto redPixels = [&] { return CountColour(plot.Picture(), red, 0, plot.Width() - 1); };
  EXPECT_EQ(redPixels(), 0);
  plot.DrawErrorText("No Frequency values for Phase Difference report modes");
  EXPECT_GT(redPixels(), 0);
  plot.BeginDraw();
  plot.DrawMeasurement(std::vector<double>{-11.0, -10.5, -10.0}, kGreen);
  plot.EndDraw();
  plot.SetSize(600, 400);
  EXPECT_GT(redPixels(), 0) << "after a redraw and a resize";
  plot.ClearErrorText();
  EXPECT_EQ(redPixels(), 0);
}

// The file is read back as a JPEG of the same size. A folder that does not exist makes SaveJPG
// return false.
TEST(AllanPlotSaveTest, SavesAJpegOfThePicture) {
  test::TempFolder folder;
  TQV_AllanPlot plot;
  plot.SetSize(400, 300);
  ScalePlot(plot, -12, -9, 2);
  ASSERT_TRUE(plot.SaveJPG(folder.File("plot.jpg")));
  const QImage read(QString::fromStdString(folder.File("plot.jpg")), "JPG");
  EXPECT_EQ(read.size(), QSize(400, 300));
  EXPECT_FALSE(plot.SaveJPG(folder.File("missing/plot.jpg")));
}

}  // namespace
}  // namespace zyn
