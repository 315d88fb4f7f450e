/*
 * Runs each requested deviation over one series and attaches to every estimate a noise type, its
 * equivalent degrees of freedom and confidence bounds. Noise is identified first, once per factor
 * over the union of all deviations' factors, in ascending order. Each step is handed the previous
 * alpha as its shorter-tau hint. The rows then look the estimate up by factor. Rows are grouped by
 * deviation in request order, and running out of memory gives an error with no rows.
 */
#include "stability/StabilityAnalysis.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "stability/EquivalentDegrees.h"

namespace zyn::stability {

namespace {

using TNoiseByFactor = std::vector<std::pair<std::int64_t, TNoiseEstimate>>;

std::vector<std::int64_t> FactorsFor(const TPhaseSeries& series, const TTauChoice& taus,
                                     TDeviation deviation) {
  // The largest factor depends on the deviation as well as the series size, so one tau choice can
  // give each deviation a different factor list.
  return AveragingFactors(taus, MaxAveragingFactor(deviation, series.Size()));
}

// Each factor that any deviation uses, identified from the shortest up so that a tau too long
// for its own estimate can take the type of the one below.
TNoiseByFactor IdentifyAll(const TPhaseSeries& series, const TStabilityRequest& request) {
  std::vector<std::int64_t> factors;
  for (const TDeviation deviation : request.Deviations) {
    const std::vector<std::int64_t> own = FactorsFor(series, request.Taus, deviation);
    factors.insert(factors.end(), own.begin(), own.end());
  }
  // Sorting and removing duplicates makes each factor identified exactly once, and the shorter-tau
  // chain below relies on this ascending order.
  std::sort(factors.begin(), factors.end());
  factors.erase(std::unique(factors.begin(), factors.end()), factors.end());
  TNoiseByFactor noise;
  std::optional<int> shorter;
  for (const std::int64_t m : factors) {
    const TNoiseEstimate estimate = IdentifyNoise(series, m, shorter);
    noise.emplace_back(m, estimate);
    // The hint for the next factor is this factor's alpha, even when the two factors come from
    // different deviations' lists.
    shorter = estimate.Alpha;
  }
  return noise;
}

TNoiseEstimate NoiseAt(const TNoiseByFactor& noise, std::int64_t m) {
  // A binary search works because IdentifyAll built the table in ascending factor order.
  const auto found = std::lower_bound(noise.begin(), noise.end(), m,
                                      [](const std::pair<std::int64_t, TNoiseEstimate>& entry,
                                         std::int64_t value) { return entry.first < value; });
  // A factor not in the table gets a default TNoiseEstimate: alpha 0 (white FM) with the method
  // Assumed.
  return found != noise.end() && found->first == m ? found->second : TNoiseEstimate{};
}

std::vector<TStabilityRow> Rows(const TPhaseSeries& series, const TStabilityRequest& request) {
  const TNoiseByFactor noise = IdentifyAll(series, request);
  std::vector<TStabilityRow> rows;
  for (const TDeviation deviation : request.Deviations) {
    const std::vector<std::int64_t> factors = FactorsFor(series, request.Taus, deviation);
    for (const TDeviationPoint& point : ComputeDeviations(series, deviation, factors)) {
      TStabilityRow row;
      row.Point = point;
      row.Noise = NoiseAt(noise, point.M);
      // The degrees of freedom depend on the identified alpha, so the noise has to be looked up
      // before this step.
      row.Edf = EquivalentDegreesOfFreedom(point, row.Noise.Alpha, series.Size());
      row.Bounds = ChiSquaredBounds(point.Value, row.Edf, request.Confidence);
      rows.push_back(row);
    }
  }
  return rows;
}

}  // namespace

// Memory is the only thing the analysis can run out of; that, too, comes back as a value.
TStabilityAnalysis AnalyseStability(const TPhaseSeries& series, const TStabilityRequest& request) {
  TStabilityAnalysis analysis;
  try {
    // Rows is assigned only after the whole computation returns, so a memory failure partway
    // through leaves no partial rows.
    analysis.Rows = Rows(series, request);
  } catch (const std::bad_alloc&) {
    analysis.Error =
        "not enough memory for the analysis of " + std::to_string(series.Size()) + " points";
  }
  return analysis;
}

}  // namespace zyn::stability
