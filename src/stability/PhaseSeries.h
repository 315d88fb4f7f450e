#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "stability/PhaseBuilder.h"

namespace zyn::stability {

struct TSeriesResult;

// Relative phase points (see TPhaseBuilder) at the interval tau0, with the gaps of the input.
class TPhaseSeries {
 public:
  TDataKind Kind() const { return FKind; }
  double Tau0() const { return FTau0; }
  // Phase points: the samples of phase data, one more than the samples of frequency data.
  std::size_t Size() const { return FPhase.size(); }
  std::span<const double> Phase() const { return FPhase; }
  double FrequencyOffset() const { return FFrequencyOffset; }
  std::size_t Samples() const { return FSamples; }
  std::size_t UsableSamples() const { return FUsableSamples; }

  bool HasGaps() const { return !FGapsBefore.empty(); }
  // No gap touches the points first..last or lies between them.
  bool SpanComplete(std::size_t first, std::size_t last) const;
  bool DifferenceComplete(std::size_t first, std::size_t stride, std::size_t order) const;
  // A term made of these points (in any order): for phase data each point must be there, for
  // frequency data every step between the lowest and the highest.
  bool TermComplete(std::span<const std::size_t> points) const;

 private:
  friend TSeriesResult MakePhaseSeries(TDataKind, std::span<const double>, double);
  TPhaseSeries(TDataKind kind, double tau0) : FKind(kind), FTau0(tau0) {}

  std::size_t GapsBefore(std::size_t sample) const { return FGapsBefore[sample]; }

  TDataKind FKind;
  double FTau0;
  std::vector<double> FPhase;
  // NaN samples before each sample index (one more entry than samples); empty without gaps.
  std::vector<std::uint32_t> FGapsBefore;
  double FFrequencyOffset = 0.0;
  std::size_t FSamples = 0;
  std::size_t FUsableSamples = 0;
};

struct TSeriesResult {
  std::optional<TPhaseSeries> Series;
  std::string Error;
};

// The series of the samples, or why there is none: tau0 not a positive number, an infinite
// sample, fewer than three usable samples.
TSeriesResult MakePhaseSeries(TDataKind kind, std::span<const double> samples, double tau0);

}  // namespace zyn::stability
