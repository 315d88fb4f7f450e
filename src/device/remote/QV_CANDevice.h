#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/Clock.h"
#include "base/QV_Event.h"
#include "device/core/QV_BaseDevice.h"
#include "device/core/QV_EspStream.h"
#include "device/remote/QV_EspDelivery.h"
#include "platform/CanBackend.h"

namespace zyn {

class TQV_CANDeviceItem;
class TMenloItem;

// Makes the bus, or nothing with the reason ("No PCAN devices installed", ...).
using TCanBackendFactory = std::function<std::unique_ptr<CanBackend>(std::string& missingText)>;

// The CAN identifiers of one counter.
struct TQV_CANIds {
  std::uint32_t Command = 0;
  std::uint32_t Receive = 0;
  std::uint32_t Heartbeat = 0;
  static TQV_CANIds Of(std::uint8_t type, std::uint8_t node, std::uint8_t channel);
};

// One connected counter at the shared manager; guarded by the manager's list lock.
struct TMenloInfo {
  TQV_CANDeviceItem* FDevice = nullptr;
  TQV_EspStream FStream{TQV_EspLink::Network};
  bool DataReceived = false;
  std::int64_t LastFrameTicks = 0;
  std::int64_t OpenTicks = 0;
  bool Opened = false;
  bool Silent = false;
  bool DropRepeatedFrame = false;
  std::string LastFrame;
};

// The reader thread of the bus: reads every waiting frame, then waits for more up to the read
// time-out. It ends on a read error or when stopped; its owner joins it.
class TCanThread {
 public:
  explicit TCanThread(TMenloItem& owner);
  ~TCanThread();
  TCanThread(const TCanThread&) = delete;
  TCanThread& operator=(const TCanThread&) = delete;
  bool Ended() const { return FEnded; }

 private:
  std::atomic<bool> FEnded{false};
  std::jthread FThread;
};

// The process-wide manager of the one adapter channel: created with the first counter, freed
// after the last one (the counters hold it), its reader thread joined before.
class TMenloItem {
 public:
  static constexpr std::int64_t kSilenceMs = 1000;

  // The manager, created on first use; nothing with the reason in `error`.
  static std::shared_ptr<TMenloItem> Acquire(int logId, const Clock& clock, std::string& error);
  // Tests install their bus; an empty factory restores the system's.
  static void SetBackendFactory(TCanBackendFactory factory);
  static bool Exists();
  ~TMenloItem();

  // The counter joins; its index, or -1 with the device's system error set.
  int Connect(TQV_CANDeviceItem& device);
  void Disconnect(TQV_CANDeviceItem& device);
  void MarkOpened(TQV_CANDeviceItem& device);
  bool InUse(std::uint8_t node, std::uint8_t channel) const;
  bool ThreadEnded() const;
  std::string ErrorMessage() const;
  TQV_PeerType PeerType() const { return FPeerType; }
  // The bytes as frames of at most 8 data bytes; the library's status of the first failure.
  std::uint32_t WriteFrames(std::uint32_t id, std::string_view bytes);
  std::string ErrorText(std::uint32_t code);
  void SetTimeout(std::uint32_t ms) { FTimeout = ms; }
  // The reader's work: one pass over waiting frames; false when the thread must end.
  bool ReadPass();
  void WaitForFrames();

 private:
  TMenloItem(std::unique_ptr<CanBackend> backend, int logId, const Clock& clock);
  bool Start(std::string& error);
  void Route(const TCanMessage& message);
  TMenloInfo* Find(std::uint32_t id, bool& heartbeat);
  void DetectPeer(TMenloInfo& info, std::string_view payload);
  void FlagSilent();
  void Log(std::string_view text) const;

  const std::unique_ptr<CanBackend> FBackend;
  const int FLogId;
  const Clock& FClock;
  const std::uint16_t FChannel = kCanUsbChannel;
  const std::uint16_t FBaudrate = kCanBaud125k;
  std::atomic<std::uint32_t> FTimeout{TQV_BaseDevice::kDefaultReadTimeoutMs};
  std::atomic<TQV_PeerType> FPeerType{ptUnknown};
  std::atomic<std::uint32_t> FPCANStatus{kCanOk};
  std::atomic<int> FReadErrors{0};
  mutable std::mutex FListLock;
  std::vector<std::unique_ptr<TMenloInfo>> FList;
  std::string FErrorMessage;
  std::unique_ptr<TCanThread> FThread;
};

// A counter on the CAN bus behind a Menlo node.
class TQV_CANDeviceItem final : public TQV_BaseDevice {
 public:
  // The counter connected at the manager, or nothing with the refusal in `error`.
  static std::shared_ptr<TQV_CANDeviceItem> Create(int aLogId, std::uint8_t type,
                                                   std::uint8_t channel, std::uint8_t node,
                                                   std::string_view deviceName, bool aDoResetEvent,
                                                   std::shared_ptr<TQV_Event> aReceiveEvent,
                                                   int aMultiId, std::string& error,
                                                   const Clock& clock = SystemClock());
  ~TQV_CANDeviceItem() override;

  bool OpenPort(std::string& ErrorMsg) override;
  bool ClosePort() override;
  bool DeviceWrite(std::string_view Data) override;
  void CheckDeviceClosed() override;
  void SetReadTimeoutMs(std::uint32_t value) override;
  std::string ToString() const override { return "QV_CAN: " + FCANName; }

  // The adapter as the device list sees it: empty when usable, else why not.
  static std::string CheckCAN();

  const TQV_CANIds& Ids() const { return FIds; }
  std::uint8_t Node() const { return FNode; }
  std::uint8_t Channel() const { return FChannel; }
  int Index() const { return FIndex; }

  // Called by the manager's reader with its list locked.
  void ReceivedPayload(TMenloInfo& info, std::string_view payload, TQV_PeerType peer);
  void SetSilent(bool neverData);
  void SetBusStatus(std::uint32_t status) { FBusStatus = status; }
  // The hardware-feature answer is awaited.
  void ExpectHardFeatures() { FFlags.HardFeatureRequested = true; }

 private:
  TQV_CANDeviceItem(int aLogId, std::uint8_t type, std::uint8_t channel, std::uint8_t node,
                    bool aDoResetEvent, std::shared_ptr<TQV_Event> aReceiveEvent, int aMultiId,
                    const Clock& clock);
  void Leave();
  void Log(std::string_view text) const;

  const TQV_CANIds FIds;
  const std::uint8_t FChannel;
  const std::uint8_t FNode;
  const std::string FCANName;
  const std::string FDbgTag = "TQV_CANDeviceItem";
  std::shared_ptr<TMenloItem> FManager;
  std::atomic<int> FIndex{-1};
  std::atomic<bool> FFirstCommand{true};
  std::atomic<std::uint32_t> FBusStatus{kCanOk};
  // Set by the reader, reported once by the silence check.
  std::atomic<int> FSilence{0};
  TQV_EspDeliveryFlags FFlags;
  std::string FScratch;
};

}  // namespace zyn
