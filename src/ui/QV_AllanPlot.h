#pragma once

#include <QImage>
#include <array>
#include <climits>
#include <span>
#include <string>
#include <vector>

#include "data/App_VirtAllanData.h"
#include "data/ColorLuma.h"

class QPainter;

namespace zyn {

enum TScaleType : int { stAuto = 0, stManual = 1 };

// A y scale of the Allan plot in decades of sigma. A power of INT_MAX (minimum) or INT_MIN
// (maximum) means "none".
struct TAllanScale {
  int AnzDekaden = 0;
  int PixelPerDekade = 0;
  int PowerMin = INT_MAX;
  int PowerMax = INT_MIN;

  bool HasPowers() const { return PowerMin != INT_MAX && PowerMax != INT_MIN; }
};

// The log-log plot of the Allan deviation over the 19 taus of the 1-2-5 ladder: a background
// with axes and labels for the scale in use, one curve per channel with circles at the points,
// dashed min/max bands and a red error text that stays until it is cleared. It draws into
// QImages only, so it works without a widget and tests read its pixels. Curve values are
// log10(sigma); 0 and non-finite values mean "no value" and break the line.
class TQV_AllanPlot {
 public:
  static constexpr int kTauCount = TVirtAllanData::kTauCount;
  static constexpr int kTop = 40;
  static constexpr int kLeft = 60;
  // The width the plot needs besides its tau axis.
  static constexpr int kMarginWidth = 90;
  static constexpr int kBottomMargin = 50;
  static constexpr int kCircleRadius = 3;
  static constexpr TColor kBackground = 0xFFFFFF;
  static constexpr TColor kDecadeLine = 0x000000;
  static constexpr TColor kSubLine = 0xC0C0C0;
  static constexpr TColor kErrorColor = 0x0000FF;

  TQV_AllanPlot();

  // The size of the whole picture; computes the tau positions and the y positions anew.
  void SetSize(int width, int height);
  int Width() const { return FImage.width(); }
  int Height() const { return FImage.height(); }

  // ----- geometry -----
  int Top() const { return kTop; }
  int Bottom() const { return FUnten; }
  int Left() const { return kLeft; }
  int Right() const { return FRechts; }
  int XPixel(int tauIndex) const { return FxPixel.at(static_cast<std::size_t>(tauIndex)); }
  // The y positions of 1, 2, 5 x 10^k for each decade from the lowest up, then the top decade.
  const std::vector<int>& YPixels() const { return FyPixel; }
  // True when the plot can place a curve: wide enough and with at least one decade.
  bool CanDrawCurves() const;

  // ----- tau axis -----
  void SetIntervalMs(int value);
  int IntervalMs() const { return FIntervalMs; }
  // "1.0E+00" for 1 s: factor x interval in seconds with two significant digits.
  const std::array<std::string, kTauCount>& TauLabels() const { return FTauLabels; }
  int LastTau() const { return FLastTau; }

  // ----- y scale -----
  TScaleType ScaleType() const { return FScaleType; }
  void SetScaleType(TScaleType value);
  // Stored as the manual scale; in manual mode it is also the scale in use.
  void SetManualScale(int minPower, int maxPower);
  const TAllanScale& Scale() const { return FyScale; }
  const TAllanScale& ManualScale() const { return FyScaleManual; }
  void BeginMinMax();
  void SetMinMax(const TAllanMinMax& minMax);
  // In automatic mode: adopts the collected scale when it grows, or shrinks by more than one
  // decade. True when the scale in use changed.
  bool EndMinMax();

  // ----- drawing -----
  // Starts a new picture on the background.
  void BeginDraw();
  void DrawPersist(std::span<const TAllanPersistEntry> entries, TColor color);
  void DrawMeasurement(std::span<const double> values, TColor color);
  void EndDraw();
  // A text in black instead of the curves ("no connection").
  void DrawInfoText(const std::string& text);
  const std::string& InfoText() const { return FInfoText; }
  void DrawErrorText(const std::string& text);
  void ClearErrorText();
  const std::string& ErrorText() const { return FErrorText; }
  // Removes the curves.
  void Clear();
  // Where ignored scale changes are logged; -1 for nowhere.
  void SetLog(int logId, std::string dbgTag);

  // The finished picture: background, curves and the error text.
  const QImage& Picture() const { return FImage; }
  // JPEG; false when the file could not be written.
  bool SaveJPG(const std::string& path) const;

 private:
  void ComputeXPixels();
  void ComputeYPixels();
  void ApplyScale(const TAllanScale& scale);
  void MakeTauLabels();
  void DrawBackground();
  void DrawTauAxis(QPainter& painter) const;
  void DrawDecadeAxis(QPainter& painter) const;
  void DrawPlainAxis(QPainter& painter) const;
  void DrawTexts(QPainter& painter) const;
  void Compose();
  // The y of log10(sigma) `value`; false when it is no value or outside the scale.
  bool ValueToY(double value, int& y) const;
  void DrawPolyline(QPainter& painter, std::span<const double> values,
                    std::span<const int> tauIndexes, bool circles) const;

  QImage FBackground;
  QImage FCurves;
  QImage FImage;
  int FUnten = 0;
  int FRechts = kLeft;
  std::array<int, kTauCount> FxPixel{};
  std::vector<int> FyPixel;
  std::array<std::string, kTauCount> FTauLabels;
  int FIntervalMs = 1000;
  int FLastTau = -1;
  TScaleType FScaleType = stAuto;
  TAllanScale FyScale;
  TAllanScale FyScaleAuto;
  TAllanScale FyScaleManual;
  std::string FErrorText;
  std::string FInfoText;
  int FLogId = -1;
  std::string FDbgTag;
};

}  // namespace zyn
