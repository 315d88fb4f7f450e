#include "source/QV_Source.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>
#include <utility>

#include "base/BigEndian.h"
#include "base/DateTime.h"
#include "base/Hex.h"
#include "base/Text.h"
#include "device/core/QV_ReportCodes.h"
#include "device/core/QV_ReportText.h"
#include "device/local/QV_FileDevices.h"
#include "device/local/QV_Simulator.h"
#include "source/QV_CommandValidation.h"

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
constexpr std::string_view kNotAvailableText = "Connection type not available yet: ";
constexpr std::string_view kPortClosedText = "No connection to device. Port closed";
constexpr std::string_view kUsbNotConnectedText =
    "No connection to USB device. Please check connector";
constexpr std::string_view kServerDownText =
    "No connection to server. Please check if server is running";
constexpr std::string_view kNoTcpServerText = "TCP data server not available yet";
constexpr std::string_view kNoTcpLogReceiverText = "TCP log receiver not available yet";
constexpr std::string_view kNoConnectionText = "No connection";
constexpr std::string_view kTooManyUsersText = "too many users";
constexpr std::string_view kUnexpectedEndText = "unexpected end character received";
constexpr std::string_view kColdfireColumns =
    "Magic     Size      ByteCount Offset    Flags     WritePtr  ReadPtr   Reserved";
constexpr std::string_view kESPColumns = "Magic    t  c  FPGA  Flags   Chk U S Ptr   Values";

// A device answers at most this many reads within the too-many-users check.
constexpr int kTooManyUsersAttemptsBlocking = 3;
constexpr int kTooManyUsersAttempts = 100;
constexpr std::int64_t kTooManyUsersWaitMs = 100;
constexpr int kWriteTestAttempts = 8;
constexpr int kLogChannelAttempts = 8;

// `what` + " failed: EXCEP(" + class + ") " + message.
std::string ExceptionText(std::string_view what, const std::exception* error) {
  std::string text(what);
  text += " failed: EXCEP(";
  text += error != nullptr ? ExceptionClassName(*error) : std::string("unknown");
  text += ") ";
  text += error != nullptr ? error->what() : "unknown exception";
  return text;
}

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
  return static_cast<std::uint16_t>((static_cast<std::uint8_t>((*bytes)[0]) << 8) |
                                    static_cast<std::uint8_t>((*bytes)[1]));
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

// Creates a file of a name nobody else uses and removes it again.
bool FolderTakesFiles(const std::string& folder) {
  static std::atomic<std::uint32_t> counter{0};
  std::random_device random;
  for (int attempt = 0; attempt < kWriteTestAttempts; ++attempt) {
    const std::string name = folder + ".zyn-write-test-" + std::to_string(getpid()) + "-" +
                             std::to_string(counter.fetch_add(1)) + "-" + IntToHex(random(), 8);
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    ::close(fd);
    ::unlink(name.c_str());
    return true;
  }
  return false;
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

bool IsFPGAType(TQV_DeviceType type) {
  return type == QV_FPGAUSB || type == QV_FPGANet;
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

// What the requests for the user list and for a device reset look at.
struct TRequestFacts {
  TQV_DeviceType DevType;
  TQV_PeerType Peer;
  int Firmware;
};

struct TRequestRefusal {
  bool (*Applies)(const TRequestFacts&);
  std::string_view Reason;
};

constexpr TRequestRefusal kConnectedUserRefusals[] = {
    {[](const TRequestFacts& f) { return f.DevType == QV_CAN_Menlo; }, "not supported CAN"},
    {[](const TRequestFacts& f) { return f.DevType == QV_Simul; }, "not supported Simulator"},
    {[](const TRequestFacts& f) { return IsFPGAType(f.DevType); }, "not supported FPGA"},
    {[](const TRequestFacts& f) { return f.Peer == ptESP && f.Firmware <= 100; },
     "not supported ESP firmware <= 100"},
    {[](const TRequestFacts& f) { return f.Peer == ptColdfire && f.Firmware < 45; },
     "not supported CF firmware < 45"},
    {[](const TRequestFacts& f) { return f.Peer == ptColdfire && f.DevType == QV_Serial; },
     "not supported CF serial"},
};

constexpr TRequestRefusal kResetRefusals[] = {
    {[](const TRequestFacts& f) { return f.DevType == QV_CAN_Menlo; }, "not supported CAN"},
    {[](const TRequestFacts& f) { return f.DevType == QV_Simul; }, "not supported Simulator"},
    {[](const TRequestFacts& f) { return IsFPGAType(f.DevType); }, "not supported FPGA"},
    {[](const TRequestFacts& f) { return f.Peer == ptColdfire && f.DevType == QV_Serial; },
     "not supported CF serial"},
    {[](const TRequestFacts& f) { return f.Peer != ptESP && f.Peer != ptColdfire; },
     "not supported peer unknown"},
};

template <std::size_t N>
std::string_view RefusalReason(const TRequestRefusal (&rules)[N], const TRequestFacts& facts) {
  for (const TRequestRefusal& rule : rules) {
    if (rule.Applies(facts)) return rule.Reason;
  }
  return {};
}

TSourceRandom DefaultRandom() {
  auto generator = std::make_shared<std::mt19937>(std::random_device{}());
  return [generator]() { return static_cast<std::uint32_t>((*generator)()); };
}

}  // namespace

std::vector<std::string> ResolveHostIPv4(const std::string& hostName) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  std::vector<std::string> addresses;
  if (::getaddrinfo(hostName.c_str(), nullptr, &hints, &list) != 0) return addresses;
  for (const addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family != AF_INET || entry->ai_addr == nullptr) continue;
    const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
    char text[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) == nullptr) continue;
    if (std::find(addresses.begin(), addresses.end(), text) == addresses.end()) {
      addresses.emplace_back(text);
    }
  }
  ::freeaddrinfo(list);
  return addresses;
}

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
      FRate(FLogId, aMultiId) {
  FConv.DbgTag = FDbgTag;
  FConv.MessageContext.LibraryVersion = kQV_DLLVersion;
  LoggerSetLimit(FLogIdStream, TLogLimitType::logCreateNew, TLogger::kDefaultSizeLimit);
  LoggerSetLimit(FLogIdStreamDbg, TLogLimitType::logCreateNew, TLogger::kDefaultSizeLimit);
  WriteHeaderLines();
}

TSourceItem::~TSourceItem() {
  StopSaveReportData();
  CloseConnection();
  if (FTcpReceiver) FTcpReceiver->Close();
  if (const std::shared_ptr<TSourceTcpServer> server = TcpServer()) {
    try {
      server->Stop();
    } catch (const std::exception& error) {
      LogError(".Destroy: " + ExceptionText("StopTcpServer", &error));
    }
  }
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

// The debug log starts with the library line and, once known, the device's version; the stream
// log also gets the column line of the peer.
void TSourceItem::WriteHeaderLines() {
  std::vector<std::string> lines{HeaderLine()};
  TQV_PeerType peer = ptUnknown;
  {
    std::lock_guard lock(FShareLock);
    if (FDeviceVersion != kNoDeviceVersion) lines.push_back(FDeviceVersion);
    if (FDevice) peer = FDevice->PeerType();
  }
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
  StopSaveReportData();
  const std::string name = FOutputPath + FormatDateTime("YYYYMMDD_hhnnss", FClock.LocalNow()) +
                           "_" + DbgID + "_" + "QV_ReportData.txt";
  std::FILE* file = std::fopen(name.c_str(), "wb");
  if (file == nullptr) {
    LogError(".StartSaveReportData failed: " + name);
    return false;
  }
  std::lock_guard lock(FSaveLock);
  FReportStream = file;
  FSaving = true;
  return true;
}

bool TSourceItem::StopSaveReportData() {
  std::lock_guard lock(FSaveLock);
  if (FReportStream == nullptr) return false;
  std::fclose(FReportStream);
  FReportStream = nullptr;
  FSaving = false;
  return true;
}

void TSourceItem::WriteReport(std::string_view report) {
  WriteReportLine(report);
}

void TSourceItem::WriteReport(const TQV_ReportStruct& report) {
  if (!FSaving) return;
  std::string line;
  {
    std::lock_guard lock(FReportLock);
    if (!AppendReportText(FConv, report, line)) return;
  }
  WriteReportLine(line);
}

// Each report is one line ending in CR LF, on the disk at once: the program may run for weeks.
void TSourceItem::WriteReportLine(std::string_view line) {
  if (line.empty() || !FSaving) return;
  std::lock_guard lock(FSaveLock);
  if (FReportStream == nullptr) return;
  const bool written = std::fwrite(line.data(), 1, line.size(), FReportStream) == line.size() &&
                       std::fwrite("\r\n", 1, 2, FReportStream) == 2 &&
                       std::fflush(FReportStream) == 0;
  if (written) return;
  LogError(".WriteReport failed, report saving stopped");
  std::fclose(FReportStream);
  FReportStream = nullptr;
  FSaving = false;
}

// ---------------------------------------------------------------------------------------------
// Shared pointers

TSourceItem::TDeviceRefs TSourceItem::Refs() const {
  std::lock_guard lock(FShareLock);
  return {FDevice, FActualDevice, FTcpServer};
}

std::shared_ptr<TQV_BaseDevice> TSourceItem::DeviceCopy() const {
  std::lock_guard lock(FShareLock);
  return FDevice;
}

std::shared_ptr<TSourceTcpServer> TSourceItem::TcpServer() const {
  std::lock_guard lock(FShareLock);
  return FTcpServer;
}

std::shared_ptr<TQV_ReportDevice> TSourceItem::GetDevice() const {
  std::lock_guard lock(FShareLock);
  return FActualDevice;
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

void TSourceItem::SetHostResolver(TSourceHostResolver resolver) {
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
    FErrorMessage = ExceptionText("Open connection", &error);
  } catch (...) {
    FErrorMessage = ExceptionText("Open connection", nullptr);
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
    FErrorMessage = ExceptionText("Open connection", &error);
  } catch (...) {
    FErrorMessage = ExceptionText("Open connection", nullptr);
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
    LogError(".OpenConnection: " + ExceptionText("CloseConnection", &error));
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
      if (FisHost) {
        const TQV_Result resolved = ResolveHost(target.Network.HostName);
        if (resolved != QV_No_Err) return resolved;
      }
      return NotAvailable();
    case TQV_SourceKind::CAN:
    case TQV_SourceKind::TCP:
    case TQV_SourceKind::Archive:
    case TQV_SourceKind::LocalDevice:
      return NotAvailable();
    case TQV_SourceKind::None:
      break;
  }
  FErrorMessage = "Device or file not found: " + FConnectionString;
  return QV_DeviceNotFound;
}

TQV_Result TSourceItem::NotAvailable() {
  FErrorMessage = std::string(kNotAvailableText) + FConnectionString;
  LogError(".OpenConnection: " + FErrorMessage);
  return QV_DeviceNotFound;
}

// Exactly one IPv4 address must stand behind the name; otherwise it is not clear which counter
// is meant.
TQV_Result TSourceItem::ResolveHost(const std::string& hostName) {
  std::vector<std::string> addresses =
      FHostResolver ? FHostResolver(hostName) : ResolveHostIPv4(hostName);
  std::vector<std::string> unique;
  for (std::string& address : addresses) {
    if (std::find(unique.begin(), unique.end(), address) == unique.end()) {
      unique.push_back(std::move(address));
    }
  }
  if (unique.size() != 1) {
    LogError(".OpenConnection hostname not found " + hostName);
    FErrorMessage = "Host name not found: " + hostName;
    return QV_DeviceNotFound;
  }
  Log(".OpenConnection hostname " + hostName + " -> " + unique.front());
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
  std::string text;
  const TQV_Result result = CheckTooManyUsers(text);
  if (result == QV_No_Err) return result;
  LogError(".OpenConnection failed " + std::string(QV_ResultName(result)));
  CloseDeviceLocked(device);
  FErrorMessage = text;
  return result;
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
  FProcessStringReceived_ASCII.clear();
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
    oldExtractor = std::exchange(FActualDevice, extractor);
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
    LogError(".CloseConnection: " + ExceptionText("ClosePort", &error));
  } catch (...) {
    LogError(".CloseConnection: " + ExceptionText("ClosePort", nullptr));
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
    // A read waiting on the device ends when its port closes; then the report lock is free.
    ClosePortLogged(*device);
    if (!splash.empty()) HideSplash();
    std::lock_guard lock(FReportLock);
    CloseDeviceLocked(device);
  } catch (const std::exception& error) {
    LogError(".CloseConnection: " + ExceptionText("CloseConnection", &error));
  } catch (...) {
    LogError(".CloseConnection: " + ExceptionText("CloseConnection", nullptr));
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
// Too many users

std::string TSourceItem::TooManyUsersText(std::uint16_t code, std::string_view content,
                                          TQV_BaseDevice& device) const {
  std::string text = IntToHex(code, 4) + ": ";
  const std::uint8_t user = device.UserID();
  if (user == TQV_BaseDevice::kNoUserId) {
    text += TrimBlanksAndControls(content);
  } else {
    text += "UserID " + std::to_string(user) + " already in use";
  }
  const std::string connected = device.UserConnected();
  if (!connected.empty()) text += " " + connected;
  return text;
}

// The first report after an open tells whether the counter accepted one more user. A normal
// report read here is kept for the caller.
TQV_Result TSourceItem::CheckTooManyUsers(std::string& text) {
  const TDeviceRefs refs{FDevice, FActualDevice, TcpServer()};
  if (!refs.Device || !refs.Extractor) return QV_No_Err;
  TQV_BaseDevice& device = *refs.Device;
  PrepareConversion(device);
  const bool structured = FReportStruct && IsNativeStructSource(device);
  const int attempts = device.BlockingIO() ? kTooManyUsersAttemptsBlocking : kTooManyUsersAttempts;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    std::string s;
    TQV_ReportStruct record;
    TQV_Result result = QV_No_Err;
    if (structured) {
      record = refs.Extractor->GetReportStruct();
      if (record.GetReportType() == rt_Error) {
        result = record.GetErrorCode();
        s = record.GetErrorText();
      } else if (record.GetReportType() != rt_None) {
        s = BigEndianBytes32(static_cast<std::uint32_t>(record.GetHeader())).substr(2) +
            record.GetContent();
      }
    } else {
      bool itemMessage = false;
      result = ProcessString(refs, s, itemMessage);
      // The report read before the buffer was cleared is the one to look at.
      if (result == QV_Err_ReceiveBufferCleared) s = std::exchange(FProcessStringReceived, {});
      if (result == QV_Err_ReceiveBufferOverflow) s.clear();
      if (result == QV_Err_ReceiveBufferCleared || result == QV_Err_ReceiveBufferOverflow) {
        result = QV_No_Err;
      }
    }
    if (!IsSuccess(result)) {
      if (s.find(kUnexpectedEndText) != std::string::npos) continue;
      text = s;
      return result;
    }
    if (s.size() >= 2) {
      const auto code = static_cast<std::uint16_t>((static_cast<std::uint8_t>(s[0]) << 8) |
                                                   static_cast<std::uint8_t>(s[1]));
      if (ContainsNoCase(s, kTooManyUsersText)) {
        text = TooManyUsersText(code, std::string_view(s).substr(2), device);
        return QV_TooManyUser;
      }
      if (!structured) {
        FProcessStringReceived = std::move(s);
      } else if (device.PeerType() != ptESP || !refs.Extractor->SetSavedReport(record)) {
        FHeldRecord = record;
      }
      return QV_No_Err;
    }
    const std::shared_ptr<TQV_Event>& event = device.ReceiveEvent();
    if (event) {
      event->Wait(kTooManyUsersWaitMs);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  return QV_No_Err;
}

// ---------------------------------------------------------------------------------------------
// Commands

TQV_Result TSourceItem::SendCommand(std::string& Cmd) {
  try {
    return SendCommandTo(Refs(), Cmd);
  } catch (const std::exception& error) {
    Cmd = ExceptionText("Command", &error);
  } catch (...) {
    Cmd = ExceptionText("Command", nullptr);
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

TQV_Result TSourceItem::RequestConnectedUser() {
  const std::shared_ptr<TQV_BaseDevice> device = DeviceCopy();
  if (!device) return QV_DeviceNotFound;
  const TRequestFacts facts{device->DevType(), device->PeerType(), FirmwareVersion()};
  const std::string_view reason = RefusalReason(kConnectedUserRefusals, facts);
  if (!reason.empty()) {
    Log(".RequestConnectedUser: " + std::string(reason));
    return QV_DLL_internalError;
  }
  return SendRequest("RequestConnectedUser", std::string_view("\x85\x42\x01", 3));
}

TQV_Result TSourceItem::ResetDevice() {
  const std::shared_ptr<TQV_BaseDevice> device = DeviceCopy();
  if (!device) return QV_DeviceNotFound;
  const TRequestFacts facts{device->DevType(), device->PeerType(), FirmwareVersion()};
  const std::string_view reason = RefusalReason(kResetRefusals, facts);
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
  const std::shared_ptr<TQV_ReportDevice> extractor = GetDevice();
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
  if (const std::shared_ptr<TQV_ReportDevice> extractor = GetDevice()) {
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

// ---------------------------------------------------------------------------------------------
// Local TCP data server and TCP log receiver

void TSourceItem::SetTcpServerFactory(TSourceTcpServerFactory factory) {
  FTcpServerFactory = std::move(factory);
}

bool TSourceItem::StartTcpServer(std::uint16_t& aPort) {
  std::shared_ptr<TSourceTcpServer> server = TcpServer();
  if (!server) {
    if (!FTcpServerFactory) {
      LogError(".StartTcpServer: " + std::string(kNoTcpServerText));
      return false;
    }
    server =
        FTcpServerFactory({FMultiId, FLogId, FLowLevelLog.load(), FArchiveEnabled, FArchivePath});
    if (!server) return false;
    std::lock_guard lock(FShareLock);
    FTcpServer = server;
  }
  return server->Start(aPort);
}

bool TSourceItem::StopTcpServer() {
  const std::shared_ptr<TSourceTcpServer> server = TcpServer();
  return server && server->Stop();
}

std::string TSourceItem::GetTcpServerError() const {
  const std::shared_ptr<TSourceTcpServer> server = TcpServer();
  return server ? server->Error() : std::string(kNoTcpServerText);
}

int TSourceItem::GetTcpServerClientCount() const {
  const std::shared_ptr<TSourceTcpServer> server = TcpServer();
  return server ? server->ClientCount() : 0;
}

std::string TSourceItem::GetTcpServerClientsRemainingDataCounts() const {
  const std::shared_ptr<TSourceTcpServer> server = TcpServer();
  return server ? server->ClientsRemainingDataCounts() : std::string();
}

std::string TSourceItem::GetTcpServerClientsTimeString() const {
  const std::shared_ptr<TSourceTcpServer> server = TcpServer();
  return server ? server->ClientsTimeString() : std::string();
}

void TSourceItem::TcpReportLog(std::string_view Data, int logType) {
  if (const std::shared_ptr<TSourceTcpServer> server = TcpServer()) {
    server->ReportLog(Data, logType);
  }
}

void TSourceItem::TcpSaveLogData(std::string_view data, int logType, int code, int subCode) {
  if (const std::shared_ptr<TSourceTcpServer> server = TcpServer()) {
    server->SaveLogData(data, logType, code, subCode);
  }
}

void TSourceItem::TcpClearLogData(int logType, int code, int subCode) {
  if (const std::shared_ptr<TSourceTcpServer> server = TcpServer()) {
    server->ClearLogData(logType, code, subCode);
  }
}

TQV_Result TSourceItem::SetTcpAppDataCallback(TQV_OnAppData aOnAppData) {
  const std::shared_ptr<TSourceTcpServer> server = TcpServer();
  if (!server) return QV_Err_ServerDown;
  server->SetAppDataCallback(std::move(aOnAppData));
  return QV_No_Err;
}

bool TSourceItem::EnableArchive(bool on) {
  FArchiveEnabled = on;
  const std::shared_ptr<TSourceTcpServer> server = TcpServer();
  if (!server) return false;
  server->EnableArchive(on);
  return true;
}

std::string TSourceItem::SetArchivePath(const std::string& Path) {
  FArchivePath = Path;
  const std::shared_ptr<TSourceTcpServer> server = TcpServer();
  return server ? server->SetArchivePath(Path) : std::string(kNoTcpServerText);
}

void TSourceItem::SetTcpLogReceiverFactory(TSourceTcpLogReceiverFactory factory) {
  FTcpLogReceiverFactory = std::move(factory);
}

TQV_Result TSourceItem::OpenTcpLog(std::string& IpPort, const std::string& Mode, bool withTimeStamp,
                                   const std::string& FormatStr) {
  CloseTcpLog();
  std::unique_ptr<TSourceTcpLogReceiver> receiver =
      FTcpLogReceiverFactory ? FTcpLogReceiverFactory() : nullptr;
  if (!receiver) {
    IpPort = kNoTcpLogReceiverText;
    return QV_Err_ServerDown;
  }
  std::string error;
  const TQV_Result result = receiver->Open(IpPort, Mode, withTimeStamp, FormatStr, error);
  if (result != QV_No_Err) {
    IpPort = error;
    return result;
  }
  FTcpReceiver = std::move(receiver);
  return QV_No_Err;
}

void TSourceItem::CloseTcpLog() {
  if (!FTcpReceiver) return;
  FTcpReceiver->Close();
  FTcpReceiver.reset();
}

TQV_Result TSourceItem::GetTcpLog(std::string& TcpLog) {
  if (FTcpReceiver) return FTcpReceiver->GetLine(TcpLog);
  TcpLog.clear();
  return QV_No_Err;
}

TQV_Result TSourceItem::TcpAppData(std::string& TcpData) {
  if (FTcpReceiver) return FTcpReceiver->SendAppData(TcpData);
  TcpData = "No TCP-Server connection";
  return QV_Err_ServerDown;
}

bool TSourceItem::TakeAppData(const TDeviceRefs& refs) {
  FAppData.clear();
  return refs.Server && refs.Server->TakeAppData(FAppData);
}

// ---------------------------------------------------------------------------------------------
// Report retrieval: shared steps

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
  FConv.MessageContext.PeerIsESP = device.PeerType() == ptESP;
  FConv.MessageContext.DeviceUserId = device.UserID();
}

// One string from the device, the kept-back string first.
TQV_Result TSourceItem::ProcessString(const TDeviceRefs& refs, std::string& s, bool& itemMessage) {
  itemMessage = false;
  if (!FProcessStringReceived.empty()) {
    s.swap(FProcessStringReceived);
    FProcessStringReceived.clear();
    return QV_No_Err;
  }
  if (!FProcessStringReceived_ASCII.empty()) {
    s.swap(FProcessStringReceived_ASCII);
    FProcessStringReceived_ASCII.clear();
    itemMessage = true;
    return QV_No_Err_ASCII;
  }
  TQV_Result result = refs.Extractor->GetReport(s);
  if (!IsSuccess(result)) {
    // A device repeating its complaint is heard once, until a good report comes in between.
    if (s == FLastDeviceErrorMessage) {
      s.clear();
      return QV_No_Err;
    }
    FLastDeviceErrorMessage = s;
  } else {
    if (!s.empty()) FLastDeviceErrorMessage.clear();
    // Both flags are read (and so reset) every time.
    const bool deviceCleared = refs.Device->ReceiveBufferCleared();
    const bool serialCleared = refs.Extractor->GetSerialBufferCleared();
    if (deviceCleared || serialCleared) {
      Log(".ProcessString: receive buffer cleared");
      FRate.ReceiveBufferCleared();
      if (refs.Device->PeerType() == ptESP) refs.Extractor->ResetLastFPGA();
      result = QV_Err_ReceiveBufferCleared;
    }
  }
  if (result == QV_Err_ReceiveBufferOverflow) {
    s.assign({static_cast<char>(kCodeOverflow >> 8), static_cast<char>(kCodeOverflow & 0xFF)});
  } else if (result == QV_Err_ReceiveBufferCleared) {
    if (!s.empty()) FProcessStringReceived = s;
    s.assign(
        {static_cast<char>(kCodeBufferCleared >> 8), static_cast<char>(kCodeBufferCleared & 0xFF)});
  }
  if (result == QV_No_Err && !s.empty() && refs.Server) refs.Server->OfferToArchive(s);
  return result;
}

// The next received string into FreceivedString; a failure goes into `out` with its text, and a
// fatal one closes the connection. Buffer-cleared results count as success here.
TQV_Result TSourceItem::ReceiveString(const TDeviceRefs& refs, std::string& out,
                                      bool& itemMessage) {
  TQV_Result result = ProcessString(refs, FreceivedString, itemMessage);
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

TSourceDataRateAction TSourceItem::Count(const TDeviceRefs& refs, std::uint16_t code,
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
  if (!action.Message.empty()) FProcessStringReceived_ASCII = action.Message;
  PaceFile(code);
  return action;
}

TSourceDataRateAction TSourceItem::CountBinary(const TDeviceRefs& refs, const TQV_ReportHead& head,
                                               bool packedPiece) {
  if (head.LostData && !packedPiece) FRate.ResetTimestampDataCounter("lost data");
  return Count(refs, head.Code, BinaryTimeValue(head.Code, head.Content), head.Content,
               packedPiece);
}

TSourceDataRateAction TSourceItem::CountLine(const TDeviceRefs& refs, const TQV_ReportHead& head) {
  if (head.LostData) FRate.ResetTimestampDataCounter("lost data");
  return Count(refs, head.Code, TextTimeValue(head.Code, head.Content), head.Content, false);
}

TSourceDataRateAction TSourceItem::CountRecord(const TDeviceRefs& refs,
                                               const TQV_ReportStruct& record) {
  const auto code = static_cast<std::uint16_t>(record.GetHeader());
  if (IsMeasurementCode(code) && (code & kLostBit) != 0) {
    FRate.ResetTimestampDataCounter("lost data");
  }
  const std::string_view content = record.GetContentView();
  return Count(refs, code, BinaryTimeValue(code, content), content, false);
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
  if (FActualDevice) ReSyncLocked(*FActualDevice);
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

// Coldfire peers learn the channel count from the data; the serial-rate rule needs it.
void TSourceItem::UpdateChannelCount(const TDeviceRefs& refs, int channels) {
  if (refs.Device->PeerType() == ptColdfire && channels > 0) {
    refs.Device->SetQDMChannelCount(channels);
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
    try {
      TextReport(refs, order);
    } catch (const std::exception& error) {
      TextException(refs, &error, order);
    } catch (...) {
      TextException(refs, nullptr, order);
    }
  }
  order.state = kOrderDone;
}

void TSourceItem::TextException(const TDeviceRefs& refs, const std::exception* error,
                                TGetReportItem& order) {
  const std::string text = ExceptionText("ProcessString", error);
  LogError(".GetReport: " + text);
  order.report.clear();
  if (!refs.Device) return;
  order.report = text;
  order.qvRes = QV_Err_Exception;
}

void TSourceItem::TextReport(const TDeviceRefs& refs, TGetReportItem& order) {
  std::string& line = order.report;
  if (TakeAppData(refs)) {
    line = "7F40; " + FAppData;
    WriteReportLine(line);
    return;
  }
  if (!refs.Device || !refs.Extractor || !refs.Device->PortIsOpened()) return;
  PrepareConversion(*refs.Device);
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
  bool itemMessage = false;
  const TQV_Result result = ReceiveString(refs, line, itemMessage);
  if (!IsSuccess(result)) return result;
  if (FreceivedString.empty()) return QV_No_Err;
  if (itemMessage) {
    line = FreceivedString;
  } else if (result == QV_No_Err_ASCII || FdasSindASCIIdaten) {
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
  const TSourceDataRateAction action = CountBinary(refs, head, packedPiece);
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
    UpdateChannelCount(refs, static_cast<int>(std::count(line.begin(), line.end(), ';')));
  } else {
    ApplyMessageCode(refs, code);
  }
}

// A text line of a text source, in place; empty when it is not handed on.
void TSourceItem::TextFromLine(const TDeviceRefs& refs, std::string& line) {
  const std::optional<std::uint16_t> code = LineCode(line);
  if (code && CodeRoute(*code) == TQV_CodeRoute::ValueConversion) {
    NormaliseSeparator(line, FConv.DecimalSeparator);
  }
  const TQV_ReportHead head = ProcessTxtReport(FConv, line, FLogId);
  if (!head.Valid) return;
  const TSourceDataRateAction action = CountLine(refs, head);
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
    try {
      StructReport(refs, order.report);
    } catch (const std::exception& error) {
      StructException(refs, &error, order.report);
    } catch (...) {
      StructException(refs, nullptr, order.report);
    }
  }
  order.state = kOrderDone;
}

void TSourceItem::StructException(const TDeviceRefs& refs, const std::exception* error,
                                  TQV_ReportStruct& out) {
  const std::string text = ExceptionText("GetReportString", error);
  LogError(".GetReportStruct: " + text);
  out.Clear();
  if (refs.Device) out.SetError(QV_Err_Exception, text);
}

void TSourceItem::StructReport(const TDeviceRefs& refs, TQV_ReportStruct& out) {
  if (!FProcessStringReceived_ASCII.empty()) {
    out.SetMessage(kCodeDataCheck, WithoutDataCheckPrefix(FProcessStringReceived_ASCII));
    FProcessStringReceived_ASCII.clear();
    HandOut(refs, out, true);
    return;
  }
  if (TakeAppData(refs)) {
    out.SetMessage(kCodeAppData, FAppData);
    HandOut(refs, out, true);
    return;
  }
  if (!refs.Device || !refs.Extractor || !refs.Device->PortIsOpened()) return;
  PrepareConversion(*refs.Device);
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
  bool itemMessage = false;
  TQV_Result result = ProcessString(refs, FreceivedString, itemMessage);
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
  if (itemMessage || result == QV_No_Err_ASCII || FdasSindASCIIdaten) {
    step.Text = true;
    const std::optional<std::uint16_t> code = LineCode(FreceivedString);
    if (code && CodeRoute(*code) == TQV_CodeRoute::ValueConversion) {
      NormaliseSeparator(FreceivedString, FConv.DecimalSeparator);
    }
    step.Head = ProcessTxtReport(FConv, FreceivedString, FLogId);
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
      step.Text ? CountLine(refs, head) : CountBinary(refs, head, step.PackedPiece);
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
  const bool deviceCleared = refs.Device->ReceiveBufferCleared();
  const bool serialCleared = refs.Extractor->GetSerialBufferCleared();
  record = refs.Extractor->GetReportStruct();
  if (!deviceCleared && !serialCleared) {
    ProcessNativeRecord(refs, record, out, true);
    return;
  }
  Log(".GetReportStruct: receive buffer cleared");
  FRate.ReceiveBufferCleared();
  if (refs.Device->PeerType() == ptESP) refs.Extractor->ResetLastFPGA();
  if (record.GetReportType() != rt_None) FHeldRecord = std::move(record);
  out.SetMessage(kCodeBufferCleared, kBufferClearedText);
  if (CountRecord(refs, out).Drop) {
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
    std::string text = record.GetErrorText();
    if (text == FLastDeviceErrorMessage) return;
    FLastDeviceErrorMessage = text;
    const TQV_Result result = record.GetErrorCode();
    if (result == QV_Err_ReceiveBufferOverflow) {
      out.SetMessage(kCodeOverflow, kOverflowText);
      if (!CountRecord(refs, out).Drop) PostProcessStruct(refs, out, true, forward);
      return;
    }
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
  if (CountRecord(refs, record).Drop) return;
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
  if (lowLevel || toServer || (forward && FSaving)) {
    FLine.clear();
    if (AppendReportText(FConv, report, FLine)) {
      if (lowLevel) Log(" " + FLine);
      if (forward) WriteReportLine(FLine);
      if (toServer) refs.Server->TakeDllData(FLine);
    }
  }
  if (refs.Device && IsMeasurementCode(static_cast<std::uint16_t>(report.GetHeader()))) {
    UpdateChannelCount(refs, report.GetChannelCount());
  }
}

// ---------------------------------------------------------------------------------------------
// Binary reports

TQV_Result TSourceItem::GetBinaryReport(std::string& Data) {
  Data.clear();
  std::lock_guard lock(FReportLock);
  const TDeviceRefs refs = Refs();
  try {
    return BinaryReport(refs, Data);
  } catch (const std::exception& error) {
    Data = ExceptionText("ProcessString", &error);
  } catch (...) {
    Data = ExceptionText("ProcessString", nullptr);
  }
  LogError(".GetBinaryReport: " + Data);
  if (!refs.Device) {
    Data.clear();
    return QV_No_Err;
  }
  return QV_Err_Exception;
}

TQV_Result TSourceItem::BinaryReport(const TDeviceRefs& refs, std::string& Data) {
  const auto codeBytes = [](std::uint16_t code) {
    return std::string{static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
  };
  if (!FProcessStringReceived_ASCII.empty()) {
    Data = codeBytes(kCodeDataCheck);
    Data += WithoutDataCheckPrefix(FProcessStringReceived_ASCII);
    FProcessStringReceived_ASCII.clear();
    return QV_No_Err;
  }
  if (TakeAppData(refs)) {
    Data = codeBytes(kCodeAppData) + FAppData;
    return QV_No_Err;
  }
  if (!refs.Device || !refs.Extractor || !refs.Device->PortIsOpened()) return QV_No_Err;
  PrepareConversion(*refs.Device);
  if (FConv.PackCount > 0 && ProcessPackedReportBinOutput(FConv, Data)) {
    TQV_ReportHead head;
    head.Valid = true;
    head.Code = static_cast<std::uint16_t>(FConv.FHeader);
    head.Content = std::string_view(Data).substr(2);
    if (CountBinary(refs, head, true).Drop) Data.clear();
    return QV_No_Err;
  }
  bool itemMessage = false;
  const TQV_Result result = ReceiveString(refs, Data, itemMessage);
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
  head.Code = static_cast<std::uint16_t>((static_cast<std::uint8_t>(Data[0]) << 8) |
                                         static_cast<std::uint8_t>(Data[1]));
  head.Content = std::string_view(Data).substr(2);
  head.LostData = IsMeasurementCode(head.Code) && (head.Code & kLostBit) != 0;
  if (CountBinary(refs, head, false).Drop) Data.clear();
  return QV_No_Err;
}

std::string TSourceItem::BinReportToASCII(std::string_view Data) {
  std::string line;
  try {
    std::lock_guard lock(FReportLock);
    const TDeviceRefs refs = Refs();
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
  } catch (const std::exception& error) {
    LogError(".BinReportToASCII: " + ExceptionText("BinReportToASCII", &error));
    line.clear();
  }
  return line;
}

}  // namespace zyn
