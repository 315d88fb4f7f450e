#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "alarms/SensorAlarmCheck.h"
#include "alarms/SensorWarningsSession.h"
#include "app/App_Sessions.h"
#include "data/ZYN_SensorDM.h"
#include "logging/SamplerSessionInfo.h"
#include "sensors/SensorDeviceFactory.h"
#include "sensors/ZYN_SensorDevice.h"

namespace zyn {

// The interval indices a sensor session offers.
struct TSensorIntervalRange {
  int MinIndex = 0;
  int MaxIndex = 13;
};

// The session of one sensor module (type 1: the demo and SNMP modules). It makes its device
// through the device factory, keeps the channel ranges and warning settings in its alarm check
// (so they are there while closed) and hands each report to its sensor store. The main thread
// opens, closes and commands; the report thread calls GetReport.
class TSensorSessionItem : public TSessionItem,
                           public TSamplerSessionInfo,
                           public ISensorWarningsSession,
                           public TSensorValueCheck {
 public:
  struct TPassKey {
    explicit TPassKey() = default;
  };

  static std::shared_ptr<TSensorSessionItem> Create(
      const TSessionEnv& env, int aLogId, int aIndex,
      std::shared_ptr<const TSensorDeviceFactory> factory);

  TSensorSessionItem(TPassKey, const TSessionEnv& env, int aLogId, int aIndex,
                     std::shared_ptr<const TSensorDeviceFactory> factory);
  ~TSensorSessionItem() override;

  // ----- TSessionItem -----
  void SetChannelData(const TQV_ChannelData& table) override;
  void AddError(int code, int subCode, const std::string& text) override;
  void AddInfo(int code, int subCode, const std::string& text) override;
  void AddWarning(int code, int subCode, const std::string& text) override;
  // 4: the temperature unit changed.
  void UpdateOptions(int what) override;
  void SetCommand(const std::string& cmd, const std::string& cmdText) override;
  std::string Debug(bool value) override;
  void DebugFlags(bool report, bool lowLevel) override;
  std::string SetDebugPath(const std::string& value) override;
  std::string OpenDevice() override;
  void CloseDevice(bool stopServer) override;
  bool GetReport() override;
  void ReadSettings(TAppSettings& settings, const std::string& prefix) override;
  void SaveSettings(TAppSettings& settings, const std::string& prefix) override;

  // ----- sensor specifics -----
  TSensorIntervalRange IntervalRange() const { return FIntervalRange; }
  // The user's temperature unit (0 Celsius, else Fahrenheit); the device takes it at once.
  void SetTemperatureUnit(int unit);
  int TemperatureUnit() const { return FTemperatureUnit.load(); }
  std::shared_ptr<TZYN_SensorDM> SensorDM() const { return FSensorDM; }
  // The signal facts of the open device; empty while closed.
  TSensorSignalInfo SignalInfoOfChannel(int k) const;

  // ----- TSamplerSessionInfo -----
  int Index() const override { return TSessionItem::Index(); }
  bool IsCopy() const override { return TSessionItem::IsCopy(); }
  int SessionType() const override { return TSessionItem::SessionType(); }
  bool IsGTVSession() const override { return false; }
  int IntervalMs() const override { return GetIntervalMs(); }
  std::uint32_t SerialNumber() const override { return StoredSerialNumber(); }
  TDateTime DeviceDateTime() const override;
  int ChannelCount(TSamplerChannelKind kind) const override;
  std::string ChannelName(TSamplerChannelKind kind, int channel) const override;
  int FDICount() const override { return 0; }
  std::string FriendlyName() const override { return TSessionItem::FriendlyName(); }
  std::string ConnectionString() const override { return OpenString(); }
  std::string ModeText() const override { return "Sensor"; }
  std::string IntervalText() const override;
  std::string ScramblerText() const override { return {}; }
  std::array<double, kGTVCalibrationCount> GTVCalibration() const override { return {}; }
  void AddSamplerLogTypes(std::uint32_t value) override;
  void ResetSamplerLogTypes() override { TSessionItem::ResetSamplerLogTypes(); }

  // ----- ISensorWarningsSession -----
  char SessionLetter() const override { return Letter(); }
  TColor SessionColor() const override { return Color(); }
  int SensorChannelCount() const override;
  TSensorChannelInfo SensorChannelInfo(int k) const override;
  TSensorRangeInfo GetRangeInfo(int k) const override { return FAlarmCheck.GetRangeInfo(k); }
  void SetRangeInfo(int k, const TSensorRangeInfo& info) override;
  TSensorAlarm GetSensorAlarm() const override { return FAlarmCheck.SensorAlarm(); }
  void SetSensorAlarm(const TSensorAlarm& alarm) override { FAlarmCheck.SetSensorAlarm(alarm); }

  // ----- TSensorValueCheck (report thread, from the store) -----
  void CheckAlarm(std::span<const double> values, std::string& alarmText) override;
  bool LogAlarm() const override { return FAlarmCheck.SensorAlarm().LogAlarm; }

 protected:
  TSensorSessionItem(TPassKey, const TSessionEnv& env, int aLogId, int aIndex,
                     std::shared_ptr<const TSensorDeviceFactory> factory,
                     std::string_view className, int sessionType, TSensorIntervalRange range);

  void CreateStores() override;

 private:
  std::string OpenLocked();
  void CloseLocked();
  void ConfigureDevice(TZYN_BaseSensorDevice& device);
  void KeepChannelInfos(const TZYN_BaseSensorDevice& device);
  int ClampedIntervalIndex();
  bool HandleDeviceResult(int result);
  void TakeReport();
  void TakeIntervalChange();
  void LogReportValues();
  bool IntervalCommandOutside(const std::string& cmd) const;
  std::string IntervalRangeText() const;
  void Sync(int what, int code = 0, int aInt = 0);
  void TellSampler(int what);
  void Message(int code, int subCode, const std::string& text, TMsgType type);
  void WireStoreEvents();
  int RangeChannelsToSave() const;

  const std::shared_ptr<const TSensorDeviceFactory> FFactory;
  const TSensorIntervalRange FIntervalRange;
  std::shared_ptr<TZYN_SensorDM> FSensorDM;
  TSensorAlarmCheck FAlarmCheck;
  std::atomic<int> FTemperatureUnit{0};
  std::atomic<int> FIntervalIndex{TZYN_BaseSensorDevice::kDefaultIntervalIndex};
  std::atomic<int> FDeviceChannels{0};
  // What the last opened device said of its channels; kept while closed. Under FLock.
  std::vector<TSensorChannelInfo> FChannelInfos;

  // Serialises open, close and commands (main thread) against GetReport (report thread).
  mutable std::mutex FDeviceLock;
  std::unique_ptr<TZYN_BaseSensorDevice> FDevice;
  // Set after an outage (error 21) or an open that only started connecting: the next report
  // tells the user that the module answers.
  bool FAwaitingAnswer = false;
  // Only the report thread touches these: reused from report to report.
  std::vector<double> FValues;
  std::string FReportError;
  std::string FReportLine;
};

// The session of a LabJack module (type 2): "LabJack-T4: " open strings and intervals down
// to 5 ms.
class TLabJackSessionItem final : public TSensorSessionItem {
 public:
  static std::shared_ptr<TLabJackSessionItem> Create(
      const TSessionEnv& env, int aLogId, int aIndex,
      std::shared_ptr<const TSensorDeviceFactory> factory);

  TLabJackSessionItem(TPassKey, const TSessionEnv& env, int aLogId, int aIndex,
                      std::shared_ptr<const TSensorDeviceFactory> factory);
};

}  // namespace zyn
