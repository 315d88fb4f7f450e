/*
 * Wraps a nonblocking IPv4 listening socket. Accept loops over accept4 and a wait on both the
 * socket and a waker descriptor, and a Wake from another thread ends that wait with Stopped.
 * Listen releases any earlier descriptor before opening a new one.
 */
#include "platform/TcpListener.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/SocketAddress.h"

namespace zyn {

TcpListener::~TcpListener() {
  Close();
}

void TcpListener::Close() {
  if (FFd < 0) return;
  ::close(FFd);
  FFd = -1;
}

void TcpListener::Wake() {
  FWaker.Wake();
}

void TcpListener::ResetWake() {
  FWaker.Reset();
}

TSocketResult TcpListener::Listen(std::string_view address, std::uint16_t port, int backlog) {
  Close();
  sockaddr_in local{};
  if (!MakeSocketAddress(address, port, local)) return {TSocketStatus::Failed, EINVAL};
  FFd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (FFd < 0) return {TSocketStatus::Failed, errno};
  const int on = 1;
  ::setsockopt(FFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (::bind(FFd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
      ::listen(FFd, backlog) != 0) {
    // errno is saved before Close, whose close call may change it.
    const int error = errno;
    Close();
    return {TSocketStatus::Failed, error};
  }
  // Reads back the bound address and port, so a requested port of 0 yields the one the system
  // chose.
  LocalSocketAddress(FFd, FAddress, FPort);
  return {};
}

TSocketResult TcpListener::Accept(std::unique_ptr<TcpSocket>& connection, std::int64_t timeoutMs) {
  connection.reset();
  if (FFd < 0) return {TSocketStatus::Failed, EBADF};
  while (true) {
    const int fd = ::accept4(FFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      connection = std::make_unique<TcpSocket>(fd);
      return {};
    }
    // A connection that went before it was taken is no failure of the listener.
    if (errno == EINTR || errno == ECONNABORTED) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return {TSocketStatus::Failed, errno};
    // Without a deadline the wait runs in slices of kNoDeadlineSliceMs, and each time-out loops
    // back to accept again.
    const std::int64_t wait = timeoutMs == kNoDeadline ? kNoDeadlineSliceMs : timeoutMs;
    switch (FWaker.Wait(FFd, POLLIN, TPortWaker::DeadlineIn(static_cast<std::uint32_t>(wait)))) {
      case TPortWait::Ready:
      case TPortWait::HungUp:
        break;
      case TPortWait::Woken:
        return {TSocketStatus::Stopped, 0};
      case TPortWait::Failed:
        return {TSocketStatus::Failed, errno};
      case TPortWait::TimedOut:
        if (timeoutMs != kNoDeadline) return {TSocketStatus::TimedOut, 0};
        break;
    }
  }
}

}  // namespace zyn
