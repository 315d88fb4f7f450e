/*
 * Helpers over libudev: attribute and property lookups that turn null into an empty string,
 * parsing of hexadecimal ids, and a visit of each device in a subsystem. ForEachUdevDevice owns
 * the context, the enumeration and each device through UdevPtr, so a device passed to visit lives
 * only during that call.
 */
#include "platform/Udev.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>

#include "base/SystemError.h"

namespace zyn {

bool IsCharacterDevice(const char* path) {
  struct stat status {};
  // stat follows symbolic links, so a link to a character device also counts.
  return stat(path, &status) == 0 && S_ISCHR(status.st_mode);
}

std::string UdevFailureText(std::string_view what, int error) {
  return std::string(what) + ": " + SystemErrorText(error);
}

std::string UdevAttribute(udev_device& device, const char* name) {
  const char* value = udev_device_get_sysattr_value(&device, name);
  return value ? std::string(value) : std::string();
}

std::string UdevProperty(udev_device& device, const char* name) {
  const char* value = udev_device_get_property_value(&device, name);
  return value ? std::string(value) : std::string();
}

std::optional<std::uint16_t> ParseHexId(std::string_view text) {
  std::uint16_t value = 0;
  const char* end = text.data() + text.size();
  // For example, "1a2b" gives 0x1A2B. A value above FFFF fails with result_out_of_range, and
  // trailing text such as "12 " or a "0x" prefix leaves ptr short of end, so both give nullopt.
  const auto [ptr, error] = std::from_chars(text.data(), end, value, 16);
  if (text.empty() || error != std::errc() || ptr != end) return std::nullopt;
  return value;
}

bool ForEachUdevDevice(const char* subsystem, const std::function<void(udev_device&)>& visit,
                       std::string& error) {
  error.clear();
  const UdevPtr<udev> context(udev_new());
  if (!context) {
    error = UdevFailureText("Cannot open the device list (udev)", errno);
    return false;
  }
  const UdevPtr<udev_enumerate> enumeration(udev_enumerate_new(context.get()));
  if (!enumeration) {
    error = UdevFailureText("Cannot enumerate devices (udev)", errno);
    return false;
  }
  int result = udev_enumerate_add_match_subsystem(enumeration.get(), subsystem);
  if (result >= 0) result = udev_enumerate_scan_devices(enumeration.get());
  if (result < 0) {
    error =
        UdevFailureText("Cannot list the " + std::string(subsystem) + " devices (udev)", -result);
    return false;
  }
  udev_list_entry* entry = nullptr;
  udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumeration.get())) {
    // A device that vanished since the scan is simply not listed.
    const UdevPtr<udev_device> device(
        udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(entry)));
    if (device) visit(*device);
  }
  return true;
}

udev_device* UsbDeviceParent(udev_device& device) {
  // libudev attaches the parent to the child device, so it lives only as long as `device`.
  return udev_device_get_parent_with_subsystem_devtype(&device, "usb", "usb_device");
}

}  // namespace zyn
