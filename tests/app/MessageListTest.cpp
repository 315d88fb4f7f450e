/*
 * Tests the message list that collects errors, warnings and infos per source, merges repeats,
 * purges on a valid reference clock and hands entering items to a notification list. The fixture
 * wires a fake clock, a notification list whose pop-up hook counts pop-ups, and a colour callback
 * returning a changeable session colour. Tests that need none of these build their own list with a
 * null notification list. Thread variants only queue: items enter on MergeInbox, keep their
 * arrival time for merging and pop up on ShowDeferredPopups, so tests call these in the order a
 * display tick does.
 */
#include "app/MessageList.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>

#include "alarms/NotificationList.h"
#include "support/CapturingDebugConf.h"
#include "support/FakeClock.h"

namespace zyn {
namespace {

using ::testing::ElementsAre;

// Program messages use the logger source, which the debug log shows as [-2] and which gets
// kLoggerColor instead of the session colour.
constexpr int kProgram = kLoggerSource;

class MessageListTest : public ::testing::Test {
 protected:
  MessageListTest() {
    // Counts pop-ups so tests can tell which adds showed one at once and which waited.
    notifications.SetPopupHook([this](const std::weak_ptr<TNotification>&) { ++popups; });
    // Records the text of each item as it enters the list, in entry order.
    list.SetOnAdded([this](const TMessageItem& item) { added.push_back(item.Text); });
  }

  void AdvanceSeconds(int seconds) { clock.AdvanceMs(seconds * 1000LL); }
  std::vector<int> Counts() const {
    std::vector<int> counts;
    for (const TMessageItem& item : list.Items()) counts.push_back(item.Count);
    return counts;
  }
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const TMessageItem& item : list.Items()) texts.push_back(item.Text);
    return texts;
  }

  test::CapturingDebugConf debug;
  test::FakeClock clock;
  TNotificationList notifications{clock, "host"};
  std::uint32_t sessionColor = 0x00123456;
  // The colour callback ignores the source and returns the current sessionColor, so a test can
  // change it and call Recolor.
  TMessageList list{clock, &notifications, [this](int) { return sessionColor; }};
  int popups = 0;
  std::vector<std::string> added;
};

// The add at 10 s merges into count 2; the one at 71 s is 61 s past the merged item, so it starts
// a new item.
TEST_F(MessageListTest, IdenticalErrorsWithinAMinuteMergeALaterOneStartsAgain) {
  list.AddError(0, 5, 0, "Data lost");
  AdvanceSeconds(10);
  list.AddError(0, 5, 0, "Data lost");
  EXPECT_THAT(Counts(), ElementsAre(2));
  AdvanceSeconds(61);
  list.AddError(0, 5, 0, "Data lost");
  EXPECT_THAT(Counts(), ElementsAre(2, 1));
  // The merge writes a delete-duplicate debug line, and each add logs its source in brackets and
  // its code in parentheses.
  EXPECT_TRUE(debug.Log().HasLine("TMainForm.AddErrorIntern delete duplicate msg(0: Data lost"));
  EXPECT_TRUE(debug.Log().HasLine("TMainForm.AddError[0]: (5) Data lost"));
}

TEST_F(MessageListTest, AMessageMergesWithTheNewestSameOneOfTheLastMinuteWhereverItStands) {
  TMessageList own(clock, nullptr, {});
  const auto counts = [&own] {
    std::vector<std::pair<std::string, int>> result;
    for (const TMessageItem& item : own.Items()) result.emplace_back(item.Text, item.Count);
    return result;
  };
  own.AddError(0, 0x7FF4, 0, "FPGA format error at 12");
  own.AddError(0, 0x7FF4, 0, "FPGA format error at 99");  // its texts differ every time
  own.AddError(0, 31, 0, "Data loss");
  // 3000 items of source 1 lie between the two source-0 "Data loss" adds, yet the later one still
  // finds and merges the earlier.
  for (int i = 0; i < 3000; ++i) own.AddError(1, 31, 0, "Data loss " + std::to_string(i));
  own.AddError(0, 31, 0, "Data loss");
  // 1 merged FPGA item + 1 "Data loss" + 3000 = 3002; the second "Data loss" adds none but moves
  // that item to the end with count 2, and the FPGA item keeps the newer text.
  EXPECT_EQ(own.Count(), 3002u);
  EXPECT_EQ(counts().front(), std::make_pair(std::string("FPGA format error at 99"), 2));
  EXPECT_EQ(counts().back(), std::make_pair(std::string("Data loss"), 2));

  own.Clear();
  own.AddError(0, 31, 0, "Data loss");
  // At 61 s the first "Data loss" is too old and a new item starts; at 91 s the newest match is 30
  // s old and merges, giving counts 1 and 2 rather than a merge into the first.
  AdvanceSeconds(61);
  own.AddError(0, 31, 0, "Data loss");
  AdvanceSeconds(30);
  own.AddError(0, 31, 0, "Data loss");
  own.AddError(0, 0x7FFF, 0, "PLL error");
  own.AddError(0, 0x7FF9, 0, "Reference clock invalid");  // purges the PLL error
  // The PLL error after the purge has no earlier one left to merge with, so it starts at count 1.
  own.AddError(0, 0x7FFF, 0, "PLL error");
  using Count = std::pair<std::string, int>;
  EXPECT_THAT(counts(), ElementsAre(Count{"Data loss", 1}, Count{"Data loss", 2},
                                    Count{"Reference clock invalid", 1}, Count{"PLL error", 1}));
}

// One row of the merge table: two adds 30 s apart and the item counts they must leave.
struct MergeCase {
  const char* Name;
  TMsgType FirstType;
  int FirstSource;
  int FirstCode;
  const char* FirstText;
  TMsgType SecondType;
  int SecondSource;
  int SecondCode;
  const char* SecondText;
  std::vector<int> Counts;
};

TEST_F(MessageListTest, OnlyTheSameErrorOrCountedInfoIsMerged) {
  constexpr auto E = TMsgType::mtError;
  constexpr auto W = TMsgType::mtWarning;
  constexpr auto I = TMsgType::mtInfo;
  const MergeCase cases[] = {
      {"same error", E, 0, 5, "x", E, 0, 5, "x", {2}},
      {"other text", E, 0, 5, "x", E, 0, 5, "y", {1, 1}},
      {"other source", E, 0, 5, "x", E, 1, 5, "x", {1, 1}},
      {"other type", E, 0, 5, "x", W, 0, 5, "x", {1, 1}},
      {"warnings never", W, 0, 5, "x", W, 0, 5, "x", {1, 1}},
      {"info 23", I, 0, 23, "x", I, 0, 23, "x", {2}},
      {"info 0x7FF8", I, 0, 0x7FF8, "x", I, 0, 0x7FF8, "x", {2}},
      {"other infos count one", I, 0, 24, "x", I, 0, 24, "x", {1, 1}},
      {"program errors", E, kProgram, 51, "x", E, kProgram, 51, "x", {2}},
  };
  // A fresh list per row keeps the rows apart: errors with equal type, source, code and text
  // merge, infos only with codes 23 or 0x7FF8, warnings never.
  for (const MergeCase& c : cases) {
    TMessageList own(clock, nullptr, {});
    own.Add(c.FirstSource, c.FirstCode, 0, c.FirstText, c.FirstType, false);
    AdvanceSeconds(30);
    own.Add(c.SecondSource, c.SecondCode, 0, c.SecondText, c.SecondType, false);
    std::vector<int> counts;
    for (const TMessageItem& item : own.Items()) counts.push_back(item.Count);
    EXPECT_EQ(counts, c.Counts) << c.Name;
  }
}

TEST_F(MessageListTest, ReferenceClockValidAgainPurgesTheSourcesRecentPllAndTransferMessages) {
  list.AddError(0, 0x7FFF, 0, "PLL error old");  // t = 0
  AdvanceSeconds(3);
  list.AddError(0, 1, 0, "older stop");  // t = 3
  AdvanceSeconds(3);
  list.AddWarning(0, 9, 0, "Data transfer interrupted (3 s)");  // t = 6
  AdvanceSeconds(1);
  list.AddError(1, 0x7FFF, 0, "PLL error of B");  // t = 7
  AdvanceSeconds(1);
  list.AddError(0, 0x7FFF, 0, "PLL error new");  // t = 8
  AdvanceSeconds(1);
  list.AddError(0, 2, 0, "keep me");  // t = 9
  AdvanceSeconds(1);
  // Walking back from t = 10 for source 0: "keep me" has another code and stays, "PLL error new"
  // goes, B's PLL error stays as another source, the transfer warning at t = 6 goes, and "older
  // stop" at t = 3 is the first source-0 item older than 5 s, so the walk halts and "PLL error
  // old" survives.
  list.AddError(0, 0x7FF9, 0, "Reference clock invalid");  // t = 10
  // The purge ends at the first message of the source older than 5 s, whatever lies behind it.
  EXPECT_THAT(Texts(), ElementsAre("PLL error old", "older stop", "PLL error of B", "keep me",
                                   "Reference clock invalid"));
}

TEST_F(MessageListTest, ThreadMessagesWaitForTheTickAndKeepTheirArrivalTime) {
  list.AddError(0, 5, 0, "Data lost");
  AdvanceSeconds(30);
  // The worker's add only queues, so the count stays 1 and UpdatePending reports the queued item
  // until MergeInbox runs.
  std::thread worker([this] { list.AddErrorThread(0, 5, 0, "Data lost"); });
  worker.join();
  EXPECT_EQ(list.Count(), 1u);
  EXPECT_TRUE(list.UpdatePending());
  AdvanceSeconds(100);
  list.MergeInbox();
  // 30 s after the first when it arrived, though merged 130 s after it.
  EXPECT_THAT(Counts(), ElementsAre(2));
  EXPECT_TRUE(list.Items()[0].ViaThread);
  // The update flag is read-and-clear: the first take returns true, the second false; a merged
  // error sets it but not the info flag.
  EXPECT_TRUE(list.TakeUpdateNeeded());
  EXPECT_FALSE(list.TakeUpdateNeeded());
  EXPECT_FALSE(list.TakeUpdateInfoNeeded());
  EXPECT_FALSE(list.UpdatePending());

  // An info from a thread sets only the info flag.
  list.AddInfoThread(1, 23, 0, "Info");
  list.MergeInbox();
  EXPECT_FALSE(list.TakeUpdateNeeded());
  EXPECT_TRUE(list.TakeUpdateInfoNeeded());
}

TEST_F(MessageListTest, EveryEnteringItemIsNotifiedThreadPopupsWaitForTheTick) {
  list.AddError(0, 5, 0, "now");
  EXPECT_EQ(popups, 1);
  // The thread error enters on MergeInbox with a live link to its notification, but its pop-up
  // waits for ShowDeferredPopups, which also clears ViaThread, so a second call shows nothing.
  list.AddErrorThread(0, 6, 0, "later");
  list.MergeInbox();
  EXPECT_EQ(popups, 1);
  ASSERT_EQ(list.Count(), 2u);
  EXPECT_FALSE(list.Items()[1].Link.expired());
  list.ShowDeferredPopups();
  EXPECT_EQ(popups, 2);
  EXPECT_FALSE(list.Items()[1].ViaThread);
  list.ShowDeferredPopups();
  EXPECT_EQ(popups, 2);
  EXPECT_THAT(added, ElementsAre("now", "later"));
}

// A reader finds new items by number: the count alone misses an item that replaced a merged one.
TEST_F(MessageListTest, EveryEnteringItemGetsAGreaterNumberAlsoAfterMergesPurgesAndClear) {
  std::vector<std::uint64_t> numbers;
  const auto newest = [this] { return list.Items().back().Sequence; };
  list.AddError(0, 0x7FFF, 0, "PLL error");
  numbers.push_back(newest());
  list.AddError(0, 5, 0, "Data lost");
  numbers.push_back(newest());
  list.AddError(0, 5, 0, "Data lost");  // merged: one item, entered anew
  EXPECT_EQ(list.Count(), 2u);
  numbers.push_back(newest());
  list.AddError(0, 0x7FF9, 0, "Reference clock invalid");  // purges the PLL error
  EXPECT_EQ(list.Count(), 2u);
  numbers.push_back(newest());
  list.Clear();
  EXPECT_EQ(list.Count(), 0u);
  // Clear empties the list but keeps the last number, so a reader holding it still sees the next
  // item as new.
  EXPECT_EQ(list.LastSequence(), numbers.back());
  list.AddInfoThread(1, 24, 0, "queued before the clear, enters after it");
  list.MergeInbox();
  numbers.push_back(newest());
  EXPECT_EQ(list.LastSequence(), numbers.back());
  // adjacent_find with greater_equal finds the first pair that does not rise; end means each
  // number is larger than the one before.
  EXPECT_EQ(std::ranges::adjacent_find(numbers, std::greater_equal<>{}), numbers.end())
      << "numbers must strictly increase";
}

TEST_F(MessageListTest, VisitWalksNewestFirstAndStopsWhenAsked) {
  TMessageList own(clock, nullptr, {});
  // An empty list reports 0 as its last number.
  EXPECT_EQ(own.LastSequence(), 0u);
  for (const char* text : {"one", "two", "three"}) own.AddWarning(0, 9, 0, text);
  std::vector<std::string> visited;
  own.VisitNewestFirst([&visited](const TMessageItem& item) {
    visited.push_back(item.Text);
    // Returning false stops the walk: after "two" the size is 2, so "one" is never visited.
    return visited.size() < 2;
  });
  EXPECT_THAT(visited, ElementsAre("three", "two"));
}

TEST_F(MessageListTest, LogLinesAndColours) {
  list.AddInfo(1, 23, 0, "An info");
  list.AddWarning(kProgram, 7, 0, "A warning");
  // Infos log the code in decimal and hex, warnings in decimal only.
  EXPECT_TRUE(debug.Log().HasLine("TMainForm.AddInfo[1]: (23=0x0017) An info"));
  EXPECT_TRUE(debug.Log().HasLine("TMainForm.AddWarning[-2]: (7) A warning"));
  EXPECT_EQ(list.Items()[0].sColor, sessionColor);
  EXPECT_EQ(list.Items()[1].sColor, kLoggerColor);
  sessionColor = 0x00ABCDEF;
  // Recolor(1) re-reads the callback for source 1 items only; the program item keeps kLoggerColor.
  list.Recolor(1);
  EXPECT_EQ(list.Items()[0].sColor, 0x00ABCDEFu);
  EXPECT_EQ(list.Items()[1].sColor, kLoggerColor);
}

// Step 6 of the display tick after a flood: one pop-up, the newest, and no item stays marked.
TEST_F(MessageListTest, AFloodOfThreadErrorsShowsOnlyTheNewestPopupPerTick) {
  std::vector<std::string> shown;
  notifications.SetPopupHook([&shown](const std::weak_ptr<TNotification>& entry) {
    // Each pop-up is recorded by the first line of its notification.
    shown.push_back(entry.lock()->Lines.front());
  });
  list.AddError(0, 5, 0, "main thread, shown at once");
  for (int tick = 0; tick < 3; ++tick) {
    for (int i = 0; i < 500; ++i) {
      list.AddErrorThread(i % 2, 100 + i % 50, 0,
                          "tick " + std::to_string(tick) + " error " + std::to_string(i));
    }
    list.MergeInbox();
    // Each tick merges 500 thread errors, but only the newest of the batch pops up and the rest
    // lose their ViaThread mark.
    list.ShowDeferredPopups();
  }
  list.ShowDeferredPopups();
  EXPECT_THAT(shown, ElementsAre("main thread, shown at once", "tick 0 error 499",
                                 "tick 1 error 499", "tick 2 error 499"));
  const std::vector<TMessageItem> items = list.Items();
  EXPECT_EQ(std::ranges::count_if(items, [](const auto& item) { return item.ViaThread; }), 0);
}

TEST_F(MessageListTest, WorkersQueueWhileTheMainThreadTicks) {
  constexpr int kMessages = 2000;
  std::thread worker([this] {
    // Warnings never merge, so every queued warning becomes its own item and the count reaches
    // 2000.
    for (int i = 0; i < kMessages; ++i) list.AddWarningThread(0, 9, 0, std::to_string(i));
  });
  // The main loop ticks until every queued warning has entered, while the worker is still adding.
  while (list.Count() < static_cast<std::size_t>(kMessages)) {
    list.MergeInbox();
    list.ShowDeferredPopups();
  }
  worker.join();
  // The last item is the last one queued, so merging keeps arrival order.
  EXPECT_EQ(list.Items().back().Text, std::to_string(kMessages - 1));
}

}  // namespace
}  // namespace zyn
