#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/Clock.h"
#include "base/LogUnit.h"
#include "base/QV_Event.h"
#include "device/core/QV_BaseDevice.h"
#include "device/core/QV_CommonTypes.h"
#include "device/core/QV_DeviceInfo.h"
#include "device/core/QV_DeviceTypes.h"
#include "device/core/QV_ProcessReport.h"
#include "device/core/QV_Report.h"
#include "device/core/QV_Result.h"
#include "platform/HostResolver.h"
#include "source/QV_ConnectionString.h"
#include "source/QV_DataRateCheck.h"
#include "source/QV_ReportSaveFile.h"
#include "source/QV_SourceOpenChecks.h"
#include "source/QV_SourceTcpLink.h"

// One connection slot of the device layer: a connection string becomes a transport device
// wrapped in a report extractor; commands are checked before they reach the counter; reports
// come out as text lines, records or binary reports with the data-rate checks applied; the
// per-source logs and save files live here.

namespace zyn {

class TQV_FileDeviceItem;
class TSourceItem;

// The version text of the device layer, shown in log headers and version reports.
inline constexpr std::string_view kQV_DLLVersion = "20.2.9 25-02-03";

// States of a report order.
inline constexpr std::int32_t kOrderPlaced = 0;
inline constexpr std::int32_t kOrderRunning = 1;
inline constexpr std::int32_t kOrderDone = 2;
inline constexpr std::int32_t kOrderHandedOut = 3;

// A text report ordered by one thread. The source list reads `state` under its own lock while
// the ordering thread fills the order without it; everything else belongs to the thread that
// runs the order until the state is kOrderDone.
struct TGetReportItem {
  std::uint32_t ThreadId = 0;
  std::shared_ptr<TSourceItem> Source;
  std::int32_t MultiId = -1;
  std::atomic<std::int32_t> state{kOrderPlaced};
  std::string report;
  std::int64_t deviceMs = 0;
  TQV_Result qvRes = QV_No_Err;
};

// A structured report ordered by one thread; shared as TGetReportItem.
struct TGetReportItemStruct {
  std::uint32_t ThreadId = 0;
  std::shared_ptr<TSourceItem> Source;
  std::int32_t MultiId = -1;
  std::atomic<std::int32_t> state{kOrderPlaced};
  TQV_ReportStruct report;
};

// The small message window shown while a connection is opened or closed. The application
// installs it and decides itself whether the calling thread may show a window (only its main
// thread may); without it the texts are only logged.
struct TSourceSplash {
  std::function<void(std::string_view text)> Show;
  std::function<void()> Hide;
};

// Random numbers of the remote login block.
using TSourceRandom = std::function<std::uint32_t()>;

// One source: the transport device of a connection string, its report extractor, the command
// checks, the report retrieval with its data-rate checks, and the per-source logs and files.
//
// Threads. Report calls (GetReport, GetReportStruct, GetBinaryReport, BinReportToASCII) run on
// the ordering thread, at most one at a time per item. Every other call comes from the thread
// that controls the source and holds ControlLock() meanwhile (the source list takes it), so
// that the connection settings below are never touched by two such calls at once; a call on one
// item never waits for another item or for the source list. Two more locks:
// - FReportLock is held by every report call for its whole run, and by opening and closing,
//   which replace the device and reset the report state. The report state (conversion state,
//   data-rate bookkeeping, held-back strings and records) is touched only under it.
// - FShareLock guards the pointers that commands and queries share with the report path.
//   Device, extractor and file device change only under both locks, so the report path reads
//   them under FReportLock alone; the device's version text changes under FShareLock alone.
//   Other calls copy the pointers under FShareLock and work on the copies, so that a closed
//   device stays alive while a call still uses it.
// Closing first closes the port, which wakes a read that waits on the device, then takes
// FReportLock. Settings that the report path reads are atomics. Lock order: ControlLock, then
// FReportLock, then FShareLock.
class TSourceItem {
 public:
  static constexpr std::int32_t kDefaultCalibFactorFloatToInt = 1000;
  static constexpr std::uint32_t kGTVonlyReadTimeoutMs = 1200;
  // Pacing of a recorded file until it has delivered its first timestamp.
  static constexpr std::uint32_t kFileStartPaceMs = 200;
  static constexpr std::string_view kNoDeviceVersion = "Device Version not received yet";

  // The clock must outlive the item. Without a receive event the devices use the process-wide
  // one.
  TSourceItem(std::int32_t aMultiId, bool aDoResetEvent,
              std::shared_ptr<TQV_Event> aReceiveEvent = nullptr,
              const Clock& clock = SystemClock());
  // Stops the report save file, closes the connection, frees the TCP server and switches the
  // file logs off.
  ~TSourceItem();
  TSourceItem(const TSourceItem&) = delete;
  TSourceItem& operator=(const TSourceItem&) = delete;

  std::int32_t MultiId() const { return FMultiId; }
  int LogId() const { return FLogId; }
  int LogIdStream() const { return FLogIdStream; }
  int LogIdStreamDbg() const { return FLogIdStreamDbg; }
  // Held by every call that is not a report call; see the class comment.
  std::mutex& ControlLock() const { return FControlLock; }

  // ----- Connection -----

  // Takes the options out of `s` and keeps them for the next OpenConnection; the parts come
  // back. QV_Err_BadFormat when the only colon is the first character.
  TQV_Result SplitConnectionString(std::string_view s, std::uint8_t& UserID, std::string& Port,
                                   std::string& Baud);
  // Opens the kind of source the parts name, with the options of the last split. On failure
  // ErrorMessage() tells why and no device is attached.
  TQV_Result OpenConnection(std::uint8_t UserID, const std::string& Port, const std::string& Baud,
                            bool BlockingIO, bool ContextMode);
  // Opens a device made by the caller as OpenConnection opens the devices it makes, with the
  // options of the last split. Tests attach scripted devices this way.
  TQV_Result OpenDevice(std::shared_ptr<TQV_BaseDevice> device, std::uint8_t UserID,
                        bool BlockingIO, bool ContextMode);
  void CloseConnection();
  // The text of the last failed open.
  std::string ErrorMessage() const;
  bool IsConnected() const;

  void SetSplash(TSourceSplash splash);
  // Tells which display names belong to enumerated serial ports and USB counters. The test is
  // called during opens; it must be safe to call while the enumeration changes.
  void SetLocalDeviceTest(TQV_LocalDeviceTest test);
  void SetHostResolver(THostResolver resolver);
  void SetRandomSource(TSourceRandom random);
  // Installed into every new extractor. It runs on the report thread while the item's report
  // lock is held, so it must not wait for the source list's lock.
  void SetDeviceInfoHandler(std::function<void(const TQV_DeviceInfo&)> handler);

  // ----- Commands -----

  // Checks and sends `Cmd`; on failure `Cmd` becomes the reason.
  TQV_Result SendCommand(std::string& Cmd);
  TQV_Result RemoteLogin(std::uint32_t Password, std::string& err);
  TQV_Result RequestConnectedUser();
  TQV_Result ResetDevice();

  // ----- Queries (neutral values without a device) -----

  int GetPendingCmdsCount();
  std::uint32_t GetBufferAmount();
  std::uint32_t GetBufferHighAmount();
  void GetBufferAmounts(std::uint32_t& amount, std::uint32_t& highAmount);
  // The transports do not tell yet.
  std::uint32_t GetTransmitBufferAmount() const { return 0; }
  std::uint16_t HardFeature() const;
  std::uint32_t HardFeature32() const;
  // The extractor's version number, else the device's; -1 without a device.
  int FirmwareVersion() const;
  std::int32_t SerialNumber() const;
  std::uint8_t GetUserID() const;
  // 255 without a device.
  std::uint8_t GetDevType() const;
  TQV_DeviceStartState DeviceStartState() const;
  bool IsFileDevice() const;
  TQV_DeviceInfo GetDeviceInfo() const;
  // A copy of what the open device told about itself; nothing without a device.
  std::optional<TQV_DeviceFacts> DeviceFacts() const;
  bool ReferenceClockError() const;
  // The data-connection server of a network device; 0 and empty for other devices.
  std::uint16_t GetTcpServerDataPort() const;
  std::string GetTcpServerIPAndPort() const;
  // The whole tools channel; "No connection" and QV_DeviceNotConnected when the port is shut.
  TQV_Result GetToolsData(std::string& Data);
  std::string GetToolsDataString();
  // At most `len` bytes of the tools channel.
  TQV_Result GetToolsData(std::uint8_t len, std::string& Data);
  // The report extractor of the open device; for tests and the device layer's own tools.
  std::shared_ptr<TQV_ReportDevice> GetExtractor() const;
  std::shared_ptr<TQV_BaseDevice> GetBaseDevice() const;
  // Text of the last version report; "Device Version not received yet" before one.
  std::string DeviceVersion() const;

  // ----- Settings -----

  // An error text, or empty when the folder exists (created if needed) and takes files.
  std::string SetOutputPath(const std::string& Path);
  std::string OutputPath() const;
  std::int32_t CalibFactorFloatToInt() const { return FCalibFactorFloatToInt; }
  // Only positive values are taken.
  void SetCalibFactorFloatToInt(std::int32_t value);
  // 0: no limit on queued commands.
  std::uint32_t CmdLimit() const { return FCmdLimit; }
  void SetCmdLimit(std::uint32_t value) { FCmdLimit = value; }
  bool OptRawData() const { return FOptRawData; }
  void SetOptRawData(bool value) { FOptRawData = value; }
  bool Opt7019() const { return FOpt7019; }
  void SetOpt7019(bool value);
  bool LowLevelLog() const { return FLowLevelLog; }
  void SetLowLevelLog(bool value);
  bool ReportLog() const { return FReportLog; }
  void SetReportLog(bool value);
  char DecimalSeparator() const { return FDecimalSeparator; }
  // '.' or ','; anything else is ignored.
  void SetDecimalSeparator(char value);
  int GTV() const { return FGTV; }
  // 0..2; larger values are ignored.
  void SetGTV(int value);
  bool IsGTVonly() const { return FIsGTVonly; }
  // True also gives the device a read time-out of 1200 ms.
  void SetIsGTVonly(bool value);
  void SetReferenceClockError(bool value);
  // Channel 1..24 of a simulator; QV_DeviceNotFound for other devices.
  TQV_Result ConfigSimulatorChannel(int channel, double base, double stdDev);
  // Tenth-second timestamps between full seconds reach the application.
  bool Send7016() const { return Fsend7016; }
  void SetSend7016(bool value) { Fsend7016 = value; }

  // ----- Logs and save files -----

  // Return the logger's status text.
  std::string SetDebugLog(bool DbgOn, const std::string& DbgID, bool errorOnly);
  std::string SetDebugLogStream(bool DbgOn, const std::string& DbgID, bool errorOnly);
  void SetDebugLimit(TLogLimitType LogType, std::uint32_t size);
  std::string GetDebugFilename() const;
  bool StartSaveBinaryData(const std::string& DbgID);
  bool StopSaveBinaryData();
  // False when the file cannot be created.
  bool StartSaveReportData(const std::string& DbgID);
  // False when no file was open.
  bool StopSaveReportData();
  void WriteReport(std::string_view report);
  void WriteReport(const TQV_ReportStruct& report);

  // ----- TCP data server and log receiver -----

  TSourceTcpLink& TcpLink() { return FTcpLink; }
  bool StartTcpServer(std::uint16_t& aPort);

  // ----- Report retrieval -----

  void GetReport(TGetReportItem& order);
  void GetReportStruct(TGetReportItemStruct& order);
  TQV_Result GetBinaryReport(std::string& Data);
  // The text form of a binary report, also handed to the TCP data server.
  std::string BinReportToASCII(std::string_view Data);

  void ResetTimestampDataCounter(std::string_view reason);
  void ReSync();
  // Forgets the unwrapping state of every channel and the data headers; resets the counters.
  void ResetPhaseData();
  std::int64_t GetHeaderMs() const;
  bool HeaderIsAverage() const;
  bool HeaderIsTimestampOrQDM() const;
  std::uint32_t Header() const;
  std::uint32_t DataHeader() const;
  std::uint32_t LastQdmHeader() const;

 private:
  struct TReportStep;
  // The objects one call works on, copied once so that a close cannot take them away.
  struct TDeviceRefs {
    std::shared_ptr<TQV_BaseDevice> Device;
    std::shared_ptr<TQV_ReportDevice> Extractor;
    std::shared_ptr<TSourceTcpServer> Server;
  };
  enum class TConnectionAction : std::uint8_t { Keep, Close };
  // What answers a report call before the device is asked.
  enum class TPrelude : std::uint8_t { DataRateMessage, AppData, NoDevice, Device };

  // ----- Opening and closing -----
  TQV_Result OpenConnectionLocked(std::uint8_t UserID, const TQV_ConnectionParts& parts,
                                  bool BlockingIO, bool ContextMode);
  TQV_Result OpenKind(const TQV_SourceTarget& target, std::uint8_t UserID, bool BlockingIO,
                      bool ContextMode);
  // The one IPv4 address behind `hostName` goes to `resolved`.
  TQV_Result ResolveHost(const std::string& hostName, std::string& resolved);
  TQV_Result OpenNetwork(const TQV_NetworkAddress& network, std::uint8_t UserID, bool BlockingIO,
                         bool ContextMode);
  void TakeSplitOptions(const TQV_ConnectionParts& parts);
  TQV_Result AbandonOpen();
  TQV_Result OpenCreatedDevice(std::shared_ptr<TQV_BaseDevice> device, std::uint8_t UserID,
                               bool BlockingIO, bool ContextMode);
  TQV_Result RefuseIfTooManyUsers(const std::shared_ptr<TQV_BaseDevice>& device);
  TFirstReport ReadFirstReport(const TDeviceRefs& refs, bool structured,
                               std::optional<TQV_ReportStruct>& record, std::string& line);
  void StartConnectionLocked();
  void SetActualDevice(std::shared_ptr<TQV_BaseDevice> device);
  void ClosePortLogged(TQV_BaseDevice& device);
  void CloseDeviceLocked(const std::shared_ptr<TQV_BaseDevice>& device);
  void ResetPhaseDataLocked();
  void ShowSplash(std::string_view text);
  void HideSplash();

  // ----- Commands -----
  TQV_Result SendCommandTo(const TDeviceRefs& refs, std::string& Cmd);
  TQV_Result SendRequest(std::string_view who, std::string_view command);
  TSourceRequestFacts RequestFacts(const TQV_BaseDevice& device) const;

  // ----- Shared pointers -----
  TDeviceRefs Refs() const;
  std::shared_ptr<TQV_BaseDevice> DeviceCopy() const;

  // ----- Report retrieval, all under FReportLock -----
  template <typename Body>
  std::optional<std::string> CatchReportException(std::string_view what, Body&& body);
  TPrelude RunPrelude(const TDeviceRefs& refs);
  bool IsNativeStructSource(const TQV_BaseDevice& device) const;
  bool ValuesAre8Bytes(const TQV_BaseDevice& device) const;
  void PrepareConversion(TQV_BaseDevice& device);
  void TakePeerKindFrom(const TQV_BaseDevice& device);
  bool TakeBufferCleared(const TDeviceRefs& refs, std::string_view who);
  TQV_Result ProcessString(const TDeviceRefs& refs, std::string& s);
  TQV_Result ReceiveString(const TDeviceRefs& refs, std::string& out);
  TQV_ReportHead ParseTextLine(std::string& line);
  TConnectionAction ConnectionResult(const TDeviceRefs& refs, TQV_Result result, std::string& text);
  void CloseAfterResult(const TDeviceRefs& refs, TQV_Result result);
  // The data-rate check of one report; the check may ask for a resynchronisation, and a
  // recording is paced by what it delivers.
  TSourceDataRateAction CheckDataRateAndPace(const TDeviceRefs& refs, std::uint16_t code,
                                             std::int64_t value, std::string_view text,
                                             bool packedPiece);
  TSourceDataRateAction CheckBinaryDataRate(const TDeviceRefs& refs, const TQV_ReportHead& head,
                                            bool packedPiece);
  TSourceDataRateAction CheckLineDataRate(const TDeviceRefs& refs, const TQV_ReportHead& head);
  TSourceDataRateAction CheckRecordDataRate(const TDeviceRefs& refs,
                                            const TQV_ReportStruct& record);
  void PaceFile(std::uint16_t code);
  void ReSyncLocked(TQV_ReportDevice& extractor);
  void ApplyVersion(const TDeviceRefs& refs, std::string_view version);
  void SetIsGTVonlyLocked(const TDeviceRefs& refs, bool value);
  void SetReferenceClockLocked(TQV_BaseDevice& device, bool value);
  void ApplyMessageCode(const TDeviceRefs& refs, std::uint16_t code);
  void TakeMeasurementFacts(const TDeviceRefs& refs, int channels);

  void TextReport(const TDeviceRefs& refs, TGetReportItem& order);
  TQV_Result TextReportFromDevice(const TDeviceRefs& refs, std::string& line);
  void TextFromBinary(const TDeviceRefs& refs, const TQV_ReportHead& head, bool packedPiece,
                      std::string& line);
  void TextFromLine(const TDeviceRefs& refs, std::string& line);
  void AfterTextReport(const TDeviceRefs& refs, std::string_view line);

  void StructReport(const TDeviceRefs& refs, TQV_ReportStruct& out);
  TQV_Result GetReportString(const TDeviceRefs& refs, TReportStep& step);
  void StructFromTextPath(const TDeviceRefs& refs, TQV_ReportStruct& out);
  void StructFromNativePath(const TDeviceRefs& refs, TQV_ReportStruct& out);
  // `forward`: the record also goes to the save file and the TCP data server.
  void ProcessNativeRecord(const TDeviceRefs& refs, TQV_ReportStruct& record, TQV_ReportStruct& out,
                           bool forward);
  void ConvertEspRecord(const TDeviceRefs& refs, TQV_ReportStruct& record);
  void PostProcessStruct(const TDeviceRefs& refs, TQV_ReportStruct& report, bool fromBinary,
                         bool forward);
  void HandOut(const TDeviceRefs& refs, const TQV_ReportStruct& report, bool forward);

  TQV_Result BinaryReport(const TDeviceRefs& refs, std::string& Data);

  void WriteReportLine(std::string_view line);

  // ----- Logs -----
  bool LogOn() const;
  void Log(std::string_view text) const;
  void LogError(std::string_view text) const;
  std::string HeaderLine() const;
  void WriteHeaderLines();

  const std::int32_t FMultiId;
  const std::shared_ptr<TQV_Event> FReceiveEvent;
  const bool FDoResetEvent;
  const Clock& FClock;
  const std::string FDbgTag;
  // Three channels in a row: a device logs its byte stream to its log channel + 1.
  const int FLogId;
  const int FLogIdStream;
  const int FLogIdStreamDbg;

  // Settings: set by the controlling thread, read by the report path.
  std::atomic<bool> FOptRawData{false};
  std::atomic<bool> FOpt7019{false};
  std::atomic<bool> FLowLevelLog{false};
  std::atomic<bool> FReportLog{false};
  std::atomic<bool> Fsend7016{false};
  std::atomic<bool> FIsGTVonly{false};
  std::atomic<char> FDecimalSeparator{'.'};
  std::atomic<int> FGTV{0};
  std::atomic<std::int32_t> FCalibFactorFloatToInt{kDefaultCalibFactorFloatToInt};
  std::atomic<std::uint32_t> FCmdLimit{0};

  mutable std::mutex FControlLock;
  // Under FControlLock.
  std::string FOutputPath;
  std::string FErrorMessage;
  TQV_ConnectionParts FSplitParts;
  std::string FConnectionString;
  TSourceSplash FSplash;
  TQV_LocalDeviceTest FLocalDeviceTest;
  THostResolver FHostResolver;
  TSourceRandom FRandom;
  std::function<void(const TQV_DeviceInfo&)> FDeviceInfoHandler;

  mutable std::mutex FReportLock;
  mutable std::mutex FShareLock;

  // Under both locks to change; see the class comment.
  std::shared_ptr<TQV_BaseDevice> FDevice;
  std::shared_ptr<TQV_ReportDevice> FExtractor;
  std::shared_ptr<TQV_FileDeviceItem> FFileDevice;
  // Under FShareLock.
  std::string FDeviceVersion{kNoDeviceVersion};

  // ----- Report state, under FReportLock -----
  // The options of the open connection, taken from the split at open.
  bool FisQDM2 = false;
  bool FisHost = false;
  bool FReportStruct = false;
  bool FileDataLoopForEver = false;
  bool FileDataWait = false;
  bool FdasSindASCIIdaten = false;
  TQV_ConversionState FConv;
  TSourceDataRateCheck FRate;
  std::string FreceivedString;
  // A string kept back for the next call: read before a buffer-cleared report, or during the
  // check for too many users.
  std::string FProcessStringReceived;
  // A message of the data-rate check, delivered by the next report call.
  std::string FDataRateMessage;
  std::string FLastDeviceErrorMessage;
  // A record kept back on the structured path, as FProcessStringReceived.
  std::optional<TQV_ReportStruct> FHeldRecord;
  // Reused from report to report.
  std::string FLine;
  std::string FAppData;

  TSourceReportSaveFile FSaveFile;
  TSourceTcpLink FTcpLink;
};

}  // namespace zyn
