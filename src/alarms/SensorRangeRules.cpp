/*
 * Converts between a sensor session's ranges and warning definition and the text form of its
 * warning dialog. SensorRangeFormOf builds one row per channel, with cells that hold a number and
 * a unit, plus the repeat, idle and log fields. ReadSensorRangeForm parses the form back, stopping
 * at the first bad cell or field and reporting its row and entry so that a dialog can focus it. A
 * refused result carries no ranges.
 */
#include "alarms/SensorRangeRules.h"

#include <algorithm>
#include <cmath>

#include "alarms/ClockAlarmRules.h"
#include "base/Text.h"

namespace zyn {

namespace {

// The number part of a cell: trimmed and cut at the first blank, so the unit falls away.
std::string_view NumberPart(std::string_view cell) {
  // Example: "  12.5 °C " is trimmed to "12.5 °C" and cut to "12.5"; a cell without a blank is
  // taken whole.
  const std::string_view text = TrimBlanksAndControls(cell);
  return text.substr(0, text.find(' '));
}

std::optional<double> CellNumber(std::string_view cell) {
  const auto value = ParseDouble(NumberPart(cell));
  // NaN is refused just like unreadable text.
  if (!value || std::isnan(*value)) return std::nullopt;
  return value;
}

// A refused form carries no ranges; channel 0 stands for the fields below the grid.
TSensorRangeResult Refused(const TSensorRangeRow& row, int index, TSensorRangeField field,
                           const std::string& text) {
  TSensorRangeResult result;
  // The message names the channel number, while Row is the 0-based form index. For example, row
  // index 2 of channel 3 gives "Channel 3: ..." with Row 2.
  result.Error = "Channel " + std::to_string(row.Channel) + ": " + text;
  result.Row = index;
  result.Field = field;
  return result;
}

// Row stays -1 here, which marks the repeat and idle fields below the grid.
TSensorRangeResult RefusedField(TSensorRangeField field, const std::string& text) {
  TSensorRangeResult result;
  result.Error = text;
  result.Field = field;
  return result;
}

}  // namespace

std::string RangeCellText(double value, std::string_view unit, const TFormatSettings& format) {
  // An empty unit leaves a trailing blank, which NumberPart trims away again when the cell is
  // read.
  return FormatGeneral(value, format.DecimalSeparator) + " " + std::string(unit);
}

TSensorRangeForm SensorRangeFormOf(std::span<const TSensorRangeInfo> ranges,
                                   std::span<const TSensorChannelInfo> channels,
                                   const TSensorAlarm& alarm, std::string_view letter,
                                   const TFormatSettings& format) {
  TSensorRangeForm form;
  // Letter "A" gives the title "[A] Sensor Warnings".
  form.Title = "[" + std::string(letter) + "] Sensor Warnings";
  // Rows exist only for channels that have both a range and a description.
  const std::size_t rows = std::min(ranges.size(), channels.size());
  for (std::size_t i = 0; i < rows; ++i) {
    const TSensorChannelInfo& channel = channels[i];
    form.Rows.push_back({static_cast<int>(i + 1), channel.Signal,
                         RangeCellText(ranges[i].Minimum, channel.Unit, format),
                         RangeCellText(ranges[i].Maximum, channel.Unit, format), ranges[i].Warn});
  }
  form.RepeatText = std::to_string(alarm.RepeatCount);
  form.IdleText = std::to_string(alarm.IdleTime);
  form.LogAlarm = alarm.LogAlarm;
  return form;
}

TSensorRangeResult ReadSensorRangeForm(const TSensorRangeForm& form) {
  TSensorRangeResult result;
  for (std::size_t i = 0; i < form.Rows.size(); ++i) {
    const TSensorRangeRow& row = form.Rows[i];
    const int index = static_cast<int>(i);
    const auto minimum = CellNumber(row.MinCell);
    if (!minimum) {
      // The first bad row ends reading; ranges of earlier rows are dropped because a fresh result
      // is returned.
      return Refused(row, index, TSensorRangeField::Min,
                     "Invalid floating point input = " + row.MinCell);
    }
    const auto maximum = CellNumber(row.MaxCell);
    if (!maximum) {
      return Refused(row, index, TSensorRangeField::Max,
                     "Invalid floating point input = " + row.MaxCell);
    }
    // Equal limits are accepted. The message quotes only the number parts: a minimum of "20 °C"
    // and a maximum of "10 °C" give "Channel k: Min(20) > Max(10)", with the focus on Min.
    if (*minimum > *maximum) {
      return Refused(row, index, TSensorRangeField::Min,
                     "Min(" + std::string(NumberPart(row.MinCell)) + ") > Max(" +
                         std::string(NumberPart(row.MaxCell)) + ")");
    }
    result.Ranges.push_back({*minimum, *maximum, row.Warn});
  }
  std::string error;
  // The fields below the grid are read only after every row has passed, and one error string is
  // shared by both fields.
  const auto repeat = ParseIntegerField(form.RepeatText, 1, error);
  if (!repeat) return RefusedField(TSensorRangeField::Repeat, error);
  const auto idle = ParseIntegerField(form.IdleText, 0, error);
  if (!idle) return RefusedField(TSensorRangeField::Idle, error);
  result.Alarm = {*repeat, *idle, form.LogAlarm};
  return result;
}

}  // namespace zyn
