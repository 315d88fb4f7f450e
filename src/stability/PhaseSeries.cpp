/*
 * Checks raw samples and builds a TPhaseSeries from them. Input checks come first: tau0, then
 * infinite values, then the usable count. Each sample then passes through one TPhaseBuilder, so
 * the points match what the streaming code would compute. When any NaN is present, a prefix count
 * of gaps is also stored. The completeness queries read that count and skip it entirely for a
 * series with no gaps. Running out of memory comes back as an error string, not an exception.
 */
#include "stability/PhaseSeries.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <string>

namespace zyn::stability {

namespace {

constexpr std::size_t kMinimumUsableSamples = 3;

// Why the samples cannot make a series; empty when they can.
std::string InputError(std::span<const double> samples, double tau0, std::size_t gaps) {
  // The checks run in this order, so a bad tau0 is reported even when the samples are also bad.
  if (!std::isfinite(tau0) || tau0 <= 0.0) return "tau0 must be a positive number of seconds";
  const auto infinite =
      std::find_if(samples.begin(), samples.end(), [](double v) { return std::isinf(v); });
  if (infinite != samples.end()) {
    // The position is 1-based: an infinity at index 4 gives "value 5 is infinite".
    return "value " + std::to_string(infinite - samples.begin() + 1) + " is infinite";
  }
  // gaps counts NaN samples, so it never exceeds the size and the subtraction cannot wrap. Five
  // samples with three NaN leave 2 usable, which is an error, and empty input gives 0.
  if (samples.size() - gaps < kMinimumUsableSamples) {
    return "fewer than 3 usable values (" + std::to_string(samples.size() - gaps) + ")";
  }
  return {};
}

}  // namespace

bool TPhaseSeries::SpanComplete(std::size_t first, std::size_t last) const {
  // GapsBefore reads FGapsBefore, which is filled only when there are gaps, so a series without
  // gaps must answer before reaching it.
  if (!HasGaps()) return true;
  return SpanIsComplete(
      FKind, [this](std::size_t k) { return GapsBefore(k); }, first, last);
}

bool TPhaseSeries::DifferenceComplete(std::size_t first, std::size_t stride,
                                      std::size_t order) const {
  if (!HasGaps()) return true;
  return DifferenceIsComplete(
      FKind, [this](std::size_t k) { return GapsBefore(k); }, first, stride, order);
}

bool TPhaseSeries::TermComplete(std::span<const std::size_t> points) const {
  // A term with no points has nothing a gap could spoil.
  if (!HasGaps() || points.empty()) return true;
  if (FKind == TDataKind::Frequency) {
    // For frequency data a gap anywhere between the extreme points spoils the term, so only the
    // lowest and highest points matter.
    const auto [lowest, highest] = std::minmax_element(points.begin(), points.end());
    return SpanComplete(*lowest, *highest);
  }
  // For phase data, SpanComplete(point, point) compares the gap counts before and after that one
  // sample, so it only asks whether that sample is NaN.
  return std::all_of(points.begin(), points.end(),
                     [this](std::size_t point) { return SpanComplete(point, point); });
}

TSeriesResult MakePhaseSeries(TDataKind kind, std::span<const double> samples, double tau0) {
  // The NaN count is taken before validation because InputError needs the usable count.
  const auto gaps = static_cast<std::size_t>(
      std::count_if(samples.begin(), samples.end(), [](double v) { return std::isnan(v); }));
  TSeriesResult result;
  result.Error = InputError(samples, tau0, gaps);
  if (!result.Error.empty()) return result;
  try {
    TPhaseSeries series(kind, tau0);
    series.FSamples = samples.size();
    series.FUsableSamples = samples.size() - gaps;
    TPhaseBuilder builder(kind, tau0);
    series.FPhase.reserve(samples.size() + 1);
    if (kind == TDataKind::Frequency) series.FPhase.push_back(0.0);
    // A NaN still pushes a point, holding the previous phase, so point indices stay aligned with
    // sample indices.
    for (const double sample : samples) series.FPhase.push_back(builder.Add(sample));
    series.FFrequencyOffset = builder.FrequencyOffset();
    if (gaps > 0) {
      // Entry k+1 counts the NaN among samples 0..k. For samples {1, NaN, 3} the table is {0, 0,
      // 1, 1}.
      series.FGapsBefore.resize(samples.size() + 1, 0);
      for (std::size_t k = 0; k < samples.size(); ++k) {
        series.FGapsBefore[k + 1] = series.FGapsBefore[k] + (std::isnan(samples[k]) ? 1 : 0);
      }
    }
    result.Series = std::move(series);
  } catch (const std::bad_alloc&) {
    result.Error = "not enough memory for " + std::to_string(samples.size()) + " values";
  }
  return result;
}

}  // namespace zyn::stability
