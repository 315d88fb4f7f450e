#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/NumberFormat.h"
#include "data/App_DataManagement.h"
#include "logging/SamplerSink.h"

namespace zyn {

// What a sensor report brings besides its values: the device's interval as index into its
// interval table and in milliseconds. The values themselves are the channels delivered.
struct TSensorReportHeader {
  int IntervalIndex = 0;
  int IntervalMs = 0;
};

// The session's range check, run by the store after each report on the report thread.
class TSensorValueCheck {
 public:
  virtual ~TSensorValueCheck() = default;
  // Checks channels 1..n; a non-empty `alarmText` afterwards is this report's warning.
  virtual void CheckAlarm(std::span<const double> values, std::string& alarmText) = 0;
  // Warnings go into the log files too.
  virtual bool LogAlarm() const = 0;
};

// A run of stored values of one channel, numbered as the store's entries ever published.
struct TSensorValueRun {
  // Entry number of Values[0].
  std::uint64_t FirstEntry = 0;
  // The entries asked for were gone: the run restarts at the newest value.
  bool Break = false;
  std::vector<double> Values;
};

// The data store of one sensor session: per channel a ring of 2048 values and the newest value
// of every channel. The report thread adds each report's values; windows read under the lock.
// Each report hands one block to the logging engine (slot 0: every channel with 2 decimals,
// right-aligned in 26 characters) and runs the session's range check.
class TZYN_SensorDM : public TDataManagement {
 public:
  static constexpr int kFieldWidth = 26;
  static constexpr int kDecimals = 2;
  // Values of this magnitude or more are no measurement: they would break the log columns.
  static constexpr double kLargestValue = 1e15;
  static constexpr int kWarningSensorAlarm = 42;

  TZYN_SensorDM(int aLogId, int sessIndex, bool sessIsCopy);

  // ---- outputs and session inputs ----
  void SetSamplerSink(TSamplerSink* sink);
  void SetValueCheck(TSensorValueCheck* check);
  void SetAddLogStrings(bool value);
  bool AddLogStrings() const { return FAddLogStrings.load(); }
  void SetLogFormat(const TFormatSettings& format);
  // A changed interval: (interval index, interval ms). The changed channel count comes through
  // the base's OnChannelCount.
  void SetOnRateIndex(TOnInt handler) { SetHandler(FOnRateIndex, handler); }
  void Reset() override;

  // ---- input (report thread) ----
  // Stores one value per channel (at most 24); values that are no measurement (not finite, or
  // kLargestValue and more) are stored as NaN. A report without values is ignored.
  void AddValues(std::span<const double> values, const TSensorReportHeader& header);

  // ---- readers ----
  // Up to `count` values of channel k (1..24) from ring index startX on, stopping at the newest.
  std::vector<double> GetValues(int k, int startX, int count) const;
  // Up to `maxCount` values of channel k from entry number `firstEntry` on (see TotalCount).
  // An entry no longer stored restarts the run at the newest value with a break.
  TSensorValueRun GetValuesSince(int k, std::uint64_t firstEntry, int maxCount) const;
  // The newest value of each delivered channel.
  std::vector<double> GetTextValues() const;
  // The newest value of channel k; NaN outside or before the first report.
  double GetLastValue(int k) const;
  int IntervalIndex() const;
  int IntervalMs() const;

 private:
  static bool IsChannel(int k) { return k >= 1 && k <= kMaxChannels; }
  static std::size_t Idx(int k) { return static_cast<std::size_t>(k - 1); }
  double Sanitized(int k, double value);
  void TakeHeader(const TSensorReportHeader& header);
  void TakeChannelCount(int count);
  void CheckAlarm(int count);
  void AddLogStrings(int count);
  int StoredFrom(int startX) const;

  std::atomic<bool> FAddLogStrings{false};
  TSamplerSink* FSamplerSink = nullptr;
  TSensorValueCheck* FValueCheck = nullptr;
  TFormatSettings FLogFormat;
  TOnInt FOnRateIndex;
  THistory<double> FValues;
  std::array<double, kMaxChannels> FNewest{};
  int FIntervalIndex = -1;
  int FIntervalMs = 0;
  bool FBadValueLogged = false;
  // Reused per report.
  std::string FAlarmText;
  TReportStrings FBlock;
};

}  // namespace zyn
