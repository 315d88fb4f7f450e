#pragma once

#include <cstdint>
#include <memory>
#include <string>

// The calls of the FTDI driver that the FPGA board needs, with the D2XX status numbers, so that
// the board is written once for libftdi1 and for a fake in tests. One driver object opens at
// most one device.

namespace zyn {

// D2XX status numbers.
inline constexpr std::uint32_t kFtOk = 0;
inline constexpr std::uint32_t kFtInvalidHandle = 1;
inline constexpr std::uint32_t kFtDeviceNotFound = 2;
inline constexpr std::uint32_t kFtDeviceNotOpened = 3;
inline constexpr std::uint32_t kFtIoError = 4;
inline constexpr std::uint32_t kFtInvalidParameter = 6;
inline constexpr std::uint32_t kFtInvalidBaudRate = 7;
inline constexpr std::uint32_t kFtNotSupported = 17;
inline constexpr std::uint32_t kFtOtherError = 18;

// D2XX device types.
inline constexpr std::uint32_t kFtDeviceBM = 0;
inline constexpr std::uint32_t kFtDeviceAM = 1;
inline constexpr std::uint32_t kFtDeviceUnknown = 3;
inline constexpr std::uint32_t kFtDevice232R = 5;
inline constexpr std::uint32_t kFtDevice2232H = 6;
inline constexpr std::uint32_t kFtDevice4232H = 7;
inline constexpr std::uint32_t kFtDevice232H = 8;

// Device flags of the enumeration.
inline constexpr std::uint32_t kFtFlagOpened = 1;
inline constexpr std::uint32_t kFtFlagHighSpeed = 2;

struct TFtdiDeviceInfo {
  std::uint32_t Flags = 0;
  std::uint32_t Type = kFtDeviceUnknown;
  std::uint32_t ID = 0;
  std::uint32_t LocId = 0;
  std::string SerialNumber;
  std::string Description;
};

class FtdiDriver {
 public:
  virtual ~FtdiDriver() = default;
  // Lists the attached devices without claiming any.
  virtual std::uint32_t CreateDeviceInfoList(std::uint32_t& count) = 0;
  virtual std::uint32_t GetDeviceInfoDetail(std::uint32_t index, TFtdiDeviceInfo& info) = 0;
  virtual std::uint32_t Open(std::uint32_t index) = 0;
  virtual std::uint32_t Close() = 0;
  virtual std::uint32_t GetLatencyTimer(std::uint8_t& ms) = 0;
  virtual std::uint32_t SetLatencyTimer(std::uint8_t ms) = 0;
  virtual std::uint32_t SetDataCharacteristics(std::uint8_t wordLength, std::uint8_t stopBits,
                                               std::uint8_t parity) = 0;
  virtual std::uint32_t SetBaudRate(std::uint32_t baud) = 0;
  // Received characters signal the driver's event, which WaitForData waits on.
  virtual std::uint32_t SetEventNotification(std::uint32_t mask) = 0;
  // Bytes received and not read yet.
  virtual std::uint32_t GetQueueStatus(std::uint32_t& bytes) = 0;
  virtual std::uint32_t Read(std::uint8_t* buffer, std::uint32_t size, std::uint32_t& got) = 0;
  // Waits at most `ms` (never more than 100) for received characters.
  virtual bool WaitForData(std::int64_t ms) = 0;
};

// libftdi1.
std::unique_ptr<FtdiDriver> MakeLibFtdiDriver(std::string& error);

}  // namespace zyn
