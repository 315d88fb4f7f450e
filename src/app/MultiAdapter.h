/*
 * Declares TMultiAdapter, the IMulti implementation whose every override forwards to the Multi_
 * function of the same name. Code that holds an IMulti reaches the Multi_ functions through it,
 * and another IMulti can take its place. The class adds no fields and no methods beyond the
 * overrides, so it has no state of its own.
 */
#pragma once

#include "app/IMulti.h"

namespace zyn {

// The sessions' door to the real Multi_ functions.
class TMultiAdapter : public IMulti {
 public:
  // The int returned is whatever Multi_NewSource returns.
  int NewSource() override;
  void SetReceiveEvent(std::shared_ptr<TQV_Event> event, bool doResetEvent) override;
  void SetDemoOptions(bool digitalInputs, bool gtv) override;
  // The non-const string reference lets the open call write back into `connection`.
  int OpenConnectionEx(int id, std::string& connection, bool blockingIO, bool contextMode) override;
  void CloseConnection(int id) override;
  // The reference parameters are outputs the callee can write; the int is its status as returned.
  int GetReportEx(int id, std::string& text, std::int64_t& deviceMs) override;
  void GetReportStruct(TQV_ReportStruct& out, int id) override;
  int SendCommand(int id, std::string& cmd) override;
  int RequestConnectedUser(int id) override;
  int ResetDevice(int id) override;
  int ReadWBRData(int id) override;
  int SetWBRData(int id, std::string_view text) override;
  int SetCalibrationData(int id, std::string_view text) override;
  std::uint32_t GetBufferAmount(int id) override;
  int GetBufferAmounts(int id, std::uint32_t& amount, std::uint32_t& highAmount) override;
  std::uint32_t GetTransmitBufferAmount(int id) override;
  int GetUserID(int id) override;
  bool IsFileDevice(int id) override;
  std::uint16_t GetHardFeature(int id) override;
  int GetFirmwareVersion(int id) override;
  std::int64_t GetSerialNumber(int id) override;
  int GetDeviceStartState(int id) override;
  // Returns an empty string when no device facts are found for the id.
  std::string GetDeviceIPAddress(int id) override;
  std::int32_t GetCalibFactorFloatToInt(int id) override;
  int SetCalibFactorFloatToInt(int id, std::int32_t value) override;
  int SetDecimalSeparator(int id, char separator) override;
  int Send7016(int id, bool on) override;
  // These two are keyed by a serial number rather than a session id.
  std::optional<TQV_DeviceInfo> GetDeviceInfo(std::uint32_t serialNumber) override;
  bool ModifyDeviceInfo(std::uint32_t serialNumber,
                        const std::function<void(TQV_DeviceInfo&)>& change) override;
  int DebugFlags(int id, bool reportLog, bool lowLevelLog) override;
  std::string SetOutputPath(int id, std::string path) override;
  std::string SetDebugLog(int id, bool on, const std::string& debugId, bool errorsOnly) override;
  std::string SetDebugLogStream(int id, bool on, const std::string& debugId,
                                bool errorsOnly) override;
  std::string GetDebugFilename(int id) override;
  int SetDebugLimit(int id, TLogLimitType kind, std::uint32_t size) override;
  int StartSaveBinaryData(int id, const std::string& debugId) override;
  int StopSaveBinaryData(int id) override;
  int StartSaveReportData(int id, const std::string& debugId) override;
  int StopSaveReportData(int id) override;
  int StartTcpServer(int id, std::uint16_t& port) override;
  int StopTcpServer(int id) override;
  std::string GetTcpServerError(int id) override;
  std::string GetTcpServerDataCounts(int id) override;
  std::uint16_t GetTcpServerDataPort(int id) override;
  // The handler is taken by value so it can be moved on.
  int SetTcpAppDataCallback(int id, TQV_OnAppData handler) override;
};

}  // namespace zyn
