/*
 * Tests for the sync list that worker threads fill and the main thread empties through
 * DrainSyncList. The fixture queues TMainSyncData items with a sender session and drains them with
 * a handler that records each kind and sender. It also captures debug output so the tests can
 * check the log lines. The cases cover order, the once-per-drain rule for skDevices, a throwing
 * handler, purged or expired senders, items added during a drain, item texts, and a worker thread
 * appending while the main thread drains.
 */
#include "app/ZYN_Sync.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "support/CapturingDebugConf.h"
#include "support/FakeSession.h"

namespace zyn {
namespace {

using ::testing::ElementsAre;

class SyncListTest : public ::testing::Test {
 protected:
  // Fills only What, Code and Sender, so every queued item has aInt 0 and empty text; the expected
  // log lines rely on this ("aInt=0, ,").
  void Add(int what, const std::shared_ptr<TSessionItem>& sender, int code = 0) {
    list.AddSync({what, code, 0, "", sender});
  }
  // Drains with a handler that records the kinds and throws for `throwFor`.
  TSyncDrainResult Drain(int throwFor = 0) {
    // The handler records the item before it throws, so a thrown item still shows up in `handled`
    // even though the drain does not count it.
    return DrainSyncList(list, [this, throwFor](const TMainSyncData& item,
                                                const std::shared_ptr<TSessionItem>& sender) {
      handled.push_back(item.What);
      senders.push_back(sender);
      if (item.What == throwFor) throw std::runtime_error("handler broke");
    });
  }

  // Tests read the lines written by the sync code through debug.Log().
  test::CapturingDebugConf debug;
  TSyncList list;
  // The session numbers 0 and 1 appear in the log lines as "Session 0" and "Session 1".
  std::shared_ptr<test::FakeSession> a = test::FakeSession::Create(0);
  std::shared_ptr<test::FakeSession> b = test::FakeSession::Create(1);
  std::vector<int> handled;
  // These are shared pointers, so each handled sender stays alive until the fixture ends.
  std::vector<std::shared_ptr<TSessionItem>> senders;
};

TEST_F(SyncListTest, ItemsAreHandledInOrderWithTheirSenderAndLogged) {
  Add(skDataReset, a, 3);
  Add(skMode, b);
  Add(skRateIndex, a);
  const TSyncDrainResult result = Drain();
  EXPECT_EQ(result.Handled, 3u);
  EXPECT_EQ(result.ErrorText, "");
  EXPECT_THAT(handled, ElementsAre(skDataReset, skMode, skRateIndex));
  // The pointers are compared, so each item reaches the handler with the same session it was
  // queued with.
  EXPECT_THAT(senders, ElementsAre(a, b, a));
  EXPECT_EQ(list.Count(), 0u);
  const auto& log = debug.Log();
  EXPECT_TRUE(log.HasLine(
      "ZYN_Sync.AddSync TMainSyncData DataReset Code=3, aInt=0, , Sender=Session 0/False"));
  EXPECT_TRUE(log.HasLine("TMainForm.DisplayTimerTimer SyncList.Count=3"));
  EXPECT_TRUE(log.HasLine(
      "TMainForm.DisplayTimerTimer TMainSyncData Mode Code=0, aInt=0, , Sender=Session 1/False"));
  EXPECT_EQ(Drain().Handled, 0u);
  // The count line was written once; the empty drain at the line above did not repeat it.
  EXPECT_EQ(log.CountLines("TMainForm.DisplayTimerTimer SyncList.Count=3"), 1);
}

TEST_F(SyncListTest, DevicesIsHandledOncePerDrain) {
  Add(skDevices, a);
  Add(skMode, a);
  Add(skDevices, b);
  Add(skDevices, a);
  // Of four items, only the first skDevices and the skMode are handled. The later skDevices items,
  // from either sender, are dropped, yet all four leave the list.
  EXPECT_EQ(Drain().Handled, 2u);
  EXPECT_THAT(handled, ElementsAre(skDevices, skMode));
  EXPECT_EQ(list.Count(), 0u);
  Add(skDevices, b);
  Drain();
  // A later drain handles skDevices again, so the rule holds per drain and not for the list's
  // lifetime.
  EXPECT_THAT(handled, ElementsAre(skDevices, skMode, skDevices));
}

TEST_F(SyncListTest, AThrowingHandlerEndsTheDrainItsItemIsRemovedTheRestWaits) {
  Add(skDataReset, a);
  Add(skChannelCount, a);
  Add(skMode, b);
  // The drain stops at the throwing item. skDataReset counts as handled, skChannelCount leaves the
  // list without being counted, and skMode waits.
  const TSyncDrainResult result = Drain(skChannelCount);
  EXPECT_EQ(result.Handled, 1u);
  EXPECT_EQ(result.ErrorText,
            "Internal Exception DisplayTimer Synchronize(std::runtime_error): handler broke");
  EXPECT_EQ(list.Count(), 1u);
  EXPECT_TRUE(debug.Log().HasLine("ERROR: TMainForm.DisplayTimerTimer Synchronize failed"));
  // Only skMode is left, and it no longer matches throwFor, so this drain handles it.
  EXPECT_EQ(Drain(skChannelCount).Handled, 1u);
  EXPECT_THAT(handled, ElementsAre(skDataReset, skChannelCount, skMode));
}

TEST_F(SyncListTest, PurgedAndOrphanedItemsNeverReachAHandler) {
  Add(skDataReset, a);
  Add(skMode, b);
  Add(skScrambler, a);
  // PurgeSender takes a raw pointer and drops every item from that sender: three items go down to
  // b's skMode alone.
  list.PurgeSender(a.get());
  EXPECT_EQ(list.Count(), 1u);

  auto gone = test::FakeSession::Create(2);
  Add(skPeer, gone);
  // Dropping the test's only pointer lets the session go. The drain is then expected to log its
  // item as sent by a gone sender and skip it.
  gone.reset();
  list.AddSync({skDevices, 0, 0, "", {}});
  // Two items count: b's skMode and the sender-less skDevices. The orphaned skPeer does not.
  EXPECT_EQ(Drain().Handled, 2u);
  EXPECT_THAT(handled, ElementsAre(skMode, skDevices));
  // An item queued without a sender is a program-wide one: it is handled with none.
  EXPECT_EQ(senders.back(), nullptr);
  EXPECT_TRUE(debug.Log().HasLineStartingWith("TMainForm.DisplayTimerTimer sender gone -> ignore"));
}

TEST_F(SyncListTest, ItemsQueuedDuringADrainWaitForTheNext) {
  Add(skMode, a);
  // The handler queues a new item into the same list mid-drain. The drain handles only the one
  // that was present, and the new one stays queued.
  const TSyncDrainResult result =
      DrainSyncList(list, [this](const TMainSyncData& item, const std::shared_ptr<TSessionItem>&) {
        handled.push_back(item.What);
        Add(skMode, a);
      });
  EXPECT_EQ(result.Handled, 1u);
  EXPECT_EQ(list.Count(), 1u);
}

TEST_F(SyncListTest, ItemTextsNameTheKindOrTheUnknownValue) {
  const struct {
    int What;
    const char* Text;
  } cases[] = {{skQDMOnly, "TMainSyncData QDM only Code=1, aInt=2, x, Sender=nil"},
               {skDevices, "TMainSyncData Devices Code=1, aInt=2, x, Sender=nil"},
               {0, "TMainSyncData Unknown what=0 Code=1, aInt=2, x, Sender=nil"},
               {22, "TMainSyncData Unknown what=22 Code=1, aInt=2, x, Sender=nil"}};
  for (const auto& c : cases) {
    // The text reads "TMainSyncData", the kind name, Code, aInt, the text and the sender ("nil"
    // when empty). Kinds without a name print "Unknown what=" and the number.
    EXPECT_EQ((TMainSyncData{c.What, 1, 2, "x", {}}.ToString()), c.Text);
  }
}

TEST_F(SyncListTest, AWorkerAppendsWhileTheMainThreadDrains) {
  constexpr int kItems = 5000;
  std::thread worker([this] {
    // Each item's Code is its loop index, so the main thread can check arrival order.
    for (int i = 0; i < kItems; ++i) Add(skRateIndex, a, i);
  });
  std::vector<int> codes;
  const auto record = [&codes](const TMainSyncData& item, const std::shared_ptr<TSessionItem>&) {
    codes.push_back(item.Code);
  };
  while (codes.size() < static_cast<std::size_t>(kItems)) DrainSyncList(list, record);
  worker.join();
  // ASSERT stops at the first out-of-order code instead of reporting thousands of failures.
  for (int i = 0; i < kItems; ++i) ASSERT_EQ(codes[static_cast<std::size_t>(i)], i);
}

}  // namespace
}  // namespace zyn
