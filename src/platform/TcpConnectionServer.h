#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "platform/TcpListener.h"
#include "platform/TcpSocket.h"

namespace zyn {

// Serves one accepted connection until it returns. A stop (server stop) also interrupts every
// wait on the connection. It must catch its own exceptions.
using TConnectionHandler = std::function<void(TcpSocket& connection, std::stop_token stop)>;
// Hears what the server itself has to say (a refused connection, a failed accept).
using TConnectionServerLog = std::function<void(std::string_view text)>;
// Answers whether a peer (its dotted IPv4 address) may connect.
using TPeerFilter = std::function<bool(std::string_view peerAddress)>;

// A listening socket with an accept thread and one thread per connection, up to a limit; a
// connection beyond it is accepted, reported and closed. Finished connection threads are joined
// by the accept thread; Stop joins all of them.
class TcpConnectionServer {
 public:
  TcpConnectionServer(TConnectionHandler handler, std::size_t maxConnections,
                      TConnectionServerLog log = {});
  // Stops.
  ~TcpConnectionServer();
  TcpConnectionServer(const TcpConnectionServer&) = delete;
  TcpConnectionServer& operator=(const TcpConnectionServer&) = delete;

  // Connections from peers the filter refuses are closed unread and reported. Set before Start.
  void SetPeerFilter(TPeerFilter filter) { FPeerFilter = std::move(filter); }
  // An empty address listens on every interface; port 0 lets the system choose.
  TSocketResult Start(std::string_view address, std::uint16_t port);
  // Ends the accept thread and every connection and joins them.
  void Stop();
  bool Running() const { return FRunning; }
  std::uint16_t Port() const { return FListener.Port(); }
  std::size_t ConnectionCount() const;

 private:
  struct TConnection {
    std::unique_ptr<TcpSocket> Socket;
    std::jthread Thread;
    std::atomic<bool> Finished{false};
  };

  void AcceptLoop(std::stop_token stop);
  void Serve(TConnection& connection, std::stop_token stop);
  void StartConnection(std::unique_ptr<TcpSocket> socket);
  void JoinFinished();
  void Log(std::string_view text) const;

  const TConnectionHandler FHandler;
  const std::size_t FMaxConnections;
  const TConnectionServerLog FLog;
  TPeerFilter FPeerFilter;
  TcpListener FListener;
  std::atomic<bool> FRunning{false};
  std::jthread FAcceptThread;
  mutable std::mutex FLock;
  std::list<std::unique_ptr<TConnection>> FConnections;
};

}  // namespace zyn
