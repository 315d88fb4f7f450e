#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The device nodes of USB devices that a counter may use: terminal nodes (USB CDC) and raw HID
// nodes, each with the facts of the USB device it belongs to.

namespace zyn {

enum class TUsbNodeKind : std::uint8_t { Tty, Hidraw };

struct TUsbDeviceRecord {
  TUsbNodeKind Kind = TUsbNodeKind::Tty;
  // "/dev/ttyACM0", "/dev/hidraw2".
  std::string DevNode;
  // The USB device in sysfs; the same for every node of one device.
  std::string SysPath;
  std::uint16_t VendorId = 0;
  std::uint16_t ProductId = 0;
  std::uint16_t BcdDevice = 0;
  // The string descriptors; empty when the device has none.
  std::string SerialNumber;
  std::string Product;
  std::string Manufacturer;

  bool operator==(const TUsbDeviceRecord&) const = default;
};

class TUsbDeviceList {
 public:
  virtual ~TUsbDeviceList() = default;
  // The USB nodes present now; on failure nothing, and `error` says why.
  virtual std::vector<TUsbDeviceRecord> Enumerate(std::string& error) = 0;
};

// The list of this machine, read from the system's device list (udev).
std::unique_ptr<TUsbDeviceList> NewUsbDeviceList();

}  // namespace zyn
