#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/FtdiDriver.h"

namespace zyn {

// One FTDI device as the enumeration lists it.
struct TDeviceInfoItem {
  std::int32_t Index = -1;
  std::uint32_t Flags = 0;
  std::uint8_t Typ = static_cast<std::uint8_t>(kFtDeviceUnknown);
  std::uint32_t ID = 0;
  std::uint32_t LocId = 0;
  std::string SerialNumber;
  std::string Description;
  std::uint32_t ftHandle = 0;

  bool Cleared() const { return Index < 0; }
  // Type name + "_" + serial number ("232H_FT12AB34").
  std::string DeviceName() const;
};

using TDeviceInfoArray = std::vector<TDeviceInfoItem>;
using TFtdiDriverFactory = std::function<std::unique_ptr<FtdiDriver>(std::string& error)>;

class EFTD2XXError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The FTDI driver for the FPGA board: the process-wide device list and, per instance, the calls
// on the one device the instance opened, each logging its failure with the D2XX status name.
class TFTD2XXClass {
 public:
  // Raises EFTD2XXError when the driver cannot be had.
  explicit TFTD2XXClass(int aLogId);
  ~TFTD2XXClass();
  TFTD2XXClass(const TFTD2XXClass&) = delete;
  TFTD2XXClass& operator=(const TFTD2XXClass&) = delete;

  // Tests install their driver; an empty factory restores libftdi1.
  static void SetDriverFactory(TFtdiDriverFactory factory);
  static TDeviceInfoArray Enumerate();
  // By exact device name, or the first device of `type`; a cleared item when none.
  static TDeviceInfoItem GetDevice(std::string_view name);
  static TDeviceInfoItem GetDevice(std::uint8_t type);
  static std::string GetErrorString();
  static std::string GetFtDeviceStr(std::uint32_t type);
  static std::string GetFtStatusStr(std::uint32_t status);
  // Every listed device is held by other programs.
  static bool GetUnloadVCP();
  static int InstanceCount();

  std::uint32_t Open(std::int32_t index);
  std::uint32_t GetLatencyTimer(std::uint8_t& ms);
  std::uint32_t SetLatencyTimer(std::uint8_t ms);
  std::uint32_t SetDataCharacteristics(std::uint8_t wordLength, std::uint8_t stopBits,
                                       std::uint8_t parity);
  std::uint32_t SetBaudRate(std::uint32_t rate);
  std::uint32_t SetEventNotification(std::uint32_t mask);
  std::uint32_t GetQueueStatus(std::uint32_t& bytes);
  std::uint32_t GetStatus(std::uint32_t& bytes);
  std::uint32_t Read(std::uint8_t* buffer, std::uint32_t size, std::uint32_t& got);
  std::uint32_t Close();
  bool WaitForData(std::int64_t ms);

 private:
  // Logs a failure with the text `text()` gives; builds no text for a success.
  template <typename Text>
  std::uint32_t Checked(std::uint32_t status, Text text);

  const int FLogId;
  std::unique_ptr<FtdiDriver> FDriver;
};

}  // namespace zyn
