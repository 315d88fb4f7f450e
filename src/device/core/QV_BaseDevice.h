#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/Clock.h"
#include "base/NumberFormat.h"
#include "base/QV_Event.h"
#include "device/core/CircularBuffer.h"
#include "device/core/QV_DeviceInfo.h"
#include "device/core/QV_DeviceTypes.h"
#include "device/core/QV_Result.h"
#include "device/core/QV_WBRSettings.h"

namespace zyn {

// Sends the follow-up commands of a multi-step read (the WBR slices). The report extractor of a
// connection implements it; the device only knows this much of it.
class TQV_CommandSender {
 public:
  virtual ~TQV_CommandSender() = default;
  virtual TQV_Result SendCommand(std::string_view cmd) = 0;
};

// The abstract transport: the receive and tools buffers, what the device told about itself,
// command pacing, and the protocols that are the same on every transport. Devices are shared
// between the caller's thread and the transport's receive thread: numbers and flags are
// atomic, texts and records sit behind one small lock and are handed out as copies.
class TQV_BaseDevice {
 public:
  static constexpr std::uint8_t kNoUserId = 255;
  static constexpr std::uint8_t kNoBlobNumber = 255;
  static constexpr std::uint32_t kUnknownSerialNumber = 0xFFFFFFFF;
  static constexpr std::uint16_t kNoReportHeader = 0xFFFF;
  static constexpr std::uint32_t kDefaultReadTimeoutMs = 200;
  static constexpr std::int32_t kDefaultCalibFactorFloatToInt = 1000;
  // A Coldfire "report missing" wait gives up after this long.
  static constexpr std::int64_t kReportMissingLimitMs = 2000;
  // A WBR read that the flash answers "busy/empty" is repeated at most this often.
  static constexpr int kWBREmptyRepeatLimit = 5;

  // Flash read states.
  static constexpr int kReadFlashIdle = 0;
  static constexpr int kReadFlashSent = 1;
  static constexpr int kReadFlashWaiting = 2;
  static constexpr int kReadFlashDone = 3;
  static constexpr std::uint8_t kReadFlashBlockSize = 76;
  static constexpr std::uint32_t kReadFlashAddress = 0x7F000;
  static constexpr std::size_t kReadFlashSerialOffset = 48;
  static constexpr std::int64_t kReadFlashTimeoutMs = 1000;

  // Without `aReceiveEvent` the device uses the process-wide auto-reset event
  // "BaseReceiveEvent". The clock must outlive the device.
  TQV_BaseDevice(int aLogId, int aMultiId, std::shared_ptr<TQV_Event> aReceiveEvent = nullptr,
                 bool aDoResetEvent = true, const Clock& clock = SystemClock());
  // Stops a running save file.
  virtual ~TQV_BaseDevice();
  TQV_BaseDevice(const TQV_BaseDevice&) = delete;
  TQV_BaseDevice& operator=(const TQV_BaseDevice&) = delete;

  // ----- Virtual operations, in slot order -----
  virtual std::uint32_t GetBufferAmount();
  virtual std::uint32_t GetBufferHighAmount();
  virtual std::string GetDeviceHost();
  virtual std::string GetDeviceIP();
  virtual void SetDeviceStartState(TQV_DeviceStartState value);
  virtual void SetReceivedSec(std::uint32_t value);
  virtual void SetReferenceClockError(bool value);
  virtual std::uint32_t GetSerialNumberValue();
  virtual void SetLowLevelLog(bool value);
  // Notices a lost connection and tries to reopen it.
  virtual void CheckDeviceClosed() = 0;
  virtual int GetPendingCmdsCount();
  // Taken only while the port is closed.
  virtual void SetBlockingIO(bool value);
  virtual void SetReadTimeoutMs(std::uint32_t value);
  // 0: the next command may go. While a delay runs, the milliseconds left. After it, 1 for a
  // Coldfire peer that still owes the answer of the command (until the report clears the delay
  // or kReportMissingLimitMs have passed), 0 otherwise.
  virtual std::uint32_t GetDelayNextCmdMs();
  // A non-zero value starts a delay now; 0 ends it.
  virtual void SetDelayNextCmdMs(std::uint32_t ms);
  virtual void DeleteCommands();
  virtual void ResetDevice();
  // Clears error code, system error and message.
  virtual void QuitError();
  // A transport that lost its connection and reopens it by itself: the source keeps asking it
  // for reports while its port is closed.
  virtual bool RecoverNeeded() const { return false; }
  // How long a resumed connection may take to deliver the resume address; transports that do
  // not resume ignore it.
  virtual void SetReconnectTimeout(std::uint32_t ms) { static_cast<void>(ms); }
  // Requests the WBR slice WBRReadCount + 1 through `Sender`; true when the send succeeded.
  virtual bool ReadWBRData(TQV_CommandSender* Sender);
  // Transports mark the port closed (SetPortIsOpened(false)), which wakes a read that waits for
  // data on this device.
  virtual bool ClosePort() = 0;
  virtual bool OpenPort(std::string& ErrorMsg) = 0;
  // `len` bytes from the receive buffer, or nothing; waits once for data when BlockingIO is on.
  // Built on ReadInto.
  virtual std::string DeviceRead(std::uint8_t len);
  virtual bool DeviceWrite(std::string_view Data) = 0;
  // Up to `len` bytes of the tools buffer.
  virtual std::vector<std::uint8_t> ToolsRead(std::uint8_t len);
  virtual std::string ToolsReadAnsi(std::uint8_t len);
  virtual bool ConfirmPeekedData(std::uint16_t len);
  // Like DeviceRead, without consuming. Built on PeekInto, which transports override: the
  // extractor reads through the span forms only.
  std::string PeekAnsi(std::uint32_t len);
  virtual bool PeekChar(std::uint8_t& Zeichen);
  virtual void GetBufferAmounts(std::uint32_t& amount, std::uint32_t& highAmount);
  virtual bool IsEqual(const TQV_BaseDevice& item) const;
  // The reads of the report path, which allocate nothing: all of `out` from the receive buffer,
  // or false with nothing consumed when fewer bytes are there; when nothing is there,
  // CheckDeviceClosed runs and, with BlockingIO and no error, the device waits once for data.
  virtual bool ReadInto(std::span<std::uint8_t> out);
  // Like ReadInto, without consuming.
  virtual bool PeekInto(std::span<std::uint8_t> out);

  // The device text of log lines.
  virtual std::string ToString() const;

  // ----- Command classification -----
  // A single byte answered by a 0x7020 report: phase reset, interval, mode, scrambler.
  static bool Is7020Cmd(std::string_view cmd);
  static bool Is7020Cmd(std::span<const std::uint8_t> cmd);
  // A single byte 0x30..0x3B, or two bytes starting with 0x3F (bit 7 ignored).
  static bool IsChannelCmd(std::string_view cmd);
  static bool IsChannelCmd(std::span<const std::uint8_t> cmd);
  // Starts with 0x85 0x45.
  static bool IsReadNVSCmd(std::string_view cmd);
  static bool IsReadNVSCmd(std::span<const std::uint8_t> cmd);
  // Commands whose answer a Coldfire peer sends as a report (version, calibration, WBR, FRAM,
  // flash and NVS reads): only these make a run-out delay wait for the report.
  static bool IsAnsweredCmd(std::string_view cmd);
  // Sets the awaited answer after `cmd` went to an ESP peer; other peers change nothing.
  void SetCmdResponseAfterSend(std::string_view cmd);

  // ----- Start state -----
  // While the start state is unknown, looks for the first tenth-second timestamp frame.
  void CheckTimeStampBytes(std::string_view bytes);
  TQV_DeviceStartState DeviceStartState() const { return FDeviceStartState; }

  // ----- Blocking reads -----
  // ReadInto and PeekInto for `len` bytes into `out`, whose storage is reused; false and `out`
  // empty when the bytes are not there.
  bool ReadBytes(std::size_t len, std::string& out);
  bool PeekBytes(std::size_t len, std::string& out);
  // True when the receive event was signalled within ReadTimeoutMs.
  bool WaitReceiveEvent();
  std::uint32_t ReadTimeoutMs() const { return FReadTimeoutMs; }
  bool BlockingIO() const { return FBlockingIO; }

  // ----- Buffers -----
  TCircularBuffer& ReceiveBuffer() { return FReceiveBuffer; }
  TCircularBuffer& ToolsBuffer() { return FToolsBuffer; }
  const std::shared_ptr<TQV_Event>& ReceiveEvent() const { return FReceiveEvent; }
  bool DoResetEvent() const { return FDoResetEvent; }
  // Also sets the flag of both buffers.
  void SetDoResetEvent(bool value);
  // Reads and resets the receive buffer's cleared flag.
  bool ReceiveBufferCleared();
  // The tools buffer drained in pieces of at most 255 bytes.
  std::vector<std::uint8_t> ToolsReadAll();
  std::string ToolsReadAllAnsi();

  // ----- WBR settings and answers -----
  // The text of a 0x7902 report content: empty while a WBR read goes on, else "7902; " + the
  // settings text or "7902;" + the content as 32-bit words.
  std::string Check7902Report(std::string_view content);
  // Writes the four WBR blocks; false (nothing or not all written) on a bad text or a failed
  // write.
  bool SetWBRDataString(std::string_view Data);
  int WBRReadCount() const { return FWBRReadCount; }
  void SetWBRReadCount(int value) { FWBRReadCount = value; }
  int WBRReadCountLast() const { return FWBRReadCountLast; }
  TWBRSettings WBRReadSettings() const;
  // An extractor that goes away while a WBR read runs makes the device forget it.
  void ForgetWBRSender(const TQV_CommandSender* sender);

  // ----- Calibration -----
  // Up to 24 factors separated by ";"; missing ones are sent as 0.
  bool SetCalibrationDataString(std::string_view Data);
  std::int32_t CalibFactorFloatToInt() const { return FCalibFactorFloatToInt; }
  void SetCalibFactorFloatToInt(std::int32_t value);

  // ----- Flash read (Coldfire) -----
  // One step of the flash read; returns the state after it.
  int ReadFlash();
  int StatusReadFlash() const { return FStatusReadFlash; }
  // kReadFlashIdle starts a new read with the next call.
  void SetStatusReadFlash(int value) { FStatusReadFlash = value; }
  std::string FlashVariables() const;

  // ----- FPGA -----
  void SetFFPGAVersion(std::string_view text);
  std::string FPGAVersion() const;
  TQV_FPGAType FPGAType() const { return FFPGAtype; }

  // ----- Firmware -----
  int FirmwareVersionMajor() const;
  int FirmwareVersionMinor() const;
  void GetESPFirmwareVersion(int& major, int& minor) const;
  void SetESPFirmwareVersion(int major, int minor);
  int FirmwareVersionNumber() const { return FFirmwareVersionNumber; }
  void SetFirmwareVersionNumber(int value);
  std::uint8_t FlagVersion() const { return FFlagVersion; }

  // ----- Users -----
  // The user slot asked for, 1..4, or 255 for any.
  std::uint8_t RegisterID() const { return FUserID; }
  void SetUserID(int value);
  // The user id the peer assigned, 255 for none.
  std::uint8_t UserID() const { return FCFuserID; }
  void SetCFUserID(std::uint8_t value);
  // The "Connected: ..." line of a big-endian user table.
  void SetUserConnected(std::string_view table);
  std::string UserConnected() const;
  // One line per user, " (me)" marking this connection; empty for a table of the wrong size.
  std::string ConvertConnectedUsersBinToAnsi(std::string_view table,
                                             std::string_view ServerIPAndPort) const;

  // ----- Device facts -----
  int LogId() const { return FLogId; }
  int MultiId() const { return FMultiId; }
  void SetMultiId(int value) { FMultiId = value; }
  TQV_DeviceType DevType() const { return FDevType; }
  TQV_PeerType PeerType() const { return FPeerType; }
  // Taken only by recorded-file devices (binary, text and raw), which learn the peer from the
  // file.
  void SetPeerType(TQV_PeerType value);
  std::string DevicePath() const;
  // The last component of the device path ("ttyUSB0").
  std::string COMName() const;
  bool IsCANDevice() const { return FDevType == QV_CAN_Menlo; }
  bool IsNetworkDevice() const { return FDevType == QV_Remote; }
  bool IsSerialDevice() const { return FDevType == QV_Serial; }
  bool IsUSBDevice() const { return FDevType == QV_HID || FDevType == QV_CDC; }
  TQV_DeviceInfo GetDeviceInfo();

  std::uint16_t HardFeature() const { return FHardFeature; }
  void SetHardFeature(std::uint16_t value);
  std::uint32_t HardFeature32() const { return FHardFeature32; }
  // Also sets HardFeature to the low 16 bits when they differ.
  void SetHardFeature32(std::uint32_t value);
  // The text of the hardware features of this peer kind.
  std::string HardFeatureText() const;
  bool Opt7019() const { return FOpt7019; }
  void SetOpt7019(bool value) { FOpt7019 = value; }

  bool SerialNumberRead() const { return FSerialNumberRead; }
  // Also sets SerialNumberRead.
  void SetSerialNumberValue(std::uint32_t value);

  TCmdResponseType CmdResponse() const { return FCmdResponse; }
  void SetCmdResponse(TCmdResponseType value);
  std::string LastCommand() const;
  // Also takes the block number of a read-NVS-block command (0x85 0x45 0x62 n).
  void SetLastCommand(std::string_view value);
  std::uint8_t BlobNumber() const { return FBlobNumber; }
  std::uint16_t QDMReportHeader() const { return FQDMReportHeader; }
  void SetQDMReportHeader(std::uint16_t value);
  int QDMChannelCount() const { return FQDMChannelCount; }
  void SetQDMChannelCount(int value) { FQDMChannelCount = value; }

  bool ContextTool() const { return FContextTool; }
  // A change closes the port, forgets the resume address and reopens a port that was open.
  void SetContextTool(bool value);
  bool DemoData() const { return FDemoData; }
  // A change clears the receive buffer: the stream switches between real and simulated data.
  void SetDemoData(bool value);
  bool LowLevelLog() const { return FLowLevelLog; }
  bool ReferenceClockError() const { return FReferenceClockError; }
  std::uint32_t ReceivedSec() const { return FReceivedSec; }
  std::uint32_t CFBufferAmount() const { return FCFBufferAmount; }
  void SetCFBufferAmount(std::uint32_t value) { FCFBufferAmount = value; }
  std::uint32_t PeerRepeatAddr() const { return FPeerRepeatAddr; }
  void SetPeerRepeatAddr(std::uint32_t value) { FPeerRepeatAddr = value; }
  int ReportCounter() const { return FReportCounter; }
  void IncReportCounter() { ++FReportCounter; }
  bool ResetCmdSent() const { return FResetCmdSent; }
  void SetResetCmdSent(bool value) { FResetCmdSent = value; }
  TFormatSettings FormatSettings() const;
  void SetFormatSettings(const TFormatSettings& value);

  // True while the port is open or received bytes are still buffered.
  bool PortIsOpened();
  bool ForcedClose() const { return FForcedClose; }
  void SetForcedClose(bool value) { FForcedClose = value; }
  bool HasCommandList() const { return FHasCommandList; }

  // ----- Errors -----
  TQV_Result ErrorCode() const { return FErrorCode; }
  int SystemLastError() const { return FSystemLastError; }
  std::string ErrorMessage() const;
  void SetError(TQV_Result code, std::string_view message);
  // The error code with its message, taken and cleared in one step together with the system
  // error, so that an error set meanwhile by the receive thread waits for the next call.
  // QV_No_Err leaves `message` as it is. A transport whose QuitError resets more overrides this
  // as well.
  virtual TQV_Result TakeError(std::string& message);
  // QV_System_Err with TextHeader + ": (" + LastError + ")=" + TextContent.
  void SetSystemError(int LastError, std::string_view TextHeader, std::string_view TextContent);
  // The same with errno and its message.
  void SetSystemError(std::string_view Text);

  // ----- Saving received bytes -----
  // Refused for file, TCP, simulator and FPGA devices. A name containing "Raw" asks the
  // transport for the raw transfer blocks.
  bool StartSaveBinaryData(const std::string& filename);
  // False when no file was open.
  bool StopSaveBinaryData();
  // Appends to an open file; false when none is open or the write failed (saving then stops).
  bool SaveBinaryData(std::string_view bytes);
  bool BinSaveRawData() const { return FBinSaveRawData; }

  // Sleeps `ms` milliseconds.
  void WaitSleep(std::uint32_t ms);

 protected:
  const Clock& DeviceClock() const { return FClock; }
  void SetDevType(TQV_DeviceType value) { FDevType = value; }
  void SetDevicePath(std::string value);
  // For transports, which learn the peer from the connection.
  void AssignPeerType(TQV_PeerType value) { FPeerType = value; }
  // Closing (false) also wakes a read that waits for data.
  void SetPortIsOpened(bool value);
  void SetHasCommandList(bool value) { FHasCommandList = value; }
  bool LogActive() const;

 private:
  using Lock = std::lock_guard<std::mutex>;

  bool WaitForData();
  bool SendWBRSlice(TQV_CommandSender* sender, int count);
  void ResetWBRRead();
  std::string EmptyWBRAnswer();
  std::string WBRSliceAnswer(std::string_view content, int slice, TQV_CommandSender*& next);
  std::string FRAMAnswer(std::string_view content);
  bool WriteCommand(std::string_view cmd, std::string_view failText);
  bool ReadFlashSupported() const;
  void ReadFlashSend();
  void ReadFlashEvaluate();
  void ReadFlashWait();
  void ReadFlashFailed(std::string_view reason);
  bool CloseSaveFileLocked();

  const int FLogId;
  const Clock& FClock;
  std::atomic<int> FMultiId;
  std::atomic<std::int32_t> FCalibFactorFloatToInt{kDefaultCalibFactorFloatToInt};
  std::atomic<TCmdResponseType> FCmdResponse{crt_none};
  std::atomic<std::uint32_t> FDelayNextCmdMs{0};
  std::atomic<std::int64_t> FDelayNextCmdStartTime{0};
  std::atomic<bool> FDelayAwaitsReport{false};
  std::atomic<std::uint16_t> FQDMReportHeader{kNoReportHeader};
  std::atomic<std::uint8_t> FBlobNumber{kNoBlobNumber};
  std::atomic<bool> FContextTool{false};
  std::atomic<TQV_DeviceStartState> FDeviceStartState{ds_unknown};
  std::atomic<bool> FReferenceClockError{false};
  std::atomic<std::uint8_t> FUserID{kNoUserId};
  // Major in the high, minor in the low 32 bits, so that both change together.
  std::atomic<std::uint64_t> FFirmwareVersion;
  std::atomic<int> FFirmwareVersionNumber{0};
  std::atomic<std::uint8_t> FFlagVersion{0};
  std::atomic<std::uint16_t> FHardFeature{0};
  std::atomic<std::uint32_t> FHardFeature32{0};
  std::atomic<bool> FOpt7019{false};
  std::atomic<bool> FDemoData{false};
  std::atomic<bool> FLowLevelLog{false};
  std::atomic<int> FWBRReadCount{0};
  std::atomic<int> FWBRReadCountLast{-1};
  std::atomic<int> FWBREmptyRepeats{0};
  std::atomic<int> FStatusReadFlash{kReadFlashIdle};
  std::atomic<std::int64_t> FTickReadFlash{0};
  std::atomic<TQV_FPGAType> FFPGAtype{ft_unknown};
  std::atomic<bool> FDoResetEvent;
  std::atomic<std::uint32_t> FReceivedSec{0};
  std::atomic<bool> FSerialNumberRead{false};
  std::atomic<bool> FBinSaveRawData{false};
  std::atomic<std::uint32_t> FCFBufferAmount{0};
  std::atomic<std::uint8_t> FCFuserID{kNoUserId};
  std::atomic<TQV_DeviceType> FDevType{QV_Serial};
  std::atomic<int> FQDMChannelCount{0};
  std::atomic<std::uint32_t> FPeerRepeatAddr{0};
  std::atomic<TQV_PeerType> FPeerType{ptUnknown};
  std::atomic<int> FReportCounter{0};
  std::atomic<bool> FResetCmdSent{false};
  std::atomic<std::uint32_t> FSerialNumberValue{kUnknownSerialNumber};
  std::atomic<TQV_Result> FErrorCode{QV_No_Err};
  std::atomic<int> FSystemLastError{0};
  std::atomic<bool> FPortIsOpened{false};
  // Counts closes, so that a read waiting on the shared receive event notices its own.
  std::atomic<std::uint64_t> FCloseCount{0};
  std::atomic<bool> FForcedClose{false};
  std::atomic<bool> FBlockingIO{false};
  std::atomic<bool> FHasCommandList{false};
  std::atomic<std::uint32_t> FReadTimeoutMs{kDefaultReadTimeoutMs};

  // Guards the texts and records below; never held while calling out of the device.
  mutable std::mutex FLock;
  std::string FLastCommand;
  std::string FUserConnected;
  std::string FErrorMessage;
  std::string FFPGAVersion;
  std::string FFlashVariables;
  std::string FDevicePath;
  TFormatSettings FFormatSettings;
  TWBRSettings FWBRReadSettings;
  TQV_CommandSender* FWBRSender = nullptr;

  // The save file has its own lock: disk writes must not hold up the readers of texts.
  std::mutex FSaveLock;
  int FBinDataStream = -1;

  const std::shared_ptr<TQV_Event> FReceiveEvent;
  TCircularBuffer FReceiveBuffer;
  TCircularBuffer FToolsBuffer;
};

}  // namespace zyn
