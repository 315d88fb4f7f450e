#pragma once

#include <limits>
#include <span>
#include <string>
#include <vector>

#include "stability/ConfidenceInterval.h"
#include "stability/Deviation.h"
#include "stability/NoiseIdentification.h"
#include "stability/PhaseSeries.h"
#include "stability/TauList.h"

namespace zyn::stability {

// One estimate with the noise type found at its tau, the equivalent degrees of freedom for that
// noise and the confidence interval (both NaN for TIE rms and MTIE).
struct TStabilityRow {
  TDeviationPoint Point;
  TNoiseEstimate Noise;
  double Edf = std::numeric_limits<double>::quiet_NaN();
  TConfidenceBounds Bounds;
};

struct TStabilityRequest {
  std::vector<TDeviation> Deviations;
  TTauChoice Taus;
  double Confidence = kOneSigmaConfidence;
};

struct TStabilityAnalysis {
  std::vector<TStabilityRow> Rows;
  // Why there are no rows: the memory ran out.
  std::string Error;
};

// Every requested deviation, in the order asked, at the taus of the choice within its limit
// (ascending). The noise type is identified once per tau, from the shortest tau up.
TStabilityAnalysis AnalyseStability(const TPhaseSeries& series, const TStabilityRequest& request);

}  // namespace zyn::stability
