/*
 * Runs TcpConnectionServer on loopback against real client sockets, covering an echo handler, a
 * connection limit, Stop and a peer-address filter. The server calls its handler with each
 * accepted socket and a stop token, and ConnectionCount reports how many connections are live.
 * Refusals go to the optional log callback, which the tests collect under a mutex. Port 0 lets the
 * system choose a free port, which Port() reads back.
 */
#include "platform/TcpConnectionServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zyn {
namespace {

// Echoes lines until the peer goes or the server stops.
void Echo(TcpSocket& connection, std::stop_token) {
  std::string line;
  // Uses a line limit of 1000 and no deadline, so the loop ends only when a read fails, such as
  // when the peer closes or the socket is interrupted.
  while (connection.ReadLine(line, 1000, kNoDeadline).Ok()) {
    if (!connection.WriteAll(line + "\n", 1000).Ok()) return;
  }
}

std::string Ask(TcpSocket& socket, const std::string& line) {
  std::string reply;
  if (!socket.WriteAll(line + "\n", 1000).Ok()) return "write failed";
  // Waits at most 2000 ms for the reply. On failure it returns the error text, so a failed
  // expectation shows the reason.
  const TSocketResult result = socket.ReadLine(reply, 1000, 2000);
  return result.Ok() ? reply : SocketResultText(result);
}

bool WaitForCount(const TcpConnectionServer& server, std::size_t count) {
  // Polls up to 500 times at 10 ms intervals, giving up after about 5 s.
  for (int i = 0; i < 500 && server.ConnectionCount() != count; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return server.ConnectionCount() == count;
}

TEST(TcpConnectionServerTest, ServesUpToItsLimitAndClosesTheRest) {
  std::vector<std::string> logged;
  std::mutex lock;
  TcpConnectionServer server(Echo, 2, [&](std::string_view text) {
    std::lock_guard guard(lock);
    logged.emplace_back(text);
  });
  ASSERT_TRUE(server.Start("127.0.0.1", 0).Ok());
  ASSERT_NE(server.Port(), 0);
  std::vector<std::unique_ptr<TcpSocket>> sockets;
  for (int i = 0; i < 3; ++i) {
    sockets.push_back(std::make_unique<TcpSocket>());
    // With a limit of 2 the third connect still succeeds at the system level; the server then
    // closes it.
    ASSERT_TRUE(sockets.back()->Connect("127.0.0.1", server.Port(), 1000).Ok());
  }
  EXPECT_EQ(Ask(*sockets[0], "a"), "a");
  EXPECT_EQ(Ask(*sockets[1], "b"), "b");
  // Only read: a line sent to the closing socket may turn the close into a reset.
  std::string reply;
  EXPECT_EQ(SocketResultText(sockets[2]->ReadLine(reply, 1000, 2000)), "connection closed by peer");
  {
    std::lock_guard guard(lock);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_TRUE(logged[0].ends_with(" refused: 2 connections in use")) << logged[0];
  }
  // A finished connection frees its place.
  sockets[0]->Close();
  // Socket 2 was refused and socket 0 is now closed, so only socket 1 is still counted.
  ASSERT_TRUE(WaitForCount(server, 1));
  TcpSocket again;
  ASSERT_TRUE(again.Connect("127.0.0.1", server.Port(), 1000).Ok());
  EXPECT_EQ(Ask(again, "d"), "d");
}

TEST(TcpConnectionServerTest, StopEndsBlockedConnectionsAndJoinsThem) {
  std::atomic<int> ended{0};
  TcpConnectionServer server(
      [&](TcpSocket& connection, std::stop_token stop) {
        std::string line;
        // Blocks with no deadline, so only Stop can end it; ended therefore counts the handlers
        // woken by Stop.
        connection.ReadLine(line, 100, kNoDeadline);
        if (stop.stop_requested()) ++ended;
      },
      8);
  ASSERT_TRUE(server.Start("127.0.0.1", 0).Ok());
  std::vector<std::unique_ptr<TcpSocket>> sockets;
  for (int i = 0; i < 4; ++i) {
    sockets.push_back(std::make_unique<TcpSocket>());
    ASSERT_TRUE(sockets.back()->Connect("127.0.0.1", server.Port(), 1000).Ok());
  }
  ASSERT_TRUE(WaitForCount(server, 4));
  server.Stop();
  // Checked as soon as Stop returns, which requires Stop to wait for all four handlers.
  EXPECT_EQ(ended, 4);
  EXPECT_FALSE(server.Running());
  EXPECT_EQ(server.ConnectionCount(), 0u);
}

TEST(TcpConnectionServerTest, PeerFilterClosesOtherAddressesUnread) {
  std::vector<std::string> logged;
  std::mutex lock;
  TcpConnectionServer server(Echo, 4, [&](std::string_view text) {
    std::lock_guard guard(lock);
    logged.emplace_back(text);
  });
  server.SetPeerFilter([](std::string_view peer) { return peer == "127.0.0.2"; });
  ASSERT_TRUE(server.Start("127.0.0.1", 0).Ok());
  TcpSocket foreign;
  ASSERT_TRUE(foreign.Connect("127.0.0.1", server.Port(), 1000, "127.0.0.99").Ok());
  // Closed unread: the peer sees a close or, with its request unread, a reset.
  EXPECT_NE(Ask(foreign, "a"), "a");
  TcpSocket allowed;
  ASSERT_TRUE(allowed.Connect("127.0.0.1", server.Port(), 1000, "127.0.0.2").Ok());
  EXPECT_EQ(Ask(allowed, "b"), "b");
  // The listener has the given address only.
  TcpSocket elsewhere;
  // Fails at connect and never reaches the server, so the foreign peer's refusal is the only line
  // logged.
  EXPECT_FALSE(elsewhere.Connect("127.0.0.3", server.Port(), 1000).Ok());
  std::lock_guard guard(lock);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_TRUE(logged[0].starts_with("Connection from 127.0.0.99:")) << logged[0];
  EXPECT_TRUE(logged[0].ends_with(" refused: address not allowed")) << logged[0];
}

}  // namespace
}  // namespace zyn
