#pragma once

#include <span>
#include <string>

// The outputs a data store hands its results to after each report. They are called on the
// report thread with the store lock held; an implementation guards its own state and never
// takes a store lock. The store's other outputs join this header as they are built.

namespace zyn {

// The clock warnings of a counter session.
class TClockAlarmCheck {
 public:
  virtual ~TClockAlarmCheck() = default;
  // Checks the frequencies (Hz) of channels 1..n, channel 1 first. Both texts are emptied
  // first; a non-empty `alarmText` is this report's warning, a non-empty `alarmOkText` its
  // all-clear.
  virtual void CheckFrequencies(std::span<const double> frequencies, std::string& alarmText,
                                std::string& alarmOkText) = 0;
  // True when channel `kanal` (1..24) is watched and `frequency`, a number other than 0, lies
  // outside its limits: a window shows the value as a warning.
  virtual bool CheckFrequency(int kanal, double frequency) const = 0;
  // Warnings go into the log files too.
  virtual bool LogAlarm() const = 0;
};

}  // namespace zyn
