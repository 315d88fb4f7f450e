/*
 * Tests TSensorDeviceFactory: a new factory creates only the demo device and gives its own error
 * text for the SNMP and LabJack kinds. An open string that fails to parse passes its own error
 * through before any creator is tried. A creator set for a kind receives the context, a null
 * creator removes it, and a creator that returns nothing yields a fixed error. The last test
 * checks that FakeSensorDevice fails one open on request and delivers a queued report.
 */
#include "sensors/SensorDeviceFactory.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/FakeClock.h"
#include "support/FakeSensorDevice.h"

namespace zyn {
namespace {

TEST(SensorDeviceFactoryTest, OnlyTheDemoIsKnownFromTheStart) {
  TSensorDeviceFactory factory;
  test::FakeClock clock;
  // Context of device id 4, a pointer to the fake clock and a fresh event.
  const TSensorDeviceContext context{4, &clock, std::make_shared<TQV_Event>()};
  std::string error;

  auto demo =
      factory.CreateDevice(ParseSensorOpenString("DemoSensor", kSensorSessionType), context, error);
  ASSERT_NE(demo, nullptr);
  EXPECT_EQ(error, "");
  EXPECT_EQ(demo->DevType(), TSensorDeviceKind::Demo);

  auto snmp = factory.CreateDevice(
      ParseSensorOpenString("TCW122B-CM: 10.0.0.1", kSensorSessionType), context, error);
  EXPECT_EQ(snmp, nullptr);
  EXPECT_EQ(error, "No SNMP sensor devices available");

  auto labJack = factory.CreateDevice(
      ParseSensorOpenString("LabJack-T4: 470012345", kLabJackSessionType), context, error);
  EXPECT_EQ(labJack, nullptr);
  EXPECT_EQ(error, "No LabJack devices available");
}

TEST(SensorDeviceFactoryTest, AnInvalidOpenStringGivesItsOwnError) {
  TSensorDeviceFactory factory;
  const TSensorOpenString parsed = ParseSensorOpenString("Nonsense", kSensorSessionType);
  ASSERT_FALSE(parsed.Valid());
  std::string error;
  // An empty context is enough because the invalid string fails before any creator runs.
  EXPECT_EQ(factory.CreateDevice(parsed, {}, error), nullptr);
  EXPECT_EQ(error, parsed.Error);
}

TEST(SensorDeviceFactoryTest, AGivenCreatorIsUsedAndCanBeTakenBack) {
  TSensorDeviceFactory factory;
  test::FakeClock clock;
  int seenId = 0;
  // seenId shows that the context's id reaches the creator unchanged.
  factory.SetCreator(TSensorDeviceKind::Snmp, [&](const TSensorDeviceContext& context) {
    seenId = context.Id;
    return std::make_unique<test::FakeSensorDevice>(TSensorDeviceKind::Snmp, context.Id,
                                                    *context.DeviceClock, context.ReceiveEvent);
  });
  const auto parsed = ParseSensorOpenString("TCW122B-CM: 10.0.0.1", kSensorSessionType);
  std::string error;
  auto device = factory.CreateDevice(parsed, {7, &clock, std::make_shared<TQV_Event>()}, error);
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(seenId, 7);
  EXPECT_EQ(device->DevType(), TSensorDeviceKind::Snmp);

  // A null creator removes the kind, so HasCreator turns false.
  factory.SetCreator(TSensorDeviceKind::Snmp, nullptr);
  EXPECT_FALSE(factory.HasCreator(TSensorDeviceKind::Snmp));
  factory.SetCreator(TSensorDeviceKind::Snmp, [](const TSensorDeviceContext&) {
    return std::unique_ptr<TZYN_BaseSensorDevice>();
  });
  // A creator that returns an empty pointer gives this error instead of a device.
  EXPECT_EQ(factory.CreateDevice(parsed, {}, error), nullptr);
  EXPECT_EQ(error, "Could not create the SNMP sensor device");
}

TEST(SensorDeviceFactoryTest, TheFakeDeviceDeliversItsScriptAndFailsAnOpenOnRequest) {
  test::FakeClock clock;
  test::FakeSensorDevice device(TSensorDeviceKind::Demo, 1, clock, std::make_shared<TQV_Event>());
  // Only the next open fails, with the given text; the queued report comes out after one
  // GenerateData.
  device.FailNextOpen("No device at x");
  std::string error;
  EXPECT_FALSE(device.OpenConnection("x", error));
  EXPECT_EQ(error, "No device at x");
  device.QueueReport({1.0, 2.0, 3.0});
  device.GenerateData();
  std::vector<double> values;
  EXPECT_EQ(device.GetReport(values, error), kSensorReportReady);
  EXPECT_EQ(values, (std::vector<double>{1.0, 2.0, 3.0}));
}

}  // namespace
}  // namespace zyn
