#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/CanBackend.h"
#include "platform/PortWaker.h"

namespace zyn {

// The vendor library's operations on a kernel CAN interface: a missing interface is no adapter,
// one that is down is not initialised, an empty socket queue is an empty receive queue, and the
// kernel's error frames arrive as status frames. Bit rate and bus-off restart belong to the
// interface's configuration (ip link), not to this program.
class SocketCanBackend final : public CanBackend {
 public:
  explicit SocketCanBackend(std::string interfaceName);
  ~SocketCanBackend() override;

  // "can0", or $ZYN_CAN_INTERFACE.
  static std::string DefaultInterface();
  // The kernel offers CAN sockets at all.
  static bool KernelHasCan();
  static bool InterfaceExists(const std::string& name);

  std::uint32_t Initialize(std::uint16_t channel, std::uint16_t bitRate) override;
  std::uint32_t Uninitialize(std::uint16_t channel) override;
  std::uint32_t Reset(std::uint16_t channel) override;
  std::uint32_t GetStatus(std::uint16_t channel) override;
  std::uint32_t Read(std::uint16_t channel, TCanMessage& message) override;
  std::uint32_t Write(std::uint16_t channel, const TCanMessage& message) override;
  std::uint32_t FilterMessages(std::uint16_t channel, std::uint32_t from, std::uint32_t to,
                               std::uint8_t mode) override;
  std::uint32_t GetValue(std::uint16_t channel, std::uint8_t parameter,
                         std::uint32_t& value) override;
  std::uint32_t SetValue(std::uint16_t channel, std::uint8_t parameter,
                         std::uint32_t value) override;
  std::string GetErrorText(std::uint32_t code) override;
  bool WaitForFrames(std::int64_t ms) override;
  void Wake() override { FWaker.Wake(); }

 private:
  // 0 when the interface is up, else the status that says why not.
  std::uint32_t InterfaceStatus() const;
  bool Accepted(std::uint32_t id) const;

  const std::string FInterface;
  int FFd = -1;
  TPortWaker FWaker;
  mutable std::mutex FLock;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> FFilters;
};

// The text of a status code of the vendor library.
std::string CanStatusText(std::uint32_t code);

}  // namespace zyn
