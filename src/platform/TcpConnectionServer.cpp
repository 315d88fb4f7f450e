/*
 * Accepts TCP connections on a listener thread and serves each one on its own jthread, keeping
 * them in a list guarded by FLock. A connection that ends sets Finished and wakes the listener,
 * and the accept loop then joins and drops it before accepting again. Stop ends the accept thread
 * first, so no connection is added afterwards, then stops and joins every connection and closes
 * the listener.
 */
#include "platform/TcpConnectionServer.h"

#include <exception>
#include <utility>
#include <vector>

namespace zyn {

TcpConnectionServer::TcpConnectionServer(TConnectionHandler handler, std::size_t maxConnections,
                                         TConnectionServerLog log)
    : FHandler(std::move(handler)), FMaxConnections(maxConnections), FLog(std::move(log)) {}

TcpConnectionServer::~TcpConnectionServer() {
  Stop();
}

void TcpConnectionServer::Log(std::string_view text) const {
  if (FLog) FLog(text);
}

TSocketResult TcpConnectionServer::Start(std::string_view address, std::uint16_t port) {
  Stop();
  // Clears a wake left by an earlier Stop or by a finished connection; otherwise the first Accept
  // would return Stopped at once.
  FListener.ResetWake();
  const TSocketResult result = FListener.Listen(address, port);
  if (!result.Ok()) return result;
  FRunning = true;
  FAcceptThread = std::jthread([this](std::stop_token stop) { AcceptLoop(stop); });
  return {};
}

void TcpConnectionServer::Stop() {
  if (FAcceptThread.joinable()) {
    FAcceptThread.request_stop();
    // The wake makes the blocked Accept return Stopped; without it the join would wait for the
    // next connection.
    FListener.Wake();
    FAcceptThread.join();
  }
  std::list<std::unique_ptr<TConnection>> connections;
  {
    std::lock_guard lock(FLock);
    // The list is swapped out under the lock so that the joins below run without holding FLock.
    connections.swap(FConnections);
  }
  for (const std::unique_ptr<TConnection>& connection : connections) {
    connection->Thread.request_stop();
  }
  // The jthreads join as the list goes.
  connections.clear();
  FListener.Close();
  FRunning = false;
}

std::size_t TcpConnectionServer::ConnectionCount() const {
  std::lock_guard lock(FLock);
  std::size_t count = 0;
  for (const std::unique_ptr<TConnection>& connection : FConnections) {
    if (!connection->Finished) ++count;
  }
  return count;
}

void TcpConnectionServer::AcceptLoop(std::stop_token stop) {
  while (true) {
    // A wake means: stop, or a connection has finished.
    FListener.ResetWake();
    // The reset comes before the stop check, so a stop requested after the check still leaves a
    // wake that ends the Accept.
    if (stop.stop_requested()) break;
    JoinFinished();
    std::unique_ptr<TcpSocket> socket;
    const TSocketResult result = FListener.Accept(socket, kNoDeadline);
    if (result.Status == TSocketStatus::Stopped) continue;
    if (!result.Ok()) {
      Log("Accept failed: " + SocketResultText(result));
      // A persistent failure (no descriptors left) must not spin.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    // A refused socket is closed unread when its unique_ptr goes out of scope at continue.
    if (FPeerFilter && !FPeerFilter(socket->PeerAddress())) {
      Log("Connection from " + socket->PeerText() + " refused: address not allowed");
      continue;
    }
    if (ConnectionCount() >= FMaxConnections) {
      Log("Connection from " + socket->PeerText() + " refused: " + std::to_string(FMaxConnections) +
          " connections in use");
      continue;
    }
    StartConnection(std::move(socket));
  }
}

void TcpConnectionServer::StartConnection(std::unique_ptr<TcpSocket> socket) {
  auto connection = std::make_unique<TConnection>();
  connection->Socket = std::move(socket);
  // The object does not move inside its unique_ptr, so this reference stays valid for the thread
  // until the entry is joined and erased.
  TConnection& served = *connection;
  std::lock_guard lock(FLock);
  FConnections.push_back(std::move(connection));
  served.Thread = std::jthread([this, &served](std::stop_token stop) { Serve(served, stop); });
}

void TcpConnectionServer::Serve(TConnection& connection, std::stop_token stop) {
  TcpSocket& socket = *connection.Socket;
  {
    // A server stop interrupts the socket's waits so that the handler returns, and leaving the
    // scope removes the callback before Close.
    std::stop_callback interrupt(stop, [&socket] { socket.Interrupt(); });
    try {
      FHandler(socket, stop);
    } catch (const std::exception& error) {
      Log("Connection " + socket.PeerText() + " failed: " + error.what());
    } catch (...) {
      Log("Connection " + socket.PeerText() + " failed");
    }
  }
  socket.Close();
  connection.Finished = true;
  // Wakes the accept loop so that it joins this thread now instead of at the next accept.
  FListener.Wake();
}

void TcpConnectionServer::JoinFinished() {
  std::vector<std::unique_ptr<TConnection>> finished;
  {
    std::lock_guard lock(FLock);
    for (auto it = FConnections.begin(); it != FConnections.end();) {
      if ((*it)->Finished) {
        finished.push_back(std::move(*it));
        it = FConnections.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Joined here, outside the lock.
  finished.clear();
}

}  // namespace zyn
