/*
 * Reads the network sensor module over SNMP on the worker. ConnectDevice freezes the settings into
 * a unit request and a data request, and the first GenerateData reads the module's temperature
 * unit. Every interval then sends the data request, converts the six answers from tenths and
 * delivers them. Unanswered requests are counted until an outage is reported once; the next answer
 * clears that state and flags the return for TakeAnswersReturned.
 */
#include "sensors/SNMP_Device.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "base/DateTime.h"
#include "base/LogUnit.h"

namespace zyn {

namespace {

// Zero-based indexes of channels 3 and 5, the two temperature channels converted between units.
constexpr std::size_t kSnmpTemperatureChannels[] = {2, 4};
constexpr std::size_t kSnmpMaxCommunityLength = 255;
constexpr std::int64_t kSnmpMaxTimeoutMs = 60000;
constexpr int kSnmpMaxRetries = 10;
// An outage is reported with the code of a lost-data error.

TSensorDeviceLayout SnmpSensorLayout() {
  TSensorDeviceLayout layout;
  layout.ChannelSignals = {kSensorSignalVoltage,     kSensorSignalVoltage,
                           kSensorSignalTemperature, kSensorSignalHumidity,
                           kSensorSignalTemperature, kSensorSignalHumidity};
  layout.Scales = {TSensorSignalScale{21.0, 70.0, 2, -1}, TSensorSignalScale{50.0, 50.0, 2, -1},
                   TSensorSignalScale{30.0, 30.0, 2, -1}};
  return layout;
}

// The module reports tenths in the integer types; anything else is no measurement.
bool SnmpSensorTypeHoldsTenths(TSnmpValueType type) {
  return type == TSnmpValueType::Integer || type == TSnmpValueType::Gauge32 ||
         type == TSnmpValueType::Counter32;
}

// Gives the first varbind whose OID matches exactly, or nullptr when the answer lacks it.
const TSnmpVarbind* FindSnmpVarbind(const std::vector<TSnmpVarbind>& varbinds,
                                    std::string_view oid) {
  const auto found =
      std::find_if(varbinds.begin(), varbinds.end(),
                   [oid](const TSnmpVarbind& varbind) { return varbind.Oid == oid; });
  return found == varbinds.end() ? nullptr : &*found;
}

bool IsUsableSnmpCommunity(std::string_view community) {
  // A community is usable at 1..255 characters, all printable ASCII with no space or control
  // character.
  if (community.empty() || community.size() > kSnmpMaxCommunityLength) return false;
  return std::all_of(community.begin(), community.end(),
                     [](char c) { return c > ' ' && c < 0x7F; });
}

double CelsiusOfFahrenheit(double fahrenheit) {
  return (fahrenheit - 32.0) * 5.0 / 9.0;
}

double FahrenheitOfCelsius(double celsius) {
  return celsius * 1.8 + 32.0;
}

}  // namespace

TSNMP_Device::TSNMP_Device(int id, TSnmpClientFactory clientFactory, const Clock& clock,
                           std::shared_ptr<TQV_Event> receiveEvent)
    : TZYN_BaseSensorDevice(TSensorDeviceKind::Snmp, id, SnmpSensorLayout(), clock,
                            std::move(receiveEvent)),
      FClient(clientFactory ? clientFactory() : MakeNetSnmpClient()) {}

TSNMP_Device::~TSNMP_Device() {
  // Stopping the client first makes a request in progress return at once, so closing does not wait
  // out the timeout and retries of a silent module.
  InterruptRequests();
  CloseConnection();
}

bool TSNMP_Device::SetCommunity(std::string_view community) {
  const bool usable = IsUsableSnmpCommunity(community);
  if (!usable) LogLine(".SetCommunity: unusable community, taking the default");
  std::lock_guard lock(FSettingsLock);
  FCommunity = usable ? std::string(community) : std::string(kSnmpDefaultCommunity);
  return usable;
}

bool TSNMP_Device::SetPort(int port) {
  // Ports 1..65535 are taken; 0 or 70000 store kSnmpDefaultPort and return false. Timeouts accept
  // 1..60000 ms and retries 0..10 in the same way.
  const bool usable = port > 0 && port <= 65535;
  if (!usable) LogLine(".SetPort: " + std::to_string(port) + " unusable, taking the default");
  std::lock_guard lock(FSettingsLock);
  FPort = usable ? port : kSnmpDefaultPort;
  return usable;
}

bool TSNMP_Device::SetTimeoutMs(std::int64_t timeoutMs) {
  const bool usable = timeoutMs > 0 && timeoutMs <= kSnmpMaxTimeoutMs;
  if (!usable) {
    LogLine(".SetTimeoutMs: " + std::to_string(timeoutMs) + " unusable, taking the default");
  }
  std::lock_guard lock(FSettingsLock);
  FTimeoutMs = usable ? timeoutMs : kSnmpDefaultTimeoutMs;
  return usable;
}

bool TSNMP_Device::SetRetries(int retries) {
  const bool usable = retries >= 0 && retries <= kSnmpMaxRetries;
  if (!usable) LogLine(".SetRetries: " + std::to_string(retries) + " unusable, taking the default");
  std::lock_guard lock(FSettingsLock);
  FRetries = usable ? retries : kSnmpDefaultRetries;
  return usable;
}

void TSNMP_Device::InterruptRequests() {
  FClient->Stop();
}

bool TSNMP_Device::ConnectDevice(std::string_view address, std::string& errorText) {
  // An address that is not a dotted IPv4 address fails before any state changes.
  if (!IsDottedIPv4Address(address)) {
    errorText = "Invalid IP address: " + std::string(address);
    return false;
  }
  FAddress = std::string(address);
  {
    // Settings are copied under the lock once per open, so setter calls take effect only at the
    // next open.
    std::lock_guard lock(FSettingsLock);
    FUnitRequest.Address = FAddress;
    FUnitRequest.Port = FPort;
    FUnitRequest.Community = FCommunity;
    FUnitRequest.TimeoutMs = FTimeoutMs;
    FUnitRequest.Retries = FRetries;
  }
  FUnitRequest.Oids = {std::string(kSnmpSensorUnitOid)};
  // The data request copies address, port, community, timeout and retries from the unit request,
  // then replaces its OIDs with the six channels followed by the unit, seven in all.
  FDataRequest = FUnitRequest;
  // The unit rides along with every data request, so a module switched over is followed.
  FDataRequest.Oids.assign(kSnmpSensorChannelOids.begin(), kSnmpSensorChannelOids.end());
  FDataRequest.Oids.emplace_back(kSnmpSensorUnitOid);
  // Every per-open counter and flag starts over, so an outage or a logged bad type from an earlier
  // connection does not carry over.
  FUnitKnown = false;
  FRequestCount = 0;
  FUnansweredRequests = 0;
  FOutageReported = false;
  FBadTypeLogged = false;
  FAnswersReturned.store(false);
  // Clears a stop left by an earlier interrupt; without it, every request after reopening would
  // end as Stopped.
  FClient->ResetStop();
  LogLine(".ConnectDevice: " + FAddress + " port " + std::to_string(FUnitRequest.Port));
  return true;
}

void TSNMP_Device::GenerateData() {
  // Until the unit has been read, each interval tries that first; a failure ends the interval
  // without a data request.
  if (!FUnitKnown && !ReadModuleUnit()) return;
  // Both times are taken before sending, so an outage counts from when the first unanswered
  // request went out, not from when it timed out.
  const std::int64_t sentMs = TheClock().MonotonicMs();
  const TDateTime sentTime = TheClock().LocalNow();
  const TSnmpGetResult result = FClient->Get(FDataRequest);
  ++FRequestCount;
  switch (result.Status) {
    case TSnmpGetStatus::Answered:
      NoteAnswer();
      ConvertAnswer(result.Varbinds);
      DeliverReport(FValues);
      return;
    // An error status still shows that the module answers, so it resets the outage counting while
    // reporting the failure.
    case TSnmpGetStatus::ErrorStatus:
      NoteAnswer();
      SetError(kSensorErrorRequestFailed,
               "SNMP request failed " + std::to_string(result.ErrorStatus));
      return;
    case TSnmpGetStatus::TimedOut:
    case TSnmpGetStatus::SendFailed:
      NoteNoAnswer(result, sentMs, sentTime);
      return;
    // Stopped comes from InterruptRequests and ends the interval with no error and no report.
    case TSnmpGetStatus::Stopped:
      return;
    case TSnmpGetStatus::BadRequest:
      SetError(kSensorErrorFatal, "SNMP request failed: " + result.Error);
      return;
  }
}

bool TSNMP_Device::ReadModuleUnit() {
  // Makes up to kUnitReadTries attempts; only timeouts and send failures try again.
  for (int attempt = 1; attempt <= kUnitReadTries; ++attempt) {
    const TSnmpGetResult result = FClient->Get(FUnitRequest);
    switch (result.Status) {
      case TSnmpGetStatus::Stopped:
        return false;
      case TSnmpGetStatus::BadRequest:
        SetError(kSensorErrorFatal, "SNMP request failed: " + result.Error);
        return false;
      case TSnmpGetStatus::Answered:
      // An error-status answer counts as read; with no unit varbind in it, TakeModuleUnit falls
      // back to Celsius.
      case TSnmpGetStatus::ErrorStatus:
        TakeModuleUnit(FindSnmpVarbind(result.Varbinds, kSnmpSensorUnitOid), true);
        FUnitKnown = true;
        return true;
      case TSnmpGetStatus::TimedOut:
      case TSnmpGetStatus::SendFailed:
        LogLine(".ReadModuleUnit: try " + std::to_string(attempt) + ": " + result.Error);
        break;
    }
  }
  SetError(kSensorErrorFatal,
           "No device at " + FAddress + " Please check SNMP support in the device");
  return false;
}

void TSNMP_Device::TakeModuleUnit(const TSnmpVarbind* unit, bool firstRead) {
  const bool integer = unit != nullptr && unit->HasInteger();
  if (!integer) {
    // Later requests keep the unit once read; only the first read falls back to Celsius.
    if (!firstRead) return;
    LogLine(std::string(".ReadModuleUnit: unit object ") +
            (unit == nullptr ? "missing" : SnmpValueTypeName(unit->Type)) + ", taking Celsius");
  }
  // Any non-zero integer means Fahrenheit; a missing or non-integer unit on the first read means
  // Celsius.
  const bool fahrenheit = integer && unit->Integer != 0;
  // The exchange always stores the new unit; the log line appears on the first read and whenever
  // the unit changes.
  if (FModuleFahrenheit.exchange(fahrenheit) != fahrenheit || firstRead) {
    LogLine(std::string(".ModuleUnit: ") + (fahrenheit ? "Fahrenheit" : "Celsius"));
  }
}

void TSNMP_Device::ConvertAnswer(const std::vector<TSnmpVarbind>& varbinds) {
  // Channel k takes the kth OID. An integer-typed varbind holds tenths, so 215 becomes 21.5, while
  // a missing or other-typed channel becomes NaN, logged only once per open.
  for (std::size_t k = 0; k < FValues.size(); ++k) {
    const TSnmpVarbind* varbind = FindSnmpVarbind(varbinds, kSnmpSensorChannelOids[k]);
    if (varbind != nullptr && SnmpSensorTypeHoldsTenths(varbind->Type)) {
      FValues[k] = static_cast<double>(varbind->Integer) / 10.0;
      continue;
    }
    FValues[k] = std::numeric_limits<double>::quiet_NaN();
    if (!FBadTypeLogged && LoggerActive(LogId())) {
      FBadTypeLogged = true;
      LogLine(".GenerateData: channel " + std::to_string(k + 1) + " " +
              (varbind == nullptr ? "missing" : SnmpValueTypeName(varbind->Type)) +
              ", taken as NAN");
    }
  }
  TakeModuleUnit(FindSnmpVarbind(varbinds, kSnmpSensorUnitOid), false);
  const bool moduleFahrenheit = FModuleFahrenheit.load();
  // Values stay as sent when the module's unit matches Fahrenheit(); otherwise channels 3 and 5
  // are converted. For example, a Fahrenheit module's 689, read as 68.9, becomes (68.9 - 32) * 5 /
  // 9 = 20.5 for a Celsius device.
  if (moduleFahrenheit == Fahrenheit()) return;
  for (const std::size_t k : kSnmpTemperatureChannels) {
    FValues[k] =
        moduleFahrenheit ? CelsiusOfFahrenheit(FValues[k]) : FahrenheitOfCelsius(FValues[k]);
  }
}

void TSNMP_Device::NoteAnswer() {
  // The return is flagged only after an outage was reported, not after shorter gaps.
  if (FOutageReported) {
    FAnswersReturned.store(true);
    if (LoggerActive(LogId())) LogLine(".GenerateData: " + FAddress + " answers again");
  }
  FOutageReported = false;
  FUnansweredRequests = 0;
}

void TSNMP_Device::NoteNoAnswer(const TSnmpGetResult& result, std::int64_t sentMs,
                                TDateTime sentTime) {
  if (FUnansweredRequests == 0) {
    FFirstUnansweredMs = sentMs;
    FFirstUnansweredTime = sentTime;
  }
  ++FUnansweredRequests;
  const char* const what =
      result.Status == TSnmpGetStatus::SendFailed ? "send failed" : "no answer";
  if (LoggerActive(LogId())) {
    LogLine(".GenerateData: request " + std::to_string(FRequestCount) + " " + std::string(what) +
            (result.Error.empty() ? std::string() : ": " + result.Error));
  }
  // Both limits must hold. With 20 s intervals, the third unanswered request 40 s after the first
  // is still only a timeout; the fourth, at 60 s, reports the outage.
  const bool outage = FUnansweredRequests >= kOutageRequests &&
                      TheClock().MonotonicMs() - FFirstUnansweredMs >= kOutageMs;
  if (outage && !FOutageReported) {
    FOutageReported = true;
    SetError(kSensorErrorReported, "No answer from " + FAddress + " since " +
                                       FormatDateTime("hh:nn:ss", FFirstUnansweredTime));
    return;
  }
  // Every unanswered request other than the one reporting the outage sets a timeout error,
  // including those after the outage was reported.
  SetError(kSensorErrorTimeout, "No answer from " + FAddress + " (request " +
                                    std::to_string(FRequestCount) + ", " + std::string(what) + ")");
}

}  // namespace zyn
