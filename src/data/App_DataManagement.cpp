/*
 * Implements the base data store: channel count, names and virtual channel factors, the ring
 * positions of the three 2048-entry histories, scale factors, sync markers, the value header and
 * the message events. Its state is guarded by the recursive store lock, while the values the
 * logging engine reads are mirrored in atomics and read without it. Every change others must hear
 * about goes through DispatchEvent, which runs the handler at once or posts it to the main thread
 * holding only a weak reference to the store. Handlers are copied under the lock when the event
 * runs, and no method dispatches from inside its own locked section.
 */
#include "data/App_DataManagement.h"

#include <exception>

#include "base/Hex.h"
#include "base/LogUnit.h"
#include "base/Text.h"

namespace zyn {

namespace {

// Indexed by the THorizontalScale value, so the order must match hsNone, hsShort, hsLong.
constexpr std::array<std::string_view, kHorizontalScaleCount> kScaleNames = {"hsNone", "hsShort",
                                                                             "hsLong"};

// The header of an empty store: no header was set yet.
constexpr std::uint16_t kNoHeader = TQVHeader::kInvalid & ~TQVHeader::kLostBit;

// Sent as the Code argument of the OnReset and OnChannelCount events.
constexpr int kResetCode = 3;
constexpr int kChannelCountCode = 2;

bool IsChannel(int k) {
  return k >= 1 && k <= kMaxChannels;
}

// Maps channel 1..24 to array index 0..23; every caller checks IsChannel first.
std::size_t ChannelIndex(int k) {
  return static_cast<std::size_t>(k - 1);
}

}  // namespace

std::string_view HorizontalScaleName(THorizontalScale scale) {
  // A negative scale cast to size_t becomes a huge index, so it also falls to the empty name.
  const auto index = static_cast<std::size_t>(scale);
  return index < kScaleNames.size() ? kScaleNames[index] : std::string_view();
}

TDataManagement::TDataManagement(int aLogID, int aSessId, bool aSessIsCopy)
    : TDataManagement("TDataManagement", aLogID, aSessId, aSessIsCopy) {}

TDataManagement::TDataManagement(std::string_view className, int aLogID, int aSessId,
                                 bool aSessIsCopy)
    : FLogId(aLogID), FSessId(aSessId), FSessIsCopy(aSessIsCopy), FClassName(className) {
  // Atomics cannot be list-initialised with copies, so each factor is set here to 1, the smallest
  // value SetScaleFactor accepts.
  for (std::atomic<int>& factor : FScaleFactor) factor.store(1);
  FDbgTag = MakeDbgTag();
  FSync = FSyncReset;
  // Derived stores are not built yet: they reset their own part themselves.
  BaseReset();
}

TDataManagement::~TDataManagement() = default;

// Built from the class name, session id and copy flag; SetSessIsCopy rebuilds it under the lock
// because the flag is part of it.
std::string TDataManagement::MakeDbgTag() const {
  return FClassName + "[" + std::to_string(FSessId) + "/" + std::string(BoolText(SessIsCopy())) +
         "]";
}

// A negative log id means no logger is assigned, so the logger is not asked at all.
bool TDataManagement::LogActive() const {
  const int id = LogId();
  return id >= 0 && LoggerActive(id);
}

void TDataManagement::Log(std::string_view text) const {
  // Log checks activity itself; callers test LogActive first only to avoid building the text.
  if (!LogActive()) return;
  std::string line = DbgTag();
  line += text;
  LoggerLogIt(LogId(), line);
}

std::string TDataManagement::DbgTag() const {
  const std::lock_guard<std::recursive_mutex> guard(FLockObj);
  return FDbgTag;
}

// ---- channels, factors, names --------------------------------------------------------------

bool TDataManagement::SetChannelCount(int count) {
  if (count < 0 || count > kMaxChannels) {
    if (LogActive()) Log(".BaseSetChannelCount refused " + std::to_string(count));
    return false;
  }
  {
    const std::lock_guard<std::recursive_mutex> guard(FLockObj);
    // Comparing and storing under one lock means two threads setting the same count produce a
    // single event.
    if (FChannelCount.load(std::memory_order_relaxed) == count) return false;
    FChannelCount.store(count, std::memory_order_relaxed);
  }
  if (LogActive()) Log(".BaseSetChannelCount " + std::to_string(count));
  // Event Code is kChannelCountCode and aInt the new count, dispatched after the lock is released.
  DispatchEvent("OnChannelCount", {kChannelCountCode, count, {}, this},
                [](TDataManagement& store, const TSyncData& data) {
                  if (const auto handler = store.CopyHandler(store.FOnChannelCount))
                    handler(data.Code, data.aInt);
                });
  return true;
}

void TDataManagement::SetSessIsCopy(bool value) {
  const std::lock_guard<std::recursive_mutex> guard(FLockObj);
  FSessIsCopy.store(value);
  FDbgTag = MakeDbgTag();
}

void TDataManagement::SetVirtualFactors(int k, const TChannelFactors& factors) {
  if (!IsChannel(k)) return;
  const std::lock_guard<std::recursive_mutex> guard(FLockObj);
  TChannelFactors& stored = FVirtualFactors[ChannelIndex(k)];
  // Unchanged factors skip the recount, so the virtual count is only recomputed on a real change.
  if (stored == factors) return;
  stored = factors;
  CountVirtualChannels();
}

TChannelFactors TDataManagement::GetVirtualFactors(int k) const {
  if (!IsChannel(k)) return {};
  const std::lock_guard<std::recursive_mutex> guard(FLockObj);
  return FVirtualFactors[ChannelIndex(k)];
}

// The logging engine asks for the count under its own lock, so it is read without the store's.
int TDataManagement::GetVirtualChannelCount() const {
  return FVirtualChannelCount.load();
}

void TDataManagement::CountVirtualChannels() {
  const int count = static_cast<int>(
      std::count_if(FVirtualFactors.begin(), FVirtualFactors.end(), [](const auto& factors) {
        return std::any_of(factors.begin(), factors.end(), [](double f) { return f != 0.0; });
      }));
  FVirtualChannelCount.store(count);
  if (LogActive()) Log(".Base GetVirtualChannelCount=" + std::to_string(count));
}

std::string TDataManagement::GetChannelName(int channel) const {
  if (!IsChannel(channel)) return {};
  const std::lock_guard<std::recursive_mutex> guard(FLockObj);
  return FChannelNames[ChannelIndex(channel)];
}

void TDataManagement::SetChannelName(int channel, const std::string& name) {
  if (!IsChannel(channel)) return;
  const std::lock_guard<std::recursive_mutex> guard(FLockObj);
  FChannelNames[ChannelIndex(channel)] = name;
}

std::string TDataManagement::OutputPath() const {
  const std::lock_guard<std::recursive_mutex> guard(FLockObj);
  return FOutputPath;
}

void TDataManagement::SetOutputPath(const std::string& path) {
  const std::lock_guard<std::recursive_mutex> guard(FLockObj);
  FOutputPath = path;
}

// ---- scale factors, sync texts, header, log kinds --------------------------------------------

int TDataManagement::GetScaleFactor(THorizontalScale scale) const {
  return IsScale(scale) ? FScaleFactor[static_cast<std::size_t>(scale)].load() : 0;
}

void TDataManagement::SetScaleFactor(THorizontalScale scale, int value) {
  if (!IsScale(scale)) return;
  const std::string_view name = HorizontalScaleName(scale);
  if (value < 1) {
    if (LogActive()) {
      Log(".BaseSetScaleFactor[" + std::string(name) + "] refused " + std::to_string(value));
    }
    return;
  }
  // exchange stores and returns the previous value in one step, so setting the same factor twice
  // raises no second event.
  if (FScaleFactor[static_cast<std::size_t>(scale)].exchange(value) == value) return;
  if (LogActive()) Log(".BaseSetScaleFactor[" + std::string(name) + "]=" + std::to_string(value));
  // Here the event Code is the scale itself and aInt the new factor.
  DispatchEvent("OnScaleFactor", {scale, value, {}, this},
                [](TDataManagement& store, const TSyncData& data) {
                  if (const auto handler = store.CopyHandler(store.FOnScaleFactor))
                    handler(data.Code, data.aInt);
                });
}

std::string TDataManagement::Sync() const {
  const std::lock_guard<std::recursive_mutex> guard(FLockObj);
  return FSync;
}

void TDataManagement::SetSync(const std::string& value) {
  const std::lock_guard<std::recursive_mutex> guard(FLockObj);
  FSync = value;
}

std::string TDataManagement::SyncReset() const {
  const std::lock_guard<std::recursive_mutex> guard(FLockObj);
  return FSyncReset;
}

void TDataManagement::SetSyncReset(const std::string& value) {
  const std::lock_guard<std::recursive_mutex> guard(FLockObj);
  // The marker follows the new reset value only while it still holds the old one, so a marker set
  // through SetSync stays.
  if (FSync == FSyncReset) FSync = value;
  FSyncReset = value;
}

bool TDataManagement::SetNewHeader(std::uint16_t value) {
  bool changed = false;
  {
    const std::lock_guard<std::recursive_mutex> guard(FLockObj);
    // Read before SetHeader so the comparison sees the previous code.
    const std::uint16_t old = FValueHeader.Header();
    FValueHeader.SetHeader(value);
    FValueHeaderWord.store(value);
    // The lost bit is no part of the code.
    changed = old != kNoHeader && old != FValueHeader.Header();
    if (changed && LogActive()) {
      Log(".Base Header changed: old=" + IntToHex(old, 4) +
          ", new=" + IntToHex(FValueHeader.Header(), 4));
    }
  }
  // Called after the lock is released and through the virtual Reset, so a derived store clears its
  // own histories too; the first header on an empty store never triggers it.
  if (changed) Reset();
  return changed;
}

// Read without the store's lock, as the virtual channel count.
TQVHeader TDataManagement::ValueHeader() const {
  return TQVHeader(FValueHeaderWord.load());
}

bool TDataManagement::IsLogTypeNeeded(int bit) const {
  const std::uint32_t mask = FSamplerLogTypes.load();
  // The range check keeps the shift below the 32-bit width of the mask.
  return mask != 0 && bit >= 0 && bit < 32 && ((mask >> bit) & 1u) != 0;
}

// ---- rings -------------------------------------------------------------------------------------

void TDataManagement::Advance(THorizontalScale scale) {
  if (!IsScale(scale)) return;
  const std::lock_guard<std::recursive_mutex> guard(FLockObj);
  TRing& ring = FRings[static_cast<std::size_t>(scale)];
  // A full ring drops its oldest entry: with Count 2048 and FirstX 5, FirstX moves to 6 while
  // Count stays.
  if (ring.Count == kHistorySize) {
    ring.FirstX = (ring.FirstX + 1) & kHistoryMask;
  } else {
    ++ring.Count;
  }
  // laufX wraps by the mask, e.g. 2047 becomes 0.
  ring.laufX = (ring.laufX + 1) & kHistoryMask;
  ++FTotalCount[static_cast<std::size_t>(scale)];
  // Each single report restores the sync marker to its reset value.
  if (scale == hsNone) FSync = FSyncReset;
}

void TDataManagement::Reset() {
  BaseReset();
}

void TDataManagement::BaseReset() {
  Log(".BaseReset");
  bool hadEntries = false;
  {
    const std::lock_guard<std::recursive_mutex> guard(FLockObj);
    for (TRing& ring : FRings) {
      // Remembered before the rings are cleared, because only a store that held entries announces
      // OnReset.
      hadEntries = hadEntries || ring.Count > 0;
      ring = TRing{};
    }
    FSync = FSyncReset;
  }
  // Raises OnChannelCount only when the count was not already 0; in the constructor it is, so
  // nothing is dispatched.
  SetChannelCount(0);
  if (!hadEntries) return;
  DispatchEvent("OnReset", {kResetCode, 0, {}, this},
                [](TDataManagement& store, const TSyncData& data) {
                  if (const auto handler = store.CopyHandler(store.FOnReset))
                    handler(data.Code, data.Sender);
                });
}

int TDataManagement::Count(THorizontalScale scale) const {
  if (!IsScale(scale)) return 0;
  const std::lock_guard<std::recursive_mutex> guard(FLockObj);
  return FRings[static_cast<std::size_t>(scale)].Count;
}

int TDataManagement::FirstX(THorizontalScale scale) const {
  if (!IsScale(scale)) return 0;
  const std::lock_guard<std::recursive_mutex> guard(FLockObj);
  return FRings[static_cast<std::size_t>(scale)].FirstX;
}

int TDataManagement::laufX(THorizontalScale scale) const {
  if (!IsScale(scale)) return 0;
  const std::lock_guard<std::recursive_mutex> guard(FLockObj);
  return FRings[static_cast<std::size_t>(scale)].laufX;
}

std::uint64_t TDataManagement::TotalCount(THorizontalScale scale) const {
  if (!IsScale(scale)) return 0;
  const std::lock_guard<std::recursive_mutex> guard(FLockObj);
  return FTotalCount[static_cast<std::size_t>(scale)];
}

int TDataManagement::GetNewCount(int startX, THorizontalScale scale) const {
  if (!IsScale(scale)) return 0;
  const std::lock_guard<std::recursive_mutex> guard(FLockObj);
  const TRing& ring = FRings[static_cast<std::size_t>(scale)];
  // Before the ring is full, indexes run from 0 upward: Count 100 and startX 60 give 40 new
  // entries.
  if (startX == -1) return ring.Count;
  if (ring.Count < kHistorySize) return ring.Count - startX;
  // On a full ring the distance is taken from FirstX and wrapped: FirstX 10 and startX 2040 give
  // -2030, plus 2048 is 18.
  const int added = ring.FirstX - startX;
  return added < 0 ? added + kHistorySize : added;
}

int TDataManagement::GetNewX(int anz, THorizontalScale scale) const {
  if (!IsScale(scale)) return 0;
  const std::lock_guard<std::recursive_mutex> guard(FLockObj);
  const TRing& ring = FRings[static_cast<std::size_t>(scale)];
  // anz is clamped to the stored count; laufX 3, Count 2048 and anz 10 give -7, wrapped to 2041.
  const int x = ring.laufX - std::clamp(anz, 0, ring.Count);
  return x < 0 ? x + ring.Count : x;
}

int TDataManagement::GetNewX(int& anz, int startX, THorizontalScale scale) const {
  if (!IsScale(scale)) return 0;
  const std::lock_guard<std::recursive_mutex> guard(FLockObj);
  const TRing& ring = FRings[static_cast<std::size_t>(scale)];
  // With fewer entries stored than asked for, the caller's anz is shrunk and reading starts at
  // index 0.
  if (ring.Count < anz) {
    anz = ring.Count;
    return 0;
  }
  // Counts back from startX: startX 5, anz 10 and Count 2048 give 2043.
  const int x = startX - anz;
  return x < 0 ? x + ring.Count : x;
}

// ---- messages and events --------------------------------------------------------------------

void TDataManagement::AddError(int code, const std::string& text) {
  AddMessage(".BaseAddError: ", "OnError", code, text, &InvokeText<&TDataManagement::FOnError>);
}

void TDataManagement::AddWarning(int code, const std::string& text) {
  AddMessage(".BaseAddWarning: ", "OnWarning", code, text,
             &InvokeText<&TDataManagement::FOnWarning>);
}

void TDataManagement::AddInfo(int code, const std::string& text) {
  AddMessage(".BaseAddInfo: ", "OnInfo", code, text, &InvokeText<&TDataManagement::FOnInfo>);
}

void TDataManagement::AddMessage(std::string_view logText, std::string_view event, int code,
                                 const std::string& text, TEventCall invoke) {
  if (LogActive()) Log(std::string(logText) + text);
  // The subCode handed to text handlers is always 0 for errors, warnings and infos.
  DispatchEvent(event, {code, 0, text, this}, invoke);
}

void TDataManagement::DispatchEvent(std::string_view name, TSyncData data, TEventCall invoke) {
  TMainThreadPoster poster;
  // The poster is only taken when synchronisation is wanted; otherwise it stays empty and the
  // event runs at once.
  if (SynchronizedNeeded()) {
    const std::lock_guard<std::recursive_mutex> guard(FLockObj);
    poster = FPoster;
  }
  std::weak_ptr<TDataManagement> self = weak_from_this();
  // A store that no shared pointer owns (or one still being built) cannot be reached safely
  // later: its events run at once.
  if (!poster || self.expired()) {
    RunEvent(name, data, invoke);
    return;
  }
  if (LogActive()) Log("." + std::string(name) + " Synchronize");
  try {
    // The task owns copies of the name and data; if the store is gone by the time the main thread
    // runs it, lock fails and nothing runs.
    poster([self = std::move(self), name = std::string(name), data = std::move(data), invoke] {
      if (const std::shared_ptr<TDataManagement> store = self.lock()) {
        store->RunEvent(name, data, invoke);
      }
    });
  } catch (const std::exception& error) {
    // A poster that throws loses this event; the failure is only logged.
    LoggerException(LogId(), DbgTag() + "." + std::string(name) + " post failed", error);
  }
}

void TDataManagement::RunEvent(std::string_view name, const TSyncData& data, TEventCall invoke) {
  try {
    // Handler exceptions stop here, so neither the report thread nor the main thread loop sees
    // them.
    invoke(*this, data);
  } catch (const std::exception& error) {
    LoggerException(LogId(), DbgTag() + "." + std::string(name) + " failed", error);
  } catch (...) {
    // Exceptions not derived from std::exception carry no message, so only the tag and event name
    // are logged.
    LoggerError(LogId(), FailedExceptionText(DbgTag() + "." + std::string(name), nullptr));
  }
}

}  // namespace zyn
