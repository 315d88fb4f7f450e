// The counter store's readers: history getters, the text window, other readers and the Allan
// pass-throughs, each under the store lock.
#include "data/QDM_DataManagement.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>

#include "base/DebugConf.h"
#include "base/Hex.h"
#include "base/LogUnit.h"
#include "base/Text.h"
#include "data/LogFields.h"
#include "data/QDM_SharedValues.h"

namespace zyn {

namespace {

using qdm::kNaN;
using qdm::kPicoseconds;
using qdm::Minus;

struct TCaptionRow {
  std::string_view Real;
  std::string_view RealAveraged;
  std::string_view Virtual;
  std::string_view VirtualAveraged;
};

constexpr std::array<TCaptionRow, kTextModeQDMCount> kCaptions = {{
    {"Phase [Pd]", "Phase Average [Pd]", "Phase [Pd]", "Phase Average [Pd]"},
    {"Phase Difference (\xCE\x94 Chan. 1) [Pd]", "Phase Avg. Difference (\xCE\x94 Chan. 1) [Pd]",
     "Phase Difference (\xCE\x94 Chan. 1) [Pd]", "Phase Avg. Difference (\xCE\x94 Chan. 1) [Pd]"},
    {"Absolute Frequency [Hz]", "Absolute Frequency Avg. [Hz]", "Frequency [Hz]",
     "Frequency Avg. [Hz]"},
    {"Relative Frequency Offset", "Relative Frequency Avg. Offset", "Relative Frequency Offset",
     "Relative Frequency Avg. Offset"},
    {"Phase Difference (\xCE\x94 Chan. n-1) [Pd]",
     "Phase Avg. Difference (\xCE\x94 Chan. n-1) [Pd]",
     "Phase Difference (\xCE\x94 Chan. n-1) [Pd]",
     "Phase Avg. Difference (\xCE\x94 Chan. n-1) [Pd]"},
    {"Phase Residual [ns]", "Phase Avg. Residual [ns]", "Phase Residual [ns]",
     "Phase Avg. Residual [ns]"},
}};

// The report modes in which a text mode has values.
constexpr std::array<std::initializer_list<int>, kTextModeQDMCount> kTextModeModes = {{
    {0, 1, 6},
    {0, 1, 4, 5, 6},
    {0, 1, 2, 3, 6},
    {0, 1, 2, 3, 6},
    {0, 1, 4, 5, 6},
    {0, 1, 6},
}};

}  // namespace

// ---- history getters -----------------------------------------------------------------------

template <typename ValueOf>
double TQDM_DataManagement::VirtualSum(int v, ValueOf valueOf) const {
  // Adds each real channel's value times that channel's factor for virtual channel `v`. Zero
  // factors are skipped, so a NaN on an unused channel cannot spread into the sum (0 × NaN would
  // be NaN). With factors {1, −1, 0, …} the result is valueOf(1) − valueOf(2).
  const TChannelFactors factors = GetVirtualFactors(v);
  double sum = 0.0;
  for (int k = 1; k <= kMaxChannels; ++k) {
    const double w = factors[Idx(k)];
    if (w != 0.0) sum += w * valueOf(k);
  }
  return sum;
}

// Reads a run of history slots for one channel and starts with the slot at `startX`. For a virtual
// channel, `k` is the virtual index and each slot becomes a VirtualSum over the real channels. An
// invalid channel or a count of zero or less gives an empty vector. Callers that already hold the
// store lock can call this because the mutex is recursive.
template <typename ValueOf>
std::vector<double> TQDM_DataManagement::History(bool isVirtual, int k, int anz, int startX,
                                                 ValueOf valueOf) const {
  if (!IsChannel(k) || anz <= 0) return {};
  const std::lock_guard<std::recursive_mutex> guard(LockObj());
  // A request for more than kHistorySize values is cut to kHistorySize.
  std::vector<double> out(static_cast<std::size_t>(std::min(anz, kHistorySize)));
  // Masking folds any `startX` into the ring's index range, so callers may pass a running counter.
  int x = startX & kHistoryMask;
  for (double& value : out) {
    value = isVirtual ? VirtualSum(k, [&](int i) { return valueOf(i, x); }) : valueOf(k, x);
    x = GetNextX(x, 1);
  }
  return out;
}

template <typename ValueOf>
TChannelValues TQDM_DataManagement::LastValues(bool isVirtual, ValueOf valueOf) const {
  const std::lock_guard<std::recursive_mutex> guard(LockObj());
  TChannelValues out{};
  // The newest slot is the one just before laufX(hsNone); the mask wraps position 0 back to the
  // end of the ring.
  const int x = (laufX(hsNone) - 1) & kHistoryMask;
  for (int k = 1; k <= kMaxChannels; ++k) {
    out[Idx(k)] = isVirtual ? VirtualSum(k, [&](int i) { return valueOf(i, x); }) : valueOf(k, x);
  }
  return out;
}

// For a real channel with no nominal frequency, this returns the raw frequency unchanged (f − 0).
// With f0 = 10 000 000 and f = 10 000 001, it gives 1.
double TQDM_DataManagement::FrequDiffAt(int k, int x, bool isVirtual) const {
  const double f0 = FNom_Frequ[Idx(k)];
  // A virtual sum is unknown while one of its channels lacks the nominal frequency.
  return isVirtual && f0 == 0.0 ? kNaN : FFrequencies.At(k, x) - f0;
}

// The deviation as a fraction of nominal: f0 = 10 000 000 and f = 10 000 001 give 1e-7. A zero
// nominal gives 0 instead of dividing.
double TQDM_DataManagement::FrequDiffRelativeAt(int k, int x) const {
  const double f0 = FNom_Frequ[Idx(k)];
  return f0 == 0.0 ? 0.0 : (FFrequencies.At(k, x) - f0) / f0;
}

// Divides the stored value by the channel's nominal frequency and scales it by kPicoseconds. A
// zero nominal gives NaN, which also makes any virtual sum with a nonzero factor on this channel
// NaN.
double TQDM_DataManagement::PhaDiffPsAt(const THistory<double>& history, int k, int x) const {
  const double f0 = FNom_Frequ[Idx(k)];
  return f0 == 0.0 ? kNaN : history.At(k, x) / f0 * kPicoseconds;
}

std::vector<double> TQDM_DataManagement::GetFrequDiff(bool isVirtual, int k, int anz,
                                                      int startX) const {
  const std::lock_guard<std::recursive_mutex> guard(LockObj());
  // Report modes 4 and 5 carry no frequency, so this returns nothing; GetFrequDiffNoData gives the
  // matching text. The lock is taken before the mode test, so the mode and the history are read
  // together.
  if (IsMode({4, 5})) return {};
  return History(isVirtual, k, anz, startX,
                 [&](int i, int x) { return FrequDiffAt(i, x, isVirtual); });
}

std::vector<double> TQDM_DataManagement::GetFrequDiffRelative(bool isVirtual, int k, int anz,
                                                              int startX) const {
  const std::lock_guard<std::recursive_mutex> guard(LockObj());
  if (IsMode({4, 5})) return {};
  return History(isVirtual, k, anz, startX,
                 [&](int i, int x) { return FrequDiffRelativeAt(i, x); });
}

std::vector<double> TQDM_DataManagement::GetPhaDiffPs(bool isVirtual, int k, int anz,
                                                      int startX) const {
  const std::lock_guard<std::recursive_mutex> guard(LockObj());
  // Empty in report modes 2 and 3, and for a real channel without a nominal frequency, matching
  // the texts of GetPhaDiffPsNoData. Virtual channels are not filtered here; a missing nominal
  // shows up as NaN values instead.
  if (IsMode({2, 3}) || (!isVirtual && IsChannel(k) && FNom_Frequ[Idx(k)] == 0.0)) return {};
  return History(isVirtual, k, anz, startX,
                 [&](int i, int x) { return PhaDiffPsAt(FPhaDiff, i, x); });
}

std::vector<double> TQDM_DataManagement::GetPhaPredecessorPs(bool isVirtual, int k, int anz,
                                                             int startX) const {
  const std::lock_guard<std::recursive_mutex> guard(LockObj());
  // Same rules as GetPhaDiffPs, applied to the predecessor history.
  if (IsMode({2, 3}) || (!isVirtual && IsChannel(k) && FNom_Frequ[Idx(k)] == 0.0)) return {};
  return History(isVirtual, k, anz, startX,
                 [&](int i, int x) { return PhaDiffPsAt(FPhaPredecessor, i, x); });
}

std::vector<double> TQDM_DataManagement::GetTheoPhaseDiffPs(bool isVirtual, int k, int anz,
                                                            int startX) const {
  const std::lock_guard<std::recursive_mutex> guard(LockObj());
  // Only report modes 0, 1 and 6 pass. The stored residuals are copied directly: a virtual channel
  // reads its own FVirtPhaseRes_ps row instead of a VirtualSum. A single NaN anywhere in the range
  // throws away the whole result and is logged.
  if (IsMode({2, 3, 4, 5}) || !IsChannel(k) || anz <= 0) return {};
  const THistory<double>& history = isVirtual ? FVirtPhaseRes_ps : FPhaseRes_ps;
  std::vector<double> out = history.CopyRange(k, startX, anz);
  if (std::any_of(out.begin(), out.end(), [](double v) { return std::isnan(v); })) {
    if (LogActive()) Log(".GetTheoPhaseDiffPs[" + std::to_string(k) + "]: NaN");
    return {};
  }
  return out;
}

// History takes the lock itself; no report mode is excluded.
std::vector<double> TQDM_DataManagement::GetAvgShort(bool isVirtual, int k, int anz,
                                                     int startX) const {
  return History(isVirtual, k, anz, startX, [&](int i, int x) { return FAvgShort.At(i, x); });
}

std::vector<double> TQDM_DataManagement::GetAvgLong(bool isVirtual, int k, int anz,
                                                    int startX) const {
  return History(isVirtual, k, anz, startX, [&](int i, int x) { return FAvgLong.At(i, x); });
}

// LastValues, and each of these wrappers, give one value per channel from the newest slot, under
// the same rules as the matching history getter.
TChannelValues TQDM_DataManagement::GetLastFrequDiff(bool isVirtual) const {
  return LastValues(isVirtual, [&](int i, int x) { return FrequDiffAt(i, x, isVirtual); });
}

TChannelValues TQDM_DataManagement::GetLastFrequDiffRelative(bool isVirtual) const {
  return LastValues(isVirtual, [&](int i, int x) { return FrequDiffRelativeAt(i, x); });
}

TChannelValues TQDM_DataManagement::GetLastPhaDiffPs(bool isVirtual) const {
  return LastValues(isVirtual, [&](int i, int x) { return PhaDiffPsAt(FPhaDiff, i, x); });
}

TChannelValues TQDM_DataManagement::GetLastPhaPredecessorPs(bool isVirtual) const {
  return LastValues(isVirtual, [&](int i, int x) { return PhaDiffPsAt(FPhaPredecessor, i, x); });
}

// Unlike GetTheoPhaseDiffPs, this has no mode check and passes NaN through. Virtual values come
// from the stored virtual residuals, not from a weighted sum.
TChannelValues TQDM_DataManagement::GetLastTheoPhaseDiffPs(bool isVirtual) const {
  const std::lock_guard<std::recursive_mutex> guard(LockObj());
  const THistory<double>& history = isVirtual ? FVirtPhaseRes_ps : FPhaseRes_ps;
  TChannelValues out{};
  const int x = (laufX(hsNone) - 1) & kHistoryMask;
  for (int k = 1; k <= kMaxChannels; ++k) out[Idx(k)] = history.At(k, x);
  return out;
}

TChannelValues TQDM_DataManagement::GetLastAvgShort(bool isVirtual) const {
  const std::lock_guard<std::recursive_mutex> guard(LockObj());
  TChannelValues out{};
  // Short averages keep their own write position, so their newest slot comes from laufX(hsShort),
  // not hsNone.
  const int x = (laufX(hsShort) - 1) & kHistoryMask;
  for (int k = 1; k <= kMaxChannels; ++k) {
    out[Idx(k)] =
        isVirtual ? VirtualSum(k, [&](int i) { return FAvgShort.At(i, x); }) : FAvgShort.At(k, x);
  }
  return out;
}

TChannelValues TQDM_DataManagement::GetLastAvgLong(bool isVirtual) const {
  const std::lock_guard<std::recursive_mutex> guard(LockObj());
  TChannelValues out{};
  const int x = (laufX(hsLong) - 1) & kHistoryMask;
  for (int k = 1; k <= kMaxChannels; ++k) {
    out[Idx(k)] =
        isVirtual ? VirtualSum(k, [&](int i) { return FAvgLong.At(i, x); }) : FAvgLong.At(k, x);
  }
  return out;
}

// Subtracts the reference phase `p0` and then a ramp that grows with `plotX` and the interval (a
// negative interval counts as 0). Both subtractions use Phase arithmetic; the result is turned
// into a double only at the end.
double TQDM_DataManagement::PhaseTrimAt(int k, int x, const Phase& p0, int plotX) const {
  const auto gate = static_cast<double>(std::max(FIntervalMs, 0));
  Phase trim;
  trim.FromDouble(gate * plotX * 10000.0 + plotX / 256.0);
  return Minus(Minus(PPhaseDLL.At(k, x), p0), trim).ToDouble();
}

// The history is split into blocks of 256 slots. `plotX` is the position inside a block, and
// `reference` is the block's first slot, whose phase is `p0`. With startX = 300 and plotX = 10,
// the reference is 290. After 246 values, plotX passes 255 and becomes 0, and the reference moves
// 256 ahead to 546, which is the current slot.
std::vector<double> TQDM_DataManagement::GetPhaseTrim(int k, int startX, int anz, int plotX) const {
  if (!IsChannel(k) || anz <= 0) return {};
  const std::lock_guard<std::recursive_mutex> guard(LockObj());
  // Keeps the position inside one block, so the reference never lies more than 255 slots back.
  plotX = std::clamp(plotX, 0, 255);
  int reference = (startX - plotX) & kHistoryMask;
  Phase p0 = PPhaseDLL.At(k, reference);
  std::vector<double> out(static_cast<std::size_t>(std::min(anz, kHistorySize)));
  int x = startX & kHistoryMask;
  for (double& value : out) {
    value = PhaseTrimAt(k, x, p0, plotX);
    x = GetNextX(x, 1);
    if (++plotX > 255) {
      plotX = 0;
      reference = GetNextX(reference, 256);
      p0 = PPhaseDLL.At(k, reference);
    }
  }
  return out;
}

// Applies the same trim to the newest slot of each channel. The reference is `plotX` slots
// earlier.
TChannelValues TQDM_DataManagement::GetLastPhaseTrim(int plotX) const {
  const std::lock_guard<std::recursive_mutex> guard(LockObj());
  plotX = std::clamp(plotX, 0, 255);
  TChannelValues out{};
  const int x = (laufX(hsNone) - 1) & kHistoryMask;
  for (int k = 1; k <= kMaxChannels; ++k) {
    out[Idx(k)] = PhaseTrimAt(k, x, PPhaseDLL.At(k, (x - plotX) & kHistoryMask), plotX);
  }
  return out;
}

std::int64_t TQDM_DataManagement::GetQDMTimeGraphic(int index) const {
  const std::lock_guard<std::recursive_mutex> guard(LockObj());
  // Any index is folded into the ring. No count check is made, so a slot not yet written returns
  // whatever it holds.
  return FQDMTime[static_cast<std::size_t>(index & kHistoryMask)];
}

std::int64_t TQDM_DataManagement::GetLastQDMTime() const {
  const std::lock_guard<std::recursive_mutex> guard(LockObj());
  // An empty history gives −1; GetLastTimeStamp relies on this negative value.
  if (Count(hsNone) == 0) return -1;
  return FQDMTime[static_cast<std::size_t>((laufX(hsNone) - 1) & kHistoryMask)];
}

std::int64_t TQDM_DataManagement::GetLastTimeStamp() const {
  const std::int64_t ms = GetLastQDMTime();
  // Integer division by 1000 truncates, so 12 999 becomes 12.
  return ms < 0 ? -1 : ms / 1000;
}

// Counts the new measurements from `startX` on that already have a time stamp. `x` is the slot of
// the last new measurement, and the result is the number of slots from FTimeIndex to `x`, both
// included. With FirstX = 10 and n = 5, x is 14; with FTimeIndex = 12, the result is 3. If `x` is
// below FTimeIndex, the result is 0.
int TQDM_DataManagement::GetNewCountTimeStamp(int startX) const {
  const std::lock_guard<std::recursive_mutex> guard(LockObj());
  if (FTimeCount == 0) {
    if (LogActive()) Log(".GetNewCountTimeStamp keine TimeStamps da -> 0");
    return 0;
  }
  const int n = GetNewCount(startX, hsNone);
  if (n <= 0) return 0;
  const int x = (n + FirstX(hsNone) - 1) % kHistorySize;
  if (x < FTimeIndex) {
    if (LogActive()) Log(".GetNewCountTimeStamp TimeStamp da aber Messwert nicht  -> 0");
    return 0;
  }
  const int result = x - FTimeIndex + 1;
  if (LogActive()) {
    Log(".GetNewCountTimeStamp=" + std::to_string(result) + ", x=" + std::to_string(x) +
        ", timeX=" + std::to_string(FTimeIndex));
  }
  return result;
}

// Paired with GetFrequDiff: it returns an empty string exactly when frequency data can be read.
std::string TQDM_DataManagement::GetFrequDiffNoData() const {
  const std::lock_guard<std::recursive_mutex> guard(LockObj());
  return IsMode({4, 5}) ? "No frequency value in phase difference report mode" : "";
}

std::string TQDM_DataManagement::GetPhaDiffPsNoData(int channel) const {
  const std::lock_guard<std::recursive_mutex> guard(LockObj());
  if (IsMode({2, 3})) return "No phase difference value in frequency report mode";
  if (IsChannel(channel) && FNom_Frequ[Idx(channel)] == 0.0) return "Nominal frequency missing";
  return {};
}

// The mode tests run first, so in modes 2 to 5 the mode text wins over a missing nominal
// frequency.
std::string TQDM_DataManagement::GetTheoPhaseDiffPsNoData(int channel) const {
  const std::lock_guard<std::recursive_mutex> guard(LockObj());
  if (IsMode({2, 3})) return "No ideal phase value in frequency report mode";
  if (IsMode({4, 5})) return "No ideal phase value in phase Difference report mode";
  if (IsChannel(channel) && FNom_Frequ[Idx(channel)] == 0.0) return "Nominal frequency missing";
  return {};
}

// ---- text window ---------------------------------------------------------------------------

std::string TQDM_DataManagement::GetTextModeString(TTextModeQDM mode, int channel) const {
  // Valid channels run from 1 to ChannelCount(). Phase, phase difference and the frequencies use
  // the window's decimal separator; predecessor and residual use the log format's. When a value
  // does not apply, the text is empty: phase difference in modes 2 and 3, a zero absolute
  // frequency, or a relative frequency without a nominal.
  const std::lock_guard<std::recursive_mutex> guard(LockObj());
  if (channel < 1 || channel > ChannelCount()) return {};
  const std::size_t i = Idx(channel);
  const char window = FWindowFormat.DecimalSeparator;
  const char log = FLogFormat.DecimalSeparator;
  std::string out;
  switch (mode) {
    case tmPhase:
      AppendPhaseFixed(out, PPhase[i], FPhaseDecimals[i], window);
      break;
    case tmPhaseDiff:
      if (!IsMode({2, 3})) AppendPhaseFixed(out, PPhaseDiff[i], FPhaseDecimals[i], window);
      break;
    case tmFreqAbs:
      if (FFrequency[i] != 0.0) AppendFixed(out, FFrequency[i], 22, 11, window);
      break;
    case tmFreqRel:
      if (FNom_Frequ[i] != 0.0) AppendRelativeText(out, FFrequencyRelative[i], window);
      break;
    case tmPhasePredecessor:
      AppendPhaseFixed(out, PPhasePreDiff[i], FPhaseDecimals[i], log);
      break;
    case tmPhaseResiduum:
      AppendResidualField(out, FPhaseRes_ns[i], log);
      break;
  }
  return out;
}

// Every virtual channel uses the phase decimals of real channel 1. A NaN frequency or residual
// gives kNoValueText rather than an empty string. Phase fields are not checked for NaN.
std::string TQDM_DataManagement::GetTextModeVirtualString(TTextModeQDM mode, int v) {
  const std::lock_guard<std::recursive_mutex> guard(LockObj());
  if (v < 1 || v > GetVirtualChannelCount()) return {};
  const std::size_t i = Idx(v);
  const char window = FWindowFormat.DecimalSeparator;
  const char log = FLogFormat.DecimalSeparator;
  const int decimals = FPhaseDecimals[0];
  std::string out;
  switch (mode) {
    case tmPhase:
      AppendPhaseFixed(out, PVirtPhase[i], decimals, window);
      break;
    case tmPhaseDiff:
      AppendPhaseFixed(out, PVirtPhaseDiff[i], decimals, window);
      break;
    case tmFreqAbs:
      if (std::isnan(FVirtFrequency[i])) return std::string(kNoValueText);
      AppendFixed(out, FVirtFrequency[i], 22, 11, window);
      break;
    case tmFreqRel:
      if (std::isnan(FVirtFrequencyRelative[i])) return std::string(kNoValueText);
      AppendRelativeText(out, FVirtFrequencyRelative[i], window);
      break;
    case tmPhasePredecessor:
      AppendPhaseFixed(out, PVirtPhasePreDiff[i], decimals, log);
      break;
    case tmPhaseResiduum:
      if (std::isnan(FVirtPhaseRes_ns[i])) return std::string(kNoValueText);
      AppendResidualField(out, FVirtPhaseRes_ns[i], log);
      break;
  }
  return out;
}

// The range check comes before the lock and before indexing kTextModeModes. Modes 0, 1 and 6
// appear in every row, so every text mode is enabled in them.
bool TQDM_DataManagement::IsTextModeEnabled(TTextModeQDM mode) const {
  if (mode < 0 || mode >= kTextModeQDMCount) return false;
  const std::lock_guard<std::recursive_mutex> guard(LockObj());
  return IsMode(kTextModeModes[static_cast<std::size_t>(mode)]);
}

bool TQDM_DataManagement::IsTextRawDataEnabled() const {
  const std::lock_guard<std::recursive_mutex> guard(LockObj());
  // Raw T1/T2/T3 text exists only in report mode 6.
  return Mode() == 6;
}

std::string TQDM_DataManagement::GetTextRawDataString(int channel) const {
  const std::lock_guard<std::recursive_mutex> guard(LockObj());
  return std::string(FRawData.GetT1T2T3(channel));
}

// Modes 1, 3 and 5 are averaged. Mode 6 counts as averaged only when its raw data is averaged.
bool TQDM_DataManagement::AveragedCaption() const {
  const std::lock_guard<std::recursive_mutex> guard(LockObj());
  return IsMode({1, 3, 5}) || (Mode() == 6 && FRawData.RawAvg());
}

// The returned view points into the constexpr table, so it stays valid after the call.
std::string_view TQDM_DataManagement::GetTextModeCaption(TTextModeQDM mode) const {
  if (mode < 0 || mode >= kTextModeQDMCount) return {};
  // kCaptions is indexed by the mode value, so its rows must follow the order of TTextModeQDM.
  const TCaptionRow& row = kCaptions[static_cast<std::size_t>(mode)];
  return AveragedCaption() ? row.RealAveraged : row.Real;
}

std::string_view TQDM_DataManagement::GetTextModeVirtualCaption(TTextModeQDM mode) const {
  if (mode < 0 || mode >= kTextModeQDMCount) return {};
  const TCaptionRow& row = kCaptions[static_cast<std::size_t>(mode)];
  return AveragedCaption() ? row.VirtualAveraged : row.Virtual;
}

// ---- other readers -------------------------------------------------------------------------

bool TQDM_DataManagement::HasClockAlarm(int channel) const {
  const std::lock_guard<std::recursive_mutex> guard(LockObj());
  // Valid channels end at FLetzterKanal, not at ChannelCount(). Without an alarm object, the
  // answer is no alarm.
  if (channel < 1 || channel > FLetzterKanal || FClockAlarm == nullptr) return false;
  return FClockAlarm->CheckFrequency(channel, FFrequency[Idx(channel)]);
}

std::uint32_t TQDM_DataManagement::GetFDI(int card) const {
  const std::lock_guard<std::recursive_mutex> guard(LockObj());
  // Card numbers start at 1; any card outside 1..kMaxFDICards reads 0.
  return card >= 1 && card <= kMaxFDICards ? FFDI[static_cast<std::size_t>(card - 1)] : 0;
}

int TQDM_DataManagement::FDICount() const {
  // An atomic load, so no store lock is needed.
  return FFDICount.load();
}

std::string TQDM_DataManagement::HeartbeatString() const {
  // The lambda's deduced return type drops the reference, so the text is copied while the lock is
  // held. The caller never holds a reference that a later Take could rewrite.
  return Locked([&] { return FHeartbeat.Text(); });
}

int TQDM_DataManagement::Lost() const {
  return Locked([&] { return FLost; });
}

int TQDM_DataManagement::TimeCount() const {
  return Locked([&] { return FTimeCount; });
}

int TQDM_DataManagement::TimeIndex() const {
  return Locked([&] { return FTimeIndex; });
}

int TQDM_DataManagement::LetzterKanal() const {
  return Locked([&] { return FLetzterKanal; });
}

bool TQDM_DataManagement::IsPhaseDiffResetted() const {
  return Locked([&] { return FPhaseDiffResetted; });
}

bool TQDM_DataManagement::DeviceWBRSet() const {
  return Locked([&] { return FDeviceWBRSet; });
}

bool TQDM_DataManagement::EqualWBRSettings() const {
  return Locked([&] { return FEqualWBRSettings; });
}

int TQDM_DataManagement::IntervalMs() const {
  return Locked([&] { return FIntervalMs; });
}

int TQDM_DataManagement::AllanDecay() const {
  // Reads only the frequency mode's decay. SetAllanDecay gives every mode the same value.
  return Locked([&] { return FAllanData[amFreq].DecayConst(); });
}

int TQDM_DataManagement::GetPhaseDecimals(int k) const {
  // An invalid channel gets 11 decimals.
  if (!IsChannel(k)) return 11;
  return Locked([&] { return FPhaseDecimals[Idx(k)]; });
}

double TQDM_DataManagement::GetFrequency(int k) const {
  if (!IsChannel(k)) return 0.0;
  return Locked([&] { return FFrequency[Idx(k)]; });
}

double TQDM_DataManagement::GetFrequencyRelative(int k) const {
  if (!IsChannel(k)) return 0.0;
  return Locked([&] { return FFrequencyRelative[Idx(k)]; });
}

double TQDM_DataManagement::GetPhaseResNs(int k) const {
  if (!IsChannel(k)) return 0.0;
  return Locked([&] { return FPhaseRes_ns[Idx(k)]; });
}

Phase TQDM_DataManagement::GetPhase(int k) const {
  if (!IsChannel(k)) return Phase{};
  return Locked([&] { return PPhase[Idx(k)]; });
}

Phase TQDM_DataManagement::GetPhaseDiff(int k) const {
  if (!IsChannel(k)) return Phase{};
  return Locked([&] { return PPhaseDiff[Idx(k)]; });
}

Phase TQDM_DataManagement::GetPhasePreDiff(int k) const {
  if (!IsChannel(k)) return Phase{};
  return Locked([&] { return PPhasePreDiff[Idx(k)]; });
}

// IsChannel checks the virtual index against the same range as real channels.
double TQDM_DataManagement::GetVirtFrequency(int k) const {
  if (!IsChannel(k)) return 0.0;
  return Locked([&] { return FVirtFrequency[Idx(k)]; });
}

// Logs the write pointer (word 4), the read pointer (word 5) and the result in hex.
std::uint32_t TQDM_DataManagement::GetESPTransmitBufferAmount(std::uint32_t bufSize) const {
  const std::lock_guard<std::recursive_mutex> guard(LockObj());
  const std::uint32_t amount = FHeartbeat.TransmitBufferAmount(bufSize);
  if (LogActive()) {
    Log(".GetESPTransmitBufferAmount WritePtr=" + IntToHex(FHeartbeat.Word(4), 8) +
        " ReadPtr=" + IntToHex(FHeartbeat.Word(5), 8) + " Result=" + IntToHex(amount, 8));
  }
  return amount;
}

std::uint32_t TQDM_DataManagement::GetESPTransmitBufferHighAmount(std::uint32_t bufSize) {
  const std::lock_guard<std::recursive_mutex> guard(LockObj());
  // Called only for its log line; its result is discarded.
  GetESPTransmitBufferAmount(bufSize);
  return FHeartbeat.TransmitBufferHighAmount(bufSize);
}

// Real channels only: the DLL phase of each slot, turned into a double.
std::vector<double> TQDM_DataManagement::GetPhaseHistory(int k, int anz, int startX) const {
  return History(false, k, anz, startX,
                 [&](int i, int x) { return PPhaseDLL.At(i, x).ToDouble(); });
}

std::vector<double> TQDM_DataManagement::GetFrequencyHistory(int k, int anz, int startX) const {
  // Copies raw stored frequencies, not deviations from nominal; range handling is left to
  // CopyRange.
  return FFrequencies.CopyRange(k, startX, anz);
}

// ---- Allan pass-throughs -------------------------------------------------------------------

const TVirtAllanData& TQDM_DataManagement::Allan(TAllanMode mode) const {
  // The mode is taken modulo kAllanModeCount, so kAllanModeCount itself maps to entry 0. This
  // takes no lock; every caller here takes it first.
  return FAllanData[static_cast<std::size_t>(mode) % kAllanModeCount];
}

std::vector<std::int64_t> TQDM_DataManagement::GetADEVCounts(TAllanMode mode) const {
  const std::lock_guard<std::recursive_mutex> guard(LockObj());
  return Allan(mode).GetADEVCounts();
}

std::vector<double> TQDM_DataManagement::GetAllanGraphicValues(TAllanMode mode, int k) const {
  const std::lock_guard<std::recursive_mutex> guard(LockObj());
  return Allan(mode).GetGraphicValues(k);
}

int TQDM_DataManagement::GetAllanLastTau(TAllanMode mode) const {
  const std::lock_guard<std::recursive_mutex> guard(LockObj());
  return Allan(mode).LastTau();
}

std::vector<TAllanPersistEntry> TQDM_DataManagement::GetAllanPersistValues(TAllanMode mode,
                                                                           int k) const {
  const std::lock_guard<std::recursive_mutex> guard(LockObj());
  return Allan(mode).GetGraphicPersistValues(k);
}

std::string TQDM_DataManagement::GetAllanTauCaption(TAllanMode mode, int len) const {
  const std::lock_guard<std::recursive_mutex> guard(LockObj());
  // The caption uses the Allan data's own interval, not FIntervalMs.
  return Allan(mode).GetTauCaption(len, Allan(mode).IntervalMs());
}

std::vector<double> TQDM_DataManagement::GetAllanTextValues(TAllanMode mode, int k) const {
  const std::lock_guard<std::recursive_mutex> guard(LockObj());
  return Allan(mode).GetTextValues(k);
}

TAllanMinMax TQDM_DataManagement::GetAllanActualYPowerMinMax(TAllanMode mode, int k) const {
  const std::lock_guard<std::recursive_mutex> guard(LockObj());
  return Allan(mode).GetGraphicActualScaleMinMax(k);
}

TAllanMinMax TQDM_DataManagement::GetAllanYPowerMinMax(TAllanMode mode, int k) const {
  const std::lock_guard<std::recursive_mutex> guard(LockObj());
  return Allan(mode).GetGraphicScaleMinMax(k);
}

void TQDM_DataManagement::SetAllanDecay(int value) {
  const std::lock_guard<std::recursive_mutex> guard(LockObj());
  // Every Allan mode receives the same decay, which is why AllanDecay can read any one of them.
  for (TVirtAllanData& allan : FAllanData) allan.SetDecayConst(value);
}

}  // namespace zyn
