/*
 * Keeps the time-interval channels of a session in nanoseconds and turns each report line into
 * current values, history entries, an estimated offset per channel to channel 1 and fixed-width
 * log strings. AddGTV parses a line, TakeValues adds the hardware offset and subtracts a snapshot
 * of the fixed calibration, AddLogStrings hands the texts to the sampler sink and the TCP output,
 * and Advance then moves the history position on. AddShort and AddLong store averages the same way
 * in their own rings. Current values, histories and outputs are used under the store's recursive
 * lock, while the fixed calibration in use is guarded by FLockCalib.
 */
#include "data/GTV_DataManagement.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/Hex.h"
#include "base/LogUnit.h"
#include "base/Text.h"
#include "data/LogFields.h"

namespace zyn {

namespace {

// NaN marks "no value" in the average rings and in reader results; raw channels use
// kInvalidGTVValue instead.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr int kErrorTransfer = 31;
constexpr int kErrorException = 51;
constexpr std::uint16_t kHeaderBufferOverflow = 0x7F23;
// These match the log types of TTcpLogOutput::ReportLog: 3 for GTV lines, 4 for GTV difference
// lines.
constexpr int kTcpGTV = 3;
constexpr int kTcpGTVDiff = 4;
constexpr std::string_view kNoValue = "---";

// Indexed by TTextModeGTV, so the order must follow that enum.
constexpr std::array<std::string_view, kTextModeGTVCount> kCaptions = {
    "Time Interval [ns]", "Interval Difference [ns]", "Interval Diff. Short Average [ns]",
    "Interval Diff. Long Average [ns]"};

// Strips only blanks at both ends; tabs and other characters stay in the field.
std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

}  // namespace

// The three histories are built on the store lock, so they share it with the rest of the store.
TGTV_DataManagement::TGTV_DataManagement(int aLogID, int aSessId, bool aSessIsCopy)
    : TDataManagement("TGTV_DataManagement", aLogID, aSessId, aSessIsCopy),
      FGTVValues(LockObj()),
      FAvgShort(LockObj()),
      FAvgLong(LockObj()) {
  if (LogActive()) Log(".Create");
  // Room for a full line of fields plus one character, so building the strings on each report does
  // not reallocate.
  FGTVString.reserve(kMaxChannels * kGTVFieldWidth + 1);
  FDiffString.reserve(kMaxChannels * kGTVFieldWidth + 1);
  FVirtualString.reserve(kMaxChannels * kGTVFieldWidth + 1);
  // Puts current values, rings and offset estimates into their start state before the first
  // report.
  Reset();
}

void TGTV_DataManagement::SetSamplerSink(TSamplerSink* sink) {
  const std::lock_guard<std::recursive_mutex> guard(LockObj());
  FSamplerSink = sink;
}

void TGTV_DataManagement::SetTcpLogOutput(TTcpLogOutput* output) {
  const std::lock_guard<std::recursive_mutex> guard(LockObj());
  FTcpLogOutput = output;
}

void TGTV_DataManagement::SetSessionLetter(const std::string& letter) {
  const std::lock_guard<std::recursive_mutex> guard(LockObj());
  FSessionLetter = letter;
}

void TGTV_DataManagement::SetAddLogStrings(bool value) {
  // exchange returns the old value, so a log entry is written only when the flag really changes.
  if (FAddLogStrings.exchange(value) != value && LogActive()) {
    Log(".SetAddLogStrings " + std::string(BoolText(value)));
  }
}

void TGTV_DataManagement::SetQDMtimeString(std::string_view text) {
  const std::lock_guard<std::recursive_mutex> guard(LockObj());
  FQDMtimeString.assign(text);
}

void TGTV_DataManagement::SetLogFormat(const TFormatSettings& format) {
  const std::lock_guard<std::recursive_mutex> guard(LockObj());
  FLogFormat = format;
}

void TGTV_DataManagement::SetWindowFormat(const TFormatSettings& format) {
  const std::lock_guard<std::recursive_mutex> guard(LockObj());
  FWindowFormat = format;
}

// ---- input ---------------------------------------------------------------------------------

bool TGTV_DataManagement::AddGTV(std::string_view line) {
  const std::lock_guard<std::recursive_mutex> guard(LockObj());
  // The average texts are cleared on every raw report, so a caller sees them only until the next
  // line arrives.
  for (std::string& text : FAverageShortValueString) text.clear();
  for (std::string& text : FAverageLongValueString) text.clear();
  // The first 5 characters are a prefix and are not parsed; a line of 5 characters or fewer gives
  // an empty payload and a count of 0.
  std::string_view payload = line.substr(std::min<std::size_t>(5, line.size()));
  // The cut keeps the first kMaxLineLength characters, so at most kMaxChannels fields are read.
  if (payload.size() > static_cast<std::size_t>(kMaxLineLength)) {
    AddError(kErrorTransfer,
             "GTV data too long! Truncated to " + std::to_string(kMaxLineLength) + " Bytes!");
    payload = payload.substr(0, kMaxLineLength);
  }
  // A partial field at the end is dropped: 30 payload characters give 2 channels and ignore the
  // last 2 characters.
  const int count = static_cast<int>(payload.size() / kFieldWidth);
  // Every field is read before any channel is taken: a bad line leaves the store as it was.
  for (int k = 1; k <= count; ++k) {
    // Each field is 14 characters wide, but only its first 13 are parsed. For k = 2 that is
    // characters 14..26 of the payload, with the blanks trimmed.
    const std::string_view field =
        Trimmed(payload.substr(static_cast<std::size_t>(kFieldWidth * (k - 1)), kFieldWidth - 1));
    const std::optional<double> value = ParseDouble(field);
    // NaN and infinity are rejected as well as unparsable text. FParsed may already hold some new
    // values, but TakeValues is never reached, so no channel changes.
    if (!value || !std::isfinite(*value)) {
      const std::string message = "'" + std::string(field) +
                                  "' is not a valid GTV value (channel " + std::to_string(k) + ")";
      if (LogActive()) LoggerError(LogId(), DbgTag() + ".AddGTV failed: " + message);
      AddError(kErrorException, "Internal Exception AddGTV(EQV_Exception): " + message);
      return false;
    }
    FParsed[Idx(k)] = *value;
  }
  TCalibrationData calibration;
  {
    const std::lock_guard<std::mutex> calib(FLockCalib);
    calibration = FCalibrateFixed;
  }
  TakeValues(count, calibration);
  if (count != ChannelCount()) {
    if (LogActive()) Log(": GTVCount=" + std::to_string(count));
    // The first channels count as a change too, as in the counter store.
    if (SetChannelCount(count) && FSamplerSink != nullptr) {
      FSamplerSink->UpdateSession(SessId(), SessIsCopy(), evGTVChannelsChanged, {});
    }
  }
  // The strings are built only while log strings are switched on; otherwise the values are stored
  // without output.
  if (FAddLogStrings.load()) {
    AddLogStrings();
  } else if (LogActive()) {
    Log(": FAddLogStrings=False");
  }
  // Advance comes last, so AddLogStrings still reads the ring entry that TakeValues has just
  // written.
  Advance(hsNone);
  return true;
}

// Stores the values parsed into FParsed for channels 1..count at the current ring position and
// updates the estimated offsets to channel 1. Channel 1 is handled first, so its ring entry is
// already written when the other channels compare against it.
void TGTV_DataManagement::TakeValues(int count, const TCalibrationData& calibration) {
  const int x = laufX(hsNone);
  // The offsets to channel 1 are only estimated while channel 1 holds a value.
  bool reference = true;
  for (int k = 1; k <= count; ++k) {
    // After the loop this holds count, the number of channels in the last line.
    FLetzterKanal = k;
    const std::size_t i = Idx(k);
    double stored = kInvalidGTVValue;
    // A parsed value counts as valid only above kInvalidGTVValue; otherwise the channel stores
    // that marker.
    if (FParsed[i] > kInvalidGTVValue) {
      const double d = FParsed[i] + FHardwareOffsetNs;
      // Channel 1 decides, for the whole line, whether offsets are estimated: its calibrated value
      // must be valid.
      if (k == 1) reference = IsValid(d - calibration[0]);
      if (reference) {
        // The offset is the raw value plus the hardware offset, minus channel 1's calibrated
        // value. For example, with channel 1 stored as 100 ns and d = 140 for channel 2, e = 40.
        const double e = k > 1 ? d - FGTVValues.At(1, x) : 0.0;
        if (!FCalibrateTaken[i]) {
          FCalibrate[i] = e;
          FCalibrateTaken[i] = true;
        } else {
          // Exponential smoothing: with FCalibrate = 10 and e = 40, the estimate becomes 10 + 30 /
          // 30 = 11.
          FCalibrate[i] += (e - FCalibrate[i]) / kCalibrationSmoothing;
        }
      }
      // A valid value stores the hardware-offset value minus the channel's fixed calibration. If
      // the result drops to or below the marker, the readers treat it as invalid.
      stored = d - calibration[i];
    } else if (k == 1) {
      // An invalid channel 1 stops offset estimation for every later channel in this line.
      reference = false;
    }
    FGTV[i] = stored;
    FGTVValues.At(k, x) = stored;
  }
}

// Builds the GTV and difference lines for channels 1..FLetzterKanal and passes them on. It is
// called from AddGTV with the store lock held.
void TGTV_DataManagement::AddLogStrings() {
  const char sep = FLogFormat.DecimalSeparator;
  // The TCP output is fed only while the local server runs and an output is set. Otherwise each
  // string is built only if its log type is needed.
  const bool server = FLocalServerRunning.load() && FTcpLogOutput != nullptr;
  const int n = FLetzterKanal;
  FGTVString.clear();
  FDiffString.clear();
  // The differences are all relative to channel 1's current value; when that value is invalid,
  // every difference is written as the invalid marker.
  const bool referenceValid = n >= 1 && IsValid(FGTV[0]);
  if (server || IsLogTypeNeeded(ltGTV)) {
    for (int k = 1; k <= n; ++k) AppendGTVField(FGTVString, FGTV[Idx(k)], sep);
  }
  if (server || IsLogTypeNeeded(ltGTVDiff)) {
    for (int k = 1; k <= n; ++k) {
      const double value = FGTV[Idx(k)];
      // An invalid channel or reference prints kInvalidGTVValue as the field text instead of a
      // difference.
      AppendGTVField(FDiffString,
                     IsValid(value) && referenceValid ? value - FGTV[0] : kInvalidGTVValue, sep);
    }
  }
  if (FSamplerSink != nullptr) {
    // All slots are cleared first, so slots this store does not use are passed on empty.
    for (std::string& slot : FBlock) slot.clear();
    FBlock[0].assign(FGTVString);
    FBlock[1].assign(FDiffString);
    // Slot 0 carries the GTV line, slot 1 the differences and slot 9 the time text.
    FBlock[9].assign(FQDMtimeString);
    FSamplerSink->AddStrings(SessId(), SessIsCopy(), FBlock);
    const int virtualCount = GetVirtualChannelCount();
    if (virtualCount > 0) {
      FVirtualString.clear();
      // This is the same entry TakeValues wrote, because Advance has not run yet.
      const int x = laufX(hsNone);
      for (int v = 1; v <= virtualCount; ++v) {
        const double value = GetVirtual(tmGTV, v, x);
        // A virtual channel whose weighted sum uses an invalid value is NaN and becomes a blank
        // field of the same width, which keeps the columns aligned.
        if (std::isnan(value)) {
          AppendBlankField(FVirtualString, kGTVFieldWidth);
        } else {
          AppendGTVField(FVirtualString, value, sep);
        }
      }
      for (std::string& slot : FBlock) slot.clear();
      FBlock[0].assign(FVirtualString);
      FBlock[9].assign(FQDMtimeString);
      FSamplerSink->AddStringsVirtual(SessId(), SessIsCopy(), FBlock);
    }
  }
  if (server) {
    const int id = FMultiId.load();
    // Empty strings are not sent, so a log type that was not built produces no TCP line.
    if (!FGTVString.empty()) FTcpLogOutput->ReportLog(id, FGTVString, kTcpGTV);
    if (!FDiffString.empty()) FTcpLogOutput->ReportLog(id, FDiffString, kTcpGTVDiff);
  }
}

// Records the device's calibration from a ";"-separated line and reports whether it differs from
// the previous one. The result is kept only as device calibration; the values in use are set by
// SetCalibrationData.
bool TGTV_DataManagement::AddCalibration(std::string_view line) {
  const std::lock_guard<std::recursive_mutex> guard(LockObj());
  TCalibrationData values{};
  std::size_t start = 0;
  int item = 0;
  // Each ";" starts a new item, and the last item runs to the end of the line. Setting start to
  // size + 1 ends the loop, so "X;1.5;2.0" gives the items 0, 1 and 2.
  while (start <= line.size()) {
    const std::size_t end = std::min(line.find(';', start), line.size());
    const std::string_view text = Trimmed(line.substr(start, end - start));
    // Non-empty items beyond kMaxChannels are logged and dropped; empty ones are dropped silently.
    if (item > kMaxChannels && !text.empty()) {
      if (LogActive())
        Log(".AddCalibration item " + std::to_string(item) + " ignored: " + std::string(text));
    } else if (item >= 1 && item <= kMaxChannels && !(item == 1 && FCalibChannel1Disabled)) {
      // Text that does not parse counts as 0.0 instead of failing the line.
      values[static_cast<std::size_t>(item - 1)] = ParseDouble(text).value_or(0.0);
    }
    ++item;
    start = end + 1;
  }
  const bool changed = values != FDeviceCalibration;
  FDeviceCalibration = values;
  FDeviceCalibrationSet = true;
  if (LogActive()) {
    std::string text = ".AddCalibration";
    for (const double value : values) text += " " + FormatGeneral(value);
    Log(text + ", changed=" + std::string(BoolText(changed)));
  }
  return changed;
}

// Installs the calibration that AddGTV subtracts from each channel and returns whether it changed.
bool TGTV_DataManagement::SetCalibrationData(const TCalibrationData& data) {
  bool changed = false;
  {
    const std::lock_guard<std::mutex> calib(FLockCalib);
    TCalibrationData values = data;
    // Channel 1 is forced to 0 here too, so a caller's value for it never takes effect while it is
    // disabled.
    if (FCalibChannel1Disabled) values[0] = 0.0;
    changed = values != FCalibrateFixed;
    FCalibrateFixed = values;
    if (LogActive()) {
      std::string text = ".SetCalibrationData";
      for (const double value : values) text += " " + FormatGeneral(value);
      Log(text + ", changed=" + std::string(BoolText(changed)));
    }
  }
  // Reset runs after FLockCalib is released. The stored history was taken with the old calibration
  // and is cleared.
  if (changed) Reset();
  return changed;
}

// Stores one average per channel, computed as the sum in `values` divided by `count`, in the short
// or long ring. It also sets the last value and the log text of each channel, then advances that
// ring.
void TGTV_DataManagement::AddAverage(std::span<const double> values, int count,
                                     THorizontalScale scale) {
  const bool isShort = scale == hsShort;
  THistory<double>& history = isShort ? FAvgShort : FAvgLong;
  auto& last = isShort ? FAvgShortLast : FAvgLongLast;
  auto& strings = isShort ? FAverageShortValueString : FAverageLongValueString;
  {
    const std::lock_guard<std::recursive_mutex> guard(LockObj());
    const int x = laufX(scale);
    // Values beyond kMaxChannels are ignored; channels beyond values.size() keep whatever their
    // entry at x held.
    const int n = std::min<int>(kMaxChannels, static_cast<int>(values.size()));
    for (int k = 1; k <= n; ++k) {
      // A sum of 30 with a count of 3 gives 10.0, written with 3 decimals. A count of 0 gives NaN
      // instead of a division by zero.
      const double average = count != 0 ? values[Idx(k)] / count : kNaN;
      history.At(k, x) = average;
      last[Idx(k)] = average;
      std::string& text = strings[Idx(k)];
      text.clear();
      AppendGTVAverageField(text, average, FLogFormat.DecimalSeparator);
      if (isShort && LogActive()) Log(".AddShort[" + std::to_string(k) + "]=" + text);
    }
    if (LogActive())
      Log(std::string(isShort ? ".AddShort" : ".AddLong") + " count=" + std::to_string(count));
  }
  // The ring is advanced after the lock is released, as AddGTV does for the raw ring.
  Advance(scale);
}

void TGTV_DataManagement::AddShort(std::span<const double> values, int count) {
  AddAverage(values, count, hsShort);
}

void TGTV_DataManagement::AddLong(std::span<const double> values, int count) {
  AddAverage(values, count, hsLong);
}

// Every buffer clear resets the store. Only the overflow header also sends an event text naming
// the session letter.
void TGTV_DataManagement::BufferCleared(std::uint16_t header) {
  if (LogActive()) Log(".BufferCleared header=" + IntToHex(header, 4));
  Reset();
  if (header != kHeaderBufferOverflow) return;
  const std::lock_guard<std::recursive_mutex> guard(LockObj());
  if (FSamplerSink != nullptr) {
    FSamplerSink->UpdateSession(
        SessId(), SessIsCopy(), evEventText,
        "Source " + FSessionLetter + " One or more lines lost due to receive buffer overflow");
  }
}

void TGTV_DataManagement::DeviceOpened() {
  if (LogActive()) Log(".DeviceOpened");
  Reset();
}

// Clears current values, rings, average results and offset estimates, but keeps the fixed and
// device calibrations.
void TGTV_DataManagement::Reset() {
  {
    const std::lock_guard<std::recursive_mutex> guard(LockObj());
    // Current values and the raw ring restart at 0.0, while the averages restart at NaN.
    FGTV.fill(0.0);
    FGTVValues.Fill(0.0);
    FAvgShort.Fill(kNaN);
    FAvgLong.Fill(kNaN);
    FCalibrate.fill(0.0);
    FCalibrateTaken.fill(false);
    FAvgShortLast.fill(kNaN);
    FAvgLongLast.fill(kNaN);
    for (std::string& text : FAverageShortValueString) text.clear();
    for (std::string& text : FAverageLongValueString) text.clear();
    FLetzterKanal = 0;
  }
  // The base reset runs after this block has released the lock.
  TDataManagement::Reset();
}

// ---- calibration ---------------------------------------------------------------------------

TCalibrationData TGTV_DataManagement::GetCalibrationValues() const {
  const std::lock_guard<std::mutex> calib(FLockCalib);
  return FCalibrateFixed;
}

TCalibrationData TGTV_DataManagement::GetDeviceCalibration() const {
  const std::lock_guard<std::recursive_mutex> guard(LockObj());
  return FDeviceCalibration;
}

double TGTV_DataManagement::GetCalibrateCalculated(int k) const {
  // Channels outside 1..kMaxChannels give 0.0 rather than an error.
  if (!IsChannel(k)) return 0.0;
  const std::lock_guard<std::recursive_mutex> guard(LockObj());
  return FCalibrate[Idx(k)];
}

// Restarts the offset estimates, so each channel's next valid value is taken as a whole instead of
// being smoothed.
void TGTV_DataManagement::ResetCalibrateCalculated() {
  const std::lock_guard<std::recursive_mutex> guard(LockObj());
  FCalibrate.fill(0.0);
  FCalibrateTaken.fill(false);
}

bool TGTV_DataManagement::DeviceCalibrationSet() const {
  const std::lock_guard<std::recursive_mutex> guard(LockObj());
  return FDeviceCalibrationSet;
}

std::string TGTV_DataManagement::CalibFilename() const {
  const std::lock_guard<std::recursive_mutex> guard(LockObj());
  return FCalibFilename;
}

void TGTV_DataManagement::SetCalibFilename(const std::string& name) {
  const std::lock_guard<std::recursive_mutex> guard(LockObj());
  FCalibFilename = name;
}

double TGTV_DataManagement::HardwareOffsetNs() const {
  const std::lock_guard<std::recursive_mutex> guard(LockObj());
  return FHardwareOffsetNs;
}

// ---- readers -------------------------------------------------------------------------------

double TGTV_DataManagement::ValueAt(TTextModeGTV mode, int k, int x) const {
  // Takes no lock of its own, so callers must hold the store lock. Invalid raw entries become NaN,
  // and the averages are returned as stored.
  switch (mode) {
    case tmGTV: {
      const double value = FGTVValues.At(k, x);
      return IsValid(value) ? value : kNaN;
    }
    case tmGTVDiff: {
      const double value = FGTVValues.At(k, x);
      // The difference is taken at the same ring entry, so both values come from the same report.
      const double reference = FGTVValues.At(1, x);
      return IsValid(value) && IsValid(reference) ? value - reference : kNaN;
    }
    case tmGTVShortAvg:
      return FAvgShort.At(k, x);
    case tmGTVLongAvg:
      return FAvgLong.At(k, x);
  }
  return kNaN;
}

double TGTV_DataManagement::GetVirtual(TTextModeGTV mode, int v, int index) const {
  // The factors are fetched before the store lock is taken.
  const TChannelFactors factors = GetVirtualFactors(v);
  const std::lock_guard<std::recursive_mutex> guard(LockObj());
  double sum = 0.0;
  for (int k = 1; k <= kMaxChannels; ++k) {
    const double w = factors[Idx(k)];
    // Channels with weight 0 are skipped, so their NaN does not spread. If every weight is 0, the
    // sum is 0.0.
    if (w != 0.0) sum += w * ValueAt(mode, k, index);
  }
  return sum;
}

std::vector<double> TGTV_DataManagement::Series(bool isVirtual, TTextModeGTV mode, int k,
                                                int startX, int count) const {
  // k must be a real channel number even for virtual series, so virtual channels are limited to
  // 1..kMaxChannels.
  if (!IsChannel(k) || count <= 0) return {};
  const std::lock_guard<std::recursive_mutex> guard(LockObj());
  // At most one full ring is returned, however large count is.
  std::vector<double> out(static_cast<std::size_t>(std::min(count, kHistorySize)));
  // The start is masked into the ring, and stepping with GetNextX wraps around its end.
  int x = startX & kHistoryMask;
  for (double& value : out) {
    value = isVirtual ? GetVirtual(mode, k, x) : ValueAt(mode, k, x);
    x = GetNextX(x, 1);
  }
  return out;
}

std::vector<double> TGTV_DataManagement::GetGTVDiff(bool isVirtual, int k, int startX,
                                                    int count) const {
  return Series(isVirtual, tmGTVDiff, k, startX, count);
}

std::vector<double> TGTV_DataManagement::GetAvgShort(bool isVirtual, int k, int startX,
                                                     int count) const {
  return Series(isVirtual, tmGTVShortAvg, k, startX, count);
}

std::vector<double> TGTV_DataManagement::GetAvgLong(bool isVirtual, int k, int startX,
                                                    int count) const {
  return Series(isVirtual, tmGTVLongAvg, k, startX, count);
}

std::vector<double> TGTV_DataManagement::GetGTVValues(int k, int startX, int count) const {
  // Unlike the other series readers, this returns the stored values as they are, with invalid
  // entries left at kInvalidGTVValue instead of NaN.
  return FGTVValues.CopyRange(k, startX, count);
}

std::array<double, kMaxChannels> TGTV_DataManagement::LastValues(bool isVirtual, TTextModeGTV mode,
                                                                 THorizontalScale scale) const {
  const std::lock_guard<std::recursive_mutex> guard(LockObj());
  std::array<double, kMaxChannels> out{};
  // laufX points at the entry the next report will write, so one step back is the last entry
  // written. The mask wraps -1 to the ring's final entry.
  const int x = (laufX(scale) - 1) & kHistoryMask;
  for (int k = 1; k <= kMaxChannels; ++k) {
    out[Idx(k)] = isVirtual ? GetVirtual(mode, k, x) : ValueAt(mode, k, x);
  }
  return out;
}

std::array<double, kMaxChannels> TGTV_DataManagement::GetLastGTVDiff(bool isVirtual) const {
  return LastValues(isVirtual, tmGTVDiff, hsNone);
}

std::array<double, kMaxChannels> TGTV_DataManagement::GetLastAvgShort(bool isVirtual) const {
  return LastValues(isVirtual, tmGTVShortAvg, hsShort);
}

std::array<double, kMaxChannels> TGTV_DataManagement::GetLastAvgLong(bool isVirtual) const {
  return LastValues(isVirtual, tmGTVLongAvg, hsLong);
}

double TGTV_DataManagement::GetGTV(int k) const {
  // The value is returned unmapped, so an invalid channel gives kInvalidGTVValue, not NaN.
  if (!IsChannel(k)) return kNaN;
  const std::lock_guard<std::recursive_mutex> guard(LockObj());
  return FGTV[Idx(k)];
}

std::string TGTV_DataManagement::GetAverageShortValueString(int k) const {
  if (!IsChannel(k)) return {};
  const std::lock_guard<std::recursive_mutex> guard(LockObj());
  return FAverageShortValueString[Idx(k)];
}

std::string TGTV_DataManagement::GetAverageLongValueString(int k) const {
  if (!IsChannel(k)) return {};
  const std::lock_guard<std::recursive_mutex> guard(LockObj());
  return FAverageLongValueString[Idx(k)];
}

int TGTV_DataManagement::LetzterKanal() const {
  const std::lock_guard<std::recursive_mutex> guard(LockObj());
  return FLetzterKanal;
}

std::string TGTV_DataManagement::FixedText(double value, int decimals) const {
  if (std::isnan(value)) return std::string(kNoValue);
  return FormatFixed(value, 0, decimals, FWindowFormat.DecimalSeparator);
}

std::string TGTV_DataManagement::GetTextModeString(TTextModeGTV mode, int k) const {
  const std::lock_guard<std::recursive_mutex> guard(LockObj());
  // The channel is limited to the current channel count, not to kMaxChannels.
  if (k < 1 || k > ChannelCount()) return {};
  const std::size_t i = Idx(k);
  switch (mode) {
    case tmGTV:
      // Uses the current values, not the ring, with 2 decimals and the window's separator; NaN
      // shows as "---".
      return FixedText(IsValid(FGTV[i]) ? FGTV[i] : kNaN, 2);
    case tmGTVDiff:
      return FixedText(IsValid(FGTV[i]) && IsValid(FGTV[0]) ? FGTV[i] - FGTV[0] : kNaN, 2);
    case tmGTVShortAvg:
      return FixedText(FAvgShortLast[i], 2);
    case tmGTVLongAvg:
      return FixedText(FAvgLongLast[i], 2);
  }
  return {};
}

std::string TGTV_DataManagement::GetTextModeVirtualString(TTextModeGTV mode, int v) const {
  const std::lock_guard<std::recursive_mutex> guard(LockObj());
  // Each mode reads the ring its values are stored in: the averages use their own ring, and GTV
  // and differences use the raw ring.
  const THorizontalScale scale = mode == tmGTVShortAvg  ? hsShort
                                 : mode == tmGTVLongAvg ? hsLong
                                                        : hsNone;
  return FixedText(GetVirtual(mode, v, (laufX(scale) - 1) & kHistoryMask), 2);
}

bool TGTV_DataManagement::IsTextModeEnabled(TTextModeGTV mode) const {
  // The differences and averages are enabled only from two channels on, while plain GTV needs one.
  return ChannelCount() >= (mode == tmGTV ? 1 : 2);
}

std::string_view TGTV_DataManagement::GetTextModeCaption(TTextModeGTV mode) {
  // A mode outside the caption table gives an empty text.
  return mode >= 0 && mode < kTextModeGTVCount ? kCaptions[static_cast<std::size_t>(mode)]
                                               : std::string_view();
}

}  // namespace zyn
