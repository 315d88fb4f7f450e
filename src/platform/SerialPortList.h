#pragma once

#include <string>
#include <vector>

// The serial ports of this machine, as the system's device list (udev) knows them.

namespace zyn {

// One tty device as the system describes it.
struct TTtyCandidate {
  // "/dev/ttyUSB0"; empty when the device has no node or the node is missing.
  std::string DevNode;
  // Consoles and pseudo terminals have no parent device; ports on hardware have one.
  bool HasParent = false;
  // The serial core's "type" attribute ("0" = no UART behind the port); empty when absent.
  std::string UartType;
};

// The serial ports among the candidates, in natural order ("/dev/ttyS2" before "/dev/ttyS10").
std::vector<std::string> SelectSerialPorts(std::vector<TTtyCandidate> candidates);

// True when `a` sorts before `b` with digit runs compared as numbers.
bool NaturalLess(const std::string& a, const std::string& b);

// The serial ports attached to this machine; on failure nothing, and `error` says why.
std::vector<std::string> ListSerialPorts(std::string& error);

}  // namespace zyn
