/*
 * Runs one data source from connection string to reports: it parses the target, builds the
 * matching device, opens it, wraps it in a report extractor and sends commands to it after
 * validation. The current device, extractor and file device are swapped under FShareLock, and
 * every reader works on shared_ptr copies taken under that lock. FReportLock serialises opening,
 * closing and report conversion state (FConv, held first reports). SplitConnectionString is meant
 * to run before OpenConnection, since the open takes its options from the parts stored there.
 * Logging uses three consecutive logger channels, and reports can be copied line by line into a
 * save file.
 */
#include "source/QV_Source.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <utility>
#include <vector>

#include "base/BigEndian.h"
#include "base/DateTime.h"
#include "base/Hex.h"
#include "base/Text.h"
#include "base/UserFolders.h"
#include "device/core/QV_CommandBytes.h"
#include "device/core/QV_ReportCodes.h"
#include "device/core/QV_ReportText.h"
#include "device/local/QV_FileDevices.h"
#include "device/local/QV_Simulator.h"
#include "device/local/QV_UsbDevice.h"
#include "device/remote/QV_CANDevice.h"
#include "device/remote/QV_NetworkDevice.h"
#include "device/remote/QV_TcpDevice.h"
#include "platform/FolderAccess.h"
#include "source/QV_CommandValidation.h"
#include "source/QV_TcpLogReceiver.h"
#include "source/QV_TcpServer.h"

namespace zyn {

namespace {

// Returned in Data by both GetToolsData overloads when there is no device or its port is not open.
constexpr std::string_view kNoConnectionText = "No connection";
// Column line that WriteHeaderLines appends to the stream log headers when the peer is a Coldfire.
constexpr std::string_view kColdfireColumns =
    "Magic     Size      ByteCount Offset    Flags     WritePtr  ReadPtr   Reserved";
constexpr std::string_view kESPColumns = "Magic    t  c  FPGA  Flags   Chk U S Ptr   Values";

// Number of retries AllocateLogChannels makes to find three consecutive logger ids before it gives
// up with -1.
constexpr int kLogChannelAttempts = 8;

// The folder for logs and saved data until the application sets one.
std::string DefaultOutputPath() {
  // Checked in order: ZYN_HOME itself, then XDG_DATA_HOME plus "zyn/", then HOME plus
  // ".local/share/zyn/", and finally the working folder. An empty variable counts as unset. For
  // example, HOME=/home/u with the other two unset gives "/home/u/.local/share/zyn/".
  if (const char* home = std::getenv("ZYN_HOME"); home != nullptr && *home != 0) {
    return WithTrailingSlash(home);
  }
  if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && *data != 0) {
    return WithTrailingSlash(data) + "zyn/";
  }
  if (const char* user = std::getenv("HOME"); user != nullptr && *user != 0) {
    return WithTrailingSlash(user) + ".local/share/zyn/";
  }
  return "./";
}

// Three log channels in a row: the byte-stream log of a device is its log channel + 1.
int AllocateLogChannels() {
  // Each mismatch restarts the run at the last id received. Trace: LoggerNew gives 4, then 7, so
  // first becomes 7. The next attempt gets 8 and 9, which fit, so 7 is returned. A negative id
  // ends the loop at once with -1.
  int first = LoggerNew();
  for (int attempt = 0; first >= 0 && attempt < kLogChannelAttempts; ++attempt) {
    const int second = LoggerNew();
    if (second != first + 1) {
      first = second;
      continue;
    }
    const int third = LoggerNew();
    if (third == second + 1) return first;
    first = third;
  }
  return -1;
}

// Keeps -1 when allocation failed, so both stream channels are invalid as well instead of becoming
// 0 or 1.
int NextLogId(int id, int step) {
  return id < 0 ? -1 : id + step;
}

// For any other peer the view is empty, and WriteHeaderLines then adds no column line.
std::string_view StreamColumns(TQV_PeerType peer) {
  switch (peer) {
    case ptColdfire:
      return kColdfireColumns;
    case ptESP:
      return kESPColumns;
    default:
      return {};
  }
}

// Shared by IsFileDevice and DeviceFacts, so both agree on which device types count as files.
bool IsFileType(TQV_DeviceType type) {
  return type == QV_BinFile || type == QV_TxtFile || type == QV_RawFile;
}

// Only network and TCP devices get a splash while CloseConnection runs. The empty view makes
// CloseConnection skip both Show and Hide.
std::string_view CloseSplashText(TQV_DeviceType type) {
  switch (type) {
    case QV_Remote:
      return "Disconnecting from network device. Please wait...";
    case QV_TCP_Device:
    case QV_TCP_Archive:
      return "Disconnecting from remote server. Please wait...";
    default:
      return {};
  }
}

// The generator sits in a shared_ptr, so every copy of the returned function advances one shared
// state. It is seeded once from random_device, and RemoteLogin draws from it.
TSourceRandom DefaultRandom() {
  auto generator = std::make_shared<std::mt19937>(std::random_device{}());
  return [generator]() { return static_cast<std::uint32_t>((*generator)()); };
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Creation

TSourceItem::TSourceItem(std::int32_t aMultiId, bool aDoResetEvent,
                         std::shared_ptr<TQV_Event> aReceiveEvent, const Clock& clock)
    : FMultiId(aMultiId),
      FReceiveEvent(std::move(aReceiveEvent)),
      FDoResetEvent(aDoResetEvent),
      FClock(clock),
      FDbgTag("TSourceItem[" + std::to_string(aMultiId) + "]"),
      FLogId(AllocateLogChannels()),
      FLogIdStream(NextLogId(FLogId, 1)),
      FLogIdStreamDbg(NextLogId(FLogId, 2)),
      FOutputPath(DefaultOutputPath()),
      FRandom(DefaultRandom()),
      FRate(FLogId, aMultiId),
      FTcpLink(aMultiId, FLogId) {
  // Both factories capture FClock by reference, so the TCP link must not use them after this item
  // is destroyed. Server settings that come without a time source get this item's clock.
  FTcpLink.SetServerFactory([&clock = FClock](const TSourceTcpServerSettings& settings) {
    TSourceTcpServerSettings own = settings;
    if (own.TimeSource == nullptr) own.TimeSource = &clock;
    return std::make_unique<TQV_TcpServer>(std::move(own));
  });
  // Every log receiver the TCP link creates writes to this item's main log channel.
  FTcpLink.SetLogReceiverFactory([logId = FLogId, &clock = FClock] {
    return std::make_unique<TQV_TcpLogReceiver>(logId, clock);
  });
  FConv.DbgTag = FDbgTag;
  FConv.MessageContext.LibraryVersion = kQV_DLLVersion;
  // Only the two stream channels get a size limit here. The main channel's limit comes only from
  // SetDebugLimit.
  LoggerSetLimit(FLogIdStream, TLogLimitType::logCreateNew, TLogger::kDefaultSizeLimit);
  LoggerSetLimit(FLogIdStreamDbg, TLogLimitType::logCreateNew, TLogger::kDefaultSizeLimit);
  // No device exists yet, so the headers hold only the library line for now. SetActualDevice
  // refreshes them later.
  WriteHeaderLines();
}

TSourceItem::~TSourceItem() {
  // Order: the report file closes first, then the connection. Each log channel then gets an empty
  // file name, the same value SetDebugLog passes to switch a log off.
  StopSaveReportData();
  CloseConnection();
  LoggerSetFile(FLogId, "", false);
  LoggerSetFile(FLogIdStream, "", false);
  LoggerSetFile(FLogIdStreamDbg, "", false);
}

// ---------------------------------------------------------------------------------------------
// Logs

bool TSourceItem::LogOn() const {
  // Log and LogError check this first, so the tagged string is built only when the channel is
  // active.
  return LoggerActive(FLogId);
}

void TSourceItem::Log(std::string_view text) const {
  if (!LogOn()) return;
  LoggerLogIt(FLogId, FDbgTag + std::string(text));
}

void TSourceItem::LogError(std::string_view text) const {
  if (!LogOn()) return;
  LoggerError(FLogId, FDbgTag + std::string(text));
}

// Rebuilt on each WriteHeaderLines call, so changes made through SetReportLog or SetLowLevelLog
// show up in the log headers.
std::string TSourceItem::HeaderLine() const {
  std::string line = "QV-DLL Version: ";
  line += kQV_DLLVersion;
  line += ", ReportLog=";
  line += BoolText(FReportLog);
  line += ", LowLevelLog=";
  line += BoolText(FLowLevelLog);
  return line;
}

// Once known, the device's version heads the debug log and the stream log, the library line
// follows; the stream log also gets the column line of the peer.
void TSourceItem::WriteHeaderLines() {
  // The version and peer are read under FShareLock, and the logger is called only after the lock
  // is released. The main log gets the version line (if any) and the library line. The stream log
  // gets the same lines plus the peer's column line.
  std::vector<std::string> lines;
  TQV_PeerType peer = ptUnknown;
  {
    std::lock_guard lock(FShareLock);
    // kNoDeviceVersion means the version is not known yet, so its line is left out rather than
    // written empty.
    if (FDeviceVersion != kNoDeviceVersion) lines.push_back(FDeviceVersion);
    if (FDevice) peer = FDevice->PeerType();
  }
  lines.push_back(HeaderLine());
  LoggerSetHeaderLines(FLogId, lines);
  const std::string_view columns = StreamColumns(peer);
  // The main channel has already taken its copy, so adding the column line here affects only the
  // stream log, which then takes the vector by move.
  if (!columns.empty()) lines.emplace_back(columns);
  LoggerSetHeaderLines(FLogIdStream, std::move(lines));
}

std::string TSourceItem::SetDebugLog(bool DbgOn, const std::string& DbgID, bool errorOnly) {
  // The name is built from FOutputPath at call time. With DbgID "A" and path "/tmp/" it is
  // "/tmp/QV_DLL_LOG_A.txt". DbgOn false passes an empty name, the same value the destructor uses
  // to close the channel.
  LoggerSetFile(FLogId, DbgOn ? FOutputPath + "QV_DLL_LOG_" + DbgID + ".txt" : std::string(),
                errorOnly);
  return LoggerErrorMsg(FLogId);
}

std::string TSourceItem::SetDebugLogStream(bool DbgOn, const std::string& DbgID, bool errorOnly) {
  LoggerSetFile(FLogIdStream,
                DbgOn ? FOutputPath + "QV_Stream_LOG_" + DbgID + ".txt" : std::string(), errorOnly);
  LoggerSetFile(FLogIdStreamDbg,
                DbgOn ? FOutputPath + "QV_StreamDbg_LOG_" + DbgID + ".txt" : std::string(),
                errorOnly);
  // Both stream channels are switched together. The first channel's error text wins, and the debug
  // stream's text is returned only when the first is empty.
  std::string status = LoggerErrorMsg(FLogIdStream);
  return status.empty() ? LoggerErrorMsg(FLogIdStreamDbg) : status;
}

// Affects only the main channel; the stream channels keep the limit set in the constructor.
void TSourceItem::SetDebugLimit(TLogLimitType LogType, std::uint32_t size) {
  LoggerSetLimit(FLogId, LogType, size);
}

std::string TSourceItem::GetDebugFilename() const {
  return LoggerFileName(FLogId);
}

// The local time stamp in YYYYMMDD_hhnnss form makes each start produce a new file name. Returns
// false when there is no current device, since the device itself does the saving.
bool TSourceItem::StartSaveBinaryData(const std::string& DbgID) {
  const std::shared_ptr<TQV_BaseDevice> device = DeviceCopy();
  if (!device) return false;
  return device->StartSaveBinaryData(FOutputPath +
                                     FormatDateTime("YYYYMMDD_hhnnss", FClock.LocalNow()) + "_" +
                                     DbgID + "_" + "QV_BinaryData.bin");
}

bool TSourceItem::StopSaveBinaryData() {
  const std::shared_ptr<TQV_BaseDevice> device = DeviceCopy();
  // False when there is no device, otherwise whatever the device reports.
  return device && device->StopSaveBinaryData();
}

// Unlike binary saving, this needs no device. Start closes a running file first, so calling this
// again switches to a new file.
bool TSourceItem::StartSaveReportData(const std::string& DbgID) {
  const std::string name = FOutputPath + FormatDateTime("YYYYMMDD_hhnnss", FClock.LocalNow()) +
                           "_" + DbgID + "_" + "QV_ReportData.txt";
  if (FSaveFile.Start(name)) return true;
  LogError(".StartSaveReportData failed: " + name);
  return false;
}

bool TSourceItem::StopSaveReportData() {
  return FSaveFile.Stop();
}

void TSourceItem::WriteReport(std::string_view report) {
  WriteReportLine(report);
}

// IsSaving is checked first, so no text is formatted when no file is open. The formatting runs
// under FReportLock because FConv is also changed by the open and close paths. The file write
// happens after the lock is released. A report that AppendReportText rejects writes nothing.
void TSourceItem::WriteReport(const TQV_ReportStruct& report) {
  if (!FSaveFile.IsSaving()) return;
  std::string line;
  {
    std::lock_guard lock(FReportLock);
    if (!AppendReportText(FConv, report, line)) return;
  }
  WriteReportLine(line);
}

void TSourceItem::WriteReportLine(std::string_view line) {
  // A failed write has already closed the file and stopped saving, so this error marks the point
  // where the saved data ends.
  if (!FSaveFile.WriteLine(line)) LogError(".WriteReport failed, report saving stopped");
}

// ---------------------------------------------------------------------------------------------
// Shared pointers

TSourceItem::TDeviceRefs TSourceItem::Refs() const {
  // All three pointers are copied under one lock, so they belong to the same connection. Callers
  // then work on the copies without the lock, and a concurrent close cannot free them mid-use.
  std::lock_guard lock(FShareLock);
  return {FDevice, FExtractor, FTcpLink.Server()};
}

std::shared_ptr<TQV_BaseDevice> TSourceItem::DeviceCopy() const {
  std::lock_guard lock(FShareLock);
  return FDevice;
}

std::shared_ptr<TQV_ReportDevice> TSourceItem::GetExtractor() const {
  std::lock_guard lock(FShareLock);
  return FExtractor;
}

std::shared_ptr<TQV_BaseDevice> TSourceItem::GetBaseDevice() const {
  return DeviceCopy();
}

// True whenever a device object is current, even if its port is not open. SendCommandTo and
// GetToolsData check PortIsOpened on their own.
bool TSourceItem::IsConnected() const {
  return DeviceCopy() != nullptr;
}

std::string TSourceItem::DeviceVersion() const {
  std::lock_guard lock(FShareLock);
  return FDeviceVersion;
}

std::string TSourceItem::ErrorMessage() const {
  return FErrorMessage;
}

void TSourceItem::SetSplash(TSourceSplash splash) {
  FSplash = std::move(splash);
}

void TSourceItem::SetLocalDeviceTest(TQV_LocalDeviceTest test) {
  FLocalDeviceTest = std::move(test);
}

void TSourceItem::SetHostResolver(THostResolver resolver) {
  FHostResolver = std::move(resolver);
}

void TSourceItem::SetRandomSource(TSourceRandom random) {
  // A null function brings back the default generator, so FRandom can always be called.
  FRandom = random ? std::move(random) : DefaultRandom();
}

void TSourceItem::SetDeviceInfoHandler(std::function<void(const TQV_DeviceInfo&)> handler) {
  FDeviceInfoHandler = std::move(handler);
}

// The text is logged even when no Show handler is set.
void TSourceItem::ShowSplash(std::string_view text) {
  Log(".Splash: " + std::string(text));
  if (FSplash.Show) FSplash.Show(text);
}

void TSourceItem::HideSplash() {
  if (FSplash.Hide) FSplash.Hide();
}

// ---------------------------------------------------------------------------------------------
// Connection

TQV_Result TSourceItem::SplitConnectionString(std::string_view s, std::uint8_t& UserID,
                                              std::string& Port, std::string& Baud) {
  // The parsed parts are stored for the next OpenConnection, and the trimmed string is stored for
  // its error messages. The out parameters let the caller adjust UserID, Port and Baud before
  // passing them back to OpenConnection.
  FSplitParts = zyn::SplitConnectionString(s, FLogId, FDbgTag);
  FConnectionString = std::string(TrimBlanksAndControls(s));
  UserID = FSplitParts.UserID;
  Port = FSplitParts.Port;
  Baud = FSplitParts.Baud;
  return FSplitParts.Result;
}

TQV_Result TSourceItem::OpenConnection(std::uint8_t UserID, const std::string& Port,
                                       const std::string& Baud, bool BlockingIO, bool ContextMode) {
  // The stored parts supply the options (QDM2, host, report struct, file looping). Only UserID,
  // Port and Baud come from the arguments.
  TQV_ConnectionParts parts = FSplitParts;
  parts.UserID = UserID;
  parts.Port = Port;
  parts.Baud = Baud;
  // Built only when no connection string is stored. For example, Port "/dev/ttyUSB0" with Baud
  // "9600" gives "/dev/ttyUSB0:9600", and an empty Baud gives the port alone.
  if (FConnectionString.empty()) FConnectionString = Baud.empty() ? Port : Port + ":" + Baud;
  // Stack unwinding has released the lock_guard before a catch block runs, so AbandonOpen can take
  // FReportLock again without deadlock. The message is set before the call because AbandonOpen
  // logs it.
  try {
    std::lock_guard lock(FReportLock);
    return OpenConnectionLocked(UserID, parts, BlockingIO, ContextMode);
  } catch (const std::exception& error) {
    FErrorMessage = FailedExceptionText("Open connection", &error);
  } catch (...) {
    FErrorMessage = FailedExceptionText("Open connection", nullptr);
  }
  return AbandonOpen();
}

TQV_Result TSourceItem::OpenDevice(std::shared_ptr<TQV_BaseDevice> device, std::uint8_t UserID,
                                   bool BlockingIO, bool ContextMode) {
  // Opens a device the caller built, skipping target parsing. The options still come from the last
  // SplitConnectionString. A null device gives QV_DeviceNotFound.
  try {
    std::lock_guard lock(FReportLock);
    if (FDevice) CloseDeviceLocked(FDevice);
    StartConnectionLocked();
    TakeSplitOptions(FSplitParts);
    const TQV_Result result =
        device ? OpenCreatedDevice(std::move(device), UserID, BlockingIO, ContextMode)
               : QV_DeviceNotFound;
    // A more specific message already set along the way is kept; only an empty one gets the
    // result's name.
    if (result != QV_No_Err && FErrorMessage.empty()) FErrorMessage = QV_ResultName(result);
    ResetPhaseDataLocked();
    Log(".OpenConnection END");
    return result;
  } catch (const std::exception& error) {
    FErrorMessage = FailedExceptionText("Open connection", &error);
  } catch (...) {
    FErrorMessage = FailedExceptionText("Open connection", nullptr);
  }
  return AbandonOpen();
}

// A failed open leaves no device behind.
TQV_Result TSourceItem::AbandonOpen() {
  // Whatever the failure, the result is QV_Err_Exception, and a device that was already made
  // current is closed.
  LogError(".OpenConnection: " + FErrorMessage);
  try {
    std::lock_guard lock(FReportLock);
    if (FDevice) CloseDeviceLocked(FDevice);
  } catch (const std::exception& error) {
    LogError(".OpenConnection: " + FailedExceptionText("CloseConnection", &error));
  }
  return QV_Err_Exception;
}

// Order matters: close the previous device, clear the per-connection state, take the options, then
// parse and open. OpenKind and OpenNetwork read FisHost and FileDataLoopForEver, so
// TakeSplitOptions must come first.
TQV_Result TSourceItem::OpenConnectionLocked(std::uint8_t UserID, const TQV_ConnectionParts& parts,
                                             bool BlockingIO, bool ContextMode) {
  if (FDevice) CloseDeviceLocked(FDevice);
  StartConnectionLocked();
  TakeSplitOptions(parts);
  const TQV_SourceTarget target = ParseSourceTarget(parts, FLocalDeviceTest);
  TQV_Result result = target.Result;
  if (result != QV_No_Err) {
    FErrorMessage = target.ErrorText;
  } else {
    result = OpenKind(target, UserID, BlockingIO, ContextMode);
  }
  if (result != QV_No_Err && FErrorMessage.empty()) FErrorMessage = QV_ResultName(result);
  // Phase data is reset whether the open succeeded or failed.
  ResetPhaseDataLocked();
  Log(".OpenConnection END");
  return result;
}

// These options stay in effect until the next open replaces them.
void TSourceItem::TakeSplitOptions(const TQV_ConnectionParts& parts) {
  FisQDM2 = parts.IsQDM2;
  FisHost = parts.IsHost;
  FReportStruct = parts.ReportStruct;
  FileDataLoopForEver = parts.LoopForEver;
  FileDataWait = parts.WaitInterval;
}

TQV_Result TSourceItem::OpenKind(const TQV_SourceTarget& target, std::uint8_t UserID,
                                 bool BlockingIO, bool ContextMode) {
  // Each kind builds its device and passes it to OpenCreatedDevice. TQV_SourceKind::None leaves
  // the switch and falls through to the not-found message below.
  switch (target.Kind) {
    case TQV_SourceKind::DemoData:
      return OpenCreatedDevice(
          std::make_shared<TQV_SimulDevice>(FLogId, FMultiId, FReceiveEvent, FDoResetEvent, FClock),
          UserID, BlockingIO, ContextMode);
    case TQV_SourceKind::File: {
      std::shared_ptr<TQV_FileDeviceItem> file;
      // A file device that throws while being built is reported as QV_DeviceNotFound, with the
      // exception text as the message.
      try {
        file = std::make_shared<TQV_FileDeviceItem>(FLogId, target.DeviceName, FMultiId,
                                                    FReceiveEvent, FDoResetEvent, FClock);
      } catch (const std::exception& error) {
        FErrorMessage = error.what();
        LogError(".OpenConnection file " + target.DeviceName + ": " + FErrorMessage);
        return QV_DeviceNotFound;
      }
      // Set after construction and before the port opens, so the looping choice is in place for
      // the first read.
      file->LoopForEver = FileDataLoopForEver;
      return OpenCreatedDevice(std::move(file), UserID, BlockingIO, ContextMode);
    }
    case TQV_SourceKind::Network:
      return OpenNetwork(target.Network, UserID, BlockingIO, ContextMode);
    case TQV_SourceKind::TCP:
    case TQV_SourceKind::Archive: {
      const bool archive = target.Kind == TQV_SourceKind::Archive;
      // Both TCP kinds show the address and port while connecting, and the splash is hidden
      // whatever the open returns.
      ShowSplash(std::string(archive ? "Connecting to TCP-Archiv " : "Connecting to TCP-Server ") +
                 target.Tcp.Address + ":" + std::to_string(target.Tcp.Port) + ". Please wait...");
      std::shared_ptr<TQV_TcpDevice> device =
          archive ? TQV_TcpDevice::CreateArchive(
                        FLogId, target.Archive.EndTime, target.Archive.StartTime, target.Tcp.Port,
                        target.Tcp.Address, FDoResetEvent, FReceiveEvent, FMultiId, FClock)
                  : std::make_shared<TQV_TcpDevice>(FLogId, target.Tcp.Port, target.Tcp.Address,
                                                    FDoResetEvent, FReceiveEvent, FMultiId, FClock);
      const TQV_Result result =
          OpenCreatedDevice(std::move(device), UserID, BlockingIO, ContextMode);
      HideSplash();
      return result;
    }
    case TQV_SourceKind::CAN: {
      std::string refusal;
      // Create returns null when it refuses and fills refusal with the reason, which becomes the
      // message and QV_CAN_Err.
      std::shared_ptr<TQV_CANDeviceItem> device =
          TQV_CANDeviceItem::Create(FLogId, static_cast<std::uint8_t>(target.CAN.Type),
                                    static_cast<std::uint8_t>(target.CAN.Channel),
                                    static_cast<std::uint8_t>(target.CAN.Address), "MENLO",
                                    FDoResetEvent, FReceiveEvent, FMultiId, refusal, FClock);
      if (!device) {
        FErrorMessage = refusal;
        LogError(".OpenConnection CAN: " + refusal);
        return QV_CAN_Err;
      }
      return OpenCreatedDevice(std::move(device), UserID, BlockingIO, ContextMode);
    }
    case TQV_SourceKind::LocalDevice: {
      // Starts as QV_DeviceNotFound, so a failure that leaves the code unset still reports "not
      // found". FErrorMessage is filled by QV_MakeLocalDevice.
      TQV_Result code = QV_DeviceNotFound;
      std::shared_ptr<TQV_BaseDevice> device =
          QV_MakeLocalDevice(target.DeviceName, static_cast<std::uint32_t>(target.BaudRate), FLogId,
                             FMultiId, FReceiveEvent, FDoResetEvent, FClock, code, FErrorMessage);
      if (!device) {
        LogError(".OpenConnection: " + FErrorMessage);
        return code;
      }
      return OpenCreatedDevice(std::move(device), UserID, BlockingIO, ContextMode);
    }
    case TQV_SourceKind::None:
      break;
  }
  // Reached for TQV_SourceKind::None and for any kind value the switch does not list.
  FErrorMessage = "Device or file not found: " + FConnectionString;
  return QV_DeviceNotFound;
}

TQV_Result TSourceItem::OpenNetwork(const TQV_NetworkAddress& network, std::uint8_t UserID,
                                    bool BlockingIO, bool ContextMode) {
  // With the host option set, the resolved address replaces network.Address. Without it, the
  // address is used as given.
  std::string address = network.Address;
  if (FisHost) {
    const TQV_Result resolved = ResolveHost(network.HostName, address);
    if (resolved != QV_No_Err) return resolved;
  }
  auto device = std::make_shared<TQV_NetworkDevice>(FLogId, network.HostName, address,
                                                    FDoResetEvent, FReceiveEvent, FMultiId, FClock);
  device->SetServerPort(network.ServerPort);
  // The splash shows kQV_ManagementPort, not the server port set just above.
  ShowSplash("Connecting to " + address + ":" + std::to_string(kQV_ManagementPort) +
             ". Please wait...");
  const TQV_Result result = OpenCreatedDevice(std::move(device), UserID, BlockingIO, ContextMode);
  HideSplash();
  return result;
}

std::uint16_t TSourceItem::GetTcpServerDataPort() const {
  const auto network = std::dynamic_pointer_cast<TQV_NetworkDevice>(DeviceCopy());
  // 0 whenever the current device is not a network device, including when there is none.
  return network ? network->ServerPort() : 0;
}

std::string TSourceItem::GetTcpServerIPAndPort() const {
  const auto network = std::dynamic_pointer_cast<TQV_NetworkDevice>(DeviceCopy());
  return network ? network->GetServerIPAndPort() : std::string();
}

// Exactly one IPv4 address must stand behind the name; otherwise it is not clear which counter
// is meant.
TQV_Result TSourceItem::ResolveHost(const std::string& hostName, std::string& resolved) {
  // A resolver set through SetHostResolver replaces the system IPv4 lookup. A lookup error ends
  // the open before any device is built.
  const THostLookup lookup = FHostResolver ? FHostResolver(hostName) : ResolveHostIPv4(hostName);
  if (!lookup.Error.empty()) {
    FErrorMessage = lookup.Error;
    LogError(".OpenConnection " + FErrorMessage);
    return QV_DeviceNotFound;
  }
  std::vector<std::string> unique;
  for (const std::string& address : lookup.Addresses) {
    if (std::find(unique.begin(), unique.end(), address) == unique.end()) {
      unique.push_back(address);
    }
  }
  // Duplicates are collapsed first. Two identical addresses count as one and are accepted. Two
  // different addresses are refused, and so is an empty list.
  if (unique.size() != 1) {
    LogError(".OpenConnection hostname not found " + hostName);
    FErrorMessage = "Host name not found: " + hostName;
    return QV_DeviceNotFound;
  }
  Log(".OpenConnection hostname " + hostName + " -> " + unique.front());
  resolved = unique.front();
  return QV_No_Err;
}

TQV_Result TSourceItem::OpenCreatedDevice(std::shared_ptr<TQV_BaseDevice> device,
                                          std::uint8_t UserID, bool BlockingIO, bool ContextMode) {
  // Settings are applied before OpenPort so they already hold while the port opens.
  device->SetLowLevelLog(FLowLevelLog);
  device->SetBlockingIO(BlockingIO);
  if (ContextMode) device->SetContextTool(true);
  device->SetUserID(UserID);
  // Cleared so that only OpenPort's own text remains; when it stays empty, the device's
  // ErrorMessage is used instead.
  FErrorMessage.clear();
  if (!device->OpenPort(FErrorMessage)) {
    TQV_Result result = device->ErrorCode();
    // A device that failed without saying why must not look opened.
    if (IsSuccess(result)) result = QV_DeviceNotFound;
    if (FErrorMessage.empty()) FErrorMessage = device->ErrorMessage();
    LogError(".OpenConnection failed " + std::string(QV_ResultName(result)) + ": " + FErrorMessage);
    return result;
  }
  // The device becomes current only after OpenPort succeeded, so a failed device is never stored
  // in FDevice.
  SetActualDevice(device);
  // All devices other than serial and USB ones are done here; only serial and USB counters go
  // through the user-count check.
  if (!device->IsSerialDevice() && !device->IsUSBDevice()) return QV_No_Err;
  return RefuseIfTooManyUsers(device);
}

// A serial or USB counter tells in its first report whether it took one more user; that report,
// when it is a normal one, is kept for the application.
TQV_Result TSourceItem::RefuseIfTooManyUsers(const std::shared_ptr<TQV_BaseDevice>& device) {
  // The pointers are taken straight from the members instead of through Refs(), since this runs
  // inside the open path under FReportLock.
  const TDeviceRefs refs{FDevice, FExtractor, FTcpLink.Server()};
  if (!refs.Device || !refs.Extractor) return QV_No_Err;
  PrepareConversion(*refs.Device);
  // Reports are read as structures only when the report-struct option is set and the device
  // delivers native structures; otherwise they are read as text.
  const bool structured = FReportStruct && IsNativeStructSource(*refs.Device);
  std::optional<TQV_ReportStruct> record;
  std::string line;
  TTooManyUsersServices services;
  // Both closures capture locals by reference and are only valid during the CheckTooManyUsers
  // call. Wait blocks on the device's receive event for up to ms, or returns at once when the
  // device has no event.
  services.Read = [&] { return ReadFirstReport(refs, structured, record, line); };
  services.Wait = [&device](std::int64_t ms) {
    if (const std::shared_ptr<TQV_Event>& event = device->ReceiveEvent()) event->Wait(ms);
  };
  const TTooManyUsersOutcome outcome =
      CheckTooManyUsers(services, *device, FClock, TooManyUsersBudgetMs(*device));
  // A first report that was read is kept for the application. Text goes to FProcessStringReceived.
  // A structure from an ESP peer is first offered to the extractor's SetSavedReport. Other peers'
  // structures, or one the extractor refused, go to FHeldRecord.
  if (outcome.FirstReportRead) {
    if (!structured) {
      FProcessStringReceived = std::move(line);
    } else if (device->PeerType() != ptESP || !refs.Extractor->SetSavedReport(*record)) {
      FHeldRecord = std::move(record);
    }
  }
  if (outcome.Result == QV_No_Err) return QV_No_Err;
  LogError(".OpenConnection failed " + std::string(QV_ResultName(outcome.Result)));
  // On refusal the device is closed and stops being current, and the outcome's text becomes the
  // error message.
  CloseDeviceLocked(device);
  FErrorMessage = outcome.Text;
  return outcome.Result;
}

TFirstReport TSourceItem::ReadFirstReport(const TDeviceRefs& refs, bool structured,
                                          std::optional<TQV_ReportStruct>& record,
                                          std::string& line) {
  // For structures, an error report gives its code and text. A normal report gives its 16-bit
  // header in big-endian order followed by its content, so header 0x1234 starts the bytes with
  // 0x12, 0x34. rt_None leaves the report at its defaults.
  TFirstReport report;
  if (structured) {
    TQV_ReportStruct read = refs.Extractor->GetReportStruct();
    if (read.GetReportType() == rt_Error) {
      report.Result = read.GetErrorCode();
      report.Bytes = read.GetErrorText();
    } else if (read.GetReportType() != rt_None) {
      report.Bytes = BigEndianBytes16(static_cast<std::uint16_t>(read.GetHeader()));
      report.Bytes += read.GetContentView();
      record = std::move(read);
    }
    return report;
  }
  std::string s;
  TQV_Result result = ProcessString(refs, s);
  // The report read before the buffer was cleared is the one to look at.
  if (result == QV_Err_ReceiveBufferCleared) s = std::exchange(FProcessStringReceived, {});
  // On overflow the received data is dropped, and the report is then treated as an empty success.
  if (result == QV_Err_ReceiveBufferOverflow) s.clear();
  if (result == QV_Err_ReceiveBufferCleared || result == QV_Err_ReceiveBufferOverflow) {
    result = QV_No_Err;
  }
  report.Result = result;
  report.Bytes = s;
  // line is filled only on success, so a failed read leaves nothing to keep for the application.
  if (IsSuccess(result)) line = std::move(s);
  return report;
}

// Runs before every open, so conversion state, held first reports and messages from a previous
// connection never carry over.
void TSourceItem::StartConnectionLocked() {
  FRate.StartConnection();
  FConv.FHeader = kQV_NoHeader;
  FConv.FdasSindMessdaten = false;
  FConv.FdasSindGepackteDaten = false;
  FConv.FGTVReceived = false;
  FConv.PackedString.clear();
  FConv.PackCount = 0;
  FConv.PackLen = 0;
  FdasSindASCIIdaten = false;
  FProcessStringReceived.clear();
  // A message about the previous connection would be taken for one about this one.
  FDataRateMessage.clear();
  FLastDeviceErrorMessage.clear();
  FHeldRecord.reset();
  FErrorMessage.clear();
}

// The extractor is built and the stored settings are applied before the device is published. The
// old pointers are moved into locals declared outside the locked block, so a final release, and
// the destructors it runs, happens after FShareLock is freed.
void TSourceItem::SetActualDevice(std::shared_ptr<TQV_BaseDevice> device) {
  std::shared_ptr<TQV_ReportDevice> extractor;
  std::shared_ptr<TQV_FileDeviceItem> file;
  if (device) {
    device->SetLowLevelLog(FLowLevelLog);
    extractor = std::make_shared<TQV_ReportDevice>(device, FClock);
    extractor->SetLogReport(FReportLog);
    const char separator = FDecimalSeparator;
    // The second value is always the other separator: '.' gives '.' and ',', while ',' gives ','
    // and '.'.
    device->SetFormatSettings({separator, separator == '.' ? ',' : '.'});
    device->SetCalibFactorFloatToInt(FCalibFactorFloatToInt);
    device->SetOpt7019(FOpt7019);
    if (FDeviceInfoHandler) extractor->SetDeviceInfoHandler(FDeviceInfoHandler);
    file = std::dynamic_pointer_cast<TQV_FileDeviceItem>(device);
    if (file) {
      // A weak_ptr keeps the extractor's handler from keeping the file device alive. Once the file
      // device is gone, the handler does nothing.
      extractor->SetFileTimestampHandler([weak = std::weak_ptr<TQV_FileDeviceItem>(file)] {
        if (const std::shared_ptr<TQV_FileDeviceItem> recording = weak.lock()) {
          recording->SetTimestampReceived(true);
        }
      });
    }
  }
  std::shared_ptr<TQV_ReportDevice> oldExtractor;
  std::shared_ptr<TQV_BaseDevice> oldDevice;
  {
    std::lock_guard lock(FShareLock);
    oldExtractor = std::exchange(FExtractor, extractor);
    oldDevice = std::exchange(FDevice, device);
    FFileDevice = file;
  }
  // Only text files and TCP devices are marked as ASCII data; the flag is false after a close.
  FdasSindASCIIdaten =
      device && (device->DevType() == QV_TxtFile || device->DevType() == QV_TCP_Device);
  // Refreshes the log headers with the new device's version and peer, or with neither after a
  // close.
  WriteHeaderLines();
}

// Close errors are logged and never thrown, so the close paths always go on to clear their state.
void TSourceItem::ClosePortLogged(TQV_BaseDevice& device) {
  try {
    device.ClosePort();
  } catch (const std::exception& error) {
    LogError(".CloseConnection: " + FailedExceptionText("ClosePort", &error));
  } catch (...) {
    LogError(".CloseConnection: " + FailedExceptionText("ClosePort", nullptr));
  }
}

// Under FReportLock.
void TSourceItem::CloseDeviceLocked(const std::shared_ptr<TQV_BaseDevice>& device) {
  if (!device) return;
  ClosePortLogged(*device);
  // The port is closed even for a device that is no longer current, but member state is cleared
  // only when it still is.
  if (FDevice != device) return;
  SetActualDevice(nullptr);
  FProcessStringReceived.clear();
  FHeldRecord.reset();
  FConv.PackCount = 0;
  Log(".CloseConnection: device closed");
}

void TSourceItem::CloseConnection() {
  try {
    // The copy is taken without FReportLock, so the close can start while a report read holds that
    // lock.
    const std::shared_ptr<TQV_BaseDevice> device = DeviceCopy();
    if (!device) return;
    const std::string_view splash = CloseSplashText(device->DevType());
    if (!splash.empty()) ShowSplash(splash);
    // Closing the port wakes a read that waits on the device; then the report lock is free.
    ClosePortLogged(*device);
    if (!splash.empty()) HideSplash();
    // The port is closed a second time inside CloseDeviceLocked, so ClosePort has to tolerate a
    // repeated call.
    std::lock_guard lock(FReportLock);
    CloseDeviceLocked(device);
  } catch (const std::exception& error) {
    LogError(".CloseConnection: " + FailedExceptionText("CloseConnection", &error));
  } catch (...) {
    LogError(".CloseConnection: " + FailedExceptionText("CloseConnection", nullptr));
  }
}

void TSourceItem::ResetPhaseDataLocked() {
  FConv.ResetPhaseData();
  FRate.ResetPhaseData();
}

// The public form takes FReportLock; the Locked form is for callers that already hold it.
void TSourceItem::ResetPhaseData() {
  std::lock_guard lock(FReportLock);
  ResetPhaseDataLocked();
}

// ---------------------------------------------------------------------------------------------
// Commands

TQV_Result TSourceItem::SendCommand(std::string& Cmd) {
  // On any result other than QV_No_Err, Cmd is left holding the message text instead of the
  // command.
  try {
    return SendCommandTo(Refs(), Cmd);
  } catch (const std::exception& error) {
    Cmd = FailedExceptionText("Command", &error);
  } catch (...) {
    Cmd = FailedExceptionText("Command", nullptr);
  }
  LogError(".SendCommand: " + Cmd);
  return QV_Err_Exception;
}

TQV_Result TSourceItem::SendCommandTo(const TDeviceRefs& refs, std::string& Cmd) {
  // The message includes a hex dump of the original command bytes before Cmd is replaced.
  if (!refs.Device || !refs.Extractor || !refs.Device->PortIsOpened()) {
    Cmd = "No connection, Command ignored: " + HexDump(Cmd);
    return QV_CmdIgnored;
  }
  const std::uint32_t limit = FCmdLimit;
  // A limit of 0 turns the check off. Otherwise only a count above the limit refuses: with limit
  // 4, four pending commands still pass and five refuse.
  if (limit != 0 && static_cast<std::uint32_t>(refs.Extractor->GetPendingCmdsCount()) > limit) {
    Cmd = "Command FiFo full, Command ignored: " + HexDump(Cmd);
    LogError(".SendCommand failed: " + Cmd);
    return QV_CmdIgnored;
  }
  TQV_BaseDevice& device = *refs.Device;
  TQV_CommandDeviceFacts facts;
  facts.PeerType = device.PeerType();
  facts.DevType = device.DevType();
  facts.HardFeature = device.HardFeature();
  // The extractor's firmware number is preferred; the device's own number is used while the
  // extractor's is unknown.
  const int firmware = refs.Extractor->VersionFacts().Version;
  facts.FirmwareVersion =
      firmware == TQV_VersionFacts::kUnknownNumber ? device.FirmwareVersionNumber() : firmware;
  facts.OptRawData = FOptRawData;
  const int channels = device.QDMChannelCount();
  // A channel count of zero or less becomes kQV_UnknownChannelCount.
  facts.ChannelCount = channels > 0 ? channels : kQV_UnknownChannelCount;
  const TQV_CommandCheck check = ValidateCommand(Cmd, facts);
  // Logged from the original Cmd, before a refusal could replace it.
  if (check.MsbOmitted) Log(".SendCommand QDM2: omit MSB from " + HexDump(Cmd));
  if (!check.Valid) {
    Cmd = CommandRefusalText(check);
    LogError(".SendCommand failed: " + Cmd);
    return QV_CmdIgnored;
  }
  std::string error;
  // What goes out is check.Command, which may differ from Cmd, for example when the MSB was
  // omitted for QDM2.
  const TQV_Result result = refs.Extractor->SendCommand(check.Command, error);
  if (result != QV_No_Err) {
    Cmd = error;
    LogError(".SendCommand failed: " + Cmd);
  }
  return result;
}

TQV_Result TSourceItem::RemoteLogin(std::uint32_t Password, std::string& err) {
  const std::shared_ptr<TQV_BaseDevice> device = DeviceCopy();
  // Without a network device the login is skipped and reported as success.
  if (!device || !device->IsNetworkDevice()) {
    Log(".RemoteLogin ignored, no network connection");
    return QV_No_Err;
  }
  // Each login draws a fresh number from FRandom.
  const auto block = RemoteLoginCommand(Password, FRandom());
  std::string cmd(block.begin(), block.end());
  const TQV_Result result = SendCommand(cmd);
  // err is written only on failure, and then it carries SendCommand's message.
  if (result != QV_No_Err) err = cmd;
  return result;
}

TQV_Result TSourceItem::SendRequest(std::string_view who, std::string_view command) {
  std::string cmd(command);
  const TQV_Result result = SendCommand(cmd);
  // On failure SendCommand has replaced cmd with the message, which is logged under the caller's
  // name.
  if (result != QV_No_Err) LogError("." + std::string(who) + " failed: " + cmd);
  return result;
}

TSourceRequestFacts TSourceItem::RequestFacts(const TQV_BaseDevice& device) const {
  return {device.DevType(), device.PeerType(), FirmwareVersion()};
}

TQV_Result TSourceItem::RequestConnectedUser() {
  const std::shared_ptr<TQV_BaseDevice> device = DeviceCopy();
  if (!device) return QV_DeviceNotFound;
  // A refusal is only logged and returned as QV_DLL_internalError; nothing is sent to the device.
  const std::string_view reason = ConnectedUserRequestRefusal(RequestFacts(*device));
  if (!reason.empty()) {
    Log(".RequestConnectedUser: " + std::string(reason));
    return QV_DLL_internalError;
  }
  return SendRequest("RequestConnectedUser", std::string_view("\x85\x42\x01", 3));
}

TQV_Result TSourceItem::ResetDevice() {
  const std::shared_ptr<TQV_BaseDevice> device = DeviceCopy();
  if (!device) return QV_DeviceNotFound;
  const TSourceRequestFacts facts = RequestFacts(*device);
  const std::string_view reason = ResetRequestRefusal(facts);
  if (!reason.empty()) {
    Log(".ResetDevice: " + std::string(reason));
    return QV_DLL_internalError;
  }
  // ESP peers get a different command from all other peers.
  return SendRequest("ResetDevice", facts.Peer == ptESP ? std::string_view("\x85\x51", 2)
                                                        : std::string_view("\x85\x50", 2));
}

// ---------------------------------------------------------------------------------------------
// Queries

int TSourceItem::GetPendingCmdsCount() {
  const std::shared_ptr<TQV_ReportDevice> extractor = GetExtractor();
  // 0 when there is no connection.
  return extractor ? extractor->GetPendingCmdsCount() : 0;
}

std::uint32_t TSourceItem::GetBufferAmount() {
  const std::shared_ptr<TQV_BaseDevice> device = DeviceCopy();
  return device ? device->GetBufferAmount() : 0;
}

std::uint32_t TSourceItem::GetBufferHighAmount() {
  const std::shared_ptr<TQV_BaseDevice> device = DeviceCopy();
  return device ? device->GetBufferHighAmount() : 0;
}

void TSourceItem::GetBufferAmounts(std::uint32_t& amount, std::uint32_t& highAmount) {
  // Both outputs are zeroed first, so they are defined even without a device.
  amount = 0;
  highAmount = 0;
  if (const std::shared_ptr<TQV_BaseDevice> device = DeviceCopy()) {
    device->GetBufferAmounts(amount, highAmount);
  }
}

std::uint16_t TSourceItem::HardFeature() const {
  const std::shared_ptr<TQV_BaseDevice> device = DeviceCopy();
  return device ? device->HardFeature() : 0;
}

std::uint32_t TSourceItem::HardFeature32() const {
  const std::shared_ptr<TQV_BaseDevice> device = DeviceCopy();
  return device ? device->HardFeature32() : 0;
}

int TSourceItem::FirmwareVersion() const {
  const TDeviceRefs refs = Refs();
  // -1 means no device; otherwise the extractor's version is used when known, and the device's
  // number when it is not.
  if (!refs.Device) return -1;
  const int version =
      refs.Extractor ? refs.Extractor->VersionFacts().Version : TQV_VersionFacts::kUnknownNumber;
  return version == TQV_VersionFacts::kUnknownNumber ? refs.Device->FirmwareVersionNumber()
                                                     : version;
}

std::int32_t TSourceItem::SerialNumber() const {
  const std::shared_ptr<TQV_BaseDevice> device = DeviceCopy();
  // -1 when there is no device.
  return device ? static_cast<std::int32_t>(device->GetSerialNumberValue()) : -1;
}

std::uint8_t TSourceItem::GetUserID() const {
  const std::shared_ptr<TQV_BaseDevice> device = DeviceCopy();
  return device ? device->UserID() : TQV_BaseDevice::kNoUserId;
}

std::uint8_t TSourceItem::GetDevType() const {
  const std::shared_ptr<TQV_BaseDevice> device = DeviceCopy();
  // 255 stands for "no device".
  return device ? static_cast<std::uint8_t>(device->DevType()) : 255;
}

TQV_DeviceStartState TSourceItem::DeviceStartState() const {
  const std::shared_ptr<TQV_BaseDevice> device = DeviceCopy();
  return device ? device->DeviceStartState() : ds_unknown;
}

bool TSourceItem::IsFileDevice() const {
  const std::shared_ptr<TQV_BaseDevice> device = DeviceCopy();
  return device && IsFileType(device->DevType());
}

TQV_DeviceInfo TSourceItem::GetDeviceInfo() const {
  const std::shared_ptr<TQV_BaseDevice> device = DeviceCopy();
  // Returns empty info without a device. For network devices the IP address is filled in from the
  // device.
  if (!device) return {};
  TQV_DeviceInfo info = device->GetDeviceInfo();
  if (device->IsNetworkDevice()) info.FIPAddress = device->GetDeviceIP();
  return info;
}

std::optional<TQV_DeviceFacts> TSourceItem::DeviceFacts() const {
  const std::shared_ptr<TQV_BaseDevice> device = DeviceCopy();
  // nullopt without a device. FirmwareVersion, DeviceVersion and GetDeviceInfo each take their own
  // snapshot of the current device.
  if (!device) return std::nullopt;
  TQV_DeviceFacts facts;
  facts.DevType = device->DevType();
  facts.PeerType = device->PeerType();
  facts.FirmwareVersion = FirmwareVersion();
  facts.FirmwareVersionMajor = device->FirmwareVersionMajor();
  facts.FirmwareVersionMinor = device->FirmwareVersionMinor();
  facts.DeviceVersion = DeviceVersion();
  facts.SerialNumber = device->GetSerialNumberValue();
  facts.HardFeature = device->HardFeature();
  facts.HardFeature32 = device->HardFeature32();
  facts.HardFeatureText = device->HardFeatureText();
  facts.UserID = device->UserID();
  facts.UserConnected = device->UserConnected();
  facts.StartState = device->DeviceStartState();
  facts.DevicePath = device->DevicePath();
  facts.IPAddress = device->GetDeviceIP();
  facts.FPGAVersion = device->FPGAVersion();
  facts.QDMChannelCount = device->QDMChannelCount();
  facts.IsFileDevice = IsFileType(facts.DevType);
  facts.ReferenceClockError = device->ReferenceClockError();
  facts.Info = GetDeviceInfo();
  return facts;
}

bool TSourceItem::ReferenceClockError() const {
  const std::shared_ptr<TQV_BaseDevice> device = DeviceCopy();
  return device && device->ReferenceClockError();
}

TQV_Result TSourceItem::GetToolsData(std::string& Data) {
  const std::shared_ptr<TQV_BaseDevice> device = DeviceCopy();
  // Without an open port, Data gets kNoConnectionText and the result is QV_DeviceNotConnected.
  if (!device || !device->PortIsOpened()) {
    Data = kNoConnectionText;
    return QV_DeviceNotConnected;
  }
  Data = device->ToolsReadAllAnsi();
  return QV_No_Err;
}

std::string TSourceItem::GetToolsDataString() {
  std::string data;
  // The status is dropped, so the caller gets either the data or kNoConnectionText.
  GetToolsData(data);
  return data;
}

TQV_Result TSourceItem::GetToolsData(std::uint8_t len, std::string& Data) {
  const std::shared_ptr<TQV_BaseDevice> device = DeviceCopy();
  if (!device || !device->PortIsOpened()) {
    Data = kNoConnectionText;
    return QV_DeviceNotConnected;
  }
  // Same checks as the overload above; only the amount read differs, passed as len to
  // ToolsReadAnsi.
  Data = device->ToolsReadAnsi(len);
  return QV_No_Err;
}

// ---------------------------------------------------------------------------------------------
// Settings

std::string TSourceItem::SetOutputPath(const std::string& Path) {
  const std::string path = WithTrailingSlash(Path);
  try {
    // The folder is created if missing and then tested for write access. Any failure returns a
    // message and keeps the old path. Success returns an empty string and also moves the main log
    // channel's save path.
    std::filesystem::create_directories(path);
    if (!FolderTakesFiles(path)) return "Invalid path(" + Path + "): no write permission";
  } catch (const std::exception& error) {
    return "Invalid path(" + Path + "): " + error.what();
  }
  FOutputPath = path;
  LoggerSetSavePath(FLogId, path);
  return {};
}

std::string TSourceItem::OutputPath() const {
  return FOutputPath;
}

void TSourceItem::SetCalibFactorFloatToInt(std::int32_t value) {
  // Values of zero or less are ignored. Valid values are stored for later devices and pushed to
  // the current one.
  if (value <= 0) return;
  FCalibFactorFloatToInt = value;
  if (const std::shared_ptr<TQV_BaseDevice> device = DeviceCopy()) {
    device->SetCalibFactorFloatToInt(value);
  }
}

void TSourceItem::SetOpt7019(bool value) {
  // exchange returns the previous value, so setting the same value again pushes nothing to the
  // device.
  if (FOpt7019.exchange(value) == value) return;
  if (const std::shared_ptr<TQV_BaseDevice> device = DeviceCopy()) device->SetOpt7019(value);
}

void TSourceItem::SetLowLevelLog(bool value) {
  FLowLevelLog = value;
  if (const std::shared_ptr<TQV_BaseDevice> device = DeviceCopy()) device->SetLowLevelLog(value);
  // The header line shows LowLevelLog, so the log headers are rewritten. SetReportLog does the
  // same for ReportLog.
  WriteHeaderLines();
}

void TSourceItem::SetReportLog(bool value) {
  FReportLog = value;
  if (const std::shared_ptr<TQV_ReportDevice> extractor = GetExtractor()) {
    extractor->SetLogReport(value);
  }
  WriteHeaderLines();
}

void TSourceItem::SetDecimalSeparator(char value) {
  // Only '.' and ',' are accepted; other characters are ignored.
  if (value != '.' && value != ',') return;
  FDecimalSeparator = value;
  if (const std::shared_ptr<TQV_BaseDevice> device = DeviceCopy()) {
    device->SetFormatSettings({value, value == '.' ? ',' : '.'});
  }
}

void TSourceItem::SetGTV(int value) {
  // Only 0, 1 and 2 are stored; other values are ignored.
  if (value >= 0 && value < 3) FGTV = value;
}

void TSourceItem::SetIsGTVonly(bool value) {
  FIsGTVonly = value;
  // Only switching the mode on shortens the current device's read timeout. Switching it off leaves
  // the timeout as it is.
  if (!value) return;
  if (const std::shared_ptr<TQV_BaseDevice> device = DeviceCopy()) {
    device->SetReadTimeoutMs(kGTVonlyReadTimeoutMs);
  }
}

void TSourceItem::SetReferenceClockError(bool value) {
  const std::shared_ptr<TQV_BaseDevice> device = DeviceCopy();
  if (!device) return;
  const bool was = device->ReferenceClockError();
  device->SetReferenceClockError(value);
  // Phase data is reset only when the error clears, that is when it goes from true to false.
  if (was && !value) ResetPhaseData();
}

TQV_Result TSourceItem::ConfigSimulatorChannel(int channel, double base, double stdDev) {
  const auto simulator = std::dynamic_pointer_cast<TQV_SimulDevice>(DeviceCopy());
  if (!simulator) return QV_DeviceNotFound;
  // Works only on a simulator device. A rejected channel setting gives QV_Err_BadFormat.
  return simulator->ConfigChannel(channel, base, stdDev) ? QV_No_Err : QV_Err_BadFormat;
}

bool TSourceItem::StartTcpServer(std::uint16_t& aPort) {
  // The low-level log flag is passed on to the TCP link together with the port.
  return FTcpLink.StartServer(aPort, FLowLevelLog);
}

}  // namespace zyn
