/*
 * Draws a log-log plot of σy against τ into an image. SetSize fixes the pixel layout, which is an
 * X pixel per tau index and a Y pixel per 1-2-5 step of the decade scale, and then paints a static
 * background of grid and labels. Curves are painted onto FCurves, a copy of the background that
 * BeginDraw and Clear reset. Compose copies FCurves into FImage and overlays the info and error
 * texts. Auto scaling collects powers through BeginMinMax, SetMinMax per curve and EndMinMax. Each
 * applied scale change redraws the background and clears the curves, so curves are drawn between
 * BeginDraw and EndDraw.
 */
#include "ui/QV_AllanPlot.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "base/LogUnit.h"
#include "base/NumberFormat.h"
#include "ui/ImageExport.h"
#include "ui/QtColor.h"

namespace zyn {

namespace {

// The tau axis spans six decades.
constexpr int kTauDecades = 6;
// 1, 2 and 5 within a decade.
constexpr std::array<double, 3> kDecadeSteps = {1.0, 2.0, 5.0};
// Matches the three entries of kDecadeSteps. Tau indexes and FyPixel entries both step 1, 2, 5, so
// index % 3 == 0 marks a decade line.
constexpr int kStepsPerDecade = 3;
// More decades than any double has: a scale beyond is a broken one.
constexpr std::int64_t kMaxDecades = 700;
constexpr TColor kLabelGrey = 0x808080;
constexpr TColor kTextBlack = 0x000000;
constexpr int kLabelGap = 3;
constexpr int kAxisLabelPadding = 4;
constexpr int kDecadeFontSize = 10;
constexpr int kSubFontSize = 8;
constexpr int kTitleFontSize = 12;
constexpr int kErrorTextOffset = 10;

QFont PlotFont(int pointSize, bool bold = false) {
  QFont font;
  font.setPointSize(pointSize);
  font.setBold(bold);
  return font;
}

QPen LinePen(TColor color, Qt::PenStyle style) {
  QPen pen(ToQColor(color));
  pen.setWidth(1);
  pen.setStyle(style);
  return pen;
}

// "1E-09": the power of ten of a decade line.
std::string DecadeLabel(int power) {
  // Example: power 12 gives "1E+12", and power 0 gives "1E+00". Exponents are padded to two
  // digits.
  const int magnitude = std::abs(power);
  std::string text = power < 0 ? "1E-" : "1E+";
  if (magnitude < 10) text += '0';
  return text + std::to_string(magnitude);
}

bool IsDecadeTau(int tauIndex) {
  // Every third tau index, counting from index 0, gets a solid line and a large label.
  return tauIndex % kStepsPerDecade == 0;
}

int RoundHalfEven(double value) {
  // In the default rounding mode, nearbyint rounds halves to even: 2.5 gives 2, and 3.5 gives 4.
  return static_cast<int>(std::nearbyint(value));
}

}  // namespace

TQV_AllanPlot::TQV_AllanPlot() {
  // Builds a valid 1x1 image and runs every layout step before a real size is known.
  SetSize(1, 1);
}

void TQV_AllanPlot::SetLog(int logId, std::string dbgTag) {
  FLogId = logId;
  FDbgTag = std::move(dbgTag);
}

void TQV_AllanPlot::SetSize(int width, int height) {
  width = std::max(width, 1);
  height = std::max(height, 1);
  FImage = QImage(width, height, QImage::Format_RGB32);
  FUnten = height - kBottomMargin;
  // The plot width is cut to a multiple of six, so each decade gets the same whole number of
  // pixels. Example: 400 available pixels give 396, which is 66 per decade.
  FRechts = kLeft + ((width - kMarginWidth) / kTauDecades) * kTauDecades;
  // The pixel tables come first because DrawBackground draws the grid from them. Clear comes last,
  // so the curve layer starts from the new background.
  ComputeXPixels();
  ComputeYPixels();
  MakeTauLabels();
  DrawBackground();
  Clear();
}

void TQV_AllanPlot::ComputeXPixels() {
  const double span = FRechts - kLeft;
  for (std::size_t i = 0; i < kAllanTauFactors.size(); ++i) {
    // Example: with a span of 396, tau factor 10 lands 66 pixels right of kLeft, and factor 1
    // lands on kLeft.
    FxPixel[i] = kLeft + RoundHalfEven(std::log10(kAllanTauFactors[i]) * span / kTauDecades);
  }
}

void TQV_AllanPlot::ComputeYPixels() {
  // The difference is taken in 64 bits, so extreme powers cannot overflow an int subtraction.
  const std::int64_t decades =
      FyScale.HasPowers() ? std::int64_t{FyScale.PowerMax} - std::int64_t{FyScale.PowerMin} : 0;
  // A missing, negative or absurd span becomes 0 decades. That later selects the plain axis and
  // blocks curve drawing.
  FyScale.AnzDekaden = decades > 0 && decades <= kMaxDecades ? static_cast<int>(decades) : 0;
  FyScale.PixelPerDekade =
      FyScale.AnzDekaden > 0 ? std::max(0, (FUnten - kTop) / FyScale.AnzDekaden) : 0;
  FyPixel.clear();
  if (FyScale.PixelPerDekade == 0) return;
  for (int k = 0; k < FyScale.AnzDekaden; ++k) {
    for (const double step : kDecadeSteps) {
      // Example: at 100 pixels per decade, the "2" line of decade k sits about 30 pixels (log10 2
      // ≈ 0.301) above that decade's line.
      FyPixel.push_back(FUnten - RoundHalfEven(FyScale.PixelPerDekade * (std::log10(step) + k)));
    }
  }
  // The closing top line gives FyPixel 3 × AnzDekaden + 1 entries, ordered from bottom to top.
  FyPixel.push_back(FUnten - FyScale.AnzDekaden * FyScale.PixelPerDekade);
}

bool TQV_AllanPlot::CanDrawCurves() const {
  // Curves need a tau span, pixels per decade, and a last tau from SetMinMax; a negative FLastTau
  // blocks drawing.
  return FRechts > kLeft && FyScale.PixelPerDekade > 0 && FLastTau >= 0;
}

void TQV_AllanPlot::SetIntervalMs(int value) {
  // A non-positive or unchanged interval is ignored, which avoids redrawing and wiping the curves.
  if (value <= 0 || value == FIntervalMs) return;
  FIntervalMs = value;
  MakeTauLabels();
  DrawBackground();
  Clear();
}

void TQV_AllanPlot::MakeTauLabels() {
  for (std::size_t i = 0; i < kAllanTauFactors.size(); ++i) {
    FTauLabels[i].clear();
    // Each label is tau in seconds, the factor times the interval in ms / 1000. Example: 100 ms
    // and factor 20 give 2 s.
    AppendExponent(FTauLabels[i], kAllanTauFactors[i] * (FIntervalMs * 0.001), 1);
  }
}

void TQV_AllanPlot::SetScaleType(TScaleType value) {
  FScaleType = value;
  // Switching the type applies the stored scale of that type at once, which clears the curves.
  ApplyScale(value == stManual ? FyScaleManual : FyScaleAuto);
}

void TQV_AllanPlot::SetManualScale(int minPower, int maxPower) {
  FyScaleManual.PowerMin = minPower;
  FyScaleManual.PowerMax = maxPower;
  // In auto mode the manual powers are only stored for later.
  if (FScaleType == stManual) ApplyScale(FyScaleManual);
}

void TQV_AllanPlot::ApplyScale(const TAllanScale& scale) {
  FyScale.PowerMin = scale.PowerMin;
  FyScale.PowerMax = scale.PowerMax;
  ComputeYPixels();
  DrawBackground();
  Clear();
}

void TQV_AllanPlot::BeginMinMax() {
  // Each round of SetMinMax calls starts again from the powers of a default TAllanScale.
  FyScaleAuto = TAllanScale{};
}

void TQV_AllanPlot::SetMinMax(const TAllanMinMax& minMax) {
  const TAllanMinMax none;
  // A min and max both equal to a default TAllanMinMax means the curve brought no values. In auto
  // mode the plot is then cleared.
  if (FScaleType == stAuto && minMax.yMin == none.yMin && minMax.yMax == none.yMax) Clear();
  // Clamped so FLastTau never points past the last tau index.
  FLastTau = std::min(minMax.xLastTau, kTauCount - 1);
  // Only real powers widen the collected range, which becomes the lowest minimum and highest
  // maximum over all curves.
  if (minMax.yMin != none.yMin) FyScaleAuto.PowerMin = std::min(FyScaleAuto.PowerMin, minMax.yMin);
  if (minMax.yMax != none.yMax) FyScaleAuto.PowerMax = std::max(FyScaleAuto.PowerMax, minMax.yMax);
}

bool TQV_AllanPlot::EndMinMax() {
  if (FScaleType != stAuto) return false;
  const std::int64_t newMin = FyScaleAuto.PowerMin;
  const std::int64_t newMax = FyScaleAuto.PowerMax;
  const std::int64_t oldMin = FyScale.PowerMin;
  const std::int64_t oldMax = FyScale.PowerMax;
  if (newMin == oldMin && newMax == oldMax) return false;
  // 64 bits: a "none" power plus one decade must not overflow.
  const bool grows = newMin < oldMin || newMax > oldMax;
  // Growth is always applied, but shrinking only when an end moves by more than one decade.
  // Example: old -12..-8 and new -11..-8 is ignored; new -10..-8 is applied.
  const bool shrinksMuch = newMin > oldMin + 1 || newMax < oldMax - 1;
  if (grows || shrinksMuch) {
    ApplyScale(FyScaleAuto);
    return true;
  }
  // An ignored change is only logged, and only while that logger is active.
  if (FLogId >= 0 && LoggerActive(FLogId)) {
    LoggerLogIt(FLogId, FDbgTag + ".EndMinMax yScale change ignore: alt=" + std::to_string(oldMin) +
                            ".." + std::to_string(oldMax) + ", neu=" + std::to_string(newMin) +
                            ".." + std::to_string(newMax));
  }
  return false;
}

void TQV_AllanPlot::DrawBackground() {
  // Rebuilt at the current image size.
  FBackground = QImage(FImage.size(), QImage::Format_RGB32);
  FBackground.fill(ToQColor(kBackground));
  QPainter painter(&FBackground);
  DrawTauAxis(painter);
  // Without pixels per decade, only a frame is drawn instead of the grid.
  if (FyScale.PixelPerDekade > 0) {
    DrawDecadeAxis(painter);
  } else {
    DrawPlainAxis(painter);
  }
  DrawTexts(painter);
}

void TQV_AllanPlot::DrawTauAxis(QPainter& painter) const {
  const QFont decadeFont = PlotFont(kDecadeFontSize);
  const QFont subFont = PlotFont(kSubFontSize);
  const int subRowHeight = QFontMetrics(subFont).height();
  // Starting at INT_MIN lets the first label of each kind always fit.
  int lastDecadeRight = INT_MIN;
  int lastSubRight = INT_MIN;
  for (int i = 0; i < kTauCount; ++i) {
    const int x = XPixel(i);
    const bool decade = IsDecadeTau(i);
    painter.setPen(decade ? LinePen(kDecadeLine, Qt::SolidLine) : LinePen(kSubLine, Qt::DotLine));
    painter.drawLine(x, kTop, x, FUnten);
    const QFont& font = decade ? decadeFont : subFont;
    const QString text = QString::fromStdString(FTauLabels[static_cast<std::size_t>(i)]);
    const int width = QFontMetrics(font).horizontalAdvance(text);
    const int left = x - width / 2;
    int& lastRight = decade ? lastDecadeRight : lastSubRight;
    // A label starting within kLabelGap of the previous label of its kind is skipped. Decade and
    // sub labels are tracked apart because they sit on different rows.
    if (left < lastRight + kLabelGap) continue;
    lastRight = left + width;
    painter.setFont(font);
    painter.setPen(ToQColor(decade ? kTextBlack : kLabelGrey));
    // Sub labels take the first row under the axis; decade labels take the row below, one sub-font
    // height lower.
    const int top = FUnten + 2 + (decade ? subRowHeight : 0);
    painter.drawText(QRect(left, top, width, QFontMetrics(font).height()), Qt::AlignCenter, text);
  }
}

void TQV_AllanPlot::DrawDecadeAxis(QPainter& painter) const {
  const QFont decadeFont = PlotFont(kDecadeFontSize);
  const QFont subFont = PlotFont(kSubFontSize);
  // FyPixel runs bottom to top, so each label is checked against the top of the last label drawn
  // below it.
  int lastLabelTop = INT_MAX;
  for (std::size_t p = 0; p < FyPixel.size(); ++p) {
    const int y = FyPixel[p];
    const int step = static_cast<int>(p % kStepsPerDecade);
    const bool decade = step == 0;
    painter.setPen(decade ? LinePen(kDecadeLine, Qt::SolidLine) : LinePen(kSubLine, Qt::DotLine));
    painter.drawLine(kLeft, y, FRechts, y);
    // Example: with PowerMin -12, entry 4 is power -11, step 1, and gets the label "2".
    const int power = FyScale.PowerMin + static_cast<int>(p / kStepsPerDecade);
    const QString text = decade ? QString::fromStdString(DecadeLabel(power))
                                : QString::number(kDecadeSteps[static_cast<std::size_t>(step)]);
    const QFont& font = decade ? decadeFont : subFont;
    const int height = QFontMetrics(font).height();
    const int top = y - height / 2;
    // Decade labels always show; a 2 or 5 only where it leaves room for the one below.
    if (!decade && top + height > lastLabelTop) continue;
    lastLabelTop = top;
    painter.setFont(font);
    painter.setPen(ToQColor(decade ? kTextBlack : kLabelGrey));
    painter.drawText(QRect(0, top, kLeft - kAxisLabelPadding, height),
                     Qt::AlignRight | Qt::AlignVCenter, text);
  }
}

void TQV_AllanPlot::DrawPlainAxis(QPainter& painter) const {
  painter.setPen(LinePen(kDecadeLine, Qt::SolidLine));
  painter.drawLine(kLeft, kTop, FRechts, kTop);
  painter.drawLine(kLeft, FUnten, FRechts, FUnten);
  painter.drawLine(kLeft, kTop, kLeft, FUnten);
}

void TQV_AllanPlot::DrawTexts(QPainter& painter) const {
  painter.setPen(ToQColor(kTextBlack));
  const QFont title = PlotFont(kTitleFontSize, true);
  painter.setFont(title);
  const QFontMetrics metrics(title);
  const QString sigma = QStringLiteral("σ");
  painter.drawText(kAxisLabelPadding, kAxisLabelPadding + metrics.ascent(), sigma);
  const int afterSigma = kAxisLabelPadding + metrics.horizontalAdvance(sigma);
  // The width of 'y' at title size is skipped, which leaves room for the smaller subscript drawn
  // below.
  painter.drawText(afterSigma + metrics.horizontalAdvance('y'),
                   kAxisLabelPadding + metrics.ascent(), QStringLiteral(" (τ)"));
  painter.setFont(PlotFont(kSubFontSize));
  painter.drawText(afterSigma, kAxisLabelPadding + metrics.height(), QStringLiteral("y"));
  painter.setFont(PlotFont(kDecadeFontSize));
  const QString tau = QStringLiteral("τ(s)");
  const int tauWidth = QFontMetrics(painter.font()).horizontalAdvance(tau);
  // τ(s) is right-aligned with the plot end but never starts left of kLeft.
  painter.drawText(std::max(kLeft, FRechts - tauWidth), Height() - kAxisLabelPadding, tau);
}

void TQV_AllanPlot::Clear() {
  // Resets curves to the background and drops the info text; the error text stays.
  BeginDraw();
  Compose();
}

void TQV_AllanPlot::BeginDraw() {
  FInfoText.clear();
  // Shared until the first curve is painted.
  FCurves = FBackground;
}

void TQV_AllanPlot::EndDraw() {
  Compose();
}

void TQV_AllanPlot::DrawInfoText(const std::string& text) {
  // The info text replaces all curves.
  Clear();
  FInfoText = text;
  Compose();
}

void TQV_AllanPlot::DrawErrorText(const std::string& text) {
  FErrorText = text;
  Compose();
}

void TQV_AllanPlot::ClearErrorText() {
  DrawErrorText({});
}

void TQV_AllanPlot::Compose() {
  // FImage is always rebuilt from FCurves, so the texts never reach the curve layer.
  FImage = FCurves;
  const bool hasInfo = !FInfoText.empty();
  if (!hasInfo && FErrorText.empty()) return;
  QPainter painter(&FImage);
  painter.setFont(PlotFont(kDecadeFontSize));
  const int height = QFontMetrics(painter.font()).height();
  // Both texts start right of the second tau line: the info text one line above the vertical
  // middle, and the error text at it.
  const int x = XPixel(1) + kErrorTextOffset;
  const int y = (FUnten - height) / 2;
  if (hasInfo) {
    painter.setPen(ToQColor(kTextBlack));
    painter.drawText(x, y - height, Width() - x, height, Qt::AlignLeft,
                     QString::fromStdString(FInfoText));
  }
  if (!FErrorText.empty()) {
    painter.setPen(ToQColor(kErrorColor));
    painter.drawText(x, y, Width() - x, height, Qt::AlignLeft, QString::fromStdString(FErrorText));
  }
}

bool TQV_AllanPlot::ValueToY(double value, int& y) const {
  if (!std::isfinite(value) || value == 0.0) return false;
  // top is the y of the highest decade line.
  const int top = FUnten - FyScale.AnzDekaden * FyScale.PixelPerDekade;
  // The value is read in decades above PowerMin. Example: PowerMin -12, 100 pixels per decade and
  // value -10.5 give 150 pixels above FUnten.
  const double exact = FUnten - (value - FyScale.PowerMin) * FyScale.PixelPerDekade;
  // Compared before rounding, so that a huge value cannot overflow the pixel.
  if (!(exact > top - 1.0 && exact < FUnten + 1.0)) return false;
  y = RoundHalfEven(exact);
  // Rounding can still land one pixel outside the plot, and such points are refused.
  return y >= top && y <= FUnten;
}

void TQV_AllanPlot::DrawPolyline(QPainter& painter, std::span<const double> values,
                                 std::span<const int> tauIndexes, bool circles) const {
  bool joined = false;
  QPoint previous;
  for (std::size_t i = 0; i < values.size(); ++i) {
    int y = 0;
    if (!ValueToY(values[i], y)) {
      // A point that cannot be placed breaks the line, so no segment bridges the gap.
      joined = false;
      continue;
    }
    const QPoint point(XPixel(tauIndexes[i]), y);
    if (joined) painter.drawLine(previous, point);
    if (circles) painter.drawEllipse(point, kCircleRadius, kCircleRadius);
    previous = point;
    joined = true;
  }
}

void TQV_AllanPlot::DrawMeasurement(std::span<const double> values, TColor color) {
  if (!CanDrawCurves()) return;
  // Value i belongs to tau i, and only taus up to FLastTau are drawn.
  const std::size_t count = std::min(values.size(), static_cast<std::size_t>(FLastTau) + 1);
  std::array<int, kTauCount> taus{};
  for (std::size_t i = 0; i < taus.size(); ++i) taus[i] = static_cast<int>(i);
  QPainter painter(&FCurves);
  painter.setPen(LinePen(color, Qt::SolidLine));
  DrawPolyline(painter, values.first(count), std::span<const int>(taus).first(count), true);
}

void TQV_AllanPlot::DrawPersist(std::span<const TAllanPersistEntry> entries, TColor color) {
  if (!CanDrawCurves()) return;
  std::vector<double> minima;
  std::vector<double> maxima;
  std::vector<int> taus;
  for (const TAllanPersistEntry& entry : entries) {
    // Entries outside 0..FLastTau are skipped. The rest become two dashed lines, one through the
    // minima and one through the maxima.
    if (entry.FTau < 0 || entry.FTau > FLastTau) continue;
    minima.push_back(entry.FMin);
    maxima.push_back(entry.FMax);
    taus.push_back(entry.FTau);
  }
  QPainter painter(&FCurves);
  painter.setPen(LinePen(color, Qt::DashLine));
  DrawPolyline(painter, minima, taus, false);
  DrawPolyline(painter, maxima, taus, false);
}

bool TQV_AllanPlot::SaveJPG(const std::string& path) const {
  // Writes the composed image, texts included.
  return WriteImageFile(FImage, path);
}

}  // namespace zyn
