/*
 * Tests the helpers that build an editable form from sensor ranges, channel names and units, and
 * the alarm definition, and that read an edited form back into a TSensorRangeResult. Numbers in
 * the form follow the given separators and carry the channel's unit. The second test shows that
 * each bad entry yields a fixed error text, the row and field to point at, and an empty Ranges
 * list.
 */
#include "alarms/SensorRangeRules.h"

#include <gtest/gtest.h>

#include <vector>

namespace zyn {
namespace {

// The first separator is the decimal mark and the second the thousands mark, as "-10,5 °C" shows.
const TFormatSettings kGerman{',', '.'};

TEST(SensorRangeRulesTest, TheFormShowsNumbersWithUnitsAndReadsThemBack) {
  const std::vector<TSensorRangeInfo> ranges = {{-10.5, 40.0, true}, {20.0, 80.0, false}};
  const std::vector<TSensorChannelInfo> channels = {{"Temperature", "°C"}, {"Humidity", "%"}};
  // The session letter appears in brackets in the title. The alarm values pass through unchanged
  // and come back in result.Alarm.
  TSensorRangeForm form = SensorRangeFormOf(ranges, channels, {3, 7, true}, "C", kGerman);
  EXPECT_EQ(form.Title, "[C] Sensor Warnings");
  ASSERT_EQ(form.Rows.size(), 2U);
  EXPECT_EQ(form.Rows[0].MinCell, "-10,5 °C");
  EXPECT_EQ(form.Rows[1].Signal, "Humidity");
  // A leading space and a '.' decimal mark are accepted on reading, even though the form was built
  // with ','.
  form.Rows[1].MaxCell = " 95.5 %";
  form.Rows[1].Warn = true;
  const TSensorRangeResult result = ReadSensorRangeForm(form);
  ASSERT_EQ(result.Error, "");
  EXPECT_DOUBLE_EQ(result.Ranges[0].Minimum, -10.5);
  EXPECT_DOUBLE_EQ(result.Ranges[1].Maximum, 95.5);
  EXPECT_TRUE(result.Ranges[1].Warn);
  EXPECT_EQ(result.Alarm.RepeatCount, 3);
  EXPECT_EQ(result.Alarm.IdleTime, 7);
  EXPECT_TRUE(result.Alarm.LogAlarm);
}

// Row 1 is channel 2, and the message counts channels from 1. Min greater than max is reported on
// the Min field, and the error text quotes the cells as typed ("2,5"). An empty cell is invalid.
// The repeat field belongs to no row, so Row is -1.
TEST(SensorRangeRulesTest, ErrorsNameTheChannel) {
  const std::vector<TSensorRangeInfo> ranges = {{0.0, 1.0, true}, {0.0, 1.0, true}};
  const std::vector<TSensorChannelInfo> channels = {{"T", "K"}, {"H", "%"}};
  const TSensorRangeForm shown = SensorRangeFormOf(ranges, channels, {}, "A", kGerman);
  struct BadCase {
    const char* Min;
    const char* Max;
    const char* Repeat;
    const char* Error;
    int Row;
    TSensorRangeField Field;
  };
  const BadCase cases[] = {
      {"warm K", "1 %", "5", "Channel 2: Invalid floating point input = warm K", 1,
       TSensorRangeField::Min},
      {"0 %", "", "5", "Channel 2: Invalid floating point input = ", 1, TSensorRangeField::Max},
      {"5 %", "2,5 %", "5", "Channel 2: Min(5) > Max(2,5)", 1, TSensorRangeField::Min},
      {"0 %", "1 %", "x", "Invalid integer input x", -1, TSensorRangeField::Repeat},
  };
  for (const BadCase& c : cases) {
    // Each case starts from a fresh copy of the form, so earlier edits do not carry over.
    TSensorRangeForm form = shown;
    form.Rows[1].MinCell = c.Min;
    form.Rows[1].MaxCell = c.Max;
    form.RepeatText = c.Repeat;
    const TSensorRangeResult result = ReadSensorRangeForm(form);
    EXPECT_EQ(result.Error, c.Error);
    EXPECT_EQ(result.Row, c.Row) << c.Error;
    EXPECT_EQ(result.Field, c.Field) << c.Error;
    EXPECT_TRUE(result.Ranges.empty());
  }
}

}  // namespace
}  // namespace zyn
