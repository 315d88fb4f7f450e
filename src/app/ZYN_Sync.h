#pragma once

#include <memory>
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

}  // namespace zyn
