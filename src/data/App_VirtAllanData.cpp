/*
 * Computes a streaming non-overlapping Allan deviation for each channel at every tau of the 1-2-5
 * ladder, one report sample at a time. AddData runs each sample in a fixed order. TakeInputs
 * stores the channel values, and AdvanceTauGrid uses per-tau countdowns to find which taus are fed
 * or complete a block. The frequency or phase calculator then turns completed blocks into squared
 * differences through EnterDifference, and CalcADEVMinMax updates the extremes and persist band of
 * the taus that changed. The bit masks FNewSamples and Entered, FLastTau and the cached sample
 * time carry state between these steps. The window readers turn the stored values into logarithms,
 * decade exponents and captions.
 */
#include "data/App_VirtAllanData.h"

#include <algorithm>
#include <bit>

#include "base/LogUnit.h"
#include "base/NumberFormat.h"

namespace zyn {

namespace {

// Indexed by the numeric value of TAllanMode, so the order must follow the enum.
constexpr std::array<std::string_view, kAllanModeCount> kModeNames = {"Freq", "PhaseRes",
                                                                      "PhaseDiff"};

// The ladder 1, 2, 5, 10, 20, 50, ...: index t is {1, 2, 5}[t mod 3] x 10^(t div 3). Every tau is
// made of blocks of a shorter one: 2 x 10^j and 5 x 10^j of 10^j, 10^(j+1) of 5 x 10^j.
struct TLadderStep {
  std::uint8_t ShorterTau;
  std::uint8_t Blocks;
};
// Entry 0 stays {0, 0} because tau 1 completes a block with every sample. For example, t = 5 (tau
// 50) is 5 blocks of t = 3 (tau 10), and t = 6 (tau 100) is 2 blocks of t = 5.
constexpr std::array<TLadderStep, TVirtAllanData::kTauCount> kLadder = [] {
  std::array<TLadderStep, TVirtAllanData::kTauCount> steps{};
  for (int t = 1; t < TVirtAllanData::kTauCount; ++t) {
    const bool five = t % 3 == 2;
    steps[static_cast<std::size_t>(t)] = {static_cast<std::uint8_t>(five ? t - 2 : t - 1),
                                          static_cast<std::uint8_t>(five ? 5 : 2)};
  }
  return steps;
}();

// Keeps an ADEV of 0, meaning no value yet, at 0 instead of minus infinity on the logarithmic
// graph.
double Log10OrZero(double value) {
  return value != 0.0 ? std::log10(value) : 0.0;
}

}  // namespace

std::string_view AllanModeName(TAllanMode mode) {
  const auto index = static_cast<std::size_t>(mode);
  // A mode value outside the table yields an empty name, so the caption becomes "ADEV[]".
  return index < kModeNames.size() ? kModeNames[index] : std::string_view();
}

std::string AllanModeCaption(TAllanMode mode) {
  return "ADEV[" + std::string(AllanModeName(mode)) + "]";
}

TVirtAllanData::TVirtAllanData(int aLogId, int atauMax, TAllanMode aMode, const Clock& clock)
    : FClock(clock),
      FLogId(aLogId),
      FtauMax(std::clamp(atauMax, 0, kMaxTauIndex)),
      FMode(aMode),
      FDbgTag("TVirtAllanData-" + std::string(AllanModeName(aMode))) {
  // FInverseTau lets the frequency calculator turn a block sum into an average by multiplying
  // instead of dividing.
  for (std::size_t index = 0; index < Ftaus.size(); ++index) {
    Ftaus[index] = static_cast<int>(kAllanTauFactors[index]);
    FInverseTau[index] = 1.0 / Ftaus[index];
  }
  // The phase scale and the countdowns depend on FtauMax and FMode, which are already set by the
  // initialiser list.
  UpdatePhaseScale();
  RestartTauGrid();
  if (LogActive()) Log(".Create: TauMax=" + std::to_string(FtauMax));
}

// ---- configuration -------------------------------------------------------------------------

void TVirtAllanData::SetVirtualFactors(int aRealCount) {
  // A refused count leaves the previous count and all state unchanged.
  if (aRealCount < 1 || aRealCount > kMaxChannels) {
    if (LogActive()) Log(".SetVirtualFactors refused " + std::to_string(aRealCount));
    return;
  }
  FRealCount = aRealCount;
  // Only extremes and bands are cleared. The running averages in Taus keep their values.
  for (TChannel& channel : FChannels) {
    ClearExtremes(channel);
    ClearBand(channel);
  }
}

void TVirtAllanData::SetDecayConst(int value) {
  if (LogActive()) Log(".SetDecayConst " + std::to_string(value));
  FDecayConst = value;
  // Negative values act like 0, meaning no cap. With cap 0, the existing weight counts are left as
  // they are and the plain mean continues from them.
  FWeightCap = std::max(value, 0);
  // A lower cap takes effect with the next difference.
  if (FWeightCap == 0.0) return;
  for (TChannel& channel : FChannels) {
    for (TTauState& state : channel.Taus) state.TauQuadN = std::min(state.TauQuadN, FWeightCap);
  }
}

void TVirtAllanData::SetIntervalMs(int value) {
  if (value <= 0) {
    if (LogActive()) Log(".SetIntervalMs refused " + std::to_string(value));
    return;
  }
  FIntervalMs = value;
  UpdatePhaseScale();
}

void TVirtAllanData::UpdatePhaseScale() {
  for (std::size_t t = 0; t < kTauCount; ++t) {
    // For a phase at interval 1000 ms and tau 1, this gives 1000 / 1e12 / 1000 = 1e-12. FMode is
    // fixed at construction, so only the interval and the tau vary.
    FAdevScale[t] = FMode == amFreq ? 1.0 : 1000.0 / (Ftaus[t] * 1e12) / FIntervalMs;
  }
}

int TVirtAllanData::GetTau(int t) const {
  return IsTauIndex(t) ? Ftaus[static_cast<std::size_t>(t)] : 0;
}

// ---- resets --------------------------------------------------------------------------------

void TVirtAllanData::Reset() {
  if (LogActive()) {
    Log(".BaseReset, FtauMax=" + std::to_string(FtauMax) + ", FRealCount=" +
        std::to_string(FRealCount) + ", FVirtualCount=" + std::to_string(FRealCount));
  }
  // FRealCount and the configuration (interval, decay, handlers) survive a reset. Only the
  // measured state starts over.
  FRunning = false;
  FStartTime = 0.0;
  FLastTau = -1;
  FSampleCount = 0;
  FSampleCountPerTau.fill(0);
  FNewSamples = 0;
  for (TChannel& channel : FChannels) {
    // Resetting Taus also zeroes the stored block averages and phases, which act as the "no sample
    // yet" marker, so no difference spans the reset.
    channel.Taus = {};
    channel.Input = 0.0;
    channel.Entered = 0;
    ClearExtremes(channel);
    ClearBand(channel);
  }
  // The next sample starts a fresh first block for every tau.
  RestartTauGrid();
  FNonFiniteLogged = false;
}

void TVirtAllanData::ResetMinimumMaximum(int v) {
  if (LogActive()) Log(".BaseResetMinimumMaximum, v=" + std::to_string(v));
  if (IsChannelIndex(v)) ClearExtremes(FChannels[static_cast<std::size_t>(v)]);
}

void TVirtAllanData::ResetPersist(int v) {
  if (LogActive()) Log(".BaseResetPersist, v=" + std::to_string(v));
  if (IsChannelIndex(v)) ClearBand(FChannels[static_cast<std::size_t>(v)]);
}

void TVirtAllanData::ClearExtremes(TChannel& channel) {
  for (TExtremes& extremes : channel.Extremes) {
    extremes.Min = std::numeric_limits<double>::quiet_NaN();
    extremes.Max = std::numeric_limits<double>::quiet_NaN();
    extremes.MinTime = 0.0;
    extremes.MaxTime = 0.0;
    extremes.UpdateWindow();
  }
  channel.VisitAll = true;
}

void TVirtAllanData::ClearBand(TChannel& channel) {
  for (TExtremes& extremes : channel.Extremes) {
    extremes.BandMin = std::numeric_limits<double>::quiet_NaN();
    extremes.BandMax = std::numeric_limits<double>::quiet_NaN();
    extremes.UpdateWindow();
  }
  channel.VisitAll = true;
}

// ---- one sample ----------------------------------------------------------------------------

void TVirtAllanData::AddData(std::span<const double> data) {
  // FRealCount starts at -1, so samples are dropped until SetVirtualFactors succeeds.
  if (FRealCount <= 0) return;
  const bool log = LogActive();
  // Invalidates the cached time so Now() reads the clock at most once in this sample.
  FHasSampleNow = false;
  if (!FRunning) {
    FRunning = true;
    FStartTime = Now();
  }
  ++FSampleCount;
  // Cleared before the calculators set one bit per tau that took a difference in any channel.
  FNewSamples = 0;
  TakeInputs(data, log);
  AdvanceTauGrid();
  if (FMode == amFreq) {
    CalcADEVfrequency(log);
  } else {
    CalcADEVphase(log);
  }
  // Visits each set bit once. countr_zero gives the lowest tau index, and taus & (taus - 1) clears
  // that bit. For example, 0b101 counts taus 0 and 2.
  for (std::uint32_t taus = FNewSamples; taus != 0; taus &= taus - 1u) {
    ++FSampleCountPerTau[static_cast<std::size_t>(std::countr_zero(taus))];
  }
}

[[gnu::always_inline]] inline void TVirtAllanData::TakeInputs(std::span<const double> data,
                                                              bool log) {
  // Extra values beyond the channel count are ignored. Channels beyond a short span keep their
  // previous input.
  const std::size_t count = std::min(data.size(), static_cast<std::size_t>(FRealCount));
  if (log) LogInputs(data.first(count));
  for (std::size_t v = 0; v < count; ++v) {
    // A NaN or infinite value must not enter the sums, because it would poison every later average
    // of that channel.
    if (std::isfinite(data[v])) {
      FChannels[v].Input = data[v];
    } else {
      KeepInput(v, log);
    }
  }
}

// A gap keeps the channel's previous input; said once until the next reset.
void TVirtAllanData::KeepInput(std::size_t v, bool log) {
  // The flag is set even when logging is off, so a later gap is not reported until Reset clears
  // the flag.
  if (FNonFiniteLogged) return;
  FNonFiniteLogged = true;
  if (log) {
    Log(".AddData input not finite, v=" + std::to_string(v) + " keeps " +
        FormatGeneral(FChannels[v].Input));
  }
}

void TVirtAllanData::LogInputs(std::span<const double> inputs) const {
  std::string line = ".AddData sampleCount=" + std::to_string(FSampleCount) +
                     ", Kanalanz=" + std::to_string(inputs.size()) + ", Data=";
  for (const double value : inputs) line.append(FormatGeneral(value)).append("; ");
  Log(line);
}

// Every tau's first block starts with the next sample.
void TVirtAllanData::RestartTauGrid() {
  // Index 0 has no countdown, because tau 1 completes with every sample.
  for (std::size_t t = 1; t <= static_cast<std::size_t>(FtauMax); ++t) {
    FCountdown[t] = kLadder[t].Blocks;
  }
}

// Which taus complete a block in this sample: tau 1 always, a longer tau after the given number
// of its shorter tau's blocks. Counting down replaces a division per tau and sample.
void TVirtAllanData::AdvanceTauGrid() {
  FFedCount = 0;
  // Every fed tau is recorded in FFed in ascending index order, completed or not, because the
  // frequency calculator also adds partial block sums. A completed countdown restarts at the block
  // count.
  const auto feed = [this](int t) {
    const auto index = static_cast<std::size_t>(t);
    const bool completed = --FCountdown[index] == 0;
    if (completed) FCountdown[index] = kLadder[index].Blocks;
    FFed[static_cast<std::size_t>(FFedCount++)] = {static_cast<std::uint8_t>(t),
                                                   kLadder[index].ShorterTau, completed};
    return completed;
  };
  // Decade d completed in the previous step (d = 0 always does), so it feeds d + 1 and d + 2. The
  // tau at d + 3 is built from d + 2 and is only fed if d + 2 completed. The loop stops at the
  // first unfinished d + 2 or d + 3, because no longer tau can then be fed.
  for (int decade = 0; decade <= FtauMax; decade += 3) {
    if (decade + 1 <= FtauMax) feed(decade + 1);
    // The result of feed(decade + 1) is not checked, because no tau is built from index decade + 1
    // within this step.
    if (decade + 2 > FtauMax || !feed(decade + 2)) break;
    if (decade + 3 > FtauMax || !feed(decade + 3)) break;
  }
}

// Averages the squared difference: a plain running mean, or with a decay D > 0 a mean whose
// weight count stops at D, so that each new difference then enters with weight 1/(D + 1). With
// no difference yet the weight and the mean are 0, so the first difference is the mean.
[[gnu::always_inline]] inline void TVirtAllanData::EnterDifference(TChannel& channel, int t,
                                                                   double difference) {
  const auto index = static_cast<std::size_t>(t);
  TTauState& state = channel.Taus[index];
  // Example with cap 4: after four differences, the weight stays at 4, so each further difference
  // weighs 1/5 and the older mean weighs 4/5.
  const double weight = state.TauQuadN;
  state.TauQuad = (weight * state.TauQuad + difference * difference) / (weight + 1.0);
  if (FWeightCap == 0.0 || weight < FWeightCap) state.TauQuadN = weight + 1.0;
  // The Allan variance is half the mean squared difference. Its square root is scaled by
  // FAdevScale, which is 1 for frequencies and converts picosecond phases per tau otherwise.
  state.Adev = std::sqrt(state.TauQuad / 2.0) * FAdevScale[index];
  // The shift assumes t < 32, which kTauCount = 19 keeps.
  FNewSamples |= 1u << t;
  channel.Entered |= 1u << t;
  // FLastTau only grows until Reset. It bounds the readers and the VisitAll mask.
  FLastTau = std::max(FLastTau, t);
}

void TVirtAllanData::CalcADEVfrequency(bool log) {
  // Each entry is written before it is read: a fed tau's shorter tau completed a block first.
  std::array<double, kTauCount> blockSum;
  const auto fed = std::span<const TFedTau>(FFed).first(static_cast<std::size_t>(FFedCount));
  for (int v = 0; v < FRealCount; ++v) {
    TChannel& channel = FChannels[static_cast<std::size_t>(v)];
    if (log) {
      Log(".CalcADEVfrequency v=" + std::to_string(v) + " Input=" + FormatGeneral(channel.Input));
    }
    // Shifts the current average into the previous slot. A difference is only entered once a
    // non-zero previous average exists, so the first block of each tau only primes it.
    const auto completeBlock = [&](int t, double average) {
      std::array<double, 3>& samples = channel.Taus[static_cast<std::size_t>(t)].Samples;
      samples[0] = samples[1];
      samples[1] = average;
      if (samples[0] != 0.0) EnterDifference(channel, t, average - samples[0]);
    };
    // A tau-1 block is the sample itself, so its sum and average are both the input.
    blockSum[0] = channel.Input;
    completeBlock(0, channel.Input);
    for (const TFedTau& tau : fed) {
      TTauState& state = channel.Taus[tau.Tau];
      // Adds the completed shorter block's sum. For example, tau 10 collects two sums of tau 5,
      // and so the total of ten samples.
      state.Sum += blockSum[tau.ShorterTau];
      if (!tau.Completed) continue;
      blockSum[tau.Tau] = state.Sum;
      state.Sum = 0.0;
      // Multiplying by 1/tau gives the block average, for example a sum of 10 samples times 0.1.
      completeBlock(tau.Tau, blockSum[tau.Tau] * FInverseTau[tau.Tau]);
    }
    CalcADEVMinMax(v, log);
  }
  if (log) Log(".CalcADEVfrequency LastTau=" + std::to_string(FLastTau));
}

void TVirtAllanData::CalcADEVphase(bool log) {
  const auto fed = std::span<const TFedTau>(FFed).first(static_cast<std::size_t>(FFedCount));
  for (int v = 0; v < FRealCount; ++v) {
    TChannel& channel = FChannels[static_cast<std::size_t>(v)];
    const double x = channel.Input;
    if (log) Log(".CalcADEVphase v=" + std::to_string(v) + " Input=" + FormatGeneral(x));
    const auto takePhase = [&](int t) {
      std::array<double, 3>& samples = channel.Taus[static_cast<std::size_t>(t)].Samples;
      // The window of three phases slides by one: the oldest drops out and the newest is x.
      samples = {samples[1], samples[2], x};
      if (samples[0] != 0.0) {
        // The second difference x0 - 2 x1 + x2 of phases spaced one tau apart. It needs three
        // phases with a non-zero oldest phase, so each tau only starts contributing from its third
        // taken phase.
        EnterDifference(channel, t, samples[0] - 2.0 * samples[1] + samples[2]);
      }
    };
    takePhase(0);
    for (const TFedTau& tau : fed) {
      // Only taus that complete a block take a phase. This spaces the phases of tau t by exactly
      // Ftaus[t] samples.
      if (tau.Completed) takePhase(tau.Tau);
    }
    CalcADEVMinMax(v, log);
  }
  if (log) Log(".CalcADEVphase LastTau=" + std::to_string(FLastTau));
}

// Extremes and band of the taus that took a difference in this sample (all taus with a value
// once after they were cleared). A value inside both ranges changes nothing: one test of the
// common window decides it.
[[gnu::always_inline]] inline void TVirtAllanData::CalcADEVMinMax(int v, bool log) {
  TChannel& channel = FChannels[static_cast<std::size_t>(v)];
  std::uint32_t taus = channel.Entered;
  channel.Entered = 0;
  if (channel.VisitAll) {
    // A mask of every tau up to FLastTau. For example, FLastTau = 3 gives (2 << 3) - 1 = 0b1111,
    // and FLastTau = -1 gives an empty mask.
    taus = FLastTau >= 0 ? (2u << FLastTau) - 1u : 0u;
    channel.VisitAll = false;
  }
  for (; taus != 0; taus &= taus - 1u) {
    const int t = std::countr_zero(taus);
    const double x = channel.Taus[static_cast<std::size_t>(t)].Adev;
    const TExtremes& extremes = channel.Extremes[static_cast<std::size_t>(t)];
    // While the window is NaN, both comparisons are false, so a cleared tau always goes on to
    // UpdateExtremes.
    if (x >= extremes.WindowLow && x <= extremes.WindowHigh) continue;
    UpdateExtremes(v, t, x, log);
  }
}

// An ADEV of 0 is no value and changes neither the extremes nor the band.
void TVirtAllanData::UpdateExtremes(int v, int t, double x, bool log) {
  if (x == 0.0) return;
  TExtremes& extremes =
      FChannels[static_cast<std::size_t>(v)].Extremes[static_cast<std::size_t>(t)];
  // The negated test is also true while Min is NaN, so the first value sets the minimum. The
  // maximum and the band use the same pattern.
  if (!(extremes.Min <= x)) {
    extremes.Min = x;
    extremes.MinTime = Now();
    if (log) {
      Log(".CalcADEVMinMax FADEVMin[" + std::to_string(v) + "," + std::to_string(t) +
          "]=" + FormatGeneral(x));
    }
    // The handlers run after the new value and time are stored, so they can read them back through
    // GetAdevMin and GetAdevMinTime.
    if (FOnAdevMin) FOnAdevMin(v, t);
  }
  if (!(extremes.Max >= x)) {
    extremes.Max = x;
    extremes.MaxTime = Now();
    if (log) {
      Log(".CalcADEVMinMax FADEVMax[" + std::to_string(v) + "," + std::to_string(t) +
          "]=" + FormatGeneral(x));
    }
    if (FOnAdevMax) FOnAdevMax(v, t);
  }
  if (!(extremes.BandMin <= x)) extremes.BandMin = x;
  if (!(extremes.BandMax >= x)) extremes.BandMax = x;
  // The window must be rebuilt after any change, or the shortcut in CalcADEVMinMax would skip
  // values that move an extreme.
  extremes.UpdateWindow();
}

TDateTime TVirtAllanData::Now() {
  // Every extreme found in one sample gets the same timestamp.
  if (!FHasSampleNow) {
    FSampleNow = FClock.LocalNow();
    FHasSampleNow = true;
  }
  return FSampleNow;
}

// ---- readers -------------------------------------------------------------------------------

double TVirtAllanData::GetAdev(int v, int t) const {
  if (!IsChannelIndex(v) || !IsTauIndex(t)) return 0.0;
  return FChannels[static_cast<std::size_t>(v)].Taus[static_cast<std::size_t>(t)].Adev;
}

std::vector<double> TVirtAllanData::GetGraphicValues(int k) const {
  std::vector<double> values = GetTextValues(k);
  // Entries still at 0 stay 0 rather than becoming minus infinity.
  for (double& value : values) value = Log10OrZero(value);
  return values;
}

std::vector<double> TVirtAllanData::GetTextValues(int k) const {
  // k is 1-based, so channel k reads FChannels[k - 1]. An unknown k returns an empty vector.
  if (!IsChannelIndex(k - 1)) return {};
  const TChannel& channel = FChannels[static_cast<std::size_t>(k - 1)];
  std::vector<double> values;
  values.reserve(static_cast<std::size_t>(FtauMax + 1));
  for (int t = 0; t <= FtauMax; ++t)
    values.push_back(channel.Taus[static_cast<std::size_t>(t)].Adev);
  return values;
}

std::vector<TAllanPersistEntry> TVirtAllanData::GetGraphicPersistValues(int k) const {
  if (!IsChannelIndex(k - 1)) return {};
  const TChannel& channel = FChannels[static_cast<std::size_t>(k - 1)];
  std::vector<TAllanPersistEntry> entries;
  for (int t = 0; t <= FLastTau; ++t) {
    const TExtremes& extremes = channel.Extremes[static_cast<std::size_t>(t)];
    // The list ends at the first tau without a band, so it only covers the leading run of taus
    // with a value. The band is never 0, since UpdateExtremes skips 0, so the logarithms are
    // finite.
    if (std::isnan(extremes.BandMin)) break;
    entries.push_back({std::log10(extremes.BandMax), std::log10(extremes.BandMin), t});
  }
  return entries;
}

TAllanMinMax TVirtAllanData::GetGraphicScaleMinMax(int k) const {
  if (!IsChannelIndex(k - 1)) return {};
  const TChannel& channel = FChannels[static_cast<std::size_t>(k - 1)];
  double lowest = std::numeric_limits<double>::quiet_NaN();
  double highest = std::numeric_limits<double>::quiet_NaN();
  for (int t = 0; t <= FtauMax; ++t) {
    const TExtremes& extremes = channel.Extremes[static_cast<std::size_t>(t)];
    // Cleared extremes are NaN and skipped. If every tau is cleared, both bounds stay NaN and
    // ScaleFromRange leaves yMin and yMax at their "none" values.
    if (!std::isnan(extremes.Min) && !(lowest <= extremes.Min)) lowest = extremes.Min;
    if (!std::isnan(extremes.Max) && !(highest >= extremes.Max)) highest = extremes.Max;
  }
  return ScaleFromRange(lowest, highest, k, ".GetGraphicScaleMinMax");
}

TAllanMinMax TVirtAllanData::GetGraphicActualScaleMinMax(int k) const {
  if (!IsChannelIndex(k - 1)) return {};
  const TChannel& channel = FChannels[static_cast<std::size_t>(k - 1)];
  double lowest = std::numeric_limits<double>::quiet_NaN();
  double highest = std::numeric_limits<double>::quiet_NaN();
  for (int t = 0; t <= FtauMax; ++t) {
    const double adev = channel.Taus[static_cast<std::size_t>(t)].Adev;
    // An ADEV of 0 means no value, so it is left out of the range.
    if (adev == 0.0) continue;
    if (!(lowest <= adev)) lowest = adev;
    if (!(highest >= adev)) highest = adev;
  }
  return ScaleFromRange(lowest, highest, k, ".GetGraphicActualScaleMinMax");
}

// Decade exponents one below the lowest and one above the highest value, rounded half to even
// (the default rounding of nearbyint).
TAllanMinMax TVirtAllanData::ScaleFromRange(double lowest, double highest, int k,
                                            std::string_view what) const {
  TAllanMinMax result;
  result.xLastTau = FLastTau;
  if (std::isfinite(lowest) && lowest != 0.0) {
    // Example: lowest 3e-11 gives log10 of about -10.52, minus 1 is -11.52, so yMin = -12. Highest
    // 2e-9 gives about -8.70, plus 1 is -7.70, so yMax = -8.
    result.yMin = static_cast<int>(std::nearbyint(std::log10(lowest) - 1.0));
  }
  if (std::isfinite(highest) && highest != 0.0) {
    result.yMax = static_cast<int>(std::nearbyint(std::log10(highest) + 1.0));
  }
  if (LogActive()) {
    Log(std::string(what) + " k=" + std::to_string(k) +
        " LastTaus=" + std::to_string(result.xLastTau) + ", yMin=" + std::to_string(result.yMin) +
        ", yMax=" + std::to_string(result.yMax));
  }
  return result;
}

std::vector<std::int64_t> TVirtAllanData::GetADEVCounts() const {
  // With FLastTau = -1 the range is empty and an empty vector comes back.
  return std::vector<std::int64_t>(FSampleCountPerTau.begin(),
                                   FSampleCountPerTau.begin() + (FLastTau + 1));
}

std::string AllanTauCaption(int index, int intervalMs) {
  if (index < 0 || index >= static_cast<int>(kAllanTauFactors.size())) return {};
  constexpr std::int64_t kMsPerSecond = 1000;
  // The product is taken in 64 bits, so a long interval times 1,000,000 does not overflow.
  const std::int64_t ms = kAllanTauFactors[static_cast<std::size_t>(index)] * intervalMs;
  if (ms < kMsPerSecond) return std::to_string(ms) + " ms";
  std::string text = std::to_string(ms / kMsPerSecond);
  if (const std::int64_t rest = ms % kMsPerSecond; rest != 0) {
    // Adding 1000 and dropping the leading digit pads the remainder to three digits. For example,
    // rest 50 gives "1050", then "050", and after trimming the trailing zeros ".05", so 1050 ms
    // reads "1.05 s".
    std::string fraction = std::to_string(kMsPerSecond + rest).substr(1);
    fraction.erase(fraction.find_last_not_of('0') + 1);
    text += "." + fraction;
  }
  return text + " s";
}

std::string TVirtAllanData::GetTauCaption(int len, int intervalMs) const {
  std::string caption;
  for (int t = 0; t <= FLastTau; ++t) {
    const std::string label = AllanTauCaption(t, intervalMs);
    // A label longer than len is neither padded nor cut, so the columns can shift.
    if (static_cast<int>(label.size()) < len) {
      caption.append(static_cast<std::size_t>(len) - label.size(), ' ');
    }
    caption += label;
  }
  return caption;
}

void TVirtAllanData::Log(std::string_view text) const {
  // Every line carries the mode tag set in the constructor, so the logs of several calculators can
  // be told apart.
  std::string line = FDbgTag;
  line += text;
  LoggerLogIt(FLogId, line);
}

}  // namespace zyn
