#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

// The ten CAN operations the counters' bus needs, with the vendor library's status codes, so
// that the device code is written once for the kernel's SocketCAN and for the vendor library.

namespace zyn {

inline constexpr std::uint32_t kCanOk = 0;
inline constexpr std::uint32_t kCanQueueEmpty = 0x20;
inline constexpr std::uint32_t kCanIllHardware = 0x1400;
inline constexpr std::uint32_t kCanIllNet = 0x1800;
inline constexpr std::uint32_t kCanIllClient = 0x1C00;
inline constexpr std::uint32_t kCanNoDriver = 0x200;
inline constexpr std::uint32_t kCanIllParamValue = 0x8000;
inline constexpr std::uint32_t kCanIllOperation = 0x8000000;
inline constexpr std::uint32_t kCanNotInitialized = 0x4000000;
inline constexpr std::uint32_t kCanBusOff = 0x10;
inline constexpr std::uint32_t kCanUnknown = 0x10000;

inline constexpr std::uint16_t kCanUsbChannel = 0x51;
inline constexpr std::uint16_t kCanBaud125k = 0x031C;
inline constexpr std::uint8_t kCanModeExtended = 0x02;

// Parameters of GetValue / SetValue.
inline constexpr std::uint8_t kCanReceiveEvent = 0x03;
inline constexpr std::uint8_t kCanBusOffAutoReset = 0x07;
inline constexpr std::uint8_t kCanChannelCondition = 0x0D;

inline constexpr std::uint32_t kCanChannelUnavailable = 0;
inline constexpr std::uint32_t kCanChannelAvailable = 1;
inline constexpr std::uint32_t kCanChannelOccupied = 2;
inline constexpr std::uint32_t kCanChannelViewer = 3;

// Message types.
inline constexpr std::uint8_t kCanMessageStandard = 0x00;
inline constexpr std::uint8_t kCanMessageExtended = 0x02;
inline constexpr std::uint8_t kCanMessageStatus = 0x80;

struct TCanMessage {
  std::uint32_t Id = 0;
  std::uint8_t Type = kCanMessageExtended;
  std::uint8_t Length = 0;
  std::array<std::uint8_t, 8> Data{};
};

class CanBackend {
 public:
  virtual ~CanBackend() = default;
  virtual std::uint32_t Initialize(std::uint16_t channel, std::uint16_t bitRate) = 0;
  virtual std::uint32_t Uninitialize(std::uint16_t channel) = 0;
  virtual std::uint32_t Reset(std::uint16_t channel) = 0;
  virtual std::uint32_t GetStatus(std::uint16_t channel) = 0;
  virtual std::uint32_t Read(std::uint16_t channel, TCanMessage& message) = 0;
  virtual std::uint32_t Write(std::uint16_t channel, const TCanMessage& message) = 0;
  virtual std::uint32_t FilterMessages(std::uint16_t channel, std::uint32_t from, std::uint32_t to,
                                       std::uint8_t mode) = 0;
  virtual std::uint32_t GetValue(std::uint16_t channel, std::uint8_t parameter,
                                 std::uint32_t& value) = 0;
  // The receive event (kCanReceiveEvent) is the backend's own: WaitForFrames waits on it.
  virtual std::uint32_t SetValue(std::uint16_t channel, std::uint8_t parameter,
                                 std::uint32_t value) = 0;
  virtual std::string GetErrorText(std::uint32_t code) = 0;
  // Waits up to `ms` for frames; false on time-out or a wake.
  virtual bool WaitForFrames(std::int64_t ms) = 0;
  // Ends a wait at once (closing the bus).
  virtual void Wake() = 0;
};

// The bus the system offers: SocketCAN when its interface exists ("can0" or $ZYN_CAN_INTERFACE),
// else the vendor library when it is complete, else nothing. `missingText` then says why:
// "No PCAN devices installed" without kernel CAN, "No PCAN-USB device connected" without the
// interface.
std::unique_ptr<CanBackend> OpenSystemCanBackend(std::string& missingText);

}  // namespace zyn
