/*
 * Lists the tty and hidraw nodes of USB devices by walking each subsystem through the udev
 * helpers. A node is kept only if it has a device file, a USB device parent and a character device
 * at that path. Each kept node becomes one record filled from its USB parent's attributes, so the
 * nodes of one device share SysPath and ids.
 */
#include "platform/UsbDeviceList.h"

#include "platform/Udev.h"

namespace zyn {

namespace {

struct TNodeSubsystem {
  const char* Subsystem;
  TUsbNodeKind Kind;
};

constexpr TNodeSubsystem kNodeSubsystems[] = {
    {"tty", TUsbNodeKind::Tty},
    {"hidraw", TUsbNodeKind::Hidraw},
};

// An absent or non-hexadecimal attribute gives 0 rather than nothing.
std::uint16_t HexAttribute(udev_device& device, const char* name) {
  return ParseHexId(UdevAttribute(device, name)).value_or(0);
}

void AddRecord(udev_device& node, TUsbNodeKind kind, std::vector<TUsbDeviceRecord>& records) {
  const char* devNode = udev_device_get_devnode(&node);
  udev_device* usb = UsbDeviceParent(node);
  if (devNode == nullptr || usb == nullptr || !IsCharacterDevice(devNode)) return;
  TUsbDeviceRecord record;
  record.Kind = kind;
  record.DevNode = devNode;
  record.SysPath = udev_device_get_syspath(usb);
  record.VendorId = HexAttribute(*usb, "idVendor");
  record.ProductId = HexAttribute(*usb, "idProduct");
  record.BcdDevice = HexAttribute(*usb, "bcdDevice");
  record.SerialNumber = UdevAttribute(*usb, "serial");
  record.Product = UdevAttribute(*usb, "product");
  record.Manufacturer = UdevAttribute(*usb, "manufacturer");
  records.push_back(std::move(record));
}

class TUdevUsbDeviceList final : public TUsbDeviceList {
 public:
  std::vector<TUsbDeviceRecord> Enumerate(std::string& error) override {
    std::vector<TUsbDeviceRecord> records;
    for (const TNodeSubsystem& entry : kNodeSubsystems) {
      const bool listed = ForEachUdevDevice(
          entry.Subsystem,
          [&records, kind = entry.Kind](udev_device& node) { AddRecord(node, kind, records); },
          error);
      // A failure in either subsystem drops everything gathered so far, such as tty nodes already
      // listed when hidraw fails; `error` was set by ForEachUdevDevice.
      if (!listed) return {};
    }
    return records;
  }
};

}  // namespace

std::unique_ptr<TUsbDeviceList> NewUsbDeviceList() {
  return std::make_unique<TUdevUsbDeviceList>();
}

}  // namespace zyn
