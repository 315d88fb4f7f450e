#pragma once

#include <cstdint>

namespace zyn {

// A colour value 0x00BBGGRR (red in the low byte).
using TColor = std::uint32_t;

// Hue, luminance and saturation on the 0..240 scale of the colour dialogs.
struct THLSColor {
  int Hue = 0;
  int Luminance = 0;
  int Saturation = 0;
};

inline constexpr int kHLSMax = 240;

THLSColor ColorRGBToHLS(TColor color);
TColor ColorHLSToRGB(const THLSColor& hls);
// The colour with its luminance moved by `luma` (-240..240), kept inside 0..240.
TColor ColorAdjustLuma(TColor color, int luma);

}  // namespace zyn
