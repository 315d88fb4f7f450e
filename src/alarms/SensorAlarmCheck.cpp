/*
 * Turns a stream of sensor reports into occasional warnings for one session. A report counts as a
 * violation when any channel with Warn set lies outside its range, and a report with none outside
 * sets the counter back to 0. A warning text that lists every outside channel is produced only
 * once the counter reaches RepeatCount and IdleTime minutes have passed since the last warning;
 * the counter then starts over. The definition, counter, last warning time, number format and
 * stored ranges all sit behind FLock, because checks and edits arrive from different threads.
 * Settings keep the definition and each channel's range as three ", "-separated parts.
 */
#include "alarms/SensorAlarmCheck.h"

#include <algorithm>
#include <cmath>

#include "alarms/SettingsParts.h"
#include "base/App_Settings.h"
#include "base/Text.h"

namespace zyn {

namespace {

// IdleTime is kept in minutes, while IdleTimeOver compares milliseconds of the monotonic clock.
constexpr std::int64_t kMsPerMinute = 60000;
constexpr std::string_view kWarningLead = "Sensor warning on channel ";
// The alarm value and each range value must have exactly three parts; any other count leaves the
// old values in place.
constexpr std::size_t kParts = 3;
constexpr int kValueDecimals = 2;

// NaN compares false both ways and so lies outside.
bool IsOutside(double value, const TSensorRangeInfo& range) {
  // Both limits count as inside: with 0..10, the values 0 and 10 pass and 10.01 is outside.
  return !(value >= range.Minimum) || value > range.Maximum;
}

// NaN would put every value outside; an infinite limit is no limit and may stay.
std::optional<double> StoredLimit(const TAppSettings& settings, std::string_view text) {
  const auto value = settings.ParseStoredDouble(text);
  // A rejected limit makes the caller's value_or keep the channel's previous limit.
  if (!value || std::isnan(*value)) return std::nullopt;
  return value;
}

TSensorAlarm Clamped(TSensorAlarm alarm) {
  // Example: a repeat count of 0 becomes 1 and an idle time of -3 becomes 0. With repeat 1, every
  // violating report may warn; with idle 0, there is no wait between warnings.
  alarm.RepeatCount = std::max(1, alarm.RepeatCount);
  alarm.IdleTime = std::max(0, alarm.IdleTime);
  return alarm;
}

}  // namespace

TSensorAlarmCheck::TSensorAlarmCheck(const Clock& clock) : FClock(clock) {}

void TSensorAlarmCheck::SetFormatSettings(const TFormatSettings& format) {
  std::lock_guard lock(FLock);
  FFormat = format;
}

void TSensorAlarmCheck::SetSensorAlarm(const TSensorAlarm& alarm) {
  std::lock_guard lock(FLock);
  FSensorAlarm = Clamped(alarm);
  // Clearing the last warning time lets the new definition warn as soon as its own count is
  // reached.
  FAlarmViolationCount = 0;
  FLastAlarmTick.reset();
}

TSensorAlarm TSensorAlarmCheck::SensorAlarm() const {
  std::lock_guard lock(FLock);
  return FSensorAlarm;
}

int TSensorAlarmCheck::AlarmViolationCount() const {
  std::lock_guard lock(FLock);
  return FAlarmViolationCount;
}

TSensorRangeInfo TSensorAlarmCheck::GetRangeInfo(int k) const {
  // k is checked before the lock is taken; any k outside 1..24 returns the default range (0, 0, no
  // warning) and never touches FRanges.
  if (k < 1 || k > kChannels) return {};
  std::lock_guard lock(FLock);
  // Channel k is stored at index k-1.
  return FRanges[static_cast<std::size_t>(k - 1)];
}

bool TSensorAlarmCheck::SetRangeInfo(int k, const TSensorRangeInfo& info) {
  if (k < 1 || k > kChannels) return false;
  std::lock_guard lock(FLock);
  FRanges[static_cast<std::size_t>(k - 1)] = info;
  return true;
}

void TSensorAlarmCheck::CheckAlarm(std::span<const double> values,
                                   std::span<const TSensorRangeInfo> ranges,
                                   std::string& alarmText) {
  // The text is emptied and the time is read before locking, so the clock call never runs under
  // the lock; a report without a warning leaves the text empty.
  alarmText.clear();
  const std::int64_t now = FClock.MonotonicMs();
  std::lock_guard lock(FLock);
  CheckWhileLocked(values, ranges, now, alarmText);
}

void TSensorAlarmCheck::CheckAlarm(std::span<const double> values, std::string& alarmText) {
  alarmText.clear();
  const std::int64_t now = FClock.MonotonicMs();
  std::lock_guard lock(FLock);
  // FRanges is passed as the span while the lock is held, so a concurrent SetRangeInfo cannot
  // change it in the middle of a check.
  CheckWhileLocked(values, FRanges, now, alarmText);
}

// The counter moves once per report, so that a good channel cannot hide a bad one.
void TSensorAlarmCheck::CheckWhileLocked(std::span<const double> values,
                                         std::span<const TSensorRangeInfo> ranges, std::int64_t now,
                                         std::string& alarmText) {
  // Only channels present in both spans, and at most 24 of them, are checked. For example, 30
  // values and 8 ranges check channels 1..8.
  const std::size_t count = std::min({values.size(), ranges.size(), std::size_t{kChannels}});
  bool anyOutside = false;
  // The search stops at the first outside channel; the full list is built only when a warning is
  // actually due.
  for (std::size_t i = 0; i < count && !anyOutside; ++i) {
    anyOutside = ranges[i].Warn && IsOutside(values[i], ranges[i]);
  }
  if (!anyOutside) {
    FAlarmViolationCount = 0;
    return;
  }
  ++FAlarmViolationCount;
  // Worked example with RepeatCount 5 and IdleTime 5: outside reports 1 to 4 only count, and the
  // fifth warns, resets the counter and stores the time. If further outside reports keep coming
  // within 5 minutes, the counter rises past 5 without a warning. The first outside report after
  // 300000 ms then warns at once.
  if (FAlarmViolationCount < FSensorAlarm.RepeatCount || !IdleTimeOver(now)) return;
  // Both spans are cut to the checked count so that AppendOutsideChannels can index them in step.
  AppendOutsideChannels(values.first(count), ranges.first(count), alarmText);
  FAlarmViolationCount = 0;
  FLastAlarmTick = now;
}

void TSensorAlarmCheck::AppendOutsideChannels(std::span<const double> values,
                                              std::span<const TSensorRangeInfo> ranges,
                                              std::string& text) const {
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (!ranges[i].Warn || !IsOutside(values[i], ranges[i])) continue;
    // The first listed channel gets the lead and later ones the separator. With channels 2 and 5
    // outside, the text reads "Sensor warning on channel 2: <value>, 5: <value>".
    text += text.empty() ? kWarningLead : kSettingsPartSeparator;
    text += std::to_string(i + 1);
    text += ": ";
    AppendThousands(text, values[i], kValueDecimals, FFormat);
  }
}

bool TSensorAlarmCheck::IdleTimeOver(std::int64_t now) const {
  // With no earlier warning, the time is always over. The minutes are widened to 64 bits before
  // multiplying: IdleTime 5 gives 300000 ms, and IdleTime 0 is over at every report.
  return !FLastAlarmTick ||
         now - *FLastAlarmTick >= static_cast<std::int64_t>(FSensorAlarm.IdleTime) * kMsPerMinute;
}

void TSensorAlarmCheck::ReadSettings(TAppSettings& settings, std::string_view prefix) {
  // A missing key gives empty text, which has zero parts, so the stored definition stays as it is.
  const std::string value = StoredText(settings, SettingsKey(prefix, "Alarm"));
  const auto parts = SplitSettingsParts(value);
  std::lock_guard lock(FLock);
  if (parts.size() == kParts) {
    // Each part falls back on its own. For example, "7, x, True" sets the repeat count to 7 and
    // the log flag to true but keeps the idle time.
    FSensorAlarm.RepeatCount = ParseIntPart(parts[0]).value_or(FSensorAlarm.RepeatCount);
    FSensorAlarm.IdleTime = ParseIntPart(parts[1]).value_or(FSensorAlarm.IdleTime);
    FSensorAlarm.LogAlarm = ParseBoolPart(parts[2]).value_or(FSensorAlarm.LogAlarm);
    // The same limits that SetSensorAlarm applies also hold for stored values.
    FSensorAlarm = Clamped(FSensorAlarm);
  }
  // Counting restarts even when the stored value was rejected.
  FAlarmViolationCount = 0;
  FLastAlarmTick.reset();
}

void TSensorAlarmCheck::SaveSettings(TAppSettings& settings, std::string_view prefix) const {
  std::lock_guard lock(FLock);
  // The parts are written in the order ReadSettings reads them: repeat count, idle time, log flag.
  settings.SetValue(SettingsKey(prefix, "Alarm"),
                    JoinSettingsParts({std::to_string(FSensorAlarm.RepeatCount),
                                       std::to_string(FSensorAlarm.IdleTime),
                                       std::string(BoolText(FSensorAlarm.LogAlarm))}));
}

void TSensorAlarmCheck::ReadRangeInfo(const TAppSettings& settings, std::string_view prefix,
                                      std::span<TSensorRangeInfo> ranges) {
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    const std::string value =
        StoredText(settings, SettingsKey(prefix, "RangeInfo_", static_cast<int>(i + 1)));
    const auto parts = SplitSettingsParts(value);
    if (parts.size() != kParts) continue;
    TSensorRangeInfo& range = ranges[i];
    // Limits are parsed through the settings' own number reading, while the flag accepts only
    // "True" or "False".
    range.Minimum = StoredLimit(settings, parts[0]).value_or(range.Minimum);
    range.Maximum = StoredLimit(settings, parts[1]).value_or(range.Maximum);
    range.Warn = ParseBoolPart(parts[2]).value_or(range.Warn);
  }
}

std::size_t TSensorAlarmCheck::StoredCount(int count) const {
  // Example: a count of 30 becomes 24, and -1 becomes 0, which means nothing is read or written.
  return static_cast<std::size_t>(std::clamp(count, 0, kChannels));
}

// Read into a copy, so that the lock is not held while the settings are parsed.
void TSensorAlarmCheck::ReadStoredRangeInfo(const TAppSettings& settings, std::string_view prefix,
                                            int count) {
  std::array<TSensorRangeInfo, kChannels> ranges{};
  {
    std::lock_guard lock(FLock);
    // Channels beyond the count are written back unchanged with the rest of the copy.
    ranges = FRanges;
  }
  ReadRangeInfo(settings, prefix, std::span(ranges).first(StoredCount(count)));
  std::lock_guard lock(FLock);
  FRanges = ranges;
}

void TSensorAlarmCheck::SaveStoredRangeInfo(TAppSettings& settings, std::string_view prefix,
                                            int count) const {
  std::array<TSensorRangeInfo, kChannels> ranges{};
  {
    std::lock_guard lock(FLock);
    ranges = FRanges;
  }
  // Settings are written from the copy, after the lock has been released.
  SaveRangeInfo(settings, prefix,
                std::span<const TSensorRangeInfo>(ranges).first(StoredCount(count)));
}

void TSensorAlarmCheck::SaveRangeInfo(TAppSettings& settings, std::string_view prefix,
                                      std::span<const TSensorRangeInfo> ranges) {
  // Limits use the settings' decimal separator, not the window format in FFormat.
  const char separator = settings.FormatSettings.DecimalSeparator;
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    const TSensorRangeInfo& range = ranges[i];
    settings.SetValue(SettingsKey(prefix, "RangeInfo_", static_cast<int>(i + 1)),
                      JoinSettingsParts({FormatShortest(range.Minimum, separator),
                                         FormatShortest(range.Maximum, separator),
                                         std::string(BoolText(range.Warn))}));
  }
}

}  // namespace zyn
