// Arbitrary bytes as a sensor open string and as sensor command bytes. Parsing and commanding
// must never crash; a refused input says why, an accepted one leaves the device in a state it
// can report from.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sensors/SensorOpenString.h"
#include "sensors/ZYN_SensorDevice.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

void CheckOpenString(std::string_view text, int sessionType) {
  const zyn::TSensorOpenString parsed = zyn::ParseSensorOpenString(text, sessionType);
  if (!parsed.Valid()) {
    Require(parsed.Error == "Unknown Device: " + std::string(text));
    return;
  }
  if (parsed.Kind == zyn::TSensorDeviceKind::Demo) {
    Require(sessionType != zyn::kLabJackSessionType && text == zyn::kDemoSensorOpenString);
    return;
  }
  Require(!parsed.Address.empty() && text.find(parsed.Address) != std::string_view::npos);
  Require(text.starts_with(parsed.Kind == zyn::TSensorDeviceKind::Snmp
                               ? zyn::kSnmpSensorPrefix
                               : zyn::kLabJackSensorPrefix));
  (void)zyn::IsDottedIPv4Address(parsed.Address);
}

// One device for the whole run: each device opens a message log of its own.
zyn::TZYN_DemoSensorDevice& FuzzedDemoDevice() {
  static zyn::TZYN_DemoSensorDevice device(0, zyn::SystemClock(),
                                           std::make_shared<zyn::TQV_Event>());
  return device;
}

void CheckCommand(std::string_view command) {
  zyn::TZYN_DemoSensorDevice& device = FuzzedDemoDevice();
  std::string error;
  const int result = device.SendCommand(command, error);
  Require(result == 0 || result == zyn::kSensorErrorCommand);
  Require(result == 0 ? command.size() == 1 : error.starts_with("Unknown command "));
  Require(device.IntervalIndex() >= 0 && device.IntervalIndex() < 14);
  Require(device.ChannelCount() >= 1 && device.ChannelCount() <= device.HighChannel());
  device.GenerateData();
  std::vector<double> values;
  Require(device.GetReport(values, error) == zyn::kSensorReportReady);
  Require(static_cast<int>(values.size()) == device.ChannelCount());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  CheckOpenString(input, zyn::kSensorSessionType);
  CheckOpenString(input, zyn::kLabJackSessionType);
  // Commands are short: each byte on its own, then the first two together.
  for (std::size_t k = 0; k < input.size() && k < 8; ++k) CheckCommand(input.substr(k, 1));
  CheckCommand(input.substr(0, 2));
  return 0;
}
