#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// Tells when terminal and raw HID device nodes come and go.

namespace zyn {

enum class TDeviceAction : std::uint8_t { Add, Remove, Change, Other };

struct TDeviceEvent {
  TDeviceAction Action = TDeviceAction::Other;
  // "tty" or "hidraw".
  std::string Subsystem;
  // "/dev/ttyACM0"; empty when the event does not name one.
  std::string DevNode;
  std::string SysPath;
  // A tty with a parent device: a port on hardware rather than a console or pseudo terminal.
  bool HasParent = false;
  // The serial core's "type" attribute ("0" = no UART behind the port); empty when absent.
  std::string UartType;
  // The facts of the USB device the node belongs to, when it belongs to one and they can still
  // be read (after a removal only udev's own records tell them).
  bool IsUsb = false;
  std::uint16_t VendorId = 0;
  std::uint16_t ProductId = 0;
  std::string SerialNumber;
};

using TDeviceEventHandler = std::function<void(const TDeviceEvent&)>;

class TDeviceMonitor {
 public:
  virtual ~TDeviceMonitor() = default;
  // Starts listening on a thread of its own, which runs `handler` for every event; false with
  // `error` set when it cannot listen. A running monitor is stopped first.
  virtual bool Start(TDeviceEventHandler handler, std::string& error) = 0;
  // Stops and joins the thread; afterwards the handler is not called again.
  virtual void Stop() = 0;
  // Where the events come from: "udev" while the device manager runs, else "kernel".
  virtual std::string Source() const = 0;
};

std::unique_ptr<TDeviceMonitor> NewDeviceMonitor();

}  // namespace zyn
