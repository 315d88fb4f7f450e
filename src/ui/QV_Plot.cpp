/*
 * Draws a scrolling measurement plot into QImages. A background holds the grid, axes, y labels for
 * one or two axes and time labels. A transparent graph layer the size of the data area gets one
 * pixel column per measurement and wraps around. A cursor, error texts and a device time line are
 * drawn on top of both. All state lives in the shared TState; setters that touch geometry or
 * labels call Relayout, which recomputes margins, grid lines and labels, rebuilds the graph layer
 * when its shape changes and marks the background dirty. Picture and Paint redraw the background
 * only when needed and lay the graph and overlays over it; TakeChangedArea hands out the area that
 * needs repainting.
 */
#include "ui/QV_Plot.h"

#include <QFontMetrics>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "ui/PersistColumns.h"
#include "ui/QtColor.h"

namespace zyn {

namespace {

// The y label margin never gets narrower than this, even for short labels.
constexpr int kMinAxisWidth = 48;
constexpr int kAxisGap = 8;
// Data column 0 sits this far right of the left axis line.
constexpr int kDataInset = 4;
// With AdjustWidth the data width is rounded down to a multiple of this, so 700 columns become
// 512.
constexpr int kAdjustStep = 256;
// A value above this layer row is off the top edge.
constexpr int kTopEdgeRow = 8;
constexpr int kLabelGap = 3;
constexpr TColor kGridColor = 0xC0C0C0;
constexpr TColor kAxisColor = 0x000000;
constexpr TColor kPaperColor = 0xFFFFFF;
constexpr TColor kDefaultCursorColor = 0x0000FF;
// Caps the decimal search, so PlotDecimalsOf ends and the printed labels stay bounded.
constexpr int kMaxLabelDecimals = 15;

struct TUnitPrefix {
  double From;
  const char* Text;
  double Factor;
};

// The prefix of the y labels by units per division, largest first.
constexpr TUnitPrefix kUnitPrefixes[] = {
    {999999.9, " M", 1e-6}, {999.9, " k", 1e-3},   {0.999, " ", 1.0}, {9.99e-4, " m", 1e3},
    {9.99e-7, " µ", 1e6},   {9.99e-10, " n", 1e9}, {0.0, " p", 1e12},
};

// The first entry whose From is not above unitsPerDiv wins: 0.002 gives " m" with factor 1e3, so
// it prints as 2. Negative or NaN input matches no entry and gets the last one.
const TUnitPrefix& PlotUnitPrefixFor(double unitsPerDiv) {
  for (const TUnitPrefix& prefix : kUnitPrefixes) {
    if (unitsPerDiv >= prefix.From) return prefix;
  }
  return kUnitPrefixes[std::size(kUnitPrefixes) - 1];
}

// The decimals a step needs to be printed exactly (0.5 needs 1, 2e-3 needs 3).
int PlotDecimalsOf(double step) {
  // Multiplies by ten until the value is whole within a relative tolerance; 0.25 passes at 25, so
  // it needs 2. The tolerance absorbs binary rounding such as 0.1 * 3.
  double scaled = std::fabs(step);
  for (int decimals = 0; decimals < kMaxLabelDecimals; ++decimals) {
    if (std::fabs(scaled - std::round(scaled)) <= 1e-7 * std::max(1.0, scaled)) return decimals;
    scaled *= 10.0;
  }
  return kMaxLabelDecimals;
}

// "#.#E+00": at most one decimal, the exponent signed with two digits at least.
std::string PlotExponentLabel(double value, char separator) {
  // Zero is shown as a plain "0" and gets no exponent form.
  if (value == 0.0) return "0";
  std::string text;
  AppendExponent(text, value, 1, separator);
  // Removes the separator and a zero decimal before the E, so "5.0E+00" becomes "5E+00".
  const std::string zeroDecimal = std::string(1, separator) + "0E";
  if (const auto at = text.find(zeroDecimal); at != std::string::npos) text.erase(at, 2);
  return text;
}

// Red is taken from the low byte and blue from bits 16 to 23; qRgb makes the pixel opaque. The
// cursor default 0x0000FF thus becomes red.
QRgb PlotOpaqueRgb(TColor color) {
  return qRgb(static_cast<int>(color & 0xFF), static_cast<int>((color >> 8) & 0xFF),
              static_cast<int>((color >> 16) & 0xFF));
}

// Where a value lands in the graph layer; a lone point joins to nothing.
struct TPlotPoint {
  // Row inside the graph layer, where 0 is the top data row.
  int Row = 0;
  bool Lone = false;
};

}  // namespace

// Holds the settings, the layout derived from them and the three images, shared behind FState.
struct TQV_Plot::TState {
  int Width = 0;
  int Height = 0;
  bool AdjustWidth = false;
  bool UseY2 = false;
  std::array<TYInfo, 2> Y{};
  double IntervalMs = 0.0;
  std::string QDMTime;
  TFormatSettings Format;
  QFont Font;

  // AxisLeft is the x of the left axis line; PlotLeft is the picture x of data column 0; RightAxis
  // lies just past the last column.
  int AxisLeft = 0;
  int PlotLeft = 0;
  // One data column per measurement; 0 when the picture is too narrow.
  int MeasCount = 0;
  int RightAxis = 0;
  int PlotTop = 0;
  // Unten is the picture y of the bottom axis line; MitteRow is the centre row relative to
  // PlotTop.
  int Unten = 0;
  int MitteRow = 0;
  // Pixels between two grid lines: a whole division, or half of one on low plots.
  int GridStep = TQV_Plot::kPixelsPerDivision;
  int LineHeight = 0;
  std::array<std::vector<std::string>, 2> YLabels;
  // The grid lines from the top one down, in divisions of GridStep (positive above the centre).
  std::vector<int> GridLines;
  std::vector<std::string> TimeLabels;

  QImage Background;
  QImage Graph;
  QImage Picture;
  bool BackgroundDirty = true;
  // What changed since the window last asked, in picture coordinates.
  QRect Changed;
  int CursorX = -1;
  TColor CursorColor = kDefaultCursorColor;
  std::array<std::string, 2> ErrorTexts;
  std::function<void()> OnDrawMeasurement;

  int Rows() const { return Unten - PlotTop; }
  QRect PlotRect() const { return {PlotLeft, PlotTop, MeasCount, Rows()}; }
  // Marks `count` data columns from `column` on (wrapping) as changed.
  void ChangeColumns(int column, int count) {
    // Changed is a single rectangle, so a run that wraps past the right edge marks the whole data
    // area.
    if (MeasCount <= 0 || count <= 0) return;
    if (column + count > MeasCount) {
      Changed |= PlotRect();
      return;
    }
    Changed |= QRect(PlotLeft + column, PlotTop, count, Rows());
  }
  // The error text lines and the device time line.
  QRect TextLines() const { return {PlotLeft, PlotTop, MeasCount, LineHeight * 4}; }
};

namespace {

// `offset` is in pixels above the centre. NaN gives a lone point pinned at row kanal + 8, so each
// channel's gap marker sits on its own row. Values past the top are pinned to that row and values
// past the bottom to rows - kanal, both still joined. With mitteRow 100, offset 30.4 lands on row
// 70.
TPlotPoint PlotPointOf(double offset, int kanal, int mitteRow, int rows) {
  const int topPin = std::clamp(kanal + kTopEdgeRow, 0, rows - 1);
  if (std::isnan(offset)) return {topPin, true};
  // Compared in double before rounding: huge and infinite offsets never reach an int.
  const double row = static_cast<double>(mitteRow) - offset;
  if (row < kTopEdgeRow) return {topPin, false};
  if (row > rows - 1) return {std::clamp(rows - kanal, 0, rows - 1), false};
  return {mitteRow - static_cast<int>(std::lround(offset)), false};
}

// Paints one inclusive vertical run, so points in neighbouring columns connect. The caller must
// keep x and both ys inside the layer, because no bounds are checked.
void PlotPaintRun(QImage& layer, int x, int y0, int y1, QRgb rgb) {
  uchar* bits = layer.bits();
  const qsizetype stride = layer.bytesPerLine();
  const int from = std::min(y0, y1);
  const int to = std::max(y0, y1);
  for (int y = from; y <= to; ++y) {
    reinterpret_cast<QRgb*>(bits + stride * y)[x] = rgb;
  }
}

// Zero bytes are transparent in premultiplied ARGB; x + count must not pass the layer width.
void PlotClearColumns(QImage& layer, int x, int count) {
  if (count <= 0) return;
  uchar* bits = layer.bits();
  const qsizetype stride = layer.bytesPerLine();
  const std::size_t bytes = static_cast<std::size_t>(count) * sizeof(QRgb);
  for (int y = 0; y < layer.height(); ++y) {
    std::memset(bits + stride * y + static_cast<qsizetype>(x) * 4, 0, bytes);
  }
}

// Sets every second pixel for a dotted line, clipped to the image.
void PlotDottedHorizontal(QImage& image, int y, int x0, int x1, QRgb rgb) {
  if (y < 0 || y >= image.height()) return;
  auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
  for (int x = std::max(x0, 0); x < std::min(x1, image.width()); x += 2) line[x] = rgb;
}

void PlotDottedVertical(QImage& image, int x, int y0, int y1, QRgb rgb) {
  if (x < 0 || x >= image.width()) return;
  for (int y = std::max(y0, 0); y < std::min(y1, image.height()); y += 2) {
    reinterpret_cast<QRgb*>(image.scanLine(y))[x] = rgb;
  }
}

}  // namespace

// ResetYOld starts true, so the first point of a channel does not join to row 0.
TQV_Plot::TQV_Plot() : FState(std::make_shared<TState>()) {
  FState->Font.setPixelSize(11);
  FState->Y[0].Color = kAxisColor;
  FState->Y[1].Color = kAxisColor;
  for (TYInfo& info : FState->Y) info.ResetYOld.fill(true);
}

// Negative sizes count as 0; the `true` discards the drawn curves on every resize.
void TQV_Plot::SetSize(int width, int height) {
  FState->Width = std::max(width, 0);
  FState->Height = std::max(height, 0);
  Relayout(true);
}

int TQV_Plot::Width() const {
  return FState->Width;
}
int TQV_Plot::Height() const {
  return FState->Height;
}

void TQV_Plot::SetAdjustWidth(bool value) {
  // Unchanged values return early; otherwise Relayout redraws the background and may rebuild the
  // graph layer.
  if (FState->AdjustWidth == value) return;
  FState->AdjustWidth = value;
  Relayout(false);
}

bool TQV_Plot::AdjustWidth() const {
  return FState->AdjustWidth;
}
int TQV_Plot::PlotLeft() const {
  return FState->PlotLeft;
}
int TQV_Plot::MeasCount() const {
  return FState->MeasCount;
}
// The centre row in picture coordinates.
int TQV_Plot::Mitte() const {
  return FState->PlotTop + FState->MitteRow;
}
int TQV_Plot::PlotTop() const {
  return FState->PlotTop;
}
int TQV_Plot::Unten() const {
  return FState->Unten;
}
int TQV_Plot::PlotRows() const {
  return FState->Rows();
}

void TQV_Plot::SetUseY2(bool value) {
  if (FState->UseY2 == value) return;
  FState->UseY2 = value;
  Relayout(false);
}

bool TQV_Plot::UseY2() const {
  return FState->UseY2;
}

// Returns null for any other number, so setters that get a bad axis do nothing.
TYInfo* TQV_Plot::Axis(int axis) {
  if (axis != kAxis1 && axis != kAxis2) return nullptr;
  return &FState->Y[static_cast<std::size_t>(axis - 1)];
}

// Any value other than kAxis2 reads the first axis.
const TYInfo& TQV_Plot::YInfo(int axis) const {
  return FState->Y[axis == kAxis2 ? 1 : 0];
}

void TQV_Plot::SetUnitsPerDiv(int axis, double value) {
  TYInfo* info = Axis(axis);
  // A scale that is no positive number would make every label and pixel meaningless.
  if (info == nullptr || !std::isfinite(value) || value <= 0.0 || info->UnitsPerDiv == value) {
    return;
  }
  info->UnitsPerDiv = value;
  Relayout(false);
}

void TQV_Plot::SetUnitText(int axis, const std::string& text) {
  TYInfo* info = Axis(axis);
  if (info == nullptr || info->UnitText == text) return;
  info->UnitText = text;
  Relayout(false);
}

void TQV_Plot::SetUnitColor(int axis, TColor color) {
  TYInfo* info = Axis(axis);
  if (info == nullptr || info->Color == color) return;
  info->Color = color;
  // The colour only tints the unit text on the background, so no relayout is needed.
  FState->BackgroundDirty = true;
}

void TQV_Plot::SetENotation(int axis, bool value) {
  TYInfo* info = Axis(axis);
  if (info == nullptr || info->ENotation == value) return;
  info->ENotation = value;
  Relayout(false);
}

void TQV_Plot::SetAbsNotation(int axis, bool enable, double absValue) {
  TYInfo* info = Axis(axis);
  // A non-finite absolute value is stored as 0.
  const double avgValue = std::isfinite(absValue) ? absValue : 0.0;
  if (info == nullptr || (info->AbsNotation == enable && info->AvgValue == avgValue)) return;
  info->AbsNotation = enable;
  info->AvgValue = avgValue;
  Relayout(false);
}

void TQV_Plot::SetIntervalMs(double value) {
  // A non-positive or non-finite interval is stored as 0; the time labels then show pixel numbers.
  const double intervalMs = std::isfinite(value) && value > 0.0 ? value : 0.0;
  if (FState->IntervalMs == intervalMs) return;
  FState->IntervalMs = intervalMs;
  Relayout(false);
}

void TQV_Plot::SetQDMTime(const std::string& text) {
  // Drawn over the finished picture: a time that changes every tick keeps the background.
  TState& st = *FState;
  if (st.QDMTime == text) return;
  st.QDMTime = text;
  // Marks only the device time line, which sits below the time labels.
  st.Changed |= QRect(st.PlotLeft, st.Unten + kLabelGap + st.LineHeight, st.Width - st.PlotLeft,
                      st.LineHeight);
}

void TQV_Plot::SetFormatSettings(const TFormatSettings& format) {
  // Only the two separators are compared; other format fields changing alone cause no relayout.
  if (FState->Format.DecimalSeparator == format.DecimalSeparator &&
      FState->Format.ThousandSeparator == format.ThousandSeparator) {
    return;
  }
  FState->Format = format;
  Relayout(false);
}

std::vector<std::string> TQV_Plot::YLabels(int axis) const {
  return FState->YLabels[axis == kAxis2 ? 1 : 0];
}

std::string TQV_Plot::UnitLabel(int axis) const {
  const TYInfo& info = YInfo(axis);
  return info.UnitSize + info.UnitText;
}

std::vector<std::string> TQV_Plot::TimeLabels() const {
  return FState->TimeLabels;
}

std::string TQV_Plot::YLabelText(const TYInfo& info, int line) const {
  const double step = info.UnitsPerDiv * FState->GridStep / kPixelsPerDivision;
  double value = line * step;
  if (info.AbsNotation) value += info.AvgValue;
  // The range test is on the measured value; the text is in the units of the prefix.
  const double magnitude = std::fabs(value);
  value *= info.UnitsFactor;
  const char separator = FState->Format.DecimalSeparator;
  // Very small or very large magnitudes switch to exponent form, whatever the prefix.
  if (info.ENotation || magnitude <= 9e-13 || magnitude >= 1000000001.0) {
    return PlotExponentLabel(value, separator);
  }
  // Half-division lines need the decimals of their step, or 0.5 would print as "0".
  const int stepDecimals = PlotDecimalsOf(step * info.UnitsFactor);
  const int decimals = info.AbsNotation ? std::max(info.Digits, stepDecimals) : stepDecimals;
  return " " + FormatFixed(value, 0, std::min(decimals, kMaxLabelDecimals), separator);
}

void TQV_Plot::UpdateAxisLabels(int axis, const QFontMetrics& metrics) {
  TYInfo& info = *Axis(axis);
  const TUnitPrefix& prefix = PlotUnitPrefixFor(info.UnitsPerDiv);
  // Absolute labels show raw values with no prefix; Digits keeps the decimals of UnitsPerDiv, so
  // the added average is not rounded away.
  info.UnitSize = info.AbsNotation ? " " : prefix.Text;
  info.UnitsFactor = info.AbsNotation ? 1.0 : prefix.Factor;
  info.Digits = info.UnitsPerDiv < 1.0 ? PlotDecimalsOf(info.UnitsPerDiv) : 0;
  std::vector<std::string>& labels = FState->YLabels[static_cast<std::size_t>(axis - 1)];
  labels.clear();
  // The width starts at the unit label, so the margin fits it as well as the numbers.
  int widest = metrics.horizontalAdvance(QString::fromStdString(UnitLabel(axis)));
  for (int line : FState->GridLines) {
    labels.push_back(YLabelText(info, line));
    widest = std::max(widest, metrics.horizontalAdvance(QString::fromStdString(labels.back())));
  }
  info.TextPixel = widest;
}

void TQV_Plot::UpdateTimeLabels() {
  TState& st = *FState;
  st.TimeLabels.clear();
  const char separator = st.Format.DecimalSeparator;
  // One label at pixel 0 and at each division after it, while it stays below MeasCount.
  for (int i = 0; i * kPixelsPerDivision < st.MeasCount; ++i) {
    const int pixel = i * kPixelsPerDivision;
    if (st.IntervalMs <= 0.0) {
      st.TimeLabels.push_back(std::to_string(pixel));
      continue;
    }
    const double seconds = pixel * st.IntervalMs / 1000.0;
    // Intervals under 10 ms get one decimal of seconds; longer ones get whole seconds.
    const int decimals = st.IntervalMs < 10.0 ? 1 : 0;
    st.TimeLabels.push_back(FormatFixed(seconds, 0, decimals, separator) + "s");
  }
}

// The order matters: rows, then grid lines, then labels, whose widths set the margins, then
// MeasCount, on which the time labels and the graph layer depend.
void TQV_Plot::Relayout(bool clearGraph) {
  TState& st = *FState;
  const QFontMetrics metrics(st.Font);
  st.LineHeight = metrics.height();
  // Leaves one text line above the plot for the unit labels.
  st.PlotTop = std::min(st.LineHeight + kLabelGap, st.Height);
  // Below the plot: the time labels and the device time line.
  st.Unten = std::max(st.PlotTop, st.Height - 2 * (st.LineHeight + kLabelGap));
  const int rows = st.Rows();
  st.MitteRow = rows / 2;
  // When the centre lies less than a division from the top, grid lines are drawn at half
  // divisions.
  st.GridStep = st.MitteRow < kPixelsPerDivision ? kPixelsPerDivision / 2 : kPixelsPerDivision;
  st.GridLines.clear();
  for (int line = st.MitteRow / st.GridStep; line * st.GridStep >= st.MitteRow - (rows - 1);
       --line) {
    st.GridLines.push_back(line);
  }
  UpdateAxisLabels(kAxis1, metrics);
  UpdateAxisLabels(kAxis2, metrics);

  // Without a second axis, the right side keeps only a small gap.
  const int leftMargin = std::max(kMinAxisWidth, st.Y[0].TextPixel + kAxisGap);
  const int rightMargin =
      st.UseY2 ? std::max(kMinAxisWidth, st.Y[1].TextPixel + kAxisGap) : kAxisGap;
  st.AxisLeft = std::min(leftMargin, st.Width);
  st.PlotLeft = std::min(st.AxisLeft + kDataInset, st.Width);
  int measCount = std::max(0, st.Width - rightMargin - st.PlotLeft);
  if (st.AdjustWidth && measCount >= kAdjustStep) measCount -= measCount % kAdjustStep;
  st.RightAxis = st.PlotLeft + measCount;
  // The layer is never smaller than 1 by 1, so it is compared against those minimums.
  const bool newShape = st.Graph.width() != std::max(measCount, 1) ||
                        st.Graph.height() != std::max(rows, 1) || st.MeasCount != measCount;
  st.MeasCount = measCount;
  UpdateTimeLabels();
  // A new layer loses the curves, and ClearBitmaps also resets the joins and the cursor.
  if (clearGraph || newShape) {
    st.Graph =
        QImage(std::max(measCount, 1), std::max(rows, 1), QImage::Format_ARGB32_Premultiplied);
    ClearBitmaps();
  }
  st.BackgroundDirty = true;
  // Lets the owner redraw its measurements into the fresh layer.
  if ((clearGraph || newShape) && st.OnDrawMeasurement) st.OnDrawMeasurement();
}

void TQV_Plot::SetOnDrawMeasurement(std::function<void()> handler) {
  FState->OnDrawMeasurement = std::move(handler);
}

void TQV_Plot::ClearBitmaps() {
  TState& st = *FState;
  st.Graph.fill(Qt::transparent);
  st.ErrorTexts = {};
  st.CursorX = -1;
  // Marks the whole picture changed, because the error texts and cursor vanished too.
  st.Changed = QRect(0, 0, st.Width, st.Height);
  for (TYInfo& info : st.Y) {
    info.ResetYOld.fill(true);
    info.OldY.fill(0);
  }
}

void TQV_Plot::ClearRange(int startX, int len) {
  const int n = FState->MeasCount;
  if (n <= 0 || len <= 0) return;
  if (len >= n) {
    FState->Graph.fill(Qt::transparent);
    FState->Changed |= FState->PlotRect();
    return;
  }
  // Wraps the start into [0, n), negatives too: startX -3 with n 100 gives 97. A len of 5 then
  // clears 97 to 99 and 0 to 1.
  const int start = ((startX % n) + n) % n;
  FState->ChangeColumns(start, len);
  const int first = std::min(len, n - start);
  PlotClearColumns(FState->Graph, start, first);
  PlotClearColumns(FState->Graph, 0, len - first);
}

void TQV_Plot::DrawCursor(int startX) {
  DrawColoredCursor(startX, kDefaultCursorColor);
}

void TQV_Plot::DrawColoredCursor(int startX, TColor color) {
  TState& st = *FState;
  const int n = st.MeasCount;
  // Both the old and the new cursor column are marked changed, so the old line gets erased.
  st.ChangeColumns(st.CursorX, 1);
  st.CursorX = n > 0 ? ((startX % n) + n) % n : -1;
  st.CursorColor = color;
  st.ChangeColumns(st.CursorX, 1);
}

void TQV_Plot::DrawErrorText(int index, const std::string& text) {
  if (index != kAxis1 && index != kAxis2) return;
  std::string& shown = FState->ErrorTexts[static_cast<std::size_t>(index - 1)];
  if (shown == text) return;
  shown = text;
  // Marks the text lines area, which covers both error lines.
  FState->Changed |= FState->TextLines();
}

int TQV_Plot::DrawMeasurement(int index, std::span<const double> offsets, int startX, int kanal,
                              TColor color, TPersistColumns* persist) {
  TState& st = *FState;
  TYInfo* info = Axis(index);
  const int n = st.MeasCount;
  const int rows = st.Rows();
  // An invalid call draws nothing and returns startX unwrapped.
  if (info == nullptr || kanal < 1 || kanal > kMaxChannels || n <= 0 || rows <= 0) return startX;
  const auto k = static_cast<std::size_t>(kanal);
  const QRgb rgb = PlotOpaqueRgb(color);
  int x = ((startX % n) + n) % n;
  // Each value takes one column, starting at the wrapped start.
  st.ChangeColumns(x, static_cast<int>(offsets.size()));
  for (const double offset : offsets) {
    const TPlotPoint point = PlotPointOf(offset, kanal, st.MitteRow, rows);
    // A point joins the previous row of its channel unless a reset is pending or the point is
    // lone; the joining run is a vertical stroke in the current column.
    const bool joined = !info->ResetYOld[k] && !point.Lone;
    const int from = joined ? info->OldY[k] : point.Row;
    PlotPaintRun(st.Graph, x, from, point.Row, rgb);
    if (persist != nullptr) persist->Mark(x, from, point.Row);
    info->OldY[k] = point.Row;
    // An invalid value joins to nothing on either side.
    info->ResetYOld[k] = point.Lone;
    // Wrapping to column 0 resets the join, so no stroke runs from the right edge to the left.
    if (++x == n) {
      x = 0;
      info->ResetYOld[k] = true;
    }
  }
  // Returns the next free column, ready to be passed as startX of the next call.
  return x;
}

void TQV_Plot::DrawPersist(int index, const TPersistColumns& persist, int startX, int anz,
                           TColor color) {
  TState& st = *FState;
  // Limited to the smaller of the layer size and the persist grid size.
  const int n = std::min(st.MeasCount, persist.Columns());
  const int rows = std::min(st.Rows(), persist.Rows());
  if (Axis(index) == nullptr || n <= 0 || rows <= 0 || anz <= 0 || persist.IsEmpty()) return;
  const QRgb rgb = PlotOpaqueRgb(color);
  uchar* bits = st.Graph.bits();
  const qsizetype stride = st.Graph.bytesPerLine();
  int x = ((startX % n) + n) % n;
  // anz is capped at n, so one pass never paints a column twice.
  st.ChangeColumns(x, std::min(anz, n));
  for (int i = 0; i < std::min(anz, n); ++i) {
    for (int y = 0; y < rows; ++y) {
      if (persist.Test(x, y)) reinterpret_cast<QRgb*>(bits + stride * y)[x] = rgb;
    }
    if (++x == n) x = 0;
  }
}

void TQV_Plot::ResetYOld(int index, int kanal) {
  TYInfo* info = Axis(index);
  if (info == nullptr) return;
  // Channel 0 resets every channel; numbers outside 1 to kMaxChannels are ignored.
  if (kanal == 0) {
    info->ResetYOld.fill(true);
  } else if (kanal >= 1 && kanal <= kMaxChannels) {
    info->ResetYOld[static_cast<std::size_t>(kanal)] = true;
  }
}

const QImage& TQV_Plot::GraphLayer() const {
  return FState->Graph;
}

void TQV_Plot::DrawGrid(QImage& image) const {
  const TState& st = *FState;
  const QRgb grid = PlotOpaqueRgb(kGridColor);
  for (int line : st.GridLines) {
    PlotDottedHorizontal(image, Mitte() - line * st.GridStep, st.PlotLeft, st.RightAxis, grid);
  }
  // Vertical grid lines sit at every division from the first data column on.
  for (int x = 0; x < st.MeasCount; x += kPixelsPerDivision) {
    PlotDottedVertical(image, st.PlotLeft + x, st.PlotTop, st.Unten, grid);
  }
}

void TQV_Plot::DrawAxisLabels(QPainter& painter, int axis) const {
  const TState& st = *FState;
  const bool left = axis == kAxis1;
  const auto& labels = st.YLabels[static_cast<std::size_t>(axis - 1)];
  // Left labels are right-aligned and end kLabelGap before the axis line; right labels start just
  // after RightAxis.
  const int width = left ? st.AxisLeft - kLabelGap : std::max(st.Width - st.RightAxis, 0);
  const int x = left ? 0 : st.RightAxis + kLabelGap;
  const Qt::Alignment align = (left ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter;
  painter.setPen(ToQColor(kAxisColor));
  for (std::size_t i = 0; i < labels.size() && i < st.GridLines.size(); ++i) {
    const int y = Mitte() - st.GridLines[i] * st.GridStep;
    painter.drawText(QRect(x, y - st.LineHeight / 2, width, st.LineHeight), align,
                     QString::fromStdString(labels[i]));
  }
  painter.setPen(ToQColor(YInfo(axis).Color));
  const QString unit = QString::fromStdString(UnitLabel(axis));
  // The unit label appears in the axis colour both above the plot and below the bottom axis.
  painter.drawText(QRect(x, 0, width, st.PlotTop), align, unit);
  painter.drawText(QRect(x, st.Unten + 1, width, st.LineHeight), align, unit);
}

void TQV_Plot::DrawTimeAxis(QPainter& painter) const {
  const TState& st = *FState;
  painter.setPen(ToQColor(kAxisColor));
  const int y = st.Unten + kLabelGap;
  for (std::size_t i = 0; i < st.TimeLabels.size(); ++i) {
    const int x = st.PlotLeft + static_cast<int>(i) * kPixelsPerDivision;
    const QString text = QString::fromStdString(st.TimeLabels[i]);
    const int textWidth = painter.fontMetrics().horizontalAdvance(text);
    // The first label starts at its line so the margin does not cut it off; the others are centred
    // on their lines.
    const int left = i == 0 ? x : x - textWidth / 2;
    painter.drawText(QRect(left, y, textWidth + 1, st.LineHeight), Qt::AlignLeft, text);
  }
}

void TQV_Plot::DrawBackground() {
  TState& st = *FState;
  // The background image is rebuilt only when the size changes; otherwise it is refilled in place.
  if (st.Background.size() != QSize(st.Width, st.Height)) {
    st.Background = QImage(std::max(st.Width, 1), std::max(st.Height, 1), QImage::Format_RGB32);
  }
  st.Background.fill(ToQColor(kPaperColor));
  DrawGrid(st.Background);
  QPainter painter(&st.Background);
  painter.setFont(st.Font);
  painter.setPen(ToQColor(kAxisColor));
  painter.drawLine(st.AxisLeft, st.PlotTop, st.AxisLeft, st.Unten);
  painter.drawLine(st.AxisLeft, st.Unten, st.RightAxis, st.Unten);
  if (st.UseY2) painter.drawLine(st.RightAxis, st.PlotTop, st.RightAxis, st.Unten);
  DrawAxisLabels(painter, kAxis1);
  if (st.UseY2) DrawAxisLabels(painter, kAxis2);
  DrawTimeAxis(painter);
  st.BackgroundDirty = false;
}

// Overlays stay off the background, so the cursor, errors and time can change each tick without a
// background redraw.
void TQV_Plot::DrawOverlays(QPainter& painter) const {
  const TState& st = *FState;
  if (st.CursorX >= 0) {
    painter.setPen(ToQColor(st.CursorColor));
    const int x = st.PlotLeft + st.CursorX;
    painter.drawLine(x, st.PlotTop, x, st.Unten - 1);
  }
  painter.setFont(st.Font);
  painter.setPen(ToQColor(kAxisColor));
  for (std::size_t i = 0; i < st.ErrorTexts.size(); ++i) {
    if (st.ErrorTexts[i].empty()) continue;
    const int y = st.PlotTop + st.LineHeight * static_cast<int>(2 * i + 1);
    painter.drawText(QRect(st.PlotLeft + kAxisGap, y, st.MeasCount, st.LineHeight), Qt::AlignLeft,
                     QString::fromStdString(st.ErrorTexts[i]));
  }
  if (!st.QDMTime.empty()) {
    const int y = st.Unten + kLabelGap + st.LineHeight;
    painter.drawText(QRect(st.PlotLeft, y, st.Width - st.PlotLeft, st.LineHeight), Qt::AlignLeft,
                     QString::fromStdString("QDM time: " + st.QDMTime));
  }
}

const QImage& TQV_Plot::Picture() {
  TState& st = *FState;
  if (st.BackgroundDirty) DrawBackground();
  if (st.Picture.size() != st.Background.size()) {
    st.Picture = QImage(st.Background.size(), QImage::Format_RGB32);
  }
  // Copying into the kept picture avoids a new image on every tick.
  std::memcpy(st.Picture.bits(), st.Background.constBits(),
              static_cast<std::size_t>(st.Background.sizeInBytes()));
  QPainter painter(&st.Picture);
  // The transparent pixels of the premultiplied layer let the background show through.
  if (st.MeasCount > 0 && st.Rows() > 0) painter.drawImage(st.PlotLeft, st.PlotTop, st.Graph);
  DrawOverlays(painter);
  return st.Picture;
}

void TQV_Plot::Paint(QPainter& painter, const QRect& area) {
  TState& st = *FState;
  if (st.BackgroundDirty) DrawBackground();
  const QRect inside = area.intersected(st.Background.rect());
  if (inside.isEmpty()) return;
  painter.save();
  // The clip keeps the overlays, which are drawn whole, inside the requested area.
  painter.setClipRect(inside);
  painter.drawImage(inside.topLeft(), st.Background, inside);
  const QRect graph = inside.intersected(st.PlotRect());
  if (!graph.isEmpty()) {
    // Moves the area into layer coordinates to pick the matching graph pixels.
    painter.drawImage(graph.topLeft(), st.Graph, graph.translated(-st.PlotLeft, -st.PlotTop));
  }
  DrawOverlays(painter);
  painter.restore();
}

QRect TQV_Plot::TakeChangedArea() {
  TState& st = *FState;
  // While the background is dirty, the whole picture is reported; the kept area is then reset to
  // empty.
  if (st.BackgroundDirty) st.Changed = QRect(0, 0, st.Width, st.Height);
  return std::exchange(st.Changed, QRect());
}

}  // namespace zyn
