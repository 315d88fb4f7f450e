#pragma once

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/Clock.h"
#include "base/DateTime.h"
#include "base/LogUnit.h"
#include "device/core/QV_CommonTypes.h"

namespace zyn {

// What a calculator is fed with. Stored as "AllanMode": never renumber.
enum TAllanMode : std::uint8_t { amFreq = 0, amPhaseRes = 1, amPhaseDiff = 2 };
inline constexpr int kAllanModeCount = 3;
// "Freq", "PhaseRes", "PhaseDiff"; empty outside.
std::string_view AllanModeName(TAllanMode mode);
// The window caption of a mode: "ADEV[Freq]", "ADEV[PhaseRes]", "ADEV[PhaseDiff]".
std::string AllanModeCaption(TAllanMode mode);

// The band of log10(ADEV) over time at one tau.
struct TAllanPersistEntry {
  double FMax = std::numeric_limits<double>::quiet_NaN();
  double FMin = std::numeric_limits<double>::quiet_NaN();
  int FTau = 0;
};

// Decade exponents for the Allan graph's scale; the initial values mean "none".
struct TAllanMinMax {
  int xLastTau = -1;
  int yMin = INT_MAX;
  int yMax = INT_MIN;

  bool operator==(const TAllanMinMax&) const = default;
};

// The streaming non-overlapping Allan deviation of every channel of a counter session at the
// taus 1, 2, 5, 10, ... samples (a 1-2-5 ladder), with the lowest and highest value seen per
// tau, a band of log10(ADEV) per tau, and the answers for the Allan windows. Frequency mode takes
// consecutive blocks of tau samples; the phase modes take every tau-th phase. An exact 0 as
// previous block average or as oldest phase means "no sample yet".
//
// Channel indexes v are 0-based, channel numbers k of the window requests 1-based. No lock of
// its own: the owning store serialises every call, the caption included.
// The averaging factors of the 19 tau indexes: 1, 2, 5, 10, ... 1,000,000 report intervals.
inline constexpr std::array<std::int64_t, 19> kAllanTauFactors = {
    1,    2,    5,     10,    20,    50,     100,    200,    500,    1000,
    2000, 5000, 10000, 20000, 50000, 100000, 200000, 500000, 1000000};

// The averaging time of tau index `index` at a report interval: milliseconds + " ms" below one
// second, else seconds + " s" with the fraction a short interval leaves ("2.5 s" for 500 x
// 5 ms); empty for an index outside 0..18.
std::string AllanTauCaption(int index, int intervalMs);

class TVirtAllanData {
 public:
  static constexpr int kMaxTauIndex = 18;
  static constexpr int kTauCount = kMaxTauIndex + 1;
  static constexpr int kDefaultIntervalMs = 1000;

  using TOnAdevExtreme = std::function<void(int v, int t)>;

  // atauMax is clamped to 0..18.
  TVirtAllanData(int aLogId, int atauMax, TAllanMode aMode, const Clock& clock = SystemClock());

  // Fixes the channel count (1..24; other counts are refused): extremes and bands start anew.
  void SetVirtualFactors(int aRealCount);
  // One sample, one value per channel. Ignored before a channel count is set.
  void AddData(std::span<const double> data);
  void Reset();
  void ResetMinimumMaximum(int v);
  void ResetPersist(int v);

  int DecayConst() const { return FDecayConst; }
  // 0: plain mean of all differences; D > 0: the weight count is capped at D; negative counts as
  // 0.
  void SetDecayConst(int value);
  int IntervalMs() const { return FIntervalMs; }
  // Values <= 0 are refused.
  void SetIntervalMs(int value);
  int LastTau() const { return FLastTau; }
  TAllanMode Mode() const { return FMode; }
  int RealCount() const { return FRealCount; }
  int VirtualCount() const { return FRealCount; }
  bool Running() const { return FRunning; }
  TDateTime StartTime() const { return FStartTime; }
  int TauMax() const { return FtauMax; }
  std::int64_t SampleCount() const { return FSampleCount; }
  // The tau of index t in samples; 0 outside 0..TauMax.
  int GetTau(int t) const;

  // Current ADEV, extremes and their times of channel v at tau t; 0 outside the ranges.
  double GetAdev(int v, int t) const;
  double GetAdevMin(int v, int t) const { return ExtremeOf(v, t, &TExtremes::Min); }
  double GetAdevMax(int v, int t) const { return ExtremeOf(v, t, &TExtremes::Max); }
  TDateTime GetAdevMinTime(int v, int t) const { return ExtremeOf(v, t, &TExtremes::MinTime); }
  TDateTime GetAdevMaxTime(int v, int t) const { return ExtremeOf(v, t, &TExtremes::MaxTime); }

  // Window requests for channel k (1-based).
  std::vector<double> GetGraphicValues(int k) const;
  std::vector<double> GetTextValues(int k) const;
  std::vector<TAllanPersistEntry> GetGraphicPersistValues(int k) const;
  TAllanMinMax GetGraphicScaleMinMax(int k) const;
  TAllanMinMax GetGraphicActualScaleMinMax(int k) const;
  std::vector<std::int64_t> GetADEVCounts() const;
  // The labels of taus 0..LastTau ("100 ms", "2 s"), each right-aligned in len characters.
  std::string GetTauCaption(int len, int intervalMs) const;

  void SetOnAdevMin(TOnAdevExtreme handler) { FOnAdevMin = std::move(handler); }
  void SetOnAdevMax(TOnAdevExtreme handler) { FOnAdevMax = std::move(handler); }
  int LogId() const { return FLogId; }

 private:
  // Per channel and tau: the running state of the estimator.
  struct TTauState {
    // Frequency mode: the sum of the current block. Phase mode: unused.
    double Sum = 0.0;
    // Frequency mode: previous and current block average (S0, S1). Phase mode: x0, x1, x2.
    std::array<double, 3> Samples{};
    double TauQuad = 0.0;
    double TauQuadN = 0.0;
    double Adev = 0.0;
  };
  // Per channel and tau: what the windows read besides the current value.
  struct TExtremes {
    double Min = std::numeric_limits<double>::quiet_NaN();
    double Max = std::numeric_limits<double>::quiet_NaN();
    TDateTime MinTime = 0.0;
    TDateTime MaxTime = 0.0;
    // The persist band, in ADEV (log10 is taken when a window asks).
    double BandMin = std::numeric_limits<double>::quiet_NaN();
    double BandMax = std::numeric_limits<double>::quiet_NaN();
    // Where both ranges overlap; NaN while either is empty.
    double WindowLow = std::numeric_limits<double>::quiet_NaN();
    double WindowHigh = std::numeric_limits<double>::quiet_NaN();

    void UpdateWindow() {
      const bool empty = std::isnan(Min) || std::isnan(BandMin);
      WindowLow = empty ? std::numeric_limits<double>::quiet_NaN() : std::max(Min, BandMin);
      WindowHigh = empty ? std::numeric_limits<double>::quiet_NaN() : std::min(Max, BandMax);
    }
  };
  struct TChannel {
    std::array<TTauState, kTauCount> Taus{};
    std::array<TExtremes, kTauCount> Extremes{};
    double Input = 0.0;
    // Taus that took a difference in the current sample.
    std::uint32_t Entered = 0;
    // Visit every tau with a value once (after the extremes or the band were cleared).
    bool VisitAll = false;
  };
  // A tau whose next shorter tau completed a block in the current sample.
  struct TFedTau {
    std::uint8_t Tau;
    std::uint8_t ShorterTau;
    bool Completed;
  };

  bool IsChannelIndex(int v) const { return v >= 0 && v < FRealCount; }
  double ExtremeOf(int v, int t, double TExtremes::*field) const {
    if (!IsChannelIndex(v) || !IsTauIndex(t)) return 0.0;
    return FChannels[static_cast<std::size_t>(v)].Extremes[static_cast<std::size_t>(t)].*field;
  }
  bool IsTauIndex(int t) const { return t >= 0 && t <= FtauMax; }
  void TakeInputs(std::span<const double> data, bool log);
  void KeepInput(std::size_t v, bool log);
  void LogInputs(std::span<const double> inputs) const;
  void RestartTauGrid();
  void AdvanceTauGrid();
  void CalcADEVfrequency(bool log);
  void CalcADEVphase(bool log);
  void EnterDifference(TChannel& channel, int t, double difference);
  void CalcADEVMinMax(int v, bool log);
  void UpdateExtremes(int v, int t, double x, bool log);
  void ClearExtremes(TChannel& channel);
  void ClearBand(TChannel& channel);
  void UpdatePhaseScale();
  TDateTime Now();
  TAllanMinMax ScaleFromRange(double lowest, double highest, int k, std::string_view what) const;
  bool LogActive() const { return FLogId >= 0 && LoggerActive(FLogId); }
  void Log(std::string_view text) const;

  const Clock& FClock;
  const int FLogId;
  const int FtauMax;
  const TAllanMode FMode;
  std::string FDbgTag;
  std::array<int, kTauCount> Ftaus{};
  std::array<double, kTauCount> FInverseTau{};
  // ADEV = sqrt(TauQuad / 2) x scale: 1 for frequencies, 1000 / (tau x 10^12 x interval) for
  // phases in picoseconds.
  std::array<double, kTauCount> FAdevScale{};
  std::array<TChannel, kMaxChannels> FChannels{};
  int FRealCount = -1;
  bool FRunning = false;
  TDateTime FStartTime = 0.0;
  int FIntervalMs = kDefaultIntervalMs;
  int FDecayConst = 0;
  // The weight count's cap as the average uses it: 0 for none.
  double FWeightCap = 0.0;
  int FLastTau = -1;
  std::int64_t FSampleCount = 0;
  std::array<std::int64_t, kTauCount> FSampleCountPerTau{};
  // Taus that took a difference in any channel in the current sample.
  std::uint32_t FNewSamples = 0;
  // Samples still missing until each tau completes its next block (index 0 completes always).
  std::array<int, kTauCount> FCountdown{};
  std::array<TFedTau, kTauCount> FFed{};
  int FFedCount = 0;
  bool FNonFiniteLogged = false;
  // "Now" of the current sample, read once when an extreme needs it.
  TDateTime FSampleNow = 0.0;
  bool FHasSampleNow = false;
  TOnAdevExtreme FOnAdevMin;
  TOnAdevExtreme FOnAdevMax;
};

}  // namespace zyn
