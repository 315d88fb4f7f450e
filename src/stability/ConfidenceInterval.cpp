/*
 * Turns a deviation and its equivalent degrees of freedom into two-sided chi-squared confidence
 * bounds, leaving both NaN when any input is unusable.
 */
#include "stability/ConfidenceInterval.h"

#include <cmath>

#include "stability/ChiSquared.h"

namespace zyn::stability {

TConfidenceBounds ChiSquaredBounds(double deviation, double edf, double level) {
  TConfidenceBounds bounds;
  if (!std::isfinite(deviation) || !(edf > 0.0) || !(level > 0.0 && level < 1.0)) return bounds;
  const double upperQuantile = ChiSquaredQuantile((1.0 + level) / 2.0, edf);
  const double lowerQuantile = ChiSquaredQuantile((1.0 - level) / 2.0, edf);
  // The larger quantile divides, so it yields the lower bound.
  bounds.Lower = deviation * std::sqrt(edf / upperQuantile);
  bounds.Upper = deviation * std::sqrt(edf / lowerQuantile);
  return bounds;
}

}  // namespace zyn::stability
