/*
 * Lists this computer's IPv4 addresses with getifaddrs and picks one to show. FirstIPv4AddressOf
 * prefers an interface that is up and not the loopback, then the loopback, then a fixed text.
 * FirstIPv4AddressText shows the listing's error instead when the query failed.
 */
#include "platform/NetworkInterfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cerrno>

#include "base/SystemError.h"

namespace zyn {

namespace {

// Returns the first entry that is up, has the requested loopback flag and carries an address; null
// when there is none.
const TNetworkInterface* FirstUpInterface(std::span<const TNetworkInterface> interfaces,
                                          bool loopback) {
  const auto found = std::ranges::find_if(interfaces, [loopback](const TNetworkInterface& item) {
    return item.Up && item.Loopback == loopback && !item.IPv4Address.empty();
  });
  return found == interfaces.end() ? nullptr : &*found;
}

std::string DottedIPv4Of(const sockaddr* address) {
  char text[INET_ADDRSTRLEN] = {};
  const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(address);
  // Gives an empty text on failure, and the listing skips such entries.
  if (inet_ntop(AF_INET, &ipv4->sin_addr, text, sizeof text) == nullptr) return {};
  return text;
}

}  // namespace

std::string FirstIPv4AddressOf(std::span<const TNetworkInterface> interfaces) {
  if (const TNetworkInterface* outer = FirstUpInterface(interfaces, false)) {
    return outer->IPv4Address;
  }
  if (const TNetworkInterface* loopback = FirstUpInterface(interfaces, true)) {
    return loopback->IPv4Address;
  }
  return kNoIPv4AddressText;
}

std::string FirstIPv4AddressText(const TNetworkInterfaceListing& listing) {
  if (!listing.Error.empty()) return listing.Error;
  return FirstIPv4AddressOf(listing.Interfaces);
}

TNetworkInterfaceListing ListNetworkInterfaces() {
  TNetworkInterfaceListing listing;
  ifaddrs* first = nullptr;
  // On failure the listing holds only the errno text and no interfaces.
  if (getifaddrs(&first) != 0) {
    listing.Error = SystemErrorText(errno);
    return listing;
  }
  for (const ifaddrs* item = first; item != nullptr; item = item->ifa_next) {
    // Entries with no address or another family, such as IPv6, are skipped; an interface appears
    // once for each IPv4 address it has.
    if (item->ifa_addr == nullptr || item->ifa_addr->sa_family != AF_INET) continue;
    std::string address = DottedIPv4Of(item->ifa_addr);
    if (address.empty()) continue;
    listing.Interfaces.push_back({item->ifa_name != nullptr ? item->ifa_name : "",
                                  (item->ifa_flags & IFF_UP) != 0,
                                  (item->ifa_flags & IFF_LOOPBACK) != 0, std::move(address)});
  }
  // Freed only after each name and address has been copied into the listing.
  freeifaddrs(first);
  return listing;
}

}  // namespace zyn
