/*
 * Takes in sensor reports, stores each channel's values in a ring history whose position and
 * counts come from the TDataManagement base, and hands copies to readers. AddValues runs under the
 * store's recursive lock. It replaces invalid values with NaN, writes them into the current ring
 * slot and into FNewest, and handles a changed interval or channel count. It then runs the alarm
 * check, may hand a formatted line to the sampler sink, and only after that advances the ring.
 * Readers take the same lock and copy either by ring index (GetValues) or by running entry number
 * (GetValuesSince).
 */
#include "data/ZYN_SensorDM.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>

#include "base/LogUnit.h"
#include "base/Text.h"
#include "data/LogFields.h"

namespace zyn {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

bool IsSensorMeasurement(double value) {
  // Values that are not finite, and values whose size reaches kLargestValue, are not measurements.
  return std::isfinite(value) && std::fabs(value) < TZYN_SensorDM::kLargestValue;
}

}  // namespace

TZYN_SensorDM::TZYN_SensorDM(int aLogId, int sessIndex, bool sessIsCopy)
    : TDataManagement("TZYN_SensorDM", aLogId, sessIndex, sessIsCopy), FValues(LockObj()) {
  if (LogActive()) Log(".Create");
  // Reserved up front so that building the text for each report appends without growing these
  // buffers.
  FAlarmText.reserve(256);
  FBlock[0].reserve(static_cast<std::size_t>(kMaxChannels * kFieldWidth));
  // Every value starts as NaN, the same state Reset brings back.
  Reset();
}

void TZYN_SensorDM::SetSamplerSink(TSamplerSink* sink) {
  const std::lock_guard<std::recursive_mutex> guard(LockObj());
  FSamplerSink = sink;
}

void TZYN_SensorDM::SetValueCheck(TSensorValueCheck* check) {
  const std::lock_guard<std::recursive_mutex> guard(LockObj());
  FValueCheck = check;
}

void TZYN_SensorDM::SetAddLogStrings(bool value) {
  // An atomic exchange, so no lock is needed; only a real change is logged.
  if (FAddLogStrings.exchange(value) != value && LogActive()) {
    Log(".SetAddLogStrings " + std::string(BoolText(value)));
  }
}

void TZYN_SensorDM::SetLogFormat(const TFormatSettings& format) {
  const std::lock_guard<std::recursive_mutex> guard(LockObj());
  FLogFormat = format;
}

void TZYN_SensorDM::Reset() {
  {
    const std::lock_guard<std::recursive_mutex> guard(LockObj());
    FValues.Fill(kNaN);
    FNewest.fill(kNaN);
    // The next report announces its interval again.
    FIntervalIndex = -1;
    FIntervalMs = 0;
  }
  TDataManagement::Reset();
}

// ---- input ------------------------------------------------------------------------------------

void TZYN_SensorDM::AddValues(std::span<const double> values, const TSensorReportHeader& header) {
  const std::lock_guard<std::recursive_mutex> guard(LockObj());
  // A report without values would only empty the windows' channel set.
  if (values.empty()) {
    if (LogActive()) Log(".AddValues: report without values ignored");
    return;
  }
  if (values.size() > static_cast<std::size_t>(kMaxChannels) && LogActive()) {
    Log(".AddValues: " + std::to_string(values.size()) + " values, channels above " +
        std::to_string(kMaxChannels) + " dropped");
  }
  const int count = static_cast<int>(std::min<std::size_t>(values.size(), kMaxChannels));
  // The current ring slot: every channel of this report goes into it, and Advance moves on only
  // after the whole report is stored.
  const int x = laufX(hsNone);
  for (int k = 1; k <= count; ++k) {
    const double value = Sanitized(k, values[Idx(k)]);
    FNewest[Idx(k)] = value;
    FValues.At(k, x) = value;
  }
  // The order matters: CheckAlarm reads FNewest, and AddLogStrings writes out the alarm text that
  // CheckAlarm left, so both come after the stores above.
  TakeHeader(header);
  TakeChannelCount(count);
  CheckAlarm(count);
  if (FAddLogStrings.load() && FSamplerSink != nullptr) AddLogStrings(count);
  Advance(hsNone);
}

double TZYN_SensorDM::Sanitized(int k, double value) {
  if (IsSensorMeasurement(value)) return value;
  // Only the first bad value is logged while FBadValueLogged stays set; later bad values become
  // NaN without a log line.
  if (!FBadValueLogged && LogActive()) {
    FBadValueLogged = true;
    Log(".AddValues: channel " + std::to_string(k) + " value " + FormatGeneral(value) +
        " is no measurement -> NAN (logged once)");
  }
  return kNaN;
}

void TZYN_SensorDM::TakeHeader(const TSensorReportHeader& header) {
  // An unchanged index and interval cause neither a log line nor an event.
  if (header.IntervalIndex == FIntervalIndex && header.IntervalMs == FIntervalMs) return;
  FIntervalIndex = header.IntervalIndex;
  FIntervalMs = header.IntervalMs;
  if (LogActive()) {
    Log(".AddValues: interval index " + std::to_string(header.IntervalIndex) + " (" +
        std::to_string(header.IntervalMs) + " ms)");
  }
  DispatchEvent("OnRateIndex", {header.IntervalIndex, header.IntervalMs, {}, this},
                [](TDataManagement& store, const TSyncData& data) {
                  // The callback gets the store as its base type and casts it back; the handler is
                  // copied before it is called.
                  auto& sensorStore = static_cast<TZYN_SensorDM&>(store);
                  if (const TOnInt handler = sensorStore.CopyHandler(sensorStore.FOnRateIndex)) {
                    handler(data.Code, data.aInt);
                  }
                });
}

void TZYN_SensorDM::TakeChannelCount(int count) {
  // The log files rebuild their columns for the new channel set.
  if (SetChannelCount(count) && FSamplerSink != nullptr) {
    FSamplerSink->UpdateSession(SessId(), SessIsCopy(), evHeaderChanged, {});
  }
}

void TZYN_SensorDM::CheckAlarm(int count) {
  // Cleared first so that a report without an alarm leaves AddLogStrings no text from the report
  // before it.
  FAlarmText.clear();
  if (FValueCheck == nullptr || count <= 0) return;
  // A failing check must not cost the report its values or its log line.
  try {
    FValueCheck->CheckAlarm(
        std::span<const double>(FNewest.data(), static_cast<std::size_t>(count)), FAlarmText);
  } catch (const std::exception& error) {
    LoggerException(LogId(), DbgTag() + ".CheckAlarm failed", error);
    FAlarmText.clear();
    return;
  }
  if (FAlarmText.empty()) return;
  AddWarning(kWarningSensorAlarm, FAlarmText);
  // The warning is always added; the text stays for the sampler log only when the check wants
  // alarms logged.
  if (!FValueCheck->LogAlarm()) FAlarmText.clear();
}

void TZYN_SensorDM::AddLogStrings(int count) {
  const char separator = FLogFormat.DecimalSeparator;
  // Every slot is emptied, but only slot 0 is filled, with one fixed-width field per channel.
  for (std::string& slot : FBlock) slot.clear();
  std::string& line = FBlock[0];
  for (int k = 1; k <= count; ++k) {
    const std::size_t start = line.size();
    AppendFixed(line, FNewest[Idx(k)], kFieldWidth, kDecimals, separator);
    FinishField(line, start, kFieldWidth);
  }
  FSamplerSink->AddStrings(SessId(), SessIsCopy(), FBlock);
  if (!FAlarmText.empty()) FSamplerSink->AddWarning(SessId(), SessIsCopy(), FAlarmText);
}

// ---- readers ------------------------------------------------------------------------------------

// Values stored from ring index startX up to and including the newest; 0 when startX names no
// stored entry.
int TZYN_SensorDM::StoredFrom(int startX) const {
  const int count = Count(hsNone);
  // The mask wraps startX - FirstX into the ring, giving the distance from the oldest stored
  // entry. Example: a startX ten past FirstX with 30 stored gives 20; a startX just before FirstX
  // wraps to a large offset and gives 0.
  const int offset = (startX - FirstX(hsNone)) & kHistoryMask;
  return startX < 0 || startX >= kHistorySize || offset >= count ? 0 : count - offset;
}

std::vector<double> TZYN_SensorDM::GetValues(int k, int startX, int count) const {
  if (!IsChannel(k) || count <= 0) return {};
  const std::lock_guard<std::recursive_mutex> guard(LockObj());
  const int stored = StoredFrom(startX);
  // Asking for more than is stored returns only the stored values, along with a log line.
  if (stored < count && LogActive()) {
    Log(".GetValues(" + std::to_string(k) + ", " + std::to_string(startX) + ", " +
        std::to_string(count) + "): " + std::to_string(stored) + " values -> keep it");
  }
  return FValues.CopyRange(k, startX, std::min(stored, count));
}

TSensorValueRun TZYN_SensorDM::GetValuesSince(int k, std::uint64_t firstEntry, int maxCount) const {
  TSensorValueRun run;
  run.FirstEntry = firstEntry;
  if (!IsChannel(k) || maxCount <= 0) return run;
  const std::lock_guard<std::recursive_mutex> guard(LockObj());
  const std::uint64_t total = TotalCount(hsNone);
  const auto stored = static_cast<std::uint64_t>(Count(hsNone));
  // Entries are numbered across all reports, and oldest is the number of the oldest one still in
  // the ring.
  const std::uint64_t oldest = total - stored;
  if (firstEntry < oldest) {
    // A reader that fell behind the ring gets Break and starts again at the newest entry. When
    // nothing is stored it starts at total, which returns no values.
    run.Break = true;
    run.FirstEntry = stored == 0 ? total : total - 1;
    if (LogActive()) {
      Log(".GetValuesSince(" + std::to_string(k) + ", " + std::to_string(firstEntry) +
          "): oldest is " + std::to_string(oldest) + " -> restart at the newest");
    }
  }
  // A start at or past total means there is nothing new, so the run stays empty.
  if (run.FirstEntry >= total) return run;
  const auto count = static_cast<int>(
      std::min<std::uint64_t>(static_cast<std::uint64_t>(maxCount), total - run.FirstEntry));
  // behind counts back from the next write slot. Example: total 100, firstEntry 97 and maxCount 10
  // give 3 values starting at laufX - 3, the last of them the newest.
  const auto behind = static_cast<int>(total - run.FirstEntry);
  run.Values = FValues.CopyRange(k, laufX(hsNone) - behind, count);
  return run;
}

std::vector<double> TZYN_SensorDM::GetTextValues() const {
  const std::lock_guard<std::recursive_mutex> guard(LockObj());
  // Only the channels within the current channel count are returned.
  return {FNewest.begin(), FNewest.begin() + ChannelCount()};
}

double TZYN_SensorDM::GetLastValue(int k) const {
  // A channel out of range answers NaN without taking the lock.
  if (!IsChannel(k)) return kNaN;
  const std::lock_guard<std::recursive_mutex> guard(LockObj());
  return FNewest[Idx(k)];
}

int TZYN_SensorDM::IntervalIndex() const {
  const std::lock_guard<std::recursive_mutex> guard(LockObj());
  return FIntervalIndex;
}

int TZYN_SensorDM::IntervalMs() const {
  const std::lock_guard<std::recursive_mutex> guard(LockObj());
  return FIntervalMs;
}

}  // namespace zyn
