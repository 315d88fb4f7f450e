/*
 * Tests the rules for big popup messages. These cover how an entry's text loses its leading report
 * code and gains the source letter, how long text wraps, the rows and colours the popup dialog
 * shows, and how a row toggles its message.
 */
#include "alarms/BigMessageRules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/FakeClock.h"

namespace zyn {
namespace {

// Builds a big notification with one code and one text line.
std::shared_ptr<TNotification> Entry(int source, int code, std::string text) {
  auto entry = std::make_shared<TNotification>();
  entry->Notify = TNotifyType::ntBig;
  entry->SourceIndex = source;
  entry->Codes = {code};
  entry->Lines = {std::move(text)};
  return entry;
}

TEST(BigMessageRulesTest, ThePopupTextLosesTheReportCodeAndGetsTheSourceLetter) {
  // Session index 1 has the letter "B".
  const std::vector<TNotifySession> sessions = {{1, "B", "", 0}};
  struct TextCase {
    int Source;
    int Code;
    const char* Text;
    const char* Expected;
  };
  // The leading code is cut only when it matches the entry's code (code 31 keeps "7FF9;"). A cut
  // text of only part of the code, or of the code with nothing after it, leaves just the letter.
  // The logger source gets no letter.
  const TextCase cases[] = {
      {1, 0x7FF9, "7FF9; 10MHz Reference invalid", "B: 10MHz Reference invalid"},
      {1, 0x7F22, "7F22: Count failure", "B: Count failure"},
      {1, 0x7FFF, "7FF", "B:"},
      {1, 0x7FFF, "7FFF;", "B:"},
      {1, 31, "7FF9; kept", "B: 7FF9; kept"},
      {kLoggerSource, 92, "Logfile closed", "Logfile closed"},
  };
  for (const TextCase& c : cases) {
    const auto entry = Entry(c.Source, c.Code, c.Text);
    EXPECT_EQ(BigMessageLines(entry, sessions), std::vector<std::string>{c.Expected}) << c.Text;
  }
}

TEST(BigMessageRulesTest, LongTextsWrapAtBlanksIntoLinesOfEightyCharacters) {
  const std::string word(30, 'w');
  // 30 + 1 + 30 = 61 fits, but a third word would make 92, so it moves on; the 170 x's have no
  // blank and are cut hard into 80, 80 and 10.
  const auto lines = WrapText(word + " " + word + " " + word + " " + std::string(170, 'x'), 80);
  ASSERT_EQ(lines.size(), 5U);
  EXPECT_EQ(lines[0], word + " " + word);
  EXPECT_EQ(lines[1], word);
  EXPECT_EQ(lines[2], std::string(80, 'x'));
  EXPECT_EQ(lines[4], std::string(10, 'x'));
  const std::string umlauts(80, 'a');
  // The first character takes two bytes, giving 81 bytes but 80 characters, which still fit one
  // line.
  EXPECT_EQ(WrapText("\xC3\xA4" + umlauts.substr(1), 80).size(), 1U) << "characters, not bytes";
  // CR/LF ends a line.
  EXPECT_EQ(WrapText("one\r\ntwo", 80), (std::vector<std::string>{"one", "two"}));
}

TEST(BigMessageRulesTest, TheDialogListsPopupsAndTogglingSilencesThem) {
  test::FakeClock clock;
  TNotificationList list(clock, "host");
  // Session 0 has letter "A" and the colour expected in its row.
  list.UpdateSessionList({{0, "A", "", 0x00123456}});
  TMessageItem warning;
  warning.sIndex = 0;
  warning.MsgType = TMsgType::mtWarning;
  warning.Code = 41;
  warning.Text = "Frequency warning on channel 1";
  list.NotifyMessage(warning);
  TMessageItem error;
  error.Text = "Logfile closed";
  // This item sets no source and its row shows "All".
  list.NotifyMessage(error);
  const auto rows = BigNotifyRows(list);
  ASSERT_EQ(rows.size(), 2U);
  EXPECT_EQ(rows[0].Source, "A");
  EXPECT_EQ(rows[0].SourceColor, 0x00123456U);
  EXPECT_EQ(rows[0].Type, "W");
  EXPECT_EQ(rows[0].TypeColor, BigMessageColor(TMsgType::mtWarning));
  EXPECT_EQ(rows[1].Source, "All");
  EXPECT_EQ(rows[1].Type, "E");
  EXPECT_EQ(rows[1].Message, "Logfile closed");
  // A row's entry leads back to the message item, whose link sees the change.
  SetPopupEnabled(rows[0].Entry, false);
  EXPECT_FALSE(warning.Link.lock()->enabled);
  EXPECT_EQ(BigMessageColor(TMsgType::mtError), 0x000000FFU);
  EXPECT_EQ(BigMessageColor(TMsgType::mtInfo), 0U);
}

}  // namespace
}  // namespace zyn
