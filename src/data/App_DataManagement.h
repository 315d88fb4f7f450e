#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "device/core/QV_CommonTypes.h"
#include "device/core/QV_Header.h"

namespace zyn {

// hsNone indexes the history of every single report, hsShort and hsLong the histories of short
// and long averages.
enum THorizontalScale : int { hsNone = 0, hsShort = 1, hsLong = 2 };
inline constexpr int kHorizontalScaleCount = 3;
// "hsNone", "hsShort", "hsLong"; empty outside.
std::string_view HorizontalScaleName(THorizontalScale scale);

// Every history ring holds 2048 entries per channel; ring arithmetic masks with 0x7FF.
inline constexpr int kHistorySize = 2048;
inline constexpr int kHistoryMask = kHistorySize - 1;

// The weights of the 24 real channels in one virtual channel.
using TChannelFactors = std::array<double, kMaxChannels>;

class TDataManagement;

// The arguments of one event; a posted event carries its own copy.
struct TSyncData {
  int Code = 0;
  int aInt = 0;
  std::string Text;
  TDataManagement* Sender = nullptr;
};

using TOnInt = std::function<void(int code, int value)>;
using TOnText = std::function<void(int code, int subCode, const std::string& text)>;
using TOnSender = std::function<void(int code, TDataManagement* sender)>;

// Runs a task on the main thread later. It must not block the calling thread.
using TMainThreadPoster = std::function<void(std::function<void()> task)>;

// One history of a data store: 24 channels (1..24) of 2048 entries, guarded by the store's
// lock. The report thread writes entries under that lock before `Advance` publishes them; every
// reader copies a range under the same lock, so a copy is never torn.
template <typename T>
class THistory {
 public:
  explicit THistory(std::recursive_mutex& lock) : FLock(lock), FRows(std::make_unique<TRows>()) {}
  THistory(const THistory&) = delete;
  THistory& operator=(const THistory&) = delete;

  // Entry x (masked) of channel k, 1 <= k <= 24; the caller holds the lock.
  T& At(int k, int x) { return (*FRows)[Row(k)][Index(x)]; }
  const T& At(int k, int x) const { return (*FRows)[Row(k)][Index(x)]; }

  // Every entry of every channel; the caller holds the lock.
  void Fill(const T& value) {
    for (auto& row : *FRows) row.fill(value);
  }

  // Copies out.size() entries (at most 2048) of channel k from index startX on, wrapping at the
  // end of the ring, under the lock. False, and nothing copied, for a channel outside 1..24.
  bool CopyRange(int k, int startX, std::span<T> out) const {
    if (k < 1 || k > kMaxChannels) return false;
    const std::lock_guard<std::recursive_mutex> guard(FLock);
    const auto& row = (*FRows)[Row(k)];
    std::size_t x = Index(startX);
    const std::size_t count = std::min<std::size_t>(out.size(), kHistorySize);
    for (std::size_t i = 0; i < count; ++i) {
      out[i] = row[x];
      x = (x + 1) & kHistoryMask;
    }
    return true;
  }

  // The same into a new vector of `count` entries (clamped to 0..2048); empty outside 1..24.
  std::vector<T> CopyRange(int k, int startX, int count) const {
    if (k < 1 || k > kMaxChannels) return {};
    std::vector<T> out(static_cast<std::size_t>(std::clamp(count, 0, kHistorySize)));
    CopyRange(k, startX, std::span<T>(out));
    return out;
  }

 private:
  using TRows = std::array<std::array<T, kHistorySize>, kMaxChannels>;
  static std::size_t Row(int k) { return static_cast<std::size_t>(k - 1); }
  static std::size_t Index(int x) { return static_cast<std::size_t>(x & kHistoryMask); }

  std::recursive_mutex& FLock;
  std::unique_ptr<TRows> FRows;
};

// The base of the data stores: the lock, the channel count and names, the value header, the
// ring state of the three horizontal scales, the virtual channel factors, the horizontal scale
// factors, the session identity, the synchronisation texts, the log value kinds and the events
// through which a store tells its session about resets, channel counts, errors and warnings.
// Create stores with std::make_shared: a posted event holds only a weak reference.
class TDataManagement : public std::enable_shared_from_this<TDataManagement> {
 public:
  TDataManagement(int aLogID, int aSessId, bool aSessIsCopy);
  virtual ~TDataManagement();
  TDataManagement(const TDataManagement&) = delete;
  TDataManagement& operator=(const TDataManagement&) = delete;

  // The store's lock; locked sections nest. Hold it to read several values as one.
  std::recursive_mutex& LockObj() const { return FLockObj; }

  // Channels the source currently delivers, 0..24; true when the count changed.
  virtual bool SetChannelCount(int count);
  int ChannelCount() const { return FChannelCount.load(std::memory_order_relaxed); }
  virtual void SetSessIsCopy(bool value);
  bool SessIsCopy() const { return FSessIsCopy.load(std::memory_order_relaxed); }
  int SessId() const { return FSessId; }
  // Factors of virtual channel k (1..24).
  virtual void SetVirtualFactors(int k, const TChannelFactors& factors);
  TChannelFactors GetVirtualFactors(int k) const;
  // Virtual channels with at least one non-zero factor, counted again after a change.
  int GetVirtualChannelCount() const;
  // Publishes the entry at laufX of the scale and moves the ring on.
  virtual void Advance(THorizontalScale scale);
  // Empties every ring, sets the channel count to 0 and tells the session when data went.
  virtual void Reset();

  std::string GetChannelName(int channel) const;
  void SetChannelName(int channel, const std::string& name);
  std::string OutputPath() const;
  void SetOutputPath(const std::string& path);
  int LogId() const { return FLogId.load(std::memory_order_relaxed); }
  void SetLogId(int id) { FLogId.store(id, std::memory_order_relaxed); }

  // Horizontal scale factors, at least 1 (smaller values are refused).
  int GetScaleFactor(THorizontalScale scale) const;
  void SetScaleFactor(THorizontalScale scale, int value);

  // The synchronisation marker of the current report and the value it falls back to.
  std::string Sync() const;
  void SetSync(const std::string& value);
  std::string SyncReset() const;
  void SetSyncReset(const std::string& value);

  // Takes the new header; when a header was set before and the 15-bit code differs, the store
  // is reset and true is returned.
  bool SetNewHeader(std::uint16_t value);
  TQVHeader ValueHeader() const;

  std::uint32_t SamplerLogTypes() const { return FSamplerLogTypes.load(); }
  void SetSamplerLogTypes(std::uint32_t mask) { FSamplerLogTypes.store(mask); }
  bool IsLogTypeNeeded(int bit) const;

  // Ring navigation per scale (see the store's history getters).
  int Count(THorizontalScale scale) const;
  int FirstX(THorizontalScale scale) const;
  int laufX(THorizontalScale scale) const;
  // Entries ever published on the scale; a reset does not lower it. A reader that remembers it
  // sees how many entries arrived since, even a whole ring or more.
  std::uint64_t TotalCount(THorizontalScale scale) const;
  // startX -1: the number of entries; otherwise the number added since index startX.
  int GetNewCount(int startX, THorizontalScale scale) const;
  // Index of the oldest of the newest anz entries.
  int GetNewX(int anz, THorizontalScale scale) const;
  // anz entries before startX; with fewer stored, anz becomes the count and the result is 0.
  int GetNewX(int& anz, int startX, THorizontalScale scale) const;
  static int GetNextX(int startX, int anz) { return (startX + anz) & kHistoryMask; }

  void AddError(int code, const std::string& text);
  void AddWarning(int code, const std::string& text);
  void AddInfo(int code, const std::string& text);

  // Events. With SynchronizedNeeded and a poster they run on the main thread, otherwise at once
  // on the calling thread. A handler's exception is logged, never passed on.
  void SetOnChannelCount(TOnInt handler) { SetHandler(FOnChannelCount, handler); }
  void SetOnError(TOnText handler) { SetHandler(FOnError, handler); }
  void SetOnInfo(TOnText handler) { SetHandler(FOnInfo, handler); }
  void SetOnWarning(TOnText handler) { SetHandler(FOnWarning, handler); }
  void SetOnReset(TOnSender handler) { SetHandler(FOnReset, handler); }
  void SetOnScaleFactor(TOnInt handler) { SetHandler(FOnScaleFactor, handler); }
  bool SynchronizedNeeded() const { return FSynchronizedNeeded.load(); }
  void SetSynchronizedNeeded(bool value) { FSynchronizedNeeded.store(value); }
  void SetMainThreadPoster(TMainThreadPoster poster) { SetHandler(FPoster, poster); }

 protected:
  // For derived stores: `className` starts the debug tag.
  TDataManagement(std::string_view className, int aLogID, int aSessId, bool aSessIsCopy);

  bool LogActive() const;
  // The debug tag followed by `text`, when the log is active.
  void Log(std::string_view text) const;
  std::string DbgTag() const;

  // Runs `invoke` with the store and `data` now or, with SynchronizedNeeded and a poster, on
  // the main thread while the store still exists. `name` goes into the log lines.
  using TEventCall = void (*)(TDataManagement& store, const TSyncData& data);
  void DispatchEvent(std::string_view name, TSyncData data, TEventCall invoke);

  // Handlers are set by the main thread and called by any thread: both under the lock.
  template <typename Handler>
  Handler CopyHandler(const Handler& handler) const {
    const std::lock_guard<std::recursive_mutex> guard(FLockObj);
    return handler;
  }
  template <typename Handler>
  void SetHandler(Handler& member, Handler& handler) {
    const std::lock_guard<std::recursive_mutex> guard(FLockObj);
    member = std::move(handler);
  }

 private:
  void CountVirtualChannels();
  struct TRing {
    int Count = 0;
    int FirstX = 0;
    int laufX = 0;
  };

  static bool IsScale(THorizontalScale scale) {
    return scale >= hsNone && scale < kHorizontalScaleCount;
  }
  void BaseReset();
  void AddMessage(std::string_view logText, std::string_view event, int code,
                  const std::string& text, TEventCall invoke);
  template <TOnText TDataManagement::*Handler>
  static void InvokeText(TDataManagement& store, const TSyncData& data) {
    if (const TOnText handler = store.CopyHandler(store.*Handler)) {
      handler(data.Code, data.aInt, data.Text);
    }
  }
  void RunEvent(std::string_view name, const TSyncData& data, TEventCall invoke);
  std::string MakeDbgTag() const;

  mutable std::recursive_mutex FLockObj;
  std::atomic<int> FChannelCount{0};
  std::array<std::string, kMaxChannels> FChannelNames;
  std::atomic<int> FLogId;
  std::string FOutputPath;
  const int FSessId;
  std::atomic<bool> FSessIsCopy;
  std::atomic<bool> FSynchronizedNeeded{true};
  TQVHeader FValueHeader;
  // Mirrors of what the logging engine reads under its own lock; the header word with its lost
  // bit.
  std::atomic<std::uint16_t> FValueHeaderWord{TQVHeader().Header()};
  std::atomic<int> FVirtualChannelCount{0};
  std::array<TChannelFactors, kMaxChannels> FVirtualFactors{};
  std::array<TRing, kHorizontalScaleCount> FRings{};
  std::array<std::uint64_t, kHorizontalScaleCount> FTotalCount{};
  std::array<std::atomic<int>, kHorizontalScaleCount> FScaleFactor;
  const std::string FClassName;
  std::string FDbgTag;
  std::string FSync;
  std::string FSyncReset = "0";
  std::atomic<std::uint32_t> FSamplerLogTypes{0};
  TOnInt FOnChannelCount;
  TOnText FOnError;
  TOnText FOnInfo;
  TOnText FOnWarning;
  TOnSender FOnReset;
  TOnInt FOnScaleFactor;
  TMainThreadPoster FPoster;
};

}  // namespace zyn
