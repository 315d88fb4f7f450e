// The report thread writes a store while the main thread reads it: every copied range must be
// consecutive and untorn, window requests and posted events must run beside the writer.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "data/App_DataManagement.h"
#include "data/App_VirtAllanData.h"

namespace zyn {
namespace {

constexpr int kReports = 30000;
constexpr int kChannels = 24;

// The fraction that belongs to entry number `sequence`: a torn copy mixes two entries.
double FractionOf(std::int64_t sequence) {
  return static_cast<double>(sequence % 8) / 8.0;
}

// A store as the counter store is built: a history and an Allan calculator behind the lock.
class TestStore : public TDataManagement {
 public:
  TestStore() : TDataManagement("TTestStore", -1, 0, false), FPhases(LockObj()) {
    FAllan.SetVirtualFactors(kChannels);
  }

  void Reset() override {
    const std::lock_guard<std::recursive_mutex> guard(LockObj());
    FAllan.Reset();
    TDataManagement::Reset();
  }

  // One 24-channel report: every channel's entry carries the report's sequence number.
  void AddReport(std::int64_t sequence) {
    const std::lock_guard<std::recursive_mutex> guard(LockObj());
    SetChannelCount(kChannels);
    const int x = laufX(hsNone);
    std::array<double, kChannels> frequencies{};
    for (int k = 1; k <= kChannels; ++k) {
      FPhases.At(k, x) = Phase{sequence, FractionOf(sequence)};
      frequencies[static_cast<std::size_t>(k - 1)] = 1e-9 * std::sin(0.1 * sequence + k);
    }
    FAllan.AddData(frequencies);
    if (sequence % 10 == 0) SetSync("1");
    Advance(hsNone);
  }

  // The newest `count` entries of channel k, copied under one lock.
  std::vector<Phase> CopyNewest(int k, int count) const {
    const std::lock_guard<std::recursive_mutex> guard(LockObj());
    const int available = std::min(count, Count(hsNone));
    return FPhases.CopyRange(k, GetNewX(available, hsNone), available);
  }

  // Every window request, as the store's pass-throughs make them.
  std::size_t AllanRequests(int k) const {
    const std::lock_guard<std::recursive_mutex> guard(LockObj());
    std::size_t size = FAllan.GetGraphicValues(k).size() + FAllan.GetTextValues(k).size() +
                       FAllan.GetGraphicPersistValues(k).size() + FAllan.GetADEVCounts().size() +
                       FAllan.GetTauCaption(8, 1000).size();
    const TAllanMinMax history = FAllan.GetGraphicScaleMinMax(k);
    const TAllanMinMax actual = FAllan.GetGraphicActualScaleMinMax(k);
    return size + static_cast<std::size_t>(history.xLastTau + actual.xLastTau + 2);
  }

  void ResetPersist(int v) {
    const std::lock_guard<std::recursive_mutex> guard(LockObj());
    FAllan.ResetMinimumMaximum(v);
    FAllan.ResetPersist(v);
  }

 private:
  THistory<Phase> FPhases;
  TVirtAllanData FAllan{-1, TVirtAllanData::kMaxTauIndex, amFreq};
};

// The main thread's queue of posted events.
class MainThreadQueue {
 public:
  TMainThreadPoster Poster() {
    return [this](std::function<void()> task) {
      const std::lock_guard<std::mutex> guard(FLock);
      FTasks.push_back(std::move(task));
    };
  }

  int Drain() {
    std::deque<std::function<void()>> tasks;
    {
      const std::lock_guard<std::mutex> guard(FLock);
      tasks.swap(FTasks);
    }
    for (const std::function<void()>& task : tasks) task();
    return static_cast<int>(tasks.size());
  }

 private:
  std::mutex FLock;
  std::deque<std::function<void()>> FTasks;
};

TEST(DataStoreStressTest, ReaderSeesConsecutiveUntornRangesWhileTheWriterResets) {
  const auto store = std::make_shared<TestStore>();
  MainThreadQueue mainThread;
  store->SetMainThreadPoster(mainThread.Poster());
  int resets = 0;
  int countChanges = 0;
  store->SetOnReset([&](int code, TDataManagement* sender) {
    EXPECT_EQ(code, 3);
    EXPECT_GE(sender->Count(hsNone), 0);
    ++resets;
  });
  store->SetOnChannelCount([&](int, int) { ++countChanges; });
  int scaleChanges = 0;
  store->SetOnScaleFactor([&](int, int) { ++scaleChanges; });

  std::atomic<bool> done{false};
  std::jthread writer([&] {
    for (std::int64_t sequence = 1; sequence <= kReports; ++sequence) {
      store->AddReport(sequence);
      if (sequence % 997 == 0) store->Reset();
      if (sequence % 1500 == 0) store->SetNewHeader(sequence % 3000 == 0 ? 0x0900 : 0x0A00);
      if (sequence % 700 == 0) {
        TChannelFactors factors{};
        factors[static_cast<std::size_t>(sequence % kChannels)] = 1.0;
        store->SetVirtualFactors(static_cast<int>(sequence % kChannels) + 1, factors);
        store->SetScaleFactor(hsShort, static_cast<int>(sequence / 700 % 5) + 1);
      }
    }
    done = true;
  });

  int copies = 0;
  int events = 0;
  while (!done) {
    for (const int k : {1, 12, 24}) {
      const std::vector<Phase> range = store->CopyNewest(k, 300);
      for (std::size_t i = 0; i < range.size(); ++i) {
        ASSERT_EQ(range[i].Low, FractionOf(range[i].High)) << "torn entry";
        if (i > 0) {
          ASSERT_EQ(range[i].High, range[i - 1].High + 1) << "not consecutive";
        }
      }
      ++copies;
      EXPECT_GT(store->AllanRequests(k), 0u);
    }
    const int count = store->GetNewCount(-1, hsNone);
    EXPECT_LE(count, kHistorySize);
    int anz = 50;
    EXPECT_LT(store->GetNewX(anz, store->laufX(hsNone), hsNone), kHistorySize);
    const std::string sync = store->Sync();
    EXPECT_TRUE(sync == "0" || sync == "1") << sync;
    EXPECT_GE(store->GetVirtualChannelCount(), 0);
    store->ResetPersist(copies % kChannels);
    events += mainThread.Drain();
  }
  writer.join();
  events += mainThread.Drain();
  EXPECT_GT(copies, 0);
  EXPECT_GT(resets, 0);
  EXPECT_GT(countChanges, 0);
  EXPECT_EQ(scaleChanges, kReports / 700);
  // Every posted event ran once, none went missing.
  EXPECT_EQ(events, resets + countChanges + scaleChanges);
}

}  // namespace
}  // namespace zyn
