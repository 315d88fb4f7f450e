/*
 * Converts between packed RGB colours and integer hue, luminance and saturation on the kHLSMax
 * scale, rounding at each division by adding half the divisor. ColorRGBToHLS and ColorHLSToRGB are
 * inverse up to that rounding. ColorAdjustLuma chains them to shift only the luminance.
 */
#include "data/ColorLuma.h"

#include <algorithm>

namespace zyn {

namespace {

constexpr int kRGBMax = 255;
// The hue of a grey, which has none.
constexpr int kUndefinedHue = kHLSMax * 2 / 3;

struct TRGB {
  int Red;
  int Green;
  int Blue;
};

// Red sits in the low byte, green in the next byte and blue in the third. Any higher byte is
// ignored.
TRGB Channels(TColor color) {
  return {static_cast<int>(color & 0xFF), static_cast<int>((color >> 8) & 0xFF),
          static_cast<int>((color >> 16) & 0xFF)};
}

TColor FromChannels(int red, int green, int blue) {
  // Clamping keeps rounding overshoot from spilling into a neighbouring channel's byte.
  const auto clamp = [](int value) { return static_cast<TColor>(std::clamp(value, 0, kRGBMax)); };
  return clamp(red) | (clamp(green) << 8) | (clamp(blue) << 16);
}

// Distance of a channel from the maximum, in sixths of the hue circle, rounded.
int HueDelta(int maximum, int minimum, int channel) {
  // maximum and minimum must differ, which the caller ensures by returning early for greys.
  return ((maximum - channel) * (kHLSMax / 6) + (maximum - minimum) / 2) / (maximum - minimum);
}

// One channel's value on the 0..240 scale from the two luminance bounds and a hue.
int HueToChannel(int low, int high, int hue) {
  // A single wrap is enough, because the callers shift the hue by at most a third of the circle.
  if (hue < 0) hue += kHLSMax;
  if (hue > kHLSMax) hue -= kHLSMax;
  if (hue < kHLSMax / 6) return low + ((high - low) * hue + kHLSMax / 12) / (kHLSMax / 6);
  if (hue < kHLSMax / 2) return high;
  if (hue < kHLSMax * 2 / 3) {
    return low + ((high - low) * (kHLSMax * 2 / 3 - hue) + kHLSMax / 12) / (kHLSMax / 6);
  }
  return low;
}

int ToRGBScale(int value) {
  return (value * kRGBMax + kHLSMax / 2) / kHLSMax;
}

}  // namespace

THLSColor ColorRGBToHLS(TColor color) {
  const TRGB rgb = Channels(color);
  const int maximum = std::max({rgb.Red, rgb.Green, rgb.Blue});
  const int minimum = std::min({rgb.Red, rgb.Green, rgb.Blue});
  THLSColor hls;
  // Adding kRGBMax, which is half the divisor 2 x kRGBMax, rounds the mean of maximum and minimum
  // to the nearest step.
  hls.Luminance = ((maximum + minimum) * kHLSMax + kRGBMax) / (2 * kRGBMax);
  if (maximum == minimum) {
    hls.Hue = kUndefinedHue;
    return hls;
  }
  const int spread = maximum - minimum;
  // Saturation is the spread relative to maximum + minimum for darker colours and relative to its
  // distance from full white for lighter ones.
  if (hls.Luminance <= kHLSMax / 2) {
    hls.Saturation = (spread * kHLSMax + (maximum + minimum) / 2) / (maximum + minimum);
  } else {
    const int rest = 2 * kRGBMax - maximum - minimum;
    hls.Saturation = (spread * kHLSMax + rest / 2) / rest;
  }
  const int redDelta = HueDelta(maximum, minimum, rgb.Red);
  const int greenDelta = HueDelta(maximum, minimum, rgb.Green);
  const int blueDelta = HueDelta(maximum, minimum, rgb.Blue);
  if (rgb.Red == maximum) {
    hls.Hue = blueDelta - greenDelta;
  } else if (rgb.Green == maximum) {
    hls.Hue = kHLSMax / 3 + redDelta - blueDelta;
  } else {
    hls.Hue = kHLSMax * 2 / 3 + greenDelta - redDelta;
  }
  // The shifted sums can leave the circle by one turn, and this wraps them back.
  if (hls.Hue < 0) hls.Hue += kHLSMax;
  if (hls.Hue > kHLSMax) hls.Hue -= kHLSMax;
  return hls;
}

TColor ColorHLSToRGB(const THLSColor& hls) {
  const int luminance = hls.Luminance;
  const int saturation = hls.Saturation;
  if (saturation == 0) {
    // Unlike ToRGBScale, this grey level is truncated rather than rounded.
    const int grey = luminance * kRGBMax / kHLSMax;
    return FromChannels(grey, grey, grey);
  }
  const int high = luminance <= kHLSMax / 2
                       ? (luminance * (kHLSMax + saturation) + kHLSMax / 2) / kHLSMax
                       : luminance + saturation - (luminance * saturation + kHLSMax / 2) / kHLSMax;
  // Red and blue are sampled a third of the circle before and after the hue, green at the hue
  // itself.
  const int low = 2 * luminance - high;
  return FromChannels(ToRGBScale(HueToChannel(low, high, hls.Hue + kHLSMax / 3)),
                      ToRGBScale(HueToChannel(low, high, hls.Hue)),
                      ToRGBScale(HueToChannel(low, high, hls.Hue - kHLSMax / 3)));
}

TColor ColorAdjustLuma(TColor color, int luma) {
  // A zero shift skips the round trip, which would not always return the same colour, and only
  // drops the bits above the three channels.
  if (luma == 0) return color & 0xFFFFFF;
  THLSColor hls = ColorRGBToHLS(color);
  hls.Luminance = std::clamp(hls.Luminance + luma, 0, kHLSMax);
  return ColorHLSToRGB(hls);
}

}  // namespace zyn
