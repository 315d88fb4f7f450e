#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/SnmpClient.h"
#include "sensors/ZYN_SensorDevice.h"

namespace zyn {

// The network sensor module's objects: channels 1..6 in channel order and its temperature unit.
inline constexpr std::array<std::string_view, 6> kSnmpSensorChannelOids = {
    "1.3.6.1.4.1.38783.3.7.0",  "1.3.6.1.4.1.38783.3.8.0",  "1.3.6.1.4.1.38783.3.9.0",
    "1.3.6.1.4.1.38783.3.11.0", "1.3.6.1.4.1.38783.3.10.0", "1.3.6.1.4.1.38783.3.12.0"};
inline constexpr std::string_view kSnmpSensorUnitOid = "1.3.6.1.4.1.38783.3.15.0";

// A network sensor module read over SNMP v2c: channels 1 and 2 voltage, 3 and 5 temperature,
// 4 and 6 humidity. All requests run on the worker: the first interval reads the module's
// temperature unit (two tries), every interval reads the six channels and the unit again.
//
// A module that stops answering is reported once as error 21 after 60 s and 3 unanswered
// requests; TakeAnswersReturned is true once when it answers again.
class TSNMP_Device final : public TZYN_BaseSensorDevice {
 public:
  static constexpr std::int64_t kOutageMs = 60000;
  static constexpr int kOutageRequests = 3;
  static constexpr int kUnitReadTries = 2;

  explicit TSNMP_Device(int id, TSnmpClientFactory clientFactory = MakeNetSnmpClient,
                        const Clock& clock = SystemClock(),
                        std::shared_ptr<TQV_Event> receiveEvent = NamedEvent("BaseReceiveEvent"));
  ~TSNMP_Device() override;

  // Taken at the next open. Bad values keep the default and are logged; false then.
  bool SetCommunity(std::string_view community);
  bool SetPort(int port);
  bool SetTimeoutMs(std::int64_t timeoutMs);
  bool SetRetries(int retries);

  // Ends a request in progress at once; the worker then ends its interval without a report.
  // Closing calls it, so that it never waits for a silent module.
  void InterruptRequests();

  // True once when the module answers again after error 21 reported an outage.
  bool TakeAnswersReturned() override { return FAnswersReturned.exchange(false); }
  // The module's own temperature unit as last read: true for Fahrenheit.
  bool ModuleFahrenheit() const { return FModuleFahrenheit.load(); }

  void GenerateData() override;

 protected:
  bool ConnectDevice(std::string_view address, std::string& errorText) override;
  void InterruptDevice() override { InterruptRequests(); }

 private:
  bool ReadModuleUnit();
  void TakeModuleUnit(const TSnmpVarbind* unit, bool firstRead);
  void ConvertAnswer(const std::vector<TSnmpVarbind>& varbinds);
  void NoteAnswer();
  void NoteNoAnswer(const TSnmpGetResult& result, std::int64_t sentMs, TDateTime sentTime);

  const std::unique_ptr<TSnmpClient> FClient;

  // Settings; read on the worker only while it runs, written only while closed.
  mutable std::mutex FSettingsLock;
  std::string FCommunity = kSnmpDefaultCommunity;
  int FPort = kSnmpDefaultPort;
  std::int64_t FTimeoutMs = kSnmpDefaultTimeoutMs;
  int FRetries = kSnmpDefaultRetries;

  // Worker state, reset at each open.
  TSnmpGetRequest FDataRequest;
  TSnmpGetRequest FUnitRequest;
  std::string FAddress;
  bool FUnitKnown = false;
  std::uint64_t FRequestCount = 0;
  std::int64_t FFirstUnansweredMs = 0;
  TDateTime FFirstUnansweredTime = 0.0;
  int FUnansweredRequests = 0;
  bool FOutageReported = false;
  bool FBadTypeLogged = false;
  std::array<double, 6> FValues{};

  std::atomic<bool> FModuleFahrenheit{false};
  std::atomic<bool> FAnswersReturned{false};
};

}  // namespace zyn
