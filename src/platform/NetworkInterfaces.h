#pragma once

#include <span>
#include <string>
#include <vector>

namespace zyn {

// One IPv4 address of a network interface as the system lists it.
struct TNetworkInterface {
  std::string Name;
  bool Up = false;
  bool Loopback = false;
  // Dotted form ("192.168.1.20").
  std::string IPv4Address;
};

// The IPv4 addresses of this computer, or the system's text when the query failed.
struct TNetworkInterfaceListing {
  std::vector<TNetworkInterface> Interfaces;
  // Empty when the query succeeded.
  std::string Error;
};

inline constexpr const char* kNoIPv4AddressText = "No IPv4 address";

// The address other computers reach this one at: the first up interface that is not the
// loopback, the loopback when it is the only one up, else "No IPv4 address".
std::string FirstIPv4AddressOf(std::span<const TNetworkInterface> interfaces);

// The same choice over a listing; the query's error text when the listing failed.
std::string FirstIPv4AddressText(const TNetworkInterfaceListing& listing);

// Every IPv4 address of every interface, in the system's order (getifaddrs).
TNetworkInterfaceListing ListNetworkInterfaces();

}  // namespace zyn
