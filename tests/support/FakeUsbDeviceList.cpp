/*
 * Keeps a test-controlled list of USB device records under one mutex, and Enumerate returns a copy
 * of it unless a failure text is set. UsbRecord builds a record with a fixed manufacturer and a
 * sysfs path derived from the serial number.
 */
#include "support/FakeUsbDeviceList.h"

#include <algorithm>

namespace zyn::test {

void FakeUsbDeviceList::Set(std::vector<TUsbDeviceRecord> records) {
  std::lock_guard lock(FLock);
  FRecords = std::move(records);
}

void FakeUsbDeviceList::Add(TUsbDeviceRecord record) {
  std::lock_guard lock(FLock);
  FRecords.push_back(std::move(record));
}

void FakeUsbDeviceList::Unplug(const std::string& serialNumber) {
  std::lock_guard lock(FLock);
  // Every record with that serial is removed, so a device that exposes several nodes disappears at
  // once.
  std::erase_if(FRecords, [&serialNumber](const TUsbDeviceRecord& record) {
    return record.SerialNumber == serialNumber;
  });
}

void FakeUsbDeviceList::Fail(std::string error) {
  std::lock_guard lock(FLock);
  FError = std::move(error);
}

int FakeUsbDeviceList::Enumerations() const {
  std::lock_guard lock(FLock);
  return FEnumerations;
}

std::vector<TUsbDeviceRecord> FakeUsbDeviceList::Enumerate(std::string& error) {
  std::lock_guard lock(FLock);
  // Every call is counted, failing ones included.
  ++FEnumerations;
  error = FError;
  // A failure hides the records but keeps them, so setting an empty text afterwards brings them
  // back.
  if (!FError.empty()) return {};
  return FRecords;
}

TUsbDeviceRecord UsbRecord(std::uint16_t vendorId, std::uint16_t productId,
                           std::string serialNumber, std::string devNode, TUsbNodeKind kind,
                           std::string product) {
  TUsbDeviceRecord record;
  record.Kind = kind;
  record.DevNode = std::move(devNode);
  // For example, serial "X1" gives "/sys/devices/usb1/1-X1".
  record.SysPath = "/sys/devices/usb1/1-" + serialNumber;
  record.VendorId = vendorId;
  record.ProductId = productId;
  record.SerialNumber = std::move(serialNumber);
  record.Product = std::move(product);
  record.Manufacturer = "Lab";
  return record;
}

}  // namespace zyn::test
