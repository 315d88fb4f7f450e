#pragma once

#include <limits>

namespace zyn::stability {

// One sigma: the share of a normal distribution within one standard deviation of its mean.
inline constexpr double kOneSigmaConfidence = 0.682689492137086;

struct TConfidenceBounds {
  double Lower = std::numeric_limits<double>::quiet_NaN();
  double Upper = std::numeric_limits<double>::quiet_NaN();
};

// The chi-squared interval of a deviation whose variance has `edf` equivalent degrees of freedom,
// holding the true deviation with probability `level` (0 < level < 1): the deviation times
// sqrt(edf / chi2((1 + level) / 2)) and sqrt(edf / chi2((1 - level) / 2)). NaN bounds when the
// deviation, edf or level is unusable.
TConfidenceBounds ChiSquaredBounds(double deviation, double edf, double level);

}  // namespace zyn::stability
