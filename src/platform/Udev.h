#pragma once

#include <libudev.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// The small helpers every reader of the system's device list (udev) needs.

namespace zyn {

struct UdevDeleter {
  void operator()(udev* context) const { udev_unref(context); }
  void operator()(udev_enumerate* enumeration) const { udev_enumerate_unref(enumeration); }
  void operator()(udev_device* device) const { udev_device_unref(device); }
  void operator()(udev_monitor* monitor) const { udev_monitor_unref(monitor); }
};
template <typename T>
using UdevPtr = std::unique_ptr<T, UdevDeleter>;

// A container may see the kernel's device but not its node; such a node cannot be opened.
bool IsCharacterDevice(const char* path);

// `what` + ": " + the C library's text of `error`.
std::string UdevFailureText(std::string_view what, int error);

// A sysfs attribute or a property of the device; empty when absent.
std::string UdevAttribute(udev_device& device, const char* name);
std::string UdevProperty(udev_device& device, const char* name);

// A four-digit hexadecimal attribute ("16d0"); nothing when absent or not a number.
std::optional<std::uint16_t> ParseHexId(std::string_view text);

// Calls `visit` for every device of `subsystem` that still exists; false with `error` set when
// the list cannot be read.
bool ForEachUdevDevice(const char* subsystem, const std::function<void(udev_device&)>& visit,
                       std::string& error);

// The USB device (not interface) a node hangs below; nullptr for nodes without one. The result
// belongs to `device`.
udev_device* UsbDeviceParent(udev_device& device);

}  // namespace zyn
