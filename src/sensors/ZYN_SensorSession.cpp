/*
 * Ties a sensor session to one device. OpenDevice parses the open string, has FFactory create a
 * TZYN_BaseSensorDevice, configures and opens it, and keeps it in FDevice under FDeviceLock. On
 * the report thread, GetReport pulls one result from the device and either passes the values, with
 * the current interval, to the TZYN_SensorDM store, or turns the device's error code into a host
 * message. Commands, debug switches and option changes reach the device under the same lock, and
 * interval commands are first checked against the session's TSensorIntervalRange.
 * TLabJackSessionItem differs only in its class name, session type and interval range.
 */
#include "sensors/ZYN_SensorSession.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "alarms/MsgType.h"
#include "base/LogUnit.h"
#include "base/NumberFormat.h"
#include "device/core/QV_Header.h"
#include "logging/SamplerSink.h"
#include "sensors/SensorOpenString.h"

namespace zyn {

namespace {

constexpr int kSensorPalette = 2;
constexpr int kMsgConnected = 71;
constexpr int kMsgOpenFailed = 72;
constexpr int kMsgDeviceError = 21;
constexpr int kMsgIntervalChanged = 13;
constexpr int kMsgCommandSent = 75;
constexpr int kMsgCommandIgnored = 76;
constexpr int kOptionTemperatureUnit = 4;
constexpr std::uint8_t kIntervalCommand = 0x20;
// An outage, unlike a full receive buffer, ends with the module's next answer.
constexpr TSensorIntervalRange kSensorIntervals{6, 13};
// The bounds are indexes into kQV_MeasIntervalsMs, not milliseconds.
constexpr TSensorIntervalRange kLabJackIntervals{2, 13};

// Values below 1000 ms are shown in ms and longer ones in whole seconds: 500 gives "500ms" and
// 2500 gives "2s". An index outside the table gives an empty text.
std::string SensorIntervalText(int index) {
  if (index < 0 || index >= static_cast<int>(kQV_MeasIntervalsMs.size())) return {};
  const int ms = kQV_MeasIntervalsMs[static_cast<std::size_t>(index)];
  return ms < 1000 ? std::to_string(ms) + "ms" : std::to_string(ms / 1000) + "s";
}

// The index of `ms` in the interval table, or of the next longer interval.
int SensorIntervalIndexOf(int ms) {
  // lower_bound relies on kQV_MeasIntervalsMs being in ascending order. A value above the last
  // entry maps to the last index.
  const auto found = std::lower_bound(kQV_MeasIntervalsMs.begin(), kQV_MeasIntervalsMs.end(), ms);
  if (found == kQV_MeasIntervalsMs.end()) return static_cast<int>(kQV_MeasIntervalsMs.size()) - 1;
  return static_cast<int>(found - kQV_MeasIntervalsMs.begin());
}

// No range check; callers pass indexes that are already clamped to the session's range.
int SensorIntervalMs(int index) {
  return kQV_MeasIntervalsMs[static_cast<std::size_t>(index)];
}

bool SameSensorRange(const TSensorRangeInfo& a, const TSensorRangeInfo& b) {
  // Only Minimum, Maximum and Warn are compared.
  return a.Minimum == b.Minimum && a.Maximum == b.Maximum && a.Warn == b.Warn;
}

// The other mark groups thousands.
TFormatSettings SensorLogFormat(char decimalSeparator) {
  // The thousands mark is the other separator: ',' gives '.', and anything else gives ','.
  return {decimalSeparator, decimalSeparator == ',' ? '.' : ','};
}

void NameSensorChannels(TQV_ChannelData& table, char letter) {
  // Every one of the kMaxChannels channels is named "Sensor_" + the session letter + its number,
  // so letter 'A' gives "Sensor_A1" through "Sensor_A" + kMaxChannels.
  for (int k = 1; k <= kMaxChannels; ++k) {
    table.SetName(k, "Sensor_" + std::string(1, letter) + std::to_string(k));
  }
}

}  // namespace

// ----- creation -----

std::shared_ptr<TSensorSessionItem> TSensorSessionItem::Create(
    const TSessionEnv& env, int aLogId, int aIndex,
    std::shared_ptr<const TSensorDeviceFactory> factory) {
  // Construction happens in two steps, because WireStoreEvents calls shared_from_this. That only
  // works once a shared_ptr owns the object, which is not the case inside its constructor.
  auto session =
      std::make_shared<TSensorSessionItem>(TPassKey{}, env, aLogId, aIndex, std::move(factory));
  session->CreateStores();
  return session;
}

// A plain sensor session uses stSensorSNMP and the interval indexes of kSensorIntervals.
TSensorSessionItem::TSensorSessionItem(TPassKey key, const TSessionEnv& env, int aLogId, int aIndex,
                                       std::shared_ptr<const TSensorDeviceFactory> factory)
    : TSensorSessionItem(key, env, aLogId, aIndex, std::move(factory), "TSensorSessionItem",
                         stSensorSNMP, kSensorIntervals) {}

TSensorSessionItem::TSensorSessionItem(TPassKey, const TSessionEnv& env, int aLogId, int aIndex,
                                       std::shared_ptr<const TSensorDeviceFactory> factory,
                                       std::string_view className, int sessionType,
                                       TSensorIntervalRange range)
    : TSessionItem(className, env, aLogId, aIndex, sessionType, kSensorPalette),
      FFactory(factory ? std::move(factory) : std::make_shared<TSensorDeviceFactory>()),
      FIntervalRange(range),
      FAlarmCheck(env.SessionClock ? *env.SessionClock : SystemClock()) {
  TQV_ChannelData table = ChannelData();
  NameSensorChannels(table, Letter());
  SetChannelTable(table);
  // The session's interval range is published both as indexes and as the matching milliseconds
  // from the table.
  SetRangeInterval(
      {range.MinIndex, range.MaxIndex,
       static_cast<double>(kQV_MeasIntervalsMs[static_cast<std::size_t>(range.MinIndex)]),
       static_cast<double>(kQV_MeasIntervalsMs[static_cast<std::size_t>(range.MaxIndex)])});
  // This is the same decimal and thousands pairing that SensorLogFormat builds for the store.
  FAlarmCheck.SetFormatSettings(
      {env.LogDecimalSeparator, env.LogDecimalSeparator == ',' ? '.' : ','});
  Log(".Created");
}

TSensorSessionItem::~TSensorSessionItem() {
  // A copy may keep the store: it must not call back into a session that is gone.
  if (FSensorDM) FSensorDM->SetValueCheck(nullptr);
  // Exceptions from closing are logged here rather than let out of the destructor.
  try {
    const std::lock_guard lock(FDeviceLock);
    if (FDevice) FDevice->CloseConnection();
    FDevice.reset();
  } catch (const std::exception& error) {
    LoggerException(LogId(), DbgTag() + ".Destroy failed", error);
  }
}

void TSensorSessionItem::CreateStores() {
  // The value check and log format are set before the store is handed to SetDataManagement, and
  // the events are wired last.
  FSensorDM = std::make_shared<TZYN_SensorDM>(LogId(), Index(), IsCopy());
  FSensorDM->SetSamplerSink(FEnv.Sampler);
  FSensorDM->SetValueCheck(this);
  FSensorDM->SetLogFormat(SensorLogFormat(FEnv.LogDecimalSeparator));
  FSensorDM->SetAddLogStrings(true);
  SetDataManagement(FSensorDM);
  WireStoreEvents();
}

// The store may outlive the session: its events reach it weakly.
void TSensorSessionItem::WireStoreEvents() {
  const std::weak_ptr<TSensorSessionItem> weak =
      std::static_pointer_cast<TSensorSessionItem>(shared_from_this());
  // Each callback locks the weak pointer and does nothing once the session is gone.
  FSensorDM->SetOnWarning([weak](int code, int sub, const std::string& text) {
    if (const auto self = weak.lock()) self->AddWarning(code, sub, text);
  });
  FSensorDM->SetOnError([weak](int code, int sub, const std::string& text) {
    if (const auto self = weak.lock()) self->AddError(code, sub, text);
  });
  FSensorDM->SetOnChannelCount([weak](int code, int count) {
    if (const auto self = weak.lock()) self->Sync(skChannelCount, code, count);
  });
}

// ----- messages -----

void TSensorSessionItem::Sync(int what, int code, int aInt) {
  // weak_from_this keeps a queued sync from holding the session alive.
  if (FEnv.Sync) FEnv.Sync->AddSync({what, code, aInt, {}, weak_from_this()});
}

void TSensorSessionItem::TellSampler(int what) {
  if (FEnv.Sampler) FEnv.Sampler->UpdateSession(Index(), IsCopy(), what, {});
}

void TSensorSessionItem::Message(int code, int subCode, const std::string& text, TMsgType type) {
  if (FEnv.Host) FEnv.Host->OnMsg(Index(), code, subCode, text, type, true);
}

void TSensorSessionItem::AddError(int code, int subCode, const std::string& text) {
  // Only errors are written to the session log; infos and warnings go to the host alone.
  if (LogActive()) {
    LogError(".AddError Code=" + std::to_string(code) + "/" + std::to_string(subCode) + ": " +
             text);
  }
  Message(code, subCode, text, TMsgType::mtError);
}

void TSensorSessionItem::AddInfo(int code, int subCode, const std::string& text) {
  Message(code, subCode, text, TMsgType::mtInfo);
}

void TSensorSessionItem::AddWarning(int code, int subCode, const std::string& text) {
  Message(code, subCode, text, TMsgType::mtWarning);
}

// ----- channels -----

void TSensorSessionItem::SetChannelData(const TQV_ChannelData& table) {
  SetChannelTable(table);
}

int TSensorSessionItem::SensorChannelCount() const {
  // FDeviceChannels is atomic, so this read needs no lock. It is the layout's channel count, not
  // the count a 0x3n command delivers.
  return FDeviceChannels.load();
}

TSensorChannelInfo TSensorSessionItem::SensorChannelInfo(int k) const {
  const std::lock_guard lock(FLock);
  // Channels are numbered from 1. Anything outside the kept list gives an empty info.
  if (k < 1 || k > static_cast<int>(FChannelInfos.size())) return {};
  return FChannelInfos[static_cast<std::size_t>(k - 1)];
}

void TSensorSessionItem::KeepChannelInfos(const TZYN_BaseSensorDevice& device) {
  // The list is built before FLock is taken and swapped in whole, so readers never see a partial
  // list.
  std::vector<TSensorChannelInfo> infos;
  for (int k = 1; k <= device.HighChannel(); ++k) {
    infos.push_back({device.GetChannelSignalName(k), device.GetChannelUnitName(k)});
  }
  const std::lock_guard lock(FLock);
  FChannelInfos = std::move(infos);
  FDeviceChannels.store(device.HighChannel());
}

TSensorSignalInfo TSensorSessionItem::SignalInfoOfChannel(int k) const {
  const std::lock_guard lock(FDeviceLock);
  // Without an open device, the default TSensorSignalInfo is returned.
  if (!FDevice) return {};
  return FDevice->GetSignalInfo(FDevice->GetChannelSignal(k));
}

void TSensorSessionItem::SetRangeInfo(int k, const TSensorRangeInfo& info) {
  FAlarmCheck.SetRangeInfo(k, info);
}

void TSensorSessionItem::CheckAlarm(std::span<const double> values, std::string& alarmText) {
  FAlarmCheck.CheckAlarm(values, alarmText);
}

// ----- logging engine -----

TDateTime TSensorSessionItem::DeviceDateTime() const {
  // A sensor module sends no time: the engine takes the computer's.
  return std::numeric_limits<double>::quiet_NaN();
}

int TSensorSessionItem::ChannelCount(TSamplerChannelKind kind) const {
  // GTV and virtual GTV channels always count as 0 for a sensor session.
  switch (kind) {
    case TSamplerChannelKind::Real:
      return FSensorDM->ChannelCount();
    case TSamplerChannelKind::Virtual:
      return FSensorDM->GetVirtualChannelCount();
    case TSamplerChannelKind::GTV:
    case TSamplerChannelKind::VirtualGTV:
      return 0;
  }
  return 0;
}

std::string TSensorSessionItem::ChannelName(TSamplerChannelKind kind, int channel) const {
  switch (kind) {
    case TSamplerChannelKind::Real:
      return ChannelData().Name(channel);
    case TSamplerChannelKind::Virtual:
      return VirtualChannelData().Name(channel);
    case TSamplerChannelKind::GTV:
    case TSamplerChannelKind::VirtualGTV:
      return {};
  }
  return {};
}

std::string TSensorSessionItem::IntervalText() const {
  return SensorIntervalText(FIntervalIndex.load());
}

void TSensorSessionItem::AddSamplerLogTypes(std::uint32_t value) {
  TSessionItem::AddSamplerLogTypes(value);
}

// ----- options and debug -----

void TSensorSessionItem::SetTemperatureUnit(int unit) {
  // The unit is stored as well as pushed, so a device opened later gets it through
  // ConfigureDevice.
  FTemperatureUnit.store(unit);
  UpdateOptions(kOptionTemperatureUnit);
}

void TSensorSessionItem::UpdateOptions(int what) {
  // The temperature unit is the only option that reaches the device.
  if (what != kOptionTemperatureUnit) return;
  const std::lock_guard lock(FDeviceLock);
  if (FDevice) FDevice->UpdateOptions(FTemperatureUnit.load());
}

std::string TSensorSessionItem::Debug(bool value) {
  // This changes only the log switch and keeps the report and low-level switches. The result is
  // always empty.
  SetDebugSwitches(value, DebugReport(), DebugLowLevel());
  const std::lock_guard lock(FDeviceLock);
  if (FDevice) FDevice->SetDebugLog(value);
  return {};
}

void TSensorSessionItem::DebugFlags(bool report, bool lowLevel) {
  SetDebugSwitches(DebugLog(), report, lowLevel);
  const std::lock_guard lock(FDeviceLock);
  if (!FDevice) return;
  FDevice->SetReportLog(report);
  FDevice->SetLowLevelLog(lowLevel);
}

std::string TSensorSessionItem::SetDebugPath(const std::string& value) {
  // The device gets the new path only if the base accepted it, and takes DebugPath() as the base
  // stored it.
  if (std::string error = TSessionItem::SetDebugPath(value); !error.empty()) return error;
  const std::lock_guard lock(FDeviceLock);
  if (FDevice) FDevice->SetOutputPath(DebugPath());
  return {};
}

// ----- open and close -----

std::string TSensorSessionItem::OpenDevice() {
  const std::lock_guard lock(FDeviceLock);
  return OpenLocked();
}

void TSensorSessionItem::CloseDevice(bool /*stopServer*/) {
  const std::lock_guard lock(FDeviceLock);
  CloseLocked();
}

std::string TSensorSessionItem::OpenLocked() {
  // Opening always closes the previous device first, which sends "Disconnect" to the host when one
  // was open.
  CloseLocked();
  const std::string openString = OpenString();
  const TSensorOpenString parsed = ParseSensorOpenString(openString, SessionType());
  const TSensorDeviceContext context{Index(), FEnv.SessionClock, NamedEvent("BaseReceiveEvent")};
  std::string error;
  auto device = FFactory->CreateDevice(parsed, context, error);
  if (device) {
    // The device is configured before OpenConnection starts its worker, so the first tick already
    // uses the session's interval, units and logs.
    ConfigureDevice(*device);
    if (device->OpenConnection(parsed.Address, error)) {
      // Only a device that opened is kept in FDevice. A device that failed to open is not kept,
      // and FDevice stays empty after the close above.
      FDevice = std::move(device);
    } else if (error.empty()) {
      error = "Open failed: " + openString;
    }
  }
  if (!FDevice) {
    AddError(kMsgOpenFailed, 0, error);
    return error;
  }
  KeepChannelInfos(*FDevice);
  SetDeviceOpened(true);
  // An SNMP device is announced as "Connecting to". FAwaitingAnswer makes its first report
  // announce "Connected to".
  const bool connecting = parsed.Kind == TSensorDeviceKind::Snmp;
  FAwaitingAnswer = connecting;
  AddInfo(kMsgConnected, 0, (connecting ? "Connecting to: " : "Connected to: ") + openString);
  // The interval clamped by ConfigureDevice is announced to sync listeners.
  Sync(skRateIndex, FIntervalIndex.load(), GetIntervalMs());
  return {};
}

void TSensorSessionItem::ConfigureDevice(TZYN_BaseSensorDevice& device) {
  device.SetOutputPath(DebugPath());
  device.SetDebugLog(DebugLog());
  device.SetReportLog(DebugReport());
  device.SetLowLevelLog(DebugLowLevel());
  device.UpdateOptions(FTemperatureUnit.load());
  const int index = ClampedIntervalIndex();
  // The index comes from the table, so SetInterval always finds the value.
  device.SetInterval(SensorIntervalMs(index));
  // This discards the flag that SetInterval may have raised, so the first report does not announce
  // an interval change.
  device.TakeHeaderChanged();
}

// A stored interval outside the session's range is taken to the nearest end of it.
int TSensorSessionItem::ClampedIntervalIndex() {
  // If the stored value lies between table entries, SensorIntervalIndexOf rounds up to the next
  // longer one. The result is then clamped into FIntervalRange, and the stored ms are overwritten
  // with the value actually used.
  const int stored = GetIntervalMs();
  const int index =
      std::clamp(SensorIntervalIndexOf(stored), FIntervalRange.MinIndex, FIntervalRange.MaxIndex);
  if (SensorIntervalMs(index) != stored) {
    Log(".Open: interval " + std::to_string(stored) + " ms outside " + IntervalRangeText() +
        ", taken as " + SensorIntervalText(index));
  }
  FIntervalIndex.store(index);
  SetIntervalMs(SensorIntervalMs(index));
  return index;
}

void TSensorSessionItem::CloseLocked() {
  // Without a device nothing happens, so no "Disconnect" message is sent.
  if (!FDevice) return;
  // The device is closed before it is dropped, so its worker is joined here and not in a
  // destructor.
  FDevice->CloseConnection();
  FDevice.reset();
  FAwaitingAnswer = false;
  SetDeviceOpened(false);
  AddInfo(kMsgConnected, 0, "Disconnect");
  // The sampler learns of the closed source last, after the device is gone and the host has been
  // told.
  TellSampler(evSourceClosed);
}

// ----- reports (report thread) -----

bool TSensorSessionItem::GetReport() {
  // True means a report or an error was handled; false means the device had nothing or none is
  // open.
  const std::lock_guard lock(FDeviceLock);
  if (!FDevice) return false;
  const int result = FDevice->GetReport(FValues, FReportError);
  if (result == kSensorNoReport) return false;
  if (result != kSensorReportReady) return HandleDeviceResult(result);
  TakeReport();
  return true;
}

bool TSensorSessionItem::HandleDeviceResult(int result) {
  // The device has already closed itself in its own GetReport. CloseLocked drops it, announces
  // "Disconnect" and tells the sampler.
  if (result == kSensorErrorFatal) {
    AddError(kMsgOpenFailed, 0, FReportError);
    CloseLocked();
    return true;
  }
  // A timeout is taken as handled without any message.
  if (result == kSensorErrorTimeout) return true;
  // The device code becomes the sub-code, so a receive buffer overflow goes out as kMsgDeviceError
  // with sub-code 21.
  AddError(kMsgDeviceError, result, FReportError);
  return true;
}

void TSensorSessionItem::TakeReport() {
  // A module still connecting, or answering again after an outage, is connected now.
  const bool answersReturned = FDevice->TakeAnswersReturned();
  if (FAwaitingAnswer || answersReturned) {
    FAwaitingAnswer = false;
    AddInfo(kMsgConnected, 0, "Connected to: " + OpenString());
  }
  // An interval change is taken before the values are stored, so this report already carries the
  // new interval.
  if (FDevice->TakeHeaderChanged()) TakeIntervalChange();
  if (DebugReport() && LogActive()) LogReportValues();
  FSensorDM->AddValues(FValues, {FIntervalIndex.load(), GetIntervalMs()});
}

void TSensorSessionItem::TakeIntervalChange() {
  const int index = FDevice->IntervalIndex();
  // The session adopts the device's interval without clamping; SetCommand has already kept
  // interval commands inside the range.
  FIntervalIndex.store(index);
  SetIntervalMs(FDevice->GetInterval());
  AddInfo(kMsgIntervalChanged, 0, "Interval setting changed to " + SensorIntervalText(index));
  Sync(skRateIndex, index, GetIntervalMs());
}

void TSensorSessionItem::LogReportValues() {
  // FReportLine is a member, so its buffer is reused from report to report. Values are always
  // written with '.' and TZYN_SensorDM::kDecimals decimals.
  FReportLine = ".ReportAuswerten: ";
  for (std::size_t i = 0; i < FValues.size(); ++i) {
    if (i > 0) FReportLine += ", ";
    FReportLine += FormatFixed(FValues[i], 0, TZYN_SensorDM::kDecimals, '.');
  }
  Log(FReportLine);
}

// ----- commands -----

void TSensorSessionItem::SetCommand(const std::string& cmd, const std::string& cmdText) {
  const std::lock_guard lock(FDeviceLock);
  if (!FDevice) {
    AddError(kMsgCommandIgnored, 0, "Command " + cmdText + " ignored: no device");
    return;
  }
  // Out-of-range intervals are refused before they reach the device. The sync below sends the
  // interval still in force.
  if (IntervalCommandOutside(cmd)) {
    AddError(kMsgCommandIgnored, 0,
             "Command " + cmdText + " ignored: interval outside " + IntervalRangeText());
    Sync(skRateIndex, FIntervalIndex.load(), GetIntervalMs());
    return;
  }
  std::string error;
  // SendCommand returns 0 on success.
  if (FDevice->SendCommand(cmd, error) == 0) {
    AddInfo(kMsgCommandSent, 0, "Cmd " + cmdText);
    return;
  }
  AddError(kMsgCommandIgnored, 0, error);
  // A refused command also resends the current interval, so listeners keep the setting in force.
  Sync(skRateIndex, FIntervalIndex.load(), GetIntervalMs());
}

bool TSensorSessionItem::IntervalCommandOutside(const std::string& cmd) const {
  // Only single-byte 0x2n commands with n inside the table are judged here; everything else is
  // left to SendCommand. Example: 0x23 (index 3) is outside a sensor session's range 6..13 but
  // inside LabJack's range 2..13.
  if (cmd.size() != 1) return false;
  const auto byte = static_cast<std::uint8_t>(cmd[0]);
  if ((byte & 0xF0) != kIntervalCommand) return false;
  const int index = byte & 0x0F;
  if (index >= static_cast<int>(kQV_MeasIntervalsMs.size())) return false;
  return index < FIntervalRange.MinIndex || index > FIntervalRange.MaxIndex;
}

std::string TSensorSessionItem::IntervalRangeText() const {
  return SensorIntervalText(FIntervalRange.MinIndex) + " .. " +
         SensorIntervalText(FIntervalRange.MaxIndex);
}

// ----- settings -----

void TSensorSessionItem::ReadSettings(TAppSettings& settings, const std::string& prefix) {
  TSessionItem::ReadSettings(settings, prefix);
  // The index is rounded up to a table entry but not clamped; ClampedIntervalIndex clamps it on
  // the next open.
  FIntervalIndex.store(SensorIntervalIndexOf(GetIntervalMs()));
  FAlarmCheck.ReadSettings(settings, prefix);
  FAlarmCheck.ReadStoredRangeInfo(settings, prefix, TSensorAlarmCheck::kChannels);
}

void TSensorSessionItem::SaveSettings(TAppSettings& settings, const std::string& prefix) {
  TSessionItem::SaveSettings(settings, prefix);
  FAlarmCheck.SaveSettings(settings, prefix);
  // Ranges are saved up to the count that RangeChannelsToSave returns.
  FAlarmCheck.SaveStoredRangeInfo(settings, prefix, RangeChannelsToSave());
}

// The device's channels, and every further channel whose range was set.
int TSensorSessionItem::RangeChannelsToSave() const {
  // This scans downwards from TSensorAlarmCheck::kChannels. With 6 device channels and a range set
  // only on channel 10, it returns 10; with no range set above channel 6, it returns 6.
  int count = FDeviceChannels.load();
  for (int k = TSensorAlarmCheck::kChannels; k > count; --k) {
    if (!SameSensorRange(FAlarmCheck.GetRangeInfo(k), TSensorRangeInfo{})) return k;
  }
  return count;
}

// ----- LabJack -----

std::shared_ptr<TLabJackSessionItem> TLabJackSessionItem::Create(
    const TSessionEnv& env, int aLogId, int aIndex,
    std::shared_ptr<const TSensorDeviceFactory> factory) {
  auto session =
      std::make_shared<TLabJackSessionItem>(TPassKey{}, env, aLogId, aIndex, std::move(factory));
  session->CreateStores();
  return session;
}

TLabJackSessionItem::TLabJackSessionItem(TPassKey key, const TSessionEnv& env, int aLogId,
                                         int aIndex,
                                         std::shared_ptr<const TSensorDeviceFactory> factory)
    : TSensorSessionItem(key, env, aLogId, aIndex, std::move(factory), "TLabJackSessionItem",
                         stSensorLabJack, kLabJackIntervals) {}

}  // namespace zyn
