#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "base/Clock.h"
#include "base/QV_Event.h"
#include "device/core/QV_BaseDevice.h"
#include "device/core/QV_EspStream.h"
#include "device/core/QV_TransmitReport.h"
#include "platform/SerialPort.h"

namespace zyn {

class TQV_SerialDevice;

// What the first bytes of a serial link tell about the peer.
enum class TQV_SerialPeerVerdict : std::uint8_t {
  NeedMore,  // read on up to `Wanted` bytes
  Coldfire,  // one binary frame, or 16 bytes without a magic
  Esp,       // a transmit report's magic at `MagicAt`
  NoFrame,   // a frame end that closes no frame: the bytes are dropped
};

struct TQV_SerialPeerCheck {
  TQV_SerialPeerVerdict Verdict = TQV_SerialPeerVerdict::NeedMore;
  std::size_t Wanted = 0;
  std::size_t MagicAt = 0;
  // Coldfire: the first byte is the echo of the open command.
  bool DropFirstByte = false;
};

// Judges the bytes kept so far; `endsWithTerminator` tells that the last read ended with a frame
// end (0xBD or 0xBF). A magic cut at the end of 16 bytes is read on.
TQV_SerialPeerCheck QV_CheckSerialPeer(std::string_view kept, bool endsWithTerminator);

// Reads the transmit reports of an ESP peer on a serial link into the receive buffer and sends
// the queued commands between the reads. The owner starts it and stops it (stop, wake, join);
// it also ends by itself when the link fails, and the owner then joins it.
class TQV_SerialThread {
 public:
  explicit TQV_SerialThread(TQV_SerialDevice& owner);
  ~TQV_SerialThread();
  TQV_SerialThread(const TQV_SerialThread&) = delete;
  TQV_SerialThread& operator=(const TQV_SerialThread&) = delete;

  void Start();
  // Ends the loop, wakes a waiting read and joins; nothing when not started.
  void Stop();
  // Started and its loop has not ended.
  bool Running() const { return FStarted && !FEnded; }
  // Makes the loop end after its current step; called from the steps themselves.
  void End() { FEndRequested = true; }
  bool EndRequested() const { return FEndRequested; }
  // Waits on the thread, ending early when the thread is stopped; false then.
  bool Pause(std::uint32_t ms);

  // A command with its length byte.
  void AddCommand(std::string command);
  int PendingCount() const;
  // The number of commands dropped.
  int DeleteCommands();
  // The first queued command, left in the queue; false when there is none.
  bool FirstCommand(std::string& command) const;
  void RemoveFirstCommand();

 private:
  void Run(const std::stop_token& stop);

  TQV_SerialDevice& FOwner;
  mutable std::mutex FLock;
  std::deque<std::string> FCmdList;
  std::condition_variable_any FPauseSignal;
  std::atomic<bool> FStarted{false};
  std::atomic<bool> FEnded{false};
  std::atomic<bool> FEndRequested{false};
  std::jthread FWorker;
};

// A counter on a serial port (a real RS-232 port or any virtual one). The first bytes decide the
// peer: a Coldfire peer's binary frames are read byte by byte by the report extractor straight
// from the port; an ESP peer's transmit reports are read into the receive buffer by a
// TQV_SerialThread, which also sends the queued commands. The device notices a silent counter, a
// lost link and a reset peer, reopens the port and resumes an ESP stream at the address where it
// broke off.
//
// Threads: the report thread reads, writes and checks; the ESP thread owns the port while it
// runs. Flags shared with it are atomics; the port is reopened only while no thread runs.
class TQV_SerialDevice final : public TQV_BaseDevice {
 public:
  static constexpr std::uint32_t kDefaultBaud = 115200;
  // Reads wait this long with blocking I/O.
  static constexpr std::uint32_t kBlockingReadMs = 600;
  // Every written byte may take this long.
  static constexpr std::uint32_t kWriteMsPerByte = 20;
  static constexpr std::uint32_t kReopenPauseMs = 500;
  static constexpr std::uint32_t kResetPauseMs = 1500;
  static constexpr std::int64_t kSilentDeviceMs = 1000;
  static constexpr std::size_t kPeerCheckBytes = 16;
  // A stop command has this long to leave the queue.
  static constexpr std::int64_t kStopQueueMs = 3000;
  static constexpr std::string_view kInterruptedText =
      "Data transfer interrupted. Please check connection cable";
  static constexpr std::string_view kRecoveredText = "Data transmission recovered";
  static constexpr std::string_view kResettedText = "Device resetted!";
  static constexpr std::string_view kSilentText =
      "Serial device does not send measurement data: Please check measurement hardware and baud "
      "rate settings!";
  static constexpr std::string_view kOverflowText =
      "SerialDevice: Receive buffer overflow, buffer cleared";

  // The clock must outlive the device.
  TQV_SerialDevice(int aLogId, std::uint32_t aBaudRate, std::string aDevicePath,
                   bool aDoResetEvent = true, std::shared_ptr<TQV_Event> aReceiveEvent = nullptr,
                   int aMultiId = -1, const Clock& clock = SystemClock(),
                   const TSerialPortFactory& portFactory = NewSerialPort);
  // Closes the port.
  ~TQV_SerialDevice() override;

  std::uint32_t Baud() const { return FBaud; }
  std::string PortDisplayName() const { return DevicePath(); }

  // ----- Overrides -----
  void SetReceivedSec(std::uint32_t value) override;
  void CheckDeviceClosed() override;
  int GetPendingCmdsCount() override;
  void SetBlockingIO(bool value) override;
  void DeleteCommands() override;
  void QuitError() override;
  TQV_Result TakeError(std::string& message) override;
  bool ClosePort() override;
  bool OpenPort(std::string& ErrorMsg) override;
  std::string DeviceRead(std::uint8_t len) override;
  bool DeviceWrite(std::string_view Data) override;
  bool ReadInto(std::span<std::uint8_t> out) override;
  bool PeekInto(std::span<std::uint8_t> out) override;
  bool PeekChar(std::uint8_t& Zeichen) override;
  bool ConfirmPeekedData(std::uint16_t len) override;
  bool IsEqual(const TQV_BaseDevice& item) const override;
  std::string ToString() const override;

  // Clears (sets) RTS, then writes 0x0F (0xF0).
  bool SerialClearRTS();
  bool SerialSetRTS();

  // ----- State, for the source layer and tests -----
  bool RecoverNeeded() const override { return FRecoverNeeded; }
  bool EspThreadRunning() const;
  bool PortBlocking() const { return FPortBlocking; }

 private:
  friend class TQV_SerialThread;

  // ----- Port -----
  bool PortOpen(std::string& ErrorMsg);
  void PortClose();
  bool PortIsOpen() const;
  // Up to `n` bytes from the port with the rules of a lost link; `more` asks for up to that many
  // further bytes if they are there already.
  std::string SerialReadAnsi(std::size_t n, std::size_t more = 0);
  bool SerialWrite(std::string_view bytes);
  bool InPause() const;
  void StartPause(std::uint32_t ms);
  void EmptyEspRead();
  void ReadFailed(const TPortIo& io);
  void WriteFailed(const TPortIo& io);
  void RecoverAfterLostLink(std::string_view where);

  // ----- Peer detection -----
  void CheckPeer();
  void BecomeColdfire(bool dropFirstByte);
  void BecomeEsp(std::size_t magicAt);

  // ----- Coldfire reads -----
  bool FillKept(std::size_t len);

  // ----- ESP thread -----
  bool QueueCommand(std::string_view cmd);
  void StartEspThread();
  std::shared_ptr<TQV_SerialThread> EspThread() const;
  // Takes the thread out; the caller joins it.
  std::shared_ptr<TQV_SerialThread> TakeEspThread();
  void EndEspThread();
  void JoinEndedThread();
  void SendNextCommand(TQV_SerialThread& thread);
  void CommandWritten(std::string_view cmd);
  void ESPRead(TQV_SerialThread& thread);
  bool ReadReportBytes(TQV_SerialThread& thread);
  void StreamSkipped(const TQV_EspStep& step);
  bool AcceptPointer(const TQV_TransmitReport& report);
  void RouteReport(const TQV_TransmitReport& report);
  void TakeUserId(const TQV_TransmitReport& report);
  void ToolsReport(const TQV_TransmitReport& report);
  void ForwardReport(const TQV_TransmitReport& report);
  void StartResumption();
  void ForgetAwaitedAnswer();
  void SendResumeCommand();
  void SendStopCmd();
  void WaitQueueEmpty(std::string_view logText);

  // ----- Checking the connection -----
  bool CheckResumption();
  void RestartAfterReset();

  // ----- Logs -----
  void Log(std::string_view text) const;
  void LogError(std::string_view text) const;
  void LogStream(std::string_view text) const;
  bool StreamLogOn() const;

  const std::string FDbgTag = "TQV_SerialDevice";
  const std::uint32_t FBaud;
  const std::unique_ptr<TSerialPort> FPort;
  // Held while the port is opened or closed.
  mutable std::mutex FPortLock;
  // The report thread, a closing thread and the ESP thread itself reach the thread object: each
  // takes a reference under the lock, and only the one that takes it out joins it.
  mutable std::mutex FThreadLock;
  std::shared_ptr<TQV_SerialThread> FESPThread;

  std::atomic<bool> FCloseRequested{false};
  std::atomic<std::int64_t> FPortOpenedTime{0};
  std::atomic<bool> FPortBlocking{false};
  std::atomic<bool> FSuppressErrorDisconnected{false};
  std::atomic<bool> FSuppressErrorOpen{false};
  std::atomic<bool> FSuppressErrorReOpen{false};
  std::atomic<bool> FignoreNextEmptyReport{false};
  std::atomic<bool> FRecoverAfterReset{false};
  std::atomic<bool> FRecoverNeeded{false};
  std::atomic<bool> FRecoverSend{false};
  std::atomic<bool> FErrorAddrSeen{false};
  std::atomic<std::uint32_t> FErrorAddr{0};
  std::atomic<std::int64_t> FSleepStart{0};
  std::atomic<std::uint32_t> FSleepMs{0};
  std::atomic<bool> FReadHardFeatureRequested{false};
  std::atomic<bool> FReadConnectedUsers{false};
  std::atomic<bool> FFirstCommand{false};
  std::atomic<bool> FTimestampSeen{false};
  std::atomic<int> FReportsAtOpen{0};
  // The meaning of the last failed port operation.
  std::atomic<TOsErrorMeaning> FLastIoMeaning{TOsErrorMeaning::None};

  // Bytes read but not used yet: peer detection and Coldfire reads (report thread only).
  std::string FremainingData;
  // The ESP reports being assembled (ESP thread only, and the opener before it starts).
  TQV_EspStream FStream{TQV_EspLink::Serial};
  // Reused per report.
  std::string FMessage;
};

}  // namespace zyn
