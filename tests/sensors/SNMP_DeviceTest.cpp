/*
 * Unit tests of TSNMP_Device on FakeSnmpClient, whose FakeSnmpAgent hands out queued results and
 * records each request, with a FakeClock for time. The fixture's 20 s interval keeps the worker's
 * own cycle out of the way: Step calls GenerateData itself and then demands exactly one GetReport
 * result. Results must be pushed in the order the device asks for them, the unit object first
 * after each open and one channel request per interval. The tests check request contents, scaling
 * in tenths, which varbind types count, unit conversion, failure codes and texts, outage reporting
 * over time, settings and the debug log; the last one runs the real worker.
 */
#include "sensors/SNMP_Device.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "platform/OsError.h"
#include "support/FakeClock.h"
#include "support/FakeSnmpClient.h"
#include "support/TempFolder.h"
#include "support/WaitUntil.h"

namespace zyn {
namespace {

using test::FakeClock;
using test::FakeSnmpAgent;
using test::FakeSnmpClient;
using test::SnmpFailure;
using test::SnmpIntegerAnswer;
using test::WaitUntil;

constexpr const char* kModuleAddress = "127.0.0.1";

// Sets only Oid, Type and Integer; other fields keep their defaults.
TSnmpVarbind SnmpTestVarbind(std::string_view oid, TSnmpValueType type, std::int64_t value) {
  TSnmpVarbind varbind;
  varbind.Oid = std::string(oid);
  varbind.Type = type;
  varbind.Integer = value;
  return varbind;
}

// The module's answer: six channels in tenths and its unit (0 Celsius).
TSnmpGetResult SnmpModuleAnswer(const std::vector<std::int64_t>& tenths, std::int64_t unit = 0) {
  std::vector<std::pair<std::string, std::int64_t>> values;
  for (std::size_t k = 0; k < tenths.size(); ++k) {
    values.emplace_back(std::string(kSnmpSensorChannelOids[k]), tenths[k]);
  }
  values.emplace_back(std::string(kSnmpSensorUnitOid), unit);
  return SnmpIntegerAnswer(values);
}

TSnmpGetResult SnmpUnitAnswer(std::int64_t unit) {
  return SnmpIntegerAnswer({{std::string(kSnmpSensorUnitOid), unit}});
}

// A device whose worker waits 20 s, so that the test drives GenerateData itself.
struct SnmpDeviceFixture : testing::Test {
  SnmpDeviceFixture() { EXPECT_TRUE(Device.SetInterval(20000)); }

  void Open() {
    std::string error;
    ASSERT_TRUE(Device.OpenConnection(kModuleAddress, error)) << error;
  }

  // Opens and lets the first interval read the unit and one answer.
  std::vector<double> OpenAndRead(std::int64_t moduleUnit, TSnmpGetResult answer) {
    // The unit answer is pushed before the channel answer because the first interval after the
    // open asks for the unit first.
    Agent->PushResult(SnmpUnitAnswer(moduleUnit));
    Agent->PushResult(std::move(answer));
    Open();
    return Step(kSensorReportReady);
  }

  // One interval; the report or error GetReport gives then must be `expected`.
  std::vector<double> Step(int expected) {
    Device.GenerateData();
    std::vector<double> values;
    // Cleared first, so after a ready report LastError shows only what this interval wrote.
    LastError.clear();
    EXPECT_EQ(Device.GetReport(values, LastError), expected) << LastError;
    return values;
  }

  std::shared_ptr<FakeSnmpAgent> Agent = std::make_shared<FakeSnmpAgent>();
  FakeClock Clock;
  // Built from Agent and Clock declared above it and destroyed before them; Clock is passed by
  // reference.
  TSNMP_Device Device{3, FakeSnmpClient::Factory(Agent), Clock,
                      std::make_shared<TQV_Event>(TQV_Event::ResetMode::Auto)};
  std::string LastError;
};

TEST_F(SnmpDeviceFixture, ReadsTheUnitThenTheSixChannelsInTenths) {
  ASSERT_TRUE(Device.SetCommunity("lab-ro"));
  ASSERT_TRUE(Device.SetPort(16161));
  const std::vector<double> v = OpenAndRead(0, SnmpModuleAnswer({123, 124, 235, 245, 456, 467}));
  // Each channel is its integer divided by ten: 123 becomes 12.3.
  EXPECT_EQ(v, (std::vector<double>{12.3, 12.4, 23.5, 24.5, 45.6, 46.7}));

  const std::vector<TSnmpGetRequest> requests = Agent->Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].Oids, std::vector<std::string>{std::string(kSnmpSensorUnitOid)});
  // The channel request carries seven OIDs; the loop checks the first six against the channel
  // list.
  ASSERT_EQ(requests[1].Oids.size(), 7u);
  for (std::size_t k = 0; k < kSnmpSensorChannelOids.size(); ++k) {
    EXPECT_EQ(requests[1].Oids[k], kSnmpSensorChannelOids[k]);
  }
  for (const TSnmpGetRequest& request : requests) {
    EXPECT_EQ(request.Address, kModuleAddress);
    EXPECT_EQ(request.Community, "lab-ro");
    EXPECT_EQ(request.Port, 16161);
    EXPECT_EQ(request.TimeoutMs, kSnmpDefaultTimeoutMs);
    EXPECT_EQ(request.Retries, kSnmpDefaultRetries);
  }
}

TEST_F(SnmpDeviceFixture, VarbindsMatchByOidAndOnlyIntegerTypesCount) {
  TSnmpGetResult answer;
  answer.Status = TSnmpGetStatus::Answered;
  // Reordered, one missing (channel 4), the others of every kind of type.
  answer.Varbinds = {
      SnmpTestVarbind(kSnmpSensorChannelOids[5], TSnmpValueType::TimeTicks, 99),
      SnmpTestVarbind(kSnmpSensorChannelOids[2], TSnmpValueType::Counter32, 235),
      SnmpTestVarbind(kSnmpSensorChannelOids[1], TSnmpValueType::Gauge32, 7),
      SnmpTestVarbind(kSnmpSensorChannelOids[0], TSnmpValueType::Integer, -15),
      SnmpTestVarbind(kSnmpSensorChannelOids[4], TSnmpValueType::NoSuchObject, 0),
      SnmpTestVarbind("1.3.6.1.4.1.38783.3.99.0", TSnmpValueType::Integer, 1),
  };
  TSnmpVarbind text = SnmpTestVarbind(kSnmpSensorChannelOids[3], TSnmpValueType::OctetString, 0);
  text.Text = "235";
  answer.Varbinds.push_back(text);
  const std::vector<double> v = OpenAndRead(0, answer);
  ASSERT_EQ(v.size(), 6u);
  // -15 gives -1.5 and the Gauge32 7 gives 0.7; the TimeTicks, NoSuchObject and text values give
  // NaN, and the foreign OID is ignored.
  EXPECT_EQ(v[0], -1.5);
  EXPECT_EQ(v[1], 0.7);
  EXPECT_EQ(v[2], 23.5);
  for (const int nan : {3, 4, 5}) EXPECT_TRUE(std::isnan(v[nan])) << nan;
}

struct SnmpUnitCase {
  std::int64_t ModuleUnit;
  int UserUnit;
  double Channel3;
};

TEST_F(SnmpDeviceFixture, TemperaturesFollowTheUsersUnit) {
  // Module 0 and user 0 keep 23.5; module 1 and user 0 give (23.5 − 32) · 5/9 ≈ −4.72; module 0
  // and user 1 give 23.5 · 1.8 + 32 = 74.3; module 2 and user 1 keep 23.5.
  const SnmpUnitCase cases[] = {
      {0, 0, 23.5},
      {1, 0, (23.5 - 32.0) * 5.0 / 9.0},
      {0, 1, 23.5 * 1.8 + 32.0},
      {2, 1, 23.5},
  };
  for (const SnmpUnitCase& c : cases) {
    Device.UpdateOptions(c.UserUnit);
    // Reopens each round without a close; indices 0 and 3 must stay 1.0 and 40.0 in every case, so
    // only indices 2 and 4 are converted.
    const std::vector<double> v =
        OpenAndRead(c.ModuleUnit, SnmpModuleAnswer({10, 20, 235, 400, 235, 500}, c.ModuleUnit));
    ASSERT_EQ(v.size(), 6u);
    EXPECT_DOUBLE_EQ(v[2], c.Channel3) << c.ModuleUnit << "/" << c.UserUnit;
    EXPECT_DOUBLE_EQ(v[4], c.Channel3);
    EXPECT_EQ(v[0], 1.0);
    EXPECT_EQ(v[3], 40.0);
  }
}

TEST_F(SnmpDeviceFixture, ModuleSwitchedToFahrenheitMidRunIsFollowed) {
  OpenAndRead(0, SnmpModuleAnswer({10, 20, 235, 400, 235, 500}, 0));
  // A unit of 1 inside a channel answer switches the device over: 74.3 °F becomes (74.3 − 32) ·
  // 5/9 = 23.5.
  Agent->PushResult(SnmpModuleAnswer({10, 20, 743, 400, 743, 500}, 1));
  const std::vector<double> v = Step(kSensorReportReady);
  EXPECT_TRUE(Device.ModuleFahrenheit());
  EXPECT_NEAR(v[2], (74.3 - 32.0) * 5.0 / 9.0, 1e-12);
}

TEST_F(SnmpDeviceFixture, UnitObjectOfAnotherTypeMeansCelsius) {
  TSnmpGetResult unit;
  unit.Status = TSnmpGetStatus::Answered;
  // A unit object that is not an integer is read as Celsius.
  unit.Varbinds = {SnmpTestVarbind(kSnmpSensorUnitOid, TSnmpValueType::OctetString, 1)};
  Agent->PushResult(unit);
  Agent->PushResult(SnmpModuleAnswer({10, 20, 235, 400, 235, 500}, 0));
  Open();
  EXPECT_EQ(Step(kSensorReportReady)[2], 23.5);
  EXPECT_FALSE(Device.ModuleFahrenheit());
}

TEST_F(SnmpDeviceFixture, UnitIsTriedTwiceThenTheDeviceFails) {
  // Both unit tries fail, so the open ends fatally after exactly two requests and the device is
  // disconnected.
  Agent->PushResult(SnmpFailure(TSnmpGetStatus::TimedOut));
  Agent->PushResult(SnmpFailure(TSnmpGetStatus::SendFailed, 0, EHOSTUNREACH));
  Open();
  Step(kSensorErrorFatal);
  EXPECT_EQ(LastError, "No device at 127.0.0.1 Please check SNMP support in the device");
  EXPECT_EQ(Agent->GetCount(), 2);
  EXPECT_FALSE(Device.Connected());
}

TEST_F(SnmpDeviceFixture, SecondUnitTryMaySucceed) {
  // The first unit try times out, the second answers, and the third result serves the channels.
  Agent->PushResult(SnmpFailure(TSnmpGetStatus::TimedOut));
  Agent->PushResult(SnmpUnitAnswer(0));
  Agent->PushResult(SnmpModuleAnswer({1, 2, 3, 4, 5, 6}));
  Open();
  EXPECT_EQ(Step(kSensorReportReady).size(), 6u);
}

struct SnmpFailureCase {
  TSnmpGetResult Result;
  int Code;
  std::string Text;
};

TEST_F(SnmpDeviceFixture, ReplyRules) {
  // The unit request is request 1, so the first channel request is request 2; time-outs and send
  // failures share one code and leave the device connected.
  const SnmpFailureCase cases[] = {
      {SnmpFailure(TSnmpGetStatus::ErrorStatus, 5), kSensorErrorRequestFailed,
       "SNMP request failed 5"},
      {SnmpFailure(TSnmpGetStatus::TimedOut), kSensorErrorTimeout,
       "No answer from 127.0.0.1 (request 2, no answer)"},
      {SnmpFailure(TSnmpGetStatus::SendFailed, 0, ENETUNREACH), kSensorErrorTimeout,
       "No answer from 127.0.0.1 (request 2, send failed)"},
  };
  for (const SnmpFailureCase& c : cases) {
    OpenAndRead(0, SnmpModuleAnswer({1, 2, 3, 4, 5, 6}));
    Agent->PushResult(c.Result);
    Step(c.Code);
    EXPECT_EQ(LastError, c.Text);
    EXPECT_TRUE(Device.Connected());
  }
}

TEST_F(SnmpDeviceFixture, BadRequestEndsTheDevice) {
  OpenAndRead(0, SnmpModuleAnswer({1, 2, 3, 4, 5, 6}));
  // Unlike the codes above, a bad request ends the connection.
  TSnmpGetResult bad = SnmpFailure(TSnmpGetStatus::BadRequest);
  bad.Error = "Unknown OID";
  Agent->PushResult(bad);
  Step(kSensorErrorFatal);
  EXPECT_EQ(LastError, "SNMP request failed: Unknown OID");
  EXPECT_FALSE(Device.Connected());
}

TEST_F(SnmpDeviceFixture, OutageIsReportedOnceAfterSixtySecondsAndThreeRequests) {
  OpenAndRead(0, SnmpModuleAnswer({1, 2, 3, 4, 5, 6}));
  // Three silent requests within a minute: only time-outs.
  for (int n = 0; n < 3; ++n) {
    Step(kSensorErrorTimeout);
    Clock.AdvanceMs(20000);
  }
  // 60 s after the first unanswered request (sent at 12:00:00).
  Step(kSensorErrorReported);
  EXPECT_EQ(LastError, "No answer from 127.0.0.1 since 12:00:00");
  Clock.AdvanceMs(60000);
  // At 120 s the outage is still going but is not reported again, and no answers have returned.
  Step(kSensorErrorTimeout);
  EXPECT_FALSE(Device.TakeAnswersReturned());

  Agent->PushResult(SnmpModuleAnswer({1, 2, 3, 4, 5, 6}));
  Step(kSensorReportReady);
  // TakeAnswersReturned is true once after the first answer, then false.
  EXPECT_TRUE(Device.TakeAnswersReturned());
  EXPECT_FALSE(Device.TakeAnswersReturned());

  // A new outage counts from its own first silent request; 60 s alone are not enough.
  Step(kSensorErrorTimeout);
  Clock.AdvanceMs(60000);
  Step(kSensorErrorTimeout);
  Step(kSensorErrorReported);
  EXPECT_EQ(LastError, "No answer from 127.0.0.1 since 12:02:00");
}

TEST_F(SnmpDeviceFixture, ChannelCountCommandCutsTheReport) {
  OpenAndRead(0, SnmpModuleAnswer({1, 2, 3, 4, 5, 6}));
  std::string error;
  ASSERT_EQ(Device.SendCommand("\x33", error), 0);
  Agent->PushResult(SnmpModuleAnswer({1, 2, 3, 4, 5, 6}));
  // After the command the report stops after three channels: 1, 2 and 3 in tenths.
  EXPECT_EQ(Step(kSensorReportReady), (std::vector<double>{0.1, 0.2, 0.3}));
}

TEST_F(SnmpDeviceFixture, OpenTakesOnlyDottedIPv4) {
  for (const char* address : {"", "localhost", "1.2.3", "1.2.3.256", "::1"}) {
    std::string error;
    EXPECT_FALSE(Device.OpenConnection(address, error)) << address;
    EXPECT_EQ(error, std::string("Invalid IP address: ") + address);
  }
  // None of the rejected addresses sends a request.
  EXPECT_EQ(Agent->GetCount(), 0);
}

TEST_F(SnmpDeviceFixture, UnusableSettingsTakeTheDefaults) {
  // Each setter returns false and keeps the default, as the first request below shows.
  EXPECT_FALSE(Device.SetCommunity(""));
  EXPECT_FALSE(Device.SetPort(70000));
  EXPECT_FALSE(Device.SetTimeoutMs(0));
  EXPECT_FALSE(Device.SetRetries(-1));
  EXPECT_FALSE(Device.SetCommunity("with blank"));
  OpenAndRead(0, SnmpModuleAnswer({1, 2, 3, 4, 5, 6}));
  const TSnmpGetRequest request = Agent->Requests().front();
  EXPECT_EQ(request.Community, kSnmpDefaultCommunity);
  EXPECT_EQ(request.Port, kSnmpDefaultPort);
  EXPECT_EQ(request.TimeoutMs, kSnmpDefaultTimeoutMs);
  EXPECT_EQ(request.Retries, kSnmpDefaultRetries);
}

TEST_F(SnmpDeviceFixture, LogNamesTheSendErrorTheUnitFallbackAndBadSettings) {
  test::TempFolder folder;
  // The log file is named after the device id: Sensor_3.txt.
  Device.SetOutputPath(folder.Path().string());
  Device.SetDebugLog(true);
  EXPECT_FALSE(Device.SetPort(0));
  TSnmpGetResult unit;
  unit.Status = TSnmpGetStatus::Answered;
  // An answer with no varbinds gives the Celsius fallback; the next request's send failure then
  // gets logged with the OS error text.
  Agent->PushResult(unit);
  Agent->PushResult(SnmpFailure(TSnmpGetStatus::SendFailed, 0, ENETUNREACH));
  Open();
  Step(kSensorErrorTimeout);
  Device.SetDebugLog(false);
  const std::string log = test::ReadFileBytes(folder.Path() / "Sensor_3.txt");
  for (const std::string& line :
       {std::string("TSNMP_Device[3].SetPort: 0 unusable, taking the default"),
        std::string("unit object missing, taking Celsius"),
        "request 1 send failed: " + OsErrorText(ENETUNREACH)}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
}

// The worker really runs here: open returns before the module answered, and a close does not
// wait for a module that does not answer.
TEST(SnmpDeviceWorker, OpenReturnsAtOnceAndCloseInterruptsASilentModule) {
  auto agent = std::make_shared<FakeSnmpAgent>();
  // Held requests never answer by themselves; the test waits until the worker's first request is
  // held.
  agent->HoldGets(true);
  TSNMP_Device device(4, FakeSnmpClient::Factory(agent), SystemClock(),
                      std::make_shared<TQV_Event>(TQV_Event::ResetMode::Auto));
  ASSERT_TRUE(device.SetInterval(100));
  std::string error;
  ASSERT_TRUE(device.OpenConnection(kModuleAddress, error)) << error;
  ASSERT_TRUE(WaitUntil([&] { return agent->WaitingGets() == 1; }));

  // The held request never ends by itself: closing returns only because it interrupts it.
  device.CloseConnection();
  EXPECT_FALSE(device.Connected());

  // A reopened device asks again and delivers.
  agent->HoldGets(false);
  agent->SetResponder([](const TSnmpGetRequest& request) {
    // A request for one OID is the unit query; any other gets the channels.
    return request.Oids.size() == 1 ? SnmpUnitAnswer(0)
                                    : SnmpModuleAnswer({10, 20, 30, 40, 50, 60});
  });
  ASSERT_TRUE(device.OpenConnection(kModuleAddress, error)) << error;
  std::vector<double> values;
  ASSERT_TRUE(WaitUntil([&] { return device.GetReport(values, error) == kSensorReportReady; }));
  // The tenths 10 to 60 become 1 to 6.
  EXPECT_EQ(values, (std::vector<double>{1, 2, 3, 4, 5, 6}));
}

}  // namespace
}  // namespace zyn
