/*
 * Converts between the local TCP server's port number and the dialog's port text, in which 0 shows
 * as "auto", and holds the dialog's check box, port and address line. Ok checks the port text
 * strictly, while GetLocalTcpServerPortNumber quietly maps any unusable text to 0.
 */
#include "app/LocalServerModel.h"

#include <charconv>

#include "base/Text.h"

namespace zyn {

namespace {

constexpr int kHighestPort = 65535;

}  // namespace

std::string LocalServerPortText(int port) {
  return port == 0 ? std::string(TLocalServerModel::kAutoPortText) : std::to_string(port);
}

std::optional<int> LocalServerValidPortNumber(std::string_view text) {
  const std::string_view trimmed = TrimBlanksAndControls(text);
  // The match ignores case after trimming, so " AUTO " also gives 0.
  if (EqualsNoCase(trimmed, TLocalServerModel::kAutoPortText)) return 0;
  int port = 0;
  const char* end = trimmed.data() + trimmed.size();
  const auto [stop, error] = std::from_chars(trimmed.data(), end, port);
  // The whole trimmed text must be consumed: "80x" and "+80" are refused, and so is an empty text.
  // A value too large for int reports an error.
  if (trimmed.empty() || error != std::errc() || stop != end) return std::nullopt;
  if (port < 0 || port > kHighestPort) return std::nullopt;
  return port;
}

int LocalServerPortNumber(std::string_view text) {
  return LocalServerValidPortNumber(text).value_or(0);
}

void TLocalServerModel::UpdateLocalServerParams(bool runTcp, int tcpPort) {
  FRunTcp = runTcp;
  FPortText = LocalServerPortText(tcpPort);
}

void TLocalServerModel::UpdateAddress(const TNetworkInterfaceListing& listing) {
  FAddressText = FirstIPv4AddressText(listing);
}

std::string TLocalServerModel::Ok() const {
  if (LocalServerValidPortNumber(FPortText)) return {};
  return std::string(kInvalidPortPrefix) + FPortText;
}

}  // namespace zyn
