#pragma once

#include "alarms/SensorAlarmCheck.h"
#include "alarms/SensorRangeRules.h"
#include "data/ColorLuma.h"

namespace zyn {

// What the sensor warning dialog needs of a sensor session: its channels with their signal and
// unit names, each channel's range, and how the session warns. The main thread calls these; an
// implementation guards what its report thread reads while they run.
class ISensorWarningsSession {
 public:
  virtual ~ISensorWarningsSession() = default;

  // The session letter ('A' + index) and colour that title and mark the dialog.
  virtual char SessionLetter() const = 0;
  virtual TColor SessionColor() const = 0;

  // The channels the sensor delivers (at most 24); 0 while the device is not known.
  virtual int SensorChannelCount() const = 0;
  // Channels 1..SensorChannelCount().
  virtual TSensorChannelInfo SensorChannelInfo(int k) const = 0;

  // The range of channel k (1..24), as the sensor device keeps it.
  virtual TSensorRangeInfo GetRangeInfo(int k) const = 0;
  virtual void SetRangeInfo(int k, const TSensorRangeInfo& info) = 0;

  virtual TSensorAlarm GetSensorAlarm() const = 0;
  // Also resets the session's violation counter and the time of its last warning, so the new
  // definition counts from its first report.
  virtual void SetSensorAlarm(const TSensorAlarm& alarm) = 0;
};

}  // namespace zyn
