#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/LogUnit.h"
#include "base/QV_Event.h"
#include "device/core/QV_CommonTypes.h"
#include "device/core/QV_DeviceInfo.h"
#include "device/core/QV_Report.h"
#include "source/QV_Source.h"

// The one door from the application into the device layer: a list of sources addressed by
// their id, report orders per thread, the enumeration of local devices and the small result
// numbers of the interface.

namespace zyn {

// Result numbers of the Multi_ functions.
inline constexpr int kMultiFailed = 0;
inline constexpr int kMultiOk = 1;
inline constexpr int kMultiTextCut = 6;
inline constexpr int kMultiNotConnected = 7;
inline constexpr int kMultiNotFound = 10;
inline constexpr int kMultiCmdIgnored = 11;
inline constexpr int kMultiNotSupported = 12;
inline constexpr int kMultiException = 15;

// Texts handed out fit a 1024-byte buffer with its terminating zero.
inline constexpr std::size_t kMultiTextMax = 1023;
inline constexpr int kMultiMaxOrders = 100;
inline constexpr std::size_t kMultiMaxCommandLength = 127;

// Option codes of Multi_SetOption.
inline constexpr int kMultiOptRawData = 4711;
inline constexpr int kMultiOpt7019 = 0x7019;

// Kind flags of Multi_EnumerateDevices, also its failure flags.
inline constexpr int kEnumSerialPorts = 1;
inline constexpr int kEnumUsbCounters = 2;
inline constexpr int kEnumCan = 4;

// One locally attached device as an enumeration provider reports it.
struct TMultiLocalDevice {
  // Shown in the enumeration text and accepted as a connection string.
  std::string DisplayName;
  // The serial port a device uses ("/dev/ttyACM0"); a CDC counter names its virtual port here.
  std::string PortName;
};

// A search for local devices; it fills `error` when the search failed.
using TMultiEnumProvider = std::function<std::vector<TMultiLocalDevice>(std::string& error)>;

// The system services behind the enumeration; an empty function finds nothing.
struct TMultiEnumProviders {
  TMultiEnumProvider SerialPorts;
  TMultiEnumProvider UsbCounters;
  // Empty when an adapter is usable, else the reason.
  std::function<std::string()> CanCheck;
};

// The providers of the process-wide list: the serial ports of the system's device list.
TMultiEnumProviders SystemEnumProviders();

// The enumeration text cut at the last complete entry that fits, and its failure flags.
struct TMultiEnumResult {
  int Failures = 0;
  std::string Text;
};

// The source list with its report orders. Item 0 is the list's own: its log receives the
// list-level lines.
//
// Threads: one lock guards the list, the order tables, the local device list and the shared
// settings; every call holds it for its whole run except the report calls, which read the
// device without it so that different sources are read in parallel. The items lock themselves
// (lock order list, then item); handlers that an item calls on its report thread never take
// the list's lock.
class TMultiList {
 public:
  // Without providers the enumeration finds nothing.
  explicit TMultiList(TMultiEnumProviders providers = {});
  ~TMultiList();
  TMultiList(const TMultiList&) = delete;
  TMultiList& operator=(const TMultiList&) = delete;

  // ----- Setup and enumeration -----
  int NewSource();
  int Count() const;
  void SetReceiveEvent(std::shared_ptr<TQV_Event> event, bool doResetEvent);
  void SetOption(int code);
  void SetDemoOptions(bool digitalInputs, bool gtv);
  void SetEnumProviders(TMultiEnumProviders providers);
  int EnumerateDevices(std::string* out, int kinds);
  std::string GetEnumerateError() const;
  std::optional<TQV_DeviceInfo> GetDeviceInfo(std::uint32_t serialNumber);
  TQV_DeviceInfoList& DeviceInfos() { return FDeviceInfos; }
  // List-level lines go to this log instead of item 0's.
  void SetLogId(int id);
  int LogId() const;

  // ----- Connection -----
  // The item itself, for attaching a device made by the caller; nothing for an unknown id.
  std::shared_ptr<TSourceItem> Item(int id) const;
  // On failure `connection` becomes the reason.
  int OpenConnectionEx(int id, std::string& connection, bool blockingIO, bool contextMode);
  void CloseConnection(int id);
  std::shared_ptr<TQV_ReportDevice> GetDevice(int id);

  // ----- Reports and commands -----
  void GetReportStruct(TQV_ReportStruct& out, int id);
  int GetReportEx(int id, std::string& text, std::int64_t& deviceMs);
  // On a result other than 1 `cmd` becomes the reason.
  int SendCommand(int id, std::string& cmd);
  int GetPendingCmdsCount(int id);
  int RequestConnectedUser(int id);
  int ResetDevice(int id);
  int GetToolsData(int id, std::string& data);
  // Bytes read, or minus the result number with the reason in `data`.
  int ReadToolsData(int id, std::uint8_t len, std::string& data);
  int ReadWBRData(int id);
  int SetWBRData(int id, std::string_view text);
  int SetCalibrationData(int id, std::string_view text);

  // ----- Queries and settings -----
  std::uint32_t GetBufferAmount(int id);
  int GetBufferAmounts(int id, std::uint32_t& amount, std::uint32_t& highAmount);
  std::uint32_t GetTransmitBufferAmount(int id);
  int GetUserID(int id);
  bool IsFileDevice(int id);
  std::uint16_t GetHardFeature(int id);
  int GetFirmwareVersion(int id);
  std::int64_t GetSerialNumber(int id);
  int GetDeviceStartState(int id);
  std::int32_t GetCalibFactorFloatToInt(int id);
  int SetCalibFactorFloatToInt(int id, std::int32_t value);
  int SetDecimalSeparator(int id, char separator);
  int Send7016(int id, bool on);
  int DebugFlags(int id, bool reportLog, bool lowLevelLog);
  std::string SetOutputPath(int id, std::string path);
  // An empty debug id means the source id.
  std::string SetDebugLog(int id, bool on, const std::string& debugId, bool errorsOnly);
  std::string SetDebugLogStream(int id, bool on, const std::string& debugId, bool errorsOnly);
  std::string GetDebugFilename(int id);
  int SetDebugLimit(int id, TLogLimitType kind, std::uint32_t size);
  int StartSaveBinaryData(int id, const std::string& debugId);
  int StopSaveBinaryData(int id);
  int StartSaveReportData(int id, const std::string& debugId);
  int StopSaveReportData(int id);

  // ----- Local TCP data server -----
  int StartTcpServer(int id, std::uint16_t& port);
  int StopTcpServer(int id);
  std::string GetTcpServerError(int id);
  std::string GetTcpServerDataCounts(int id);
  std::uint16_t GetTcpServerDataPort(int id);
  std::string GetTcpServerIPAndPort(int id);
  void TcpReportLog(int id, std::string_view text, int logType);
  int SetTcpAppDataCallback(int id, TQV_OnAppData handler);

  // The local-device test handed to every item, from the last enumeration.
  bool IsLocalDevice(const std::string& displayName) const;

 private:
  using Lock = std::unique_lock<std::mutex>;

  template <typename Order>
  struct TOrderTable {
    std::array<std::shared_ptr<Order>, kMultiMaxOrders> Slots;
  };

  std::shared_ptr<TSourceItem> FindLocked(int id) const;
  void Log(std::string_view text) const;
  template <typename Result, typename Call>
  Result OnItem(int id, Result notFound, Result onException, Call call);
  template <typename Call>
  std::string TextOnItem(int id, Call call);

  template <typename Order>
  std::shared_ptr<Order> PlaceOrder(TOrderTable<Order>& table, int id,
                                    const std::shared_ptr<TSourceItem>& item,
                                    std::string_view limitText, std::string_view runningText);
  template <typename Order, typename Read>
  void RunOrder(Order& order, std::string_view what, Read read);

  TQV_LocalDeviceTest LocalDeviceTestLocked() const;
  void FindLocalDevicesOnceLocked();
  TMultiEnumResult EnumerateLocked(int kinds, std::string& error);
  std::vector<TMultiLocalDevice> SearchLocked(const TMultiEnumProvider& provider, int kind,
                                              int kinds, TMultiEnumResult& result,
                                              std::string& error);
  int WithFirmware(int id, bool allowSimulator, bool allowSerial, int coldfireMin, int espMin,
                   const std::function<bool(TQV_BaseDevice&, TQV_ReportDevice&)>& call);

  mutable std::mutex FLock;
  std::vector<std::shared_ptr<TSourceItem>> FItems;
  TOrderTable<TGetReportItem> FTextOrders;
  TOrderTable<TGetReportItemStruct> FStructOrders;
  TQV_DeviceInfoList FDeviceInfos;
  TMultiEnumProviders FProviders;
  std::vector<TMultiLocalDevice> FLocalDevices;
  std::string FEnumerateError;
  std::shared_ptr<TQV_Event> FReceiveEvent;
  bool FDoResetEvent = true;
  bool FOptRawData = false;
  bool FOpt7019 = false;
  int FLogId = -1;
};

// The providers of the process-wide list: the serial ports of the system's device list.
TMultiEnumProviders SystemEnumProviders();

// The enumeration text cut at the last complete entry that fits `limit` bytes; true when cut.
bool CutAtLastEntry(std::string& text, std::size_t limit);
// `text` cut to the 1023 bytes a caller's buffer holds; true when cut.
bool CutToBuffer(std::string& text);
// "Source-ID " + id + " not found".
std::string SourceNotFoundText(int id);

// ----- The process-wide list -----

TMultiList& MultiList();

int Multi_NewSource();
void Multi_SetReceiveEvent(std::shared_ptr<TQV_Event> event, bool doResetEvent);
void Multi_SetOption(int code);
void Multi_SetDemoOptions(bool digitalInputs, bool gtv);
int Multi_EnumerateDevices(std::string* out, int kinds);
std::string Multi_GetEnumerateError();
std::string Multi_GetVersion();
std::optional<TQV_DeviceInfo> Multi_GetDeviceInfo(std::uint32_t serialNumber);

int Multi_OpenConnectionEx(int id, std::string& connection, bool blockingIO, bool contextMode);
void Multi_CloseConnection(int id);
std::shared_ptr<TQV_ReportDevice> Multi_GetDevice(int id);

void Multi_GetReportStruct(TQV_ReportStruct& out, int id);
int Multi_GetReportEx(int id, std::string& text, std::int64_t& deviceMs);
int Multi_SendCommand(int id, std::string& cmd);
int Multi_GetPendingCmdsCount(int id);
int Multi_RequestConnectedUser(int id);
int Multi_ResetDevice(int id);
int Multi_GetToolsData(int id, std::string& data);
int Multi_ReadToolsData(int id, std::uint8_t len, std::string& data);
int Multi_ReadWBRData(int id);
int Multi_SetWBRData(int id, std::string_view text);
int Multi_SetCalibrationData(int id, std::string_view text);

std::uint32_t Multi_GetBufferAmount(int id);
int Multi_GetBufferAmounts(int id, std::uint32_t& amount, std::uint32_t& highAmount);
std::uint32_t Multi_GetTransmitBufferAmount(int id);
int Multi_GetUserID(int id);
bool Multi_IsFileDevice(int id);
std::uint16_t Multi_GetHardFeature(int id);
int Multi_GetFirmwareVersion(int id);
std::int64_t Multi_GetSerialNumber(int id);
int Multi_GetDeviceStartState(int id);
std::int32_t Multi_GetCalibFactorFloatToInt(int id);
int Multi_SetCalibFactorFloatToInt(int id, std::int32_t value);
int Multi_SetDecimalSeparator(int id, char separator);
int Multi_Send7016(int id, bool on);
int Multi_DebugFlags(int id, bool reportLog, bool lowLevelLog);
std::string Multi_SetOutputPath(int id, std::string path);
std::string Multi_SetDebugLog(int id, bool on, const std::string& debugId, bool errorsOnly);
std::string Multi_SetDebugLogStream(int id, bool on, const std::string& debugId, bool errorsOnly);
std::string Multi_GetDebugFilename(int id);
int Multi_SetDebugLimit(int id, TLogLimitType kind, std::uint32_t size);
int Multi_StartSaveBinaryData(int id, const std::string& debugId);
int Multi_StopSaveBinaryData(int id);
int Multi_StartSaveReportData(int id, const std::string& debugId);
int Multi_StopSaveReportData(int id);

int Multi_StartTcpServer(int id, std::uint16_t& port);
int Multi_StopTcpServer(int id);
std::string Multi_GetTcpServerError(int id);
std::string Multi_GetTcpServerDataCounts(int id);
std::uint16_t Multi_GetTcpServerDataPort(int id);
std::string Multi_GetTcpServerIPAndPort(int id);
void Multi_TcpReportLog(int id, std::string_view text, int logType);
int Multi_SetTcpAppDataCallback(int id, TQV_OnAppData handler);

}  // namespace zyn
