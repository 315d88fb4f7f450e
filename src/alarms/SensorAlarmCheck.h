#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/Clock.h"
#include "base/NumberFormat.h"

namespace zyn {

class TAppSettings;

// How a sensor session warns: reports outside before a warning, minutes between warnings, and
// whether warnings also go into the log files.
struct TSensorAlarm {
  int RepeatCount = 5;
  int IdleTime = 5;
  bool LogAlarm = false;
};

// The range of one sensor channel; the sensor device keeps one per channel.
struct TSensorRangeInfo {
  double Minimum = 0.0;
  double Maximum = 0.0;
  bool Warn = false;
};

// The sensor warning of one sensor session: one violation counter and one warning time for all
// its channels. The report thread checks, the main thread sets the definition; a lock guards
// both.
class TSensorAlarmCheck {
 public:
  static constexpr int kChannels = 24;

  explicit TSensorAlarmCheck(const Clock& clock = SystemClock());

  // The window number format of the values in the warning text.
  void SetFormatSettings(const TFormatSettings& format);
  // Counting starts anew. A repeat count below 1 is taken as 1, an idle time below 0 as 0.
  void SetSensorAlarm(const TSensorAlarm& alarm);
  TSensorAlarm SensorAlarm() const;
  int AlarmViolationCount() const;

  // The stored range of channel k (1..kChannels); another k gives an empty range and is not
  // stored.
  TSensorRangeInfo GetRangeInfo(int k) const;
  bool SetRangeInfo(int k, const TSensorRangeInfo& info);

  // Checks the values of channels 1..n against their ranges. `alarmText` is emptied first; when
  // not empty afterwards it is this report's warning, listing every channel outside.
  void CheckAlarm(std::span<const double> values, std::span<const TSensorRangeInfo> ranges,
                  std::string& alarmText);
  // The same over the stored ranges.
  void CheckAlarm(std::span<const double> values, std::string& alarmText);

  // The key prefix + "Alarm": repeat count, idle time and the log flag.
  void ReadSettings(TAppSettings& settings, std::string_view prefix);
  void SaveSettings(TAppSettings& settings, std::string_view prefix) const;
  // The keys prefix + "RangeInfo_" + k for channels 1..ranges.size(); a value without exactly
  // three parts leaves its channel as it was.
  static void ReadRangeInfo(const TAppSettings& settings, std::string_view prefix,
                            std::span<TSensorRangeInfo> ranges);
  static void SaveRangeInfo(TAppSettings& settings, std::string_view prefix,
                            std::span<const TSensorRangeInfo> ranges);
  // The same for the stored ranges of channels 1..count (at most kChannels).
  void ReadStoredRangeInfo(const TAppSettings& settings, std::string_view prefix, int count);
  void SaveStoredRangeInfo(TAppSettings& settings, std::string_view prefix, int count) const;

 private:
  void CheckWhileLocked(std::span<const double> values, std::span<const TSensorRangeInfo> ranges,
                        std::int64_t now, std::string& alarmText);
  std::size_t StoredCount(int count) const;
  bool IdleTimeOver(std::int64_t now) const;
  void AppendOutsideChannels(std::span<const double> values,
                             std::span<const TSensorRangeInfo> ranges, std::string& text) const;

  const Clock& FClock;
  mutable std::mutex FLock;
  TFormatSettings FFormat;
  TSensorAlarm FSensorAlarm;
  int FAlarmViolationCount = 0;
  std::optional<std::int64_t> FLastAlarmTick;
  std::array<TSensorRangeInfo, kChannels> FRanges{};
};

}  // namespace zyn
