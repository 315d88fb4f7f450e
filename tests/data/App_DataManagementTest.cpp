/*
 * Tests TDataManagement, a sample store with one ring of kHistorySize (2048) slots per horizontal
 * scale, and THistory, which copies channel values out of such rings. The ring tests advance one
 * scale and check counts and wrapped indexes. Further tests cover header changes, virtual factors,
 * the log-type mask, sync texts and bounds checks. Events can go straight to their handlers or be
 * queued as tasks through a main-thread poster; the EventsTest fixture records both as text.
 */
#include "data/App_DataManagement.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/CapturingLogger.h"

namespace zyn {
namespace {

// ---- rings ----------------------------------------------------------------------------------

struct RingCase {
  // Number of Advance calls on the tested scale.
  int Advances;
  // Count grows to 2048 and stays there.
  int Count;
  // Oldest slot: 0 until the ring is full, then Advances mod 2048, e.g. 4100 - 4096 = 4.
  int FirstX;
  // Next slot to write: Advances mod 2048, so 2048 gives 0.
  int laufX;
  // GetNewCount(100), GetNewX(10), GetNewX(anz 10, startX 5), GetNewX(anz 3000, startX 5).
  int NewSince100;
  // Start of the newest ten, laufX - 10 wrapped, e.g. 0 - 10 + 2048 = 2038.
  int NewestTen;
  // Ten back from index 5 wraps within the filled part: 5 - 10 + 2047 = 2042 with 2047 stored, 5 -
  // 10 + 2048 = 2043 when full.
  int TenBefore5;
  // Asking 3000 cuts anz down to Count.
  int AllBefore5Anz;
};

// Not full (2047), just full (2048), full and moved on by one (2049) and by 2052 (4100).
const RingCase kRingCases[] = {
    {2047, 2047, 0, 2047, 1947, 2037, 2042, 2047},
    {2048, 2048, 0, 0, 1948, 2038, 2043, 2048},
    {2049, 2048, 1, 1, 1949, 2039, 2043, 2048},
    {4100, 2048, 4, 4, 1952, 2042, 2043, 2048},
};

// Every ring case runs on each of the three scales, each with a separate ring.
class RingTest : public testing::TestWithParam<std::tuple<RingCase, THorizontalScale>> {};

TEST_P(RingTest, CountsAndIndexesFollowTheAdvances) {
  const auto& [c, scale] = GetParam();
  // Arguments: -1 where other tests pass a capturing logger's id, the number shown in log tags,
  // and the copy flag.
  const auto store = std::make_shared<TDataManagement>(-1, 0, false);
  for (int i = 0; i < c.Advances; ++i) store->Advance(scale);
  EXPECT_EQ(store->Count(scale), c.Count);
  EXPECT_EQ(store->FirstX(scale), c.FirstX);
  EXPECT_EQ(store->laufX(scale), c.laufX);
  EXPECT_EQ(store->GetNewCount(-1, scale), c.Count);
  // The distance from index 100 forward to laufX, wrapped: 4 - 100 + 2048 = 1952; -1 asks for all
  // and gives Count.
  EXPECT_EQ(store->GetNewCount(100, scale), c.NewSince100);
  EXPECT_EQ(store->GetNewX(10, scale), c.NewestTen);
  // Asking for more than is stored gives the oldest slot: laufX when full, 0 otherwise.
  EXPECT_EQ(store->GetNewX(5000, scale), c.Count == kHistorySize ? c.laufX : 0);
  // anz is passed by reference and is shortened only when it asks for more than is stored.
  int anz = 10;
  EXPECT_EQ(store->GetNewX(anz, 5, scale), c.TenBefore5);
  EXPECT_EQ(anz, 10);
  anz = 3000;
  EXPECT_EQ(store->GetNewX(anz, 5, scale), 0);
  EXPECT_EQ(anz, c.AllBefore5Anz);
  // TotalCount keeps counting past the ring size.
  EXPECT_EQ(store->TotalCount(scale), static_cast<std::uint64_t>(c.Advances));
  // The other scales did not move.
  for (const THorizontalScale other : {hsNone, hsShort, hsLong}) {
    if (other != scale) {
      EXPECT_EQ(store->Count(other), 0);
      EXPECT_EQ(store->TotalCount(other), 0u);
    }
  }
  // A reset empties the ring but keeps the total, so a reader never sees it run backwards.
  store->Reset();
  EXPECT_EQ(store->Count(scale), 0);
  EXPECT_EQ(store->TotalCount(scale), static_cast<std::uint64_t>(c.Advances));
}

INSTANTIATE_TEST_SUITE_P(AllScales, RingTest,
                         testing::Combine(testing::ValuesIn(kRingCases),
                                          testing::Values(hsNone, hsShort, hsLong)));

// Steps by any signed amount and wraps mod 2048: 2040 + 20 - 2048 = 12; 5 - 10 + 2048 = 2043.
TEST(DataManagementTest, NextIndexWrapsBothWays) {
  EXPECT_EQ(TDataManagement::GetNextX(2047, 1), 0);
  EXPECT_EQ(TDataManagement::GetNextX(2040, 20), 12);
  EXPECT_EQ(TDataManagement::GetNextX(5, -10), 2043);
  EXPECT_EQ(TDataManagement::GetNextX(0, 0), 0);
}

// ---- history copies -------------------------------------------------------------------------

TEST(HistoryTest, CopyWrapsAtTheEndOfTheRingAndChecksTheChannel) {
  std::recursive_mutex lock;
  THistory<double> history(lock);
  // Channel 24 holds each slot's index, so a copy shows which slots it came from.
  for (int x = 0; x < kHistorySize; ++x) history.At(24, x) = x;
  history.At(1, 7) = -1.0;

  // A copy starting at 2046 runs off the end and continues at 0.
  EXPECT_EQ(history.CopyRange(24, 2046, 4), (std::vector<double>{2046, 2047, 0, 1}));
  // Start indexes are taken mod 2048, so -1 is 2047 and 7 + 2048 is 7.
  EXPECT_EQ(history.CopyRange(24, -1, 2), (std::vector<double>{2047, 0}));
  EXPECT_EQ(history.CopyRange(1, 7 + kHistorySize, 1), (std::vector<double>{-1.0}));
  // A length above the ring size is capped at one ring; a negative length, channel 0 or channel 25
  // yields an empty result.
  EXPECT_EQ(history.CopyRange(24, 0, 5000).size(), static_cast<std::size_t>(kHistorySize));
  EXPECT_TRUE(history.CopyRange(24, 0, -3).empty());
  EXPECT_TRUE(history.CopyRange(0, 0, 3).empty());
  EXPECT_TRUE(history.CopyRange(25, 0, 3).empty());

  std::array<double, 3> out{9, 9, 9};
  // On a bad channel the span overload returns false and leaves the buffer untouched; otherwise it
  // fills the whole span, wrapping the same way.
  EXPECT_FALSE(history.CopyRange(25, 0, std::span<double>(out)));
  EXPECT_EQ(out, (std::array<double, 3>{9, 9, 9}));
  EXPECT_TRUE(history.CopyRange(24, 2047, std::span<double>(out)));
  EXPECT_EQ(out, (std::array<double, 3>{2047, 0, 1}));
}

// ---- header, factors, log kinds, sync texts ---------------------------------------------------

TEST(DataManagementTest, HeaderChangeResetsOnlyAfterAFirstHeader) {
  test::CapturingLogger logger;
  // The "[2/False]" part of log lines comes from the second constructor argument and the copy
  // flag.
  const auto store = std::make_shared<TDataManagement>(logger.Id(), 2, false);
  store->Advance(hsNone);
  EXPECT_FALSE(store->SetNewHeader(0x0900));  // the first header: nothing to compare with
  EXPECT_EQ(store->Count(hsNone), 1);
  EXPECT_FALSE(store->SetNewHeader(0x0900));
  EXPECT_FALSE(store->SetNewHeader(0x8900));  // only the lost bit differs
  EXPECT_TRUE(store->ValueHeader().Lost());
  EXPECT_EQ(store->Count(hsNone), 1);
  // A header differing in other bits is a change: the rings are emptied, the new header is kept,
  // and old and new are logged as four hex digits.
  EXPECT_TRUE(store->SetNewHeader(0x2900));
  EXPECT_EQ(store->Count(hsNone), 0);
  EXPECT_EQ(store->ValueHeader().Header(), 0x2900);
  EXPECT_EQ(logger.CountLines("TDataManagement[2/False].Base Header changed: old=0900, new=2900"),
            1);
  // Only the change above is logged; the first header writes no change line.
  EXPECT_FALSE(
      logger.HasLineStartingWith("TDataManagement[2/False].Base Header changed: old=7FFF"));
}

TEST(DataManagementTest, VirtualChannelCountCountsChannelsWithAnyFactor) {
  const auto store = std::make_shared<TDataManagement>(-1, 0, false);
  // A channel counts once any of its factors is nonzero and drops out when set to all zeros;
  // channels outside 1..24 are ignored on set and read all zeros.
  EXPECT_EQ(store->GetVirtualChannelCount(), 0);
  TChannelFactors factors{};
  factors[4] = 0.5;
  store->SetVirtualFactors(1, factors);
  store->SetVirtualFactors(3, factors);
  EXPECT_EQ(store->GetVirtualChannelCount(), 2);
  store->SetVirtualFactors(3, TChannelFactors{});
  EXPECT_EQ(store->GetVirtualChannelCount(), 1);
  store->SetVirtualFactors(25, factors);
  store->SetVirtualFactors(0, factors);
  EXPECT_EQ(store->GetVirtualChannelCount(), 1);
  EXPECT_EQ(store->GetVirtualFactors(1), factors);
  EXPECT_EQ(store->GetVirtualFactors(25), TChannelFactors{});
}

TEST(DataManagementTest, LogTypeBitsAreCheckedWithinTheMask) {
  const auto store = std::make_shared<TDataManagement>(-1, 0, false);
  EXPECT_FALSE(store->IsLogTypeNeeded(0));
  // Bit n answers IsLogTypeNeeded(n); this mask sets bits 0 and 31 only, and indexes outside 0..31
  // read false.
  store->SetSamplerLogTypes(0x80000001u);
  EXPECT_TRUE(store->IsLogTypeNeeded(0));
  EXPECT_TRUE(store->IsLogTypeNeeded(31));
  EXPECT_FALSE(store->IsLogTypeNeeded(1));
  EXPECT_FALSE(store->IsLogTypeNeeded(32));
  EXPECT_FALSE(store->IsLogTypeNeeded(-1));
}

TEST(DataManagementTest, SyncFallsBackToSyncResetAfterEachEntry) {
  const auto store = std::make_shared<TDataManagement>(-1, 0, false);
  // Sync starts at "0".
  EXPECT_EQ(store->Sync(), "0");
  store->SetSyncReset("-");  // Sync still held the old fall-back: it follows
  EXPECT_EQ(store->Sync(), "-");
  store->SetSync("1");
  store->SetSyncReset("x");  // Sync holds a marker: it stays until the entry is published
  EXPECT_EQ(store->Sync(), "1");
  store->Advance(hsShort);
  EXPECT_EQ(store->Sync(), "1");
  // Only an hsNone Advance publishes the entry and falls back to SyncReset; hsShort does not.
  store->Advance(hsNone);
  EXPECT_EQ(store->Sync(), "x");
  store->SetSync("1");
  // Reset also falls back to SyncReset.
  store->Reset();
  EXPECT_EQ(store->Sync(), "x");
}

TEST(DataManagementTest, NamesScaleFactorsAndChannelCountKeepTheirBounds) {
  const auto store = std::make_shared<TDataManagement>(-1, 0, false);
  store->SetChannelName(24, "Channel_A24");
  store->SetChannelName(25, "x");
  EXPECT_EQ(store->GetChannelName(24), "Channel_A24");
  // Names are kept for channels 1..24 only; others read empty.
  EXPECT_EQ(store->GetChannelName(25), "");
  EXPECT_EQ(store->GetChannelName(0), "");
  EXPECT_EQ(store->GetScaleFactor(hsLong), 1);
  // Zero and negative scale factors are refused, and the old factor stays.
  store->SetScaleFactor(hsLong, 0);
  store->SetScaleFactor(hsLong, -3);
  EXPECT_EQ(store->GetScaleFactor(hsLong), 1);
  store->SetScaleFactor(hsLong, 60);
  EXPECT_EQ(store->GetScaleFactor(hsLong), 60);
  // Channel counts above 24 or below 0 are refused with false.
  EXPECT_FALSE(store->SetChannelCount(25));
  EXPECT_FALSE(store->SetChannelCount(-1));
  EXPECT_TRUE(store->SetChannelCount(24));
  EXPECT_EQ(store->ChannelCount(), 24);
}

// ---- events -----------------------------------------------------------------------------------

// Records every event as text; the poster queues tasks for the test to run as the main thread.
class EventsTest : public testing::Test {
 protected:
  // Each handler records its event and arguments; the reset handler also notes whether the sender
  // is this store.
  void SetUp() override {
    FStore = std::make_shared<TDataManagement>(FLogger.Id(), 1, false);
    FStore->SetOnChannelCount([this](int code, int value) {
      FEvents.push_back("ChannelCount " + std::to_string(code) + " " + std::to_string(value));
    });
    FStore->SetOnReset([this](int code, TDataManagement* sender) {
      FEvents.push_back("Reset " + std::to_string(code) + (sender == FStore.get() ? " self" : ""));
    });
    FStore->SetOnScaleFactor([this](int code, int value) {
      FEvents.push_back("ScaleFactor " + std::to_string(code) + " " + std::to_string(value));
    });
    const auto text = [this](std::string kind) {
      return [this, kind](int code, int subCode, const std::string& message) {
        FEvents.push_back(kind + " " + std::to_string(code) + "/" + std::to_string(subCode) + " " +
                          message);
      };
    };
    FStore->SetOnError(text("Error"));
    FStore->SetOnWarning(text("Warning"));
    FStore->SetOnInfo(text("Info"));
  }

  // With a poster set, each event becomes a queued task instead of a direct handler call; the
  // queue plays the main thread.
  void UsePoster() {
    FStore->SetMainThreadPoster(
        [this](std::function<void()> task) { FPosted.push_back(std::move(task)); });
  }

  // Tasks run in posting order; a task posting more would also run before this returns.
  void RunPosted() {
    while (!FPosted.empty()) {
      std::function<void()> task = std::move(FPosted.front());
      FPosted.pop_front();
      task();
    }
  }

  // Fills a ring, then resets: channel count 0 and a reset event.
  void Provoke() {
    FStore->SetChannelCount(4);
    FStore->Advance(hsNone);
    FStore->Reset();
    FStore->SetScaleFactor(hsShort, 10);
    FStore->AddError(31, "too long");
    FStore->AddWarning(41, "alarm");
    FStore->AddInfo(151, "converted");
  }

  // The channel count event fires when set and again with 0 on reset; error, warning and info
  // carry sub-code 0.
  const std::vector<std::string> kExpected = {
      "ChannelCount 2 4",    "ChannelCount 2 0",   "Reset 3 self",        "ScaleFactor 1 10",
      "Error 31/0 too long", "Warning 41/0 alarm", "Info 151/0 converted"};

  test::CapturingLogger FLogger;
  std::shared_ptr<TDataManagement> FStore;
  std::vector<std::string> FEvents;
  std::deque<std::function<void()>> FPosted;
};

TEST_F(EventsTest, WithoutPosterEventsRunAtOnce) {
  Provoke();
  EXPECT_EQ(FEvents, kExpected);
  EXPECT_TRUE(FLogger.HasLine("TDataManagement[1/False].BaseSetChannelCount 4"));
  EXPECT_TRUE(FLogger.HasLine("TDataManagement[1/False].BaseReset"));
  EXPECT_TRUE(FLogger.HasLine("TDataManagement[1/False].BaseSetScaleFactor[hsShort]=10"));
  EXPECT_TRUE(FLogger.HasLine("TDataManagement[1/False].BaseAddError: too long"));
  EXPECT_TRUE(FLogger.HasLine("TDataManagement[1/False].BaseAddWarning: alarm"));
  // Direct calls write no Synchronize line.
  EXPECT_FALSE(FLogger.HasLineStartingWith("TDataManagement[1/False].OnReset Synchronize"));
}

TEST_F(EventsTest, PostedEventsRunOnTheMainThreadWithTheirOwnArguments) {
  UsePoster();
  Provoke();
  // Nothing runs until the queue is drained, and each event is exactly one task.
  EXPECT_TRUE(FEvents.empty());
  EXPECT_EQ(FPosted.size(), kExpected.size());
  RunPosted();
  EXPECT_EQ(FEvents, kExpected);
  // Each posted event logs a Synchronize line under its handler's name when it runs.
  EXPECT_TRUE(FLogger.HasLine("TDataManagement[1/False].OnReset Synchronize"));
  EXPECT_TRUE(FLogger.HasLine("TDataManagement[1/False].OnChannelCount Synchronize"));

  // Switched off (the counter session queues its own items): at once again.
  FStore->SetSynchronizedNeeded(false);
  FStore->AddError(1, "now");
  EXPECT_TRUE(FPosted.empty());
  EXPECT_EQ(FEvents.back(), "Error 1/0 now");
}

TEST_F(EventsTest, PostedEventOfAStoreThatIsGoneDoesNothing) {
  UsePoster();
  // The task is queued while the store lives; it runs only after the last shared_ptr is released
  // and then calls no handler.
  FStore->AddError(31, "late");
  FStore.reset();
  RunPosted();
  EXPECT_TRUE(FEvents.empty());
}

TEST_F(EventsTest, HandlerExceptionIsLoggedAndStopsThere) {
  // The exception is caught and logged once for the direct call and once for the queued task, and
  // does not escape AddError or the task.
  FStore->SetOnError([](int, int, const std::string&) { throw std::runtime_error("boom"); });
  FStore->AddError(31, "x");
  UsePoster();
  FStore->AddError(32, "y");
  RunPosted();
  EXPECT_EQ(FLogger.CountLines("ERROR: TDataManagement[1/False].OnError failed"), 2);
}

TEST_F(EventsTest, ResetOfAnEmptyStoreTellsNobody) {
  // The store holds nothing yet, so Reset fires neither the reset nor the channel count event.
  FStore->Reset();
  EXPECT_TRUE(FEvents.empty());
}

TEST_F(EventsTest, CopyFlagIsPartOfTheTag) {
  // The copy flag switches the tag from False to True in later log lines.
  FStore->SetSessIsCopy(true);
  FStore->Reset();
  EXPECT_TRUE(FStore->SessIsCopy());
  EXPECT_TRUE(FLogger.HasLine("TDataManagement[1/True].BaseReset"));
}

}  // namespace
}  // namespace zyn
