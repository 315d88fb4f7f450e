#include "sensors/LabJack_Device.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "fake_labjack/FakeLJMControls.h"
#include "support/WaitUntil.h"

namespace zyn {
namespace {

using test::WaitUntil;

// Each device gets its own auto-reset event, so two devices in one test never share one.
std::shared_ptr<TQV_Event> OwnLabJackEvent() {
  return std::make_shared<TQV_Event>(TQV_Event::ResetMode::Auto);
}

// A LabJack device on the stand-in library at 5 ms.
struct LabJackDeviceFixture : testing::Test {
  LabJackDeviceFixture() {
    std::string error;
    // A failed load only marks the test failed with the loader's text; the device is then still
    // built, with a null library.
    Library = TLabJackLibrary::Load(ZYN_FAKE_LABJACK, error);
    EXPECT_NE(Library, nullptr) << error;
    Device = std::make_unique<TLabJack_Device>(1, Library, SystemClock(), OwnLabJackEvent());
    EXPECT_TRUE(Device->SetInterval(5));
  }

  // The next report or error; -1 when nothing came.
  int NextResult(std::vector<double>& values, std::string& error) {
    // Stays kSensorNoReport when WaitUntil gives up, so the caller sees no result rather than a
    // stale one.
    int result = kSensorNoReport;
    WaitUntil([&] {
      result = Device->GetReport(values, error);
      return result != kSensorNoReport;
    });
    return result;
  }

  // Members are built in this order and destroyed in reverse, so Device goes before the Library it
  // reads through and before the fake's controls.
  TFakeLJMControls Fake{ZYN_FAKE_LABJACK};
  std::shared_ptr<const TLabJackLibrary> Library;
  std::unique_ptr<TLabJack_Device> Device;
};

TEST_F(LabJackDeviceFixture, OpenArgumentsFollowTheAddress) {
  struct TCase {
    const char* Address;
    int DeviceType;
    int ConnectionType;
    const char* Identifier;
  };
  // The test expects "DemoSensor" to open with types 0/0 and identifier "-2", a four-part dotted
  // address with connection type 3, and a serial number or a three-part address with connection
  // type 1, the text passed on unchanged.
  const TCase cases[] = {{"DemoSensor", 0, 0, "-2"},
                         {"192.168.1.20", 4, 3, "192.168.1.20"},
                         {"440012345", 4, 1, "440012345"},
                         {"192.168.1", 4, 1, "192.168.1"}};
  for (const TCase& c : cases) {
    std::string error;
    ASSERT_TRUE(Device->OpenConnection(c.Address, error)) << error;
    int deviceType = -1;
    int connectionType = -1;
    char identifier[256] = {};
    Fake.LastOpen(&deviceType, &connectionType, identifier);
    EXPECT_EQ(deviceType, c.DeviceType) << c.Address;
    EXPECT_EQ(connectionType, c.ConnectionType) << c.Address;
    EXPECT_STREQ(identifier, c.Identifier);
    Device->CloseConnection();
  }
  int opens = 0;
  int closes = 0;
  int reads = 0;
  Fake.Counts(&opens, &closes, &reads);
  // Each of the four cases opens once and closes once.
  EXPECT_EQ(opens, 4);
  EXPECT_EQ(closes, 4);
}

TEST_F(LabJackDeviceFixture, ReadsTheEightInputsAsFloats) {
  Fake.SetValue(0, 1.25);
  Fake.SetValue(7, -3.5);
  std::string error;
  ASSERT_TRUE(Device->OpenConnection("DemoSensor", error)) << error;
  std::vector<double> values;
  ASSERT_EQ(NextResult(values, error), kSensorReportReady) << error;
  ASSERT_EQ(values.size(), 8u);
  EXPECT_DOUBLE_EQ(values[0], 1.25);
  // Channel 1 is not set here, so 0.3 is the fake's own value for it.
  EXPECT_DOUBLE_EQ(values[1], 0.3);
  EXPECT_DOUBLE_EQ(values[7], -3.5);
  int frames = 0;
  int lastAddress = 0;
  int type = 0;
  Fake.LastRead(&frames, &lastAddress, &type);
  // Eight frames whose last address is 14, and three frames ending at 4 in the next test, fit
  // inputs two addresses apart from 0: 0, 2, …, 14.
  EXPECT_EQ(frames, 8);
  EXPECT_EQ(lastAddress, 14);
  EXPECT_EQ(type, kLJM_Float32);
  EXPECT_EQ(Device->GetChannelSignalName(8), "Voltage");
  EXPECT_EQ(Device->GetChannelUnitName(1), "V");
  EXPECT_EQ(Device->GetSignalInfo(kSensorSignalVoltage).RangeFaktor, -1);
}

TEST_F(LabJackDeviceFixture, AChannelCountCommandReadsOnlyThoseInputs) {
  std::string error;
  // Sent before the open; the checks below expect three values and three frames ending at address
  // 4.
  ASSERT_EQ(Device->SendCommand("\x33", error), 0) << error;
  ASSERT_TRUE(Device->OpenConnection("DemoSensor", error)) << error;
  std::vector<double> values;
  ASSERT_EQ(NextResult(values, error), kSensorReportReady) << error;
  EXPECT_EQ(values.size(), 3u);
  int frames = 0;
  int lastAddress = 0;
  int type = 0;
  Fake.LastRead(&frames, &lastAddress, &type);
  EXPECT_EQ(frames, 3);
  EXPECT_EQ(lastAddress, 4);
}

TEST_F(LabJackDeviceFixture, FailuresCarryTheLibrarysText) {
  Fake.FailOpen(1227);
  std::string error;
  EXPECT_FALSE(Device->OpenConnection("440012345", error));
  // The message is a fixed prefix followed by the library's name for the code.
  EXPECT_EQ(error, "Open LabJack device failed: LJME_DEVICE_NOT_FOUND");
  EXPECT_FALSE(Device->Connected());

  Fake.FailOpen(0);
  // Reads now fail with this code and error address 6, and the address appears at the end of the
  // message.
  Fake.FailReads(1227, 6);
  ASSERT_TRUE(Device->OpenConnection("440012345", error)) << error;
  std::vector<double> values;
  ASSERT_EQ(NextResult(values, error), kSensorErrorReadFailed);
  EXPECT_EQ(error, "Reading from LabJack device failed: LJME_DEVICE_NOT_FOUND, error address=6");
  // A read error leaves the device open; reports return with the readings.
  EXPECT_TRUE(Device->Connected());
  // Clearing the failure is enough: the same connection delivers again without a reopen.
  Fake.FailReads(0, 0);
  EXPECT_TRUE(WaitUntil([&] { return Device->GetReport(values, error) == kSensorReportReady; }));

  // A failed close is only logged: the handle is gone either way.
  Fake.FailClose(1224);
  Device->CloseConnection();
  // Connected() is false even though LJM_Close reported an error.
  EXPECT_FALSE(Device->Connected());
}

TEST(LabJackDeviceWithoutLibrary, OpeningFailsWithTheLinuxFileName) {
  // A null library: the open fails with the Linux file name, and GenerateData on the unopened
  // device leaves no report behind.
  TLabJack_Device device(2, nullptr, SystemClock(), OwnLabJackEvent());
  std::string error;
  EXPECT_FALSE(device.OpenConnection("DemoSensor", error));
  EXPECT_EQ(error, "Library libLabJackM.so not loaded");
  device.GenerateData();
  std::vector<double> values;
  EXPECT_EQ(device.GetReport(values, error), kSensorNoReport);
}

// A read that hangs in the library holds up only its own worker: the report thread and another
// device keep going, and the close waits for the read to come back before LJM_Close.
TEST_F(LabJackDeviceFixture, ABlockedReadHoldsUpNeitherTheReaderNorAnotherSource) {
  // The fake holds the next read inside the library; the test waits until that read is really
  // being held.
  Fake.BlockReads(1);
  std::string error;
  ASSERT_TRUE(Device->OpenConnection("DemoSensor", error)) << error;
  ASSERT_TRUE(WaitUntil([&] { return Fake.BlockedReads() == 1; }));

  TZYN_DemoSensorDevice demo(3, SystemClock(), OwnLabJackEvent());
  ASSERT_TRUE(demo.SetInterval(5));
  ASSERT_TRUE(demo.OpenConnection("", error)) << error;
  std::vector<double> values;
  int demoReports = 0;
  EXPECT_TRUE(WaitUntil([&] {
    // While the read hangs, the LabJack device gives no report on every poll, yet the demo device
    // on its own event reaches ten reports.
    EXPECT_EQ(Device->GetReport(values, error), kSensorNoReport);
    if (demo.GetReport(values, error) == kSensorReportReady) ++demoReports;
    return demoReports >= 10;
  }));
  demo.CloseConnection();

  int opens = 0;
  int closes = 0;
  int reads = 0;
  Fake.Counts(&opens, &closes, &reads);
  // No close has reached the library yet; after the read is let go, the close gets through, and at
  // least one read was done.
  EXPECT_EQ(closes, 0);
  Fake.BlockReads(0);
  Device->CloseConnection();
  Fake.Counts(&opens, &closes, &reads);
  EXPECT_EQ(closes, 1);
  EXPECT_GE(reads, 1);
}

// The report thread reads on while the interval, the channel count and the connection change.
TEST_F(LabJackDeviceFixture, CloseReopenAndCommandsWhileTheReaderRuns) {
  std::atomic<int> reports{0};
  std::atomic<bool> badSize{false};
  // Polls every 200 µs and flags any report that is empty or has more than eight values while
  // connections and commands change under it.
  std::jthread reader([&](std::stop_token stop) {
    std::vector<double> values;
    std::string error;
    while (!stop.stop_requested()) {
      if (Device->GetReport(values, error) == kSensorReportReady) {
        if (values.empty() || values.size() > 8u) badSize = true;
        ++reports;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  std::string error;
  for (int round = 0; round < 20; ++round) {
    // The first byte alternates 0x22 and 0x23; the second runs 0x30 to 0x38 and wraps: round 0
    // sends 0x22, 0x30; round 9 sends 0x23, 0x30.
    const char commands[] = {static_cast<char>(0x22 + round % 2),
                             static_cast<char>(0x30 + round % 9)};
    ASSERT_TRUE(Device->OpenConnection("DemoSensor", error)) << error;
    for (const char command : commands) {
      ASSERT_EQ(Device->SendCommand(std::string(1, command), error), 0) << error;
    }
    const int before = reports.load();
    // Each connection must deliver at least one new report before it is closed.
    ASSERT_TRUE(WaitUntil([&] { return reports.load() > before; }));
    Device->CloseConnection();
  }
  reader.request_stop();
  reader.join();
  EXPECT_FALSE(badSize.load());
  int opens = 0;
  int closes = 0;
  int reads = 0;
  Fake.Counts(&opens, &closes, &reads);
  // Twenty rounds of one open and one close each.
  EXPECT_EQ(opens, 20);
  EXPECT_EQ(closes, 20);
}

}  // namespace
}  // namespace zyn
