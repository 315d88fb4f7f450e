/*
 * Stands in for the device door with no hardware. Public fields script the answers, and a test
 * sets them before the code under test runs. Opens, sent commands, named calls and the calibration
 * text are recorded under one mutex, and copies are read back through the accessors. Reports come
 * from two separate FIFO queues: text answers for GetReportEx and structured records for
 * GetReportStruct. Each read pops one entry, and both queues count toward PendingReports.
 */
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/IMulti.h"

namespace zyn::test {

// The Multi_ door without devices: it records every open string and every command's bytes and
// answers with scripted results. Thread-safe, so that threads may share it.
class FakeMulti final : public IMulti {
 public:
  // One scripted answer to OpenConnectionEx; Text replaces the caller's connection string only
  // when Result is a failure.
  struct TOpenResult {
    int Result = kMultiOk;
    std::string Text;
  };
  // One answer of GetReportEx; the structured path takes `Record` instead.
  struct TScriptedReport {
    int Result = kMultiOk;
    std::string Text;
    // -1 is also what GetReportEx hands out when nothing is scripted.
    std::int64_t DeviceMs = -1;
  };

  // ----- scripts -----
  // Results of the next opens, in order; an empty script opens.
  std::deque<TOpenResult> openResults;
  // Returned by every SendCommand; a failure also replaces the command text with sendError.
  int sendResult = kMultiOk;
  std::string sendError = "refused";
  // Makes SendCommand throw before it records the command.
  bool sendThrows = false;
  bool isFile = false;
  // Returned as is by GetUserID.
  int userId = 255;
  std::int64_t serialNumber = -1;
  std::string ipAddress;
  std::int32_t calibFactor = 8;
  int calibrationResult = kMultiOk;
  int wbrResult = kMultiOk;
  int firmwareVersion = 120;
  int serverStartResult = kMultiOk;
  // Reported back only when StartTcpServer succeeds and was asked for port 0.
  std::uint16_t serverActualPort = 5000;
  int serverStopResult = kMultiOk;
  std::string serverError = "port in use";
  std::uint16_t dataPort = 0;
  std::string outputPathError;
  std::string debugLogError;
  // Looked up by serial number; ModifyDeviceInfo edits these entries in place.
  std::map<std::uint32_t, TQV_DeviceInfo> deviceInfos;
  std::uint16_t hardFeature = 0;
  int deviceStartState = 0;
  int readWBRResult = kMultiOk;

  // Reports handed out in order; an empty script answers "no report" (result 1, empty text,
  // or an empty record).
  void ScriptReport(int result, std::string text, std::int64_t deviceMs = -1) {
    const std::lock_guard<std::mutex> guard(FLock);
    FReports.push_back({result, std::move(text), deviceMs});
  }
  // Structured records use a queue of their own, separate from the text reports.
  void ScriptRecord(const TQV_ReportStruct& record) {
    const std::lock_guard<std::mutex> guard(FLock);
    FRecords.push_back(record);
  }
  // Counts both queues, so zero means every text report and every record was handed out.
  std::size_t PendingReports() const {
    const std::lock_guard<std::mutex> guard(FLock);
    return FReports.size() + FRecords.size();
  }
  int ReportCalls() const {
    const std::lock_guard<std::mutex> guard(FLock);
    return FReportCalls;
  }
  int ReadWBRCalls() const {
    const std::lock_guard<std::mutex> guard(FLock);
    return FReadWBRCalls;
  }

  // ----- records -----
  std::vector<std::string> Opens() const { return Locked(FOpens); }
  std::vector<std::string> Sent() const { return Locked(FSent); }
  std::vector<std::string> Calls() const { return Locked(FCalls); }
  std::string Calibration() const { return Locked(FCalibration); }
  // Leaves the calibration text, the counters and all scripts as they are.
  void ClearRecords() {
    const std::lock_guard<std::mutex> guard(FLock);
    FOpens.clear();
    FSent.clear();
    FCalls.clear();
  }

  // Ids start at 0 and rise by one per call.
  int NewSource() override { return FNextId++; }
  void SetReceiveEvent(std::shared_ptr<TQV_Event> event, bool) override {
    const std::lock_guard<std::mutex> guard(FLock);
    FReceiveEvent = std::move(event);
  }
  std::shared_ptr<TQV_Event> ReceiveEvent() const {
    const std::lock_guard<std::mutex> guard(FLock);
    return FReceiveEvent;
  }
  void SetDemoOptions(bool, bool) override { Call("SetDemoOptions"); }
  // The open string is recorded before a failure overwrites it, so Opens keeps what the caller
  // passed.
  int OpenConnectionEx(int, std::string& connection, bool, bool) override {
    const std::lock_guard<std::mutex> guard(FLock);
    FOpens.push_back(connection);
    // With no scripted result left, every open succeeds and leaves the connection string
    // untouched.
    if (openResults.empty()) return kMultiOk;
    const TOpenResult result = openResults.front();
    openResults.pop_front();
    if (result.Result != kMultiOk) connection = result.Text;
    return result.Result;
  }
  void CloseConnection(int) override { Call("CloseConnection"); }
  int GetReportEx(int, std::string& text, std::int64_t& deviceMs) override {
    const std::lock_guard<std::mutex> guard(FLock);
    ++FReportCalls;
    // Clears both outputs first, so an empty queue answers kMultiOk with empty text and deviceMs
    // -1.
    text.clear();
    deviceMs = -1;
    if (FReports.empty()) return kMultiOk;
    TScriptedReport& report = FReports.front();
    // Assigned, not moved: the session's buffer keeps its storage as the real door's does.
    text.assign(report.Text);
    deviceMs = report.DeviceMs;
    const int result = report.Result;
    FReports.pop_front();
    return result;
  }
  // Clear() runs first, so an empty record queue leaves the caller an empty record.
  void GetReportStruct(TQV_ReportStruct& out, int) override {
    const std::lock_guard<std::mutex> guard(FLock);
    ++FReportCalls;
    out.Clear();
    if (FRecords.empty()) return;
    out = FRecords.front();
    FRecords.pop_front();
  }
  // The command is recorded before a failure replaces it with sendError; a throw happens before
  // recording, so Sent lacks that command.
  int SendCommand(int, std::string& cmd) override {
    const std::lock_guard<std::mutex> guard(FLock);
    if (sendThrows) throw std::runtime_error("link gone");
    FSent.push_back(cmd);
    if (sendResult != kMultiOk) cmd = sendError;
    return sendResult;
  }
  int RequestConnectedUser(int) override { return kMultiOk; }
  int ResetDevice(int) override { return kMultiOk; }
  // Counts calls whatever result is scripted.
  int ReadWBRData(int) override {
    const std::lock_guard<std::mutex> guard(FLock);
    ++FReadWBRCalls;
    return readWBRResult;
  }
  int SetWBRData(int, std::string_view text) override {
    // Recorded as one string, for example "SetWBRData " followed by the text.
    Call("SetWBRData " + std::string(text));
    return wbrResult;
  }
  // Keeps only the latest text; each call overwrites the one before.
  int SetCalibrationData(int, std::string_view text) override {
    const std::lock_guard<std::mutex> guard(FLock);
    FCalibration = text;
    return calibrationResult;
  }
  std::uint32_t GetBufferAmount(int) override { return 0; }
  int GetBufferAmounts(int, std::uint32_t&, std::uint32_t&) override { return kMultiOk; }
  std::uint32_t GetTransmitBufferAmount(int) override { return 0; }
  int GetUserID(int) override { return userId; }
  bool IsFileDevice(int) override { return isFile; }
  std::uint16_t GetHardFeature(int) override { return hardFeature; }
  int GetFirmwareVersion(int) override { return firmwareVersion; }
  std::int64_t GetSerialNumber(int) override { return serialNumber; }
  int GetDeviceStartState(int) override { return deviceStartState; }
  std::string GetDeviceIPAddress(int) override { return ipAddress; }
  std::int32_t GetCalibFactorFloatToInt(int) override {
    Call("GetCalibFactorFloatToInt");
    return calibFactor;
  }
  int SetCalibFactorFloatToInt(int, std::int32_t) override { return kMultiOk; }
  int SetDecimalSeparator(int, char) override { return kMultiOk; }
  int Send7016(int, bool) override { return kMultiOk; }
  std::optional<TQV_DeviceInfo> GetDeviceInfo(std::uint32_t serial) override {
    const std::lock_guard<std::mutex> guard(FLock);
    const auto found = deviceInfos.find(serial);
    if (found == deviceInfos.end()) return std::nullopt;
    return found->second;
  }
  // The change runs while FLock is held, so it must not call back into this fake, or the
  // non-recursive mutex deadlocks.
  bool ModifyDeviceInfo(std::uint32_t serial,
                        const std::function<void(TQV_DeviceInfo&)>& change) override {
    const std::lock_guard<std::mutex> guard(FLock);
    const auto found = deviceInfos.find(serial);
    if (found == deviceInfos.end()) return false;
    change(found->second);
    return true;
  }
  int DebugFlags(int, bool, bool) override { return kMultiOk; }
  std::string SetOutputPath(int, std::string) override { return outputPathError; }
  std::string SetDebugLog(int, bool, const std::string&, bool) override { return debugLogError; }
  std::string SetDebugLogStream(int, bool, const std::string&, bool) override { return {}; }
  std::string GetDebugFilename(int) override { return {}; }
  int SetDebugLimit(int, TLogLimitType, std::uint32_t) override { return kMultiOk; }
  int StartSaveBinaryData(int, const std::string&) override { return kMultiOk; }
  int StopSaveBinaryData(int) override { return kMultiOk; }
  int StartSaveReportData(int, const std::string&) override { return kMultiOk; }
  int StopSaveReportData(int) override { return kMultiOk; }
  // The call is recorded even when it fails; port 0 asks for any port. With defaults, port 0 comes
  // back as 5000, while port 6000 stays 6000.
  int StartTcpServer(int, std::uint16_t& port) override {
    Call("StartTcpServer");
    if (serverStartResult == kMultiOk && port == 0) port = serverActualPort;
    return serverStartResult;
  }
  int StopTcpServer(int) override {
    Call("StopTcpServer");
    return serverStopResult;
  }
  std::string GetTcpServerError(int) override { return serverError; }
  std::string GetTcpServerDataCounts(int) override { return {}; }
  std::uint16_t GetTcpServerDataPort(int) override { return dataPort; }
  int SetTcpAppDataCallback(int, TQV_OnAppData) override { return kMultiOk; }

 private:
  // Copies the value while holding the lock, so a reader never sees a container being changed by
  // another thread.
  template <typename T>
  T Locked(const T& value) const {
    const std::lock_guard<std::mutex> guard(FLock);
    return value;
  }
  void Call(std::string name) {
    const std::lock_guard<std::mutex> guard(FLock);
    FCalls.push_back(std::move(name));
  }

  mutable std::mutex FLock;
  int FNextId = 0;
  std::shared_ptr<TQV_Event> FReceiveEvent;
  std::vector<std::string> FOpens;
  std::vector<std::string> FSent;
  std::vector<std::string> FCalls;
  std::string FCalibration;
  std::deque<TScriptedReport> FReports;
  std::deque<TQV_ReportStruct> FRecords;
  int FReportCalls = 0;
  int FReadWBRCalls = 0;
};

}  // namespace zyn::test
