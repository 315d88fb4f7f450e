#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/UsbDeviceList.h"

namespace zyn::test {

// The USB nodes a test says are plugged in.
class FakeUsbDeviceList final : public TUsbDeviceList {
 public:
  void Set(std::vector<TUsbDeviceRecord> records);
  void Add(TUsbDeviceRecord record);
  // Every node of the device with this serial number goes.
  void Unplug(const std::string& serialNumber);
  // The next enumerations fail with this text (empty: they succeed).
  void Fail(std::string error);
  int Enumerations() const;

  std::vector<TUsbDeviceRecord> Enumerate(std::string& error) override;

 private:
  mutable std::mutex FLock;
  std::vector<TUsbDeviceRecord> FRecords;
  std::string FError;
  int FEnumerations = 0;
};

// A node of a USB device as the enumeration reports it.
TUsbDeviceRecord UsbRecord(std::uint16_t vendorId, std::uint16_t productId,
                           std::string serialNumber, std::string devNode,
                           TUsbNodeKind kind = TUsbNodeKind::Tty, std::string product = "QDM");

}  // namespace zyn::test
