#pragma once

#include <string>
#include <string_view>

namespace zyn {

// The kinds of sensor device; the numbers are the device types stored with a device.
enum class TSensorDeviceKind { Demo = 0, Snmp = 1, LabJack = 2 };

// The session types that read sensors.
inline constexpr int kSensorSessionType = 1;
inline constexpr int kLabJackSessionType = 2;

inline constexpr std::string_view kDemoSensorOpenString = "DemoSensor";
inline constexpr std::string_view kSnmpSensorPrefix = "TCW122B-CM: ";
inline constexpr std::string_view kLabJackSensorPrefix = "LabJack-T4: ";

// What an open string asks for: the device kind and the address handed to the device (empty
// for the demo). `Error` is set, and nothing else counts, when the string names no device.
struct TSensorOpenString {
  TSensorDeviceKind Kind = TSensorDeviceKind::Demo;
  std::string Address;
  std::string Error;

  bool Valid() const { return Error.empty(); }
};

// A sensor session (type 1) opens "DemoSensor" and "TCW122B-CM: " + address; a LabJack session
// (type 2) opens "LabJack-T4: " + serial number, IPv4 address or "DemoSensor". The address is
// taken without surrounding blanks.
TSensorOpenString ParseSensorOpenString(std::string_view openString, int sessionType);

// True for a dotted IPv4 address of four decimal parts 0..255 ("192.168.1.2").
bool IsDottedIPv4Address(std::string_view text);

}  // namespace zyn
