/*
 * Unit tests of NetSnmpClient against ScriptedSnmpAgent, a loopback agent that replies with the
 * datagrams it was scripted with, stays silent otherwise and records each request. They cover
 * parsing of numeric object identifiers, refusal of unusable requests before anything is sent, the
 * shape of the request, retries and time-outs, decoding of each value type, stray datagrams,
 * clients on several threads, error status, SnmpResultOfResponseDatagram on its own, a failed
 * send, and Stop with ResetStop.
 */
#include "platform/SnmpClient.h"

#include <atomic>
#include <cerrno>
#include <clocale>
#include <functional>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "support/ScriptedSnmpAgent.h"
#include "support/WaitUntil.h"

namespace zyn {
namespace {

constexpr const char* kTemperatureOid = "1.3.6.1.4.1.38783.3.9.0";
constexpr const char* kUnitOid = "1.3.6.1.4.1.38783.3.15.0";

using test::ScriptedSnmpAgent;
using test::TScriptedSnmpReply;
using test::TScriptedVarbind;

// Only the varbinds are set; RequestIdOffset and ErrorStatus keep their defaults, which these
// tests treat as a matching answer without error.
TScriptedSnmpReply ScriptedAnswer(std::vector<TScriptedVarbind> varbinds) {
  TScriptedSnmpReply reply;
  reply.Varbinds = std::move(varbinds);
  return reply;
}

TScriptedSnmpReply PlainAnswer() {
  return ScriptedAnswer(
      {TScriptedVarbind::Integer(kTemperatureOid, 235), TScriptedVarbind::Integer(kUnitOid, 0)});
}

// The defaults give a 100 ms deadline with no retries, so an unanswered get ends quickly. The
// second OID carries a leading dot that the agent must not see.
TSnmpGetRequest LoopbackRequest(int port, std::int64_t timeoutMs = 100, int retries = 0) {
  TSnmpGetRequest request;
  request.Address = "127.0.0.1";
  request.Port = port;
  request.TimeoutMs = timeoutMs;
  request.Retries = retries;
  request.Oids = {kTemperatureOid, std::string(".") + kUnitOid};
  return request;
}

TEST(SnmpOidTest, NumericIdentifiersParseAndEverythingElseIsRefused) {
  struct Case {
    const char* Text;
    bool Valid;
    std::size_t Arcs;
  };
  // An identifier needs at least two arcs. Each arc is a decimal that fits in 32 unsigned bits,
  // and there may be one leading dot, but no empty arc, sign, space or name.
  const Case cases[] = {
      {"1.3.6.1.4.1.38783.3.7.0", true, 10},
      {".1.3.6.1", true, 4},
      {"1.3", true, 2},
      {"4294967295.1", true, 2},
      {"1", false, 0},
      {"", false, 0},
      {"1..3", false, 0},
      {"1.3.", false, 0},
      {"1.3.x", false, 0},
      {"1.-3", false, 0},
      {"4294967296.1", false, 0},
      {"sysUpTime.0", false, 0},
      {" 1.3", false, 0},
  };
  std::vector<std::uint32_t> arcs;
  for (const auto& c : cases) {
    EXPECT_EQ(ParseNumericSnmpOid(c.Text, arcs), c.Valid) << c.Text;
    if (c.Valid) {
      EXPECT_EQ(arcs.size(), c.Arcs) << c.Text;
    }
  }
  // "1" followed by 128 copies of ".1" makes 129 arcs, which must be refused.
  std::string tooLong = "1";
  for (int i = 0; i < 128; ++i) tooLong += ".1";
  EXPECT_FALSE(ParseNumericSnmpOid(tooLong, arcs)) << "129 arcs exceed what a message may carry";
}

// Runs before any other test of this program sends a request, so it sees the library set up.
TEST(SnmpClientTest, LibrarySetUpLeavesTheProcessLocaleAlone) {
  // With LC_CTYPE set to C first, any locale change made while the library sets itself up would
  // show in the check after the get.
  std::setlocale(LC_CTYPE, "C");
  ScriptedSnmpAgent silent;
  NetSnmpClient client;
  // The get makes the client set up the library; with a silent agent and a 10 ms deadline it ends
  // as TimedOut.
  EXPECT_EQ(client.Get(LoopbackRequest(silent.Port(), 10)).Status, TSnmpGetStatus::TimedOut);
  EXPECT_STREQ(std::setlocale(LC_CTYPE, nullptr), "C");
}

TEST(SnmpClientTest, UnusableRequestsAreRefusedWithoutSending) {
  struct Case {
    std::function<void(TSnmpGetRequest&)> Spoil;
    const char* Error;
  };
  // Each case spoils one field of a good request. The address must be a bare dotted IPv4 address
  // and the port within 1 to 65535. The request needs at least one valid OID, a time-out above
  // zero (86,400,001 ms is already too long) and retries of zero or more.
  const Case cases[] = {
      {[](auto& r) { r.Address = "1.2.3"; }, "Invalid IP address: 1.2.3"},
      {[](auto& r) { r.Address = "localhost"; }, "Invalid IP address: localhost"},
      {[](auto& r) { r.Address = "127.0.0.1:161"; }, "Invalid IP address: 127.0.0.1:161"},
      {[](auto& r) { r.Port = 0; }, "Invalid port: 0"},
      {[](auto& r) { r.Port = 65536; }, "Invalid port: 65536"},
      {[](auto& r) { r.Oids.clear(); }, "No object to read"},
      {[](auto& r) { r.Oids.push_back("1.3.x"); }, "Invalid object identifier: 1.3.x"},
      {[](auto& r) { r.TimeoutMs = 0; }, "Invalid time-out or retries"},
      {[](auto& r) { r.Retries = -1; }, "Invalid time-out or retries"},
      {[](auto& r) { r.TimeoutMs = 86'400'001; }, "Invalid time-out or retries"},
  };
  ScriptedSnmpAgent agent;
  NetSnmpClient client;
  for (const auto& c : cases) {
    TSnmpGetRequest request = LoopbackRequest(agent.Port());
    c.Spoil(request);
    const TSnmpGetResult result = client.Get(request);
    EXPECT_EQ(result.Status, TSnmpGetStatus::BadRequest) << c.Error;
    EXPECT_EQ(result.Error, c.Error);
  }
  // None of the cases may reach the network, so the agent must have seen no request at all.
  EXPECT_EQ(agent.RequestCount(), 0);
}

TEST(SnmpClientTest, RequestIsAVersion2cGetWithTheCommunityAndObjects) {
  ScriptedSnmpAgent agent;
  agent.Script({PlainAnswer()});
  NetSnmpClient client;
  TSnmpGetRequest request = LoopbackRequest(agent.Port());
  request.Community = "lab-read";
  ASSERT_EQ(client.Get(request).Status, TSnmpGetStatus::Answered);
  const auto seen = agent.Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].Version, 1) << "the version field of v2c";
  EXPECT_EQ(seen[0].Community, "lab-read");
  // The second OID was given with a leading dot, and the agent sees it without one.
  EXPECT_EQ(seen[0].Oids, (std::vector<std::string>{kTemperatureOid, kUnitOid}));
}

TEST(SnmpClientTest, SilentAgentTimesOutAfterTheRetries) {
  ScriptedSnmpAgent agent;
  NetSnmpClient client;
  const TSnmpGetResult result = client.Get(LoopbackRequest(agent.Port(), 50, 2));
  EXPECT_EQ(result.Status, TSnmpGetStatus::TimedOut);
  EXPECT_TRUE(result.Varbinds.empty());
  // With 50 ms and two retries, three sends come before TimedOut. The count is waited for rather
  // than read at once.
  EXPECT_TRUE(test::WaitUntil([&] { return agent.RequestCount() == 3; }))
      << "the first try and two retries; seen " << agent.RequestCount();
}

TEST(SnmpClientTest, AnswersKeepTheAgentsOrderAndEachValueKind) {
  const std::string extra = "1.3.6.1.4.1.38783.3.10.0";
  ScriptedSnmpAgent agent;
  // The answer lists OIDs in an order other than the request's and adds more, and the client keeps
  // the agent's order and count. The last varbind is given by its raw type tag.
  agent.Script({ScriptedAnswer({
      TScriptedVarbind::Integer(kUnitOid, -57),
      TScriptedVarbind::Gauge32(kTemperatureOid, 0xFFFFFFFFu),
      TScriptedVarbind::Counter32(extra, 236),
      TScriptedVarbind::OctetString("1.3.6.1.4.1.38783.3.11.0", std::string("23\0.5", 4)),
      TScriptedVarbind::NoSuchObject("1.3.6.1.4.1.38783.3.12.0"),
      TScriptedVarbind::NoSuchInstance("1.3.6.1.4.1.38783.3.7.0"),
      TScriptedVarbind::Null("1.3.6.1.4.1.38783.3.8.0"),
      {"1.3.6.1.4.1.38783.3.13.0", 0x44, "\x01\x02"},
  })});
  NetSnmpClient client;
  const TSnmpGetResult result = client.Get(LoopbackRequest(agent.Port()));
  ASSERT_EQ(result.Status, TSnmpGetStatus::Answered) << result.Error;
  struct Expected {
    const char* Oid;
    TSnmpValueType Type;
    std::int64_t Integer;
    std::string Text;
  };
  // Gauge32 0xFFFFFFFF must come out as 4294967295, not -1, and the raw 0x44 varbind must come out
  // as Opaque with its bytes as text.
  const Expected expected[] = {
      {kUnitOid, TSnmpValueType::Integer, -57, ""},
      {kTemperatureOid, TSnmpValueType::Gauge32, 4294967295, ""},
      {"1.3.6.1.4.1.38783.3.10.0", TSnmpValueType::Counter32, 236, ""},
      {"1.3.6.1.4.1.38783.3.11.0", TSnmpValueType::OctetString, 0, std::string("23\0.5", 4)},
      {"1.3.6.1.4.1.38783.3.12.0", TSnmpValueType::NoSuchObject, 0, ""},
      {"1.3.6.1.4.1.38783.3.7.0", TSnmpValueType::NoSuchInstance, 0, ""},
      {"1.3.6.1.4.1.38783.3.8.0", TSnmpValueType::Null, 0, ""},
      {"1.3.6.1.4.1.38783.3.13.0", TSnmpValueType::Opaque, 0, "\x01\x02"},
  };
  ASSERT_EQ(result.Varbinds.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const TSnmpVarbind& varbind = result.Varbinds[i];
    EXPECT_EQ(varbind.Oid, expected[i].Oid) << i;
    EXPECT_EQ(varbind.Type, expected[i].Type) << i << " " << SnmpValueTypeName(varbind.Type);
    EXPECT_EQ(varbind.Integer, expected[i].Integer) << i;
    EXPECT_EQ(varbind.Text, expected[i].Text) << i;
    // Only Integer, Gauge32 and Counter32 carry an integer, and the octet string keeps its
    // embedded zero byte.
    EXPECT_EQ(varbind.HasInteger(), i < 3) << i;
  }
}

TEST(SnmpClientTest, StrayDatagramsAreIgnoredAndTheRequestWaitsForItsAnswer) {
  TScriptedSnmpReply foreign = PlainAnswer();
  // A reply with a request id one off belongs to some other request and must be passed over.
  foreign.RequestIdOffset = 1;
  // An error answer, so that taking it for ours would show.
  foreign.ErrorStatus = 5;
  TScriptedSnmpReply truncated = PlainAnswer();
  truncated.TruncateTo = 20;
  const auto raw = [](std::string bytes) {
    TScriptedSnmpReply reply;
    reply.Raw = std::move(bytes);
    return reply;
  };
  struct Case {
    const char* Name;
    TScriptedSnmpReply Stray;
  };
  // Each case sends one stray datagram before the real answer to a single request. Within its 2000
  // ms the client must ignore the stray, print nothing, and take the answer that follows.
  const Case cases[] = {
      {"garbage", raw(std::string("\x30\x03garbage", 9))},
      {"foreign request id", foreign},
      {"truncated answer", truncated},
      {"60 KB datagram", raw(std::string(60000, '\x30'))},
      {"empty datagram", raw("")},
      {"unknown value type", ScriptedAnswer({{kTemperatureOid, 0x09, "x"}})},
      {"unknown PDU type",
       raw(std::string("\x30\x0b\x02\x01\x01\x04\x01p\x00\x03\x02\x01\x01", 13))},
  };
  for (const auto& c : cases) {
    ScriptedSnmpAgent agent;
    agent.Script({c.Stray, PlainAnswer()});
    NetSnmpClient client;
    testing::internal::CaptureStderr();
    const TSnmpGetResult result = client.Get(LoopbackRequest(agent.Port(), 2000));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "")
        << c.Name << ": a program's own error output is no place for a module's bad datagrams";
    EXPECT_EQ(result.Status, TSnmpGetStatus::Answered) << c.Name << ": " << result.Error;
    ASSERT_EQ(result.Varbinds.size(), 2u) << c.Name;
    EXPECT_EQ(result.Varbinds[0].Integer, 235) << c.Name;
  }
}

TEST(SnmpClientTest, ClientsOnSeveralThreadsEachGetTheirOwnAnswers) {
  constexpr int kThreads = 4;
  constexpr int kGetsEach = 25;
  ScriptedSnmpAgent agent;
  // One scripted answer per get, 100 in all, shared by four threads that each have their own
  // client.
  for (int i = 0; i < kThreads * kGetsEach; ++i) agent.Script({PlainAnswer()});
  std::atomic<int> answered{0};
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        NetSnmpClient client;
        for (int i = 0; i < kGetsEach; ++i) {
          const TSnmpGetResult result = client.Get(LoopbackRequest(agent.Port(), 2000));
          if (result.Answered() && result.Varbinds.size() == 2) answered.fetch_add(1);
        }
      });
    }
  }
  EXPECT_EQ(answered.load(), kThreads * kGetsEach);
}

// The reply carries status 5 with index 2. The result passes both through and holds no varbinds.
TEST(SnmpClientTest, ErrorStatusIsReportedWithItsIndex) {
  TScriptedSnmpReply genErr = PlainAnswer();
  genErr.ErrorStatus = 5;
  genErr.ErrorIndex = 2;
  ScriptedSnmpAgent agent;
  agent.Script({genErr});
  NetSnmpClient client;
  const TSnmpGetResult result = client.Get(LoopbackRequest(agent.Port()));
  EXPECT_EQ(result.Status, TSnmpGetStatus::ErrorStatus);
  EXPECT_EQ(result.ErrorStatus, 5);
  EXPECT_EQ(result.ErrorIndex, 2);
  EXPECT_TRUE(result.Varbinds.empty());
}

// SnmpResultOfResponseDatagram decodes one datagram the way Get takes an answer. A matching
// response gives Answered or ErrorStatus, and anything Get would ignore gives TimedOut.
TEST(SnmpClientTest, DatagramDecodingMatchesWhatGetTakes) {
  const std::vector<TScriptedVarbind> values{TScriptedVarbind::Integer(kTemperatureOid, 235),
                                             TScriptedVarbind::OctetString(kUnitOid, "C")};
  const TSnmpGetResult answer =
      SnmpResultOfResponseDatagram(test::BerEncodeSnmpResponse(77, "public", 0, 0, values));
  ASSERT_EQ(answer.Status, TSnmpGetStatus::Answered);
  ASSERT_EQ(answer.Varbinds.size(), 2u);
  EXPECT_EQ(answer.Varbinds[0].Integer, 235);
  EXPECT_EQ(answer.Varbinds[1].Text, "C");

  const TSnmpGetResult genErr =
      SnmpResultOfResponseDatagram(test::BerEncodeSnmpResponse(77, "public", 5, 1, values));
  EXPECT_EQ(genErr.Status, TSnmpGetStatus::ErrorStatus);
  EXPECT_EQ(genErr.ErrorIndex, 1);

  std::string request = test::BerEncodeSnmpResponse(77, "public", 0, 0, values);
  // Replacing the first 0xA2 byte with 0xA0 gives the datagram the type the variable name calls a
  // request. It must be ignored, like garbage and an empty datagram.
  request[request.find(static_cast<char>(0xA2))] = static_cast<char>(0xA0);
  for (const std::string& ignored : {std::string("\x30\x03garbage", 9), request, std::string()}) {
    EXPECT_EQ(SnmpResultOfResponseDatagram(ignored).Status, TSnmpGetStatus::TimedOut);
  }
}

TEST(SnmpClientTest, SendFailureCarriesTheSystemError) {
  NetSnmpClient client;
  TSnmpGetRequest request = LoopbackRequest(161);
  // A broadcast without permission to broadcast is refused by the sending call itself.
  request.Address = "255.255.255.255";
  const TSnmpGetResult result = client.Get(request);
  // The error text follows OsErrorText: the errno in brackets, then the system text; EACCES is 13
  // here.
  EXPECT_EQ(result.Status, TSnmpGetStatus::SendFailed);
  EXPECT_EQ(result.SystemError, EACCES);
  EXPECT_EQ(result.Error, "(13) Permission denied");
}

TEST(SnmpClientTest, StopEndsAWaitingRequestAndHoldsUntilReset) {
  ScriptedSnmpAgent agent;
  NetSnmpClient client;
  auto waiting = std::async(std::launch::async,
                            [&] { return client.Get(LoopbackRequest(agent.Port(), 600000, 0)); });
  // Waiting until the agent has seen the request makes sure Stop arrives while Get is waiting, not
  // before it has sent.
  ASSERT_TRUE(test::WaitUntil([&] { return agent.RequestCount() == 1; }));
  client.Stop();
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(10)), std::future_status::ready)
      << "a stopped request must not wait for its ten-minute time-out";
  EXPECT_EQ(waiting.get().Status, TSnmpGetStatus::Stopped);

  // The stop holds for later gets until ResetStop.
  EXPECT_EQ(client.Get(LoopbackRequest(agent.Port())).Status, TSnmpGetStatus::Stopped);
  EXPECT_EQ(agent.RequestCount(), 1) << "a stopped client sends nothing";

  // After ResetStop the same client answers again once a reply is scripted.
  client.ResetStop();
  agent.Script({PlainAnswer()});
  EXPECT_EQ(client.Get(LoopbackRequest(agent.Port())).Status, TSnmpGetStatus::Answered);
}

}  // namespace
}  // namespace zyn
