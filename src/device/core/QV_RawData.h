#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "device/core/QV_CommonTypes.h"

namespace zyn {

// Periods of a nominal frequency after `count` intervals of `periodsPerInterval` periods each:
// with a fractional period count the whole part truncated plus the fraction, otherwise the
// rounded whole number with fraction 0. The whole part stays exact far beyond 10^9 intervals.
Phase NominalTheoreticalPhase(std::int64_t count, long double periodsPerInterval);
// Periods of the 10 MHz reference after `count` intervals: round(count x periods), fraction 0.
Phase TenMHzTheoreticalPhase(std::int64_t count, long double periodsPerInterval);

// Turns the three 16-bit counter readings per channel and millisecond of raw data mode into a
// phase, a millisecond frequency and a phase residual, and averages or samples them over the raw
// interval. The FPGA board feeds ready millisecond phases through AddPhase. Channels are 1..24;
// calls for other channels are ignored. No lock of its own: its owner serialises every call.
class TQV_RawData {
 public:
  static constexpr int kTextLength = 16;
  // Millisecond frequencies of a channel without WBR factor are kept inside this window.
  static constexpr double kMinFrequency = 4000.0;
  static constexpr double kMaxFrequency = 131072000.0;

  explicit TQV_RawData(int logId = -1);

  void BeginCalculation() { FCalculationFinished = false; }
  // Counts the millisecond; the last one of an interval completes it.
  void EndCalculation();
  // An interval has completed since the last reset and no millisecond of the next one has
  // ended yet.
  bool IsPhaseValid() const { return FRawIndex == 0 && FIntervalCompleted; }
  bool CalculationFinished() const { return FCalculationFinished; }

  // One channel's readings of one millisecond.
  void Calculate(int kanal, std::uint16_t t1, std::uint16_t t2, std::uint16_t t3);
  // One channel's phase of one millisecond.
  void AddPhase(const Phase& aPhase, int kanal);

  // Results of the last completed interval.
  Phase GetPhase(int k) const;
  Phase GetPhaseRes(int k) const;
  Phase GetPhaseDiff(int k) const;
  Phase GetPhasePreDiff(int k) const;
  // Values of the last millisecond.
  Phase GetPhaseRaw(int k) const;
  Phase GetPhaseResRaw(int k) const;
  double GetFreqRaw(int k) const;
  // "  T1 T2 T3" as four hex digits each; empty before the first reading after a reset.
  std::string_view GetT1T2T3(int k) const;
  // Decimals for showing the channel's phase, by its millisecond frequency.
  int GetPostDecDigits(int k) const;

  void SetNomFreq(int k, double value);
  double GetNomFreq(int k) const;
  void SetWBRFactor(int k, long double value);
  long double GetWBRFactor(int k) const;

  int RawMs() const { return FRawMs; }
  // Below 1 counts as 1. A change resets the calculator.
  void SetRawMs(int value);
  bool RawAvg() const { return FRawAvg; }
  void SetRawAvg(bool value);
  bool Ref20MHz() const { return FRef20MHz; }
  void SetRef20MHz(bool value);
  bool RawIsBit17() const { return FRaw_IsBit17; }

  // The next interval result takes new zero points for the phase differences.
  void SetPhaseDiffResetted() { FPhaseDiffResetted = true; }
  void Reset();

  int LogId() const { return FLogId; }
  void SetLogId(int id) { FLogId = id; }

 private:
  static bool IsChannel(int k) { return k >= 1 && k <= kMaxChannels; }
  void TakeCoarseCount(int i, std::uint16_t t2, std::uint16_t t3);
  Phase ReadingPhase(int i, std::uint16_t t1, std::uint16_t t2) const;
  void StoreReadingText(int i, std::uint16_t t1, std::uint16_t t2, std::uint16_t t3);
  void TakeZeroPoint(int i, const Phase& phase);
  void UpdateFrequency(int i, const Phase& aPhase);
  void CompleteInterval(int i);
  void UpdateDifferences(int i);
  bool LogActive() const;
  void Log(std::string_view text) const;

  int FLogId;
  std::array<std::array<char, kTextLength>, kMaxChannels> FT1T2T3{};
  std::array<bool, kMaxChannels> FHasT1T2T3{};
  std::array<std::int32_t, kMaxChannels> T3_last{};
  std::array<std::int64_t, kMaxChannels> Phase_High{};
  bool FRaw_IsBit17 = false;
  TQV_ReportPhases FPhaseRaw{};
  TQV_ReportPhases FSumPhaseRaw{};
  TQV_ReportPhases FPhaseResRaw{};
  TQV_ReportPhases FSumPhaseResRaw{};
  std::array<bool, kMaxChannels> FSuppressFirstFrequency{};
  std::array<double, kMaxChannels> FFreqRaw{};
  int FRawIndex = 0;
  // Set when an interval completes, cleared by Reset: before that the interval results are
  // those of no interval.
  bool FIntervalCompleted = false;
  bool FCalculationFinished = true;
  int FRawMs = 1;
  bool FRawAvg = false;
  TQV_ReportPhases FPhase{};
  TQV_ReportPhases FPhaseRes{};
  bool FPhaseDiffResetted = true;
  TQV_ReportPhases PPhaDiffZero{};
  TQV_ReportPhases PPhaPredecessorZero{};
  TQV_ReportPhases PPhaseDiff{};
  TQV_ReportPhases PPhasePreDiff{};
  std::array<long double, kMaxChannels> FWBRFactors{};
  std::array<double, kMaxChannels> FNom_Frequ{};
  bool FRef20MHz = false;
  std::array<std::int64_t, kMaxChannels> FIntervalCount{};
  TQV_ReportPhases PPhaseZeroOffset{};
  std::array<long double, kMaxChannels> FtheoNomFreqPerInterval{};
};

}  // namespace zyn
