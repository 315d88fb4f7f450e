/*
 * Forwards the exported Multi_ entry points to TMultiList, the single process-wide list returned
 * by MultiList(), so that every caller shares one set of sources, order tables and enumeration
 * results. The device-change calls go to SystemDeviceWatch() instead, and Multi_GetVersion reads
 * only a constant. The device-info calls skip the list's own methods and work on the
 * TQV_DeviceInfoList reference that DeviceInfos() returns. No wrapper keeps state of its own, so
 * locking and the order of calls, such as NewSource before OpenConnectionEx on that id, are left
 * to TMultiList.
 */
#include "source/MultiSource.h"

#include <utility>

#include "source/MultiDeviceWatch.h"
#include "source/MultiList.h"

// The Multi_ functions: each one is the process-wide list's call of the same name.

namespace zyn {

int Multi_NewSource() {
  return MultiList().NewSource();
}
// The event pointer is moved into the list, so the caller's shared_ptr is empty afterwards.
void Multi_SetReceiveEvent(std::shared_ptr<TQV_Event> event, bool doResetEvent) {
  MultiList().SetReceiveEvent(std::move(event), doResetEvent);
}
void Multi_SetOption(int code) {
  MultiList().SetOption(code);
}
void Multi_SetDemoOptions(bool digitalInputs, bool gtv) {
  MultiList().SetDemoOptions(digitalInputs, gtv);
}
int Multi_EnumerateDevices(std::string* out, int kinds) {
  return MultiList().EnumerateDevices(out, kinds);
}
std::string Multi_GetEnumerateError() {
  return MultiList().GetEnumerateError();
}
// Never touches MultiList(), so it can be called before any source exists.
std::string Multi_GetVersion() {
  return std::string(kQV_DLLVersion);
}
// The reason is gathered locally and copied out only when the caller passes an error pointer, so a
// null pointer just drops the text. The return value is Start's own result.
bool Multi_WatchDeviceChanges(TMultiDeviceChangeHandler handler, std::string* error) {
  std::string reason;
  const bool watching = SystemDeviceWatch().Start(std::move(handler), reason);
  if (error) *error = std::move(reason);
  return watching;
}
// Goes to the same watcher that Multi_WatchDeviceChanges started.
void Multi_StopWatchingDeviceChanges() {
  SystemDeviceWatch().Stop();
}
// DeviceInfos() hands out its reference without taking the list's lock, so these four calls reach
// the info list outside FLock.
std::optional<TQV_DeviceInfo> Multi_GetDeviceInfo(std::uint32_t serialNumber) {
  return MultiList().DeviceInfos().GetInfo(serialNumber);
}
int Multi_GetDeviceInfoCount() {
  return MultiList().DeviceInfos().Count();
}
std::optional<TQV_DeviceInfo> Multi_GetDeviceInfoAt(int index) {
  return MultiList().DeviceInfos().GetInfoAt(index);
}
// The change function runs on the stored entry found by serial number; the bool reports what
// ModifyInfo returns.
bool Multi_ModifyDeviceInfo(std::uint32_t serialNumber,
                            const std::function<void(TQV_DeviceInfo&)>& change) {
  return MultiList().DeviceInfos().ModifyInfo(serialNumber, change);
}

int Multi_OpenConnectionEx(int id, std::string& connection, bool blockingIO, bool contextMode) {
  return MultiList().OpenConnectionEx(id, connection, blockingIO, contextMode);
}
void Multi_CloseConnection(int id) {
  MultiList().CloseConnection(id);
}
// The export name differs here; it calls the list's GetDeviceFacts, and an empty optional is
// passed through unchanged.
std::optional<TQV_DeviceFacts> Multi_GetDevice(int id) {
  return MultiList().GetDeviceFacts(id);
}

// Fills the caller's struct in place rather than returning a value, and has no result code of its
// own.
void Multi_GetReportStruct(TQV_ReportStruct& out, int id) {
  MultiList().GetReportStruct(out, id);
}
int Multi_GetReportEx(int id, std::string& text, std::int64_t& deviceMs) {
  return MultiList().GetReportEx(id, text, deviceMs);
}
int Multi_SendCommand(int id, std::string& cmd) {
  return MultiList().SendCommand(id, cmd);
}
int Multi_GetPendingCmdsCount(int id) {
  return MultiList().GetPendingCmdsCount(id);
}
int Multi_RequestConnectedUser(int id) {
  return MultiList().RequestConnectedUser(id);
}
int Multi_ResetDevice(int id) {
  return MultiList().ResetDevice(id);
}
int Multi_GetToolsData(int id, std::string& data) {
  return MultiList().GetToolsData(id, data);
}
// The length is a uint8_t, so one call asks for at most 255 bytes.
int Multi_ReadToolsData(int id, std::uint8_t len, std::string& data) {
  return MultiList().ReadToolsData(id, len, data);
}
int Multi_ReadWBRData(int id) {
  return MultiList().ReadWBRData(id);
}
int Multi_SetWBRData(int id, std::string_view text) {
  return MultiList().SetWBRData(id, text);
}
int Multi_SetCalibrationData(int id, std::string_view text) {
  return MultiList().SetCalibrationData(id, text);
}

std::uint32_t Multi_GetBufferAmount(int id) {
  return MultiList().GetBufferAmount(id);
}
int Multi_GetBufferAmounts(int id, std::uint32_t& amount, std::uint32_t& highAmount) {
  return MultiList().GetBufferAmounts(id, amount, highAmount);
}
std::uint32_t Multi_GetTransmitBufferAmount(int id) {
  return MultiList().GetTransmitBufferAmount(id);
}
int Multi_GetUserID(int id) {
  return MultiList().GetUserID(id);
}
bool Multi_IsFileDevice(int id) {
  return MultiList().IsFileDevice(id);
}
std::uint16_t Multi_GetHardFeature(int id) {
  return MultiList().GetHardFeature(id);
}
int Multi_GetFirmwareVersion(int id) {
  return MultiList().GetFirmwareVersion(id);
}
std::int64_t Multi_GetSerialNumber(int id) {
  return MultiList().GetSerialNumber(id);
}
int Multi_GetDeviceStartState(int id) {
  return MultiList().GetDeviceStartState(id);
}
std::int32_t Multi_GetCalibFactorFloatToInt(int id) {
  return MultiList().GetCalibFactorFloatToInt(id);
}
int Multi_SetCalibFactorFloatToInt(int id, std::int32_t value) {
  return MultiList().SetCalibFactorFloatToInt(id, value);
}
int Multi_SetDecimalSeparator(int id, char separator) {
  return MultiList().SetDecimalSeparator(id, separator);
}
int Multi_Send7016(int id, bool on) {
  return MultiList().Send7016(id, on);
}
int Multi_DebugFlags(int id, bool reportLog, bool lowLevelLog) {
  return MultiList().DebugFlags(id, reportLog, lowLevelLog);
}
// The path is taken by value and moved on, and the returned string is whatever the list's
// SetOutputPath gives back.
std::string Multi_SetOutputPath(int id, std::string path) {
  return MultiList().SetOutputPath(id, std::move(path));
}
// The debug id is passed by reference unchanged, so an empty one still reaches the list, which
// then uses the source id.
std::string Multi_SetDebugLog(int id, bool on, const std::string& debugId, bool errorsOnly) {
  return MultiList().SetDebugLog(id, on, debugId, errorsOnly);
}
std::string Multi_SetDebugLogStream(int id, bool on, const std::string& debugId, bool errorsOnly) {
  return MultiList().SetDebugLogStream(id, on, debugId, errorsOnly);
}
std::string Multi_GetDebugFilename(int id) {
  return MultiList().GetDebugFilename(id);
}
// Only the limit kind and size are passed on. What each TLogLimitType value means is decided
// inside the list.
int Multi_SetDebugLimit(int id, TLogLimitType kind, std::uint32_t size) {
  return MultiList().SetDebugLimit(id, kind, size);
}
int Multi_StartSaveBinaryData(int id, const std::string& debugId) {
  return MultiList().StartSaveBinaryData(id, debugId);
}
int Multi_StopSaveBinaryData(int id) {
  return MultiList().StopSaveBinaryData(id);
}
int Multi_StartSaveReportData(int id, const std::string& debugId) {
  return MultiList().StartSaveReportData(id, debugId);
}
int Multi_StopSaveReportData(int id) {
  return MultiList().StopSaveReportData(id);
}

// The port is an in/out reference that the list may overwrite.
int Multi_StartTcpServer(int id, std::uint16_t& port) {
  return MultiList().StartTcpServer(id, port);
}
int Multi_StopTcpServer(int id) {
  return MultiList().StopTcpServer(id);
}
std::string Multi_GetTcpServerError(int id) {
  return MultiList().GetTcpServerError(id);
}
std::string Multi_GetTcpServerDataCounts(int id) {
  return MultiList().GetTcpServerDataCounts(id);
}
std::uint16_t Multi_GetTcpServerDataPort(int id) {
  return MultiList().GetTcpServerDataPort(id);
}
std::string Multi_GetTcpServerIPAndPort(int id) {
  return MultiList().GetTcpServerIPAndPort(id);
}
void Multi_TcpReportLog(int id, std::string_view text, int logType) {
  MultiList().TcpReportLog(id, text, logType);
}
// The handler is moved into the list, so the caller's copy is left empty.
int Multi_SetTcpAppDataCallback(int id, TQV_OnAppData handler) {
  return MultiList().SetTcpAppDataCallback(id, std::move(handler));
}

}  // namespace zyn
