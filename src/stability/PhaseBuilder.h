#pragma once

#include <cmath>
#include <cstddef>

#include "stability/DoubleDouble.h"

namespace zyn::stability {

// Phase data x in seconds, or fractional frequency data y.
enum class TDataKind { Phase, Frequency };

// Turns input samples into phase points, one sample at a time. The whole series and the streaming
// accumulators share it, so both see the same phase to the last bit.
// Phase data: point k is sample k minus the first usable sample. Frequency data: point 0 is 0 and
// point k+1 adds (y[k] - y0) * tau0, y0 being the first usable frequency. Removing y0 keeps the
// digits of small fluctuations on a large frequency offset; the differences of second and higher
// order that the Allan family takes do not see it.
// A gap (NaN) keeps the previous phase, so that sums over the points stay finite.
class TPhaseBuilder {
 public:
  TPhaseBuilder(TDataKind kind, double tau0) : FKind(kind), FTau0(tau0) {}

  // The phase of the point this sample completes.
  double Add(double sample);
  // y0 of frequency data (0 for phase data): the phase without it is x[k] - x[0] - y0 * tau0 * k.
  double FrequencyOffset() const { return FFrequencyOffset; }

 private:
  TDataKind FKind;
  double FTau0;
  bool FStarted = false;
  double FOrigin = 0.0;
  double FFrequencyOffset = 0.0;
  TDoubleDouble FIntegral;
  double FLast = 0.0;
};

// Which terms a gap spoils. gapsBefore(k) counts the NaN samples before sample k. A phase sample
// is a point; a frequency sample is the step from point k to point k + 1, so a frequency gap spoils
// every term whose points lie on both sides of it.
template <typename GapsBefore>
bool SpanIsComplete(TDataKind kind, const GapsBefore& gapsBefore, std::size_t first,
                    std::size_t last) {
  return kind == TDataKind::Phase ? gapsBefore(last + 1) == gapsBefore(first)
                                  : gapsBefore(last) == gapsBefore(first);
}

// The points first, first + stride, ..., first + order * stride of one finite difference.
template <typename GapsBefore>
bool DifferenceIsComplete(TDataKind kind, const GapsBefore& gapsBefore, std::size_t first,
                          std::size_t stride, std::size_t order) {
  if (kind == TDataKind::Frequency) {
    return SpanIsComplete(kind, gapsBefore, first, first + order * stride);
  }
  for (std::size_t k = 0; k <= order; ++k) {
    const std::size_t point = first + k * stride;
    if (gapsBefore(point + 1) != gapsBefore(point)) return false;
  }
  return true;
}

inline double TPhaseBuilder::Add(double sample) {
  if (std::isnan(sample)) return FLast;
  if (!FStarted) {
    FStarted = true;
    if (FKind == TDataKind::Phase) {
      FOrigin = sample;
    } else {
      FFrequencyOffset = sample;
    }
  }
  if (FKind == TDataKind::Phase) {
    FLast = sample - FOrigin;
  } else {
    FIntegral = AddTo(FIntegral, (sample - FFrequencyOffset) * FTau0);
    FLast = FIntegral.Hi + FIntegral.Lo;
  }
  return FLast;
}

}  // namespace zyn::stability
