#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "source/MultiSource.h"

namespace zyn {

// The Multi_ calls a session makes, as one seam: the application calls TMultiAdapter, tests a
// recording fake. Every call addresses the source by its id and follows the Multi_ function of
// the same name.
class IMulti {
 public:
  virtual ~IMulti() = default;

  virtual int NewSource() = 0;
  // The event every device sets when bytes arrive; the report thread waits on it.
  virtual void SetReceiveEvent(std::shared_ptr<TQV_Event> event, bool doResetEvent) = 0;
  virtual void SetDemoOptions(bool digitalInputs, bool gtv) = 0;

  // On failure `connection` becomes the reason.
  virtual int OpenConnectionEx(int id, std::string& connection, bool blockingIO,
                               bool contextMode) = 0;
  virtual void CloseConnection(int id) = 0;
  virtual int GetReportEx(int id, std::string& text, std::int64_t& deviceMs) = 0;
  virtual void GetReportStruct(TQV_ReportStruct& out, int id) = 0;
  // On a result other than 1 `cmd` becomes the reason.
  virtual int SendCommand(int id, std::string& cmd) = 0;
  virtual int RequestConnectedUser(int id) = 0;
  virtual int ResetDevice(int id) = 0;
  virtual int ReadWBRData(int id) = 0;
  virtual int SetWBRData(int id, std::string_view text) = 0;
  virtual int SetCalibrationData(int id, std::string_view text) = 0;

  virtual std::uint32_t GetBufferAmount(int id) = 0;
  virtual int GetBufferAmounts(int id, std::uint32_t& amount, std::uint32_t& highAmount) = 0;
  virtual std::uint32_t GetTransmitBufferAmount(int id) = 0;
  virtual int GetUserID(int id) = 0;
  virtual bool IsFileDevice(int id) = 0;
  virtual std::uint16_t GetHardFeature(int id) = 0;
  virtual int GetFirmwareVersion(int id) = 0;
  virtual std::int64_t GetSerialNumber(int id) = 0;
  virtual int GetDeviceStartState(int id) = 0;
  // The IP address of the source's open device; empty when it has none.
  virtual std::string GetDeviceIPAddress(int id) = 0;
  virtual std::int32_t GetCalibFactorFloatToInt(int id) = 0;
  virtual int SetCalibFactorFloatToInt(int id, std::int32_t value) = 0;
  virtual int SetDecimalSeparator(int id, char separator) = 0;
  virtual int Send7016(int id, bool on) = 0;

  // The device information entry of a serial number, and changes to its nominal frequencies
  // and user names; false when there is no entry.
  virtual std::optional<TQV_DeviceInfo> GetDeviceInfo(std::uint32_t serialNumber) = 0;
  virtual bool ModifyDeviceInfo(std::uint32_t serialNumber,
                                const std::function<void(TQV_DeviceInfo&)>& change) = 0;

  virtual int DebugFlags(int id, bool reportLog, bool lowLevelLog) = 0;
  virtual std::string SetOutputPath(int id, std::string path) = 0;
  virtual std::string SetDebugLog(int id, bool on, const std::string& debugId, bool errorsOnly) = 0;
  virtual std::string SetDebugLogStream(int id, bool on, const std::string& debugId,
                                        bool errorsOnly) = 0;
  virtual std::string GetDebugFilename(int id) = 0;
  virtual int SetDebugLimit(int id, TLogLimitType kind, std::uint32_t size) = 0;
  virtual int StartSaveBinaryData(int id, const std::string& debugId) = 0;
  virtual int StopSaveBinaryData(int id) = 0;
  virtual int StartSaveReportData(int id, const std::string& debugId) = 0;
  virtual int StopSaveReportData(int id) = 0;

  virtual int StartTcpServer(int id, std::uint16_t& port) = 0;
  virtual int StopTcpServer(int id) = 0;
  virtual std::string GetTcpServerError(int id) = 0;
  virtual std::string GetTcpServerDataCounts(int id) = 0;
  virtual std::uint16_t GetTcpServerDataPort(int id) = 0;
  virtual int SetTcpAppDataCallback(int id, TQV_OnAppData handler) = 0;
};

}  // namespace zyn
