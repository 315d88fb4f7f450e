#pragma once

#include <span>
#include <string>
#include <string_view>

#include "logging/SamplerSink.h"

// The outputs a data store hands its results to after each report: the logging engine
// (TSamplerSink, logging/SamplerSink.h), the clock warnings and the local TCP data server. A
// store holds a plain pointer to each; a null pointer means that output is off. They are called
// on the report thread with the store lock held; an implementation guards its own state and
// never takes a store lock (lock order: store, then output).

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

// The lines a session's local TCP data server sends to its subscribers.
class TTcpLogOutput {
 public:
  virtual ~TTcpLogOutput() = default;
  // One line of log type `logType` (0 phase, 1 frequency, 2 phase difference, 3 GTV, 4 GTV
  // difference, 5 phase difference to channel n-1) of source `sourceId`.
  virtual void ReportLog(int sourceId, std::string_view text, int logType) = 0;
};

}  // namespace zyn
