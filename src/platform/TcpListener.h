#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/PortWaker.h"
#include "platform/TcpSocket.h"

namespace zyn {

// A listening IPv4 TCP socket. Accept waits for a connection and ends early, with Stopped,
// when Wake is called from another thread; the wake stays until ResetWake.
class TcpListener {
 public:
  TcpListener() = default;
  ~TcpListener();
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;

  // An empty address listens on every interface; port 0 lets the system choose.
  TSocketResult Listen(std::string_view address, std::uint16_t port, int backlog = 64);
  // The port actually bound.
  std::uint16_t Port() const { return FPort; }
  const std::string& Address() const { return FAddress; }
  bool IsListening() const { return FFd >= 0; }

  TSocketResult Accept(std::unique_ptr<TcpSocket>& connection, std::int64_t timeoutMs);
  void Wake();
  void ResetWake();
  void Close();

 private:
  int FFd = -1;
  std::string FAddress;
  std::uint16_t FPort = 0;
  TPortWaker FWaker;
};

}  // namespace zyn
