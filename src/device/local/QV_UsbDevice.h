#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/Clock.h"
#include "base/QV_Event.h"
#include "device/core/QV_BaseDevice.h"
#include "platform/HidPort.h"
#include "platform/SerialPort.h"
#include "platform/UsbDeviceList.h"

namespace zyn {

class TQV_UsbThread;
class TQV_UsbThreadList;
class THIDThread;

// A supported counter by its USB ids.
struct TQV_UsbCounterId {
  std::uint16_t VendorId;
  std::uint16_t ProductId;
  TQV_DeviceType Type;
  TQV_PeerType Peer;
};

// Every supported id pair: HID counters, CDC counters with a Coldfire peer and with an ESP peer.
std::span<const TQV_UsbCounterId> QV_UsbCounterIds();
// The row of an id pair; nullptr for a device that is no counter.
const TQV_UsbCounterId* QV_FindUsbCounterId(std::uint16_t vendorId, std::uint16_t productId);

// What a USB counter needs from the system. Tests hand in fakes and a thread list of their own.
struct TQV_UsbServices {
  TQV_UsbThreadList* Threads = nullptr;
  TSerialPortFactory SerialPorts;
  THidPortFactory HidPorts;
  // Finds the counter again after it was plugged in anew, and tells whether it is still there.
  std::shared_ptr<TUsbDeviceList> Devices;
};

// The process-wide thread list, the system's ports and its USB device list.
TQV_UsbServices SystemUsbServices();

// One supported counter found by the enumeration.
struct TQV_UsbCounter {
  TUsbDeviceRecord Record;
  const TQV_UsbCounterId* Id = nullptr;
  // As the user sees and names it (the nickname, else "USB: " + serial number).
  std::string DisplayName;
};

// The supported counters among the USB nodes: HID counters first, then CDC counters, each
// device once (its first node).
std::vector<TQV_UsbCounter> QV_EnumUsbCounters(TUsbDeviceList& list, std::string& error);

// ESP login progress of one user of a shared connection.
enum TLoginState : std::uint8_t {
  ls_waitBufferCleared = 0,
  ls_waitVersion = 1,
  ls_registered = 2,
};
// "waitBufferCleared", "waitVersion", "registered", else "unknown " + number.
std::string LoginStateName(TLoginState state);

// A counter attached by USB: a CDC counter shares one TQV_UsbThread per physical device among
// up to four users (each a TQV_UsbDevice of its own source); an older HID counter has a
// THIDThread of its own. The device recovers from a lost connection by reopening the port and
// asking the peer to resume where it stopped.
//
// Threads: the caller opens, writes (queues) and checks; the connection thread fills the receive
// and tools buffers and sets the flags below, which are atomics. Create devices with
// std::make_shared: the connection thread holds its users weakly.
class TQV_UsbDevice final : public TQV_BaseDevice,
                            public std::enable_shared_from_this<TQV_UsbDevice> {
 public:
  static constexpr std::uint32_t kEspReadTimeoutMs = 100;
  static constexpr std::uint32_t kReconnectTimeoutMs = 7000;
  static constexpr std::uint32_t kRecoverPauseMs = 100;
  static constexpr std::string_view kInterruptedText =
      "UsbDevice: Data transfer interrupted. Please wait...";
  static constexpr std::string_view kResettedText = "Device resetted!";
  static constexpr std::string_view kSilentText =
      "UsbDevice does not send measurement data: Please check measurement hardware!";
  static constexpr std::string_view kOverflowText =
      "UsbDevice: Receive buffer overflow, buffer cleared";
  static constexpr std::string_view kWriteTimeoutText = "Writing to USB device failed: timeout";
  static constexpr std::string_view kTransferRestartedText = "Data lost! Data transfer restarted";
  static constexpr std::string_view kDeviceRestartedText = "Data lost! Device restarted";

  // The clock must outlive the device.
  TQV_UsbDevice(int aLogId, const TUsbDeviceRecord& record, int aMultiId,
                std::shared_ptr<TQV_Event> aReceiveEvent = nullptr, bool aDoResetEvent = true,
                const Clock& clock = SystemClock(), TQV_UsbServices services = SystemUsbServices());
  ~TQV_UsbDevice() override;

  // ----- Identity -----
  const TUsbDeviceRecord& Record() const { return FRecord; }
  std::string PortDisplayName() const;
  // The serial number up to its first "_" (whole when "_" is first or absent).
  std::string SerialNumberPart() const;
  std::string NickName() const { return FNickName; }
  bool IsBootLoader() const;
  // A serial number is known.
  bool IsValidUsbState() const { return !FRecord.SerialNumber.empty(); }
  std::string ToUserString() const;
  std::string ToString() const override;
  bool IsEqual(const TQV_BaseDevice& item) const override;

  // ----- Overrides -----
  std::uint32_t GetSerialNumberValue() override;
  void SetReceivedSec(std::uint32_t value) override;
  void CheckDeviceClosed() override;
  int GetPendingCmdsCount() override;
  void SetReadTimeoutMs(std::uint32_t value) override;
  std::uint32_t GetDelayNextCmdMs() override;
  void SetDelayNextCmdMs(std::uint32_t ms) override;
  void DeleteCommands() override;
  void QuitError() override;
  TQV_Result TakeError(std::string& message) override;
  bool ReadWBRData(TQV_CommandSender* Sender) override;
  bool ClosePort() override;
  bool OpenPort(std::string& ErrorMsg) override;
  bool DeviceWrite(std::string_view Data) override;
  bool RecoverNeeded() const override { return FRecoverNeeded; }
  void SetReconnectTimeout(std::uint32_t ms) override;

  // ----- What the connection threads tell the user -----
  TLoginState LoginState() const { return FLoginState; }
  void SetLoginState(TLoginState value);
  bool MultiUSB() const { return FMultiUSB; }
  void SetMultiUSB(bool value);
  bool TooManyUsers() const { return FTooManyUsers; }
  void SetTooManyUsers(bool value);
  void SetBufferOverflow(bool value);
  bool StopSent() const { return FStopSent; }
  void SetStopSent(bool value) { FStopSent = value; }
  bool IsReconnected() const { return FisReconnected; }
  // The peer's buffer amount of a block; the first one after a reconnect ends it.
  void ReceivedBufferAmount(std::uint32_t amount);
  void SetDeviceResetted();
  void SetReconnectFailed(bool deviceRestarted, bool bufferCleared);
  void ReportHardFeature32(std::uint32_t value);
  // Owner of a shared connection reads the WBR data and paces its commands.
  bool IsThreadOwner() const;
  // The reset command went out (logged the first time).
  void MarkResetCmdSent();
  // A read failure after a reset: the stream does not resume at the old timestamp.
  void ForgetLastTimestamp();
  bool TimestampSeen() const { return FTimestampSeen; }
  std::uint32_t ReconnectTimeout() const { return FReconnectTimeout; }
  const Clock& UsbClock() const { return DeviceClock(); }

  // Not re-entrant: a second call while one runs does nothing.
  void RecoverFromUSBError();
  void SendStopCmd();

 private:
  friend class TQV_UsbThread;

  // ----- CDC -----
  bool CDCOpen(bool clearBuffer);
  bool CDCWrite(std::string_view cmd);
  void CDCClose(bool sendStop);
  // True when the connection has ended.
  bool CDCCheckThreadEnd();
  bool AfterThreadEnded(const std::shared_ptr<TQV_UsbThread>& thread);
  bool RecoverIfReconnectTimedOut();
  void ReleaseThread(const std::shared_ptr<TQV_UsbThread>& thread);
  void FindNodeAgain();
  bool StillEnumerated();

  // ----- HID -----
  bool HIDOpen();
  void HIDClose();
  bool HIDWrite(std::string_view cmd);
  bool HIDCheckThreadEnd();

  // ----- Recovery -----
  std::string ResumeCommand();
  std::string LoginCommand(bool withAssignedId) const;
  bool ReopenForRecovery();
  void AfterReopen(bool wasInterrupted);
  void RecoveryFailed();
  void NoteInterruption();
  // Queues a command of the device itself: not the caller's first command.
  bool QueueCommand(std::string_view cmd);
  std::shared_ptr<TQV_UsbThread> Thread() const;

  // ----- Logs -----
  void Log(std::string_view text) const;
  void LogError(std::string_view text) const;

  const TQV_UsbServices FServices;
  TUsbDeviceRecord FRecord;
  std::string FNickName;

  // The connection: shared CDC thread or own HID thread; changed by the caller's thread only.
  mutable std::mutex FConnectionLock;
  std::shared_ptr<TQV_UsbThread> FUsbThread;
  std::unique_ptr<THidPort> FHidPort;
  std::unique_ptr<THIDThread> FHIDThread;

  std::atomic<bool> FOpened{false};
  std::atomic<TLoginState> FLoginState{ls_waitBufferCleared};
  std::atomic<bool> FBufferOverflow{false};
  std::atomic<bool> FTooManyUsers{false};
  std::atomic<std::uint32_t> FNoAnswerCounter{0};
  std::atomic<TDateTime> FNoAnswerTime{0.0};
  std::atomic<bool> FMultiUSB{false};
  std::atomic<bool> FStopSent{false};
  std::atomic<bool> FRecoverNeeded{false};
  std::atomic<bool> FRecoverSlave{false};
  std::atomic<bool> FDeviceResetted{false};
  std::atomic<bool> FReconnectFailed{false};
  std::atomic<bool> FSuppressErrorDisconnected{false};
  std::atomic<bool> FSuppressErrorOpen{false};
  std::atomic<bool> FSuppressRecoverClose{false};
  std::atomic<bool> FRecoverIsRunning{false};
  std::atomic<bool> FisReconnected{false};
  std::atomic<std::uint32_t> FReconnectTimeout{kReconnectTimeoutMs};
  std::atomic<std::int64_t> FReconnectedTick{0};
  std::atomic<bool> FCloseRequested{false};
  std::atomic<bool> FFirstCommand{false};
  std::atomic<bool> FResetCmdLogged{false};
  std::atomic<bool> FTimestampSeen{false};
};

// A serial port path or the display name of an enumerated USB counter as a device, not yet
// opened; nothing with `code` and `error` set when the name names neither.
std::shared_ptr<TQV_BaseDevice> QV_MakeLocalDevice(const std::string& name, std::uint32_t baud,
                                                   int logId, int multiId,
                                                   std::shared_ptr<TQV_Event> receiveEvent,
                                                   bool doResetEvent, const Clock& clock,
                                                   TQV_Result& code, std::string& error);

}  // namespace zyn
