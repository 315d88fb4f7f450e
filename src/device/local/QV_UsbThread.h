#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/Clock.h"
#include "device/core/QV_CdcStream.h"
#include "device/core/QV_EspStream.h"
#include "device/core/QV_TransmitReport.h"
#include "platform/SerialPort.h"

namespace zyn {

class TQV_UsbDevice;

// Why a connection thread ended.
enum class TQV_UsbThreadEnd : std::uint8_t {
  Running,
  OpenFailed,
  ReadFailed,
  WriteFailed,
  // A command went out only partly: the peer stopped reading.
  WriteTimeout,
  // Nothing came for too long, or the end at the next empty read was asked for.
  Timeout,
  LoginExpired,
  Exception,
  // Stopped by its owner.
  Stopped,
};

// The numbers users compare (the original platform's): 11 bad format, 121 write time-out,
// 574 exception, 1460 time-out; others the system's.
inline constexpr int kUsbErrorBadFormat = 11;
inline constexpr int kUsbErrorWriteTimeout = 121;
inline constexpr int kUsbErrorException = 574;
inline constexpr int kUsbErrorTimeout = 1460;

// One open USB CDC counter: owns the port, reads the peer's stream without pause, hands each
// piece of data to the receive or tools buffer of the user it belongs to, and sends the commands
// its users queue, switching the peer to a command's user first. Up to four users (TQV_UsbDevice
// objects of different sources) share it: registered users by the id the peer gives them, new
// users until the stream names their id.
//
// Threads: users join, leave and queue from their callers' threads under FLockObj; the thread
// alone reads and writes the port. Users are held weakly; a user leaves before it goes away.
class TQV_UsbThread {
 public:
  static constexpr std::size_t kReadBytes = 1024;
  static constexpr std::int64_t kLoginWaitMs = 5000;
  static constexpr std::int64_t kRepeatAddrWaitMs = 1000;
  static constexpr int kColdfireTimeoutLimit = 5;
  static constexpr std::uint32_t kEspSilenceMs = 3000;
  static constexpr int kToolContextLimitFactor = 30;
  static constexpr std::uint32_t kWriteMsPerByte = 20;
  static constexpr std::uint32_t kSwitchPauseMs = 5;
  static constexpr int kMaxUsers = 4;

  // Opens the owner's port; on success the thread runs (outside the tool context, where the
  // caller drives it through Read and Write). A failed open leaves it ended, never started.
  TQV_UsbThread(const std::shared_ptr<TQV_UsbDevice>& owner, bool isReconnected,
                const TSerialPortFactory& ports);
  // Stops and joins; closes the port.
  ~TQV_UsbThread();
  TQV_UsbThread(const TQV_UsbThread&) = delete;
  TQV_UsbThread& operator=(const TQV_UsbThread&) = delete;

  // ----- Users -----
  int AddDevice(const std::shared_ptr<TQV_UsbDevice>& device);
  // The users left; the last one leaving makes the thread end at its next empty read.
  int RemoveDevice(const TQV_UsbDevice& device);
  // The device uses this thread's port; a device of a shared connection is marked shared.
  bool HasDevice(TQV_UsbDevice& device) const;
  bool IsOwner(const TQV_UsbDevice& device) const;
  std::shared_ptr<TQV_UsbDevice> Owner() const;
  int DeviceCount() const;
  // Every user, registered or new, is marked reset.
  void SetDeviceResetted();

  // ----- Commands -----
  // `data` is the length byte and the command.
  void AddCommand(std::string data, const std::shared_ptr<TQV_UsbDevice>& device);
  void RequestHardFeature();
  void DeleteCommands(const TQV_UsbDevice& device);
  int GetPendingCmdsCount() const;

  // ----- Port and end -----
  const std::string& PortPath() const { return FPortPath; }
  bool GetUSBOpened() const;
  void CloseUSB();
  // Ends the thread at its next empty read.
  void Close();
  // Ends it now and joins; never from the thread itself.
  void Stop();
  bool Terminated() const { return FEndReason != TQV_UsbThreadEnd::Running; }
  TQV_UsbThreadEnd EndReason() const { return FEndReason; }
  int LastError() const { return FLastError; }
  std::string ErrorMessage() const;
  bool TimeoutExpected() const { return FTimeoutExpected; }
  bool IsReconnected() const { return FisReconnected; }
  // Writes at once on the port (the reset after a failed reconnect, the tool context).
  bool WriteNow(std::string_view data);

  // ----- Tool context -----
  // One read step (Coldfire: one block; ESP: up to 20 reads until one delivered a report);
  // true while the thread has not ended.
  bool Read();
  // One command step; true while the thread has not ended.
  bool Write();

 private:
  struct TCommand {
    std::string Bytes;
    std::weak_ptr<TQV_UsbDevice> User;
    // A disconnect order of a user id nobody here serves.
    std::uint8_t DisconnectId = 0;
  };
  using UserPtr = std::shared_ptr<TQV_UsbDevice>;

  void Run(const std::stop_token& stop);
  void End(TQV_UsbThreadEnd reason, int error, std::string message);
  bool Ended() const { return Terminated(); }
  void Log(std::string_view text) const;
  void LogError(std::string_view text) const;
  void LogStream(std::string_view text) const;
  bool LogOn() const;
  UserPtr LockedOwner() const;

  // ----- Users -----
  UserPtr RegisteredUser(std::uint8_t id) const;
  UserPtr ResolveNewUser(std::uint8_t id, bool esp);
  void Register(const UserPtr& user, std::uint8_t id);
  UserPtr FirstNewUserNotRefused() const;
  bool NewUsersWait() const;
  std::vector<UserPtr> RegisteredUsers() const;
  std::string UserText(const UserPtr& user) const;

  // ----- Commands -----
  // True when a command was written.
  bool SendNextCommand();
  bool SendCommandDisconnect(std::uint8_t id);
  bool SwitchTo(const UserPtr& user);
  // The slot a switch to `user` names: its peer-assigned id, else its requested slot.
  static std::uint8_t SwitchId(const TQV_UsbDevice& user);
  bool StopWouldHitAnotherUser(const UserPtr& user, std::string_view cmd) const;
  bool SendCommandIntern(const UserPtr& user, std::string_view data);
  void AfterCommandWritten(const UserPtr& user, std::string_view cmd);
  bool PaceCommands();

  // ----- Reading -----
  TPortIo ReadPort(std::span<std::uint8_t> out);
  bool ReadFailure(const TPortIo& io, std::string_view where);
  void NothingReceived(bool commandWritten, std::string_view where);

  // ----- ESP stream -----
  bool ReadESP(bool commandWritten);
  void EspSkipped(const TQV_EspStep& step);
  bool EspReport(const TQV_TransmitReport& report);
  UserPtr EspTarget(const TQV_TransmitReport& report, std::uint8_t id);
  bool CheckLogin(const UserPtr& user, const TQV_TransmitReport& report);
  void UnclaimedReport(const TQV_TransmitReport& report, std::uint8_t id);
  bool EspPointer(const UserPtr& user, const TQV_TransmitReport& report, std::uint8_t id);
  void RouteEspReport(const UserPtr& user, const TQV_TransmitReport& report);
  void EspTools(const UserPtr& user, const TQV_TransmitReport& report);
  void EspForward(const UserPtr& user, const TQV_TransmitReport& report);
  void HardFeaturesToAll(std::uint32_t word);
  void QueueMissingDisconnects();
  void InjectPendingError(const UserPtr& user, bool esp);

  // ----- Coldfire blocks -----
  bool ReadCDCBlock(bool commandWritten);
  void ShortCdcRead();
  void CdcBlock(const TQV_CDCBlockCut& cut, std::string_view block);
  UserPtr CdcTarget(const TQV_CDCBlockHeader& header, bool& drop);
  void CdcHeaderFacts(const UserPtr& user, const TQV_CDCBlockHeader& header);
  void CdcToolsData(const UserPtr& user, std::string_view payload);
  void CdcReportData(const UserPtr& user, std::string_view payload);
  void WriteToUser(const UserPtr& user, std::string_view bytes, bool insert);

  const bool FEsp;
  const bool FContextTool;
  const int FLogId;
  const Clock& FClock;
  const std::string FPortPath;
  const std::unique_ptr<TSerialPort> FPort;

  mutable std::mutex FLockObj;
  std::weak_ptr<TQV_UsbDevice> FOwner;
  std::vector<std::weak_ptr<TQV_UsbDevice>> FNewDevices;
  std::array<std::weak_ptr<TQV_UsbDevice>, kMaxUsers> FDevices;
  int FDeviceCount = 0;
  std::weak_ptr<TQV_UsbDevice> FLastCmdDevice;
  std::uint8_t FDisconnectedUserId = 0;
  std::weak_ptr<TQV_UsbDevice> FToolsDataDevice;
  std::vector<std::uint8_t> FMissingDisconnects;
  std::uint8_t FClosedDevices = 0;
  std::array<bool, kMaxUsers> FIgnoreDataUntilStreamInterrupted{};
  std::deque<TCommand> FCmdList;
  std::string FErrorMessage;

  std::atomic<TQV_UsbThreadEnd> FEndReason{TQV_UsbThreadEnd::Running};
  std::atomic<int> FLastError{0};
  std::atomic<std::int64_t> FLoginTicks{0};
  std::atomic<std::int64_t> FRepeatAddrTicks{0};
  std::atomic<bool> FSuppressErrorOpen{false};
  std::atomic<int> FTimeoutCount{0};
  int FTimeoutCountLimit = kColdfireTimeoutLimit;
  std::atomic<bool> FTerminateOnTimeout{false};
  std::atomic<bool> FTimeoutExpected{false};
  std::atomic<bool> FisReconnected{false};
  std::atomic<bool> FReadHardFeatureRequested{false};
  std::atomic<bool> FReadConnectedUsers{false};

  // The thread's own (or, in the tool context, the caller's).
  TQV_EspStream FEspStream{TQV_EspLink::Usb};
  TQV_CdcStream FCdcStream;
  std::array<std::uint8_t, kReadBytes> FinBuffer{};
  // A format error (11) waiting to be told to the next user that gets data.
  std::string FPendingFormatError;
  std::string FMessage;
  std::uint64_t FTotalReports = 0;
  std::uint64_t FTotalBytesRead = 0;
  std::uint64_t FReadCalls = 0;

  std::jthread FWorker;
};

// The connection threads of this process; a device gets its connection here when it opens.
class TQV_UsbThreadList {
 public:
  TQV_UsbThreadList() = default;
  ~TQV_UsbThreadList();
  TQV_UsbThreadList(const TQV_UsbThreadList&) = delete;
  TQV_UsbThreadList& operator=(const TQV_UsbThreadList&) = delete;

  // The running connection on the device's port, which a shared device joins; a new one when
  // there is none. Nothing, with `inUse` set, when the port's connection is not shared.
  std::shared_ptr<TQV_UsbThread> GetThread(const std::shared_ptr<TQV_UsbDevice>& device,
                                           bool isReconnected, const TSerialPortFactory& ports,
                                           bool& inUse);
  // A running connection on the device's port has its port open.
  bool CheckThread(TQV_UsbDevice& device) const;
  void RemoveThread(const std::shared_ptr<TQV_UsbThread>& thread);
  // Any connection with an open port.
  bool AnyOpen() const;
  std::size_t Count() const;

 private:
  mutable std::mutex FLock;
  std::vector<std::shared_ptr<TQV_UsbThread>> FThreads;
};

// The list of this process.
TQV_UsbThreadList& QV_UsbThreads();

}  // namespace zyn
