/*
 * Integration tests for THttpServer over real loopback sockets. A fixture starts a server with
 * three handlers and one-second read and write timeouts. The tests check routing and status codes,
 * a clear error when the port is taken, survival of an oversized request line, and survival of
 * many idle clients and a client that never reads. They also check a double Stop with connections
 * still open. ExpectStillAnswering is the shared check that /hello is still served after each
 * stress.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/HttpServer.h"
#include "support/HttpProbe.h"

namespace zyn {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

class HttpServerIntegrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    THttpServerOptions options;
    options.ReadTimeoutMs = 1000;
    options.WriteTimeoutMs = 1000;
    FServer = std::make_unique<THttpServer>(options);
    FServer->Handle("/hello", [] { return THttpResponse{200, "text/plain", "hello\n"}; });
    // 8 << 20 is 8 MiB, a body large enough that a client which never reads should fill the socket
    // buffers and stall the write.
    FServer->Handle("/big", [] {
      return THttpResponse{200, "text/plain", std::string(8 << 20, 'x')};
    });
    FServer->Handle("/throws", []() -> THttpResponse { throw std::runtime_error("broken"); });
    // Start returns an error string that is empty on success; Port is asserted positive because
    // these options leave the port at its default.
    ASSERT_THAT(FServer->Start(), IsEmpty());
    ASSERT_GT(FServer->Port(), 0);
  }

  void ExpectStillAnswering() {
    const std::string answer = test::HttpGet(FServer->Port(), "/hello");
    EXPECT_EQ(test::HttpStatus(answer), 200) << answer;
    EXPECT_EQ(test::HttpBody(answer), "hello\n");
  }

  std::unique_ptr<THttpServer> FServer;
};

TEST_F(HttpServerIntegrationTest, KnownPathsAnswerAndEverythingElseIs404) {
  ExpectStillAnswering();
  const struct {
    std::string Request;
    int Status;
  } cases[] = {
      {"GET /nothing HTTP/1.1\r\nConnection: close\r\n\r\n", 404},
      {"GET /hello/more HTTP/1.1\r\nConnection: close\r\n\r\n", 404},
      {"POST /hello HTTP/1.1\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", 404},
      {"GET /throws HTTP/1.1\r\nConnection: close\r\n\r\n", 500},
  };
  // Each request gets its own probe and connection, so one row's answer cannot leak into the next;
  // the POST row shows that POST /hello is answered with 404.
  for (const auto& row : cases) {
    test::HttpProbe probe(FServer->Port());
    ASSERT_TRUE(probe.Send(row.Request));
    EXPECT_EQ(test::HttpStatus(probe.ReadAll()), row.Status) << row.Request;
  }
}

TEST_F(HttpServerIntegrationTest, ATakenAddressIsAClearStartError) {
  THttpServerOptions options;
  options.Port = FServer->Port();
  THttpServer second(options);
  const std::string error = second.Start();
  EXPECT_THAT(error, HasSubstr("127.0.0.1:" + std::to_string(FServer->Port())));
  EXPECT_THAT(error, HasSubstr("in use"));
  ExpectStillAnswering();
}

TEST_F(HttpServerIntegrationTest, AHugeRequestLineIsRefusedAndTheServerGoesOn) {
  test::HttpProbe probe(FServer->Port());
  ASSERT_TRUE(probe.Connected());
  // The server may close before it has read it all.
  probe.Send("GET /" + std::string(1 << 20, 'a') + " HTTP/1.1\r\n\r\n");
  const std::string answer = probe.ReadAll();
  EXPECT_THAT(test::HttpStatus(answer), Not(200)) << answer.substr(0, 100);
  ExpectStillAnswering();
}

TEST_F(HttpServerIntegrationTest, ManyIdleConnectionsAndAClientThatNeverReadsDoNotStopIt) {
  std::vector<std::unique_ptr<test::HttpProbe>> idle;
  for (int i = 0; i < 200; ++i) idle.push_back(std::make_unique<test::HttpProbe>(FServer->Port()));
  test::HttpProbe neverReads(FServer->Port());
  ASSERT_TRUE(neverReads.Send("GET /big HTTP/1.1\r\n\r\n"));
  ExpectStillAnswering();
  ExpectStillAnswering();
}

TEST_F(HttpServerIntegrationTest, StopEndsWithConnectionsStillOpen) {
  test::HttpProbe idle(FServer->Port());
  test::HttpProbe half(FServer->Port());
  half.Send("GET /hel");
  FServer->Stop();
  FServer->Stop();
  // After the second Stop, a new /hello request must not get a 200.
  EXPECT_NE(test::HttpStatus(test::HttpGet(FServer->Port(), "/hello", 500)), 200);
}

}  // namespace
}  // namespace zyn
