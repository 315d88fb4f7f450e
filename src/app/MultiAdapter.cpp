/*
 * Implements IMulti by passing each call straight to the free Multi_ function of the same name,
 * with the same arguments in the same order and the result returned unchanged. The class holds no
 * state, so calls can go through any instance. Most calls are keyed by a session id; GetDeviceInfo
 * and ModifyDeviceInfo are keyed by a device serial number. GetDeviceIPAddress is the one method
 * that reshapes a result rather than forwarding it.
 */
#include "app/MultiAdapter.h"

#include <utility>

namespace zyn {

int TMultiAdapter::NewSource() {
  return Multi_NewSource();
}

// The shared_ptr is moved on, so this call adds no reference count of its own.
void TMultiAdapter::SetReceiveEvent(std::shared_ptr<TQV_Event> event, bool doResetEvent) {
  Multi_SetReceiveEvent(std::move(event), doResetEvent);
}

void TMultiAdapter::SetDemoOptions(bool digitalInputs, bool gtv) {
  Multi_SetDemoOptions(digitalInputs, gtv);
}

// `connection` is passed by non-const reference, so anything Multi_OpenConnectionEx writes into it
// reaches the caller.
int TMultiAdapter::OpenConnectionEx(int id, std::string& connection, bool blockingIO,
                                    bool contextMode) {
  return Multi_OpenConnectionEx(id, connection, blockingIO, contextMode);
}

void TMultiAdapter::CloseConnection(int id) {
  Multi_CloseConnection(id);
}

// `text` and `deviceMs` are references, so what Multi_GetReportEx writes into them reaches the
// caller; the int result is returned as is.
int TMultiAdapter::GetReportEx(int id, std::string& text, std::int64_t& deviceMs) {
  return Multi_GetReportEx(id, text, deviceMs);
}

// The output struct comes first and the id second, in the same order as Multi_GetReportStruct.
void TMultiAdapter::GetReportStruct(TQV_ReportStruct& out, int id) {
  Multi_GetReportStruct(out, id);
}

// `cmd` is a non-const reference, so changes made by Multi_SendCommand reach the caller.
int TMultiAdapter::SendCommand(int id, std::string& cmd) {
  return Multi_SendCommand(id, cmd);
}

int TMultiAdapter::RequestConnectedUser(int id) {
  return Multi_RequestConnectedUser(id);
}

int TMultiAdapter::ResetDevice(int id) {
  return Multi_ResetDevice(id);
}

int TMultiAdapter::ReadWBRData(int id) {
  return Multi_ReadWBRData(id);
}

int TMultiAdapter::SetWBRData(int id, std::string_view text) {
  return Multi_SetWBRData(id, text);
}

int TMultiAdapter::SetCalibrationData(int id, std::string_view text) {
  return Multi_SetCalibrationData(id, text);
}

std::uint32_t TMultiAdapter::GetBufferAmount(int id) {
  return Multi_GetBufferAmount(id);
}

int TMultiAdapter::GetBufferAmounts(int id, std::uint32_t& amount, std::uint32_t& highAmount) {
  return Multi_GetBufferAmounts(id, amount, highAmount);
}

std::uint32_t TMultiAdapter::GetTransmitBufferAmount(int id) {
  return Multi_GetTransmitBufferAmount(id);
}

int TMultiAdapter::GetUserID(int id) {
  return Multi_GetUserID(id);
}

bool TMultiAdapter::IsFileDevice(int id) {
  return Multi_IsFileDevice(id);
}

std::uint16_t TMultiAdapter::GetHardFeature(int id) {
  return Multi_GetHardFeature(id);
}

int TMultiAdapter::GetFirmwareVersion(int id) {
  return Multi_GetFirmwareVersion(id);
}

std::int64_t TMultiAdapter::GetSerialNumber(int id) {
  return Multi_GetSerialNumber(id);
}

int TMultiAdapter::GetDeviceStartState(int id) {
  return Multi_GetDeviceStartState(id);
}

// Reads the device facts from Multi_GetDevice and returns their IPAddress; when the call returns
// an empty result the answer is an empty string.
std::string TMultiAdapter::GetDeviceIPAddress(int id) {
  const auto facts = Multi_GetDevice(id);
  return facts ? facts->IPAddress : std::string();
}

std::int32_t TMultiAdapter::GetCalibFactorFloatToInt(int id) {
  return Multi_GetCalibFactorFloatToInt(id);
}

int TMultiAdapter::SetCalibFactorFloatToInt(int id, std::int32_t value) {
  return Multi_SetCalibFactorFloatToInt(id, value);
}

int TMultiAdapter::SetDecimalSeparator(int id, char separator) {
  return Multi_SetDecimalSeparator(id, separator);
}

int TMultiAdapter::Send7016(int id, bool on) {
  return Multi_Send7016(id, on);
}

// Keyed by serial number, not by session id; the optional is passed through as is.
std::optional<TQV_DeviceInfo> TMultiAdapter::GetDeviceInfo(std::uint32_t serialNumber) {
  return Multi_GetDeviceInfo(serialNumber);
}

int TMultiAdapter::DebugFlags(int id, bool reportLog, bool lowLevelLog) {
  return Multi_DebugFlags(id, reportLog, lowLevelLog);
}

// The path is taken by value and moved on, so a caller passing a temporary avoids a copy.
std::string TMultiAdapter::SetOutputPath(int id, std::string path) {
  return Multi_SetOutputPath(id, std::move(path));
}

std::string TMultiAdapter::SetDebugLog(int id, bool on, const std::string& debugId,
                                       bool errorsOnly) {
  return Multi_SetDebugLog(id, on, debugId, errorsOnly);
}

std::string TMultiAdapter::SetDebugLogStream(int id, bool on, const std::string& debugId,
                                             bool errorsOnly) {
  return Multi_SetDebugLogStream(id, on, debugId, errorsOnly);
}

std::string TMultiAdapter::GetDebugFilename(int id) {
  return Multi_GetDebugFilename(id);
}

int TMultiAdapter::SetDebugLimit(int id, TLogLimitType kind, std::uint32_t size) {
  return Multi_SetDebugLimit(id, kind, size);
}

int TMultiAdapter::StartSaveBinaryData(int id, const std::string& debugId) {
  return Multi_StartSaveBinaryData(id, debugId);
}

int TMultiAdapter::StopSaveBinaryData(int id) {
  return Multi_StopSaveBinaryData(id);
}

int TMultiAdapter::StartSaveReportData(int id, const std::string& debugId) {
  return Multi_StartSaveReportData(id, debugId);
}

int TMultiAdapter::StopSaveReportData(int id) {
  return Multi_StopSaveReportData(id);
}

// `port` is a reference, so a value written by Multi_StartTcpServer reaches the caller.
int TMultiAdapter::StartTcpServer(int id, std::uint16_t& port) {
  return Multi_StartTcpServer(id, port);
}

int TMultiAdapter::StopTcpServer(int id) {
  return Multi_StopTcpServer(id);
}

std::string TMultiAdapter::GetTcpServerError(int id) {
  return Multi_GetTcpServerError(id);
}

std::string TMultiAdapter::GetTcpServerDataCounts(int id) {
  return Multi_GetTcpServerDataCounts(id);
}

std::uint16_t TMultiAdapter::GetTcpServerDataPort(int id) {
  return Multi_GetTcpServerDataPort(id);
}

// The handler is taken by value and moved into Multi_SetTcpAppDataCallback.
int TMultiAdapter::SetTcpAppDataCallback(int id, TQV_OnAppData handler) {
  return Multi_SetTcpAppDataCallback(id, std::move(handler));
}

// The `change` callback is handed on by reference; whether and when it runs is up to
// Multi_ModifyDeviceInfo, whose bool is returned.
bool TMultiAdapter::ModifyDeviceInfo(std::uint32_t serialNumber,
                                     const std::function<void(TQV_DeviceInfo&)>& change) {
  return Multi_ModifyDeviceInfo(serialNumber, change);
}

}  // namespace zyn
