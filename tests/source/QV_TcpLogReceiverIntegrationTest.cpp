/*
 * Tests the TCP log receiver. First, Open must reject malformed addresses and an empty time format
 * with QV_Err_BadFormat and a message. Then, against a TQV_TcpServer on loopback, lines taken by
 * the server must reach the receiver's ring in order, an overflow is logged and reported, and a
 * server shutdown surfaces through GetLine. The fixture binds the server to port 0, reads the
 * bound port back with Port(), and only then opens the receiver, asking for a "hh:nn" stamp on
 * each line.
 */
#include "source/QV_TcpLogReceiver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "source/QV_TcpServer.h"
#include "support/CapturingLogger.h"

namespace zyn {
namespace {

TEST(TcpLogReceiverTest, AddressesAndFormatsAreCheckedBeforeAnythingIsSent) {
  const struct {
    const char* IpPort;
    bool Stamp;
    const char* Format;
    const char* Error;
  } cases[] = {
      {"1.2.3:5", false, "", "Invalid <IP>:<Port>=1.2.3:5"},
      {"1.2.3.4", false, "", "Invalid <IP>:<Port>=1.2.3.4"},
      {"1.2.3.456:5000", false, "", "Invalid IP address=1.2.3.456"},
      {"host.lab:5000", false, "", "Invalid IP address=host.lab"},
      {"1.2.3.4:99999", false, "", "Invalid port number=99999"},
      {"1.2.3.4:", false, "", "Invalid port number="},
      {"1.2.3.4:5000", true, "", "Invalid time format string="},
  };
  for (const auto& c : cases) {
    TQV_TcpLogReceiver receiver(-1);
    std::string error;
    // Each case fails with a format error before any connection, and asking for a stamp with an
    // empty format is refused too.
    EXPECT_EQ(receiver.Open(c.IpPort, "FREQLOG", c.Stamp, c.Format, error), QV_Err_BadFormat);
    EXPECT_EQ(error, c.Error);
  }
}

// A log receiver subscribed to a data server's frequency log.
class TcpLogReceiverServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TSourceTcpServerSettings settings;
    settings.BindAddress = "127.0.0.1";
    server = std::make_unique<TQV_TcpServer>(settings);
    ASSERT_TRUE(server->StartServer(0));
    server->TakeLogData("header", 1);
    std::string error;
    ASSERT_EQ(receiver.Open("127.0.0.1:" + std::to_string(server->Port()), "FREQLOG", true, "hh:nn",
                            error),
              QV_No_Err)
        << error;
  }

  // Polls up to 2000 times 5 ms, about ten seconds, and reports whether enough lines arrived.
  bool WaitForLines(std::size_t count) const {
    for (int i = 0; i < 2000 && receiver.WaitingLines() < count; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return receiver.WaitingLines() >= count;
  }

  test::CapturingLogger log;
  std::unique_ptr<TQV_TcpServer> server;
  TQV_TcpLogReceiver receiver{log.Id()};
};

TEST_F(TcpLogReceiverServerTest, AFullRingDropsNewLinesAndSaysSoWithTheNextLineTaken) {
  for (int i = 0; i < 10005; ++i) server->TakeLogData("line " + std::to_string(i), 1);
  ASSERT_TRUE(WaitForLines(TQV_TcpLogReceiver::kCapacity));
  for (int i = 0; i < 50 && log.CountLines("ERROR: TcpReceiver.Overflow ignore data") == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(log.CountLines("ERROR: TcpReceiver.Overflow ignore data"), 1);
  std::string line;
  EXPECT_EQ(receiver.GetLine(line), QV_Err_ReceiveBufferOverflow);
  EXPECT_TRUE(line.ends_with(" line 0")) << line;
  for (int i = 1; i < 10000; ++i) {
    ASSERT_EQ(receiver.GetLine(line), QV_No_Err);
    ASSERT_TRUE(line.ends_with(" line " + std::to_string(i))) << line;
  }
  // Lines still in flight when the draining began find room again; a dropped one never comes.
  int late = 0;
  int last = 9999;
  while (receiver.GetLine(line) == QV_No_Err && !line.empty()) {
    const int number = std::stoi(line.substr(line.rfind(' ') + 1));
    EXPECT_GT(number, last) << line;
    last = number;
    ++late;
  }
  EXPECT_LT(late, 5);
}

TEST_F(TcpLogReceiverServerTest, TheReceiversErrorIsHandedOutOnceWhenNoLineWaits) {
  std::string data = "hello";
  EXPECT_EQ(receiver.SendAppData(data), QV_No_Err);
  // The reply replaces the sent text in place.
  EXPECT_EQ(data, "OK");
  server->StopServer();
  std::string line;
  TQV_Result result = QV_No_Err;
  for (int i = 0; i < 1000 && result == QV_No_Err; ++i) {
    result = receiver.GetLine(line);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(result, QV_Err_ServerDown);
  EXPECT_EQ(line, "TCP-Server has closed");
  // The server error is given once; afterwards GetLine returns no error and an empty line.
  EXPECT_EQ(receiver.GetLine(line), QV_No_Err);
  EXPECT_EQ(line, "");
}

}  // namespace
}  // namespace zyn
