#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>
#include <string_view>

// IPv4 socket addresses and their dotted text.

namespace zyn {

// False when `address` is no dotted IPv4 address; an empty address means every interface.
bool MakeSocketAddress(std::string_view address, std::uint16_t port, sockaddr_in& out);

// The dotted text and port of a socket address.
void ReadSocketAddress(const sockaddr_in& in, std::string& address, std::uint16_t& port);

// The local and the peer end of a connected descriptor; false when the system cannot tell.
bool LocalSocketAddress(int fd, std::string& address, std::uint16_t& port);
bool PeerSocketAddress(int fd, std::string& address, std::uint16_t& port);

// The local address the system routes to `peer` from (no packet is sent); false when there is
// no route or `peer` is no dotted IPv4 address.
bool RoutedLocalAddress(std::string_view peer, std::string& local);

}  // namespace zyn
