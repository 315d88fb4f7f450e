#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/NetworkInterfaces.h"

namespace zyn {

// The port text of the local server: "auto" for port 0 (the system picks a free port).
std::string LocalServerPortText(int port);
// 0 for "auto" and for a text that is no number or lies outside 0..65535, else the number.
int LocalServerPortNumber(std::string_view text);
// The number of a port text the dialog accepts: "auto" and 0..65535; nothing for any other.
std::optional<int> LocalServerValidPortNumber(std::string_view text);

// "Local Server Settings" of a counter session: whether it runs the local TCP server, on which
// port, and the address other computers reach it at.
class TLocalServerModel {
 public:
  static constexpr std::string_view kAutoPortText = "auto";
  static constexpr std::string_view kInvalidPortPrefix = "Invalid port number: ";

  // Fills the check box and the port field from the session.
  void UpdateLocalServerParams(bool runTcp, int tcpPort);
  // The address line: the listing's first IPv4 address or the query's error text.
  void UpdateAddress(const TNetworkInterfaceListing& listing);

  const std::string& AddressText() const { return FAddressText; }

  bool GetRunLocalTcpServer() const { return FRunTcp; }
  void SetRunLocalTcpServer(bool value) { FRunTcp = value; }

  const std::string& PortText() const { return FPortText; }
  void SetPortText(std::string text) { FPortText = std::move(text); }

  int GetLocalTcpServerPortNumber() const { return LocalServerPortNumber(FPortText); }

  // "Ok": empty when the choice may be applied, else the text to show while the dialog stays
  // open, so a typo never turns into a random port.
  std::string Ok() const;

 private:
  bool FRunTcp = false;
  std::string FPortText{kAutoPortText};
  std::string FAddressText;
};

}  // namespace zyn
