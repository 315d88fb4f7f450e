#pragma once

#include <QImage>
#include <array>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/NumberFormat.h"
#include "data/ColorLuma.h"
#include "device/core/QV_CommonTypes.h"

class QFontMetrics;
class QPainter;

namespace zyn {

class TPersistColumns;

// One y axis of the plot: axis 1 on the left for base 1, axis 2 on the right for base 2.
struct TYInfo {
  TColor Color = 0x000000;
  double UnitsPerDiv = 1e-9;
  // Decimals of the labels: those of UnitsPerDiv when it is below 1.
  int Digits = 0;
  std::string UnitText;
  // The SI prefix text (" M", " k", " ", " m", " µ", " n", " p") and its factor.
  std::string UnitSize = " ";
  double UnitsFactor = 1.0;
  bool ENotation = false;
  bool AbsNotation = false;
  double AvgValue = 0.0;
  // The widest label in pixels.
  int TextPixel = 0;
  // Last y per channel 1..24 (index 0 unused); a set ResetYOld starts a new line.
  std::array<int, kMaxChannels + 1> OldY{};
  std::array<bool, kMaxChannels + 1> ResetYOld{};
};

// The sweeping strip chart: a background layer (grid, axis labels, time axis; redrawn only when
// the size, a scale or the labels change), a graph layer drawn incrementally column by column,
// and the finished picture (background, graph, cursor, error texts). It draws into QImages
// only, so it works without a widget and tests read its pixels. 100 pixels per division.
//
// Data columns: column c (0 <= c < MeasCount()) is the picture x PlotLeft() + c. The graph layer
// holds the data area only: its pixel (c, r) is the picture pixel (PlotLeft() + c, PlotTop() + r),
// and rows r run from 0 to PlotRows() - 1. Values handed to DrawMeasurement are offsets in pixels
// above the centre line (double; NaN for an invalid value); the window converts measured values
// with the scale of the channel. A label change that alters an axis's width moves PlotLeft()
// and empties the graph layer like a new size.
class TQV_Plot {
 public:
  static constexpr int kPixelsPerDivision = 100;
  static constexpr int kAxis1 = 1;
  static constexpr int kAxis2 = 2;

  TQV_Plot();

  // The size of the whole picture, labels included. Clears the graph layer.
  void SetSize(int width, int height);
  int Width() const;
  int Height() const;
  // A plot width that is a multiple of 256 pixels (the rest of the picture stays empty).
  void SetAdjustWidth(bool value);
  bool AdjustWidth() const;

  // ---- geometry ----
  // Picture x of data column 0 and the number of data columns.
  int PlotLeft() const;
  int MeasCount() const;
  // Picture y of the centre line, of the plot's top and of its bottom edge.
  int Mitte() const;
  int PlotTop() const;
  int Unten() const;
  // The rows of the data area (Unten() - PlotTop()): the row count of a persistence memory.
  int PlotRows() const;

  // ---- axes and labels (each change redraws the background at the next picture) ----
  void SetUseY2(bool value);
  bool UseY2() const;
  void SetUnitsPerDiv(int axis, double value);
  void SetUnitText(int axis, const std::string& text);
  void SetUnitColor(int axis, TColor color);
  void SetENotation(int axis, bool value);
  void SetAbsNotation(int axis, bool enable, double absValue);
  const TYInfo& YInfo(int axis) const;
  // Time per pixel in ms (0: the time axis shows pixel numbers).
  void SetIntervalMs(double value);
  // The device time text below the time axis ("QDM time: " + text); empty for none.
  void SetQDMTime(const std::string& text);
  void SetFormatSettings(const TFormatSettings& format);
  // The label texts as drawn (for tests and the value copy): y labels of an axis from the top
  // grid line down, the unit label, and the time labels from the left.
  std::vector<std::string> YLabels(int axis) const;
  std::string UnitLabel(int axis) const;
  std::vector<std::string> TimeLabels() const;

  // ---- drawing ----
  // Empties the graph layer, the error texts and every channel's last y.
  void ClearBitmaps();
  // Clears `len` data columns from `startX` on (wrapping) in the graph layer.
  void ClearRange(int startX, int len);
  void DrawCursor(int startX);
  void DrawColoredCursor(int startX, TColor color);
  // A text in the plot for base `index` (1 or 2) until ClearErrorText or ClearBitmaps; an
  // empty text removes it.
  void DrawErrorText(int index, const std::string& text);
  // Draws `offsets` of channel `kanal` of axis `index` from data column startX on, one column
  // each, wrapping to column 0 without a connecting line, joined to the channel's last y
  // unless its ResetYOld is set. NaN is a lone dot at the layer row kanal + 8 that joins to
  // nothing; values beyond the edges are pinned to the layer rows kanal + 8 and
  // PlotRows() - kanal (picture y Unten() - kanal). Each drawn vertical run is marked in
  // `persist` (rows relative to PlotTop()) when it is given. Returns the column after the last
  // one drawn (0 after the last column).
  int DrawMeasurement(int index, std::span<const double> offsets, int startX, int kanal,
                      TColor color, TPersistColumns* persist = nullptr);
  // Draws the persistence bits of `anz` columns from startX on (wrapping) in `color`.
  void DrawPersist(int index, const TPersistColumns& persist, int startX, int anz, TColor color);
  // The next value of channel `kanal` (0: every channel) of axis `index` starts a new line.
  void ResetYOld(int index, int kanal = 0);

  // The finished picture: background, graph layer, cursor and error texts.
  const QImage& Picture();
  // Paints the part `area` of the finished picture straight onto `painter` (a widget's), so a
  // tick repaints only what changed instead of composing the whole picture.
  void Paint(QPainter& painter, const QRect& area);
  // The part of the picture changed since the last call; empty when nothing changed.
  QRect TakeChangedArea();
  // The graph layer alone (for tests).
  const QImage& GraphLayer() const;

  // Called after a new size or an axis of another width emptied the graph layer, so that the window
  // draws its data again (not after ClearBitmaps, which the window calls itself).
  void SetOnDrawMeasurement(std::function<void()> handler);

 private:
  struct TState;
  TYInfo* Axis(int axis);
  void Relayout(bool clearGraph);
  void UpdateAxisLabels(int axis, const QFontMetrics& metrics);
  std::string YLabelText(const TYInfo& info, int line) const;
  void UpdateTimeLabels();
  void DrawBackground();
  void DrawGrid(QImage& image) const;
  void DrawAxisLabels(QPainter& painter, int axis) const;
  void DrawTimeAxis(QPainter& painter) const;
  void DrawOverlays(QPainter& painter) const;

  std::shared_ptr<TState> FState;
};

}  // namespace zyn
