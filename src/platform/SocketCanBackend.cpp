/*
 * Offers a vendor-style CAN channel API on top of a Linux SocketCAN raw socket: calls return kCan
 * status codes, channel arguments are ignored, and one socket bound to the named interface serves
 * every call. Initialize opens and binds the socket. Read and Write convert between can_frame and
 * TCanMessage, FilterMessages narrows which extended IDs Read returns, and Uninitialize closes the
 * socket and drops the filters. FLock guards the descriptor and the filter list; WaitForFrames
 * waits on a copy of the descriptor outside the lock.
 */
#include "platform/SocketCanBackend.h"

#include <linux/can.h>
#include <linux/can/error.h>
#include <linux/can/raw.h>
#include <net/if.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/Hex.h"

namespace zyn {

namespace {

constexpr std::string_view kDefaultInterface = "can0";

struct TStatusText {
  std::uint32_t Code;
  std::string_view Text;
};

// Searched by CanStatusText; any code outside these ten gets the hex fallback text.
constexpr std::array<TStatusText, 10> kStatusTexts{{
    {kCanOk, "No error"},
    {kCanQueueEmpty, "Receive queue is empty"},
    {kCanBusOff, "Bus error: the CAN controller is in bus-off state"},
    {kCanNoDriver, "Driver not loaded"},
    {kCanIllHardware, "Hardware not found (CAN interface missing)"},
    {kCanIllNet, "Net handle is invalid"},
    {kCanIllClient, "Client handle is invalid"},
    {kCanIllParamValue, "Invalid parameter value"},
    {kCanNotInitialized, "Channel is not initialized (CAN interface down)"},
    {kCanIllOperation, "Invalid operation"},
}};

// Any socket serves as a handle for the ioctl. exists tells whether the kernel knows the name; the
// result tells whether the interface is up.
bool InterfaceUp(const std::string& name, bool& exists) {
  exists = false;
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq request{};
  // Copies at most IFNAMSIZ-1 bytes into the zeroed request, so the name stays terminated.
  std::strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
  const bool read = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  ::close(fd);
  exists = read;
  return read && (request.ifr_flags & IFF_UP) != 0;
}

// The kernel's error classes as the vendor library's bus states, high byte first.
std::uint32_t ErrorFrameStatus(const can_frame& frame) {
  if ((frame.can_id & CAN_ERR_BUSOFF) != 0) return kCanBusOff;
  if ((frame.can_id & CAN_ERR_CRTL) != 0) return 0x8;
  return kCanUnknown;
}

}  // namespace

std::string CanStatusText(std::uint32_t code) {
  for (const TStatusText& entry : kStatusTexts) {
    if (entry.Code == code) return std::string(entry.Text);
  }
  return "Unknown PCAN error " + IntToHex(code, 8);
}

SocketCanBackend::SocketCanBackend(std::string interfaceName)
    : FInterface(std::move(interfaceName)) {}

SocketCanBackend::~SocketCanBackend() {
  if (FFd >= 0) ::close(FFd);
}

std::string SocketCanBackend::DefaultInterface() {
  // An empty variable counts as unset.
  const char* name = std::getenv("ZYN_CAN_INTERFACE");
  return name != nullptr && *name != '\0' ? std::string(name) : std::string(kDefaultInterface);
}

bool SocketCanBackend::KernelHasCan() {
  // Succeeds only when the kernel offers raw CAN sockets; the probe socket is closed at once.
  const int fd = ::socket(PF_CAN, SOCK_RAW | SOCK_CLOEXEC, CAN_RAW);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

bool SocketCanBackend::InterfaceExists(const std::string& name) {
  return ::if_nametoindex(name.c_str()) != 0;
}

std::uint32_t SocketCanBackend::InterfaceStatus() const {
  bool exists = false;
  if (InterfaceUp(FInterface, exists)) return kCanOk;
  // A known but down interface maps to NotInitialized, an unknown one to IllHardware.
  return exists ? kCanNotInitialized : kCanIllHardware;
}

std::uint32_t SocketCanBackend::Initialize(std::uint16_t, std::uint16_t) {
  std::lock_guard lock(FLock);
  // A repeated call keeps the socket already open and reports success.
  if (FFd >= 0) return kCanOk;
  const std::uint32_t status = InterfaceStatus();
  if (status != kCanOk) return status;
  const int fd = ::socket(PF_CAN, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, CAN_RAW);
  if (fd < 0) return kCanNoDriver;
  sockaddr_can address{};
  address.can_family = AF_CAN;
  address.can_ifindex = static_cast<int>(::if_nametoindex(FInterface.c_str()));
  // Subscribing to every error class makes the kernel deliver error frames, which Read turns into
  // status messages.
  const can_err_mask_t errors = CAN_ERR_MASK;
  ::setsockopt(fd, SOL_CAN_RAW, CAN_RAW_ERR_FILTER, &errors, sizeof errors);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return kCanIllHardware;
  }
  FFd = fd;
  return kCanOk;
}

std::uint32_t SocketCanBackend::Uninitialize(std::uint16_t) {
  std::lock_guard lock(FLock);
  if (FFd >= 0) ::close(FFd);
  FFd = -1;
  FFilters.clear();
  return kCanOk;
}

std::uint32_t SocketCanBackend::Reset(std::uint16_t) {
  std::lock_guard lock(FLock);
  if (FFd < 0) return kCanNotInitialized;
  can_frame frame{};
  // Drains, without blocking, the frames already queued in this socket.
  while (::recv(FFd, &frame, sizeof frame, MSG_DONTWAIT) > 0) {
  }
  return kCanOk;
}

std::uint32_t SocketCanBackend::GetStatus(std::uint16_t) {
  std::lock_guard lock(FLock);
  if (FFd < 0) return kCanNotInitialized;
  return InterfaceStatus();
}

// Ranges are inclusive at both ends; with none registered, every ID passes.
bool SocketCanBackend::Accepted(std::uint32_t id) const {
  if (FFilters.empty()) return true;
  for (const auto& [from, to] : FFilters) {
    if (id >= from && id <= to) return true;
  }
  return false;
}

std::uint32_t SocketCanBackend::Read(std::uint16_t, TCanMessage& message) {
  std::lock_guard lock(FLock);
  if (FFd < 0) return kCanNotInitialized;
  while (true) {
    can_frame frame{};
    const ssize_t got = ::recv(FFd, &frame, sizeof frame, MSG_DONTWAIT);
    if (got < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return kCanQueueEmpty;
      if (errno == EINTR) continue;
      // ENETDOWN means the interface went down after binding; any other error maps to IllHardware.
      return errno == ENETDOWN ? kCanNotInitialized : kCanIllHardware;
    }
    // A short read is dropped and reading goes on.
    if (static_cast<std::size_t>(got) < sizeof frame) continue;
    message = TCanMessage{};
    if ((frame.can_id & CAN_ERR_FLAG) != 0) {
      const std::uint32_t status = ErrorFrameStatus(frame);
      message.Type = kCanMessageStatus;
      message.Length = 4;
      // Packs the status high byte first: 0x12345678 gives Data 12 34 56 78.
      for (int i = 0; i < 4; ++i)
        message.Data[i] = static_cast<std::uint8_t>(status >> (24 - 8 * i));
      return kCanOk;
    }
    const bool extended = (frame.can_id & CAN_EFF_FLAG) != 0;
    message.Id = frame.can_id & (extended ? CAN_EFF_MASK : CAN_SFF_MASK);
    // Filters apply only to extended frames; standard frames always pass. A rejected frame is
    // consumed, and the loop reads the next one.
    if (extended && !Accepted(message.Id)) continue;
    message.Type = extended ? kCanMessageExtended : kCanMessageStandard;
    // At most 8 data bytes are copied.
    message.Length = std::min<std::uint8_t>(frame.len, 8);
    std::memcpy(message.Data.data(), frame.data, message.Length);
    return kCanOk;
  }
}

std::uint32_t SocketCanBackend::Write(std::uint16_t, const TCanMessage& message) {
  std::lock_guard lock(FLock);
  if (FFd < 0) return kCanNotInitialized;
  can_frame frame{};
  // Every frame goes out with the extended flag and the ID masked to 29 bits: Id 0x123 is sent as
  // extended ID 0x123.
  frame.can_id = (message.Id & CAN_EFF_MASK) | CAN_EFF_FLAG;
  frame.len = std::min<std::uint8_t>(message.Length, 8);
  std::memcpy(frame.data, message.Data.data(), frame.len);
  if (::send(FFd, &frame, sizeof frame, 0) == static_cast<ssize_t>(sizeof frame)) return kCanOk;
  return errno == ENETDOWN ? kCanNotInitialized : kCanIllOperation;
}

std::uint32_t SocketCanBackend::FilterMessages(std::uint16_t, std::uint32_t from, std::uint32_t to,
                                               std::uint8_t) {
  std::lock_guard lock(FLock);
  if (FFd < 0) return kCanNotInitialized;
  if (from > to) return kCanIllParamValue;
  // Ranges accumulate until Uninitialize clears them. Only Read checks them; the kernel does not.
  FFilters.emplace_back(from, to);
  return kCanOk;
}

std::uint32_t SocketCanBackend::GetValue(std::uint16_t, std::uint8_t parameter,
                                         std::uint32_t& value) {
  if (parameter == kCanChannelCondition) {
    value = InterfaceExists(FInterface) ? kCanChannelAvailable : kCanChannelUnavailable;
    return kCanOk;
  }
  // Any other parameter reads as 1.
  value = 1;
  return kCanOk;
}

// Accepts every parameter and changes nothing.
std::uint32_t SocketCanBackend::SetValue(std::uint16_t, std::uint8_t, std::uint32_t) {
  return kCanOk;
}

std::string SocketCanBackend::GetErrorText(std::uint32_t code) {
  return CanStatusText(code);
}

bool SocketCanBackend::WaitForFrames(std::int64_t ms) {
  // Copies the descriptor under the lock and waits without it, so Read and Write on other threads
  // are not blocked during the wait. The result is true only when the waker reports Ready.
  int fd = -1;
  {
    std::lock_guard lock(FLock);
    fd = FFd;
  }
  if (fd < 0) return false;
  return FWaker.Wait(fd, POLLIN, TPortWaker::DeadlineIn(static_cast<std::uint32_t>(ms))) ==
         TPortWait::Ready;
}

}  // namespace zyn
