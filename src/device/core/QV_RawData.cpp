/*
 * Turns the raw interpolator readings T1, T2 and T3 of each channel into continuous phases,
 * millisecond frequencies and phase differences. For every millisecond the caller is expected to
 * call Calculate once per channel and then EndCalculation. Calculate extends the coarse counter,
 * corrects it with the fine count, subtracts the channel's zero point and nominal phase, and
 * passes the phase on to AddPhase. AddPhase averages or samples the phases over FRawMs readings
 * and refreshes the differences to channel 1 and to the preceding channel. Changing the interval
 * length, the averaging or the reference clears all accumulated state through Reset.
 */
#include "device/core/QV_RawData.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "base/Hex.h"
#include "base/LogUnit.h"
#include "base/NumberFormat.h"
#include "base/Text.h"

namespace zyn {

namespace {

constexpr std::string_view kDbgTag = "TQV_RawData";

// Periods of the 10 MHz reference in one millisecond.
constexpr long double kTenMHzPeriodsPerMs = 10000.0L;

// The interpolator counts T1 in 1/4096 (20 MHz reference) or 1/8192 (10 MHz) of a reference
// period; the fine count and the reference frequency turn it into periods of the signal.
struct TReference {
  // Fine steps per reference period: T1 divided by this is the fraction of a T2 step.
  double InterpolatorSteps;
  double Frequency;
};
constexpr TReference kRef20MHz = {4096.0, 20e6};
constexpr TReference kRef10MHz = {8192.0, 10e6};

// Minimum millisecond frequency for each number of phase decimals, highest first.
struct TDecimalStep {
  double MinFrequency;
  int Decimals;
};
// For example, 2,000,000 Hz gives 8 decimals and 10,000 Hz gives kMostPostDecDigits.
constexpr std::array<TDecimalStep, 4> kPostDecDigits = {
    {{8000000.0, 7}, {1000000.0, 8}, {128000.0, 9}, {16000.0, 10}}};
constexpr int kMostPostDecDigits = 11;

// The first channel of each group of four carries the group's counter width in T2 bit 15.
bool IsGroupLeader(int k) {
  // Gives true for channels 1, 5, 9, and so on.
  return (k - 1) % 4 == 0;
}

// count x whole, exact while it fits into the whole part.
Phase WholeProduct(std::int64_t count, long double whole) {
  Phase result;
  const auto factor = static_cast<std::int64_t>(whole);
  // If the integer product overflows, High is set to 0 and the product goes into Low as a rounded
  // double, so exactness is lost only in that case.
  if (__builtin_mul_overflow(count, factor, &result.High)) {
    result.High = 0;
    result.Low = static_cast<double>(static_cast<long double>(count) * whole);
  }
  return result;
}

// count x (whole + fraction): the whole part as an exact integer product, the fraction's share in
// long double, `roundFraction` rounding that share to a whole number.
Phase PeriodsAfter(std::int64_t count, long double periodsPerInterval, bool roundFraction) {
  // Example: count 3 with 10000.5 periods gives 30000 from the whole part and a share of 1.5.
  // Rounded, that share is 2, for 30002 in total. Unrounded, it is 1 plus a remainder of 0.5, for
  // 30001.5.
  const long double whole = std::trunc(periodsPerInterval);
  const long double fraction = periodsPerInterval - whole;
  Phase result = WholeProduct(count, whole);
  if (fraction == 0.0L) return result;
  long double share = static_cast<long double>(count) * fraction;
  if (roundFraction) share = std::round(share);
  const long double shareWhole = std::trunc(share);
  Phase part;
  part.FromDouble(static_cast<double>(shareWhole));
  part.Low += static_cast<double>(share - shareWhole);
  return PhaseSum(result, part);
}

}  // namespace

Phase NominalTheoreticalPhase(std::int64_t count, long double periodsPerInterval) {
  return PeriodsAfter(count, periodsPerInterval, false);
}

Phase TenMHzTheoreticalPhase(std::int64_t count, long double periodsPerInterval) {
  return PeriodsAfter(count, periodsPerInterval, true);
}

TQV_RawData::TQV_RawData(int logId) : FLogId(logId) {
  // Factors of 1 mean no WBR scaling. Reset leaves these factors and the nominal frequencies
  // alone.
  FWBRFactors.fill(1.0L);
  Reset();
}

void TQV_RawData::Reset() {
  Log(".Reset");
  FRaw_IsBit17 = false;
  T3_last.fill(0);
  Phase_High.fill(0);
  FFreqRaw.fill(0.0);
  FPhase = {};
  FPhaseRes = {};
  FRawIndex = 0;
  FIntervalCompleted = false;
  FHasT1T2T3.fill(false);
  FSuppressFirstFrequency.fill(true);
  FPhaseRaw = {};
  FPhaseResRaw = {};
  FSumPhaseRaw = {};
  FSumPhaseResRaw = {};
  PPhaseZeroOffset = {};
  FIntervalCount.fill(0);
  PPhaDiffZero = {};
  PPhaPredecessorZero = {};
  PPhaseDiff = {};
  PPhasePreDiff = {};
  // Until the first interval completes, UpdateDifferences keeps taking new zero references.
  FPhaseDiffResetted = true;
}

void TQV_RawData::EndCalculation() {
  // FRawIndex only moves forward here, so AddPhase, which runs before this call, sees the last
  // index of an interval and completes it.
  if (FRawIndex + 1 >= FRawMs) {
    FRawIndex = 0;
    FIntervalCompleted = true;
  } else {
    ++FRawIndex;
  }
  // Zero points taken before the first interval result would be those of cleared phases.
  if (FIntervalCompleted) FPhaseDiffResetted = false;
  FCalculationFinished = true;
}

void TQV_RawData::Calculate(int kanal, std::uint16_t t1, std::uint16_t t2, std::uint16_t t3) {
  if (!IsChannel(kanal)) return;
  const int i = kanal - 1;
  StoreReadingText(i, t1, t2, t3);
  ++FIntervalCount[i];
  // The group leader's T2 bit 15 selects the 17-bit counter for the channels that follow it, until
  // the next leader.
  if (IsGroupLeader(kanal)) FRaw_IsBit17 = t2 >= 0x8000;
  TakeCoarseCount(i, t2, t3);
  Phase phase = ReadingPhase(i, t1, t2);
  // A zero point is taken only when the frequency is known and the offset's High is 0. It also
  // restarts the interval count, so nominal phase is counted from that reading.
  if (FFreqRaw[i] != 0.0 && PPhaseZeroOffset[i].High == 0) TakeZeroPoint(i, phase);

  Phase residual = PhaseDifference(phase, PPhaseZeroOffset[i]);
  residual.Normalize();
  const Phase nominal = NominalTheoreticalPhase(FIntervalCount[i], FtheoNomFreqPerInterval[i]);
  // Without scaling, the residual is the deviation from the nominal phase and the phase stays as
  // it was measured.
  if (FWBRFactors[i] == 1.0L) {
    residual = PhaseDifference(residual, nominal);
  } else {
    // With scaling, the deviation from the 10 MHz rounded theoretical phase is divided by the
    // factor. The phase is then rebuilt as nominal phase plus that scaled deviation.
    Phase offset =
        PhaseDifference(residual, TenMHzTheoreticalPhase(FIntervalCount[i], kTenMHzPeriodsPerMs));
    offset.Normalize();
    residual = PhaseQuotient(offset, static_cast<double>(FWBRFactors[i]));
    phase = PhaseSum(nominal, residual);
  }
  residual.Normalize();
  FPhaseResRaw[i] = residual;
  AddPhase(phase, kanal);
}

void TQV_RawData::StoreReadingText(int i, std::uint16_t t1, std::uint16_t t2, std::uint16_t t3) {
  std::array<char, kTextLength>& text = FT1T2T3[static_cast<std::size_t>(i)];
  // The 16-character layout is two spaces followed by three space-separated groups of four hex
  // digits.
  text = {' ', ' ', '0', '0', '0', '0', ' ', '0', '0', '0', '0', ' ', '0', '0', '0', '0'};
  WriteHex(&text[2], t1, 4);
  WriteHex(&text[7], t2, 4);
  WriteHex(&text[12], t3, 4);
  FHasT1T2T3[static_cast<std::size_t>(i)] = true;
}

void TQV_RawData::TakeCoarseCount(int i, std::uint16_t t2, std::uint16_t t3) {
  const auto index = static_cast<std::size_t>(i);
  std::int32_t count = t3;
  std::int64_t wrap = 0x10000;
  if (FRaw_IsBit17) {
    // Bit 13 of T2 is bit 16 of the coarse count.
    count |= (t2 & 0x2000) << 3;
    wrap = 0x20000;
  }
  // A count that does not rise counts as a wrap. For example, with a last count of 0xFFF0 and a
  // new one of 0x0005, High grows by 0x10000. An equal count also adds a wrap.
  if (count <= T3_last[index]) Phase_High[index] += wrap;
  T3_last[index] = count;
}

Phase TQV_RawData::ReadingPhase(int i, std::uint16_t t1, std::uint16_t t2) const {
  const auto index = static_cast<std::size_t>(i);
  const TReference& reference = FRef20MHz ? kRef20MHz : kRef10MHz;
  // The fine part is the 13 low bits of T2 minus T1 in reference-period fractions. Scaled by the
  // signal frequency over the reference frequency, it becomes signal periods, which are subtracted
  // from the coarse count.
  const double fine = static_cast<double>(t2 & 0x1FFF) - t1 / reference.InterpolatorSteps;
  const double correction = fine * FFreqRaw[index] / reference.Frequency;
  Phase phase;
  phase.High = Phase_High[index] + T3_last[index];
  phase.Low = -correction;
  phase.Normalize();
  return phase;
}

void TQV_RawData::TakeZeroPoint(int i, const Phase& phase) {
  const auto index = static_cast<std::size_t>(i);
  PPhaseZeroOffset[index] = phase;
  FIntervalCount[index] = 0;
  if (LogActive()) {
    Log(".Calculate PPhaseZeroOffset[" + std::to_string(i + 1) + "]=" + phase.ToString());
  }
}

void TQV_RawData::AddPhase(const Phase& aPhase, int kanal) {
  if (!IsChannel(kanal)) return;
  const int i = kanal - 1;
  const auto index = static_cast<std::size_t>(i);
  UpdateFrequency(i, aPhase);
  FPhaseRaw[index] = aPhase;
  FPhaseRaw[index].Normalize();
  FSumPhaseRaw[index] = PhaseSum(FSumPhaseRaw[index], FPhaseRaw[index]);
  FSumPhaseResRaw[index] = PhaseSum(FSumPhaseResRaw[index], FPhaseResRaw[index]);
  if (FRawIndex + 1 >= FRawMs) CompleteInterval(i);
  UpdateDifferences(i);
}

void TQV_RawData::UpdateFrequency(int i, const Phase& aPhase) {
  const auto index = static_cast<std::size_t>(i);
  // In the first reading after Reset no previous phase exists, so the frequency stays 0. This also
  // holds back zero points in Calculate until an interval completes.
  if (FSuppressFirstFrequency[index] && FRawIndex <= 0) {
    FFreqRaw[index] = 0.0;
    return;
  }
  // The phase step over one millisecond, times 1000, gives Hz.
  double frequency = PhaseDifference(aPhase, FPhaseRaw[index]).ToDouble() * 1000.0;
  if (!std::isfinite(frequency)) {
    // The frequency keeps its value; the log shows what came in.
    if (LogActive()) {
      const std::range_error error("millisecond frequency is not finite");
      LoggerException(FLogId, std::string(kDbgTag) + ".AddPhase PhaseDiff failed", error);
      LoggerError(FLogId, std::string(kDbgTag) + ".AddPhase Kanal=" + std::to_string(i + 1) +
                              ", aPhase=" + aPhase.ToString() +
                              ", FPhaseRaw=" + FPhaseRaw[index].ToString());
    }
    return;
  }
  // Clamping applies only to unscaled channels.
  if (FWBRFactors[index] == 1.0L) frequency = std::clamp(frequency, kMinFrequency, kMaxFrequency);
  FFreqRaw[index] = frequency;
}

void TQV_RawData::CompleteInterval(int i) {
  const auto index = static_cast<std::size_t>(i);
  const double divisor = FRawMs;
  // With averaging, the interval result is the sum of its FRawMs phases divided by FRawMs. Without
  // averaging, it is the last phase of the interval.
  FPhase[index] = FRawAvg ? PhaseQuotient(FSumPhaseRaw[index], divisor) : FPhaseRaw[index];
  FSuppressFirstFrequency[index] = false;
  FSumPhaseRaw[index].Clear();
  FPhaseRes[index] = FRawAvg ? PhaseQuotient(FSumPhaseResRaw[index], divisor) : FPhaseResRaw[index];
  FSumPhaseResRaw[index].Clear();
}

void TQV_RawData::UpdateDifferences(int i) {
  const auto index = static_cast<std::size_t>(i);
  Phase toFirst;
  Phase toPredecessor;
  // Channel 1 has no reference, so both differences stay at the default Phase.
  if (i > 0) {
    toFirst = PhaseDifference(FPhase[index], FPhase[0]);
    toFirst.Normalize();
    toPredecessor = PhaseDifference(FPhase[index], FPhase[index - 1]);
    toPredecessor.Normalize();
  }
  // While reset, the current differences become the zero references, so the reported differences
  // stay at the default.
  if (FPhaseDiffResetted) {
    PPhaDiffZero[index] = toFirst;
    PPhaPredecessorZero[index] = toPredecessor;
  }
  PPhaseDiff[index] = PhaseDifference(toFirst, PPhaDiffZero[index]);
  PPhaseDiff[index].Normalize();
  PPhasePreDiff[index] = PhaseDifference(toPredecessor, PPhaPredecessorZero[index]);
  PPhasePreDiff[index].Normalize();
}

Phase TQV_RawData::GetPhase(int k) const {
  return IsChannel(k) ? FPhase[static_cast<std::size_t>(k - 1)] : Phase{};
}

Phase TQV_RawData::GetPhaseRes(int k) const {
  return IsChannel(k) ? FPhaseRes[static_cast<std::size_t>(k - 1)] : Phase{};
}

Phase TQV_RawData::GetPhaseDiff(int k) const {
  return IsChannel(k) ? PPhaseDiff[static_cast<std::size_t>(k - 1)] : Phase{};
}

Phase TQV_RawData::GetPhasePreDiff(int k) const {
  return IsChannel(k) ? PPhasePreDiff[static_cast<std::size_t>(k - 1)] : Phase{};
}

Phase TQV_RawData::GetPhaseRaw(int k) const {
  return IsChannel(k) ? FPhaseRaw[static_cast<std::size_t>(k - 1)] : Phase{};
}

Phase TQV_RawData::GetPhaseResRaw(int k) const {
  return IsChannel(k) ? FPhaseResRaw[static_cast<std::size_t>(k - 1)] : Phase{};
}

double TQV_RawData::GetFreqRaw(int k) const {
  return IsChannel(k) ? FFreqRaw[static_cast<std::size_t>(k - 1)] : 0.0;
}

std::string_view TQV_RawData::GetT1T2T3(int k) const {
  if (!IsChannel(k) || !FHasT1T2T3[static_cast<std::size_t>(k - 1)]) return {};
  const std::array<char, kTextLength>& text = FT1T2T3[static_cast<std::size_t>(k - 1)];
  return std::string_view(text.data(), text.size());
}

int TQV_RawData::GetPostDecDigits(int k) const {
  const double frequency = GetFreqRaw(k);
  for (const TDecimalStep& step : kPostDecDigits) {
    if (frequency >= step.MinFrequency) return step.Decimals;
  }
  return kMostPostDecDigits;
}

void TQV_RawData::SetNomFreq(int k, double value) {
  if (!IsChannel(k)) return;
  const auto index = static_cast<std::size_t>(k - 1);
  FNom_Frequ[index] = value;
  // Periods per millisecond, the unit of the phases.
  FtheoNomFreqPerInterval[index] = static_cast<long double>(value) / 1000.0L;
  if (value != 0.0 && LogActive()) {
    Log(".SetNom_Frequ[" + std::to_string(k) + "]=" + FormatGeneral(value) +
        " FtheoNomFreqPerInterval=" +
        FormatGeneral(static_cast<double>(FtheoNomFreqPerInterval[index])));
  }
  // The offset is cleared so that the next reading with a known frequency sets a new zero point
  // against the new nominal phase.
  PPhaseZeroOffset[index].Clear();
  FIntervalCount[index] = 0;
}

double TQV_RawData::GetNomFreq(int k) const {
  return IsChannel(k) ? FNom_Frequ[static_cast<std::size_t>(k - 1)] : 0.0;
}

void TQV_RawData::SetWBRFactor(int k, long double value) {
  if (IsChannel(k)) FWBRFactors[static_cast<std::size_t>(k - 1)] = value;
}

long double TQV_RawData::GetWBRFactor(int k) const {
  return IsChannel(k) ? FWBRFactors[static_cast<std::size_t>(k - 1)] : 1.0L;
}

void TQV_RawData::SetRawMs(int value) {
  // Values below 1 are raised to 1, so FRawMs never drops below 1 through this setter.
  if (value < 1) {
    if (LogActive()) Log(".SetRawMs: " + std::to_string(value) + " below 1 -> 1");
    value = 1;
  }
  if (value == FRawMs) return;
  if (LogActive()) {
    Log(".SetRawMs: old=" + std::to_string(FRawMs) + " new=" + std::to_string(value));
  }
  FRawMs = value;
  // Sums and the index belong to the old interval length, so they are cleared.
  Reset();
}

void TQV_RawData::SetRawAvg(bool value) {
  if (value == FRawAvg) return;
  if (LogActive()) {
    Log(std::string(".SetRawAvg: old=").append(BoolText(FRawAvg)) +
        " new=" + std::string(BoolText(value)));
  }
  FRawAvg = value;
  Reset();
}

void TQV_RawData::SetRef20MHz(bool value) {
  if (value == FRef20MHz) return;
  if (LogActive()) Log(std::string(".SetRef20MHz ").append(BoolText(value)));
  FRef20MHz = value;
  // The correction scale changes, so phases already taken no longer match.
  Reset();
}

bool TQV_RawData::LogActive() const {
  return FLogId >= 0 && LoggerActive(FLogId);
}

void TQV_RawData::Log(std::string_view text) const {
  if (!LogActive()) return;
  std::string line(kDbgTag);
  line += text;
  LoggerLogIt(FLogId, line);
}

}  // namespace zyn
