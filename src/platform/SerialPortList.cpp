/*
 * Lists this machine's serial ports by collecting udev's tty devices as TTtyCandidate records. It
 * keeps those that look like real ports and returns their device nodes in natural order without
 * duplicates. NaturalLess compares digit runs by value, so "/dev/ttyS2" sorts before
 * "/dev/ttyS10". Sorting before std::unique puts equal nodes side by side, so each node is kept
 * once.
 */
#include "platform/SerialPortList.h"

#include <algorithm>

#include "platform/Udev.h"

namespace zyn {

namespace {

// The 8250 driver registers placeholder ports for every legacy address; the serial core marks
// a placeholder without a UART as type 0.
constexpr const char* kNoUartType = "0";

bool IsSerialPort(const TTtyCandidate& candidate) {
  // A candidate needs a node, a parent device and a UART type other than "0"; an empty type, where
  // the attribute is absent, passes.
  return !candidate.DevNode.empty() && candidate.HasParent && candidate.UartType != kNoUartType;
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

std::string_view DigitRun(const std::string& text, std::size_t& pos) {
  const std::size_t start = pos;
  while (pos < text.size() && IsDigit(text[pos])) ++pos;
  return std::string_view(text).substr(start, pos - start);
}

// Compares two digit runs as numbers of any length.
int CompareNumbers(std::string_view a, std::string_view b) {
  auto withoutLeadingZeros = [](std::string_view digits) {
    const std::size_t first = digits.find_first_not_of('0');
    // A run of zeros alone becomes empty, so "000" equals "0".
    return first == std::string_view::npos ? std::string_view() : digits.substr(first);
  };
  a = withoutLeadingZeros(a);
  b = withoutLeadingZeros(b);
  // After the zeros are stripped a longer run is the larger number: "010" against "9" compares
  // "10" with "9" and returns 1.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a.compare(b);
}

TTtyCandidate ReadCandidate(udev_device& device) {
  TTtyCandidate candidate;
  // A node that fails IsCharacterDevice leaves DevNode empty, which IsSerialPort rejects.
  if (const char* node = udev_device_get_devnode(&device); node && IsCharacterDevice(node)) {
    candidate.DevNode = node;
  }
  candidate.HasParent = udev_device_get_parent(&device) != nullptr;
  if (const char* type = udev_device_get_sysattr_value(&device, "type")) {
    candidate.UartType = type;
  }
  return candidate;
}

}  // namespace

bool NaturalLess(const std::string& a, const std::string& b) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    if (IsDigit(a[i]) && IsDigit(b[j])) {
      const int order = CompareNumbers(DigitRun(a, i), DigitRun(b, j));
      if (order != 0) return order < 0;
      // DigitRun already moved i and j past their runs, so no further advance is needed.
      continue;
    }
    if (a[i] != b[j]) return a[i] < b[j];
    ++i;
    ++j;
  }
  // When one string runs out, the shorter rest sorts first. On equal rests a plain comparison
  // decides, so "ttyS02" and "ttyS2", equal as numbers, still get a strict order.
  return a.size() - i < b.size() - j || (a.size() - i == b.size() - j && a < b);
}

std::vector<std::string> SelectSerialPorts(std::vector<TTtyCandidate> candidates) {
  std::vector<std::string> ports;
  for (TTtyCandidate& candidate : candidates) {
    if (IsSerialPort(candidate)) ports.push_back(std::move(candidate.DevNode));
  }
  std::sort(ports.begin(), ports.end(), NaturalLess);
  ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
  return ports;
}

std::vector<std::string> ListSerialPorts(std::string& error) {
  std::vector<TTtyCandidate> candidates;
  if (!ForEachUdevDevice(
          "tty",
          [&candidates](udev_device& device) { candidates.push_back(ReadCandidate(device)); },
          error)) {
    // On failure ForEachUdevDevice's error is passed on and no ports are listed.
    return {};
  }
  return SelectSerialPorts(std::move(candidates));
}

}  // namespace zyn
