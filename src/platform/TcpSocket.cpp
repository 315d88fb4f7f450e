/*
 * Implements the connection on a nonblocking descriptor: each operation tries its system call and,
 * when it would block, waits through the waker on both the socket and the wake-up descriptor.
 * Received bytes pass through a reused 64 KiB chunk into FInput, where FInputStart marks the first
 * byte not yet taken. ReadLine and ReadSome take from FInput before going to the socket. A line
 * over its limit sets FSkippingLine, and later reads discard bytes up to its LF.
 */
#include "platform/TcpSocket.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/OsError.h"
#include "platform/SocketAddress.h"

namespace zyn {

namespace {

constexpr std::size_t kChunkBytes = 65536;

using SteadyClock = std::chrono::steady_clock;

// kNoDeadline becomes a single slice, and the callers loop on its time-out.
TPortWaker::TimePoint DeadlineAfter(std::int64_t timeoutMs) {
  return TPortWaker::DeadlineIn(
      static_cast<std::uint32_t>(timeoutMs == kNoDeadline ? kNoDeadlineSliceMs : timeoutMs));
}

// What is left of `timeoutMs` since `start`.
std::int64_t RemainingMs(SteadyClock::time_point start, std::int64_t timeoutMs) {
  if (timeoutMs == kNoDeadline) return kNoDeadline;
  const auto spent =
      std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start).count();
  // Clamped at 0 because a negative count could read as kNoDeadline: with 500 ms allowed and 501
  // spent, the difference would be -1.
  return std::max<std::int64_t>(0, timeoutMs - spent);
}

TSocketResult Failure(int error) {
  return {TSocketStatus::Failed, error};
}

void SetNoDelay(int fd) {
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

}  // namespace

std::string SocketResultText(const TSocketResult& result) {
  switch (result.Status) {
    case TSocketStatus::Ok:
      return "ok";
    case TSocketStatus::TimedOut:
      return "time-out";
    case TSocketStatus::Closed:
      return "connection closed by peer";
    case TSocketStatus::Stopped:
      return "stopped";
    case TSocketStatus::TooLong:
      return "line too long";
    case TSocketStatus::Failed:
      break;
  }
  return OsErrorText(result.Error);
}

TcpSocket::TcpSocket() = default;

TcpSocket::TcpSocket(int fd) : FFd(fd) {
  if (FFd < 0) return;
  ::fcntl(FFd, F_SETFL, ::fcntl(FFd, F_GETFL) | O_NONBLOCK);
  SetNoDelay(FFd);
  TakeAddresses();
}

TcpSocket::~TcpSocket() {
  Close();
}

void TcpSocket::Close() {
  if (FFd < 0) return;
  ::close(FFd);
  FFd = -1;
}

bool TcpSocket::SetReceiveBufferSize(int bytes) {
  return FFd >= 0 && ::setsockopt(FFd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) == 0;
}

bool TcpSocket::SetKeepAlive(int idleS, int intervalS, int count) {
  if (FFd < 0) return false;
  const int on = 1;
  // Unacknowledged data must end the connection as quickly as probes do.
  const unsigned int userTimeoutMs = static_cast<unsigned int>((idleS + intervalS * count) * 1000);
  return ::setsockopt(FFd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) == 0 &&
         ::setsockopt(FFd, IPPROTO_TCP, TCP_KEEPIDLE, &idleS, sizeof idleS) == 0 &&
         ::setsockopt(FFd, IPPROTO_TCP, TCP_KEEPINTVL, &intervalS, sizeof intervalS) == 0 &&
         ::setsockopt(FFd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count) == 0 &&
         ::setsockopt(FFd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeoutMs, sizeof userTimeoutMs) ==
             0;
}

void TcpSocket::ResetConnection() {
  if (FFd < 0) return;
  // Linger on with a zero time makes close send RST and drop any unsent data.
  const linger reset{1, 0};
  ::setsockopt(FFd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  Close();
}

void TcpSocket::Interrupt() {
  FWaker.Wake();
}

std::string TcpSocket::PeerText() const {
  return FPeerAddress + ":" + std::to_string(FPeerPort);
}

void TcpSocket::TakeAddresses() {
  LocalSocketAddress(FFd, FLocalAddress, FLocalPort);
  PeerSocketAddress(FFd, FPeerAddress, FPeerPort);
}

TSocketResult TcpSocket::WaitFor(short events, std::int64_t timeoutMs) const {
  while (true) {
    switch (FWaker.Wait(FFd, events, DeadlineAfter(timeoutMs))) {
      case TPortWait::Ready:
      case TPortWait::HungUp:
        // The operation itself tells what the hang-up means.
        return {};
      case TPortWait::Woken:
        return {TSocketStatus::Stopped, 0};
      case TPortWait::Failed:
        return Failure(errno);
      case TPortWait::TimedOut:
        // Without a deadline, a timed-out slice simply waits again.
        if (timeoutMs == kNoDeadline) continue;
        return {TSocketStatus::TimedOut, 0};
    }
  }
}

TSocketResult TcpSocket::Connect(std::string_view address, std::uint16_t port,
                                 std::int64_t timeoutMs, std::string_view localAddress) {
  Close();
  FInput.clear();
  FInputStart = 0;
  FSkippingLine = false;
  sockaddr_in remote{};
  sockaddr_in local{};
  // An empty remote address is refused, while an empty local address passes here and is bound
  // below only when set.
  if (!MakeSocketAddress(address, port, remote) || address.empty() ||
      !MakeSocketAddress(localAddress, 0, local)) {
    return Failure(EINVAL);
  }
  FFd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (FFd < 0) return Failure(errno);
  if (!localAddress.empty() &&
      ::bind(FFd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    const int error = errno;
    Close();
    return Failure(error);
  }
  // EINPROGRESS is the normal answer of a nonblocking connect; the outcome is read once the socket
  // turns writable.
  if (::connect(FFd, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0 &&
      errno != EINPROGRESS) {
    const int error = errno;
    Close();
    return Failure(error);
  }
  TSocketResult result = WaitFor(POLLOUT, timeoutMs);
  if (result.Ok()) {
    int error = 0;
    socklen_t length = sizeof error;
    // Writability alone does not mean success; SO_ERROR holds the connect's own result, such as
    // ECONNREFUSED.
    if (::getsockopt(FFd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
    if (error != 0) result = Failure(error);
  } else if (result.Status == TSocketStatus::TimedOut) {
    // A connect time-out is reported as Failed with ETIMEDOUT rather than as TimedOut.
    result = Failure(ETIMEDOUT);
  }
  if (!result.Ok()) {
    Close();
    return result;
  }
  SetNoDelay(FFd);
  TakeAddresses();
  return {};
}

// What the socket has, waiting for it up to the deadline; the buffered input is not looked at.
TSocketResult TcpSocket::ReceiveSome(std::span<char> out, std::size_t& got,
                                     std::int64_t timeoutMs) {
  got = 0;
  if (FFd < 0) return Failure(EBADF);
  while (true) {
    const ssize_t received = ::recv(FFd, out.data(), out.size(), 0);
    if (received > 0) {
      got = static_cast<std::size_t>(received);
      return {};
    }
    // A recv of 0 bytes is an orderly close by the peer.
    if (received == 0) return {TSocketStatus::Closed, 0};
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return Failure(errno);
    const TSocketResult waited = WaitFor(POLLIN, timeoutMs);
    if (!waited.Ok()) return waited;
  }
}

TSocketResult TcpSocket::Receive(std::int64_t timeoutMs) {
  if (FChunk.empty()) FChunk.resize(kChunkBytes);
  std::size_t got = 0;
  const TSocketResult result = ReceiveSome(FChunk, got, timeoutMs);
  if (!result.Ok()) return result;
  // Compacting before the append keeps FInput from growing with bytes already taken.
  Compact();
  FInput.append(FChunk.data(), got);
  return {};
}

void TcpSocket::Compact() {
  if (FInputStart == 0) return;
  if (FInputStart >= FInput.size()) {
    FInput.clear();
  } else {
    FInput.erase(0, FInputStart);
  }
  FInputStart = 0;
}

// True once the LF of the long line has been taken.
bool TcpSocket::SkipRestOfLongLine() {
  // The search starts at FInputStart; with no LF, everything buffered belongs to the long line and
  // is discarded.
  const std::size_t end = FInput.find('\n', FInputStart);
  if (end == std::string::npos) {
    FInputStart = FInput.size();
    return false;
  }
  FInputStart = end + 1;
  FSkippingLine = false;
  return true;
}

TSocketResult TcpSocket::ReadLine(std::string& line, std::size_t maxLength,
                                  std::int64_t timeoutMs) {
  line.clear();
  const auto start = SteadyClock::now();
  // searched marks where the LF search resumes, so bytes already scanned are not scanned again
  // after each receive.
  std::size_t searched = FInputStart;
  while (true) {
    if (FSkippingLine && SkipRestOfLongLine()) searched = FInputStart;
    if (!FSkippingLine) {
      const std::size_t end = FInput.find('\n', searched);
      if (end != std::string::npos) {
        const std::string_view raw(FInput.data() + FInputStart, end - FInputStart);
        FInputStart = end + 1;
        // The line is consumed even when it is too long, so the next read starts after it.
        if (raw.size() > maxLength) return {TSocketStatus::TooLong, 0};
        for (const char c : raw) {
          if (c != '\r') line.push_back(c);
        }
        return {};
      }
      // More than maxLength unread bytes with no LF means the line is too long. For example, with
      // maxLength 100 and 150 bytes buffered, those bytes are dropped and later reads skip to the
      // LF.
      if (FInput.size() - FInputStart > maxLength) {
        FInputStart = FInput.size();
        FSkippingLine = true;
        return {TSocketStatus::TooLong, 0};
      }
      searched = FInput.size();
    }
    const std::size_t before = FInputStart;
    // The remaining time shrinks across receives, so timeoutMs bounds the whole call rather than
    // each receive.
    const TSocketResult received = Receive(RemainingMs(start, timeoutMs));
    if (!received.Ok()) return received;
    // Receive moved the unread bytes to the front.
    searched -= std::min(searched, before);
  }
}

TSocketResult TcpSocket::ReadExact(std::span<std::uint8_t> out, std::int64_t timeoutMs) {
  const auto start = SteadyClock::now();
  for (std::size_t filled = 0; filled < out.size();) {
    std::size_t got = 0;
    // Each ReadSome gets what is left of the single deadline.
    const TSocketResult result = ReadSome(out.subspan(filled), got, RemainingMs(start, timeoutMs));
    if (!result.Ok()) return result;
    filled += got;
  }
  return {};
}

TSocketResult TcpSocket::ReadSome(std::span<std::uint8_t> out, std::size_t& got,
                                  std::int64_t timeoutMs) {
  // Bytes left buffered by ReadLine are served first; the socket is read only when none remain.
  got = std::min(out.size(), FInput.size() - FInputStart);
  if (got > 0) {
    std::memcpy(out.data(), FInput.data() + FInputStart, got);
    FInputStart += got;
    return {};
  }
  return ReceiveSome(std::span(reinterpret_cast<char*>(out.data()), out.size()), got, timeoutMs);
}

TSocketResult TcpSocket::WriteAll(std::string_view bytes, std::int64_t stallMs) {
  if (FFd < 0) return Failure(EBADF);
  while (!bytes.empty()) {
    // Checked before each send because send never waits, and the loop would not otherwise see
    // Interrupt while data keeps going out.
    if (FWaker.IsWoken()) return {TSocketStatus::Stopped, 0};
    // MSG_NOSIGNAL turns a write to a closed peer into EPIPE instead of SIGPIPE.
    const ssize_t sent = ::send(FFd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(sent));
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return Failure(errno);
    // stallMs restarts with each wait, so a slow but moving peer never times out a long write.
    const TSocketResult waited = WaitFor(POLLOUT, stallMs);
    if (!waited.Ok()) return waited;
  }
  return {};
}

}  // namespace zyn
