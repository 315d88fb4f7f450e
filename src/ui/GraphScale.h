#pragma once

#include <string>
#include <string_view>

namespace zyn {

// What a graph base plots. 3 is the sensor mode; 8..10 are Allan selections of the view dialog
// and open an Allan window instead.
enum TGraphicMode : int {
  gmPhase = 0,
  gmFreqAbs = 1,
  gmFreqRel = 2,
  gmSensor = 3,
  gmPhaseTrim = 4,
  gmGTVdiff = 5,
  gmPhaseTheo = 6,
  gmPhasePredecessor = 7,
};
inline constexpr int kGraphicModeCount = 8;

// The fixed texts and the default scale of one graphic mode.
struct TGraphicModeInfo {
  std::string_view PlotCaption;
  std::string_view PlotCaptionAverage;
  std::string_view TitleCaption;
  std::string_view TitleCaptionAverage;
  std::string_view Unit;
  int DefaultDiff;
  int DefaultFaktor;
};

bool IsGraphicMode(int mode);
// The row of `mode`; the phase row for a value outside 0..7.
const TGraphicModeInfo& GraphicModeInfo(int mode);

// The vertical scale of one channel: a 1-2-5 step times a power of ten per division, and the
// value drawn on the centre line.
struct TScaleInfo {
  bool AvgDisplay = false;
  int OffsetDiv = 0;
  double AvgValue = 0.0;
  int RangeDiff = 1;
  int RangeFaktor = -9;
  double UnitsPerDiv = 1e-9;
  std::string UnitName;

  void SetRange(int aDiff, int aFaktor);
  // One scale step in `mode`: diff > 0 goes up the 1-2-5 sequence, diff < 0 down, faktor +-1 a
  // decade. At the mode's limits the mantissa stays at 1 (bottom) or 5 (top).
  void DoRange(int diff, int faktor, int mode);
  // The value on the centre line: the user's centre moved by whole divisions.
  double CenterVal() const { return AvgValue - OffsetDiv * UnitsPerDiv; }
};

// The exponent limits of a mode's scale.
struct TRangeLimits {
  int MinFaktor;
  int MaxFaktor;
};
TRangeLimits GraphicRangeLimits(int mode);

// Offset in pixels above the centre line of value `v` in `mode` (100 pixels per division).
// Phase values are held in ps, GTV interval differences in ns.
// The factor between a stored value and the unit of the mode's scale (ps and ns to s).
double GraphStoredUnitDivisor(int mode);
double GraphValueToPixelOffset(int mode, double v, double centerVal, double unitsPerDiv);

}  // namespace zyn
