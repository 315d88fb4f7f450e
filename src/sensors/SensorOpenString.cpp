/*
 * Turns an open string into a device kind and a trimmed address, choosing the grammar by session
 * type. A LabJack session accepts only the LabJack prefix; any other session accepts the demo
 * string or the SNMP prefix. Addresses are not validated here; the devices call
 * IsDottedIPv4Address themselves.
 */
#include "sensors/SensorOpenString.h"

#include <charconv>

namespace zyn {

namespace {

std::string_view TrimSensorAddress(std::string_view text) {
  constexpr std::string_view kBlanks = " \t";
  const auto first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

TSensorOpenString SensorDeviceFor(TSensorDeviceKind kind, std::string_view address) {
  TSensorOpenString result;
  result.Kind = kind;
  result.Address = TrimSensorAddress(address);
  return result;
}

TSensorOpenString UnknownSensorDevice(std::string_view openString) {
  TSensorOpenString result;
  result.Error = "Unknown Device: " + std::string(openString);
  return result;
}

TSensorOpenString ParseLabJackOpenString(std::string_view openString) {
  if (!openString.starts_with(kLabJackSensorPrefix)) return UnknownSensorDevice(openString);
  TSensorOpenString result =
      SensorDeviceFor(TSensorDeviceKind::LabJack, openString.substr(kLabJackSensorPrefix.size()));
  // A prefix followed by nothing or only blanks names no device. A bare "DemoSensor" is unknown
  // here; it must come after the prefix as the address.
  if (result.Address.empty()) return UnknownSensorDevice(openString);
  return result;
}

TSensorOpenString ParseNetworkSensorOpenString(std::string_view openString) {
  // Only the exact demo string matches; surrounding blanks make it unknown.
  if (openString == kDemoSensorOpenString) return SensorDeviceFor(TSensorDeviceKind::Demo, {});
  if (!openString.starts_with(kSnmpSensorPrefix)) return UnknownSensorDevice(openString);
  TSensorOpenString result =
      SensorDeviceFor(TSensorDeviceKind::Snmp, openString.substr(kSnmpSensorPrefix.size()));
  if (result.Address.empty()) return UnknownSensorDevice(openString);
  return result;
}

bool IsIPv4Part(std::string_view part) {
  // A part must be 1..3 characters that from_chars consumes whole with a value of 0..255. For
  // example, "256", "1a" and "-1" fail, while "007" passes as 7.
  if (part.empty() || part.size() > 3) return false;
  int value = -1;
  const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
  return error == std::errc() && end == part.data() + part.size() && value >= 0 && value <= 255;
}

}  // namespace

TSensorOpenString ParseSensorOpenString(std::string_view openString, int sessionType) {
  if (sessionType == kLabJackSessionType) return ParseLabJackOpenString(openString);
  return ParseNetworkSensorOpenString(openString);
}

bool IsDottedIPv4Address(std::string_view text) {
  int parts = 0;
  while (true) {
    const auto dot = text.find('.');
    // When no dot is left, find returns npos and substr takes the rest, so the last part is
    // checked too. A trailing dot leaves an empty part that fails, and "1.2.3" ends with three
    // parts.
    if (!IsIPv4Part(text.substr(0, dot))) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return parts == 4;
}

}  // namespace zyn
