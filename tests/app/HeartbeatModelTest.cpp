/*
 * Checks how THeartbeatModel turns heartbeat texts into table rows of 13 columns: a caption
 * followed by up to twelve semicolon-separated words. Rows come from raw texts or from a
 * TQDM_DataManagement store, and a repeated or empty heartbeat adds no row. Each word column can
 * show hex or decimal, and only the newest rows up to a limit are kept. The limit entry is
 * validated, and column formats, widths, limit and scroll state go through TAppSettings under a
 * window prefix. RowTexts and Captions read the model only through CellText and RowCount.
 */
#include "app/HeartbeatModel.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/App_Settings.h"
#include "data/QDM_DataManagement.h"

namespace zyn {
namespace {

// Keys are this prefix plus a setting name, for example "View_3_ColumnFormat", so one settings
// file can hold several windows.
constexpr const char* kPrefix = "View_3_";

// Returns the text of every column of one row, so a whole row can be compared as one vector.
std::vector<std::string> RowTexts(const THeartbeatModel& model, std::size_t row) {
  std::vector<std::string> texts;
  for (int column = 0; column < THeartbeatModel::kColumnCount; ++column) {
    texts.push_back(model.CellText(row, column));
  }
  return texts;
}

// Returns the column-0 caption of each row from oldest to newest, which shows which heartbeats
// were kept and in what order.
std::vector<std::string> Captions(const THeartbeatModel& model) {
  std::vector<std::string> captions;
  for (std::size_t row = 0; row < model.RowCount(); ++row) {
    captions.push_back(model.CellText(row, 0));
  }
  return captions;
}

TEST(HeartbeatModelTest, SplitsTheTextIntoCaptionAndUpToTwelveWordColumns) {
  THeartbeatModel model;
  // Builds a caption with leading spaces and then 13 words, the i-th ending in the digit i % 10.
  // Word 12 is therefore "00000002" and word 13 is "00000003", and the 13th word has no column.
  std::string thirteenWords = "  1.234.567";
  for (int i = 1; i <= 13; ++i) thirteenWords += ";0000000" + std::to_string(i % 10);
  ASSERT_TRUE(model.TakeHeartbeat(thirteenWords));
  const std::vector<std::string> row = RowTexts(model, 0);
  // The leading spaces of the caption are gone from the cell.
  EXPECT_EQ(row[0], "1.234.567");
  EXPECT_EQ(row[1], "00000001");
  // Column 12 holds the twelfth word, and the thirteenth word is dropped.
  EXPECT_EQ(row[12], "00000002");

  // A caption made only of spaces comes out empty, and the empty field between ";;" keeps its
  // place as an empty cell in column 2.
  ASSERT_TRUE(model.TakeHeartbeat("         ;00000009;;0000000A"));
  EXPECT_EQ(RowTexts(model, 1), (std::vector<std::string>{"", "00000009", "", "0000000A", "", "",
                                                          "", "", "", "", "", "", ""}));
  // A row or column past the end reads as empty text instead of failing.
  EXPECT_EQ(model.CellText(2, 1), "");
  EXPECT_EQ(model.CellText(0, THeartbeatModel::kColumnCount), "");
  EXPECT_EQ(THeartbeatModel::ColumnTitle(0), "DeviceMs");
  EXPECT_EQ(THeartbeatModel::ColumnTitle(4), "# FPGA Pck");
  EXPECT_EQ(THeartbeatModel::ColumnTitle(12), "6 high");
}

TEST(HeartbeatModelTest, OneRowPerNewHeartbeatAndNoneForARepeatOrAnEmptyText) {
  THeartbeatModel model;
  // Of these five texts, the empty one and the two exact repeats add nothing, so only "500" and
  // "1.000" become rows.
  const std::vector<std::string> cycles = {
      "", "500;00000001", "500;00000001", "1.000;00000002", "1.000;00000002",
  };
  EXPECT_EQ(model.TakeHeartbeats(cycles), 2);
  EXPECT_EQ(Captions(model), (std::vector<std::string>{"500", "1.000"}));

  model.Clear();
  // Clear drops the rows but keeps the last heartbeat taken, so the same text is still a repeat.
  EXPECT_FALSE(model.TakeHeartbeat("1.000;00000002")) << "a cleared heartbeat does not come back";
  EXPECT_TRUE(model.TakeHeartbeat("1.500;00000003"));
  EXPECT_EQ(model.RowCount(), 1u);
}

TEST(HeartbeatModelTest, TakesEachNewHeartbeatOfTheStoreOnce) {
  auto store = std::make_shared<TQDM_DataManagement>(-1, 0, false);
  THeartbeatModel model;
  EXPECT_FALSE(model.TakeHeartbeatOf(*store)) << "no heartbeat yet";
  // The caption shows the number passed with the heartbeat, grouped with dots (1234567 becomes
  // "1.234.567"), not the text's first field "7EFF".
  store->AddHeartbeat("7EFF;00000007;00000010", 1234567);
  EXPECT_TRUE(model.TakeHeartbeatOf(*store));
  // The store still holds the same heartbeat, so a second poll adds no row.
  EXPECT_FALSE(model.TakeHeartbeatOf(*store)) << "the next display cycle sees the same heartbeat";
  store->AddHeartbeat("7EFF;00000008;00000020", 1234867);
  EXPECT_TRUE(model.TakeHeartbeatOf(*store));
  EXPECT_EQ(Captions(model), (std::vector<std::string>{"1.234.567", "1.234.867"}));
  // The words after the first field fill columns 1 and 2, so column 2 of the second row is
  // "00000020".
  EXPECT_EQ(model.CellText(1, 2), "00000020");
}

TEST(HeartbeatModelTest, HeaderClickedTwiceShowsDecimalThenHexAgain) {
  THeartbeatModel model;
  // Row 0 mixes valid 8-digit hex, a short field, an 8-character field with a non-hex letter, and
  // lowercase hex. This lets the later toggles show which fields convert.
  model.TakeHeartbeat("500;0000001A;FFFFFFFF;12AB;0000001g;0000ffff");
  model.TakeHeartbeat("1.000;0000001B;00000000");

  ASSERT_TRUE(model.ToggleColumnFormat(1));
  EXPECT_TRUE(model.ColumnDecimal(1));
  // "0000001A" is 26 in decimal and "0000001B" is 27, and the toggle converts every row of the
  // column.
  EXPECT_EQ(model.CellText(0, 1), "26");
  EXPECT_EQ(model.CellText(1, 1), "27");
  EXPECT_EQ(model.CellText(0, 2), "FFFFFFFF") << "other columns keep their format";

  ASSERT_TRUE(model.ToggleColumnFormat(1));
  EXPECT_FALSE(model.ColumnDecimal(1));
  EXPECT_EQ(model.CellText(0, 1), "0000001A");
  EXPECT_EQ(model.CellText(1, 1), "0000001B");

  // Fields that are not 8 hexadecimal digits stay as they are; either letter case converts.
  for (const int column : {2, 3, 4, 5}) model.ToggleColumnFormat(column);
  // "FFFFFFFF" converts to 4294967295, the full unsigned 32-bit range.
  EXPECT_EQ(RowTexts(model, 0)[2], "4294967295");
  EXPECT_EQ(RowTexts(model, 0)[3], "12AB");
  EXPECT_EQ(RowTexts(model, 0)[4], "0000001g");
  // Lowercase "0000ffff" converts to 65535.
  EXPECT_EQ(RowTexts(model, 0)[5], "65535");
  // Row 1 has only two words, so column 3 has nothing to convert.
  EXPECT_EQ(RowTexts(model, 1)[3], "") << "a missing field stays empty";

  // A row arriving while the column is decimal comes in decimal.
  model.TakeHeartbeat("1.500;0000001C;00000010");
  // "00000010" arrives in column 2, which is already decimal, and shows as 16.
  EXPECT_EQ(model.CellText(2, 2), "16");
}

TEST(HeartbeatModelTest, DeviceMsAndColumnsOutsideDoNotToggle) {
  THeartbeatModel model;
  // The caption looks like 8 hex digits, but column 0 never converts.
  model.TakeHeartbeat("00000010;00000010");
  // Column 0 and both out-of-range indices refuse the toggle and never report decimal.
  for (const int column : {0, -1, THeartbeatModel::kColumnCount}) {
    EXPECT_FALSE(model.ToggleColumnFormat(column)) << column;
    EXPECT_FALSE(model.ColumnDecimal(column)) << column;
  }
  EXPECT_EQ(model.CellText(0, 0), "00000010");
}

TEST(HeartbeatModelTest, LimitKeepsTheNewestRows) {
  THeartbeatModel model;
  // The default limit is 100 rows.
  EXPECT_EQ(model.Limit(), 100);
  // Taking 105 distinct heartbeats pushes out the oldest five, so the first kept caption is "6".
  for (int i = 1; i <= 105; ++i) model.TakeHeartbeat(std::to_string(i) + ";00000001");
  ASSERT_EQ(model.RowCount(), 100u);
  EXPECT_EQ(model.CellText(0, 0), "6");
  EXPECT_EQ(model.CellText(99, 0), "105");

  // Lowering the limit to 3 trims the table at once to the newest three rows.
  const THeartbeatModel::TLimitEntryResult result = model.ApplyLimitEntry("3");
  EXPECT_TRUE(result.Accepted);
  EXPECT_FALSE(result.Beep);
  EXPECT_EQ(result.Text, "3");
  EXPECT_EQ(Captions(model), (std::vector<std::string>{"103", "104", "105"}));
  // With the limit at 3, a new row pushes out "103".
  model.TakeHeartbeat("106;00000001");
  EXPECT_EQ(Captions(model), (std::vector<std::string>{"104", "105", "106"}));
}

// The limit entry accepts whole numbers from 1 to 100000. Anything else beeps, keeps the old limit
// and resets the entry text to it.
TEST(HeartbeatModelTest, LimitEntryTakesOneToHundredThousandElseBeepsAndKeeps) {
  struct Case {
    const char* text;
    bool accepted;
    int limit;
  };
  const std::vector<Case> cases = {
      {"1", true, 1},     {"100000", true, 100000}, {"250", true, 250},
      {"0", false, 250},  {"100001", false, 250},   {"", false, 250},
      {"-5", false, 250}, {"12a", false, 250},      {"99999999999999999999", false, 250},
  };
  THeartbeatModel model;
  // Sets the baseline of 250. The last accepted case is also "250", so every rejected case that
  // follows must leave 250 in force.
  model.ApplyLimitEntry("250");
  for (const Case& c : cases) {
    // Before each accepted case the limit is set back to 250, so each accepted value shows as a
    // change from the same start.
    if (c.accepted) model.ApplyLimitEntry("250");
    const THeartbeatModel::TLimitEntryResult result = model.ApplyLimitEntry(c.text);
    EXPECT_EQ(result.Accepted, c.accepted) << c.text;
    EXPECT_EQ(result.Beep, !c.accepted) << c.text;
    EXPECT_EQ(model.Limit(), c.limit) << c.text;
    // After a rejected entry such as "12a", the entry text goes back to "250".
    EXPECT_EQ(result.Text, std::to_string(c.limit)) << "the entry shows the limit in force";
  }
  // Only digits pass the key filter, so a sign or a letter cannot be typed.
  EXPECT_TRUE(THeartbeatModel::LimitEntryKeyAccepted('7'));
  EXPECT_FALSE(THeartbeatModel::LimitEntryKeyAccepted('-'));
  EXPECT_FALSE(THeartbeatModel::LimitEntryKeyAccepted('a'));
}

TEST(HeartbeatModelTest, SettingsRoundTripUnderTheWindowPrefix) {
  THeartbeatModel model;
  model.ToggleColumnFormat(1);
  model.ToggleColumnFormat(12);
  model.SetColumnWidth(0, 90);
  model.SetColumnWidth(5, 40);
  model.ApplyLimitEntry("500");
  model.SetScrollDown(false);

  TAppSettings settings;
  model.SaveSettings(settings, kPrefix);
  // There is one flag per column in column order, with '1' at the two toggled columns 1 and 12.
  EXPECT_EQ(settings.FindValue("View_3_ColumnFormat"), "0100000000001");
  // Widths are joined with ';' in column order, and untouched columns keep the default of 72.
  EXPECT_EQ(settings.FindValue("View_3_ColumnWidth"), "90;72;72;72;72;40;72;72;72;72;72;72;72");
  EXPECT_EQ(settings.FindValue("View_3_Limit"), "500");

  THeartbeatModel restored;
  restored.ReadSettings(settings, kPrefix);
  EXPECT_TRUE(restored.ColumnDecimal(1));
  EXPECT_TRUE(restored.ColumnDecimal(12));
  EXPECT_FALSE(restored.ColumnDecimal(2));
  EXPECT_EQ(restored.ColumnWidth(0), 90);
  EXPECT_EQ(restored.ColumnWidth(5), 40);
  EXPECT_EQ(restored.Limit(), 500);
  // The scroll state is not among the three keys checked above, yet it survives the round trip.
  EXPECT_FALSE(restored.ScrollDown());

  TAppSettings again;
  restored.SaveSettings(again, kPrefix);
  EXPECT_EQ(again.Lines(), settings.Lines()) << "a second save is identical";
}

TEST(HeartbeatModelTest, BadSettingsEntriesTakeDefaults) {
  TAppSettings settings;
  // "1x1" puts '1' on column 0, 'x' on column 1 and '1' on column 2, and gives no flag for the
  // later columns.
  settings.SetValue("View_3_ColumnFormat", "1x1");
  // Bad or out-of-range widths ("abc", -4, 0, empty, 99999999) fall back to 72. The 13 columns
  // take only the first 13 fields, so the trailing 67 and 68 are ignored.
  settings.SetValue("View_3_ColumnWidth", "abc;-4;0;55;;99999999;60;61;62;63;64;65;66;67;68");
  settings.SetValue("View_3_Limit", "0");
  THeartbeatModel model;
  model.ReadSettings(settings, kPrefix);
  EXPECT_FALSE(model.ColumnDecimal(0)) << "DeviceMs is never decimal";
  EXPECT_FALSE(model.ColumnDecimal(1));
  EXPECT_TRUE(model.ColumnDecimal(2));
  // Column 1's 'x' is not '1' and reads as false, while column 2's '1' reads as decimal.
  EXPECT_FALSE(model.ColumnDecimal(3)) << "a missing flag is the default";
  const std::vector<int> expected = {72, 72, 72, 55, 72, 72, 60, 61, 62, 63, 64, 65, 66};
  for (int column = 0; column < THeartbeatModel::kColumnCount; ++column) {
    EXPECT_EQ(model.ColumnWidth(column), expected[static_cast<std::size_t>(column)]) << column;
  }
  // A stored limit of 0 is outside 1..100000 and gives the default 100.
  EXPECT_EQ(model.Limit(), 100);

  for (const char* limit : {"100001", "many", ""}) {
    settings.SetValue("View_3_Limit", limit);
    // Setting the limit to 7 first shows that a bad stored limit resets to the default 100 rather
    // than keeping the current value.
    model.ApplyLimitEntry("7");
    model.ReadSettings(settings, kPrefix);
    EXPECT_EQ(model.Limit(), 100) << limit;
  }

  TAppSettings empty;
  // Reading empty settings resets the scroll state, widths and decimal flags to their defaults,
  // not just missing keys.
  model.ReadSettings(empty, kPrefix);
  EXPECT_TRUE(model.ScrollDown());
  EXPECT_EQ(model.ColumnWidth(12), THeartbeatModel::kDefaultColumnWidth);
  EXPECT_FALSE(model.ColumnDecimal(2));
}

}  // namespace
}  // namespace zyn
