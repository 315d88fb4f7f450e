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

constexpr std::uint16_t kCodeTick = 0x7000;
constexpr std::uint16_t kCodeChannelSelection = 0x7021;
constexpr std::uint16_t kCodeIgnoreFrom = 0x7114;
constexpr std::uint16_t kCodeIgnoreFromAlt = 0x7115;
constexpr std::uint16_t kLostBit = 0x8000;

constexpr std::string_view kBufferClearedText = "Buffer cleared";
constexpr std::string_view kOverflowText = "Buffer cleared after buffer overflow";
constexpr std::string_view kDataCheckPrefix = "7F22: ";
constexpr std::string_view kPortClosedText = "No connection to device. Port closed";
constexpr std::string_view kUsbNotConnectedText =
    "No connection to USB device. Please check connector";
constexpr std::string_view kServerDownText =
    "No connection to server. Please check if server is running";
constexpr std::string_view kNoConnectionText = "No connection";
constexpr std::string_view kColdfireColumns =
    "Magic     Size      ByteCount Offset    Flags     WritePtr  ReadPtr   Reserved";
constexpr std::string_view kESPColumns = "Magic    t  c  FPGA  Flags   Chk U S Ptr   Values";

constexpr int kLogChannelAttempts = 8;

// The codes whose content starts with a 32-bit time value the data-rate checks read.
bool CarriesTimeValue(std::uint16_t code) {
  const auto bare = static_cast<std::uint16_t>(code & ~kLostBit);
  return bare == kCodeSeconds || bare == kCodeTenths || bare == kCodeIgnoreFrom ||
         bare == kCodeIgnoreFromAlt;
}

std::int64_t BinaryTimeValue(std::uint16_t code, std::string_view content) {
  if (!CarriesTimeValue(code) || content.size() < 4) return -1;
  return ReadBigEndian32(content);
}

std::int64_t TextTimeValue(std::uint16_t code, std::string_view content) {
  if (!CarriesTimeValue(code)) return -1;
  return ParseInt(content).value_or(-1);
}

// The report code a text line starts with.
std::optional<std::uint16_t> LineCode(std::string_view line) {
  if (line.size() < 4) return std::nullopt;
  const std::optional<std::string> bytes = HexToBytes(line.substr(0, 4));
  if (!bytes) return std::nullopt;
  return ReadBigEndian16(*bytes);
}

// Values of a text line written with the other decimal separator.
void NormaliseSeparator(std::string& line, char separator) {
  const char other = separator == '.' ? ',' : '.';
  std::replace(line.begin() + 4, line.end(), other, separator);
}

std::string_view WithoutDataCheckPrefix(std::string_view message) {
  if (message.starts_with(kDataCheckPrefix)) message.remove_prefix(kDataCheckPrefix.size());
  return message;
}

std::string WithSlash(std::string path) {
  if (path.empty() || path.back() != '/') path += '/';
  return path;
}

// The folder for logs and saved data until the application sets one.
std::string DefaultOutputPath() {
  if (const char* home = std::getenv("ZYN_HOME"); home != nullptr && *home != 0) {
    return WithSlash(home);
  }
  if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && *data != 0) {
    return WithSlash(data) + "zyn/";
  }
  if (const char* user = std::getenv("HOME"); user != nullptr && *user != 0) {
    return WithSlash(user) + ".local/share/zyn/";
  }
  return "./";
}

// Three log channels in a row: the byte-stream log of a device is its log channel + 1.
int AllocateLogChannels() {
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

int NextLogId(int id, int step) {
  return id < 0 ? -1 : id + step;
}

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

bool IsFileType(TQV_DeviceType type) {
  return type == QV_BinFile || type == QV_TxtFile || type == QV_RawFile;
}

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

TSourceRandom DefaultRandom() {
  auto generator = std::make_shared<std::mt19937>(std::random_device{}());
  return [generator]() { return static_cast<std::uint32_t>((*generator)()); };
}

}  // namespace

// One report taken from the device on the structured path of text and binary sources.
struct TSourceItem::TReportStep {
  TQV_ReportHead Head;
  bool PackedPiece = false;
  bool Text = false;
};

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
  FTcpLink.SetServerFactory([&clock = FClock](const TSourceTcpServerSettings& settings) {
    TSourceTcpServerSettings own = settings;
    if (own.TimeSource == nullptr) own.TimeSource = &clock;
    return std::make_unique<TQV_TcpServer>(std::move(own));
  });
  FTcpLink.SetLogReceiverFactory([logId = FLogId, &clock = FClock] {
    return std::make_unique<TQV_TcpLogReceiver>(logId, clock);
  });
  FConv.DbgTag = FDbgTag;
  FConv.MessageContext.LibraryVersion = kQV_DLLVersion;
  LoggerSetLimit(FLogIdStream, TLogLimitType::logCreateNew, TLogger::kDefaultSizeLimit);
  LoggerSetLimit(FLogIdStreamDbg, TLogLimitType::logCreateNew, TLogger::kDefaultSizeLimit);
  WriteHeaderLines();
}

TSourceItem::~TSourceItem() {
  StopSaveReportData();
  CloseConnection();
  LoggerSetFile(FLogId, "", false);
  LoggerSetFile(FLogIdStream, "", false);
  LoggerSetFile(FLogIdStreamDbg, "", false);
}

// ---------------------------------------------------------------------------------------------
// Logs

bool TSourceItem::LogOn() const {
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
  std::vector<std::string> lines;
  TQV_PeerType peer = ptUnknown;
  {
    std::lock_guard lock(FShareLock);
    if (FDeviceVersion != kNoDeviceVersion) lines.push_back(FDeviceVersion);
    if (FDevice) peer = FDevice->PeerType();
  }
  lines.push_back(HeaderLine());
  LoggerSetHeaderLines(FLogId, lines);
  const std::string_view columns = StreamColumns(peer);
  if (!columns.empty()) lines.emplace_back(columns);
  LoggerSetHeaderLines(FLogIdStream, std::move(lines));
}

std::string TSourceItem::SetDebugLog(bool DbgOn, const std::string& DbgID, bool errorOnly) {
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
  std::string status = LoggerErrorMsg(FLogIdStream);
  return status.empty() ? LoggerErrorMsg(FLogIdStreamDbg) : status;
}

void TSourceItem::SetDebugLimit(TLogLimitType LogType, std::uint32_t size) {
  LoggerSetLimit(FLogId, LogType, size);
}

std::string TSourceItem::GetDebugFilename() const {
  return LoggerFileName(FLogId);
}

bool TSourceItem::StartSaveBinaryData(const std::string& DbgID) {
  const std::shared_ptr<TQV_BaseDevice> device = DeviceCopy();
  if (!device) return false;
  return device->StartSaveBinaryData(FOutputPath +
                                     FormatDateTime("YYYYMMDD_hhnnss", FClock.LocalNow()) + "_" +
                                     DbgID + "_" + "QV_BinaryData.bin");
}

bool TSourceItem::StopSaveBinaryData() {
  const std::shared_ptr<TQV_BaseDevice> device = DeviceCopy();
  return device && device->StopSaveBinaryData();
}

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
  if (!FSaveFile.WriteLine(line)) LogError(".WriteReport failed, report saving stopped");
}

// ---------------------------------------------------------------------------------------------
// Shared pointers

TSourceItem::TDeviceRefs TSourceItem::Refs() const {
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
  FRandom = random ? std::move(random) : DefaultRandom();
}

void TSourceItem::SetDeviceInfoHandler(std::function<void(const TQV_DeviceInfo&)> handler) {
  FDeviceInfoHandler = std::move(handler);
}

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
  FSplitParts = zyn::SplitConnectionString(s, FLogId, FDbgTag);
  FConnectionString = std::string(TrimBlanksAndControls(s));
  UserID = FSplitParts.UserID;
  Port = FSplitParts.Port;
  Baud = FSplitParts.Baud;
  return FSplitParts.Result;
}

TQV_Result TSourceItem::OpenConnection(std::uint8_t UserID, const std::string& Port,
                                       const std::string& Baud, bool BlockingIO, bool ContextMode) {
  TQV_ConnectionParts parts = FSplitParts;
  parts.UserID = UserID;
  parts.Port = Port;
  parts.Baud = Baud;
  if (FConnectionString.empty()) FConnectionString = Baud.empty() ? Port : Port + ":" + Baud;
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
  try {
    std::lock_guard lock(FReportLock);
    if (FDevice) CloseDeviceLocked(FDevice);
    StartConnectionLocked();
    TakeSplitOptions(FSplitParts);
    const TQV_Result result =
        device ? OpenCreatedDevice(std::move(device), UserID, BlockingIO, ContextMode)
               : QV_DeviceNotFound;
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
  LogError(".OpenConnection: " + FErrorMessage);
  try {
    std::lock_guard lock(FReportLock);
    if (FDevice) CloseDeviceLocked(FDevice);
  } catch (const std::exception& error) {
    LogError(".OpenConnection: " + FailedExceptionText("CloseConnection", &error));
  }
  return QV_Err_Exception;
}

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
  ResetPhaseDataLocked();
  Log(".OpenConnection END");
  return result;
}

void TSourceItem::TakeSplitOptions(const TQV_ConnectionParts& parts) {
  FisQDM2 = parts.IsQDM2;
  FisHost = parts.IsHost;
  FReportStruct = parts.ReportStruct;
  FileDataLoopForEver = parts.LoopForEver;
  FileDataWait = parts.WaitInterval;
}

TQV_Result TSourceItem::OpenKind(const TQV_SourceTarget& target, std::uint8_t UserID,
                                 bool BlockingIO, bool ContextMode) {
  switch (target.Kind) {
    case TQV_SourceKind::DemoData:
      return OpenCreatedDevice(
          std::make_shared<TQV_SimulDevice>(FLogId, FMultiId, FReceiveEvent, FDoResetEvent, FClock),
          UserID, BlockingIO, ContextMode);
    case TQV_SourceKind::File: {
      std::shared_ptr<TQV_FileDeviceItem> file;
      try {
        file = std::make_shared<TQV_FileDeviceItem>(FLogId, target.DeviceName, FMultiId,
                                                    FReceiveEvent, FDoResetEvent, FClock);
      } catch (const std::exception& error) {
        FErrorMessage = error.what();
        LogError(".OpenConnection file " + target.DeviceName + ": " + FErrorMessage);
        return QV_DeviceNotFound;
      }
      file->LoopForEver = FileDataLoopForEver;
      return OpenCreatedDevice(std::move(file), UserID, BlockingIO, ContextMode);
    }
    case TQV_SourceKind::Network:
      return OpenNetwork(target.Network, UserID, BlockingIO, ContextMode);
    case TQV_SourceKind::TCP:
    case TQV_SourceKind::Archive: {
      const bool archive = target.Kind == TQV_SourceKind::Archive;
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
  FErrorMessage = "Device or file not found: " + FConnectionString;
  return QV_DeviceNotFound;
}

TQV_Result TSourceItem::OpenNetwork(const TQV_NetworkAddress& network, std::uint8_t UserID,
                                    bool BlockingIO, bool ContextMode) {
  std::string address = network.Address;
  if (FisHost) {
    const TQV_Result resolved = ResolveHost(network.HostName, address);
    if (resolved != QV_No_Err) return resolved;
  }
  auto device = std::make_shared<TQV_NetworkDevice>(FLogId, network.HostName, address,
                                                    FDoResetEvent, FReceiveEvent, FMultiId, FClock);
  device->SetServerPort(network.ServerPort);
  ShowSplash("Connecting to " + address + ":" + std::to_string(kQV_ManagementPort) +
             ". Please wait...");
  const TQV_Result result = OpenCreatedDevice(std::move(device), UserID, BlockingIO, ContextMode);
  HideSplash();
  return result;
}

std::uint16_t TSourceItem::GetTcpServerDataPort() const {
  const auto network = std::dynamic_pointer_cast<TQV_NetworkDevice>(DeviceCopy());
  return network ? network->ServerPort() : 0;
}

std::string TSourceItem::GetTcpServerIPAndPort() const {
  const auto network = std::dynamic_pointer_cast<TQV_NetworkDevice>(DeviceCopy());
  return network ? network->GetServerIPAndPort() : std::string();
}

// Exactly one IPv4 address must stand behind the name; otherwise it is not clear which counter
// is meant.
TQV_Result TSourceItem::ResolveHost(const std::string& hostName, std::string& resolved) {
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
  device->SetLowLevelLog(FLowLevelLog);
  device->SetBlockingIO(BlockingIO);
  if (ContextMode) device->SetContextTool(true);
  device->SetUserID(UserID);
  FErrorMessage.clear();
  if (!device->OpenPort(FErrorMessage)) {
    TQV_Result result = device->ErrorCode();
    // A device that failed without saying why must not look opened.
    if (IsSuccess(result)) result = QV_DeviceNotFound;
    if (FErrorMessage.empty()) FErrorMessage = device->ErrorMessage();
    LogError(".OpenConnection failed " + std::string(QV_ResultName(result)) + ": " + FErrorMessage);
    return result;
  }
  SetActualDevice(device);
  if (!device->IsSerialDevice() && !device->IsUSBDevice()) return QV_No_Err;
  return RefuseIfTooManyUsers(device);
}

// A serial or USB counter tells in its first report whether it took one more user; that report,
// when it is a normal one, is kept for the application.
TQV_Result TSourceItem::RefuseIfTooManyUsers(const std::shared_ptr<TQV_BaseDevice>& device) {
  const TDeviceRefs refs{FDevice, FExtractor, FTcpLink.Server()};
  if (!refs.Device || !refs.Extractor) return QV_No_Err;
  PrepareConversion(*refs.Device);
  const bool structured = FReportStruct && IsNativeStructSource(*refs.Device);
  std::optional<TQV_ReportStruct> record;
  std::string line;
  TTooManyUsersServices services;
  services.Read = [&] { return ReadFirstReport(refs, structured, record, line); };
  services.Wait = [&device](std::int64_t ms) {
    if (const std::shared_ptr<TQV_Event>& event = device->ReceiveEvent()) event->Wait(ms);
  };
  const TTooManyUsersOutcome outcome =
      CheckTooManyUsers(services, *device, FClock, TooManyUsersBudgetMs(*device));
  if (outcome.FirstReportRead) {
    if (!structured) {
      FProcessStringReceived = std::move(line);
    } else if (device->PeerType() != ptESP || !refs.Extractor->SetSavedReport(*record)) {
      FHeldRecord = std::move(record);
    }
  }
  if (outcome.Result == QV_No_Err) return QV_No_Err;
  LogError(".OpenConnection failed " + std::string(QV_ResultName(outcome.Result)));
  CloseDeviceLocked(device);
  FErrorMessage = outcome.Text;
  return outcome.Result;
}

TFirstReport TSourceItem::ReadFirstReport(const TDeviceRefs& refs, bool structured,
                                          std::optional<TQV_ReportStruct>& record,
                                          std::string& line) {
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
  if (result == QV_Err_ReceiveBufferOverflow) s.clear();
  if (result == QV_Err_ReceiveBufferCleared || result == QV_Err_ReceiveBufferOverflow) {
    result = QV_No_Err;
  }
  report.Result = result;
  report.Bytes = s;
  if (IsSuccess(result)) line = std::move(s);
  return report;
}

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

void TSourceItem::SetActualDevice(std::shared_ptr<TQV_BaseDevice> device) {
  std::shared_ptr<TQV_ReportDevice> extractor;
  std::shared_ptr<TQV_FileDeviceItem> file;
  if (device) {
    device->SetLowLevelLog(FLowLevelLog);
    extractor = std::make_shared<TQV_ReportDevice>(device, FClock);
    extractor->SetLogReport(FReportLog);
    const char separator = FDecimalSeparator;
    device->SetFormatSettings({separator, separator == '.' ? ',' : '.'});
    device->SetCalibFactorFloatToInt(FCalibFactorFloatToInt);
    device->SetOpt7019(FOpt7019);
    if (FDeviceInfoHandler) extractor->SetDeviceInfoHandler(FDeviceInfoHandler);
    file = std::dynamic_pointer_cast<TQV_FileDeviceItem>(device);
    if (file) {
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
  FdasSindASCIIdaten =
      device && (device->DevType() == QV_TxtFile || device->DevType() == QV_TCP_Device);
  WriteHeaderLines();
}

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
  if (FDevice != device) return;
  SetActualDevice(nullptr);
  FProcessStringReceived.clear();
  FHeldRecord.reset();
  FConv.PackCount = 0;
  Log(".CloseConnection: device closed");
}

void TSourceItem::CloseConnection() {
  try {
    const std::shared_ptr<TQV_BaseDevice> device = DeviceCopy();
    if (!device) return;
    const std::string_view splash = CloseSplashText(device->DevType());
    if (!splash.empty()) ShowSplash(splash);
    // Closing the port wakes a read that waits on the device; then the report lock is free.
    ClosePortLogged(*device);
    if (!splash.empty()) HideSplash();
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

void TSourceItem::ResetPhaseData() {
  std::lock_guard lock(FReportLock);
  ResetPhaseDataLocked();
}

// ---------------------------------------------------------------------------------------------
// Commands

TQV_Result TSourceItem::SendCommand(std::string& Cmd) {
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
  if (!refs.Device || !refs.Extractor || !refs.Device->PortIsOpened()) {
    Cmd = "No connection, Command ignored: " + HexDump(Cmd);
    return QV_CmdIgnored;
  }
  const std::uint32_t limit = FCmdLimit;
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
  const int firmware = refs.Extractor->VersionFacts().Version;
  facts.FirmwareVersion =
      firmware == TQV_VersionFacts::kUnknownNumber ? device.FirmwareVersionNumber() : firmware;
  facts.OptRawData = FOptRawData;
  const int channels = device.QDMChannelCount();
  facts.ChannelCount = channels > 0 ? channels : kQV_UnknownChannelCount;
  const TQV_CommandCheck check = ValidateCommand(Cmd, facts);
  if (check.MsbOmitted) Log(".SendCommand QDM2: omit MSB from " + HexDump(Cmd));
  if (!check.Valid) {
    Cmd = CommandRefusalText(check);
    LogError(".SendCommand failed: " + Cmd);
    return QV_CmdIgnored;
  }
  std::string error;
  const TQV_Result result = refs.Extractor->SendCommand(check.Command, error);
  if (result != QV_No_Err) {
    Cmd = error;
    LogError(".SendCommand failed: " + Cmd);
  }
  return result;
}

TQV_Result TSourceItem::RemoteLogin(std::uint32_t Password, std::string& err) {
  const std::shared_ptr<TQV_BaseDevice> device = DeviceCopy();
  if (!device || !device->IsNetworkDevice()) {
    Log(".RemoteLogin ignored, no network connection");
    return QV_No_Err;
  }
  const std::uint32_t masked = Password ^ kLoginMask;
  const std::uint32_t random = FRandom();
  const auto byte = [](std::uint32_t value, int shift) {
    return static_cast<char>((value >> shift) & 0xFF);
  };
  std::string cmd{'\x85', '\x12'};
  cmd += {byte(random, 24), byte(masked, 16), byte(masked, 8),  byte(random, 8),
          byte(masked, 0),  byte(random, 0),  byte(masked, 24), byte(random, 16)};
  const TQV_Result result = SendCommand(cmd);
  if (result != QV_No_Err) err = cmd;
  return result;
}

TQV_Result TSourceItem::SendRequest(std::string_view who, std::string_view command) {
  std::string cmd(command);
  const TQV_Result result = SendCommand(cmd);
  if (result != QV_No_Err) LogError("." + std::string(who) + " failed: " + cmd);
  return result;
}

TSourceRequestFacts TSourceItem::RequestFacts(const TQV_BaseDevice& device) const {
  return {device.DevType(), device.PeerType(), FirmwareVersion()};
}

TQV_Result TSourceItem::RequestConnectedUser() {
  const std::shared_ptr<TQV_BaseDevice> device = DeviceCopy();
  if (!device) return QV_DeviceNotFound;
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
  return SendRequest("ResetDevice", facts.Peer == ptESP ? std::string_view("\x85\x51", 2)
                                                        : std::string_view("\x85\x50", 2));
}

// ---------------------------------------------------------------------------------------------
// Queries

int TSourceItem::GetPendingCmdsCount() {
  const std::shared_ptr<TQV_ReportDevice> extractor = GetExtractor();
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
  if (!refs.Device) return -1;
  const int version =
      refs.Extractor ? refs.Extractor->VersionFacts().Version : TQV_VersionFacts::kUnknownNumber;
  return version == TQV_VersionFacts::kUnknownNumber ? refs.Device->FirmwareVersionNumber()
                                                     : version;
}

std::int32_t TSourceItem::SerialNumber() const {
  const std::shared_ptr<TQV_BaseDevice> device = DeviceCopy();
  return device ? static_cast<std::int32_t>(device->GetSerialNumberValue()) : -1;
}

std::uint8_t TSourceItem::GetUserID() const {
  const std::shared_ptr<TQV_BaseDevice> device = DeviceCopy();
  return device ? device->UserID() : TQV_BaseDevice::kNoUserId;
}

std::uint8_t TSourceItem::GetDevType() const {
  const std::shared_ptr<TQV_BaseDevice> device = DeviceCopy();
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
  if (!device) return {};
  TQV_DeviceInfo info = device->GetDeviceInfo();
  if (device->IsNetworkDevice()) info.FIPAddress = device->GetDeviceIP();
  return info;
}

std::optional<TQV_DeviceFacts> TSourceItem::DeviceFacts() const {
  const std::shared_ptr<TQV_BaseDevice> device = DeviceCopy();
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
  if (!device || !device->PortIsOpened()) {
    Data = kNoConnectionText;
    return QV_DeviceNotConnected;
  }
  Data = device->ToolsReadAllAnsi();
  return QV_No_Err;
}

std::string TSourceItem::GetToolsDataString() {
  std::string data;
  GetToolsData(data);
  return data;
}

TQV_Result TSourceItem::GetToolsData(std::uint8_t len, std::string& Data) {
  const std::shared_ptr<TQV_BaseDevice> device = DeviceCopy();
  if (!device || !device->PortIsOpened()) {
    Data = kNoConnectionText;
    return QV_DeviceNotConnected;
  }
  Data = device->ToolsReadAnsi(len);
  return QV_No_Err;
}

// ---------------------------------------------------------------------------------------------
// Settings

std::string TSourceItem::SetOutputPath(const std::string& Path) {
  const std::string path = WithSlash(Path);
  try {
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
  if (value <= 0) return;
  FCalibFactorFloatToInt = value;
  if (const std::shared_ptr<TQV_BaseDevice> device = DeviceCopy()) {
    device->SetCalibFactorFloatToInt(value);
  }
}

void TSourceItem::SetOpt7019(bool value) {
  if (FOpt7019.exchange(value) == value) return;
  if (const std::shared_ptr<TQV_BaseDevice> device = DeviceCopy()) device->SetOpt7019(value);
}

void TSourceItem::SetLowLevelLog(bool value) {
  FLowLevelLog = value;
  if (const std::shared_ptr<TQV_BaseDevice> device = DeviceCopy()) device->SetLowLevelLog(value);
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
  if (value != '.' && value != ',') return;
  FDecimalSeparator = value;
  if (const std::shared_ptr<TQV_BaseDevice> device = DeviceCopy()) {
    device->SetFormatSettings({value, value == '.' ? ',' : '.'});
  }
}

void TSourceItem::SetGTV(int value) {
  if (value >= 0 && value < 3) FGTV = value;
}

void TSourceItem::SetIsGTVonly(bool value) {
  FIsGTVonly = value;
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
  if (was && !value) ResetPhaseData();
}

TQV_Result TSourceItem::ConfigSimulatorChannel(int channel, double base, double stdDev) {
  const auto simulator = std::dynamic_pointer_cast<TQV_SimulDevice>(DeviceCopy());
  if (!simulator) return QV_DeviceNotFound;
  return simulator->ConfigChannel(channel, base, stdDev) ? QV_No_Err : QV_Err_BadFormat;
}

bool TSourceItem::StartTcpServer(std::uint16_t& aPort) {
  return FTcpLink.StartServer(aPort, FLowLevelLog);
}

// ---------------------------------------------------------------------------------------------
// Report retrieval: shared steps

// Every report call turns an exception into its own error result; the text comes back here.
template <typename Body>
std::optional<std::string> TSourceItem::CatchReportException(std::string_view what, Body&& body) {
  try {
    body();
    return std::nullopt;
  } catch (const std::exception& error) {
    return FailedExceptionText(what, &error);
  } catch (...) {
    return FailedExceptionText(what, nullptr);
  }
}

// A message of the data-rate check comes first, then application data from the TCP data
// server's clients; only then is the device asked.
TSourceItem::TPrelude TSourceItem::RunPrelude(const TDeviceRefs& refs) {
  if (!FDataRateMessage.empty()) return TPrelude::DataRateMessage;
  FAppData.clear();
  if (refs.Server && refs.Server->TakeAppData(FAppData)) return TPrelude::AppData;
  // A device that reopens its lost connection by itself is still asked while its port is shut.
  if (!refs.Device || !refs.Extractor ||
      !(refs.Device->PortIsOpened() || refs.Device->RecoverNeeded())) {
    return TPrelude::NoDevice;
  }
  PrepareConversion(*refs.Device);
  return TPrelude::Device;
}

bool TSourceItem::IsNativeStructSource(const TQV_BaseDevice& device) const {
  return device.DevType() == QV_Simul || device.PeerType() == ptESP;
}

bool TSourceItem::ValuesAre8Bytes(const TQV_BaseDevice& device) const {
  return device.DevType() == QV_Simul || device.PeerType() == ptESP;
}

void TSourceItem::PrepareConversion(TQV_BaseDevice& device) {
  FConv.DecimalSeparator = FDecimalSeparator;
  FConv.OptRawData = FOptRawData;
  FConv.GTV = FGTV;
  FConv.CalibFactorFloatToInt = FCalibFactorFloatToInt;
  FConv.MessageContext.ForwardTenths = Fsend7016;
  FConv.MessageContext.DeviceUserId = device.UserID();
  TakePeerKindFrom(device);
}

// A recording learns its peer kind from its first bytes: the text of the report read with them
// must already follow that kind.
void TSourceItem::TakePeerKindFrom(const TQV_BaseDevice& device) {
  FConv.MessageContext.PeerIsESP = device.PeerType() == ptESP;
}

// Reads (and so resets) both cleared flags; true when the device dropped received bytes.
bool TSourceItem::TakeBufferCleared(const TDeviceRefs& refs, std::string_view who) {
  const bool deviceCleared = refs.Device->ReceiveBufferCleared();
  const bool serialCleared = refs.Extractor->GetSerialBufferCleared();
  if (!deviceCleared && !serialCleared) return false;
  if (LogOn()) Log(std::string(who) + ": receive buffer cleared");
  FRate.ReceiveBufferCleared();
  if (refs.Device->PeerType() == ptESP) refs.Extractor->ResetLastFPGA();
  return true;
}

// One string from the device, the kept-back string first.
TQV_Result TSourceItem::ProcessString(const TDeviceRefs& refs, std::string& s) {
  if (!FProcessStringReceived.empty()) {
    s.swap(FProcessStringReceived);
    FProcessStringReceived.clear();
    return QV_No_Err;
  }
  TQV_Result result = refs.Extractor->GetReport(s);
  TakePeerKindFrom(*refs.Device);
  if (result == QV_Err_ReceiveBufferOverflow) {
    // Every overflow lost data: each one is reported, whatever its text.
    s = BigEndianBytes16(kCodeOverflow);
    return result;
  }
  if (!IsSuccess(result)) {
    // A device repeating its complaint is heard once, until a good report comes in between.
    if (s == FLastDeviceErrorMessage) {
      s.clear();
      return QV_No_Err;
    }
    FLastDeviceErrorMessage = s;
    return result;
  }
  if (!s.empty()) FLastDeviceErrorMessage.clear();
  if (TakeBufferCleared(refs, ".ProcessString")) {
    if (!s.empty()) FProcessStringReceived = s;
    s = BigEndianBytes16(kCodeBufferCleared);
    return QV_Err_ReceiveBufferCleared;
  }
  if (result == QV_No_Err && !s.empty() && refs.Server) refs.Server->OfferToArchive(s);
  return result;
}

// The next received string into FreceivedString; a failure goes into `out` with its text, and a
// fatal one closes the connection. Buffer-cleared results count as success here.
TQV_Result TSourceItem::ReceiveString(const TDeviceRefs& refs, std::string& out) {
  const TQV_Result result = ProcessString(refs, FreceivedString);
  if (result == QV_Err_ReceiveBufferCleared || result == QV_Err_ReceiveBufferOverflow) {
    return QV_No_Err;
  }
  if (!IsSuccess(result)) {
    out = FreceivedString;
    if (ConnectionResult(refs, result, out) == TConnectionAction::Close) {
      CloseAfterResult(refs, result);
    }
  }
  return result;
}

// A text line of a text source: one line, values in the source's decimal separator, then its
// head.
TQV_ReportHead TSourceItem::ParseTextLine(std::string& line) {
  ReplaceLineBreaks(line);
  const std::optional<std::uint16_t> code = LineCode(line);
  if (code && CodeRoute(*code) == TQV_CodeRoute::ValueConversion) {
    NormaliseSeparator(line, FConv.DecimalSeparator);
  }
  return ProcessTxtReport(FConv, line, FLogId);
}

// What a failed read means for the connection; `text` becomes what the caller sees.
TSourceItem::TConnectionAction TSourceItem::ConnectionResult(const TDeviceRefs& refs,
                                                             TQV_Result result, std::string& text) {
  switch (result) {
    case QV_WriteError:
    case QV_Err_Disconnected:
      text = kPortClosedText;
      return TConnectionAction::Close;
    case QV_DeviceNotConnected:
      // The USB layer reconnects on its own.
      if (refs.Device->IsUSBDevice()) {
        text = kUsbNotConnectedText;
        return TConnectionAction::Keep;
      }
      text = kPortClosedText;
      return TConnectionAction::Close;
    case QV_HardwareFault:
      text += " Connection closed";
      return TConnectionAction::Close;
    case QV_Err_ServerDown:
      text = kServerDownText;
      return TConnectionAction::Close;
    case QV_Err_Reconnected:
      Log(".GetReport: reconnected " + text);
      FConv.FGTVReceived = false;
      FRate.ResetTimestampDataCounter("Reconnected");
      text.clear();
      return TConnectionAction::Keep;
    default:
      return TConnectionAction::Keep;
  }
}

void TSourceItem::CloseAfterResult(const TDeviceRefs& refs, TQV_Result result) {
  LogError(".GetReport: " + std::string(QV_ResultName(result)) + ", connection closed");
  CloseDeviceLocked(refs.Device);
}

TSourceDataRateAction TSourceItem::CheckDataRateAndPace(const TDeviceRefs& refs, std::uint16_t code,
                                                        std::int64_t value, std::string_view text,
                                                        bool packedPiece) {
  TQV_BaseDevice& device = *refs.Device;
  TSourceDataRateInput input;
  input.Code = code;
  input.Value = value;
  input.Text = text;
  input.PackedPiece = packedPiece;
  input.ReceivedSec = device.ReceivedSec();
  input.LoopForEver = FileDataLoopForEver && FFileDevice != nullptr;
  TSourceDataRateAction action = FRate.CountReport(input);
  if (action.SetReceivedSec) device.SetReceivedSec(action.ReceivedSec);
  if (action.ReSync) ReSyncLocked(*refs.Extractor);
  if (!action.Message.empty()) FDataRateMessage = action.Message;
  PaceFile(code);
  return action;
}

TSourceDataRateAction TSourceItem::CheckBinaryDataRate(const TDeviceRefs& refs,
                                                       const TQV_ReportHead& head,
                                                       bool packedPiece) {
  if (head.LostData && !packedPiece) FRate.ResetTimestampDataCounter("lost data");
  return CheckDataRateAndPace(refs, head.Code, BinaryTimeValue(head.Code, head.Content),
                              head.Content, packedPiece);
}

TSourceDataRateAction TSourceItem::CheckLineDataRate(const TDeviceRefs& refs,
                                                     const TQV_ReportHead& head) {
  if (head.LostData) FRate.ResetTimestampDataCounter("lost data");
  return CheckDataRateAndPace(refs, head.Code, TextTimeValue(head.Code, head.Content), head.Content,
                              false);
}

TSourceDataRateAction TSourceItem::CheckRecordDataRate(const TDeviceRefs& refs,
                                                       const TQV_ReportStruct& record) {
  const auto code = static_cast<std::uint16_t>(record.GetHeader());
  if (IsMeasurementCode(code) && (code & kLostBit) != 0) {
    FRate.ResetTimestampDataCounter("lost data");
  }
  const std::string_view content = record.GetContentView();
  return CheckDataRateAndPace(refs, code, BinaryTimeValue(code, content), content, false);
}

// Recorded files play at the pace of their measurements, or slowly until their first
// timestamp shows where they start.
void TSourceItem::PaceFile(std::uint16_t code) {
  if (!FFileDevice) return;
  if (FileDataWait) {
    if (IsMeasurementCode(code)) {
      FFileDevice->SetWaitMs(static_cast<std::uint32_t>(FRate.GetHeaderMs()));
    }
  } else if (!FFileDevice->TimestampReceived()) {
    FFileDevice->SetWaitMs(kFileStartPaceMs);
  }
}

void TSourceItem::ReSyncLocked(TQV_ReportDevice& extractor) {
  Log(".ReSync");
  extractor.ReSync();
}

void TSourceItem::ReSync() {
  std::lock_guard lock(FReportLock);
  if (FExtractor) ReSyncLocked(*FExtractor);
}

void TSourceItem::ResetTimestampDataCounter(std::string_view reason) {
  std::lock_guard lock(FReportLock);
  FRate.ResetTimestampDataCounter(reason);
}

std::int64_t TSourceItem::GetHeaderMs() const {
  std::lock_guard lock(FReportLock);
  return FRate.GetHeaderMs();
}

bool TSourceItem::HeaderIsAverage() const {
  std::lock_guard lock(FReportLock);
  return FRate.HeaderIsAverage();
}

bool TSourceItem::HeaderIsTimestampOrQDM() const {
  std::lock_guard lock(FReportLock);
  return FRate.HeaderIsTimestampOrQDM();
}

std::uint32_t TSourceItem::Header() const {
  std::lock_guard lock(FReportLock);
  return FRate.Header();
}

std::uint32_t TSourceItem::DataHeader() const {
  std::lock_guard lock(FReportLock);
  return FRate.DataHeader();
}

std::uint32_t TSourceItem::LastQdmHeader() const {
  std::lock_guard lock(FReportLock);
  return FRate.LastQdmHeader();
}

void TSourceItem::ApplyVersion(const TDeviceRefs& refs, std::string_view version) {
  bool changed = false;
  {
    std::lock_guard lock(FShareLock);
    if (FDeviceVersion != version) {
      FDeviceVersion = version;
      changed = true;
    }
  }
  if (changed) WriteHeaderLines();
  SetIsGTVonlyLocked(refs, refs.Extractor->GetIsGTVonly());
}

void TSourceItem::SetIsGTVonlyLocked(const TDeviceRefs& refs, bool value) {
  FIsGTVonly = value;
  if (value) refs.Device->SetReadTimeoutMs(kGTVonlyReadTimeoutMs);
}

void TSourceItem::SetReferenceClockLocked(TQV_BaseDevice& device, bool value) {
  const bool was = device.ReferenceClockError();
  device.SetReferenceClockError(value);
  if (was && !value) ResetPhaseDataLocked();
}

// What a report code changes in the item, on every path.
void TSourceItem::ApplyMessageCode(const TDeviceRefs& refs, std::uint16_t code) {
  switch (code) {
    case kCodeGTV:
      FConv.FGTVReceived = true;
      break;
    case kCodeReferenceClockOk:
      SetReferenceClockLocked(*refs.Device, false);
      break;
    case kCodeReferenceClockError:
      SetReferenceClockLocked(*refs.Device, true);
      break;
    default:
      break;
  }
}

// After a measurement: Coldfire peers learn the channel count from the data (the serial-rate
// rule needs it); a CDC connection that resumes gets one interval and one read time-out more
// than the default to deliver its resume address.
void TSourceItem::TakeMeasurementFacts(const TDeviceRefs& refs, int channels) {
  if (refs.Device->PeerType() == ptColdfire && channels > 0) {
    refs.Device->SetQDMChannelCount(channels);
  }
  if (refs.Device->DevType() == QV_CDC) {
    refs.Device->SetReconnectTimeout(
        static_cast<std::uint32_t>(FRate.GetHeaderMs() + refs.Device->ReadTimeoutMs()));
  }
}

// ---------------------------------------------------------------------------------------------
// Text reports

void TSourceItem::GetReport(TGetReportItem& order) {
  order.state = kOrderRunning;
  order.report.clear();
  order.deviceMs = 0;
  order.qvRes = QV_No_Err;
  {
    std::lock_guard lock(FReportLock);
    const TDeviceRefs refs = Refs();
    if (const std::optional<std::string> error =
            CatchReportException("ProcessString", [&] { TextReport(refs, order); })) {
      LogError(".GetReport: " + *error);
      order.report.clear();
      if (refs.Device) {
        order.report = *error;
        order.qvRes = QV_Err_Exception;
      }
    }
  }
  order.state = kOrderDone;
}

void TSourceItem::TextReport(const TDeviceRefs& refs, TGetReportItem& order) {
  std::string& line = order.report;
  switch (RunPrelude(refs)) {
    case TPrelude::DataRateMessage:
      line.swap(FDataRateMessage);
      FDataRateMessage.clear();
      if (refs.Extractor) order.deviceMs = refs.Extractor->GetDeviceMs();
      AfterTextReport(refs, line);
      return;
    case TPrelude::AppData:
      line = "7F40; " + FAppData;
      ReplaceLineBreaks(line);
      WriteReportLine(line);
      return;
    case TPrelude::NoDevice:
      return;
    case TPrelude::Device:
      break;
  }
  order.qvRes = TextReportFromDevice(refs, line);
  order.deviceMs = refs.Extractor->GetDeviceMs();
  if (IsSuccess(order.qvRes)) AfterTextReport(refs, line);
}

TQV_Result TSourceItem::TextReportFromDevice(const TDeviceRefs& refs, std::string& line) {
  if (FHeldRecord) {
    TQV_ReportStruct record = std::move(*FHeldRecord);
    FHeldRecord.reset();
    TQV_ReportStruct out;
    // Handed on as a text line below, not as a record.
    ProcessNativeRecord(refs, record, out, false);
    if (out.GetReportType() == rt_Error) {
      line = out.GetErrorText();
      return out.GetErrorCode();
    }
    AppendReportText(FConv, out, line);
    return QV_No_Err;
  }
  std::string_view piece;
  if (FConv.PackCount > 0 && TakePackedPiece(FConv, piece)) {
    TQV_ReportHead head;
    head.Valid = true;
    head.Code = static_cast<std::uint16_t>(FConv.FHeader);
    head.Content = piece;
    TextFromBinary(refs, head, true, line);
    return QV_No_Err;
  }
  const TQV_Result result = ReceiveString(refs, line);
  if (!IsSuccess(result)) return result;
  if (FreceivedString.empty()) return QV_No_Err;
  // The message of a resumed connection is a text for the user, not a report to convert.
  if (result == QV_No_Err_Recovered) {
    line = FreceivedString;
    return result;
  }
  if (result == QV_No_Err_ASCII || FdasSindASCIIdaten) {
    TextFromLine(refs, FreceivedString);
    line = FreceivedString;
  } else {
    const TQV_ReportHead head =
        CheckHeader(FConv, FreceivedString, ValuesAre8Bytes(*refs.Device), FLogId);
    if (head.Valid) TextFromBinary(refs, head, false, line);
  }
  return QV_No_Err;
}

void TSourceItem::TextFromBinary(const TDeviceRefs& refs, const TQV_ReportHead& head,
                                 bool packedPiece, std::string& line) {
  line.clear();
  const TSourceDataRateAction action = CheckBinaryDataRate(refs, head, packedPiece);
  if (action.Drop) return;
  TQV_BaseDevice* device = refs.Device.get();
  const bool made = ValuesAre8Bytes(*device)
                        ? ProcessESPBinData(FConv, head.Content, line, FLogId, device)
                        : ProcessBinData(FConv, head.Content, line, FLogId, device);
  if (!made) {
    line.clear();
    return;
  }
  const auto code = static_cast<std::uint16_t>(head.Code & ~kLostBit);
  if (code == kCodeVersion) {
    ApplyVersion(refs, std::string_view(line).substr(4));
  } else if (IsMeasurementCode(code)) {
    TakeMeasurementFacts(refs, static_cast<int>(std::count(line.begin(), line.end(), ';')));
  } else {
    ApplyMessageCode(refs, code);
  }
}

// A text line of a text source, in place; empty when it is not handed on.
void TSourceItem::TextFromLine(const TDeviceRefs& refs, std::string& line) {
  const TQV_ReportHead head = ParseTextLine(line);
  if (!head.Valid) return;
  const TSourceDataRateAction action = CheckLineDataRate(refs, head);
  if (action.Drop || CodeRoute(head.Code) == TQV_CodeRoute::NotForwarded) {
    line.clear();
    return;
  }
  if ((head.Code & ~kLostBit) == kCodeVersion) {
    ApplyVersion(refs, TrimBlanksAndControls(head.Content));
  } else {
    ApplyMessageCode(refs, head.Code);
  }
}

void TSourceItem::AfterTextReport(const TDeviceRefs& refs, std::string_view line) {
  if (line.empty()) return;
  if (refs.Server) refs.Server->TakeDllData(line);
  WriteReportLine(line);
}

// ---------------------------------------------------------------------------------------------
// Structured reports

void TSourceItem::GetReportStruct(TGetReportItemStruct& order) {
  order.state = kOrderRunning;
  order.report.Clear();
  {
    std::lock_guard lock(FReportLock);
    const TDeviceRefs refs = Refs();
    if (const std::optional<std::string> error =
            CatchReportException("GetReportString", [&] { StructReport(refs, order.report); })) {
      LogError(".GetReportStruct: " + *error);
      order.report.Clear();
      if (refs.Device) order.report.SetError(QV_Err_Exception, *error);
    }
  }
  order.state = kOrderDone;
}

void TSourceItem::StructReport(const TDeviceRefs& refs, TQV_ReportStruct& out) {
  switch (RunPrelude(refs)) {
    case TPrelude::DataRateMessage:
      out.SetMessage(kCodeDataCheck, WithoutDataCheckPrefix(FDataRateMessage));
      FDataRateMessage.clear();
      HandOut(refs, out, true);
      return;
    case TPrelude::AppData:
      out.SetMessage(kCodeAppData, FAppData);
      HandOut(refs, out, true);
      return;
    case TPrelude::NoDevice:
      return;
    case TPrelude::Device:
      break;
  }
  // A string kept back from the text path is converted as on the text path.
  if (IsNativeStructSource(*refs.Device) && FProcessStringReceived.empty()) {
    StructFromNativePath(refs, out);
  } else {
    StructFromTextPath(refs, out);
  }
}

TQV_Result TSourceItem::GetReportString(const TDeviceRefs& refs, TReportStep& step) {
  std::string_view piece;
  if (FConv.PackCount > 0 && TakePackedPiece(FConv, piece)) {
    step.Head.Valid = true;
    step.Head.Code = static_cast<std::uint16_t>(FConv.FHeader);
    step.Head.Content = piece;
    step.PackedPiece = true;
    return QV_No_Err;
  }
  TQV_Result result = ProcessString(refs, FreceivedString);
  if (result == QV_Err_ReceiveBufferCleared) {
    FreceivedString += kBufferClearedText;
    result = QV_No_Err;
  } else if (result == QV_Err_ReceiveBufferOverflow) {
    FreceivedString += kOverflowText;
    result = QV_No_Err;
  }
  if (!IsSuccess(result)) {
    if (ConnectionResult(refs, result, FreceivedString) == TConnectionAction::Close) {
      CloseAfterResult(refs, result);
    }
    return result;
  }
  if (FreceivedString.empty()) return QV_No_Err;
  if (result == QV_No_Err_ASCII || FdasSindASCIIdaten) {
    step.Text = true;
    step.Head = ParseTextLine(FreceivedString);
  } else {
    step.Head = CheckHeader(FConv, FreceivedString, ValuesAre8Bytes(*refs.Device), FLogId);
  }
  return QV_No_Err;
}

void TSourceItem::StructFromTextPath(const TDeviceRefs& refs, TQV_ReportStruct& out) {
  TReportStep step;
  const TQV_Result result = GetReportString(refs, step);
  if (!IsSuccess(result)) {
    out.SetError(result, FreceivedString);
    HandOut(refs, out, false);
    return;
  }
  if (!step.Head.Valid) return;
  const TQV_ReportHead& head = step.Head;
  const TSourceDataRateAction action =
      step.Text ? CheckLineDataRate(refs, head) : CheckBinaryDataRate(refs, head, step.PackedPiece);
  if (action.Drop) return;
  TQV_BaseDevice* device = refs.Device.get();
  const auto code = static_cast<std::uint16_t>(head.Code);
  if (step.Text) {
    if (refs.Server) refs.Server->TakeDllData(FreceivedString);
    WriteReportLine(FreceivedString);
    if (IsMeasurementCode(code)) {
      ConvertAsciiQDMMeasurmentReport(FConv, head.Content, out, FLogId);
    } else if (code == kCodeGTV) {
      ConvertAsciiGTVMeasurmentReport(FConv, head.Content, out);
    } else {
      ConvertAsciiMessageReport(FConv, head.Content, out, FLogId);
    }
  } else if (ValuesAre8Bytes(*device) && (IsMeasurementCode(code) || code == kCodeGTV)) {
    // Simulator and ESP values are doubles already, as on the native path.
    out.SetDoubles(code, head.Content);
    ConvertEspRecord(refs, out);
  } else {
    ConvertBinReport(FConv, head.Content, out, FLogId, device);
  }
  // A text line went to the save file and the server as it came.
  PostProcessStruct(refs, out, !step.Text, !step.Text);
}

void TSourceItem::ConvertEspRecord(const TDeviceRefs& refs, TQV_ReportStruct& record) {
  if (refs.Device->PeerType() != ptESP) return;
  const int header = record.GetHeader();
  if (header < 0) return;
  const auto code = static_cast<std::uint16_t>(header);
  if (IsMeasurementCode(code)) {
    ProcessESPreport(FConv, record, FLogId);
  } else if (code == kCodeGTV) {
    ProcessESP_GTVreport(FConv, record, refs.Device.get());
  } else if (code == kCodeConnectedUsers) {
    ProcessESPConnectedUsers(FConv, record, refs.Device.get());
  }
}

void TSourceItem::StructFromNativePath(const TDeviceRefs& refs, TQV_ReportStruct& out) {
  TQV_ReportStruct record;
  if (FHeldRecord) {
    record = std::move(*FHeldRecord);
    FHeldRecord.reset();
    ProcessNativeRecord(refs, record, out, true);
    return;
  }
  // Looked at before the read, so that a report read after a clear comes after its 0x7022.
  const bool cleared = TakeBufferCleared(refs, ".GetReportStruct");
  record = refs.Extractor->GetReportStruct();
  TakePeerKindFrom(*refs.Device);
  if (!cleared) {
    ProcessNativeRecord(refs, record, out, true);
    return;
  }
  if (record.GetReportType() != rt_None) FHeldRecord = std::move(record);
  out.SetMessage(kCodeBufferCleared, kBufferClearedText);
  if (CheckRecordDataRate(refs, out).Drop) {
    out.Clear();
    return;
  }
  PostProcessStruct(refs, out, true, true);
}

void TSourceItem::ProcessNativeRecord(const TDeviceRefs& refs, TQV_ReportStruct& record,
                                      TQV_ReportStruct& out, bool forward) {
  const TQV_ReportType type = record.GetReportType();
  if (type == rt_None) return;
  if (type == rt_Error) {
    const TQV_Result result = record.GetErrorCode();
    // Every overflow lost data: each one is reported, whatever its text.
    if (result == QV_Err_ReceiveBufferOverflow) {
      out.SetMessage(kCodeOverflow, kOverflowText);
      if (!CheckRecordDataRate(refs, out).Drop) PostProcessStruct(refs, out, true, forward);
      return;
    }
    std::string text = record.GetErrorText();
    if (text == FLastDeviceErrorMessage) return;
    FLastDeviceErrorMessage = text;
    if (ConnectionResult(refs, result, text) == TConnectionAction::Close) {
      CloseAfterResult(refs, result);
    }
    out.SetError(result, text);
    HandOut(refs, out, forward);
    return;
  }
  FLastDeviceErrorMessage.clear();
  const auto code = static_cast<std::uint16_t>(record.GetHeader());
  const bool measurement = IsMeasurementCode(code);
  FConv.FdasSindGepackteDaten = false;
  FConv.FHeader = code;
  FConv.FdasSindMessdaten = measurement;
  if (measurement) FConv.FDataHeader = code & ~kLostBit;
  if (CheckRecordDataRate(refs, record).Drop) return;
  ConvertEspRecord(refs, record);
  out = std::move(record);
  PostProcessStruct(refs, out, true, forward);
}

// The code rules every structured report passes before it is handed out.
void TSourceItem::PostProcessStruct(const TDeviceRefs& refs, TQV_ReportStruct& report,
                                    bool fromBinary, bool forward) {
  if (report.GetReportType() == rt_None) return;
  report.SetDeviceMs(refs.Extractor->GetDeviceMs());
  if (report.GetReportType() == rt_Error) {
    HandOut(refs, report, forward);
    return;
  }
  const auto code = static_cast<std::uint16_t>(report.GetHeader());
  switch (code) {
    case kCodeVersion: {
      std::string version = report.GetContent();
      if (fromBinary) {
        // Coldfire peers send more after the character that follows "User".
        const std::size_t user = version.find("User");
        if (refs.Device->PeerType() == ptColdfire && user != std::string::npos) {
          version.resize(std::min(version.size(), user + 5));
        }
        version += " / SW: ";
        version += kQV_DLLVersion;
        report.SetMessage(kCodeVersion, version);
      }
      ApplyVersion(refs, version);
      break;
    }
    case kCodeTick:
      // The tick line of a text source stands for a tenth-second timestamp between seconds.
      report.Clear();
      return;
    case kCodeTenths: {
      const std::int64_t tenths = report.GetTimeStamp();
      if (tenths >= 0 && tenths % 10 == 0) {
        report.SetMessage(kCodeSeconds, BigEndianBytes32(static_cast<std::uint32_t>(tenths / 10)));
      } else if (!Fsend7016) {
        report.Clear();
        return;
      }
      break;
    }
    case kCodeChannelSelection:
      Log(".GetReportStruct: Do NOT report ChannelSelection data to app");
      report.Clear();
      return;
    case kCodeTooManyUsers: {
      const std::uint8_t user = refs.Device->UserID();
      if (user != TQV_BaseDevice::kNoUserId) {
        report.SetMessage(kCodeTooManyUsers, "UserID " + std::to_string(user) + " already in use");
      }
      break;
    }
    default:
      ApplyMessageCode(refs, code);
      break;
  }
  HandOut(refs, report, forward);
}

// Logs, save file and TCP data server of a structured report about to be handed out.
void TSourceItem::HandOut(const TDeviceRefs& refs, const TQV_ReportStruct& report, bool forward) {
  const TQV_ReportType type = report.GetReportType();
  if (type == rt_None) return;
  if (type == rt_Error) {
    LogError(".GetReportStruct failed: " + report.GetErrorText());
    return;
  }
  const bool lowLevel = FLowLevelLog && LogOn();
  const bool toServer = forward && refs.Server && report.GetHeader() != kCodeAppData;
  if (lowLevel || toServer || (forward && FSaveFile.IsSaving())) {
    FLine.clear();
    if (AppendReportText(FConv, report, FLine)) {
      if (lowLevel) Log(" " + FLine);
      if (forward) WriteReportLine(FLine);
      if (toServer) refs.Server->TakeDllData(FLine);
    }
  }
  if (refs.Device && IsMeasurementCode(static_cast<std::uint16_t>(report.GetHeader()))) {
    TakeMeasurementFacts(refs, report.GetChannelCount());
  }
}

// ---------------------------------------------------------------------------------------------
// Binary reports

TQV_Result TSourceItem::GetBinaryReport(std::string& Data) {
  Data.clear();
  std::lock_guard lock(FReportLock);
  const TDeviceRefs refs = Refs();
  TQV_Result result = QV_No_Err;
  const std::optional<std::string> error =
      CatchReportException("ProcessString", [&] { result = BinaryReport(refs, Data); });
  if (!error) return result;
  LogError(".GetBinaryReport: " + *error);
  if (!refs.Device) {
    Data.clear();
    return QV_No_Err;
  }
  Data = *error;
  return QV_Err_Exception;
}

TQV_Result TSourceItem::BinaryReport(const TDeviceRefs& refs, std::string& Data) {
  switch (RunPrelude(refs)) {
    case TPrelude::DataRateMessage:
      Data = BigEndianBytes16(kCodeDataCheck);
      Data += WithoutDataCheckPrefix(FDataRateMessage);
      FDataRateMessage.clear();
      return QV_No_Err;
    case TPrelude::AppData:
      Data = BigEndianBytes16(kCodeAppData) + FAppData;
      return QV_No_Err;
    case TPrelude::NoDevice:
      return QV_No_Err;
    case TPrelude::Device:
      break;
  }
  if (FConv.PackCount > 0 && ProcessPackedReportBinOutput(FConv, Data)) {
    TQV_ReportHead head;
    head.Valid = true;
    head.Code = static_cast<std::uint16_t>(FConv.FHeader);
    head.Content = std::string_view(Data).substr(2);
    if (CheckBinaryDataRate(refs, head, true).Drop) Data.clear();
    return QV_No_Err;
  }
  const TQV_Result result = ReceiveString(refs, Data);
  if (!IsSuccess(result)) return result;
  if (FreceivedString.empty()) return QV_No_Err;
  if (result == QV_No_Err_ASCII || FdasSindASCIIdaten) {
    Data = "ASCII reports not supported";
    return QV_DLL_internalError;
  }
  if (!ProcessBinReportBinOutput(FConv, FreceivedString, ValuesAre8Bytes(*refs.Device), Data,
                                 FLogId)) {
    Data.clear();
    return QV_No_Err;
  }
  TQV_ReportHead head;
  head.Valid = true;
  head.Code = ReadBigEndian16(Data);
  head.Content = std::string_view(Data).substr(2);
  head.LostData = IsMeasurementCode(head.Code) && (head.Code & kLostBit) != 0;
  if (CheckBinaryDataRate(refs, head, false).Drop) Data.clear();
  return QV_No_Err;
}

std::string TSourceItem::BinReportToASCII(std::string_view Data) {
  std::string line;
  std::lock_guard lock(FReportLock);
  const TDeviceRefs refs = Refs();
  const std::optional<std::string> error = CatchReportException("BinReportToASCII", [&] {
    if (refs.Device) PrepareConversion(*refs.Device);
    const bool wide = refs.Device && ValuesAre8Bytes(*refs.Device);
    // A block handed in here must not replace the one the report calls are handing out.
    std::string packedString = FConv.PackedString;
    const std::int32_t packCount = FConv.PackCount;
    const std::int32_t packLen = FConv.PackLen;
    const TQV_ReportHead head = CheckHeader(FConv, Data, wide, FLogId);
    if (head.Valid) {
      const bool made =
          wide ? ProcessESPBinData(FConv, head.Content, line, FLogId, refs.Device.get())
               : ProcessBinData(FConv, head.Content, line, FLogId, refs.Device.get());
      if (!made) line.clear();
    }
    FConv.PackedString = std::move(packedString);
    FConv.PackCount = packCount;
    FConv.PackLen = packLen;
    if (!line.empty() && refs.Server) refs.Server->TakeDllData(line);
  });
  if (!error) return line;
  LogError(".BinReportToASCII: " + *error);
  return {};
}

}  // namespace zyn
