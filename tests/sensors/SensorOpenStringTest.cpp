/*
 * Table checks for ParseSensorOpenString, which turns an open string and a session type into a
 * device kind and address or into an "Unknown Device: " error, plus direct checks of
 * IsDottedIPv4Address.
 */
#include "sensors/SensorOpenString.h"

#include <gtest/gtest.h>

#include <string>

namespace zyn {
namespace {

// One row of the parse table; Kind and Address are compared only when Error is empty, so failing
// rows leave Kind value-initialized.
struct SensorOpenCase {
  std::string OpenString;
  int SessionType;
  TSensorDeviceKind Kind;
  std::string Address;
  std::string Error;
};

class SensorOpenStringTest : public testing::TestWithParam<SensorOpenCase> {};

TEST_P(SensorOpenStringTest, ParsesKindAndAddress) {
  const SensorOpenCase& c = GetParam();
  const TSensorOpenString parsed = ParseSensorOpenString(c.OpenString, c.SessionType);
  EXPECT_EQ(parsed.Error, c.Error);
  // After a failed parse the kind and address carry no meaning, so the test stops once the error
  // text matches.
  if (!c.Error.empty()) return;
  EXPECT_EQ(parsed.Kind, c.Kind);
  EXPECT_EQ(parsed.Address, c.Address);
}

// The rows show several rules. Matching is case-sensitive. The name must be followed by exactly ":
// ". Spaces around the address are trimmed, and an empty address fails. Each prefix is accepted
// only under its own session type, 1 or 2. The type-2 prefix takes a serial number, an IPv4
// address or the word DemoSensor as its address.
INSTANTIATE_TEST_SUITE_P(
    Table, SensorOpenStringTest,
    testing::Values(
        SensorOpenCase{"DemoSensor", 1, TSensorDeviceKind::Demo, "", ""},
        SensorOpenCase{"TCW122B-CM: 192.168.1.20", 1, TSensorDeviceKind::Snmp, "192.168.1.20", ""},
        SensorOpenCase{"TCW122B-CM:  10.0.0.1 ", 1, TSensorDeviceKind::Snmp, "10.0.0.1", ""},
        SensorOpenCase{"TCW122B-CM: ", 1, {}, "", "Unknown Device: TCW122B-CM: "},
        SensorOpenCase{"TCW122B-CM:10.0.0.1", 1, {}, "", "Unknown Device: TCW122B-CM:10.0.0.1"},
        SensorOpenCase{"demosensor", 1, {}, "", "Unknown Device: demosensor"},
        SensorOpenCase{"", 1, {}, "", "Unknown Device: "},
        SensorOpenCase{"LabJack-T4: 470012345", 1, {}, "", "Unknown Device: LabJack-T4: 470012345"},
        SensorOpenCase{"LabJack-T4: 470012345", 2, TSensorDeviceKind::LabJack, "470012345", ""},
        SensorOpenCase{"LabJack-T4: DemoSensor", 2, TSensorDeviceKind::LabJack, "DemoSensor", ""},
        SensorOpenCase{"LabJack-T4: 192.168.1.7", 2, TSensorDeviceKind::LabJack, "192.168.1.7", ""},
        SensorOpenCase{"DemoSensor", 2, {}, "", "Unknown Device: DemoSensor"},
        SensorOpenCase{"LabJack-T4: ", 2, {}, "", "Unknown Device: LabJack-T4: "}));

TEST(SensorOpenString, DottedIPv4Address) {
  // Leading zeros inside an octet, as in 001, are accepted as long as the value stays at most 255.
  for (const char* good : {"127.0.0.1", "0.0.0.0", "255.255.255.255", "192.168.001.2"}) {
    EXPECT_TRUE(IsDottedIPv4Address(good)) << good;
  }
  // Rejected: wrong part counts, octets above 255 or with four digits, signs, empty parts,
  // trailing dots or spaces, and host names.
  for (const char* bad : {"", "1.2.3", "1.2.3.4.5", "256.1.1.1", "1.2.3.-4", "1..2.3", "1.2.3.4.",
                          "a.b.c.d", "1.2.3.4 ", "+1.2.3.4", "1234.1.1.1", "localhost"}) {
    EXPECT_FALSE(IsDottedIPv4Address(bad)) << bad;
  }
}

}  // namespace
}  // namespace zyn
