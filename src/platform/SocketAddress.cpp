/*
 * Converts between dotted IPv4 text and sockaddr_in, and reads a descriptor's local or peer
 * address through getsockname or getpeername. RoutedLocalAddress finds the source address the
 * kernel would use toward a peer by connecting a throwaway UDP socket.
 */
#include "platform/SocketAddress.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>

namespace zyn {

bool MakeSocketAddress(std::string_view address, std::uint16_t port, sockaddr_in& out) {
  out = sockaddr_in{};
  out.sin_family = AF_INET;
  out.sin_port = htons(port);
  if (address.empty()) {
    out.sin_addr.s_addr = htonl(INADDR_ANY);
    return true;
  }
  // Copied so inet_pton gets a NUL-terminated string.
  const std::string text(address);
  return inet_pton(AF_INET, text.c_str(), &out.sin_addr) == 1;
}

void ReadSocketAddress(const sockaddr_in& in, std::string& address, std::uint16_t& port) {
  std::array<char, INET_ADDRSTRLEN> text{};
  address =
      inet_ntop(AF_INET, &in.sin_addr, text.data(), text.size()) != nullptr ? text.data() : "";
  port = ntohs(in.sin_port);
}

namespace {

template <typename Query>
bool QueryAddress(int fd, Query query, std::string& address, std::uint16_t& port) {
  sockaddr_in in{};
  socklen_t length = sizeof in;
  // Only sockaddr_in is read, so non-IPv4 sockets are refused.
  if (query(fd, reinterpret_cast<sockaddr*>(&in), &length) != 0 || in.sin_family != AF_INET) {
    return false;
  }
  ReadSocketAddress(in, address, port);
  return true;
}

}  // namespace

bool LocalSocketAddress(int fd, std::string& address, std::uint16_t& port) {
  return QueryAddress(fd, ::getsockname, address, port);
}

bool PeerSocketAddress(int fd, std::string& address, std::uint16_t& port) {
  return QueryAddress(fd, ::getpeername, address, port);
}

bool RoutedLocalAddress(std::string_view peer, std::string& local) {
  sockaddr_in target{};
  // Connecting a UDP socket only picks a route. No packet is sent, so the port has no effect on
  // the result.
  if (peer.empty() || !MakeSocketAddress(peer, 9, target)) return false;
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  std::uint16_t port = 0;
  const bool found =
      ::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0 &&
      LocalSocketAddress(fd, local, port);
  ::close(fd);
  return found;
}

}  // namespace zyn
