/*
 * Collects one measurement source's lines (text reports, binary reports or raw readings), turns
 * them into per-channel phases, frequencies, phase differences and residuals, and passes them on
 * to Allan statistics, the sampler sink and a TCP log output. Each Extract method first parses
 * into FParsed, then takes device time and header. BeforeExtractData then clears the per-line
 * strings, TakeParsedValue or TakeRawEntry handles each channel, and AfterExtractData updates
 * Allan pauses, the clock alarm, virtual channels and strings before advancing the history
 * position. Most entry points lock LockObj(), a recursive mutex, so nested calls such as
 * AddWBRData into SetNomFreq can re-enter it; helpers like TakeParsedValue take no lock and are
 * reached here only from locked callers. Nominal frequency changes made between BeginUpdate and
 * EndUpdate defer their Allan and raw resets to the last EndUpdate.
 */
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

// When this debug area is on, each Allan calculator gets this store's log id; otherwise it gets
// -1.
constexpr int kAllanDebugArea = 15;
// Codes passed to AddError (transfer, exception, heartbeat) and, below, to AddWarning (alarm, all
// clear).
constexpr int kErrorTransfer = 31;
constexpr int kErrorException = 51;
constexpr int kErrorHeartbeat = 152;
constexpr int kWarningAlarm = 41;
constexpr int kWarningAllClear = 43;
// Carried as Code in the OnFDICount event data and handed to its handler.
constexpr int kFDICountCode = 5;
// BufferCleared treats this header as a receive buffer overflow and tells the sink that lines were
// lost.
constexpr std::uint16_t kHeaderBufferOverflow = 0x7F23;
constexpr int kTrimLimitPeriods = 25;

// The TCP log type of each string the server receives.
constexpr int kTcpPhase = 0;
constexpr int kTcpFrequency = 1;
constexpr int kTcpPhaseDiff = 2;
constexpr int kTcpPhasePredecessor = 5;

// Linear search; an empty list never matches.
bool ContainsMode(std::initializer_list<int> modes, int mode) {
  return std::find(modes.begin(), modes.end(), mode) != modes.end();
}

// Only trailing spaces, CR and LF go; leading characters stay, because field positions are counted
// from the start of the payload.
std::string_view RightTrimmed(std::string_view text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\r' || text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

// Needs exactly four hex digits in either case, e.g. "00fF" gives 255; any other length or
// character gives nullopt, never a partial value.
std::optional<std::uint16_t> ParseHex4(std::string_view text) {
  if (text.size() != 4) return std::nullopt;
  std::uint16_t value = 0;
  for (const char c : text) {
    int digit = 0;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else {
      return std::nullopt;
    }
    // Four digits fit in 16 bits, so the cast never loses digits.
    value = static_cast<std::uint16_t>(value * 16 + digit);
  }
  return value;
}

// High half first: "0001000A" gives 0x0001000A = 65546; a bad digit in either half fails the whole
// word.
std::optional<std::uint32_t> ParseHex8(std::string_view text) {
  if (text.size() != 8) return std::nullopt;
  const auto high = ParseHex4(text.substr(0, 4));
  const auto low = ParseHex4(text.substr(4, 4));
  if (!high || !low) return std::nullopt;
  return (static_cast<std::uint32_t>(*high) << 16) | *low;
}

// Decimals of a phase shown for a raw data channel, by its millisecond frequency.
int RawPhaseDecimals(double frequency) {
  // Higher frequencies get fewer decimals: 10000000.0 lies above 4096000 but not above 32768000,
  // so 8; anything at or below 32000 gets 11, the same default that Reset sets.
  const double f = std::abs(frequency);
  if (f > 32768000.0) return 7;
  if (f > 4096000.0) return 8;
  if (f > 512000.0) return 9;
  if (f > 32000.0) return 10;
  return 11;
}

// The most specific classes are tested first; any other exception is reported as plain
// "Exception".
std::string ExceptionClass(const std::exception& e) {
  if (dynamic_cast<const EQV_Exception*>(&e) != nullptr) return "EQV_Exception";
  if (dynamic_cast<const std::bad_alloc*>(&e) != nullptr) return "EOutOfMemory";
  return "Exception";
}

}  // namespace

// The three Allan calculators share the taus but measure different quantities, in the order
// amFreq, amPhaseRes, amPhaseDiff that FAllanData is indexed by; each history array receives this
// store's lock.
TQDM_DataManagement::TQDM_DataManagement(int aLogId, int sessIndex, bool sessIsCopy)
    : TDataManagement("TQDM_DataManagement", aLogId, sessIndex, sessIsCopy),
      FRawData(aLogId),
      FAllanData{TVirtAllanData(DebugIsOn(kAllanDebugArea) ? aLogId : -1, kTaus, amFreq),
                 TVirtAllanData(DebugIsOn(kAllanDebugArea) ? aLogId : -1, kTaus, amPhaseRes),
                 TVirtAllanData(DebugIsOn(kAllanDebugArea) ? aLogId : -1, kTaus, amPhaseDiff)},
      PPhaseDLL(LockObj()),
      FPhaDiff(LockObj()),
      FPhaPredecessor(LockObj()),
      FFrequencies(LockObj()),
      FAvgShort(LockObj()),
      FAvgLong(LockObj()),
      FVirtFrequencies(LockObj()),
      FPhaseRes_ps(LockObj()),
      FVirtPhaseRes_ps(LockObj()) {
  // A factor of exactly 1 means no WBR scaling; the add methods take their WBR path only for other
  // values.
  FWBRFactors.fill(1.0L);
  for (std::string* text :
       {&FSamplerPhaseValuesString, &FSamplerFrequencyValuesString, &FSamplerPhaseDiffValuesString,
        &FSamplerPhasePredecessorValuesString, &FSamplerPhaseResiduumValuesString,
        &FSamplerRawDataString, &FSamplerVirtualFreqAbsValuesString,
        &FSamplerVirtualFreqRelValuesString, &FSamplerVirtualPhaseResValuesString,
        &FSamplerVirtualPhaseDiffValuesString, &FSamplerVirtualPhasePrevValuesString, &FTcpLine}) {
    // Each string reserves room for a full line of kMaxChannels text fields, so appends during
    // reports need no reallocation while they stay within that size.
    text->reserve(kMaxChannels * kTextFieldWidth + 16);
  }
  // Puts every channel into its starting state before the first line arrives.
  Reset();
}

TQDM_DataManagement::~TQDM_DataManagement() = default;

// ---- outputs and session inputs ------------------------------------------------------------

void TQDM_DataManagement::SetSamplerSink(TSamplerSink* sink) {
  // The sink is stored, not owned; Notify and the AddSamplerStrings methods do nothing while it is
  // null.
  const std::lock_guard<std::recursive_mutex> guard(LockObj());
  FSamplerSink = sink;
}

void TQDM_DataManagement::SetClockAlarmCheck(TClockAlarmCheck* check) {
  const std::lock_guard<std::recursive_mutex> guard(LockObj());
  FClockAlarm = check;
}

void TQDM_DataManagement::SetTcpLogOutput(TTcpLogOutput* output) {
  // Not owned; SendTcpLines sends nothing while it is null.
  const std::lock_guard<std::recursive_mutex> guard(LockObj());
  FTcpLogOutput = output;
}

void TQDM_DataManagement::SetSessionLetter(const std::string& letter) {
  const std::lock_guard<std::recursive_mutex> guard(LockObj());
  FSessionLetter = letter;
}

void TQDM_DataManagement::SetAddLogStrings(bool value) {
  // exchange returns the old value, so the log line appears only on a real change.
  if (FAddLogStrings.exchange(value) != value && LogActive()) {
    Log(".SetAddLogStrings " + std::string(BoolText(value)));
  }
}

void TQDM_DataManagement::SetQDMtimeString(std::string_view text) {
  const std::lock_guard<std::recursive_mutex> guard(LockObj());
  FQDMtimeString.assign(text);
}

void TQDM_DataManagement::SetLogFormat(const TFormatSettings& format) {
  const std::lock_guard<std::recursive_mutex> guard(LockObj());
  FLogFormat = format;
}

void TQDM_DataManagement::SetWindowFormat(const TFormatSettings& format) {
  const std::lock_guard<std::recursive_mutex> guard(LockObj());
  FWindowFormat = format;
}

void TQDM_DataManagement::Notify(int what, const std::string& text) {
  const std::lock_guard<std::recursive_mutex> guard(LockObj());
  // Without a sink the notification is dropped.
  if (FSamplerSink != nullptr) FSamplerSink->UpdateSession(SessId(), SessIsCopy(), what, text);
}

// ---- life cycle ----------------------------------------------------------------------------

void TQDM_DataManagement::DeviceOpened() {
  if (LogActive()) Log(".DeviceOpened");
  {
    // Beyond what Reset clears, a newly opened device also drops the lost-line count, the WBR
    // factors here and in the raw calculator, and the device time.
    const std::lock_guard<std::recursive_mutex> guard(LockObj());
    FLost = 0;
    FDeviceWBRSet = false;
    FEqualWBRSettings = true;
    FWBRFactors.fill(1.0L);
    for (int k = 1; k <= kMaxChannels; ++k) FRawData.SetWBRFactor(k, 1.0L);
    FDeviceMs = -1;
  }
  Reset();
}

void TQDM_DataManagement::Reset() {
  if (LogActive()) Log(".Reset");
  {
    const std::lock_guard<std::recursive_mutex> guard(LockObj());
    // The next phase becomes the new difference zero in CalculatePhaseDifferences, and
    // CalculateFromPhase computes no frequency from it.
    FPhaseDiffResetted = true;
    for (int k = 1; k <= kMaxChannels; ++k) {
      const std::size_t i = Idx(k);
      PPhaseOld[i].Clear();
      PPhaseRes[i].Clear();
      // Text phases keep 11 decimals until a parsed line or RawPhaseDecimals sets another count.
      FPhaseDecimals[i] = 11;
      // The first phase after a reset has no predecessor, so CalculateFromPhase forces its
      // frequency to 0.
      FSuppressFirstFrequency[i] = true;
      FFrequency[i] = 0.0;
      FFrequencyRelative[i] = 0.0;
      FPhaseRes_ns[i] = 0.0;
      // Clears the interval count and the phase zero offset, so AddPhaseValue takes the next phase
      // as the new offset.
      ClearTheoPhaseOffset(k);
    }
    FFDICount = 0;
    // The card text goes with the count: a line after a reset carries no stale cards.
    FFDIs_HEX.clear();
    // -1 marks time and interval as unknown; BeforeExtractData then sees a changed interval and
    // recomputes the theoretical phase steps.
    FTimeIndex = -1;
    FTimeCount = 0;
    FIntervalMs = -1;
    FQDMTime.fill(-1);
    FPLLError.store(false);
    FRawEntryWritten = false;
    FRawData.Reset();
    // Restarts the Allan data and turns both Allan pauses on again.
    ResetAllanLocked();
  }
  // The base reset runs after this store's own state is cleared.
  TDataManagement::Reset();
}

void TQDM_DataManagement::ResetAllan() {
  if (LogActive()) Log(".ResetAllan");
  const std::lock_guard<std::recursive_mutex> guard(LockObj());
  ResetAllanLocked();
}

// Caller must hold LockObj(). The two ignore flags pause Allan feeding until UpdateAllanPauses
// finds complete residuals or frequencies.
void TQDM_DataManagement::ResetAllanLocked() {
  for (TVirtAllanData& allan : FAllanData) allan.Reset();
  FAllanIgnorePhase = true;
  FAllanIgnoreFrequ = true;
}

// Takes no lock; every caller here holds LockObj(). Clearing FRawEntryWritten stops an entry from
// before the reset counting for the current report.
void TQDM_DataManagement::ResetRawData() {
  FRawData.Reset();
  FRawEntryWritten = false;
}

// The channel is 1-based here; each Allan calculator takes the 0-based index.
void TQDM_DataManagement::ResetAllanPersist(int channel) {
  if (LogActive()) Log(".ResetAllanPersist channel=" + std::to_string(channel));
  const std::lock_guard<std::recursive_mutex> guard(LockObj());
  for (TVirtAllanData& allan : FAllanData) {
    allan.ResetMinimumMaximum(channel - 1);
    allan.ResetPersist(channel - 1);
  }
}

// Calls nest: only the EndUpdate that brings the counter back to zero acts on the deferred resets.
void TQDM_DataManagement::BeginUpdate() {
  const std::lock_guard<std::recursive_mutex> guard(LockObj());
  ++FUpdateCounter;
  if (LogActive()) Log(".BeginUpdate Counter=" + std::to_string(FUpdateCounter));
}

void TQDM_DataManagement::EndUpdate() {
  const std::lock_guard<std::recursive_mutex> guard(LockObj());
  // The counter never goes below zero, so an unmatched EndUpdate still runs the deferred resets.
  if (FUpdateCounter > 0) --FUpdateCounter;
  if (LogActive()) Log(".EndUpdate Counter=" + std::to_string(FUpdateCounter));
  if (FUpdateCounter != 0) return;
  if (LogActive()) Log(".EndUpdate Changes done -> react");
  // These flags are set by SetNomFreq while an update is open; both are cleared even when nothing
  // was pending.
  if (FResetAllanNeeded) ResetAllanLocked();
  if (FResetRawDataNeeded) ResetRawData();
  FResetAllanNeeded = false;
  FResetRawDataNeeded = false;
}

// A cleared receive buffer always resets the running state; only the overflow header also sends a
// text to the sink.
void TQDM_DataManagement::BufferCleared(std::uint16_t header) {
  if (LogActive()) Log(".BufferCleared header=" + IntToHex(header, 4));
  Reset();
  if (header == kHeaderBufferOverflow) {
    std::string letter;
    {
      // The letter is copied under the lock and the text built outside it; Notify takes the lock
      // itself.
      const std::lock_guard<std::recursive_mutex> guard(LockObj());
      letter = FSessionLetter;
    }
    Notify(evEventText,
           "Source " + letter + " One or more lines lost due to receive buffer overflow");
  }
}

// Each lost line raises the count, sends a transmit-overflow event to the sink and resets all
// running state.
void TQDM_DataManagement::IncLost() {
  int lost = 0;
  {
    const std::lock_guard<std::recursive_mutex> guard(LockObj());
    lost = ++FLost;
  }
  if (LogActive()) Log(".Lost: " + std::to_string(lost));
  Notify(evTransmitOverflow, {});
  Reset();
}

void TQDM_DataManagement::PhaseDiffResetted() {
  const std::lock_guard<std::recursive_mutex> guard(LockObj());
  FPhaseDiffResetted = true;
  // The raw calculator gets the same mark, so both take their next phase as the new difference
  // zero.
  FRawData.SetPhaseDiffResetted();
}

void TQDM_DataManagement::ReSync(const std::string& text) {
  {
    const std::lock_guard<std::recursive_mutex> guard(LockObj());
    // Only each channel's first frequency is suppressed again; phase zeros and Allan data stay as
    // they are.
    FSuppressFirstFrequency.fill(true);
  }
  Notify(evEventText, text);
}

void TQDM_DataManagement::SetRawMode(int rawMs, bool avg) {
  const std::lock_guard<std::recursive_mutex> guard(LockObj());
  // Setters run only for changed values, but any call drops the pending raw entry flag; in mode 6
  // RawMs also scales the interval in BeforeExtractData.
  if (FRawData.RawMs() != rawMs) FRawData.SetRawMs(rawMs);
  if (FRawData.RawAvg() != avg) FRawData.SetRawAvg(avg);
  FRawEntryWritten = false;
}

bool TQDM_DataManagement::SetNewHeader(std::uint16_t value) {
  if (LogActive()) Log(".SetNewHeader " + IntToHex(value, 4));
  const bool changed = TDataManagement::SetNewHeader(value);
  if (changed) Notify(evMeasurementChanged, {});
  const std::lock_guard<std::recursive_mutex> guard(LockObj());
  // Modes 0 and 1 switch to phase reporting: the next line is skipped by the Extract methods, and
  // AfterExtractData returns false for it. Every new header also resets the raw calculator.
  const int mode = TQVHeader(value).Mode();
  if (mode == 0 || mode == 1) {
    FIgnoreFirstPhase = true;
    if (LogActive()) Log(".SetNewHeader Umschaltung Phasenmodus -> erste Phase ignorieren");
  }
  ResetRawData();
  return changed;
}

void TQDM_DataManagement::SetNomFreq(int k, double value) {
  // Out-of-range channels and 0 are ignored silently; NaN, infinite or negative values are logged
  // and ignored.
  if (!IsChannel(k)) return;
  if (value == 0.0) return;
  if (!std::isfinite(value) || value < 0.0) {
    if (LogActive()) {
      Log(".SetNom_Frequ[" + std::to_string(k) + "]=" + FormatGeneral(value) + " ignored");
    }
    return;
  }
  const std::lock_guard<std::recursive_mutex> guard(LockObj());
  const std::size_t i = Idx(k);
  // A changed value resets Allan and raw data at once, or inside BeginUpdate/EndUpdate only marks
  // them for EndUpdate.
  if (FNom_Frequ[i] != value) {
    if (FUpdateCounter > 0) {
      FResetAllanNeeded = true;
      FResetRawDataNeeded = true;
    } else {
      ResetAllanLocked();
      ResetRawData();
    }
  }
  FNom_Frequ[i] = value;
  // An unchanged value is still marked as user-set and still recomputes the theoretical offset,
  // which clears the phase zero once an interval is known.
  FNom_FrequUser[i] = true;
  if (LogActive()) {
    Log(".SetNom_Frequ[" + std::to_string(k) + "]=" + FormatGeneral(value) +
        ", UserInput=" + std::string(BoolText(true)));
  }
  FRawData.SetNomFreq(k, value);
  CalculateTheoPhaseOffset(k);
}

double TQDM_DataManagement::GetNomFreq(int k) const {
  if (!IsChannel(k)) return 0.0;
  const std::lock_guard<std::recursive_mutex> guard(LockObj());
  return FNom_Frequ[Idx(k)];
}

double TQDM_DataManagement::GetNomFreqUser(int k) const {
  if (!IsChannel(k)) return 0.0;
  const std::lock_guard<std::recursive_mutex> guard(LockObj());
  // Gives 0 unless the value came through SetNomFreq; a nominal frequency taken over by
  // CalculateFrequencies does not count as user input.
  return FNom_FrequUser[Idx(k)] ? FNom_Frequ[Idx(k)] : 0.0;
}

double TQDM_DataManagement::GetNomFrequCalculated(int k) const {
  if (!IsChannel(k)) return 0.0;
  const std::lock_guard<std::recursive_mutex> guard(LockObj());
  // The smoothed measured frequency from CalculateFrequencies; it stays 0 until a first frequency
  // arrives.
  return FrequGltt[Idx(k)];
}

bool TQDM_DataManagement::Ref20MHz() const {
  const std::lock_guard<std::recursive_mutex> guard(LockObj());
  return FRawData.Ref20MHz();
}

void TQDM_DataManagement::SetRef20MHz(bool value) {
  {
    const std::lock_guard<std::recursive_mutex> guard(LockObj());
    // Only a real change goes on; the log line and the reset follow after the lock block.
    if (FRawData.Ref20MHz() == value) return;
    FRawData.SetRef20MHz(value);
  }
  if (LogActive()) Log(".SetRef20MHz " + std::string(BoolText(value)));
  Reset();
}

bool TQDM_DataManagement::AddWBRData(const TWBRChannels& settings) {
  bool changed = false;
  {
    const std::lock_guard<std::recursive_mutex> guard(LockObj());
    // One update bracket around all channels, so the resets that SetNomFreq defers run once, at
    // EndUpdate.
    BeginUpdate();
    FDeviceWBRSet = true;
    // Stays true only while every enabled channel has the factor and frequency of the first
    // enabled one; AddPhaseDiffValue scales only when it is true.
    FEqualWBRSettings = true;
    const TWBRChannelData* reference = nullptr;
    for (int k = 1; k <= kMaxChannels; ++k) {
      const TWBRChannelData& channel = settings[Idx(k)];
      long double& factor = FWBRFactors[Idx(k)];
      // A disabled channel falls back to factor 1; only a factor that was not already 1 counts as
      // a change.
      if (!channel.Enabled) {
        if (factor != 1.0L) {
          factor = 1.0L;
          FRawData.SetWBRFactor(k, 1.0L);
          if (LogActive()) Log(".AddWBRData QDM-Channel " + std::to_string(k) + ", WBR-Factor=1.0");
          changed = true;
        }
        continue;
      }
      if (reference == nullptr) {
        reference = &channel;
      } else if (channel.Factor != reference->Factor || channel.Frequency != reference->Frequency) {
        FEqualWBRSettings = false;
      }
      // Only factor changes make the result true and trigger the reset below; a frequency change
      // alone goes through SetNomFreq.
      if (channel.Factor != factor) {
        factor = channel.Factor;
        FRawData.SetWBRFactor(k, channel.Factor);
        if (LogActive()) {
          Log(".AddWBRData QDM-Channel " + std::to_string(k) +
              ", WBR-Factor=" + FormatGeneral(static_cast<double>(channel.Factor)));
        }
        changed = true;
      }
      if (FNom_Frequ[Idx(k)] != channel.Frequency) {
        SetNomFreq(k, channel.Frequency);
        // The smoothed frequency restarts, so CalculateFrequencies seeds it again from the next
        // measured value.
        FrequGltt[Idx(k)] = 0.0;
      }
    }
    EndUpdate();
  }
  if (changed) {
    if (LogActive()) Log(".AddWBRData changed -> reset");
    Reset();
  }
  return changed;
}

std::string TQDM_DataManagement::CheckAllanMode(TAllanMode mode) const {
  const std::lock_guard<std::recursive_mutex> guard(LockObj());
  // An empty text means the mode is unknown or fits the Allan quantity; otherwise it is the reason
  // it does not fit, e.g. mode 4 with amFreq.
  if (!ValueHeader().ModeValid()) return {};
  const int m = Mode();
  switch (mode) {
    case amFreq:
      if (m == 4 || m == 5) return "No Frequency values for Phase Difference report modes";
      break;
    case amPhaseRes:
      if (!ContainsMode({0, 1, 6}, m)) return "Phase residual values only for report modes Phase";
      break;
    case amPhaseDiff:
      if (m == 2 || m == 3) return "No Phase difference values for Frequency report modes";
      break;
  }
  return {};
}

int TQDM_DataManagement::Mode() const {
  return ValueHeader().Mode();
}

bool TQDM_DataManagement::IsMode(std::initializer_list<int> modes) const {
  return ContainsMode(modes, Mode());
}

// ---- report input --------------------------------------------------------------------------

void TQDM_DataManagement::TakeDeviceMs(std::int64_t deviceMs) {
  // A negative time means unknown and neither rebuilds the sync time nor sets sync; e.g. 12300
  // only rebuilds FSyncTime, 13000 does both.
  FDeviceMs = deviceMs;
  FQDMTime[static_cast<std::size_t>(laufX(hsNone))] = deviceMs;
  if (deviceMs >= 0 && deviceMs % 100 == 0) {
    FSyncTime.clear();
    AppendSyncTime(FSyncTime, deviceMs, FLogFormat.DecimalSeparator);
  }
  if (deviceMs >= 0 && deviceMs % 1000 == 0) SetSync("1");
}

bool TQDM_DataManagement::ApplyLineHeader(std::uint16_t code) {
  // Unlike SetNewHeader, this neither arms FIgnoreFirstPhase nor resets raw data, and it also sets
  // FScramblerTrim from the header's scrambler index.
  const bool changed = TDataManagement::SetNewHeader(code);
  if (changed) Notify(evMeasurementChanged, {});
  FScramblerTrim = ValueHeader().ScramblerIndex() == 2;
  return changed;
}

void TQDM_DataManagement::CheckAllanIgnoreFrequ(std::string_view where) {
  // Acts only in modes 2 and 3 while frequency feeding is paused. FLetzterKanal still holds the
  // previous line's last channel here, because BeforeExtractData has not reset it yet; with 0 the
  // pause ends at once.
  if (!IsMode({2, 3}) || !FAllanIgnoreFrequ) return;
  if (LogActive()) Log(std::string(where) + " check AllanIgnoreFrequ");
  FAllanIgnoreFrequ = false;
  for (int k = 1; k <= FLetzterKanal; ++k) {
    if (FFrequencyRelative[Idx(k)] == 0.0) FAllanIgnoreFrequ = true;
  }
  if (!FAllanIgnoreFrequ && LogActive()) Log(std::string(where) + " reset AllanIgnoreFrequ");
}

bool TQDM_DataManagement::PayloadRefusedForPLL(std::string_view where, std::size_t length,
                                               int fieldWidth) {
  // Acts only while a PLL error is flagged. With width 10 and 4 known channels, 30 bytes (3
  // fields) are refused, and so are 35 bytes, which is not a whole number of fields.
  if (!FPLLError.load()) return false;
  const auto width = static_cast<std::size_t>(fieldWidth);
  if (length % width != 0) {
    if (LogActive()) {
      LoggerError(LogId(), DbgTag() + std::string(where) + " invalid data length" +
                               std::to_string(length) + " -> ignore during PLL error");
    }
    return true;
  }
  const int count = static_cast<int>(length / width);
  const int known = ChannelCount();
  if (known > 0 && count != known) {
    if (LogActive()) {
      LoggerError(LogId(), DbgTag() + std::string(where) +
                               " invalid channel count old=" + std::to_string(known) +
                               ", new=" + std::to_string(count) + " -> ignore during PLL error");
    }
    return true;
  }
  return false;
}

bool TQDM_DataManagement::TruncateOrRefuse(std::string_view line, std::string_view& payload,
                                           int fieldWidth, std::string_view tooLongText) {
  // Cuts the payload to kMaxChannels fields with an error and writes the shorter view back through
  // the reference; a payload without even one whole field is refused.
  const auto maxLength = static_cast<std::size_t>(kMaxChannels * fieldWidth);
  if (payload.size() > maxLength) {
    AddError(kErrorTransfer, std::string(tooLongText) + std::to_string(maxLength) + " Bytes!");
    payload = payload.substr(0, maxLength);
  }
  if (payload.size() < static_cast<std::size_t>(fieldWidth)) {
    AddError(kErrorTransfer, "Transfer error. Data lost: %" + std::string(line) + "%");
    return false;
  }
  return true;
}

bool TQDM_DataManagement::ParseTextFields(std::string_view payload, int count, TFieldKind kind) {
  // Field k starts one character after its slot boundary and is width-1 long, so the first
  // character of each slot is skipped and the last field ends exactly at the payload's end.
  for (int k = 1; k <= count; ++k) {
    const std::string_view field = payload.substr(
        static_cast<std::size_t>(1 + kTextFieldWidth * (k - 1)), kTextFieldWidth - 1);
    const std::size_t i = Idx(k);
    if (kind == TFieldKind::Frequency) {
      // The text carries kHz; a text that cannot be read counts as 0.
      FParsed.Doubles[i] = ParseDouble(field).value_or(0.0) * 1000.0;
      continue;
    }
    const std::optional<int> decimals =
        ParsePhaseText(field, FLogFormat.DecimalSeparator, FParsed.Phases[i]);
    // The first unreadable phase stops parsing; FParseError then holds the text for the caller's
    // exception report.
    if (!decimals) {
      FParseError =
          "'" + std::string(field) + "' is not a valid phase (channel " + std::to_string(k) + ")";
      return false;
    }
    FParsed.Decimals[i] = *decimals;
  }
  return true;
}

bool TQDM_DataManagement::HasGateTime(std::string_view where) {
  // Without a gate time no interval can be derived, so the line is dropped before any values are
  // taken.
  if (ValueHeader().GateTime() > 0) return true;
  if (LogActive()) {
    Log(std::string(where) + " no gate time in header " + IntToHex(ValueHeader().Header(), 4) +
        " -> ignore");
  }
  return false;
}

void TQDM_DataManagement::ReportException(std::string_view where, const std::exception& e) {
  if (LogActive())
    LoggerError(LogId(), DbgTag() + "." + std::string(where) + " failed: " + e.what());
  // The error text names the caller and the class, e.g. "Internal Exception
  // ExtractData(EQV_Exception): ...".
  AddError(kErrorException,
           "Internal Exception " + std::string(where) + "(" + ExceptionClass(e) + "): " + e.what());
}

bool TQDM_DataManagement::ExtractData(std::string_view line, std::int64_t deviceMs) {
  const std::lock_guard<std::recursive_mutex> guard(LockObj());
  // A text line is four hex header digits followed by fixed-width fields; a line whose first four
  // characters are not hex is a transfer error.
  const auto code = ParseHex4(line.substr(0, 4));
  if (!code) {
    AddError(kErrorTransfer, "Transfer error. Data lost: %" + std::string(line) + "%");
    return false;
  }
  std::string_view payload = RightTrimmed(line.substr(std::min<std::size_t>(4, line.size())));
  if (PayloadRefusedForPLL(".ExtractData", payload.size(), kTextFieldWidth)) return false;
  if (!TruncateOrRefuse(line, payload, kTextFieldWidth,
                        "Measurement data too long! Truncated to ")) {
    return false;
  }
  const int count = static_cast<int>(payload.size() / kTextFieldWidth);
  const int mode = TQVHeader(*code).Mode();
  // The header's own mode chooses the field kind before the header is applied: 2 and 3 frequency,
  // 4 and 5 phase difference, all others phase.
  const TFieldKind kind = mode == 2 || mode == 3   ? TFieldKind::Frequency
                          : mode == 4 || mode == 5 ? TFieldKind::PhaseDiff
                                                   : TFieldKind::Phase;
  // Fields are parsed before device time, header or channel values are taken, so a bad field
  // leaves those untouched.
  if (!ParseTextFields(payload, count, kind)) {
    ReportException("ExtractData", EQV_Exception(FParseError));
    return false;
  }
  try {
    TakeDeviceMs(deviceMs);
    ApplyLineHeader(*code);
    CheckAllanIgnoreFrequ(".ExtractData");
    if (!HasGateTime(".ExtractData")) return false;
    BeforeExtractData(line);
    // The skipped first line after a switch to phase mode still sets the channel count;
    // AfterExtractData then clears the flag and returns false.
    if (FIgnoreFirstPhase) {
      if (LogActive()) Log(".ExtractData ignore first phase " + std::string(line));
    } else {
      for (int k = 1; k <= count; ++k) TakeParsedValue(k, kind);
    }
    TakeChannelCount(count);
    // The result tells whether a history entry was written.
    return AfterExtractData();
  } catch (const std::exception& e) {
    ReportException("ExtractData", e);
    return false;
  }
}

bool TQDM_DataManagement::ExtractReport(const TQV_ReportStruct& report) {
  const std::lock_guard<std::recursive_mutex> guard(LockObj());
  const std::int64_t deviceMs = report.GetDeviceMs();
  // Binary counterpart of ExtractData for phase or double records; decimals come from
  // FPhaseDecimals because these records carry none.
  int count = report.GetChannelCount();
  const TQV_ReportType type = report.GetReportType();
  if (count <= 0 || (type != rt_Phase && type != rt_Double)) {
    AddError(kErrorTransfer, "Transfer error. Data lost: %" + report.ToDbgString() + "%");
    return false;
  }
  // During a PLL error an oversized or changed channel count drops the record with only a log
  // line, no error.
  if (FPLLError.load() &&
      (count > kMaxChannels || (ChannelCount() > 0 && count != ChannelCount()))) {
    if (LogActive()) {
      LoggerError(LogId(), DbgTag() + ".ExtractReport invalid channel count old=" +
                               std::to_string(ChannelCount()) + ", new=" + std::to_string(count) +
                               " -> ignore during PLL error");
    }
    return false;
  }
  // Outside a PLL error extra channels are cut with an error instead of refusing the record.
  if (count > kMaxChannels) {
    AddError(kErrorTransfer, "Measurement data too long! Ignore last " +
                                 std::to_string(count - kMaxChannels) + " channels!");
    count = kMaxChannels;
  }
  try {
    TakeDeviceMs(deviceMs);
    if (deviceMs >= 0 && deviceMs % 100 == 0 && LogActive()) {
      Log(".ExtractReport DeviceMs=" + std::to_string(deviceMs) + " Sync=" + Sync() +
          ", SyncTime=" + FSyncTime);
    }
    ApplyLineHeader(static_cast<std::uint16_t>(report.GetHeader()));
    CheckAllanIgnoreFrequ(".ExtractReport");
    if (!HasGateTime(".ExtractReport")) return false;
    BeforeExtractData({});
    if (FIgnoreFirstPhase) {
      if (LogActive()) Log(".ExtractReport ignore first phase");
    } else {
      const int mode = Mode();
      if (type == rt_Phase) {
        FParsed.Phases = report.GetPhases();
      } else {
        FParsed.Doubles = report.GetDoubles();
        // Double records are also turned into phases, so phase and difference modes can use them.
        for (int k = 1; k <= count; ++k) FParsed.Phases[Idx(k)].FromDouble(FParsed.Doubles[Idx(k)]);
      }
      for (int k = 1; k <= count; ++k) {
        FParsed.Decimals[Idx(k)] = FPhaseDecimals[Idx(k)];
        if (mode == 2 || mode == 3) {
          // Phase records carry no frequencies.
          if (type == rt_Double) TakeParsedValue(k, TFieldKind::Frequency);
        } else {
          TakeParsedValue(k, mode == 4 || mode == 5 ? TFieldKind::PhaseDiff : TFieldKind::Phase);
        }
      }
    }
    TakeChannelCount(count);
    return AfterExtractData();
  } catch (const std::exception& e) {
    ReportException("ExtractData", e);
    return false;
  }
}

bool TQDM_DataManagement::ExtractRawData(std::string_view line, std::int64_t deviceMs) {
  const std::lock_guard<std::recursive_mutex> guard(LockObj());
  // Raw lines share the header and length checks of ExtractData but use kRawFieldWidth.
  const auto code = ParseHex4(line.substr(0, 4));
  if (!code) {
    AddError(kErrorTransfer, "Transfer error. Data lost: %" + std::string(line) + "%");
    return false;
  }
  std::string_view payload = RightTrimmed(line.substr(std::min<std::size_t>(4, line.size())));
  if (PayloadRefusedForPLL(".ExtractRawData", payload.size(), kRawFieldWidth)) return false;
  if (!TruncateOrRefuse(line, payload, kRawFieldWidth, "Raw data too long! Truncated to ")) {
    return false;
  }
  const int count = static_cast<int>(payload.size() / kRawFieldWidth);
  for (int k = 1; k <= count; ++k) {
    // Each raw field holds three four-digit hex readings separated by single spaces, starting two
    // characters into its slot.
    const std::string_view field =
        payload.substr(static_cast<std::size_t>(2 + kRawFieldWidth * (k - 1)), 14);
    for (std::size_t j = 0; j < 3; ++j) {
      const auto value = ParseHex4(field.substr(j * 5, 4));
      // The third reading has no trailing space to check; a missing space after the first or
      // second is as fatal as a bad digit.
      if (!value || (j < 2 && field[j * 5 + 4] != ' ')) {
        ReportException("ExtractRawData",
                        EQV_Exception("'" + std::string(field) + "' is no raw reading (channel " +
                                      std::to_string(k) + ")"));
        return false;
      }
      FParsed.Raw[Idx(k)][j] = *value;
    }
  }
  try {
    TakeDeviceMs(deviceMs);
    ApplyLineHeader(*code);
    if (!HasGateTime(".ExtractRawData")) return false;
    BeforeExtractData(line);
    // The entry is built from the previous calculation's results, before the new readings are
    // calculated, and only when channels are known and the raw calculator has a valid phase.
    if (ChannelCount() == 0) {
      if (LogActive()) Log(".ExtractRawData skip no channels");
    } else if (FRawData.IsPhaseValid()) {
      TakeRawEntry(line);
    }
    FRawData.BeginCalculation();
    for (int k = 1; k <= count; ++k) {
      const auto& raw = FParsed.Raw[Idx(k)];
      FRawData.Calculate(k, raw[0], raw[1], raw[2]);
      // The raw frequency decides the decimals the next raw entry will use.
      FPhaseDecimals[Idx(k)] = RawPhaseDecimals(FRawData.GetFreqRaw(k));
      FLetzterKanal = k;
    }
    FRawData.EndCalculation();
    TakeChannelCount(count);
    return AfterExtractData();
  } catch (const std::exception& e) {
    ReportException("ExtractRawData", e);
    return false;
  }
}

void TQDM_DataManagement::TakeRawEntry(std::string_view line) {
  // Phase and residual come straight from the raw calculator; frequency, differences and Allan
  // data then follow as in phase mode.
  const int x = laufX(hsNone);
  FQDMTime[static_cast<std::size_t>(x)] = FDeviceMs;
  const int count = ChannelCount();
  for (int k = 1; k <= count; ++k) {
    const std::size_t i = Idx(k);
    PPhase[i] = FRawData.GetPhase(k);
    PPhaseRes[i] = FRawData.GetPhaseRes(k);
    PPhaseDLL.At(k, x) = PPhase[i];
    FLetzterKanal = k;
    CalculateFromPhase(k);
  }
  FRawEntryWritten = true;
  FeedAllan();
  // The sampler gets its strings first; afterwards every value string but the phase string is
  // cleared, and the phase string becomes two spaces plus the raw line.
  if (FAddLogStrings.load() && FDeviceMs >= 0) {
    GenerateSamplerStrings();
    AddSamplerStrings();
  }
  // The TCP server gets the raw lines themselves.
  for (std::string* text : {&FSamplerFrequencyValuesString, &FSamplerPhaseDiffValuesString,
                            &FSamplerPhasePredecessorValuesString,
                            &FSamplerPhaseResiduumValuesString, &FSamplerRawDataString}) {
    text->clear();
  }
  FSamplerPhaseValuesString.assign("  ");
  FSamplerPhaseValuesString.append(line);
}

// The first channels count as a change too: a log file opened before the first measurement
// would otherwise keep a layout without channel columns and drop every value.
void TQDM_DataManagement::TakeChannelCount(int count) {
  if (SetChannelCount(count)) Notify(evHeaderChanged, {});
}

void TQDM_DataManagement::TakeParsedValue(int k, TFieldKind kind) {
  const std::size_t i = Idx(k);
  // FIntervalCount counts lines since the channel's phase zero; AddPhaseValue uses it for the
  // theoretical phase and restarts it at 0 when it takes a new zero.
  ++FIntervalCount[i];
  switch (kind) {
    case TFieldKind::Phase:
      // Only phase fields bring their own decimal count.
      FPhaseDecimals[i] = FParsed.Decimals[i];
      AddPhaseValue(FParsed.Phases[i], k);
      break;
    case TFieldKind::Frequency:
      AddFrequencyValue(FParsed.Doubles[i], k);
      break;
    case TFieldKind::PhaseDiff:
      AddPhaseDiffValue(FParsed.Phases[i], k);
      break;
  }
  FLetzterKanal = k;
}

void TQDM_DataManagement::BeforeExtractData(std::string_view line) {
  const auto gate = static_cast<int>(ValueHeader().GateTime());
  // The interval is the gate time, in mode 6 multiplied by RawMs (at least 1): gate 100 with RawMs
  // 10 gives 1000.
  const int interval = Mode() == 6 ? gate * std::max(FRawData.RawMs(), 1) : gate;
  // A changed interval goes to every Allan calculator and recomputes all theoretical offsets,
  // which also restarts each channel's phase zero.
  if (interval != FIntervalMs) {
    FIntervalMs = interval;
    for (TVirtAllanData& allan : FAllanData) allan.SetIntervalMs(interval);
    CalculateTheoPhaseOffset(-1);
  }
  FSamplerPhaseValuesString.clear();
  // In mode 6 the sampler phase string starts as the raw line itself, indented by two spaces.
  if (Mode() == 6) {
    FSamplerPhaseValuesString.assign("  ");
    FSamplerPhaseValuesString.append(line);
  }
  for (std::string* text :
       {&FSamplerFrequencyValuesString, &FSamplerPhaseDiffValuesString,
        &FSamplerPhasePredecessorValuesString, &FSamplerPhaseResiduumValuesString,
        &FSamplerRawDataString, &FSamplerADEVValuesString, &FSamplerVirtualFreqAbsValuesString,
        &FSamplerVirtualFreqRelValuesString, &FSamplerVirtualPhaseResValuesString,
        &FSamplerVirtualADEVValuesString, &FSamplerVirtualPhaseDiffValuesString,
        &FSamplerVirtualPhasePrevValuesString}) {
    text->clear();
  }
  // Channel handling counts FLetzterKanal up again from 0, so it ends as the last channel of this
  // line.
  FLetzterKanal = 0;
  FRawEntryWritten = false;
}

void TQDM_DataManagement::CalculateTheoPhaseOffset(int k) {
  // Nothing happens while the interval is unknown (-1).
  if (FIntervalMs < 0) return;
  if (k == -1) {
    // k == -1 recomputes the 10 MHz step, then every channel; 1000 ms gives 10000000 per interval.
    Ftheo10MHzPerInterval = static_cast<long double>(FIntervalMs) * 10000.0L;
    if (LogActive()) {
      Log(".CalculateTheoPhaseOffset: Ftheo10MHzPerInterval=" +
          FormatGeneral(static_cast<double>(Ftheo10MHzPerInterval)));
    }
    for (int channel = 1; channel <= kMaxChannels; ++channel) CalculateTheoPhaseOffset(channel);
    return;
  }
  if (!IsChannel(k)) return;
  ClearTheoPhaseOffset(k);
  const std::size_t i = Idx(k);
  // The step is interval times nominal frequency over 1000: 1000 ms at 10000000 gives 10000000,
  // the same as the 10 MHz step; without a nominal frequency it is 0.
  FtheoNomFreqPerInterval[i] = FNom_Frequ[i] != 0.0
                                   ? static_cast<long double>(FIntervalMs) *
                                         static_cast<long double>(FNom_Frequ[i]) / 1000.0L
                                   : 0.0L;
  if (k == 1 && LogActive()) {
    Log(".CalculateTheoPhaseOffset[1] FtheoNomFreqPerInterval=" +
        FormatGeneral(static_cast<double>(FtheoNomFreqPerInterval[i])));
  }
}

void TQDM_DataManagement::ClearTheoPhaseOffset(int k) {
  // Callers pass channels 1..kMaxChannels only.
  const std::size_t i = Idx(k);
  FIntervalCount[i] = 0;
  PPhaseZeroOffset[i].Clear();
}

void TQDM_DataManagement::AddPhaseValue(const Phase& p, int k) {
  const std::size_t i = Idx(k);
  // While the zero offset's High part is 0, this phase becomes the offset and the interval count
  // starts again.
  if (PPhaseZeroOffset[i].High == 0) {
    PPhaseZeroOffset[i] = p;
    FIntervalCount[i] = 0;
    if (LogActive()) {
      Log(".AddPhaseValueString PPhaseZeroOffset[" + std::to_string(k) + "]=" + p.ToString());
    }
  }
  const Phase d = Minus(p, PPhaseZeroOffset[i]);
  const long double w = FWBRFactors[i];
  const Phase nominal = NominalTheoreticalPhase(FIntervalCount[i], FtheoNomFreqPerInterval[i]);
  Phase r;
  Phase stored = p;
  // With a WBR factor the deviation from the 10 MHz theoretical phase is divided by the factor and
  // laid onto the nominal phase, and that scaled phase is stored. Without one, the residual is the
  // phase since the zero minus the nominal phase, and the measured phase is stored.
  if (w != 1.0L) {
    r = PhaseQuotient(Minus(d, TenMHzTheoreticalPhase(FIntervalCount[i], Ftheo10MHzPerInterval)),
                      static_cast<double>(w));
    stored = PhaseSum(nominal, r);
  } else {
    r = Minus(d, nominal);
  }
  PPhase[i] = stored;
  // Residuals are kept only for channels that have a nominal frequency.
  if (FNom_Frequ[i] != 0.0) PPhaseRes[i] = r;
  PPhaseDLL.At(k, laufX(hsNone)) = stored;
  CalculateFromPhase(k);
}

void TQDM_DataManagement::CalculateFromPhase(int k) {
  const std::size_t i = Idx(k);
  const int x = laufX(hsNone);
  const double f0 = FNom_Frequ[i];
  // The residual in ps is residual phase / f0 * kPicoseconds; NaN marks a channel without nominal
  // frequency in the history.
  if (f0 != 0.0) {
    const double ps = PPhaseRes[i].ToDouble() / f0 * kPicoseconds;
    FPhaseRes_ps.At(k, x) = ps;
    FPhaseRes_ns[i] = ps / 1000.0;
  } else {
    FPhaseRes_ps.At(k, x) = kNaN;
    FPhaseRes_ns[i] = 0.0;
  }
  // The first value after a reset or resync stays 0; while a difference zero is pending no
  // frequency is computed and the previous one is kept.
  if (FSuppressFirstFrequency[i]) {
    FFrequency[i] = 0.0;
  } else if (!FPhaseDiffResetted && FIntervalMs > 0) {
    // Frequency is the phase step per interval in ms: a step of 10000000.5 over 1000 ms gives
    // 10000000.5; only unscaled channels are clamped.
    double f = Minus(PPhase[i], PPhaseOld[i]).ToDouble() * 1000.0 / FIntervalMs;
    if (FWBRFactors[i] == 1.0L) f = std::clamp(f, kMinFrequency, kMaxFrequency);
    FFrequency[i] = f;
    CalculateFrequencies(k);
  }
  FFrequencies.At(k, x) = FFrequency[i];
  // Always updated, so the next step is measured from this phase even when no frequency was
  // computed.
  PPhaseOld[i] = PPhase[i];
  CalculatePhaseDifferences(k);
  if (FSuppressFirstFrequency[i]) {
    FSuppressFirstFrequency[i] = false;
    if (LogActive()) Log(".SuppressFirstFrequency[" + std::to_string(k) + "] = false");
  }
}

void TQDM_DataManagement::AddFrequencyValue(double f, int k) {
  const std::size_t i = Idx(k);
  // NaN becomes the minimum frequency and all others are clamped. With a WBR factor only the
  // deviation is divided: f0 10000000, f 10000020 and factor 4 give 10000005.
  f = std::isnan(f) ? kMinFrequency : std::clamp(f, kMinFrequency, kMaxFrequency);
  const long double w = FWBRFactors[i];
  if (w != 1.0L) {
    const double f0 = FNom_Frequ[i];
    f = f0 + static_cast<double>((f - f0) / w);
  }
  FFrequency[i] = f;
  FFrequencies.At(k, laufX(hsNone)) = f;
  CalculateFrequencies(k);
}

void TQDM_DataManagement::CalculateFrequencies(int k) {
  const std::size_t i = Idx(k);
  // The first measured frequency seeds FrequGltt; with no nominal frequency set, that seed becomes
  // the nominal one for the raw calculator and the theoretical offsets too.
  if (FrequGltt[i] == 0.0) {
    FrequGltt[i] = FFrequency[i];
    if (LogActive()) Log(".FrequGltt[" + std::to_string(k) + "]=" + FormatGeneral(FrequGltt[i]));
  }
  if (FNom_Frequ[i] == 0.0) {
    FNom_Frequ[i] = FrequGltt[i];
    if (LogActive()) {
      Log(".CalculateFrequencies.Nom_Frequ[" + std::to_string(k) +
          "]=" + FormatFixed(FNom_Frequ[i], 22, 11));
    }
    FRawData.SetNomFreq(k, FNom_Frequ[i]);
    CalculateTheoPhaseOffset(k);
  } else if (!FPhaseDiffResetted) {
    // Moves 1/20 of the way toward each new value except while a difference zero is pending:
    // 10000000 and a new 10000020 give 10000001.
    FrequGltt[i] -= (FrequGltt[i] - FFrequency[i]) / 20.0;
  }
  const double f0 = FNom_Frequ[i];
  if (f0 != 0.0) FFrequencyRelative[i] = (FFrequency[i] - f0) / f0;
}

void TQDM_DataManagement::CalculatePhaseDifferences(int k) {
  const std::size_t i = Idx(k);
  // d1 is measured against PPhase[0] and dp against the slot before this channel's; for k == 1 dp
  // equals d1. Channels run in order, so those slots already hold this line's values.
  const Phase d1 = Minus(PPhase[i], PPhase[0]);
  const Phase dp = k == 1 ? d1 : Minus(PPhase[i], PPhase[i - 1]);
  // While the zero flag is set both become the zeros, so that line reports 0 and later lines
  // report the drift since then.
  if (FPhaseDiffResetted) {
    PPhaDiffZero[i] = d1;
    PPhaPredecessorZero[i] = dp;
  }
  const int x = laufX(hsNone);
  PPhaseDiff[i] = Minus(d1, PPhaDiffZero[i]);
  FPhaDiff.At(k, x) = PPhaseDiff[i].ToDouble();
  PPhasePreDiff[i] = Minus(dp, PPhaPredecessorZero[i]);
  FPhaPredecessor.At(k, x) = PPhasePreDiff[i].ToDouble();
}

void TQDM_DataManagement::AddPhaseDiffValue(Phase p, int k) {
  const std::size_t i = Idx(k);
  const long double w = FWBRFactors[i];
  // Ready-made differences are divided by the factor only when all enabled channels share the same
  // WBR settings.
  if (FEqualWBRSettings && w != 1.0L) p = PhaseQuotient(p, static_cast<double>(w));
  const int x = laufX(hsNone);
  PPhaseDiff[i] = p;
  FPhaDiff.At(k, x) = p.ToDouble();
  // The predecessor difference comes from the neighbouring channel's value; channel 1 has none and
  // is cleared.
  if (k > 1) {
    PPhasePreDiff[i] = Minus(PPhaseDiff[i], PPhaseDiff[i - 1]);
  } else {
    PPhasePreDiff[i].Clear();
  }
  FPhaPredecessor.At(k, x) = PPhasePreDiff[i].ToDouble();
}

void TQDM_DataManagement::CalculateVirtualChannel(int v) {
  // A virtual channel is a weighted sum of all real channels up to kMaxChannels, not only those in
  // the current line; weight 0 skips a channel, and weights 1 and -1 on channels 1 and 2 give
  // their difference.
  const TChannelFactors factors = GetVirtualFactors(v);
  const std::size_t vi = Idx(v);
  Phase phase, diff, preDiff;
  double resNs = 0.0, frequency = 0.0, relative = 0.0;
  for (int k = 1; k <= kMaxChannels; ++k) {
    const double w = factors[Idx(k)];
    if (w == 0.0) continue;
    const std::size_t i = Idx(k);
    phase = PhaseSum(phase, PhaseProduct(PPhase[i], w));
    diff = PhaseSum(diff, PhaseProduct(PPhaseDiff[i], w));
    preDiff = PhaseSum(preDiff, PhaseProduct(PPhasePreDiff[i], w));
    resNs += w * FPhaseRes_ns[i];
    frequency += w * FFrequency[i];
    relative += w * FFrequencyRelative[i];
  }
  PVirtPhase[vi] = phase;
  PVirtPhaseDiff[vi] = diff;
  PVirtPhasePreDiff[vi] = preDiff;
  const int x = laufX(hsNone);
  FVirtPhaseRes_ns[vi] = resNs;
  FVirtPhaseRes_ps.At(v, x) = resNs * 1000.0;
  FVirtFrequency[vi] = frequency;
  FVirtFrequencies.At(v, x) = frequency;
  FVirtFrequencyRelative[vi] = relative;
}

bool TQDM_DataManagement::AfterExtractData() {
  // The skipped first phase line ends here, with no Allan data, strings or history entry.
  if (FIgnoreFirstPhase) {
    FIgnoreFirstPhase = false;
    if (LogActive()) Log(".AfterExtractData reset ignore first phase");
    return false;
  }
  // Pauses are updated before Allan data is fed, and virtual channels are computed before strings
  // are built; raw modes 6 and 7 are not fed here.
  const bool raw = IsMode({6, 7});
  UpdateAllanPauses();
  CheckClockAlarm();
  if (!raw) FeedAllan();
  const int virtualCount = GetVirtualChannelCount();
  for (int v = 1; v <= virtualCount; ++v) CalculateVirtualChannel(v);
  if (FAddLogStrings.load() && FDeviceMs >= 0) {
    AddLogStringsOfReport();
  } else if (LogActive()) {
    Log(".AfterExtraceData: FAddLogStrings=" + std::string(BoolText(FAddLogStrings.load())) +
        " DeviceMs=" + std::to_string(FDeviceMs));
  }
  // True outside modes 6 and 7, and in those only after TakeRawEntry wrote an entry; only then
  // does the history position advance and the scrambler trim run.
  const bool entry = !raw || FRawEntryWritten;
  FinishReport();
  if (entry) {
    Advance(hsNone);
    ScramblerTrim();
  }
  // Cleared so the next raw line has to write its own entry.
  FRawEntryWritten = false;
  return entry;
}

void TQDM_DataManagement::UpdateAllanPauses() {
  // Only one pause is checked per line, the phase pause first.
  const int n = FLetzterKanal;
  if (FAllanIgnorePhase) {
    FAllanIgnorePhase = false;
    // In modes 4 and 5 the phase pause lasts while any channel from 2 on lacks a difference; in
    // modes 2 and 3 it ends at once; otherwise it lasts while any residual is cleared.
    if (IsMode({4, 5})) {
      // These modes have no residuals: the pause ends once every difference is there.
      for (int k = 2; k <= n; ++k) {
        if (PPhaseDiff[Idx(k)].IsCleared()) FAllanIgnorePhase = true;
      }
    } else if (!IsMode({2, 3})) {
      for (int k = 1; k <= n; ++k) {
        if (PPhaseRes[Idx(k)].IsCleared()) {
          FAllanIgnorePhase = true;
          if (LogActive()) {
            Log(".AfterExtractData AllanIgnorePhase PPhaseRes[" + std::to_string(k) +
                "].IsCleared");
          }
        }
      }
    }
    if (!FAllanIgnorePhase && LogActive()) Log(".AfterExtractData reset AllanIgnorePhase");
  } else if (FAllanIgnoreFrequ) {
    FAllanIgnoreFrequ = false;
    // The frequency pause lasts while any relative frequency is exactly 0.
    for (int k = 1; k <= n; ++k) {
      if (FFrequencyRelative[Idx(k)] == 0.0) FAllanIgnoreFrequ = true;
    }
    if (!FAllanIgnoreFrequ && LogActive()) Log(".AfterExtractData reset AllanIgnoreFrequ");
  }
}

void TQDM_DataManagement::CheckClockAlarm() {
  // Alarm texts are cleared on every line, so a stale alarm never reaches the sampler.
  FAlarmText.clear();
  FAlarmOkText.clear();
  if (FClockAlarm == nullptr || FLetzterKanal <= 0) return;
  // Modes 2 and 3 always check; modes 0, 1 and 6 check only with real frequencies (no pending
  // zero, no suppressed first value, and in mode 6 a written entry); other modes never do.
  bool check = IsMode({2, 3});
  if (IsMode({0, 1, 6})) {
    // A raw line without an entry brings no new frequencies.
    check = !FPhaseDiffResetted && (Mode() != 6 || FRawEntryWritten);
    for (int k = 1; k <= FLetzterKanal; ++k) {
      if (FSuppressFirstFrequency[Idx(k)]) check = false;
    }
  }
  if (!check) return;
  try {
    FClockAlarm->CheckFrequencies(
        std::span<const double>(FFrequency.data(), static_cast<std::size_t>(FLetzterKanal)),
        FAlarmText, FAlarmOkText);
    if (!FAlarmText.empty()) {
      AddWarning(kWarningAlarm, FAlarmText);
      // The alarm text is kept for AddSamplerStrings only when the alarm wants it logged.
      if (!FClockAlarm->LogAlarm()) FAlarmText.clear();
    }
    if (!FAlarmOkText.empty()) AddWarning(kWarningAllClear, FAlarmOkText);
  } catch (const std::exception& e) {
    if (LogActive())
      LoggerError(LogId(), DbgTag() + ".AfterExtractData - clock alarm failed: " + e.what());
    // Rethrown so the Extract method's catch reports it as an internal exception.
    throw;
  }
}

void TQDM_DataManagement::FeedAllan() {
  const int n = FLetzterKanal;
  if (n <= 0) return;
  const auto count = static_cast<std::size_t>(n);
  // input views the shared FAllanInput buffer, which each block below refills before its AddData
  // call.
  const std::span<const double> input(FAllanInput.data(), count);
  const int x = laufX(hsNone);
  for (TVirtAllanData& allan : FAllanData) {
    // A calculator with no real count yet (RealCount < 0) gets its virtual factors from this
    // line's channel count.
    if (allan.RealCount() < 0) allan.SetVirtualFactors(n);
  }
  const bool raw = IsMode({6, 7});
  // Frequency Allan uses relative frequencies, phase residual Allan uses ps with NaN taken as 0,
  // and phase difference Allan converts differences to ps through the nominal frequency; each runs
  // only in its modes and while its pause is off.
  if ((raw || IsMode({0, 1, 2, 3})) && !FAllanIgnoreFrequ) {
    std::copy_n(FFrequencyRelative.begin(), count, FAllanInput.begin());
    FAllanData[amFreq].AddData(input);
  }
  if ((raw || IsMode({0, 1})) && !FAllanIgnorePhase) {
    for (int k = 1; k <= n; ++k) {
      const double ps = FPhaseRes_ps.At(k, x);
      FAllanInput[Idx(k)] = std::isnan(ps) ? 0.0 : ps;
    }
    FAllanData[amPhaseRes].AddData(input);
  }
  if ((raw || IsMode({0, 1, 4, 5})) && !FAllanIgnorePhase) {
    for (int k = 1; k <= n; ++k) {
      const double f0 = FNom_Frequ[Idx(k)];
      FAllanInput[Idx(k)] = f0 != 0.0 ? FPhaDiff.At(k, x) / f0 * kPicoseconds : 0.0;
    }
    FAllanData[amPhaseDiff].AddData(input);
  }
}

void TQDM_DataManagement::AddLogStringsOfReport() {
  const bool raw = IsMode({6, 7});
  // Raw modes take their values straight from the raw calculator; both paths end by sending the
  // TCP lines.
  if (!raw) {
    GenerateSamplerStrings();
    AddSamplerStrings();
  } else {
    AddSamplerStringsRawData();
  }
  SendTcpLines();
}

void TQDM_DataManagement::SendTcpLines() {
  // Sends only while a local server runs and an output is set; each nonempty string goes out as
  // sync, FDI card text and values with its own log type.
  if (FTcpLogOutput == nullptr || !FLocalServerRunning.load()) return;
  const std::string sync = Sync();
  const int id = FMultiId.load();
  const std::array<std::pair<const std::string*, int>, 4> lines = {{
      {&FSamplerPhaseValuesString, kTcpPhase},
      {&FSamplerFrequencyValuesString, kTcpFrequency},
      {&FSamplerPhaseDiffValuesString, kTcpPhaseDiff},
      {&FSamplerPhasePredecessorValuesString, kTcpPhasePredecessor},
  }};
  for (const auto& [text, logType] : lines) {
    if (text->empty()) continue;
    // FTcpLine is reused for every line and keeps its reserved capacity.
    FTcpLine.assign(sync);
    FTcpLine.append(FFDIs_HEX);
    FTcpLine.append(*text);
    FTcpLogOutput->ReportLog(id, FTcpLine, logType);
  }
}

void TQDM_DataManagement::FinishReport() {
  // The zero flag ends with any real entry, so later lines measure against the zeros just taken; a
  // raw line without an entry keeps it.
  if (!IsMode({6, 7}) || FRawEntryWritten) FPhaseDiffResetted = false;
  SetSync(SyncReset());
  FSyncTime.clear();
  // The FDI text is refilled by FillFDIDashes until AddFDI brings new cards.
  FillFDIDashes(FFDIs_HEX);
}

void TQDM_DataManagement::ScramblerTrim() {
  // Runs only when the history position after Advance is 0 and the header's scrambler index set
  // FScramblerTrim.
  if (laufX(hsNone) != 0 || !FScramblerTrim) return;
  for (int k = 1; k <= kMaxChannels; ++k) {
    const std::size_t i = Idx(k);
    const Phase d1 = Minus(PPhase[i], PPhase[0]);
    // A drifted channel takes its current difference as the new zero, so its reported difference
    // starts again from 0.
    if (std::abs(Minus(d1, PPhaDiffZero[i]).ToDouble()) > kTrimLimitPeriods) PPhaDiffZero[i] = d1;
  }
}

// ---- value strings -------------------------------------------------------------------------

bool TQDM_DataManagement::StringNeeded(int bit) const {
  // A running local TCP server needs every string, whether or not a log asks for it.
  return FLocalServerRunning.load() || IsLogTypeNeeded(bit);
}

void TQDM_DataManagement::GenerateSamplerStrings() {
  const char sep = FLogFormat.DecimalSeparator;
  // Each string gets one fixed-width field per channel appended to what BeforeExtractData left in
  // it.
  const int n = FLetzterKanal;
  const bool frequencyMode = IsMode({2, 3});
  if (StringNeeded(ltPhase) && IsMode({0, 1, 6})) {
    for (int k = 1; k <= n; ++k) {
      AppendPhaseField(FSamplerPhaseValuesString, PPhase[Idx(k)], FPhaseDecimals[Idx(k)], sep);
    }
  }
  // Frequencies are written only once the first slot's frequency is nonzero, so a suppressed first
  // value is not logged.
  if (StringNeeded(ltFrequency) && FFrequency[0] != 0.0) {
    for (int k = 1; k <= n; ++k) {
      AppendFrequencyField(FSamplerFrequencyValuesString, FFrequency[Idx(k)], sep);
    }
  }
  // Frequency modes 2 and 3 build no phase difference, predecessor or residual strings.
  if (!frequencyMode) {
    if (StringNeeded(ltPhaseDiff)) {
      for (int k = 1; k <= n; ++k) {
        AppendPhaseField(FSamplerPhaseDiffValuesString, PPhaseDiff[Idx(k)], FPhaseDecimals[Idx(k)],
                         sep);
      }
    }
    if (StringNeeded(ltPhasePredecessor)) {
      for (int k = 1; k <= n; ++k) {
        AppendPhaseField(FSamplerPhasePredecessorValuesString, PPhasePreDiff[Idx(k)],
                         FPhaseDecimals[Idx(k)], sep);
      }
    }
    if (StringNeeded(ltPhaseResidual)) {
      for (int k = 1; k <= n; ++k) {
        AppendResidualField(FSamplerPhaseResiduumValuesString, FPhaseRes_ns[Idx(k)], sep);
      }
    }
  }
  if (StringNeeded(ltRawData)) {
    for (int k = 1; k <= n; ++k) FSamplerRawDataString.append(FRawData.GetT1T2T3(k));
  }
  GenerateVirtualSamplerStrings();
}

void TQDM_DataManagement::GenerateVirtualSamplerStrings() {
  const int count = GetVirtualChannelCount();
  // Fields that do not fit the mode, or are NaN, become blanks of the field width so the columns
  // stay aligned; virtual phase fields use the first channel's decimals.
  if (count <= 0) return;
  const char sep = FLogFormat.DecimalSeparator;
  const bool frequencyMode = IsMode({2, 3});
  const bool phaseDiffMode = IsMode({4, 5});
  for (int v = 1; v <= count; ++v) {
    const std::size_t i = Idx(v);
    if (StringNeeded(ltVirtualFreqAbs)) {
      if (phaseDiffMode || std::isnan(FVirtFrequency[i])) {
        AppendBlankField(FSamplerVirtualFreqAbsValuesString, kFrequencyFieldWidth);
      } else {
        AppendFrequencyField(FSamplerVirtualFreqAbsValuesString, FVirtFrequency[i], sep);
      }
    }
    if (StringNeeded(ltVirtualFreqRel)) {
      if (phaseDiffMode || std::isnan(FVirtFrequencyRelative[i])) {
        AppendBlankField(FSamplerVirtualFreqRelValuesString, kRelativeFieldWidth);
      } else {
        AppendRelativeField(FSamplerVirtualFreqRelValuesString, FVirtFrequencyRelative[i], sep);
      }
    }
    if (StringNeeded(ltVirtualPhaseResidual)) {
      if (!IsMode({0, 1, 6}) || std::isnan(FVirtPhaseRes_ns[i])) {
        AppendBlankField(FSamplerVirtualPhaseResValuesString, kResidualFieldWidth);
      } else {
        AppendResidualField(FSamplerVirtualPhaseResValuesString, FVirtPhaseRes_ns[i], sep);
      }
    }
    if (StringNeeded(ltVirtualPhaseDiff)) {
      if (frequencyMode) {
        AppendBlankField(FSamplerVirtualPhaseDiffValuesString, kPhaseFieldWidth);
      } else {
        AppendPhaseField(FSamplerVirtualPhaseDiffValuesString, PVirtPhaseDiff[i], FPhaseDecimals[0],
                         sep);
      }
    }
    if (StringNeeded(ltVirtualPhasePredecessor)) {
      if (frequencyMode) {
        AppendBlankField(FSamplerVirtualPhasePrevValuesString, kPhaseFieldWidth);
      } else {
        AppendPhaseField(FSamplerVirtualPhasePrevValuesString, PVirtPhasePreDiff[i],
                         FPhaseDecimals[0], sep);
      }
    }
  }
}

void TQDM_DataManagement::SendSyncTime(std::string_view where) {
  // Sends only when TakeDeviceMs built a sync time in this line; both callers have already checked
  // the sink for null.
  if (FSyncTime.empty()) return;
  FSamplerSink->SetSessionSyncTime(SessId(), SessIsCopy(), FSyncTime);
  if (LogActive()) Log(std::string(where) + " FSyncTime=" + FSyncTime);
}

void TQDM_DataManagement::AddSamplerStrings() {
  // Slot order is sync plus phases, frequency, difference, raw, empty, FDI, predecessor, ADEV,
  // residual, time; virtual channels follow in a second call with their own order.
  if (FSamplerSink == nullptr) return;
  SendSyncTime(".AddSamplerStrings");
  const std::string sync = Sync();
  FBlock[0].assign(sync);
  FBlock[0].append(FSamplerPhaseValuesString);
  FBlock[1].assign(FSamplerFrequencyValuesString);
  FBlock[2].assign(FSamplerPhaseDiffValuesString);
  FBlock[3].assign(FSamplerRawDataString);
  FBlock[4].clear();
  FBlock[5].assign(FFDIs_HEX);
  FBlock[6].assign(FSamplerPhasePredecessorValuesString);
  FBlock[7].assign(FSamplerADEVValuesString);
  FBlock[8].assign(FSamplerPhaseResiduumValuesString);
  FBlock[9].assign(FQDMtimeString);
  FSamplerSink->AddStrings(SessId(), SessIsCopy(), FBlock);
  if (!FAlarmText.empty()) FSamplerSink->AddWarning(SessId(), SessIsCopy(), FAlarmText);
  if (GetVirtualChannelCount() <= 0) return;
  FBlock[0].assign(sync);
  FBlock[0].append(FSamplerVirtualPhaseResValuesString);
  FBlock[1].assign(FSamplerVirtualFreqAbsValuesString);
  FBlock[2].assign(FSamplerVirtualFreqRelValuesString);
  FBlock[3].assign(FSamplerVirtualADEVValuesString);
  FBlock[4].assign(FSamplerVirtualPhaseDiffValuesString);
  FBlock[5].assign(FSamplerVirtualPhasePrevValuesString);
  // Slots without a virtual counterpart are emptied so nothing from the real-channel call is sent
  // again.
  for (std::size_t slot = 6; slot <= 8; ++slot) FBlock[slot].clear();
  FBlock[9].assign(FQDMtimeString);
  FSamplerSink->AddStringsVirtual(SessId(), SessIsCopy(), FBlock);
}

void TQDM_DataManagement::AddSamplerStringsRawData() {
  if (FSamplerSink == nullptr) return;
  SendSyncTime(".AddSamplerStringsRawData");
  const char sep = FLogFormat.DecimalSeparator;
  const int n = FLetzterKanal;
  // Every slot is rebuilt from the raw calculator's own values rather than from the store's
  // strings.
  for (std::string& slot : FBlock) slot.clear();
  FBlock[0].assign(Sync());
  if (StringNeeded(ltPhase)) {
    for (int k = 1; k <= n; ++k) {
      AppendPhaseField(FBlock[0], FRawData.GetPhaseRaw(k), FPhaseDecimals[Idx(k)], sep);
    }
  }
  if (StringNeeded(ltFrequency)) {
    for (int k = 1; k <= n; ++k) AppendFrequencyField(FBlock[1], FRawData.GetFreqRaw(k), sep);
  }
  if (StringNeeded(ltPhaseDiff)) {
    for (int k = 1; k <= n; ++k) {
      AppendPhaseField(FBlock[2], FRawData.GetPhaseDiff(k), FPhaseDecimals[Idx(k)], sep);
    }
  }
  if (StringNeeded(ltRawData)) {
    for (int k = 1; k <= n; ++k) FBlock[3].append(FRawData.GetT1T2T3(k));
  }
  FBlock[5].assign(FFDIs_HEX);
  if (StringNeeded(ltPhasePredecessor)) {
    for (int k = 1; k <= n; ++k) {
      AppendPhaseField(FBlock[6], FRawData.GetPhasePreDiff(k), FPhaseDecimals[Idx(k)], sep);
    }
  }
  if (StringNeeded(ltPhaseResidual)) {
    for (int k = 1; k <= n; ++k) {
      const double f0 = FNom_Frequ[Idx(k)];
      if (f0 == 0.0) {
        AppendBlankField(FBlock[8], kResidualFieldWidth);
      } else {
        // Residual in ns from the raw residual, as in CalculateFromPhase; blank when no nominal
        // frequency is set.
        AppendResidualField(
            FBlock[8], FRawData.GetPhaseResRaw(k).ToDouble() / f0 * kPicoseconds / 1000.0, sep);
      }
    }
  }
  FBlock[9].assign(FQDMtimeString);
  FSamplerSink->AddStringsSpecial(SessId(), SessIsCopy(), FBlock);
}

// ---- status inputs -------------------------------------------------------------------------

void TQDM_DataManagement::AddTimeStamp(int time100ms) {
  const std::lock_guard<std::recursive_mutex> guard(LockObj());
  // Only whole seconds count (multiples of 10 in 100 ms units, e.g. 30 but not 35); FTimeIndex
  // keeps the history position of the latest one.
  if (time100ms % 10 != 0) return;
  ++FTimeCount;
  FTimeIndex = laufX(hsNone);
}

bool TQDM_DataManagement::AddFDI(std::string_view line) {
  const std::lock_guard<std::recursive_mutex> guard(LockObj());
  // Card text starts five characters into the line; each card field holds eight hex digits after
  // one leading character.
  const std::string_view text = line.substr(std::min<std::size_t>(5, line.size()));
  int count = static_cast<int>(text.size() / kFDIFieldWidth);
  // Too many cards are cut to kMaxFDICards, or refused during a PLL error.
  if (count > kMaxFDICards) {
    if (FPLLError.load()) {
      if (LogActive()) {
        Log(".AddFDI invalid FDICount" + std::to_string(count) + " -> ignore during PLL error");
      }
      return false;
    }
    if (LogActive()) Log(".AddFDI invalid FDICount" + std::to_string(count) + " -> 8");
    count = kMaxFDICards;
  }
  std::array<std::uint32_t, kMaxFDICards> cards{};
  for (int i = 1; i <= count; ++i) {
    const auto value =
        ParseHex8(text.substr(static_cast<std::size_t>(kFDIFieldWidth * (i - 1) + 1), 8));
    // One bad card refuses the whole line and keeps the previous card text.
    if (!value) {
      if (LogActive())
        Log(".AddFDI invalid card " + std::to_string(i) + " -> ignore " + std::string(line));
      return false;
    }
    cards[static_cast<std::size_t>(i - 1)] = *value;
  }
  if (count != FFDICount && FPLLError.load()) {
    if (LogActive()) {
      Log(".AddFDI invalid FDICount" + std::to_string(count) + " -> ignore during PLL error");
    }
    return false;
  }
  FFDIs_HEX.assign(text.substr(0, static_cast<std::size_t>(count * kFDIFieldWidth)));
  // The whole array is copied, so card slots past count become 0.
  std::copy(cards.begin(), cards.end(), FFDI.begin());
  if (count != FFDICount) {
    if (LogActive()) Log(": FDICount=" + std::to_string(count));
    FFDICount = count;
    // Only a changed count raises OnFDICount; the handler is copied first and called from the
    // dispatched callback.
    DispatchEvent("OnFDICount", {kFDICountCode, count, {}, this},
                  [](TDataManagement& store, const TSyncData& data) {
                    auto& self = static_cast<TQDM_DataManagement&>(store);
                    if (const auto handler = self.CopyHandler(self.FOnFDICount)) {
                      handler(data.Code, data.aInt);
                    }
                  });
  }
  return true;
}

void TQDM_DataManagement::AddHeartbeat(std::string_view line, std::int64_t deviceMs) {
  std::array<std::uint32_t, kMaxHeartbeatWords> words{};
  int count = 0;
  // Words follow the four-character header in nine-character slots with the digits after one
  // leading character; a trailing partial slot is ignored.
  for (std::size_t pos = 4; pos + 9 <= line.size() && count < kMaxHeartbeatWords; pos += 9) {
    const auto word = ParseHex8(line.substr(pos + 1, 8));
    if (!word) {
      // Parsing runs before the lock is taken; one bad word drops the whole line.
      if (LogActive()) Log(".AddHeartbeat invalid word -> ignore " + std::string(line));
      return;
    }
    words[static_cast<std::size_t>(count++)] = *word;
  }
  const std::lock_guard<std::recursive_mutex> guard(LockObj());
  TakeHeartbeat(std::span<const std::uint32_t>(words.data(), static_cast<std::size_t>(count)),
                deviceMs);
}

void TQDM_DataManagement::AddHeartbeat(const TQV_ReportStruct& report) {
  const std::string_view content = report.GetContentView();
  std::array<std::uint32_t, kMaxHeartbeatWords> words{};
  // Leftover bytes beyond a multiple of four are ignored, and at most kMaxHeartbeatWords words are
  // read.
  const int count = std::min(static_cast<int>(content.size() / 4), kMaxHeartbeatWords);
  for (int i = 0; i < count; ++i) {
    std::uint32_t word = 0;
    for (int b = 0; b < 4; ++b) {
      // Words are big-endian: bytes 01 02 03 04 give 0x01020304.
      word = (word << 8) | static_cast<std::uint8_t>(content[static_cast<std::size_t>(4 * i + b)]);
    }
    words[static_cast<std::size_t>(i)] = word;
  }
  const std::lock_guard<std::recursive_mutex> guard(LockObj());
  TakeHeartbeat(std::span<const std::uint32_t>(words.data(), static_cast<std::size_t>(count)),
                report.GetDeviceMs());
}

void TQDM_DataManagement::TakeHeartbeat(std::span<const std::uint32_t> words,
                                        std::int64_t deviceMs) {
  // Problems found in the heartbeat are logged and raised as errors through the callback.
  FHeartbeat.Take(words, deviceMs, FExpertMode.load(), [this](const std::string& text) {
    if (LogActive()) LoggerError(LogId(), DbgTag() + ".CheckHeartbeat " + text);
    AddError(kErrorHeartbeat, text);
  });
}

void TQDM_DataManagement::AddShort(std::span<const double> values, int count) {
  {
    const std::lock_guard<std::recursive_mutex> guard(LockObj());
    const int x = laufX(hsShort);
    // Values are sums over count samples and are stored as means, e.g. 30 over 3 gives 10; NaN
    // when count is 0, and only the first kMaxChannels values are used.
    for (int k = 1; k <= std::min<int>(kMaxChannels, static_cast<int>(values.size())); ++k) {
      FAvgShort.At(k, x) = count != 0 ? values[Idx(k)] / count : kNaN;
    }
    Advance(hsShort);
  }
  if (LogActive()) Log(".AddShort Synchronize");
  // The handler is dispatched outside this method's lock block.
  DispatchEvent("OnShortAverage", {0, 0, {}, this}, [](TDataManagement& store, const TSyncData&) {
    auto& self = static_cast<TQDM_DataManagement&>(store);
    if (const auto handler = self.CopyHandler(self.FOnShortAverage)) handler(0, &store);
  });
}

void TQDM_DataManagement::AddLong(std::span<const double> values, int count) {
  {
    const std::lock_guard<std::recursive_mutex> guard(LockObj());
    const int x = laufX(hsLong);
    // Same as AddShort, for the long average history and its handler.
    for (int k = 1; k <= std::min<int>(kMaxChannels, static_cast<int>(values.size())); ++k) {
      FAvgLong.At(k, x) = count != 0 ? values[Idx(k)] / count : kNaN;
    }
    Advance(hsLong);
  }
  if (LogActive()) Log(".AddLong Synchronize");
  DispatchEvent("OnLongAverage", {0, 0, {}, this}, [](TDataManagement& store, const TSyncData&) {
    auto& self = static_cast<TQDM_DataManagement&>(store);
    if (const auto handler = self.CopyHandler(self.FOnLongAverage)) handler(0, &store);
  });
}

}  // namespace zyn
