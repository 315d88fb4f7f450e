#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "alarms/SensorAlarmCheck.h"
#include "base/NumberFormat.h"

// The rules of the sensor warning dialog, without the dialog.

namespace zyn {

struct TSensorRangeRow {
  int Channel = 0;
  std::string Signal;
  std::string MinCell;
  std::string MaxCell;
  bool Warn = false;
};

struct TSensorRangeForm {
  std::string Title;
  std::vector<TSensorRangeRow> Rows;
  std::string RepeatText;
  std::string IdleText;
  bool LogAlarm = false;
};

// One channel as the device describes it.
struct TSensorChannelInfo {
  std::string Signal;
  std::string Unit;
};

// The entry of a form that was refused, so that a dialog can put the focus on it.
enum class TSensorRangeField { None, Min, Max, Repeat, Idle };

struct TSensorRangeResult {
  // Empty when the form is right; then Ranges and Alarm hold its content.
  std::string Error;
  // With an error: the index into the form's rows (-1 for a field below them) and the entry.
  int Row = -1;
  TSensorRangeField Field = TSensorRangeField::None;
  std::vector<TSensorRangeInfo> Ranges;
  TSensorAlarm Alarm;
};

// "12.5 °C": the number in the window format, a blank and the unit.
std::string RangeCellText(double value, std::string_view unit, const TFormatSettings& format);
TSensorRangeForm SensorRangeFormOf(std::span<const TSensorRangeInfo> ranges,
                                   std::span<const TSensorChannelInfo> channels,
                                   const TSensorAlarm& alarm, std::string_view letter,
                                   const TFormatSettings& format);
// Each Min/Max cell is read up to its first blank. Errors: "Channel " + k + ": Invalid
// floating point input = " + cell, "Channel " + k + ": Min(" + min + ") > Max(" + max + ")",
// "Invalid integer input " + text.
TSensorRangeResult ReadSensorRangeForm(const TSensorRangeForm& form);

}  // namespace zyn
