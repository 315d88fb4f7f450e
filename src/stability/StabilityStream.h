#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "stability/CompensatedSum.h"
#include "stability/Deviation.h"
#include "stability/DoubleDouble.h"
#include "stability/PhaseSeries.h"

namespace zyn::stability {

// Stability of a run that is too long to keep: takes samples one at a time and can report ADEV,
// OADEV, MDEV, TDEV, HDEV and OHDEV at any moment, equal to the whole-series functions over the
// samples so far. It keeps the last 3 m + 2 phase points and prefix sums of the largest factor
// and one running sum per factor and estimator, however long the run; a sample allocates nothing.
class TStabilityStream {
 public:
  // Nothing when tau0 is not a positive number, no factor is 1 or more, or the memory for the
  // largest factor is not there.
  static std::optional<TStabilityStream> Make(TDataKind kind, double tau0,
                                              std::span<const std::int64_t> ms);

  static bool Supports(TDeviation deviation);

  void Add(double sample);

  std::size_t Samples() const { return FSamples; }
  // One point per factor, ascending (NaN and no terms before its first term); empty for a
  // deviation the stream does not support.
  std::vector<TDeviationPoint> Results(TDeviation deviation) const;

 private:
  // The running sums; TDEV is MDEV scaled.
  enum TSum : std::size_t { kAdev, kOadev, kMdev, kHdev, kOhdev, kSumCount };

  // The squared terms of one factor, by running sum.
  struct TFactorSums {
    std::int64_t M = 0;
    std::array<TCompensatedSum, kSumCount> Squares{};
    std::array<std::int64_t, kSumCount> Terms{};

    void Add(TSum sum, double term) {
      Squares[sum].Add(term * term);
      ++Terms[sum];
    }
  };

  TStabilityStream(TDataKind kind, double tau0, std::vector<std::int64_t> ms);

  static std::optional<TSum> SumOf(TDeviation deviation);

  std::size_t Slot(std::uint64_t index) const { return static_cast<std::size_t>(index & FMask); }
  void AddPoint(double phase);
  void AddTerms(TFactorSums& sums, std::uint64_t n);

  TDataKind FKind;
  double FTau0;
  TPhaseBuilder FBuilder;
  std::vector<TFactorSums> FFactors;
  // The rings hold a power of two of entries, at least 3 m + 2 of the largest factor.
  std::uint64_t FMask;
  // Rings over the last FMask + 1 indices: phase by point, prefix sums by point (the sum of the
  // points before it), gap counts by sample (the NaN samples before it).
  std::vector<double> FPhase;
  std::vector<TDoubleDouble> FSums;
  std::vector<std::uint64_t> FGapsBefore;
  std::uint64_t FPoints = 0;
  std::size_t FSamples = 0;
};

}  // namespace zyn::stability
