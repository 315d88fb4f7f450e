#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/FtdiDriver.h"

struct ftdi_context;

namespace zyn {

// The driver calls on libftdi1. Listing opens no device; Open detaches the kernel's serial
// driver from that device only, and a device that another program holds is "not opened". The
// driver has no receive queue of its own: reads fill one here, each waiting at most 100 ms.
class LibFtdiDriver final : public FtdiDriver {
 public:
  LibFtdiDriver();
  ~LibFtdiDriver() override;
  bool Valid() const { return FContext != nullptr; }

  std::uint32_t CreateDeviceInfoList(std::uint32_t& count) override;
  std::uint32_t GetDeviceInfoDetail(std::uint32_t index, TFtdiDeviceInfo& info) override;
  std::uint32_t Open(std::uint32_t index) override;
  std::uint32_t Close() override;
  std::uint32_t GetLatencyTimer(std::uint8_t& ms) override;
  std::uint32_t SetLatencyTimer(std::uint8_t ms) override;
  std::uint32_t SetDataCharacteristics(std::uint8_t wordLength, std::uint8_t stopBits,
                                       std::uint8_t parity) override;
  std::uint32_t SetBaudRate(std::uint32_t baud) override;
  std::uint32_t SetEventNotification(std::uint32_t mask) override;
  std::uint32_t GetQueueStatus(std::uint32_t& bytes) override;
  std::uint32_t Read(std::uint8_t* buffer, std::uint32_t size, std::uint32_t& got) override;
  bool WaitForData(std::int64_t ms) override;

 private:
  std::uint32_t Fill();

  ftdi_context* FContext = nullptr;
  bool FOpen = false;
  std::vector<TFtdiDeviceInfo> FDevices;
  std::vector<std::uint8_t> FQueue;
  std::size_t FQueueStart = 0;
};

}  // namespace zyn
