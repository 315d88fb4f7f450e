/*
 * Holds the fixed captions, units and default scales of the eight graphic modes and the arithmetic
 * of a channel's vertical scale. A scale is a 1-2-5 mantissa times a power of ten per division;
 * DoRange steps it within each mode's exponent limits, and GraphValueToPixelOffset turns a stored
 * value into a pixel offset from the centre line.
 */
#include "ui/GraphScale.h"

#include <array>
#include <cmath>

namespace zyn {

namespace {

constexpr double kPixelsPerDivision = 100.0;

// Indexed by TGraphicMode, so the row order must follow the enum values.
constexpr std::array<TGraphicModeInfo, kGraphicModeCount> kModeInfos{{
    {"Phase Difference", "Phase Average Difference", "Phase Difference ( Δ Chan. 1)",
     "Phase Average Difference ( Δ Chan. 1)", "s", 1, -9},
    {"Absolute Frequency Offset", "Absolute Frequency Avg. Offset", "Absolute Frequency Offset",
     "Absolute Frequency Avg. Offset", "Hz", 1, -3},
    {"Relative Frequency Offset", "Relative Frequency Avg. Offset", "Relative Frequency Offset",
     "Relative Frequency Avg. Offset", "%", 1, -9},
    {"Sensor", "Sensor", "Sensor", "Sensor", "", 2, -2},
    {"Phase Trim", "Phase Trim Average", "Phase Trim", "Phase Trim Average", "s", 1, -9},
    {"Interval Difference", "Interval Difference", "Interval Difference", "Interval Difference",
     "s", 1, -8},
    {"Phase", "Phase Average", "Phase Residual", "Phase Residual Average", "s", 1, -9},
    {"Phase Predecessor Difference", "Phase Average Predecessor Difference",
     "Phase Difference ( Δ Chan. n-1)", "Phase Average Difference ( Δ Chan. n-1)", "s", 1, -9},
}};

// Up: 1 to 2 to 5 and back to 1, where DoRange raises the exponent on leaving 5. Down: 5 to 2 to 1
// and on to 5, with the exponent lowered on leaving 1.
int NextMantissaUp(int d) {
  return d == 1 ? 2 : (d == 2 ? 5 : 1);
}
int NextMantissaDown(int d) {
  return d == 5 ? 2 : (d == 2 ? 1 : 5);
}

}  // namespace

double GraphStoredUnitDivisor(int mode) {
  switch (mode) {
    case gmPhase:
    case gmPhaseTrim:
    case gmPhaseTheo:
    case gmPhasePredecessor:
      return 1e12;
    case gmGTVdiff:
      return 1e9;
    default:
      return 1.0;
  }
}

bool IsGraphicMode(int mode) {
  return mode >= 0 && mode < kGraphicModeCount;
}

const TGraphicModeInfo& GraphicModeInfo(int mode) {
  return kModeInfos[static_cast<std::size_t>(IsGraphicMode(mode) ? mode : gmPhase)];
}

void TScaleInfo::SetRange(int aDiff, int aFaktor) {
  RangeDiff = aDiff;
  RangeFaktor = aFaktor;
  // Example: mantissa 2 and exponent -9 give 2e-9 units per division.
  UnitsPerDiv = aDiff * std::pow(10.0, aFaktor);
}

TRangeLimits GraphicRangeLimits(int mode) {
  const int minFaktor = mode == gmSensor ? -3 : (mode == gmGTVdiff ? -11 : -15);
  const int maxFaktor = mode == gmFreqRel ? -1 : 8;
  return {minFaktor, maxFaktor};
}

void TScaleInfo::DoRange(int diff, int faktor, int mode) {
  int d = RangeDiff;
  int f = RangeFaktor;
  if (diff > 0) {
    // Example: 5e-9 stepped up becomes 1e-8; 1e-9 stepped down becomes 5e-10.
    if (d == 5) ++f;
    d = NextMantissaUp(d);
  } else if (diff < 0) {
    if (d == 1) --f;
    d = NextMantissaDown(d);
  }
  f += faktor > 0 ? 1 : (faktor < 0 ? -1 : 0);
  const TRangeLimits limits = GraphicRangeLimits(mode);
  if (f < limits.MinFaktor) {
    f = limits.MinFaktor;
    d = 1;
  } else if (f > limits.MaxFaktor) {
    f = limits.MaxFaktor;
    d = 5;
  }
  SetRange(d, f);
}

double GraphValueToPixelOffset(int mode, double v, double centerVal, double unitsPerDiv) {
  // Example in phase mode: a stored 2000 ps above a centre of 0 at 1e-9 s per division is 2e-9 s,
  // which gives 200 pixels.
  return (v - centerVal) / GraphStoredUnitDivisor(mode) * kPixelsPerDivision / unitsPerDiv;
}

}  // namespace zyn
