/*
 * Sends one ICMP echo request to an IPv4 address and waits for the matching reply. Ping opens a
 * datagram ICMP socket or, failing that, a raw one. It sends a 24-byte request carrying the
 * process id and a process-wide sequence number, then polls until the deadline, dropping datagrams
 * from other hosts and replies that do not match. A raw socket delivers the IP header too, and
 * sees echo replies of other processes, so IsOurReply skips that header and checks the id as well.
 */
#include "platform/IcmpEcho.h"

#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/OsError.h"
#include "platform/SocketAddress.h"

namespace zyn {

namespace {

constexpr std::size_t kPayloadBytes = 16;
// Receive buffer size; recvfrom cuts a longer datagram to it.
constexpr std::size_t kReplyBytes = 1500;

using SteadyClock = std::chrono::steady_clock;

// Owns the socket and closes it on every return of Ping; Error holds errno only when neither
// socket kind could be opened.
struct TEchoSocket {
  int Fd = -1;
  bool Raw = false;
  int Error = 0;
  ~TEchoSocket() {
    if (Fd >= 0) ::close(Fd);
  }
};

// These errors of the raw-socket attempt make Ping report NotPermitted instead of Failed.
bool IsPermissionError(int error) {
  return error == EACCES || error == EPERM || error == EPROTONOSUPPORT;
}

void OpenEchoSocket(TEchoSocket& socket) {
  // The datagram kind needs no privilege where the system allows it; the raw kind is tried only
  // after it fails.
  socket.Fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
  if (socket.Fd >= 0) return;
  socket.Fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
  socket.Raw = socket.Fd >= 0;
  if (socket.Fd < 0) socket.Error = errno;
}

// Sums the data as big-endian 16-bit words, padding an odd last byte with a zero low byte, folds
// the carries back in and inverts: bytes 01 02 03 sum to 0x0402 and give 0xFBFD.
std::uint16_t InternetChecksum(const std::uint8_t* bytes, std::size_t length) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i + 1 < length; i += 2) sum += (bytes[i] << 8) | bytes[i + 1];
  if (length % 2 != 0) sum += bytes[length - 1] << 8;
  while ((sum >> 16) != 0) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

std::array<std::uint8_t, 8 + kPayloadBytes> EchoRequest(std::uint16_t id, std::uint16_t sequence) {
  std::array<std::uint8_t, 8 + kPayloadBytes> packet{};
  packet[0] = ICMP_ECHO;
  packet[4] = static_cast<std::uint8_t>(id >> 8);
  packet[5] = static_cast<std::uint8_t>(id);
  packet[6] = static_cast<std::uint8_t>(sequence >> 8);
  packet[7] = static_cast<std::uint8_t>(sequence);
  for (std::size_t i = 0; i < kPayloadBytes; ++i) packet[8 + i] = static_cast<std::uint8_t>(i);
  // The checksum is computed while bytes 2 and 3 are still zero, then written into them.
  const std::uint16_t checksum = InternetChecksum(packet.data(), packet.size());
  packet[2] = static_cast<std::uint8_t>(checksum >> 8);
  packet[3] = static_cast<std::uint8_t>(checksum);
  return packet;
}

// The echo reply of `sequence` (a datagram socket's kernel checks the id itself), from `from`.
bool IsOurReply(const std::uint8_t* bytes, std::size_t length, bool raw, std::uint16_t id,
                std::uint16_t sequence) {
  if (raw) {
    if (length < sizeof(ip)) return false;
    // The low nibble of the first byte is the IP header length in 32-bit words: 5 means 20 bytes.
    const std::size_t header = static_cast<std::size_t>(bytes[0] & 0x0F) * 4;
    if (length < header + 8) return false;
    bytes += header;
    length -= header;
    // A raw socket receives replies meant for other processes too, so the identifier must match.
    if (((bytes[4] << 8) | bytes[5]) != id) return false;
  }
  return length >= 8 && bytes[0] == ICMP_ECHOREPLY && ((bytes[6] << 8) | bytes[7]) == sequence;
}

// Shared by all pings of the process so that pings running at once expect different sequence
// numbers; it wraps to 0 after 65535.
std::atomic<std::uint16_t> gSequence{1};

}  // namespace

TPingResult IcmpEcho::Ping(const std::string& address, std::int64_t timeoutMs) {
  TPingResult result;
  sockaddr_in target{};
  if (address.empty() || !MakeSocketAddress(address, 0, target)) {
    result.Error = "Not an ip address: " + address;
    return result;
  }
  TEchoSocket socket;
  OpenEchoSocket(socket);
  if (socket.Fd < 0) {
    result.Status =
        IsPermissionError(socket.Error) ? TPingStatus::NotPermitted : TPingStatus::Failed;
    result.Error = OsErrorText(socket.Error);
    return result;
  }
  // Only the low 16 bits of the process id fit the identifier field.
  const std::uint16_t id = static_cast<std::uint16_t>(::getpid());
  const std::uint16_t sequence = gSequence++;
  const auto request = EchoRequest(id, sequence);
  if (::sendto(socket.Fd, request.data(), request.size(), 0,
               reinterpret_cast<const sockaddr*>(&target), sizeof target) < 0) {
    result.Error = OsErrorText(errno);
    return result;
  }
  const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
  std::array<std::uint8_t, kReplyBytes> reply{};
  while (true) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
    // A time-out of zero or less ends the wait before any poll, giving the time-out text.
    if (left.count() <= 0) break;
    pollfd wait{socket.Fd, POLLIN, 0};
    const int ready = ::poll(&wait, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) {
      result.Error = OsErrorText(errno);
      return result;
    }
    if (ready == 0) break;
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    const ssize_t got = ::recvfrom(socket.Fd, reply.data(), reply.size(), 0,
                                   reinterpret_cast<sockaddr*>(&from), &fromLength);
    // A failed receive is not fatal; the loop polls again with the time that is left.
    if (got < 0) continue;
    // Datagrams from other hosts, and non-matching replies below, are dropped without extending
    // the deadline.
    if (from.sin_addr.s_addr != target.sin_addr.s_addr) continue;
    if (IsOurReply(reply.data(), static_cast<std::size_t>(got), socket.Raw, id, sequence)) {
      result.Status = TPingStatus::Answered;
      return result;
    }
  }
  result.Error = "Request timed out.";
  return result;
}

// Built on first use; a function-local static is initialised once even with concurrent callers.
Pinger& SystemPinger() {
  static IcmpEcho pinger;
  return pinger;
}

}  // namespace zyn
