#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/LogUnit.h"
#include "base/QV_Event.h"
#include "device/core/QV_CommonTypes.h"
#include "device/core/QV_DeviceInfo.h"

// The one door from the application into the device layer: sources addressed by their id,
// reports, commands, queries, the enumeration of local devices and the small result numbers of
// the interface. Nothing behind it is reachable from here: no device, extractor or source
// object is handed out, only copies of values.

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
  // What the device is, for listings ("USB CDC ESP, VID=303A, PID=4001, ...").
  std::string Details;
};

// A supported counter or a serial port that came or went.
struct TMultiDeviceChange {
  bool Arrived = false;
  bool IsUsbCounter = false;
  // The USB serial string of a counter, the device path of a serial port.
  std::string Id;

  bool operator==(const TMultiDeviceChange&) const = default;
};

using TMultiDeviceChangeHandler = std::function<void(const TMultiDeviceChange&)>;

// A search for local devices; it fills `error` when the search failed.
using TMultiEnumProvider = std::function<std::vector<TMultiLocalDevice>(std::string& error)>;

// The system services behind the enumeration; an empty function finds nothing.
struct TMultiEnumProviders {
  TMultiEnumProvider SerialPorts;
  TMultiEnumProvider UsbCounters;
  // Empty when an adapter is usable, else the reason.
  std::function<std::string()> CanCheck;
};

// The enumeration text cut at the last complete entry that fits, and its failure flags.
struct TMultiEnumResult {
  int Failures = 0;
  std::string Text;
};

// ----- Setup and enumeration -----

int Multi_NewSource();
void Multi_SetReceiveEvent(std::shared_ptr<TQV_Event> event, bool doResetEvent);
void Multi_SetOption(int code);
void Multi_SetDemoOptions(bool digitalInputs, bool gtv);
// The failure flags; the comma-separated names of the devices found go to `out`.
int Multi_EnumerateDevices(std::string* out, int kinds);
std::string Multi_GetEnumerateError();
std::string Multi_GetVersion();
// Calls `handler` on a thread of the device monitor for every counter or serial port that is
// plugged in or pulled; false, with `error` set, when the system cannot tell. A second call
// replaces the handler.
bool Multi_WatchDeviceChanges(TMultiDeviceChangeHandler handler, std::string* error = nullptr);
// After it returns the handler is not called any more.
void Multi_StopWatchingDeviceChanges();

// ----- The device information list (one entry per device serial number) -----

std::optional<TQV_DeviceInfo> Multi_GetDeviceInfo(std::uint32_t serialNumber);
int Multi_GetDeviceInfoCount();
// The entry at a list position 0..count-1.
std::optional<TQV_DeviceInfo> Multi_GetDeviceInfoAt(int index);
// Applies `change` to the entry of that serial number (user names, nominal frequencies); false
// when there is none. `change` must not call a Multi_ function.
bool Multi_ModifyDeviceInfo(std::uint32_t serialNumber,
                            const std::function<void(TQV_DeviceInfo&)>& change);

// ----- Connection -----

// On failure `connection` becomes the reason.
int Multi_OpenConnectionEx(int id, std::string& connection, bool blockingIO, bool contextMode);
void Multi_CloseConnection(int id);
// A copy of what the source's open device told about itself; nothing without one.
std::optional<TQV_DeviceFacts> Multi_GetDevice(int id);

// ----- Reports and commands -----

void Multi_GetReportStruct(TQV_ReportStruct& out, int id);
int Multi_GetReportEx(int id, std::string& text, std::int64_t& deviceMs);
// On a result other than 1 `cmd` becomes the reason.
int Multi_SendCommand(int id, std::string& cmd);
int Multi_GetPendingCmdsCount(int id);
int Multi_RequestConnectedUser(int id);
int Multi_ResetDevice(int id);
int Multi_GetToolsData(int id, std::string& data);
// Bytes read, or minus the result number with the reason in `data`.
int Multi_ReadToolsData(int id, std::uint8_t len, std::string& data);
int Multi_ReadWBRData(int id);
int Multi_SetWBRData(int id, std::string_view text);
int Multi_SetCalibrationData(int id, std::string_view text);

// ----- Queries and settings -----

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
// An empty debug id means the source id.
std::string Multi_SetDebugLog(int id, bool on, const std::string& debugId, bool errorsOnly);
std::string Multi_SetDebugLogStream(int id, bool on, const std::string& debugId, bool errorsOnly);
std::string Multi_GetDebugFilename(int id);
int Multi_SetDebugLimit(int id, TLogLimitType kind, std::uint32_t size);
int Multi_StartSaveBinaryData(int id, const std::string& debugId);
int Multi_StopSaveBinaryData(int id);
int Multi_StartSaveReportData(int id, const std::string& debugId);
int Multi_StopSaveReportData(int id);

// ----- Local TCP data server -----

int Multi_StartTcpServer(int id, std::uint16_t& port);
int Multi_StopTcpServer(int id);
std::string Multi_GetTcpServerError(int id);
std::string Multi_GetTcpServerDataCounts(int id);
std::uint16_t Multi_GetTcpServerDataPort(int id);
std::string Multi_GetTcpServerIPAndPort(int id);
void Multi_TcpReportLog(int id, std::string_view text, int logType);
int Multi_SetTcpAppDataCallback(int id, TQV_OnAppData handler);

}  // namespace zyn
