#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace zyn {

class TSessionItem;

// The kinds of main-thread sync items.
enum TSyncKind : int {
  skDataReset = 1,
  skDataResetGTV = 2,
  skChannelCount = 3,
  skGTVChannels = 4,
  skFDICards = 5,
  skRateIndex = 6,
  skMode = 7,
  skScrambler = 8,
  skPhaseDiffReset = 9,
  skReSync = 10,
  skQDMOnly = 11,
  skGTVOnly = 12,
  skGTVCalibration = 13,
  skPeer = 14,
  skWBRData = 15,
  skClockPrecedence = 16,
  skPLLState = 17,
  skOperatingMode = 18,
  skGTVMasterClock = 19,
  skPPI = 20,
  skDevices = 21,
};

// The name of a kind in log texts; empty for an unknown kind.
std::string_view SyncKindName(int what);

// One thing the main thread must react to, queued by a session or its stores. The sender may
// be gone by the time the item is handled.
struct TMainSyncData {
  int What = 0;
  int Code = 0;
  int aInt = 0;
  std::string Text;
  std::weak_ptr<TSessionItem> Sender;

  std::string ToString() const;
};

// Where sessions queue their sync items; safe to call from any thread.
class ISyncSink {
 public:
  virtual ~ISyncSink() = default;
  virtual void AddSync(TMainSyncData item) = 0;
};

// The sync list: appended from any thread, emptied by the main thread in order.
class TSyncList final : public ISyncSink {
 public:
  // Logs "ZYN_Sync.AddSync " + the item's text while the sync area logs.
  void AddSync(TMainSyncData item) override;
  std::size_t Count() const;
  // Drops every item of a removed or replaced session.
  void PurgeSender(const TSessionItem* sender);
  // Takes the front item; false when the list is empty.
  bool TakeFront(TMainSyncData& item);

 private:
  mutable std::mutex FLock;
  std::deque<TMainSyncData> FItems;
};

// What the main thread does with one item whose sender still lives (null for an item that was
// queued without one); it may throw.
using TSyncHandler =
    std::function<void(const TMainSyncData& item, const std::shared_ptr<TSessionItem>& sender)>;

struct TSyncDrainResult {
  std::size_t Handled = 0;
  // Error 51 text when a handler threw; the items behind it wait for the next drain.
  std::string ErrorText;
};

// Empties the list in order: "Devices" is handled at most once per drain, an item is removed
// even when its handler throws, a throw ends the drain, an expired sender is logged and dropped.
TSyncDrainResult DrainSyncList(TSyncList& list, const TSyncHandler& handler);

}  // namespace zyn
