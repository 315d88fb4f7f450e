#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "alarms/ClockAlarm.h"
#include "app/App_Sessions.h"
#include "data/GTV_DataManagement.h"
#include "data/QDM_DataManagement.h"
#include "device/core/QV_Header.h"
#include "device/core/QV_WBRSettings.h"
#include "logging/SamplerSessionInfo.h"

namespace zyn {

// The session of one counter: it opens and closes the counter through the Multi_ door, sends
// the user's commands byte for byte, keeps what the device said about itself and owns the
// counter and GTV stores. A GTV copy shares both stores and never closes the source.
class TQVSessionItem final : public TSessionItem, public TSamplerSessionInfo {
 public:
  static constexpr std::size_t kMaxOpenStringBytes = 1023;
  static constexpr int kFDICards = 8;
  static constexpr int kFDIBits = 32;
  static constexpr std::uint8_t kNoUserId = 255;
  static constexpr int kNoHeader = 0x10000;
  static constexpr std::uint8_t kUnknownMode = 255;

  // Construction goes through Create and CopyGTVPart.
  struct TPassKey {
    explicit TPassKey() = default;
  };

  static std::shared_ptr<TQVSessionItem> Create(const TSessionEnv& env, int aLogId, int aIndex);
  // A copy that shows the GTV part; the two are linked to each other.
  std::shared_ptr<TQVSessionItem> CopyGTVPart();

  TQVSessionItem(TPassKey, const TSessionEnv& env, int aLogId, int aIndex);
  TQVSessionItem(TPassKey, TQVSessionItem& original);
  ~TQVSessionItem() override;

  // ----- TSessionItem -----
  void SetChannelData(const TQV_ChannelData& table) override;
  void SetLogId(int value) override;
  std::uint32_t GetSerialNumber() override;
  void AddError(int code, int subCode, const std::string& text) override;
  void AddInfo(int code, int subCode, const std::string& text) override;
  void AddWarning(int code, int subCode, const std::string& text) override;
  void UpdateOptions(int what) override;
  void SetCommand(const std::string& cmd, const std::string& cmdText) override;
  std::string Debug(bool value) override;
  void DebugFlags(bool report, bool lowLevel) override;
  std::string SetDebugPath(const std::string& value) override;
  std::string OpenDevice() override;
  void CloseDevice(bool stopServer) override;
  bool GetReport() override;
  void TakeConnectionChoice(const TConnectionChoice& choice) override;
  void ReadSettings(TAppSettings& settings, const std::string& prefix) override;
  void SaveSettings(TAppSettings& settings, const std::string& prefix) override;

  // ----- connection and commands -----
  int MultiId() const { return FMultiId; }
  // Opens a closed session whose open string names the device that appeared.
  void CheckUsbAttached(const std::string& serialNumberString);
  bool SendCommand(const std::string& bytes);
  bool UpdateLocalServer(bool run, std::uint16_t port);
  std::string SetDebugStream(bool value);
  // The device layer's two test data files; false (flag unchanged) when it refuses.
  bool SetSaveBinaryData(bool value);
  bool SetSaveReportData(bool value);
  bool SaveBinaryData() const { return FSaveBinaryData.load(); }
  bool SaveReportData() const { return FSaveReportData.load(); }
  // Takes what clients of the local TCP data server send; registered when the server starts.
  void SetOnTcpAddData(TQV_OnAppData handler);
  void SetDecimalSeparator(char separator);
  void BeginUpdate();
  void EndUpdate();

  // ----- calibration of the GTV part -----
  void ReadDeviceCalibration();
  void SetCalibrationData(const TCalibrationData& data);
  void SetUseDeviceCalibration(bool value);
  // False when the device did not take the values (error 95 tells why).
  bool UserChangedDeviceCalibration(const TCalibrationData& data);
  // An error text, empty when the device took the values.
  std::string TransmitDeviceCalibrationData(const TCalibrationData& data);
  bool CheckCalibrationRange(double& value);
  std::int32_t CalibFactorFloatToInt();
  void SetCalibFactorFloatToInt(std::int32_t value);

  // ----- nominal frequencies, serial number, linear combinations -----
  double GetNomFreq(int kanal) const;
  void SetNomFreq(int kanal, double value);
  void UpdateNominalFrequencies();
  bool TransformLinComb(TAppSettings& settings, int& virtLC1, int& virtLC2);

  // ----- high-resolution (WBR) channels -----
  // Transmits settings that differ from the stored ones; true when nothing had to go or the
  // device took them.
  bool SetWBRSettings(const TWBRSettings& settings);
  TWBRSetting GetWBRSetting(int kanal) const;
  bool GetWBRSettingsChanged(const TWBRSettings& settings) const;

  // ----- queries -----
  int GetConnectionType() const { return ConnectionType(); }
  int GetUserId() const;
  std::uint32_t GetBufferAmount() const;
  bool GetBufferAmounts(std::uint32_t& amount, std::uint32_t& highAmount) const;
  int GetFirmwareVersion() const;
  std::string GetTcpServerDataCounts() const;
  // Network-module counters: computed by the store from the assumed buffer size.
  std::uint32_t GetTransmitBufferAmount() const;
  bool HasFRam() const;
  bool IsModeGTVdiffEnabled() const { return FGTV->ChannelCount() > 1; }
  // Read and cleared.
  bool GetDeviceInterruptedError() { return FDeviceInterruptedError.exchange(false); }
  std::uint16_t HardFeature() const { return FHardFeature.load(); }
  void SetHardFeature(std::uint16_t value) { FHardFeature.store(value); }
  bool RequestConnectedUsers();
  bool ResetDevice();
  std::uint8_t Mode() const { return FMode.load(); }
  void SetMode(std::uint8_t mode) { FMode.store(mode); }
  int IntervalIndex() const { return FIntervalIndex.load(); }
  bool IsRawMode() const;
  bool IsModeAverage() const;
  bool IsModeFrequencyEnabled() const;
  bool IsModePhaseEnabled() const;
  bool IsModePhaseDiffEnabled() const;
  bool IsModeRawDataEnabled() const;
  bool GetIsRawAvg() const { return FMode.load() == 7; }
  bool IsESP() const { return FIsESP.load(); }
  void SetIsESP(bool value) { FIsESP.store(value); }
  bool PPIcmdSent() const { return FPPIcmdSent.load(); }
  bool WaitBufferCleared() const { return FWaitBufferCleared.load(); }
  bool WaitWBRData() const { return FWaitWBRData.load(); }
  bool WaitRawTimestamp() const { return FWaitRawTimestamp.load(); }
  bool SerialNumberOk() const { return FSerialNumberOk.load(); }
  bool RawAvg() const { return FRawAvg.load(); }
  bool ClearBufferOnStart() const { return FClearBufferOnStart.load(); }
  bool UseDeviceCalibration() const { return FUseDeviceCalibration.load(); }
  // The session's byte-stream log ("Source Stream File").
  bool DebugStream() const { return FDebugStream.load(); }
  bool RunLocalTcpServer() const { return FRunLocalTcpServer.load(); }
  std::uint16_t LocalTcpServerPort() const { return FLocalTcpServerPort.load(); }
  std::uint8_t UserIdINI() const { return FUserIdINI.load(); }
  std::uint16_t DataPortINI() const { return FDataPortINI.load(); }
  std::uint32_t ESPUserBufferSize() const { return FESPUserBufferSize.load(); }
  double QDMDateTimeStart() const { return FQDMDateTimeStart.load(); }
  void SetQDMDateTimeStart(double value) { FQDMDateTimeStart.store(value); }
  std::shared_ptr<TQDM_DataManagement> QDM_DM() const { return FQDM; }
  std::shared_ptr<TGTV_DataManagement> GTV_DM() const { return FGTV; }
  std::shared_ptr<TQVSessionItem> LinkedSession() const { return FLinkedSession.lock(); }
  TClockAlarmDefs& ClockAlarm() { return *FClockAlarm; }
  // Names and colours of the GTV channels and of the GTV virtual channels; a GTV copy keeps
  // its own tables, so the caller sets both sessions of a pair.
  TQV_ChannelData GTVChannelData() const;
  void SetGTVChannelData(const TQV_ChannelData& table);
  TQV_ChannelData VirtualGTVChannelData() const;
  void SetVirtualGTVChannelData(const TQV_ChannelData& table);
  std::string VirtualGTVDescription() const;
  void SetVirtualGTVDescription(const std::string& text);
  std::string FDIName(int card, int bit) const;
  void SetFDIName(int card, int bit, const std::string& name);

  // ----- report evaluation (report thread) -----
  // One status report: version, hardware features, calibration, WBR data, re-sync, errors.
  void ThreadEvent_Report(int code, std::string_view text);
  // Turns a read error into a message; code 22 after a write error first tries a reopen.
  void ThreadEvent_GetReportError(int code, int result, const std::string& text);
  void SetDataHeader(int header, bool reportChanges, bool from7020);
  void ResetWaitBufferCleared();
  void ResetWaitWBRData();
  void QDMtimePlausibilityCheck();
  std::int64_t DeviceMs() const { return FDeviceMs.load(); }
  double QDMDateTime() const { return FQDMDateTime.load(); }
  int DataHeader() const { return FDataHeader.load(); }
  int OldHeader() const { return FOldHeader.load(); }
  int PPIindex() const { return FPPIindex.load(); }
  std::string PPIText() const;
  std::uint8_t Scrambler() const { return FScrambler.load(); }
  std::string ScramblerName() const;
  bool HasPPI() const { return FHasPPI.load(); }
  bool QDMonly() const { return FQDMonly.load(); }
  bool GTVonly() const { return FGTVonly.load(); }
  bool ReferenceClockError() const { return FReferenceClockError.load(); }
  bool ReportDataDuringReferenceClockError() const {
    return FReportDataDuringReferenceClockError.load();
  }
  void SetReportDataDuringReferenceClockError(bool value) {
    FReportDataDuringReferenceClockError.store(value);
  }
  bool PLLError() const { return FPLLError.load(); }
  int PLLokCount() const { return FPLLokCount.load(); }
  int OverflowCounter() const { return FOverflowCounter.load(); }
  double RemainTime() const { return FRemainTime.load(); }
  bool WBRSettingsSet() const { return FWBRSettingsSet.load(); }
  // The device sends its GTV data as its clock.
  bool IsRTC() const { return FIsRTC.load(); }
  void SetIsRTC(bool value) { FIsRTC.store(value); }
  void SetPhaDiffReset(bool value) { FPhaDiffReset.store(value); }
  std::string VersionString() const;
  std::string BufNo7015() const;
  std::string BufNo7000() const;

  // ----- TSamplerSessionInfo -----
  int Index() const override { return TSessionItem::Index(); }
  bool IsCopy() const override { return TSessionItem::IsCopy(); }
  int SessionType() const override { return TSessionItem::SessionType(); }
  bool IsGTVSession() const override { return IsCopy(); }
  int IntervalMs() const override { return GetIntervalMs(); }
  std::uint32_t SerialNumber() const override { return StoredSerialNumber(); }
  TDateTime DeviceDateTime() const override;
  int ChannelCount(TSamplerChannelKind kind) const override;
  std::string ChannelName(TSamplerChannelKind kind, int channel) const override;
  int FDICount() const override;
  std::string FriendlyName() const override { return TSessionItem::FriendlyName(); }
  std::string ConnectionString() const override { return OpenString(); }
  std::string ModeText() const override;
  std::string IntervalText() const override;
  std::string ScramblerText() const override;
  std::array<double, kGTVCalibrationCount> GTVCalibration() const override;
  void AddSamplerLogTypes(std::uint32_t value) override;
  void ResetSamplerLogTypes() override;

 protected:
  void CreateStores() override;

 private:
  struct TOpenAttempt {
    std::string Connection;
    bool StoredUserId = false;
  };

  std::uint8_t EffectiveMode() const;
  TOpenAttempt BuildConnection(bool withStoredUserId) const;
  std::string OpenLocked();
  void CloseLocked(bool stopServer);
  void SendStartCommands(const std::string& connection);
  bool SendByte(std::uint8_t byte);
  void SetRawInterval(int index);
  void StartLocalTcpServer();
  void StopLocalTcpServer();
  void Sync(int what, int code = 0, int aInt = 0);
  void TellSampler(int what);
  void Message(int code, int subCode, const std::string& text, TMsgType type);
  void WireStoreEvents();
  void ReadCounterKeys(TAppSettings& settings, const std::string& prefix);
  void ReadFDINames(TAppSettings& settings, const std::string& prefix);
  void SaveFDINames(TAppSettings& settings, const std::string& prefix) const;
  bool IsDemo() const;

  // Report evaluation (ZYN_SessionReports.cpp).
  const Clock& SessionClock() const;
  bool ReadReport();
  bool ReadReportStruct();
  void TakeDeviceTime(std::int64_t deviceMs, bool textReport);
  bool HandleReadResult(int result, const std::string& text);
  bool HandleStructError(TQV_Result error, const std::string& text);
  bool ReopenAfterWriteError();
  void ReportAuswerten(std::string_view line);
  void ReportAuswertenStruct(const TQV_ReportStruct& report);
  // The evaluation of both paths; `record` is set on the structured path.
  void Evaluate(std::string_view line, const TQV_ReportStruct* record);
  bool IgnoredWhileWaiting(std::uint16_t code, std::string_view line, std::string_view payload);
  void CheckWBRTimeout();
  void NoteOverflowFlag(std::uint16_t rawCode);
  void TakeStartTime(std::uint16_t code);
  void Dispatch(std::uint16_t code, std::string_view line, std::string_view payload,
                const TQV_ReportStruct* record);
  void TakeTimeStamp(std::uint16_t code, std::string_view payload);
  void CheckRawTimestamp();
  void TakeHeaderChange(std::string_view line, std::string_view payload);
  void DataReport(std::uint16_t code, std::string_view line, const TQV_ReportStruct* record);
  void PublishDeviceTimeText();
  void TakeVersion(std::string_view text);
  void TakeHardFeature(std::uint16_t features, bool viaReport);
  void RequestWBRData(int firmware, std::uint16_t features, bool simulator);
  void TakeHardFeatureReport(std::string_view payload);
  void TakeDeviceCalibration(std::string_view text);
  void AddDeviceWBRData(std::string_view line);
  void TakeConnectedUsers(std::string_view payload);
  void ApplyMode(const TQVHeader& header, bool reportChanges, bool& rawSwitched);
  std::uint16_t ApplyInterval(const TQVHeader& header, bool reportChanges, bool from7020);
  void ApplyPPI(const TQVHeader& header, bool reportChanges);
  void ApplyScrambler(const TQVHeader& header, bool reportChanges);
  void EnableLogStringsWhenReady(std::string_view logText);
  void FormatLogTime(std::string& out, std::string& format, double value) const;

  const int FMultiId;
  std::shared_ptr<TQDM_DataManagement> FQDM;
  std::shared_ptr<TGTV_DataManagement> FGTV;
  std::shared_ptr<TClockAlarmDefs> FClockAlarm;
  std::weak_ptr<TQVSessionItem> FLinkedSession;
  // Serialises open, close and auto-open; never held across a report call.
  std::mutex FConnectionLock;

  std::atomic<std::int32_t> FCalibFactorFloatToInt{-1};
  std::atomic<bool> FPPIcmdSent{false};
  std::atomic<bool> FDebugStream{false};
  std::atomic<bool> FClearBufferOnStart{true};
  std::atomic<bool> FIsESP{false};
  std::atomic<bool> FRef20MHz{false};
  std::atomic<bool> FSerialNumberOk{false};
  std::atomic<std::uint32_t> FESPUserBufferSize{0x80000};
  std::atomic<bool> FDeviceInterruptedError{false};
  std::atomic<std::uint16_t> FHardFeature{0};
  std::atomic<int> FDemoChannels{4};
  std::atomic<int> FDemoMode{1};
  std::atomic<int> FDemoRate{9};
  std::atomic<bool> FDemoFDI{true};
  std::atomic<bool> FDemoGTV{true};
  std::atomic<double> FQDMDateTimeStart;
  std::atomic<double> FIniDateTime;
  std::atomic<bool> FQDMtimeCheckNeeded{false};
  std::atomic<int> FOldHeader{kNoHeader};
  std::atomic<bool> FRunLocalTcpServer{false};
  std::atomic<std::uint16_t> FLocalTcpServerPort{0};
  std::atomic<bool> FUseDeviceCalibration{false};
  std::atomic<bool> FGTVCalibrationSet{false};
  std::atomic<int> FIntervalIndex{-1};
  std::atomic<std::uint8_t> FMode{kUnknownMode};
  std::atomic<bool> FRawAvg{false};
  std::atomic<int> FRawIntervalIndex{-1};
  std::atomic<std::uint16_t> FDataPortINI{0};
  std::atomic<std::uint8_t> FUserIdINI{kNoUserId};
  std::atomic<int> FUpdateCounter{0};
  std::atomic<char> FDecSep{','};
  std::atomic<bool> FReportStruct{false};
  std::atomic<bool> FWaitBufferCleared{false};
  std::atomic<bool> FWaitWBRData{false};
  std::atomic<bool> FWaitRawTimestamp{false};
  std::atomic<bool> FPhaDiffReset{false};
  std::atomic<int> FTransmittedFDIs{0};
  std::atomic<int> FTransmittedGTVs{0};
  std::atomic<bool> FSaveBinaryData{false};
  std::atomic<bool> FSaveReportData{false};
  // Report evaluation state; the report thread writes, any thread may read.
  std::atomic<std::int64_t> FDeviceMs{-1};
  std::atomic<double> FQDMDateTime{std::numeric_limits<double>::quiet_NaN()};
  std::atomic<int> FDeviceStartState{0};
  std::atomic<int> FHeader{kNoHeader};
  std::atomic<int> FDataHeader{kNoHeader};
  std::atomic<std::int64_t> FWaitWBRTicks{-1};
  std::atomic<int> FWaitWBRCount{0};
  std::atomic<int> FOverflowCounter{0};
  std::atomic<bool> FReferenceClockError{false};
  std::atomic<bool> FReportDataDuringReferenceClockError{true};
  std::atomic<bool> FPLLError{false};
  std::atomic<int> FPLLokCount{0};
  std::atomic<int> FPPIindex{-1};
  std::atomic<std::uint8_t> FScrambler{kUnknownMode};
  std::atomic<double> FRemainTime{0.0};
  std::atomic<bool> FHasPPI{false};
  std::atomic<bool> FQDMonly{false};
  std::atomic<bool> FGTVonly{false};
  std::atomic<bool> FWBRSettingsSet{false};
  std::atomic<bool> FIsRTC{false};
  // Only the report thread touches these buffers: reused from report to report.
  std::string FReportText;
  std::string FLineBuffer;
  std::string FTimeText;
  std::string FTimeFormat;
  std::string FIgnoredTimestamp;
  TQV_ReportStruct FReportRecord;
  // Guarded by FLock.
  std::string FVersionString;
  TQV_ChannelData FGTVChannelData;
  TQV_ChannelData FVirtualGTVChannelData;
  std::string FVirtualGTVDescription;
  std::array<std::array<std::string, kFDIBits>, kFDICards> FFDINames;
  TWBRSettings FWBRSettings;
  TQV_OnAppData FOnTcpAddData;
  std::string FPPItext;
  std::string FScramblerText;
  std::string FBufNo7015;
  std::string FBufNo7000;
  std::string FLogTimeFormat;
};

// Creates the session class of a stored type: 0 the counter session; other types have no class
// here yet.
std::shared_ptr<TSessionItem> CreateSessionOfType(const TSessionEnv& env, int sessionType,
                                                  int logId, int index);

}  // namespace zyn
