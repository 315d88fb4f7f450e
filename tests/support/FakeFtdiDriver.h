#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/FtdiDriver.h"

namespace zyn::test {

// What the fake FTDI driver sees: the device list, a status per call that should fail, the
// latency timer, and the bytes the board sends, one fed piece per wait for data.
struct FakeFtdiBus {
  std::mutex Lock;
  std::condition_variable Fed;
  std::vector<TFtdiDeviceInfo> Devices;
  std::uint32_t ListStatus = kFtOk;
  // "Open", "GetLatencyTimer", "SetLatencyTimer", "SetDataCharacteristics", "SetBaudRate",
  // "SetEventNotification", "GetQueueStatus", "Read" → the status it returns.
  std::map<std::string, std::uint32_t> Failures;
  std::uint8_t Latency = 16;
  std::deque<std::string> Pieces;
  std::string Queued;
  bool Opened = false;
  int Opens = 0;

  // One piece of bytes, handed out by the next wait for data.
  void Feed(std::string bytes);
  void Fail(const std::string& call, std::uint32_t status);
  bool AllTaken();
};

class FakeFtdiDriver final : public FtdiDriver {
 public:
  explicit FakeFtdiDriver(std::shared_ptr<FakeFtdiBus> bus) : FBus(std::move(bus)) {}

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
  std::uint32_t Status(const std::string& call);

  std::shared_ptr<FakeFtdiBus> FBus;
  bool FOpen = false;
};

// The 232H device of a board, with its serial number.
TFtdiDeviceInfo Fake232H(const std::string& serial = "FT12AB34");

}  // namespace zyn::test
