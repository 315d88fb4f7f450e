/*
 * Tests TcpSocket and TcpListener on real loopback connections. It covers line reading with CR
 * removal, the length limit and timeouts, exact reads after buffered line data, stalled writes,
 * interrupted waits, connect errors, choosing the local address, and keepalive ending a connection
 * whose peer vanished. Most tests use a fixture that listens on a system-chosen port, connects and
 * accepts, giving a connected client and server pair. Each result carries a status and a system
 * error number, which SocketResultText formats.
 */
#include "platform/TcpSocket.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "platform/TcpListener.h"

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zyn {
namespace {

// A connected pair on 127.0.0.1.
class TcpSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(listener.Listen("127.0.0.1", 0).Ok());
    ASSERT_TRUE(client.Connect("127.0.0.1", listener.Port(), 5000).Ok());
    // Accept hands the accepted connection back through the unique_ptr.
    ASSERT_TRUE(listener.Accept(server, 5000).Ok());
  }

  TcpListener listener;
  TcpSocket client;
  std::unique_ptr<TcpSocket> server;
};

TEST_F(TcpSocketTest, LinesEndAtLFWithoutAnyCRAndOverlongOnesAreSkipped) {
  ASSERT_TRUE(
      client.WriteAll("one\r\ntw\ro\n\r\n" + std::string(50, 'x') + "\nafter\nhalf", 1000).Ok());
  std::string line;
  const struct {
    TSocketStatus Status;
    const char* Line;
  } expected[] = {{TSocketStatus::Ok, "one"},   {TSocketStatus::Ok, "two"},
                  {TSocketStatus::Ok, ""},      {TSocketStatus::TooLong, ""},
                  {TSocketStatus::Ok, "after"}, {TSocketStatus::TimedOut, ""}};
  for (const auto& e : expected) {
    EXPECT_EQ(server->ReadLine(line, 20, 100).Status, e.Status);
    if (e.Status == TSocketStatus::Ok) {
      EXPECT_EQ(line, e.Line);
    }
  }
  // A line longer than the limit that is still arriving is skipped up to its LF.
  ASSERT_TRUE(client.WriteAll(std::string(30, 'y'), 1000).Ok());
  EXPECT_EQ(server->ReadLine(line, 20, 100).Status, TSocketStatus::TooLong);
  ASSERT_TRUE(client.WriteAll(std::string(30, 'y') + "\nnext\n", 1000).Ok());
  ASSERT_TRUE(server->ReadLine(line, 20, 1000).Ok());
  EXPECT_EQ(line, "next");
  // A line cut off by the close is dropped.
  ASSERT_TRUE(client.WriteAll("cut", 1000).Ok());
  client.Close();
  // The unterminated "cut" is never returned as a line.
  EXPECT_EQ(server->ReadLine(line, 20, 1000).Status, TSocketStatus::Closed);
}

TEST_F(TcpSocketTest, ExactReadsTakeBufferedBytesFirstAndAddressesAreKnown) {
  ASSERT_TRUE(client.WriteAll("line\nABCDEFGH", 1000).Ok());
  std::string line;
  ASSERT_TRUE(server->ReadLine(line, 100, 1000).Ok());
  std::array<std::uint8_t, 8> bytes{};
  // The 8 bytes after "line\n" can already sit in the line buffer, and ReadExact has to take them
  // from there before reading the socket.
  ASSERT_TRUE(server->ReadExact(bytes, 1000).Ok());
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "ABCDEFGH");
  // Nothing more was sent, so this read times out after 50 ms.
  EXPECT_EQ(server->ReadExact(bytes, 50).Status, TSocketStatus::TimedOut);
  EXPECT_EQ(server->PeerAddress(), "127.0.0.1");
  EXPECT_EQ(server->PeerPort(), client.LocalPort());
  EXPECT_EQ(client.PeerPort(), listener.Port());
}

TEST_F(TcpSocketTest, AWriteThatMakesNoProgressStallsOut) {
  // The server never reads and its receive buffer is small, so the kernel buffers fill and a write
  // eventually waits past its 100 ms. At most 64 blocks of 1 MiB are tried.
  server->SetReceiveBufferSize(4096);
  const std::string block(1024 * 1024, 'z');
  TSocketResult result;
  for (int i = 0; i < 64 && result.Ok(); ++i) result = client.WriteAll(block, 100);
  EXPECT_EQ(result.Status, TSocketStatus::TimedOut);
}

TEST_F(TcpSocketTest, InterruptEndsAWaitAtOnceAndEveryLaterOne) {
  std::string line;
  TSocketResult result;
  std::jthread reader([&] { result = server->ReadLine(line, 100, kNoDeadline); });
  // Gives the reader time to enter its wait, so the interrupt hits a read that is already blocked.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  server->Interrupt();
  reader.join();
  EXPECT_EQ(result.Status, TSocketStatus::Stopped);
  // The interrupt persists, so later calls also return Stopped.
  EXPECT_EQ(server->WriteAll("x", 1000).Status, TSocketStatus::Stopped);
  EXPECT_TRUE(server->Interrupted());
}

TEST(TcpSocketConnectTest, FailuresKeepTheirSystemErrors) {
  TcpListener unused;
  ASSERT_TRUE(unused.Listen("127.0.0.1", 0).Ok());
  const std::uint16_t port = unused.Port();
  // Closing the listener leaves a port with nothing listening, so the connect is refused.
  unused.Close();
  TcpSocket socket;
  const TSocketResult refused = socket.Connect("127.0.0.1", port, 1000);
  EXPECT_EQ(refused.Status, TSocketStatus::Failed);
  EXPECT_EQ(refused.Error, ECONNREFUSED);
  // The text is the error number in parentheses followed by the system message; 111 is
  // ECONNREFUSED on Linux.
  EXPECT_EQ(SocketResultText(refused), "(111) Connection refused");
  // The unresolvable host fails with EINVAL, and no socket is left open.
  EXPECT_EQ(socket.Connect("no.such.address", 1, 1000).Error, EINVAL);
  EXPECT_FALSE(socket.IsOpen());
}

TEST(TcpSocketConnectTest, TheLocalEndCanBeChosen) {
  TcpListener listener;
  ASSERT_TRUE(listener.Listen({}, 0).Ok());
  TcpSocket socket;
  ASSERT_TRUE(socket.Connect("127.0.0.1", listener.Port(), 1000, "127.0.0.2").Ok());
  std::unique_ptr<TcpSocket> accepted;
  ASSERT_TRUE(listener.Accept(accepted, 1000).Ok());
  EXPECT_EQ(accepted->PeerAddress(), "127.0.0.2");
  // Wake makes the next Accept return Stopped instead of waiting its 1000 ms.
  listener.Wake();
  EXPECT_EQ(listener.Accept(accepted, 1000).Status, TSocketStatus::Stopped);
}

// Switches the loopback interface of the calling thread's network namespace.
bool SetLoopbackUp(bool up) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq request{};
  std::snprintf(request.ifr_name, IFNAMSIZ, "lo");
  // Reads the current flags first, so writing them back changes only IFF_UP.
  bool done = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  if (done) {
    request.ifr_flags =
        static_cast<short>(up ? (request.ifr_flags | IFF_UP) : (request.ifr_flags & ~IFF_UP));
    done = ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  }
  ::close(fd);
  return done;
}

// A peer that vanishes without a FIN (its interface goes down) ends the connection by keepalive.
// The namespace belongs to a thread of its own, so the test's other sockets are untouched.
TEST(TcpSocketKeepAliveTest, VanishedPeerEndsTheConnection) {
  std::string skipped;
  TSocketResult ended;
  std::chrono::steady_clock::duration took{};
  std::thread([&] {
    // A new network namespace starts with its loopback down, so it has to be brought up. unshare
    // usually needs privileges, which is why this path skips instead of failing.
    if (::unshare(CLONE_NEWNET) != 0 || !SetLoopbackUp(true)) {
      skipped = "no private network namespace here (unshare: " + std::to_string(errno) + ")";
      return;
    }
    TcpListener listener;
    TcpSocket client;
    std::unique_ptr<TcpSocket> server;
    if (!listener.Listen("127.0.0.1", 0).Ok() ||
        !client.Connect("127.0.0.1", listener.Port(), 2000).Ok() ||
        !listener.Accept(server, 2000).Ok()) {
      skipped = "no loopback connection in the private namespace";
      return;
    }
    // Short keepalive settings, so probing starts within seconds.
    client.SetKeepAlive(1, 1, 2);
    // With loopback down no FIN is sent and probes go unanswered, so only keepalive can end the
    // read.
    SetLoopbackUp(false);
    const auto start = std::chrono::steady_clock::now();
    std::array<std::uint8_t, 16> buffer{};
    std::size_t got = 0;
    ended = client.ReadSome(buffer, got, 30000);
    took = std::chrono::steady_clock::now() - start;
  }).join();
  if (!skipped.empty()) GTEST_SKIP() << skipped;
  EXPECT_EQ(ended.Status, TSocketStatus::Failed) << SocketResultText(ended);
  EXPECT_EQ(ended.Error, ETIMEDOUT);
  // Well under the 30 s read timeout, which shows that keepalive ended the read, not the timeout.
  EXPECT_LT(took, std::chrono::seconds(20));
}

}  // namespace
}  // namespace zyn
