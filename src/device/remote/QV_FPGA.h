#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/Clock.h"
#include "base/QV_Event.h"
#include "device/core/CircularBuffer.h"
#include "device/core/QV_Commands.h"
#include "device/core/QV_CommonTypes.h"
#include "device/core/QV_RawData.h"
#include "device/core/QV_Result.h"
#include "device/remote/QV_FTD2XX.h"
#include "device/remote/QV_Qdm2Sync.h"

namespace zyn {

class TQV_FPGA;

// One consumer of a board: it averages the board's millisecond phases to its own interval and
// mode, takes counter commands and offers its reports through its own receive buffer. Its lock
// serialises AddReport (the reader thread), DeviceWrite and GetReport (the consumer).
class TQV_FpgaUser {
 public:
  static constexpr std::uint16_t kInitialHeader = 0x1901;

  explicit TQV_FpgaUser(int aLogId, std::shared_ptr<TQV_Event> aReceiveEvent = nullptr,
                        const Clock& clock = SystemClock());
  virtual ~TQV_FpgaUser() = default;
  TQV_FpgaUser(const TQV_FpgaUser&) = delete;
  TQV_FpgaUser& operator=(const TQV_FpgaUser&) = delete;

  virtual void Close() = 0;
  virtual bool SendReport(const TQV_FpgaReport& report) = 0;

  bool DeviceWrite(std::string_view Cmd);
  // The reader's report; called under the board's user-list lock.
  void AddReport(const TQV_FpgaReport& report);
  // The board lost bytes: the next report carries the lost bit.
  void MarkLost() { FLost = true; }
  TQV_FpgaReport GetReport();
  std::string ProcessReport(const TQV_FpgaReport& report) const;
  std::string ToString() const { return "TQV_FpgaUser[" + std::to_string(FUserNumber) + "]"; }

  int UserNumber() const { return FUserNumber; }
  void SetUserNumber(int value) { FUserNumber = value; }
  bool NothingReceived() const { return FNothingReceived; }
  void SetNothingReceived(bool value) { FNothingReceived = value; }
  int IntervalMs() const;
  std::uint8_t Rate() const;
  TQV_Result ErrorCode() const;
  std::string ErrorMessage() const;
  bool IsFaulty() const;
  // Reading clears the flag.
  bool BufferOverflow() { return FBufferOverflow.exchange(false); }
  TCircularBuffer& ReceiveBuffer() { return FReceiveBuffer; }
  std::string PeerString() const { return {}; }

 private:
  void PassOn(std::uint16_t header, std::string_view content);
  void SetNewStart();
  void ClearBufferLocked();
  bool Refuse(std::string_view text);
  void Log(std::string_view text) const;

  const int FLogId;
  const std::string FDbgTag = "TQV_FpgaUser";
  std::atomic<int> FUserNumber{0};
  std::atomic<bool> FNothingReceived{true};
  std::atomic<bool> FBufferOverflow{false};
  std::atomic<bool> FLost{false};
  mutable std::mutex FLock;
  TQV_CommandInterpreter FCommands;
  TQV_RawData FRawData;
  TCircularBuffer FReceiveBuffer;
  bool FDo7020 = false;
  bool FDo7022 = false;
  bool FVersionRequested = false;
  bool FIgnoreData = false;
  std::uint32_t FWaitTimestamps = 0;
  std::uint16_t FHeader = kInitialHeader;
  std::uint32_t FLastTimestamp = 0;
  std::uint8_t FMode = 1;
  std::uint8_t FRate = 9;
  TQV_Result FErrorCode = QV_No_Err;
  std::string FErrorMessage;
  std::uint32_t FAmountMax = 0;
  // Reused for every report passed on.
  std::string FScratch;
  std::string FContent;
};

// The reader of one board: opens the FT232H, synchronises on the block marker and turns every
// block into one phase per channel for the board's users. Base part: the device and its errors.
class TQV_FpgaThread {
 public:
  static constexpr std::size_t kBufferBytes = 456;

  TQV_FpgaThread(TQV_FPGA& board, int aLogId, const Clock& clock);
  virtual ~TQV_FpgaThread();
  TQV_FpgaThread(const TQV_FpgaThread&) = delete;
  TQV_FpgaThread& operator=(const TQV_FpgaThread&) = delete;

  // Starts the thread: it opens device `index`, then reads until stopped or failed.
  void Run(std::int32_t index);
  void Stop();
  bool ExecuteEnd() const { return FExecuteEnd; }
  bool NothingReceived() const { return FnothingReceived; }
  TQV_Result ErrorCode() const;
  std::string ErrorMessage() const;
  void SetLowLevelLog(bool value) { FLowLevelLog = value; }

 protected:
  virtual void Execute(std::stop_token stop) = 0;
  bool OpenUSB(std::int32_t index);
  void CloseUSB();
  bool WaitReceiveEvent();
  bool DiscardBytes(std::uint32_t count);
  // Sets the error, logs it and ends the reader (the caller returns).
  void Fail(TQV_Result code, std::string_view text);
  void Log(std::string_view text) const;
  bool LogOn() const;

  TQV_FPGA& FBoard;
  const int FLogId;
  const Clock& FClock;
  // When the board started the reader: nothing received a second later is a fault.
  const std::int64_t FStartTicks;
  std::string FDbgTag = "TQV_FpgaThread";
  std::atomic<bool> FLowLevelLog{false};
  std::unique_ptr<TFTD2XXClass> FFtdi;
  std::atomic<bool> FnothingReceived{true};
  std::array<std::uint8_t, kBufferBytes> FBuffer{};

 private:
  void Body(std::stop_token stop, std::int32_t index);

  mutable std::mutex FLockObj;
  TQV_Result FErrorCode = QV_No_Err;
  std::string FErrorMessage;
  std::atomic<bool> FExecuteEnd{false};
  std::jthread FThread;
};

class TQV_QdmThread final : public TQV_FpgaThread {
 public:
  static constexpr int kBlocksPerPeriod = 100;

  TQV_QdmThread(TQV_FPGA& board, int aLogId, const Clock& clock);
  ~TQV_QdmThread() override;
  // Blocks converted since the start.
  std::uint64_t BlockCount() const { return FBlockCount; }

 protected:
  void Execute(std::stop_token stop) override;

 private:
  bool ReadQueued(std::uint32_t queued);
  void ProcessPending();
  void InitReports();
  void ProcessBlock(const std::uint8_t* block);

  TQV_RawData FRawData;
  std::atomic<std::uint64_t> FBlockCount{0};
  TQV_FpgaReport FReportPhase;
  TQV_FpgaReport FReportTimestamp;
  std::uint32_t FTimestamp = 0;
  int FMeasCount = 0;
  int FChannelCount = 0;
  int FGroupCount = 0;
  bool FTooManyGroupsLogged = false;
  TQV_Qdm2Sync FSync;
};

// One FPGA board with its reader thread and users.
class TQV_FPGA {
 public:
  TQV_FPGA(int aLogId, std::string aName, const Clock& clock = SystemClock());
  // Stops the reader.
  ~TQV_FPGA();
  TQV_FPGA(const TQV_FPGA&) = delete;
  TQV_FPGA& operator=(const TQV_FPGA&) = delete;

  bool Start();
  void Stop();
  bool AddUser(TQV_FpgaUser* user);
  void RemoveUser(TQV_FpgaUser* user);
  void BeginUser() { FLockUserList.lock(); }
  void EndUser() { FLockUserList.unlock(); }
  // Between BeginUser and EndUser; nothing outside 0..count - 1.
  TQV_FpgaUser* GetUser(int index) const;
  bool CheckThreadTerminated();
  bool CheckDeviceName();

  std::string DeviceName() const;
  TQV_Result ErrorCode() const;
  std::string ErrorMessage() const;
  bool KeepRunning() const { return FKeepRunning; }
  void SetKeepRunning(bool value) { FKeepRunning = value; }
  int LogId() const { return FLogId; }
  bool LowLevelLog() const { return FLowLevelLog; }
  void SetLowLevelLog(bool value);
  int UserCount() const;
  // Blocks the running reader has converted; 0 without one.
  std::uint64_t BlockCount() const;

  // The reader's side: every user gets the report, in list order.
  void WriteToUser(const TQV_FpgaReport& report, bool lowLevelLog);
  void MarkUsersLost();

 private:
  void SetError(TQV_Result code, std::string message);
  int FreeUserNumber() const;
  void Log(std::string_view text) const;

  const int FLogId;
  const Clock& FClock;
  const std::string FDbgTag = "TQV_FPGA";
  std::atomic<bool> FLowLevelLog{false};
  std::atomic<bool> FKeepRunning{false};
  mutable std::mutex FLock;
  TQV_Result FErrorCode = QV_No_Err;
  std::string FErrorMessage;
  std::string FDeviceName;
  std::int32_t FDeviceIndex = -1;
  std::unique_ptr<TQV_QdmThread> FQdmThread;
  mutable std::mutex FLockUserList;
  std::vector<TQV_FpgaUser*> FUserList;
};

// The boards of the process.
class TQV_FPGA_List {
 public:
  static TQV_FPGA_List& Instance();
  // The board named `aName`, created when no board has that name (an empty name always).
  TQV_FPGA* GetDevice(int aLogId, const std::string& aName, const Clock& clock = SystemClock());
  void StopAll();
  // Frees every board (tests; the process frees them at its end).
  void Clear();

 private:
  std::mutex FLock;
  std::vector<std::unique_ptr<TQV_FPGA>> FBoards;
};

}  // namespace zyn
