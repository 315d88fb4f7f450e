/*
 * Provides the base sensor device, which runs a measuring worker thread and hands reports to a
 * report thread, plus a demo device with no hardware. OpenConnection resets the error and overflow
 * state, calls the ConnectDevice hook and starts a jthread running RunWorker. The worker waits on
 * FScheduleWake until each interval tick and calls GenerateData, which passes values to
 * DeliverReport; that cleans the values and pushes them into FReceiveBuffer. On the report thread,
 * GetReport returns a pending worker error first, then a new buffer overflow, then the oldest
 * report. FErrorLock guards the error and overflow bookkeeping that both threads share.
 */
#include "sensors/ZYN_SensorDevice.h"

#include <cxxabi.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <limits>
#include <typeinfo>
#include <utility>

#include "base/Hex.h"
#include "base/LogUnit.h"
#include "base/NumberFormat.h"
#include "device/core/QV_Header.h"

namespace zyn {

namespace {

using SensorSteadyClock = std::chrono::steady_clock;

// Indexed by the numeric value of TSensorDeviceKind, through SensorDeviceTag.
constexpr std::array<std::string_view, 3> kSensorDeviceClassNames = {
    "TZYN_DemoSensorDevice", "TSNMP_Device", "TLabJack_Device"};
// Signal n is at index n - 1.
constexpr std::array<std::string_view, TZYN_BaseSensorDevice::kSignalTypeCount> kSensorSignalNames =
    {"Temperature", "Humidity", "Voltage"};
constexpr std::string_view kCelsiusUnit =
    "\xC2\xB0"
    "C";
constexpr std::string_view kFahrenheitUnit =
    "\xC2\xB0"
    "F";
// Report log columns, as wide as the log file columns.
constexpr int kSensorReportLogWidth = 26;
// Magnitudes from here on are no measurement but a broken reading; they would also break the
// fixed-width log columns.
constexpr double kSensorValueLimit = 1e15;

// The result is the class name for the kind followed by "[" + id + "]". LogLine puts it in front
// of every line the device logs.
std::string SensorDeviceTag(TSensorDeviceKind kind, int id) {
  return std::string(kSensorDeviceClassNames[static_cast<std::size_t>(kind)]) + "[" +
         std::to_string(id) + "]";
}

// __cxa_demangle returns a malloc'd buffer or null. The buffer is freed with free, which accepts
// null. If demangling fails, the raw typeid name is used instead.
std::string SensorExceptionClassName(const std::exception& exception) {
  const char* mangled = typeid(exception).name();
  int status = 0;
  char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string name = (status == 0 && demangled != nullptr) ? demangled : mangled;
  std::free(demangled);
  return name;
}

// Each command byte is appended with AppendHex using a width of 2.
std::string UnknownSensorCommandText(std::string_view command) {
  std::string text = "Unknown command ";
  for (const char byte : command) AppendHex(text, static_cast<unsigned char>(byte), 2);
  return text;
}

// No range check here. FRate only ever holds an index that SetIntervalIndex received, and its
// callers pass only positions within kQV_MeasIntervalsMs.
SensorSteadyClock::duration SensorIntervalDuration(int index) {
  return std::chrono::milliseconds(kQV_MeasIntervalsMs[static_cast<std::size_t>(index)]);
}

}  // namespace

// FChannelCount starts at HighChannel(), so every layout channel is delivered until a 0x3n command
// lowers the count. This works because FLayout is declared, and therefore initialized, before
// FChannelCount.
TZYN_BaseSensorDevice::TZYN_BaseSensorDevice(TSensorDeviceKind kind, int id,
                                             TSensorDeviceLayout layout, const Clock& clock,
                                             std::shared_ptr<TQV_Event> receiveEvent)
    : FDevType(kind),
      FId(id),
      FLayout(std::move(layout)),
      FClock(clock),
      FLogId(LoggerNew(clock)),
      FDbgTag(SensorDeviceTag(kind, id)),
      FChannelCount(HighChannel()),
      FReceiveBuffer(std::move(receiveEvent)) {}

// This only stops the worker. DisconnectDevice cannot be called from here, because a virtual call
// in a base destructor does not reach a derived override.
TZYN_BaseSensorDevice::~TZYN_BaseSensorDevice() {
  if (FThread.joinable()) {
    FThread.request_stop();
    FThread.join();
  }
}

// FOpenCloseLock keeps opening and closing from overlapping. Closing first means that a reopen
// never leaves two workers running.
bool TZYN_BaseSensorDevice::OpenConnection(std::string_view address, std::string& errorText) {
  std::lock_guard lock(FOpenCloseLock);
  CloseWhileLocked();
  errorText.clear();
  {
    // The previous connection's error, overflow and buffered reports are dropped, so none of them
    // surfaces through the new connection's GetReport.
    std::lock_guard errorLock(FErrorLock);
    FErrorCode = 0;
    FErrorMessage.clear();
    FReceiveBuffer.Clear();
    FLostReported = 0;
    FOverflowReported = false;
  }
  FBadValueLogged.store(false);
  // A hook that fails without giving a reason still produces a text that names the address.
  if (!ConnectDevice(address, errorText)) {
    if (errorText.empty()) errorText = "Open failed: " + std::string(address);
    LogLine(".OpenConnection: " + errorText);
    return false;
  }
  // FConnected is set only after a successful connect. CloseWhileLocked uses it to call
  // DisconnectDevice once per connection.
  FConnected.store(true);
  FThread = std::jthread([this](std::stop_token stop) { RunWorker(std::move(stop)); });
  LogLine(".OpenConnection: " + std::string(address));
  return true;
}

void TZYN_BaseSensorDevice::CloseConnection() {
  std::lock_guard lock(FOpenCloseLock);
  CloseWhileLocked();
}

void TZYN_BaseSensorDevice::CloseWhileLocked() {
  if (FThread.joinable()) {
    // The stop is requested before InterruptDevice. When the interrupted I/O returns, the worker's
    // loop sees the stop and leaves, and join does not wait for a silent module.
    FThread.request_stop();
    InterruptDevice();
    FThread.join();
  }
  // The exchange makes closing idempotent. A second close, or a close after a failed connect,
  // skips DisconnectDevice and the log line.
  if (!FConnected.exchange(false)) return;
  DisconnectDevice();
  LogLine(".CloseConnection");
}

// These default hooks suit devices without a connection: connecting always succeeds and
// disconnecting does nothing.
bool TZYN_BaseSensorDevice::ConnectDevice(std::string_view /*address*/,
                                          std::string& /*errorText*/) {
  return true;
}

void TZYN_BaseSensorDevice::DisconnectDevice() {}

int TZYN_BaseSensorDevice::GetReport(std::vector<double>& values, std::string& errorText) {
  // Errors come before overflow, and overflow comes before data. A fatal error therefore stops
  // reports even when some are still buffered.
  const int error = TakeError(errorText);
  if (error != 0) {
    values.clear();
    // The worker has already left its loop, because RunOneInterval returned false. CloseConnection
    // only joins it and disconnects.
    if (error == kSensorErrorFatal) CloseConnection();
    return error;
  }
  if (TakeOverflow(errorText)) {
    values.clear();
    return kSensorErrorReported;
  }
  if (FReceiveBuffer.Pop(values)) return kSensorReportReady;
  // An empty buffer means the report thread has caught up, so the overflow episode can end.
  EndOverflow();
  values.clear();
  return kSensorNoReport;
}

// Example: after an overflow reported as 5 lost (FLostReported 5), 3 more reports are dropped
// while the buffer drains. When it runs empty, this logs "3 more" and sets FLostReported to 8, and
// a later loss becomes error 21 again.
void TZYN_BaseSensorDevice::EndOverflow() {
  std::lock_guard lock(FErrorLock);
  if (!FOverflowReported) return;
  // The report thread has caught up: a later overflow is news again.
  FOverflowReported = false;
  const std::uint64_t lost = FReceiveBuffer.LostCount();
  if (lost > FLostReported && LoggerActive(FLogId)) {
    LogLine(".GetReport: " + std::to_string(lost - FLostReported) + " more sensor reports lost");
  }
  FLostReported = lost;
}

// The error is taken and cleared together, so each stored error reaches GetReport only once.
int TZYN_BaseSensorDevice::TakeError(std::string& errorText) {
  std::lock_guard lock(FErrorLock);
  const int code = FErrorCode;
  if (code == 0) return 0;
  errorText = FErrorMessage;
  FErrorCode = 0;
  FErrorMessage.clear();
  return code;
}

// Reports once per episode. If LostCount is 7 and FLostReported is 2, the text says 5 lost and
// FLostReported becomes 7. Further losses stay silent until EndOverflow clears FOverflowReported.
bool TZYN_BaseSensorDevice::TakeOverflow(std::string& errorText) {
  std::lock_guard lock(FErrorLock);
  if (FOverflowReported) return false;
  const std::uint64_t lost = FReceiveBuffer.LostCount();
  if (lost <= FLostReported) return false;
  errorText =
      "Receive buffer overflow: " + std::to_string(lost - FLostReported) + " sensor reports lost";
  FLostReported = lost;
  FOverflowReported = true;
  LogLine(".GetReport: " + errorText);
  return true;
}

// Every call is logged, even one whose code is not stored. Example: with 3 pending, a new 38 is
// dropped but a new 12 replaces it; with 12 pending, nothing replaces it.
void TZYN_BaseSensorDevice::SetError(int code, std::string text) {
  if (LoggerActive(FLogId)) LogLine(".Error " + std::to_string(code) + ": " + text);
  std::lock_guard lock(FErrorLock);
  if (FErrorCode == kSensorErrorFatal) return;
  if (FErrorCode != 0 && code != kSensorErrorFatal) return;
  FErrorCode = code;
  FErrorMessage = std::move(text);
}

// Example on the 6-channel demo device: 0x25 selects interval index 5. 0x33 delivers channels 1 to
// 3. Both 0x30 and 0x37 deliver all 6 channels.
int TZYN_BaseSensorDevice::SendCommand(std::string_view command, std::string& errorText) {
  if (command.size() == 1) {
    const auto byte = static_cast<unsigned char>(command.front());
    const int low = byte & 0x0F;
    // The index must be a position in kQV_MeasIntervalsMs. A byte 0x2n with n past the table falls
    // through to the unknown-command error.
    if ((byte & 0xF0) == 0x20 && low < static_cast<int>(kQV_MeasIntervalsMs.size())) {
      SetIntervalIndex(low);
      return 0;
    }
    if ((byte & 0xF0) == 0x30) {
      FChannelCount.store(low == 0 || low > HighChannel() ? HighChannel() : low);
      return 0;
    }
  }
  errorText = UnknownSensorCommandText(command);
  LogLine(".SendCommand: " + errorText);
  return kSensorErrorCommand;
}

// Only an exact table value is accepted; nothing is rounded.
bool TZYN_BaseSensorDevice::SetInterval(int ms) {
  const auto found = std::find(kQV_MeasIntervalsMs.begin(), kQV_MeasIntervalsMs.end(), ms);
  if (found == kQV_MeasIntervalsMs.end()) return false;
  SetIntervalIndex(static_cast<int>(found - kQV_MeasIntervalsMs.begin()));
  return true;
}

void TZYN_BaseSensorDevice::SetIntervalIndex(int index) {
  // The header flag is raised only when the index really changes. The schedule restarts even when
  // it does not, so resending the same interval starts timing again from now.
  if (FRate.exchange(index) != index) FHeaderChanged.store(true);
  RestartSchedule();
}

int TZYN_BaseSensorDevice::GetInterval() const {
  return kQV_MeasIntervalsMs[static_cast<std::size_t>(FRate.load())];
}

void TZYN_BaseSensorDevice::UpdateOptions(int tempUnit) {
  FTempUnit.store(tempUnit);
}

int TZYN_BaseSensorDevice::ChannelCount() const {
  return FChannelCount.load();
}

std::string TZYN_BaseSensorDevice::GetSignalName(int signal) const {
  // Signals are numbered from 1; 0, the result for an unknown channel, gives an empty name.
  if (signal < 1 || signal > kSignalTypeCount) return {};
  return std::string(kSensorSignalNames[static_cast<std::size_t>(signal - 1)]);
}

// Scales are indexed by signal - 1. On the demo device, temperature gives a centre of 21 in °C or
// 70 in °F, with a scale of 1 × 10^0. Humidity gives a centre of 50 with a scale of 2 × 10^-1 =
// 0.2.
TSensorSignalInfo TZYN_BaseSensorDevice::GetSignalInfo(int signal) const {
  TSensorSignalInfo info;
  if (signal < 1 || signal > kSignalTypeCount) return info;
  const TSensorSignalScale& scale = FLayout.Scales[static_cast<std::size_t>(signal - 1)];
  const bool fahrenheit = signal == kSensorSignalTemperature && Fahrenheit();
  info.SignalName = GetSignalName(signal);
  if (signal == kSensorSignalTemperature) {
    info.UnitName = fahrenheit ? kFahrenheitUnit : kCelsiusUnit;
  } else {
    info.UnitName = signal == kSensorSignalHumidity ? "%" : "V";
  }
  info.NullValue = fahrenheit ? scale.NullValueFahrenheit : scale.NullValue;
  info.RangeDiff = scale.RangeDiff;
  info.RangeFaktor = scale.RangeFaktor;
  return info;
}

int TZYN_BaseSensorDevice::GetChannelSignal(int channel) const {
  // The check is against the layout, not the delivered channel count. Channels hidden by a 0x3n
  // command still report their signal.
  if (channel < 1 || channel > HighChannel()) return 0;
  return FLayout.ChannelSignals[static_cast<std::size_t>(channel - 1)];
}

std::string TZYN_BaseSensorDevice::GetChannelSignalName(int channel) const {
  return GetSignalName(GetChannelSignal(channel));
}

std::string TZYN_BaseSensorDevice::GetChannelUnitName(int channel) const {
  return GetSignalInfo(GetChannelSignal(channel)).UnitName;
}

// On the demo device, signal 1 (temperature) gives "3, 5".
std::string TZYN_BaseSensorDevice::GetSignalChannels(int signal) const {
  std::string list;
  for (int channel = 1; channel <= HighChannel(); ++channel) {
    if (GetChannelSignal(channel) != signal) continue;
    if (!list.empty()) list += ", ";
    list += std::to_string(channel);
  }
  return list;
}

void TZYN_BaseSensorDevice::SetOutputPath(std::string path) {
  // A non-empty path always ends with '/'. An empty path stays empty.
  if (!path.empty() && path.back() != '/') path += '/';
  FOutputPath = std::move(path);
}

void TZYN_BaseSensorDevice::SetDebugLog(bool on) {
  // Turning the log off passes an empty file name to LoggerSetFile.
  const std::string name =
      on ? FOutputPath + "Sensor_" + std::to_string(FId) + ".txt" : std::string();
  LoggerSetFile(FLogId, name, false);
}

void TZYN_BaseSensorDevice::DeliverReport(std::span<const double> values) {
  // The report is cut to the shortest of the given values, the delivered channel count and 24. Six
  // demo values with a channel count of 3 deliver channels 1 to 3.
  const auto count =
      std::min({values.size(), static_cast<std::size_t>(ChannelCount()), FDeliverBuffer.size()});
  // The values are copied into the worker-only FDeliverBuffer, so the replacement of bad values
  // never writes into the caller's data.
  std::copy_n(values.begin(), count, FDeliverBuffer.begin());
  const auto report = std::span<double>(FDeliverBuffer).first(count);
  ReplaceBadSensorValues(report);
  // A report that finds the buffer full is counted there and reported by GetReport.
  FReceiveBuffer.Push(report);
  if (FReportLog.load() && LoggerActive(FLogId)) LogReport(report);
}

// NaN is kept as it is and is not logged. Infinities and magnitudes of kSensorValueLimit or more
// become NaN. Only the first such value per connection is logged, because OpenConnection resets
// FBadValueLogged.
void TZYN_BaseSensorDevice::ReplaceBadSensorValues(std::span<double> values) {
  for (std::size_t k = 0; k < values.size(); ++k) {
    const double value = values[k];
    if (std::isnan(value) || (std::isfinite(value) && std::fabs(value) < kSensorValueLimit)) {
      continue;
    }
    values[k] = std::numeric_limits<double>::quiet_NaN();
    if (!FBadValueLogged.exchange(true)) {
      LogLine(".DeliverReport: value " + FormatGeneral(value) + " of channel " +
              std::to_string(k + 1) + " taken as NAN");
    }
  }
}

// Each value is right-aligned in a 26-character column, so "21.5" gets 22 spaces in front. A
// longer text is kept whole and pushes the later columns to the right.
void TZYN_BaseSensorDevice::LogReport(std::span<const double> values) const {
  std::string line = ".Report:";
  for (const double value : values) {
    const std::string text = FormatGeneral(value);
    line.append(static_cast<std::size_t>(
                    std::max<int>(0, kSensorReportLogWidth - static_cast<int>(text.size()))),
                ' ');
    line += text;
  }
  LogLine(line);
}

void TZYN_BaseSensorDevice::LogLine(std::string_view text) const {
  if (!LoggerActive(FLogId)) return;
  std::string line = FDbgTag;
  line += text;
  LoggerLogIt(FLogId, line);
}

// The version is raised under FScheduleLock so that the worker's wait predicate sees it. The
// notification follows once the lock is released.
void TZYN_BaseSensorDevice::RestartSchedule() {
  {
    std::lock_guard lock(FScheduleLock);
    ++FScheduleVersion;
  }
  FScheduleWake.notify_all();
}

// The worker holds FScheduleLock except while measuring. The first tick is due one full interval
// after the start.
void TZYN_BaseSensorDevice::RunWorker(std::stop_token stop) {
  std::unique_lock lock(FScheduleLock);
  std::uint64_t version = FScheduleVersion;
  auto next = SensorSteadyClock::now() + SensorIntervalDuration(FRate.load());
  while (!stop.stop_requested()) {
    // The wait returns the predicate's value. It is true when the schedule version changed, and
    // false on timeout or on a stop request.
    const bool rescheduled =
        FScheduleWake.wait_until(lock, stop, next, [&] { return FScheduleVersion != version; });
    if (stop.stop_requested()) break;
    const auto now = SensorSteadyClock::now();
    const auto interval = SensorIntervalDuration(FRate.load());
    // A changed interval takes effect at once: the next tick comes one new interval after now.
    if (rescheduled) {
      version = FScheduleVersion;
      next = now + interval;
      continue;
    }
    // This guards against a return before the due time that was not a reschedule.
    if (now < next) continue;
    // The lock is released while measuring, so RestartSchedule never waits on slow device I/O. A
    // change made meanwhile is seen by the next wait.
    lock.unlock();
    const bool goOn = RunOneInterval();
    lock.lock();
    if (!goOn) break;
    // Ticks normally stay on a fixed grid. A tick due at T that spends 300 ms of a 1000 ms
    // interval still sets the next tick to T + 1000. A tick that spends 2500 ms finds T + 1000
    // already past and restarts at now + 1000.
    next += interval;
    // A late tick does not make up for lost ones: the schedule starts again from now.
    if (next <= SensorSteadyClock::now()) next = SensorSteadyClock::now() + interval;
  }
}

// A false result ends RunWorker. Besides exceptions, this catches a fatal error that GenerateData
// reported itself through SetError.
bool TZYN_BaseSensorDevice::RunOneInterval() {
  try {
    GenerateData();
  } catch (const std::exception& exception) {
    if (LoggerActive(FLogId)) LoggerException(FLogId, FDbgTag + ".Execute failed", exception);
    SetError(kSensorErrorFatal,
             ".Execute failed: " + SensorExceptionClassName(exception) + ": " + exception.what());
    return false;
  } catch (...) {
    SetError(kSensorErrorFatal, ".Execute failed: unknown exception");
    return false;
  }
  std::lock_guard lock(FErrorLock);
  return FErrorCode != kSensorErrorFatal;
}

namespace {

// Scales are given in signal order: temperature, humidity, voltage. The temperature scale has
// separate Celsius and Fahrenheit centres, 21 and 70.
TSensorDeviceLayout DemoSensorLayout() {
  TSensorDeviceLayout layout;
  layout.ChannelSignals = {kSensorSignalVoltage,     kSensorSignalVoltage,
                           kSensorSignalTemperature, kSensorSignalHumidity,
                           kSensorSignalTemperature, kSensorSignalHumidity};
  layout.Scales = {TSensorSignalScale{21.0, 70.0, 1, 0}, TSensorSignalScale{50.0, 50.0, 2, -1},
                   TSensorSignalScale{11.0, 11.0, 2, -1}};
  return layout;
}

}  // namespace

TZYN_DemoSensorDevice::TZYN_DemoSensorDevice(int id, const Clock& clock,
                                             std::shared_ptr<TQV_Event> receiveEvent)
    : TZYN_BaseSensorDevice(TSensorDeviceKind::Demo, id, DemoSensorLayout(), clock,
                            std::move(receiveEvent)) {}

TZYN_DemoSensorDevice::~TZYN_DemoSensorDevice() {
  // This stops the worker while FRandom and FValues, which GenerateData uses, still exist.
  CloseConnection();
}

double TZYN_DemoSensorDevice::Temperature(double celsius) const {
  // For example, 22.0 °C becomes 22.0 × 1.8 + 32 = 71.6 °F.
  return Fahrenheit() ? celsius * 1.8 + 32.0 : celsius;
}

// FUnit draws from [0, 1). Channel 1 reads in [8, 9). Channels 3 and 5 read in [21.5, 22.5) °C
// before conversion. Channels 4 and 6 read in [45.5, 50.5). Channel 2 is the ramp.
void TZYN_DemoSensorDevice::GenerateData() {
  FRamp += 0.5;
  FValues[0] = 8.0 + FUnit(FRandom);
  FValues[1] = FRamp;
  FValues[2] = Temperature(21.5 + FUnit(FRandom));
  FValues[3] = 45.5 + 5.0 * FUnit(FRandom);
  FValues[4] = Temperature(21.5 + FUnit(FRandom));
  FValues[5] = 45.5 + 5.0 * FUnit(FRandom);
  // The ramp restarts once it has passed 20, so it reads 0.5 ... 20.5 and then 0.5 again.
  if (FRamp > 20.0) FRamp = 0.0;
  DeliverReport(FValues);
}

}  // namespace zyn
