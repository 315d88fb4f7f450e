/*
 * Tests how TMessageRowBuilder turns a TMessageList into display rows. The list is visited newest
 * first and each item is offered to the builder, and TakeRows returns the rows oldest first with a
 * date row ahead of each day's messages. A row limit drops the oldest rows, but never a message
 * without its date row. The tests also cover filter masks, the pop-up decision by sequence number
 * and the saved text, which is compared with a golden file.
 */
#include "ui/MessageRows.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "app/MessageList.h"
#include "support/FakeClock.h"
#include "support/TempFolder.h"

namespace zyn {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

constexpr TMsgType E = TMsgType::mtError;
constexpr TMsgType W = TMsgType::mtWarning;
constexpr TMsgType I = TMsgType::mtInfo;
constexpr int kSecondsPerDay = 86400;

// The fake clock starts on 2025-12-09 at 12:00:00.
class MessageRowsTest : public ::testing::Test {
 protected:
  // Converts seconds to the clock's milliseconds in 64-bit arithmetic.
  void AdvanceSeconds(int seconds) { clock.AdvanceMs(seconds * 1000LL); }
  void Add(TMsgType type, const std::string& text, int source = 0, int code = 9) {
    list.Add(source, code, 0, text, type, false);
  }

  // A refresh over the list as the window does it: newest first, until the builder has enough.
  std::vector<TMessageRow> Rows(int limit = kMessageRowLimit, unsigned filter = kMessageFilterAll) {
    // The third argument is the last seen sequence. The pop-up cases show that an item counts as
    // new when its Sequence is greater, so 0 treats every message as new.
    TMessageRowBuilder builder(limit, filter, 0);
    list.VisitNewestFirst([&builder](const TMessageItem& item) { return builder.Offer(item); });
    return builder.TakeRows();
  }
  // Date rows are wrapped in brackets so the expectations can tell them apart from message texts.
  static std::vector<std::string> Texts(const std::vector<TMessageRow>& rows) {
    std::vector<std::string> texts;
    for (const TMessageRow& row : rows)
      texts.push_back(row.IsDate ? "[" + row.Text + "]" : row.Text);
    return texts;
  }
  static std::vector<std::string> Times(const std::vector<TMessageRow>& rows) {
    std::vector<std::string> times;
    for (const TMessageRow& row : rows) times.push_back(row.TimeText);
    return times;
  }

  test::FakeClock clock;
  // Every source gets the same colour here, 0x00FF8000.
  TMessageList list{clock, nullptr, [](int) { return 0x00FF8000u; }};
};

// The default limit is 100 rows: one date row plus the newest 99 messages, so texts 51 to 149. A
// limit of 0 means no limit: 150 messages plus one date row make 151.
TEST_F(MessageRowsTest, ADayOfMessagesShowsTheNewest99UnderOneDateRow) {
  for (int i = 0; i < 150; ++i) {
    Add(W, std::to_string(i));
    AdvanceSeconds(1);
  }
  std::vector<std::string> expected = {"[2025-12-09]"};
  for (int i = 51; i < 150; ++i) expected.push_back(std::to_string(i));
  EXPECT_THAT(Texts(Rows()), ElementsAreArray(expected));
  EXPECT_EQ(Rows(0).size(), 151u) << "no limit";
}

// Date rows carry no time. The first message shows 12:00:00, and the second is blank because it
// falls in the same second. On the next day the time shows again after the new date row.
TEST_F(MessageRowsTest, ATimeShowsOnlyWhereItDiffersFromTheRowAbove) {
  Add(W, "first");
  Add(W, "same second");
  AdvanceSeconds(1);
  Add(W, "next second");
  AdvanceSeconds(kSecondsPerDay - 1);
  Add(W, "same time next day");
  EXPECT_THAT(Texts(Rows()), ElementsAre("[2025-12-09]", "first", "same second", "next second",
                                         "[2025-12-10]", "same time next day"));
  EXPECT_THAT(Times(Rows()), ElementsAre("", "12:00:00", "", "12:00:01", "", "12:00:00"));
}

// The two "Data lost" errors become one row with its count in parentheses, even though they are 10
// seconds apart.
TEST_F(MessageRowsTest, AMergedMessageShowsItsCount) {
  Add(E, "Data lost");
  AdvanceSeconds(10);
  Add(E, "Data lost");
  Add(E, "Other");
  EXPECT_THAT(Texts(Rows()), ElementsAre("[2025-12-09]", "Data lost (2)", "Other"));
}

// From these cases, 3 shows errors and warnings and 4 shows infos only. A mask of 0 shows nothing,
// not even a date row.
TEST_F(MessageRowsTest, TheFilterShowsOnlyItsTypes) {
  Add(E, "error");
  Add(W, "warning");
  Add(I, "info");
  const struct {
    unsigned Filter;
    std::vector<std::string> Texts;
  } cases[] = {
      {kMessageFilterAll, {"[2025-12-09]", "error", "warning", "info"}},
      {3, {"[2025-12-09]", "error", "warning"}},
      {4, {"[2025-12-09]", "info"}},
      {0, {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Texts(Rows(kMessageRowLimit, c.Filter)), c.Texts) << c.Filter;
}

// Even an all-ones filter shows none of these type values: no filter match, no pop-up and no row.
TEST_F(MessageRowsTest, ATypeBeyondTheKnownOnesNeverShows) {
  for (const int type : {3, 7, 8, 255}) {
    TMessageItem item;
    item.MsgType = static_cast<TMsgType>(type);
    item.Sequence = 1;
    EXPECT_FALSE(MessageFilterShows(std::numeric_limits<unsigned>::max(), item.MsgType)) << type;
    EXPECT_FALSE(MessageWantsPopup(item, 0, std::numeric_limits<unsigned>::max())) << type;
    TMessageRowBuilder builder(kMessageRowLimit, std::numeric_limits<unsigned>::max(), 0);
    builder.Offer(item);
    EXPECT_TRUE(builder.TakeRows().empty()) << type;
  }
}

// A limit of 10 gives the date row plus the newest nine messages, 11 to 19. A limit of 1 keeps
// only the newest message without its date row. This is the one case where a message stands alone.
TEST_F(MessageRowsTest, ALowerLimitDropsRowsFromTheTop) {
  for (int i = 0; i < 20; ++i) {
    Add(W, std::to_string(i));
    AdvanceSeconds(1);
  }
  EXPECT_THAT(Texts(Rows(10)),
              ElementsAre("[2025-12-09]", "11", "12", "13", "14", "15", "16", "17", "18", "19"));
  // Even the smallest limit shows the newest message.
  EXPECT_THAT(Texts(Rows(1)), ElementsAre("19"));
  EXPECT_EQ(Rows(1)[0].TimeText, "12:00:19");
}

// A message whose date row would pass the limit stays out: every shown message has its date.
TEST_F(MessageRowsTest, AMessageOfAnotherDayThatDoesNotFitWithItsDateRowStaysOut) {
  Add(W, "yesterday");
  AdvanceSeconds(kSecondsPerDay);
  for (const char* text : {"a", "b", "c"}) Add(W, text);
  EXPECT_THAT(Texts(Rows(5)), ElementsAre("[2025-12-10]", "a", "b", "c"));
  EXPECT_THAT(Texts(Rows(6)),
              ElementsAre("[2025-12-09]", "yesterday", "[2025-12-10]", "a", "b", "c"));
}

// Source 1 shows "B" and kLoggerSource shows a blank on white. Code 151 is bold. Clearing the list
// afterwards proves that each row holds its own copy of the message.
TEST_F(MessageRowsTest, AMessageRowCarriesLetterColoursBoldAndACopyOfItsMessage) {
  list.Add(1, 9, 0, "source B error", E, false);
  list.Add(kLoggerSource, 17, 0, "program warning", W, false);
  list.Add(0, 151, 0, "Compatibility adjustments", I, false);
  const std::vector<TMessageRow> rows = Rows();
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_TRUE(rows[0].IsDate);
  EXPECT_EQ(rows[0].Letter, "");
  EXPECT_EQ(rows[0].TimeText, "");

  const struct {
    std::string Letter;
    TColor Background;
    TColor LetterColor;
    TColor TextColor;
    bool Bold;
  } expected[] = {
      {"B", 0x00FF8000, 0x00FFFFFF, 0x000000FF, false},  // blue source, red error text
      {" ", 0x00FFFFFF, 0x00000000, 0x00FF0000, false},  // white program, blue warning text
      {"A", 0x00FF8000, 0x00FFFFFF, 0x00000000, true},   // black info text, 151 bold
  };
  for (std::size_t i = 0; i < 3; ++i) {
    const TMessageRow& row = rows[i + 1];
    EXPECT_EQ(row.Letter, expected[i].Letter) << i;
    EXPECT_EQ(row.Background, expected[i].Background) << i;
    EXPECT_EQ(row.LetterColor, expected[i].LetterColor) << i;
    EXPECT_EQ(row.TextColor, expected[i].TextColor) << i;
    EXPECT_EQ(row.Bold, expected[i].Bold) << i;
  }
  list.Clear();
  EXPECT_EQ(rows[3].Item.Text, "Compatibility adjustments") << "the row keeps its own copy";
  EXPECT_EQ(rows[3].Item.Code, 151);
}

// Sequence 5 is new only against a last seen of 4. An info never pops up. Filter 6 drops errors
// and filter 1 drops warnings, so each type needs its own filter bit to pop up.
TEST_F(MessageRowsTest, OnlyANewMessageThatIsNoInfoAndPassesTheFilterWantsThePopup) {
  TMessageItem item;
  item.Sequence = 5;
  const struct {
    TMsgType Type;
    std::uint64_t LastSeen;
    unsigned Filter;
    bool Popup;
  } cases[] = {
      {I, 4, kMessageFilterAll, false},
      {W, 4, kMessageFilterAll, true},
      {E, 4, kMessageFilterAll, true},
      {W, 5, kMessageFilterAll, false},
      {E, 4, 6, false},
      {W, 4, 1, false},
  };
  for (const auto& c : cases) {
    item.MsgType = c.Type;
    EXPECT_EQ(MessageWantsPopup(item, c.LastSeen, c.Filter), c.Popup)
        << static_cast<int>(c.Type) << " last seen " << c.LastSeen << " filter " << c.Filter;
  }
}

// The rows need only the newest messages, the pop-up all new ones.
TEST_F(MessageRowsTest, ANewWarningBehindAHundredNewInfosStillWantsThePopup) {
  const std::uint64_t lastSeen = list.LastSequence();
  Add(W, "warning");
  for (int i = 0; i < 200; ++i) Add(I, "info " + std::to_string(i));
  TMessageRowBuilder builder(kMessageRowLimit, kMessageFilterAll, lastSeen);
  list.VisitNewestFirst([&builder](const TMessageItem& item) { return builder.Offer(item); });
  EXPECT_TRUE(builder.PopupWanted());
  EXPECT_EQ(builder.NewestSequence(), list.LastSequence());
  EXPECT_EQ(builder.TakeRows().size(), 100u);

  TMessageRowBuilder seen(kMessageRowLimit, kMessageFilterAll, list.LastSequence());
  list.VisitNewestFirst([&seen](const TMessageItem& item) { return seen.Offer(item); });
  EXPECT_FALSE(seen.PopupWanted());
  EXPECT_EQ(seen.NewestSequence(), list.LastSequence());
}

// Written by hand: parts equal to the line above are blanked, the program's letter is a blank.
TEST_F(MessageRowsTest, SavedTextMatchesTheGoldenFile) {
  list.AddWarning(0, 17, 0, "PPI offset larger than interval");
  list.AddInfo(0, 13, 0, "Mode Phase");
  AdvanceSeconds(5);
  list.AddInfo(kLoggerSource, 91, 0, "Logfile opened");
  AdvanceSeconds(1);
  list.AddErrorThread(1, 22, 0, "Reading Report Failed, Connection Closed");
  list.MergeInbox();
  AdvanceSeconds(kSecondsPerDay - 5);
  list.AddError(1, 21, 0, "Reading Report Failed");
  AdvanceSeconds(30);
  list.AddError(1, 21, 0, "Reading Report Failed");
  list.AddError(kLoggerSource, 92, 0, "Logfile closed");

  const std::string golden = test::ReadFileBytes(std::filesystem::path(__FILE__).parent_path() /
                                                 "golden" / "saved_messages.txt");
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(MessagesSaveText(list.Items()), golden);
}

}  // namespace
}  // namespace zyn
