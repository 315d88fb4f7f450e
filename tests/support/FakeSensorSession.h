#pragma once

#include <array>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "alarms/SensorAlarmCheck.h"
#include "alarms/SensorWarningsSession.h"
#include "support/FakeClock.h"

namespace zyn::test {

// A sensor session as the warning dialog sees it: channels, ranges and a real warning check on
// a fake clock, so a test sees that setting the definition starts the counting anew. Records
// every range and definition set. Safe from any thread.
class FakeSensorSession final : public ISensorWarningsSession {
 public:
  static constexpr int kChannels = TSensorAlarmCheck::kChannels;

  explicit FakeSensorSession(char letter = 'A', TColor color = 0x00808000);

  // The channels the device delivers, in order.
  void SetChannels(std::vector<TSensorChannelInfo> channels);
  // Sets a range without recording it, as the device's stored settings would.
  void PresetRange(int k, const TSensorRangeInfo& info);
  // One report through the warning check: the values of channels 1..n; its warning text.
  std::string Report(std::span<const double> values);
  int ViolationCount() const { return FCheck.AlarmViolationCount(); }

  // The channels whose range was set, in order, and how often the definition was set.
  std::vector<int> RangesSet() const;
  int SensorAlarmSets() const;

  char SessionLetter() const override { return FLetter; }
  TColor SessionColor() const override { return FColor; }
  int SensorChannelCount() const override;
  TSensorChannelInfo SensorChannelInfo(int k) const override;
  TSensorRangeInfo GetRangeInfo(int k) const override;
  void SetRangeInfo(int k, const TSensorRangeInfo& info) override;
  TSensorAlarm GetSensorAlarm() const override { return FCheck.SensorAlarm(); }
  void SetSensorAlarm(const TSensorAlarm& alarm) override;

  FakeClock TheClock;

 private:
  const char FLetter;
  const TColor FColor;
  mutable std::mutex FLock;
  std::vector<TSensorChannelInfo> FChannels;
  std::array<TSensorRangeInfo, kChannels> FRanges{};
  std::vector<int> FRangesSet;
  int FSensorAlarmSets = 0;
  TSensorAlarmCheck FCheck{TheClock};
};

}  // namespace zyn::test
