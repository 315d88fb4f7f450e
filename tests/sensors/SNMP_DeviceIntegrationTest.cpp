/*
 * Runs TSNMP_Device with the real net-snmp client (MakeNetSnmpClient) against agents on the
 * loopback address. SnmpdFixture starts an agent whose objects a test can replace, pause, resume
 * or stop; ScriptedSnmpAgent answers with replies crafted byte by byte. Each test opens a device,
 * polls GetReport through WaitUntil and checks values, error codes and texts. Between them they
 * cover scaling and unit changes, missing objects, a wrong community or no agent, a paused agent,
 * an interrupted close, and which malformed or foreign datagrams reach the device.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sensors/SNMP_Device.h"
#include "support/ScriptedSnmpAgent.h"
#include "support/SnmpdFixture.h"
#include "support/WaitUntil.h"

namespace zyn {
namespace {

using test::SnmpdFixture;
using test::WaitUntil;

constexpr const char* kAgentAddress = "127.0.0.1";
// The text expected both for a wrong community and for no agent at all.
const std::string kNoDeviceText = "No device at 127.0.0.1 Please check SNMP support in the device";

struct SnmpDeviceAgentFixture : testing::Test {
  // Stops the test before any device is built when the agent did not start, showing its error.
  void SetUp() override { ASSERT_TRUE(Agent.Ready()) << Agent.Error(); }

  // A device on the fixture's port with short time-outs, reading every 100 ms.
  std::unique_ptr<TSNMP_Device> OpenDevice(const std::string& community, int port) {
    // With one 300 ms try and no retries, a silent agent turns into an error soon after each 100
    // ms interval.
    auto device =
        std::make_unique<TSNMP_Device>(7, MakeNetSnmpClient, SystemClock(),
                                       std::make_shared<TQV_Event>(TQV_Event::ResetMode::Auto));
    EXPECT_TRUE(device->SetCommunity(community));
    EXPECT_TRUE(device->SetPort(port));
    EXPECT_TRUE(device->SetTimeoutMs(300));
    EXPECT_TRUE(device->SetRetries(0));
    EXPECT_TRUE(device->SetInterval(100));
    std::string error;
    EXPECT_TRUE(device->OpenConnection(kAgentAddress, error)) << error;
    return device;
  }

  // Takes reports until one satisfies `wanted`; the codes and texts of errors are collected.
  bool WaitForReport(TSNMP_Device& device,
                     const std::function<bool(const std::vector<double>&)>& wanted) {
    std::vector<double> values;
    return WaitUntil([&] {
      std::string error;
      const int code = device.GetReport(values, error);
      // Every positive code is kept with its text, so a test can require that no error came on the
      // way to the report it waits for.
      if (code > 0) Errors.push_back(std::to_string(code) + " " + error);
      return code == kSensorReportReady && wanted(values);
    });
  }

  SnmpdFixture Agent;
  std::vector<std::string> Errors;
};

bool IsDefaultSensorReport(const std::vector<double>& v) {
  return v == std::vector<double>{12.3, 12.4, 23.5, 24.5, 45.6, 46.7};
}

TEST_F(SnmpDeviceAgentFixture, ReadsValuesAndFollowsTheModuleUnit) {
  auto device = OpenDevice(Agent.Community(), Agent.Port());
  ASSERT_TRUE(WaitForReport(*device, IsDefaultSensorReport));

  Agent.SetObject({test::kSensorModuleUnitOid, "integer", "1"});
  ASSERT_TRUE(WaitForReport(*device, [](const std::vector<double>& v) {
    // Unit 1 makes the device convert channel 3: (23.5 − 32) · 5/9 ≈ −4.72.
    return v.size() == 6 && std::fabs(v[2] - (23.5 - 32.0) * 5.0 / 9.0) < 1e-9;
  }));
  EXPECT_TRUE(Errors.empty()) << Errors.front();
}

TEST_F(SnmpDeviceAgentFixture, MissingObjectGivesNan) {
  std::vector<test::TSnmpdObject> objects = SnmpdFixture::DefaultSensorObjects();
  // Drops the object behind index 3; only that value must become NaN while its neighbours keep
  // theirs.
  std::erase_if(objects, [](const test::TSnmpdObject& object) {
    return object.Oid == test::kSensorModuleChannelOids[3];
  });
  Agent.SetObjects(objects);
  auto device = OpenDevice(Agent.Community(), Agent.Port());
  ASSERT_TRUE(WaitForReport(*device, [](const std::vector<double>& v) {
    return v.size() == 6 && std::isnan(v[3]) && v[2] == 23.5 && v[4] == 45.6;
  }));
}

TEST_F(SnmpDeviceAgentFixture, WrongCommunityAndNoAgentMeanNoDevice) {
  // The first device is opened while the agent runs; the agent is then stopped and the second
  // device opened on the freed port. OpenDevice expects both opens to succeed, so the failure only
  // shows in GetReport.
  auto wrongCommunity = OpenDevice("not-" + Agent.Community(), Agent.Port());
  const int port = Agent.Port();
  Agent.Stop();
  auto noAgent = OpenDevice(Agent.Community(), port);
  for (TSNMP_Device* device : {wrongCommunity.get(), noAgent.get()}) {
    std::vector<double> values;
    std::string error;
    int code = kSensorNoReport;
    ASSERT_TRUE(WaitUntil([&] {
      code = device->GetReport(values, error);
      return code != kSensorNoReport;
    }));
    EXPECT_EQ(code, kSensorErrorFatal);
    EXPECT_EQ(error, kNoDeviceText);
    EXPECT_FALSE(device->Connected());
  }
}

TEST_F(SnmpDeviceAgentFixture, PausedAgentTimesOutSilentlyAndValuesReturnOnResume) {
  auto device = OpenDevice(Agent.Community(), Agent.Port());
  ASSERT_TRUE(WaitForReport(*device, IsDefaultSensorReport));
  Agent.Pause();
  std::vector<double> values;
  std::string error;
  ASSERT_TRUE(WaitUntil([&] { return device->GetReport(values, error) == kSensorErrorTimeout; }));
  // Set while paused; the 9.9 after resume shows both that values come back and that they are read
  // in tenths.
  Agent.SetObject({test::kSensorModuleChannelOids[0], "integer", "99"});
  Agent.Resume();
  ASSERT_TRUE(WaitForReport(
      *device, [](const std::vector<double>& v) { return v.size() == 6 && v[0] == 9.9; }));

  // A close while the agent is silent does not wait for the time-out.
  Agent.Pause();
  // With a 10 s time-out, only an interrupted request lets the close return within one second; the
  // 300 ms sleep gives the worker time to send its request first.
  ASSERT_TRUE(device->SetTimeoutMs(10000));
  std::string reopenError;
  ASSERT_TRUE(device->OpenConnection(kAgentAddress, reopenError)) << reopenError;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto start = std::chrono::steady_clock::now();
  device->InterruptRequests();
  device->CloseConnection();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  Agent.Resume();
}

// Crafted datagrams through the real client: what reaches the device after net-snmp.
TEST(SnmpDeviceScriptedAgent, ForeignAndBrokenDatagramsAreIgnoredAndOnlyIntegersCount) {
  test::ScriptedSnmpAgent agent;
  using test::TScriptedVarbind;
  const auto oid = [](std::size_t k) { return std::string(kSnmpSensorChannelOids[k]); };
  test::TScriptedSnmpReply foreign;
  // A reply whose request id is off by one, so it belongs to no request of this device.
  foreign.RequestIdOffset = 1;
  foreign.Varbinds = {TScriptedVarbind::Integer(oid(0), 777)};
  test::TScriptedSnmpReply truncated;
  truncated.Varbinds = {TScriptedVarbind::Integer(oid(0), 777)};
  truncated.TruncateTo = 20;
  test::TScriptedSnmpReply answer;
  // The test expects the Integer -12, the Counter32 235 and the Gauge32 467 to give -1.2, 23.5 and
  // 46.7, while the octet string, the missing object and the unanswered channel 3 give NaN.
  answer.Varbinds = {
      TScriptedVarbind::Counter32(oid(2), 235), TScriptedVarbind::Integer(oid(0), -12),
      TScriptedVarbind::OctetString(oid(1), "235"), TScriptedVarbind::Gauge32(oid(5), 467),
      TScriptedVarbind::NoSuchObject(oid(4))};
  test::TScriptedSnmpReply genErr;
  genErr.ErrorStatus = 5;
  genErr.ErrorIndex = 1;
  test::TScriptedSnmpReply unit;
  unit.Varbinds = {TScriptedVarbind::Integer(std::string(kSnmpSensorUnitOid), 0)};
  test::TScriptedSnmpReply garbage;
  // Bytes that are not a usable reply.
  garbage.Raw = std::string("\x30\x03garbage");
  // Three exchanges in the order the device asks: the unit, then the channels with three bad
  // datagrams before the real answer, then an error status.
  agent.Script({unit});
  agent.Script({garbage, foreign, truncated, answer});
  agent.Script({genErr});

  TSNMP_Device device(8, MakeNetSnmpClient, SystemClock(),
                      std::make_shared<TQV_Event>(TQV_Event::ResetMode::Auto));
  ASSERT_TRUE(device.SetPort(agent.Port()));
  ASSERT_TRUE(device.SetTimeoutMs(2000));
  ASSERT_TRUE(device.SetInterval(100));
  std::string error;
  ASSERT_TRUE(device.OpenConnection(kAgentAddress, error)) << error;
  std::vector<double> values;
  int code = kSensorNoReport;
  ASSERT_TRUE(WaitUntil([&] {
    code = device.GetReport(values, error);
    return code != kSensorNoReport;
  }));
  // Only the real answer reached the device: the three datagrams before it left no error.
  ASSERT_EQ(code, kSensorReportReady) << error;
  ASSERT_EQ(values.size(), 6u);
  EXPECT_EQ(values[0], -1.2);
  EXPECT_EQ(values[2], 23.5);
  EXPECT_EQ(values[5], 46.7);
  for (const int nan : {1, 3, 4}) EXPECT_TRUE(std::isnan(values[nan])) << nan;

  ASSERT_TRUE(WaitUntil([&] {
    code = device.GetReport(values, error);
    return code != kSensorNoReport;
  }));
  EXPECT_EQ(code, kSensorErrorRequestFailed);
  EXPECT_EQ(error, "SNMP request failed 5");
  // Ends any request still outstanding before the device goes out of scope.
  device.InterruptRequests();
}

}  // namespace
}  // namespace zyn
