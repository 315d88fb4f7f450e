/*
 * Tests TQV_Plot, which draws measurements into a transparent graph layer and composes a full
 * Picture around it. The layer has one column per measurement (MeasCount wide) and PlotRows rows;
 * the Picture adds the grid, axis labels, cursor and texts. DrawMeasurement takes an axis, the
 * offsets, a start column, a channel and a colour, with an optional persist store. It joins each
 * point to the channel's previous row with a vertical run and returns the next column, wrapping to
 * 0 at the right edge. Tests read the layer back by alpha, and two parameter tables cover drawing
 * runs and label formats.
 */
#include "ui/QV_Plot.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QPainter>
#include <cmath>
#include <limits>
#include <vector>

#include "ui/PersistColumns.h"
#include "ui/QtColor.h"

namespace zyn {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

constexpr TColor kRed = 0x0000FF;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The graph layer rows that are painted in one data column.
std::vector<int> PaintedRows(const TQV_Plot& plot, int column) {
  // Any pixel with non-zero alpha counts as painted, so the check relies on the layer starting
  // fully transparent and ignores colour.
  std::vector<int> rows;
  const QImage& layer = plot.GraphLayer();
  for (int y = 0; y < layer.height(); ++y) {
    if (qAlpha(layer.pixel(column, y)) != 0) rows.push_back(y);
  }
  return rows;
}

std::vector<int> RowRun(int from, int to) {
  std::vector<int> rows;
  // The run includes both ends and ignores their order, so RowRun(-11, -10) and RowRun(-10, -11)
  // both give {-11, -10}.
  for (int y = std::min(from, to); y <= std::max(from, to); ++y) rows.push_back(y);
  return rows;
}

class QV_PlotTest : public ::testing::Test {
 protected:
  QV_PlotTest() { plot.SetSize(640, 480); }

  // Layer row 0 lies at picture row PlotTop, so the centre line's layer row is Mitte minus
  // PlotTop.
  int MitteRow() const { return plot.Mitte() - plot.PlotTop(); }

  TQV_Plot plot;
};

TEST_F(QV_PlotTest, GeometryKeepsDataInsideThePicture) {
  EXPECT_GT(plot.PlotLeft(), 0);
  EXPECT_GT(plot.MeasCount(), 400);
  EXPECT_LE(plot.PlotLeft() + plot.MeasCount(), plot.Width());
  EXPECT_EQ(plot.PlotRows(), plot.Unten() - plot.PlotTop());
  EXPECT_EQ(plot.GraphLayer().size(), QSize(plot.MeasCount(), plot.PlotRows()));
  EXPECT_EQ(plot.Picture().size(), QSize(640, 480));

  plot.SetAdjustWidth(true);
  // Adjusting the width rounds the data column count to a multiple of 256.
  EXPECT_EQ(plot.MeasCount() % 256, 0);
}

TEST_F(QV_PlotTest, GridLinesEveryDivisionOrEveryHalfDivisionOnASmallPlot) {
  const QRgb grid = ToQColor(0xC0C0C0).rgb();
  const QImage& picture = plot.Picture();
  const int x = plot.PlotLeft() + 2;
  // At 480 pixels high, grid lines sit 100 pixels above and below the centre and none at 50. One
  // division is therefore 100 rows here.
  EXPECT_EQ(picture.pixel(x, plot.Mitte() - 100), grid);
  EXPECT_EQ(picture.pixel(x, plot.Mitte() + 100), grid);
  EXPECT_NE(picture.pixel(x, plot.Mitte() - 50), grid);

  plot.SetSize(640, 200);
  // When fewer than 100 rows fit on each side of the centre, half-division lines at 50 pixels are
  // added.
  ASSERT_LT(plot.PlotRows() / 2, 100);
  EXPECT_EQ(plot.Picture().pixel(x, plot.Mitte() - 50), grid);
  // Half-division lines carry half the units of a division.
  plot.SetUnitsPerDiv(TQV_Plot::kAxis1, 1e-9);
  // With 1e-9 units per division, the half-division labels read 0.5 and -0.5. Nonzero labels carry
  // a leading space and the centre label "0" does not.
  EXPECT_THAT(plot.YLabels(TQV_Plot::kAxis1), ElementsAre(" 0.5", "0", " -0.5"));
}

struct TDrawCase {
  const char* Name;
  std::vector<double> Offsets;
  int Kanal;
  // Expected painted rows of data columns 0, 1, ..., relative to the centre row.
  std::vector<std::vector<int>> Columns;
};

class QV_PlotDrawTest : public QV_PlotTest, public ::testing::WithParamInterface<TDrawCase> {};

TEST_P(QV_PlotDrawTest, DrawsTheExpectedRuns) {
  const TDrawCase& c = GetParam();
  // Each case starts at column 0, so without a wrap the returned next column equals the number of
  // offsets.
  const int next = plot.DrawMeasurement(TQV_Plot::kAxis1, c.Offsets, 0, c.Kanal, kRed);
  EXPECT_EQ(next, static_cast<int>(c.Offsets.size()));
  for (std::size_t column = 0; column < c.Columns.size(); ++column) {
    std::vector<int> expected = c.Columns[column];
    for (int& row : expected) row += MitteRow();
    EXPECT_THAT(PaintedRows(plot, static_cast<int>(column)), ElementsAreArray(expected))
        << c.Name << " column " << column;
  }
}

// Traced cases. 100.0 lands 100 rows above the centre. Offsets 10.4 and 10.6 round to rows -10 and
// -11, and column 1 joins them with a two-row run. In JoinsByVerticalRun, column 1 runs from the
// previous 0 up to 30 and column 2 from 30 down to -20. An offset of -100 still fits the 480-pixel
// plot, so it is drawn as a normal run and not pinned.
INSTANTIATE_TEST_SUITE_P(
    Table, QV_PlotDrawTest,
    ::testing::Values(TDrawCase{"OneDivisionUp", {100.0}, 1, {{-100}}},
                      TDrawCase{"RoundsTheOffset", {10.4, 10.6}, 1, {{-10}, RowRun(-11, -10)}},
                      TDrawCase{"JoinsByVerticalRun",
                                {0.0, 30.0, -20.0},
                                1,
                                {{0}, RowRun(-30, 0), RowRun(-30, 20)}},
                      TDrawCase{"EdgeOfThePlotIsNoPin", {0.0, -100.0}, 1, {{0}, RowRun(0, 100)}}),
    [](const ::testing::TestParamInfo<TDrawCase>& param) { return std::string(param.param.Name); });

// Pinned and invalid rows depend on the layer height, so they are checked apart from the table.
TEST_F(QV_PlotTest, PinnedAndInvalidRowsAreTheChannelsEdgeRows) {
  // For channel 3 the top edge row is 3 + 8 and the bottom edge row is PlotRows - 3. Column
  // traces: NaN paints only the top row. 1e6 pins to the top. -1e6 runs from top to bottom. 1e300
  // runs back up. +inf stays on the top row. -inf runs down. -1e300 stays on the bottom row. 0.0
  // runs from the bottom back to the centre.
  const int bottom = plot.PlotRows();
  const std::vector<double> offsets = {kNaN, 1e6, -1e6, 1e300, kInf, -kInf, -1e300, 0.0};
  plot.DrawMeasurement(TQV_Plot::kAxis1, offsets, 0, 3, kRed);
  EXPECT_THAT(PaintedRows(plot, 0), ElementsAre(3 + 8));
  EXPECT_THAT(PaintedRows(plot, 1), ElementsAre(3 + 8));
  EXPECT_THAT(PaintedRows(plot, 2), ElementsAreArray(RowRun(3 + 8, bottom - 3)));
  EXPECT_THAT(PaintedRows(plot, 3), ElementsAreArray(RowRun(3 + 8, bottom - 3)));
  EXPECT_THAT(PaintedRows(plot, 4), ElementsAre(3 + 8));
  EXPECT_THAT(PaintedRows(plot, 5), ElementsAreArray(RowRun(3 + 8, bottom - 3)));
  EXPECT_THAT(PaintedRows(plot, 6), ElementsAre(bottom - 3));
  EXPECT_THAT(PaintedRows(plot, 7), ElementsAreArray(RowRun(MitteRow(), bottom - 3)));
}

TEST_F(QV_PlotTest, NaNBreaksTheLineOnBothSides) {
  plot.DrawMeasurement(TQV_Plot::kAxis1, std::vector<double>{40.0}, 0, 1, kRed);
  plot.DrawMeasurement(TQV_Plot::kAxis1, std::vector<double>{kNaN}, 1, 1, kRed);
  plot.DrawMeasurement(TQV_Plot::kAxis1, std::vector<double>{-40.0}, 2, 1, kRed);
  // The NaN column paints only channel 1's edge row 1 + 8 = 9. The next point at +40 paints alone,
  // not joined to the -40 at column 0.
  EXPECT_THAT(PaintedRows(plot, 1), ElementsAre(9));
  EXPECT_THAT(PaintedRows(plot, 2), ElementsAre(MitteRow() + 40));
}

TEST_F(QV_PlotTest, WrapToColumnZeroDrawsNoConnectingLine) {
  const int last = plot.MeasCount() - 1;
  const int next =
      plot.DrawMeasurement(TQV_Plot::kAxis1, std::vector<double>{0.0, 50.0}, last, 1, kRed);
  EXPECT_EQ(next, 1);
  EXPECT_THAT(PaintedRows(plot, last), ElementsAre(MitteRow()));
  EXPECT_THAT(PaintedRows(plot, 0), ElementsAre(MitteRow() - 50));

  // A call that ends exactly at the edge continues at column 0, again unjoined.
  plot.ClearBitmaps();
  // A single point in the last column returns 0. The later call at column 0 is not joined to it.
  EXPECT_EQ(plot.DrawMeasurement(TQV_Plot::kAxis1, std::vector<double>{0.0}, last, 1, kRed), 0);
  plot.DrawMeasurement(TQV_Plot::kAxis1, std::vector<double>{30.0}, 0, 1, kRed);
  EXPECT_THAT(PaintedRows(plot, 0), ElementsAre(MitteRow() - 30));
}

TEST_F(QV_PlotTest, ResetYOldBreaksOnlyItsChannelAndAxis) {
  for (int kanal : {1, 2}) {
    plot.DrawMeasurement(TQV_Plot::kAxis1, std::vector<double>{0.0}, 0, kanal, kRed);
  }
  // The channel-1 reset on axis 1 breaks only that channel's line. The reset of axis 2 has no
  // channel, and channel 2 on axis 1 still joins its run from 0 down to +60.
  plot.ResetYOld(TQV_Plot::kAxis1, 1);
  plot.ResetYOld(TQV_Plot::kAxis2);
  plot.DrawMeasurement(TQV_Plot::kAxis1, std::vector<double>{60.0}, 1, 1, kRed);
  EXPECT_THAT(PaintedRows(plot, 1), ElementsAre(MitteRow() - 60));
  plot.DrawMeasurement(TQV_Plot::kAxis1, std::vector<double>{-60.0}, 2, 2, kRed);
  EXPECT_THAT(PaintedRows(plot, 2), ElementsAreArray(RowRun(MitteRow(), MitteRow() + 60)));
}

TEST_F(QV_PlotTest, PersistMarksTheDrawnRunsAndIsRedrawnAfterAClear) {
  TPersistColumns persist;
  persist.Resize(plot.MeasCount(), plot.PlotRows());
  // The persist store is sized like the layer and records the rows of each drawn run. In column 6
  // that is the run from 0 up to -20 and nothing below the centre.
  plot.DrawMeasurement(TQV_Plot::kAxis1, std::vector<double>{0.0, 20.0}, 5, 1, kRed, &persist);
  EXPECT_TRUE(persist.Test(6, MitteRow() - 20));
  EXPECT_TRUE(persist.Test(6, MitteRow()));
  EXPECT_FALSE(persist.Test(6, MitteRow() + 1));

  plot.ClearRange(0, plot.MeasCount());
  EXPECT_THAT(PaintedRows(plot, 6), ElementsAre());
  // After the layer is cleared, DrawPersist repaints the marked run from the store in the new
  // colour.
  plot.DrawPersist(TQV_Plot::kAxis1, persist, 5, 2, 0x00FF00);
  EXPECT_THAT(PaintedRows(plot, 6), ElementsAreArray(RowRun(MitteRow() - 20, MitteRow())));
  EXPECT_EQ(plot.GraphLayer().pixel(6, MitteRow()), ToQColor(0x00FF00).rgb());
}

TEST_F(QV_PlotTest, ClearRangeWrapsAndSparesTheRest) {
  const int n = plot.MeasCount();
  std::vector<double> zeros(static_cast<std::size_t>(n), 0.0);
  plot.DrawMeasurement(TQV_Plot::kAxis1, zeros, 0, 1, kRed);
  // Four columns starting at n-2 wrap over the right edge to clear n-2, n-1, 0 and 1. The
  // neighbours n-3 and 2 keep their centre row.
  plot.ClearRange(n - 2, 4);
  for (int column : {n - 2, n - 1, 0, 1}) EXPECT_THAT(PaintedRows(plot, column), ElementsAre());
  for (int column : {n - 3, 2}) EXPECT_THAT(PaintedRows(plot, column), ElementsAre(MitteRow()));
}

TEST_F(QV_PlotTest, PictureShowsGraphCursorAndErrorText) {
  plot.DrawMeasurement(TQV_Plot::kAxis1, std::vector<double>{100.0}, 10, 1, 0x00FF00);
  plot.DrawColoredCursor(20, kRed);
  const QImage& picture = plot.Picture();
  EXPECT_EQ(picture.pixel(plot.PlotLeft() + 10, plot.Mitte() - 100), ToQColor(0x00FF00).rgb());
  // The cursor drawn at column 20 shows up in the picture 30 rows below the centre, in the cursor
  // colour.
  EXPECT_EQ(picture.pixel(plot.PlotLeft() + 20, plot.Mitte() + 30), ToQColor(kRed).rgb());

  auto darkPixels = [&](const QImage& image) {
    int count = 0;
    // The count region starts right of column 30 and stops above 110 rows over the centre. That
    // leaves out the point at +100 and the cursor, so only the error text changes the count, and
    // after ClearBitmaps it returns to the earlier value.
    for (int y = plot.PlotTop(); y < plot.Mitte() - 110; ++y) {
      for (int x = plot.PlotLeft() + 30; x < plot.PlotLeft() + plot.MeasCount(); ++x) {
        count += qGray(image.pixel(x, y)) < 100 ? 1 : 0;
      }
    }
    return count;
  };
  const int before = darkPixels(plot.Picture());
  plot.DrawErrorText(TQV_Plot::kAxis1, "no connection");
  EXPECT_GT(darkPixels(plot.Picture()), before);
  plot.ClearBitmaps();
  EXPECT_EQ(darkPixels(plot.Picture()), before);
}

struct TLabelCase {
  const char* Name;
  double UnitsPerDiv;
  bool ENotation;
  bool Abs;
  double AbsValue;
  char Separator;
  std::string Unit;
  // The labels of the two lines above the centre, the centre and the line below it.
  std::vector<std::string> Around;
};

class QV_PlotLabelTest : public QV_PlotTest, public ::testing::WithParamInterface<TLabelCase> {};

TEST_P(QV_PlotLabelTest, LabelsFollowScaleAndNotation) {
  const TLabelCase& c = GetParam();
  // At 520 pixels high exactly two divisions fit above and below the centre, giving five labels.
  // SetFormatSettings takes the decimal separator first.
  plot.SetSize(640, 520);
  plot.SetUnitText(TQV_Plot::kAxis1, "s");
  plot.SetFormatSettings({c.Separator, '.'});
  plot.SetUnitsPerDiv(TQV_Plot::kAxis1, c.UnitsPerDiv);
  plot.SetENotation(TQV_Plot::kAxis1, c.ENotation);
  plot.SetAbsNotation(TQV_Plot::kAxis1, c.Abs, c.AbsValue);
  const std::vector<std::string> labels = plot.YLabels(TQV_Plot::kAxis1);
  ASSERT_EQ(labels.size(), 5u);  // two divisions above and below the centre
  EXPECT_THAT(std::vector<std::string>(labels.begin(), labels.begin() + 4),
              ElementsAreArray(c.Around));
  EXPECT_EQ(plot.UnitLabel(TQV_Plot::kAxis1), c.Unit);
}

// Traced cases. 2e6 per division picks the M prefix, so the labels read 2 and 4. For 5e-13 the
// labels switch to exponent form at 0.5 ps per division. In Absolute, the centre is 10.5 and each
// 1e-3 division adds 0.001 to it, written with ',' and the plain unit " s". In AbsoluteHuge,
// values of 1.1e9 and above fall into E notation.
INSTANTIATE_TEST_SUITE_P(
    Table, QV_PlotLabelTest,
    ::testing::Values(
        TLabelCase{"Mega", 2e6, false, false, 0, '.', " Ms", {" 4", " 2", "0", " -2"}},
        TLabelCase{"Kilo", 1e3, false, false, 0, '.', " ks", {" 2", " 1", "0", " -1"}},
        TLabelCase{"One", 5.0, false, false, 0, '.', " s", {" 10", " 5", "0", " -5"}},
        TLabelCase{"Milli", 1e-3, false, false, 0, '.', " ms", {" 2", " 1", "0", " -1"}},
        TLabelCase{"Micro", 2e-6, false, false, 0, '.', " µs", {" 4", " 2", "0", " -2"}},
        TLabelCase{"Nano", 1e-9, false, false, 0, '.', " ns", {" 2", " 1", "0", " -1"}},
        TLabelCase{"Pico", 1e-12, false, false, 0, '.', " ps", {" 2", " 1", "0", " -1"}},
        TLabelCase{"TinyValuesInExponentForm",
                   5e-13,
                   false,
                   false,
                   0,
                   '.',
                   " ps",
                   {" 1.0", "5E-01", "0", "-5E-01"}},
        TLabelCase{"Exponent", 5e-9, true, false, 0, ',', " ns", {"1E+01", "5E+00", "0", "-5E+00"}},
        TLabelCase{"Absolute",
                   1e-3,
                   false,
                   true,
                   10.5,
                   ',',
                   " s",
                   {" 10,502", " 10,501", " 10,500", " 10,499"}},
        TLabelCase{"AbsoluteHuge",
                   1e8,
                   false,
                   true,
                   1e9,
                   '.',
                   " s",
                   {"1.2E+09", "1.1E+09", " 1000000000", " 900000000"}}),
    [](const ::testing::TestParamInfo<TLabelCase>& param) {
      return std::string(param.param.Name);
    });

TEST_F(QV_PlotTest, UnitLabelsAboveAndBelowTheAxisInItsColour) {
  plot.SetUnitText(TQV_Plot::kAxis1, "Hz");
  plot.SetUnitColor(TQV_Plot::kAxis1, kRed);
  const QImage& picture = plot.Picture();
  auto reddish = [&](int y0, int y1) {
    int count = 0;
    for (int y = y0; y < y1; ++y) {
      // Only the left margin is scanned, up to four pixels before the data area. The unit text
      // must appear above PlotTop and below Unten, but not beside the plot itself.
      for (int x = 0; x < plot.PlotLeft() - 4; ++x) {
        const QColor c = picture.pixelColor(x, y);
        count += c.red() > 150 && c.green() < 100 && c.blue() < 100 ? 1 : 0;
      }
    }
    return count;
  };
  EXPECT_GT(reddish(0, plot.PlotTop()), 0);
  EXPECT_GT(reddish(plot.Unten() + 1, plot.Height()), 0);
  EXPECT_EQ(reddish(plot.PlotTop() + 20, plot.Unten() - 20), 0);
}

TEST_F(QV_PlotTest, TimeLabelsByIntervalPerPixel) {
  // At the default interval the time axis starts at "0" and counts samples, with "100" among the
  // labels.
  EXPECT_THAT(plot.TimeLabels(), ::testing::Contains("100"));
  EXPECT_EQ(plot.TimeLabels().front(), "0");
  plot.SetIntervalMs(1.0);
  // With 1 ms per sample, the second label reads 0.1 s and follows the decimal separator set in
  // SetFormatSettings. At 100 ms the labels go to 10 s and 20 s.
  EXPECT_EQ(plot.TimeLabels()[1], "0.1s");
  plot.SetFormatSettings({',', '.'});
  EXPECT_EQ(plot.TimeLabels()[1], "0,1s");
  plot.SetIntervalMs(100.0);
  EXPECT_EQ(plot.TimeLabels()[1], "10s");
  EXPECT_EQ(plot.TimeLabels()[2], "20s");
}

TEST_F(QV_PlotTest, DeviceTimeLineIsDrawnBelowTheTimeAxis) {
  auto darkBelowTimeLabels = [&] {
    const QImage& picture = plot.Picture();
    int count = 0;
    // The device time is drawn inside the bottom 12 rows. An empty string removes it again.
    for (int y = plot.Height() - 12; y < plot.Height(); ++y) {
      for (int x = plot.PlotLeft(); x < plot.PlotLeft() + 200; ++x) {
        count += qGray(picture.pixel(x, y)) < 100 ? 1 : 0;
      }
    }
    return count;
  };
  EXPECT_EQ(darkBelowTimeLabels(), 0);
  plot.SetQDMTime("12:34:56");
  EXPECT_GT(darkBelowTimeLabels(), 0);
  plot.SetQDMTime("");
  EXPECT_EQ(darkBelowTimeLabels(), 0);
}

TEST_F(QV_PlotTest, AWiderLabelMovesTheDataAreaAndClearsTheGraph) {
  int redraws = 0;
  plot.SetOnDrawMeasurement([&] { ++redraws; });
  plot.SetUnitsPerDiv(TQV_Plot::kAxis1, 2e-9);
  // A scale whose labels keep the same width neither moves the data area nor calls the redraw
  // hook.
  EXPECT_EQ(redraws, 0);
  plot.DrawMeasurement(TQV_Plot::kAxis1, std::vector<double>{0.0}, 0, 1, kRed);
  const int left = plot.PlotLeft();
  plot.SetAbsNotation(TQV_Plot::kAxis1, true, 123456789.0);
  // The long absolute labels widen the margin. The right edge stays at Width - 8, and the layer is
  // resized and cleared, so the owner is asked to redraw its data.
  plot.SetUnitsPerDiv(TQV_Plot::kAxis1, 1e-6);
  EXPECT_GT(plot.PlotLeft(), left);
  EXPECT_EQ(plot.PlotLeft() + plot.MeasCount(), plot.Width() - 8);
  EXPECT_EQ(plot.GraphLayer().width(), plot.MeasCount());
  EXPECT_THAT(PaintedRows(plot, 0), ElementsAre());
  EXPECT_GE(redraws, 1);
  redraws = 0;
  plot.SetSize(700, 500);
  // Resizing calls the redraw hook exactly once.
  EXPECT_EQ(redraws, 1);
}

TEST_F(QV_PlotTest, BadScalesAreRefused) {
  plot.SetUnitsPerDiv(TQV_Plot::kAxis1, 1e-9);
  // Zero, negative, NaN and infinite scales are ignored and the previous 1e-9 stays.
  for (double bad : {0.0, -1.0, kNaN, kInf}) plot.SetUnitsPerDiv(TQV_Plot::kAxis1, bad);
  EXPECT_EQ(plot.YInfo(TQV_Plot::kAxis1).UnitsPerDiv, 1e-9);
  plot.SetUnitsPerDiv(3, 1.0);
  // An unknown axis 3 or channel 25 draws nothing and returns the start column 7 unchanged.
  EXPECT_EQ(plot.DrawMeasurement(3, std::vector<double>{0.0}, 7, 1, kRed), 7);
  EXPECT_EQ(plot.DrawMeasurement(TQV_Plot::kAxis1, std::vector<double>{0.0}, 7, 25, kRed), 7);
}

TEST_F(QV_PlotTest, TinyPictureDrawsNothingAndDoesNotCrash) {
  plot.SetSize(10, 10);
  // A 10 by 10 picture leaves no room for data columns. Drawing then returns 0 and clearing is
  // harmless.
  EXPECT_EQ(plot.MeasCount(), 0);
  EXPECT_EQ(plot.DrawMeasurement(TQV_Plot::kAxis1, std::vector<double>{0.0, kNaN}, 0, 1, kRed), 0);
  plot.ClearRange(0, 5);
  EXPECT_EQ(plot.Picture().size(), QSize(10, 10));
}

}  // namespace
}  // namespace zyn

namespace zyn {
namespace {

// A window paints only what changed: the changed area covers the new columns and the cursor,
// and painting any area straight from the layers gives the pixels of the finished picture.
TEST_F(QV_PlotTest, PaintingTheChangedAreaMatchesTheFinishedPicture) {
  // Building the picture and taking the changed area once first empties the changed area, so only
  // the later drawing counts.
  plot.SetQDMTime("1.000 s");
  plot.Picture();
  plot.TakeChangedArea();
  const std::vector<double> offsets = {0.0, 50.0, -50.0, 120.0};
  plot.DrawMeasurement(TQV_Plot::kAxis1, offsets, 10, 1, kRed);
  plot.DrawCursor(14);
  const QRect changed = plot.TakeChangedArea();
  // Columns 10 to 13 plus the cursor at 14 make five columns over the full plot height.
  EXPECT_TRUE(changed.contains(QRect(plot.PlotLeft() + 10, plot.PlotTop(), 5, plot.PlotRows())))
      << "the new columns and the cursor";
  EXPECT_LT(changed.width(), plot.MeasCount()) << "not the whole plot";
  EXPECT_TRUE(plot.TakeChangedArea().isEmpty()) << "taken once";

  QImage painted(plot.Width(), plot.Height(), QImage::Format_RGB32);
  painted.fill(Qt::black);
  {
    QPainter painter(&painted);
    // Painting the whole rect from the layers into a black image must equal the composed Picture
    // pixel for pixel.
    plot.Paint(painter, painted.rect());
  }
  EXPECT_EQ(painted, plot.Picture());
}

}  // namespace
}  // namespace zyn
