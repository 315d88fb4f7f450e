/*
 * Runs NetSnmpClient against a live agent from SnmpdFixture on loopback. It reads the sensor
 * module's channel objects, follows values changed on the agent, checks each value type and a
 * missing object, and covers gets that end unanswered or stopped. SensorModuleRequest builds a
 * request for the fixture's port and community. IntegersOf lines up the integer part of each
 * varbind for comparison.
 */
#include <chrono>
#include <future>

#include <gtest/gtest.h>

#include "platform/SnmpClient.h"
#include "support/SnmpdFixture.h"

namespace zyn {
namespace {

using test::kSensorModuleChannelOids;
using test::kSensorModuleUnitOid;
using test::SnmpdFixture;

// TimeoutMs and Retries keep their defaults; tests that expect no answer lower TimeoutMs.
TSnmpGetRequest SensorModuleRequest(const SnmpdFixture& agent) {
  TSnmpGetRequest request;
  request.Address = "127.0.0.1";
  request.Port = agent.Port();
  request.Community = agent.Community();
  for (const char* channel : kSensorModuleChannelOids) request.Oids.push_back(channel);
  return request;
}

std::vector<std::int64_t> IntegersOf(const TSnmpGetResult& result) {
  std::vector<std::int64_t> values;
  for (const auto& varbind : result.Varbinds) values.push_back(varbind.Integer);
  return values;
}

TEST(SnmpClientIntegrationTest, ReadsTheModulesObjectsAndFollowsTheirChanges) {
  SnmpdFixture agent;
  ASSERT_TRUE(agent.Ready()) << agent.Error();
  NetSnmpClient client;
  const TSnmpGetRequest request = SensorModuleRequest(agent);

  const TSnmpGetResult first = client.Get(request);
  ASSERT_EQ(first.Status, TSnmpGetStatus::Answered) << first.Error;
  // Varbinds come back in the order of request.Oids, so position i matches channel i.
  EXPECT_EQ(IntegersOf(first), (std::vector<std::int64_t>{123, 124, 235, 245, 456, 467}));
  for (std::size_t i = 0; i < first.Varbinds.size(); ++i) {
    EXPECT_EQ(first.Varbinds[i].Oid, kSensorModuleChannelOids[i]);
    EXPECT_EQ(first.Varbinds[i].Type, TSnmpValueType::Integer);
  }

  // SetObject changes a live value: the third channel turns negative to show that signed integers
  // survive. The unit object is read only once it is added to the request.
  agent.SetObject({kSensorModuleChannelOids[2], "integer", "-57"});
  agent.SetObject({kSensorModuleUnitOid, "integer", "1"});
  TSnmpGetRequest withUnit = request;
  withUnit.Oids.push_back(kSensorModuleUnitOid);
  const TSnmpGetResult second = client.Get(withUnit);
  ASSERT_EQ(second.Status, TSnmpGetStatus::Answered) << second.Error;
  EXPECT_EQ(IntegersOf(second), (std::vector<std::int64_t>{123, 124, -57, 245, 456, 467, 1}));
}

TEST(SnmpClientIntegrationTest, EachValueTypeArrivesAsItsOwnKind) {
  SnmpdFixture agent;
  ASSERT_TRUE(agent.Ready()) << agent.Error();
  struct Case {
    test::TSnmpdObject Object;
    TSnmpValueType Type;
    std::int64_t Integer;
    std::string Text;
  };
  // These objects replace what the agent serves, and answers are compared with them by position. A
  // gauge of 4000000000, above the largest signed 32-bit value, must arrive whole in the 64-bit
  // Integer, and an object id given with a leading dot comes back without it.
  const Case cases[] = {
      {{"1.3.6.1.4.1.38783.3.7.0", "integer", "235"}, TSnmpValueType::Integer, 235, ""},
      {{"1.3.6.1.4.1.38783.3.8.0", "gauge", "4000000000"}, TSnmpValueType::Gauge32, 4000000000, ""},
      {{"1.3.6.1.4.1.38783.3.9.0", "counter", "236"}, TSnmpValueType::Counter32, 236, ""},
      {{"1.3.6.1.4.1.38783.3.11.0", "string", "23.5 C"}, TSnmpValueType::OctetString, 0, "23.5 C"},
      {{"1.3.6.1.4.1.38783.3.10.0", "ipaddress", "10.1.2.3"},
       TSnmpValueType::IpAddress,
       0,
       "10.1.2.3"},
      {{"1.3.6.1.4.1.38783.3.12.0", "objectid", ".1.3.6.1.4.1"},
       TSnmpValueType::ObjectId,
       0,
       "1.3.6.1.4.1"},
  };
  std::vector<test::TSnmpdObject> objects;
  for (const auto& c : cases) objects.push_back(c.Object);
  agent.SetObjects(objects);

  NetSnmpClient client;
  const TSnmpGetResult result = client.Get(SensorModuleRequest(agent));
  ASSERT_EQ(result.Status, TSnmpGetStatus::Answered) << result.Error;
  ASSERT_EQ(result.Varbinds.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const TSnmpVarbind& varbind = result.Varbinds[i];
    EXPECT_EQ(varbind.Type, cases[i].Type) << cases[i].Object.Type;
    EXPECT_EQ(varbind.Integer, cases[i].Integer) << cases[i].Object.Type;
    EXPECT_EQ(varbind.Text, cases[i].Text) << cases[i].Object.Type;
  }
}

TEST(SnmpClientIntegrationTest, AMissingObjectIsMarkedAndTheOthersStillArrive) {
  SnmpdFixture agent;
  ASSERT_TRUE(agent.Ready()) << agent.Error();
  std::vector<test::TSnmpdObject> objects = SnmpdFixture::DefaultSensorObjects();
  // Dropping the second default object leaves the request still asking for it. The agent marks it
  // in place, so positions hold and the third value still arrives.
  objects.erase(objects.begin() + 1);
  agent.SetObjects(objects);

  NetSnmpClient client;
  const TSnmpGetResult result = client.Get(SensorModuleRequest(agent));
  ASSERT_EQ(result.Status, TSnmpGetStatus::Answered) << result.Error;
  ASSERT_EQ(result.Varbinds.size(), 6u);
  // Either marker is accepted, because the agent may report the object or only its instance as
  // absent.
  EXPECT_TRUE(result.Varbinds[1].Type == TSnmpValueType::NoSuchInstance ||
              result.Varbinds[1].Type == TSnmpValueType::NoSuchObject)
      << SnmpValueTypeName(result.Varbinds[1].Type);
  EXPECT_FALSE(result.Varbinds[1].HasInteger());
  EXPECT_EQ(result.Varbinds[2].Integer, 235);
}

TEST(SnmpClientIntegrationTest, WrongCommunityAndNoAgentGoUnanswered) {
  SnmpdFixture agent;
  ASSERT_TRUE(agent.Ready()) << agent.Error();
  NetSnmpClient client;
  TSnmpGetRequest wrongCommunity = SensorModuleRequest(agent);
  // An agent gives no answer to an unknown community, so the get ends as TimedOut and not with an
  // error status.
  wrongCommunity.Community = "private";
  wrongCommunity.TimeoutMs = 200;
  EXPECT_EQ(client.Get(wrongCommunity).Status, TSnmpGetStatus::TimedOut);

  TSnmpGetRequest noAgent = SensorModuleRequest(agent);
  noAgent.TimeoutMs = 200;
  // Once the agent is stopped, nothing answers on its port, and the get still ends as TimedOut.
  agent.Stop();
  EXPECT_EQ(client.Get(noAgent).Status, TSnmpGetStatus::TimedOut);
}

TEST(SnmpClientIntegrationTest, PausedAgentStopReturnsAtOnceAndValuesReturnOnResume) {
  SnmpdFixture agent;
  ASSERT_TRUE(agent.Ready()) << agent.Error();
  NetSnmpClient client;
  TSnmpGetRequest request = SensorModuleRequest(agent);

  // A paused agent gives no answer, so a 100 ms get times out.
  agent.Pause();
  request.TimeoutMs = 100;
  EXPECT_EQ(client.Get(request).Status, TSnmpGetStatus::TimedOut);

  request.TimeoutMs = 600000;
  // With a ten-minute deadline only Stop can end this get. The 50 ms wait first confirms that it
  // is still waiting.
  auto waiting = std::async(std::launch::async, [&] { return client.Get(request); });
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  client.Stop();
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(waiting.get().Status, TSnmpGetStatus::Stopped);

  // ResetStop must come before the client can get again. The resumed agent then answers all six
  // objects.
  client.ResetStop();
  agent.Resume();
  request.TimeoutMs = 1000;
  const TSnmpGetResult resumed = client.Get(request);
  ASSERT_EQ(resumed.Status, TSnmpGetStatus::Answered) << resumed.Error;
  EXPECT_EQ(resumed.Varbinds.size(), 6u);
}

}  // namespace
}  // namespace zyn
