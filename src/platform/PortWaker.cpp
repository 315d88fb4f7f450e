/*
 * Lets a thread block in poll on a device descriptor until the device is ready, a deadline passes,
 * or another thread signals through an eventfd. Wake raises the eventfd counter, and the counter
 * stays readable until Reset drains it, so every Wait in between ends as Woken. PortWaitError
 * turns a wait outcome into an errno value for callers that report errors that way.
 */
#include "platform/PortWaker.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

namespace zyn {

int PortWaitError(TPortWait wait) {
  switch (wait) {
    case TPortWait::Ready:
      return 0;
    case TPortWait::TimedOut:
      return ETIME;
    case TPortWait::Woken:
      return ECANCELED;
    case TPortWait::HungUp:
      return EIO;
    case TPortWait::Failed:
      break;
  }
  return errno;
}

TPortWaker::TPortWaker() : FEventFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  if (FEventFd < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
}

TPortWaker::~TPortWaker() {
  close(FEventFd);
}

void TPortWaker::Wake() {
  const std::uint64_t one = 1;
  // A full counter means a wake is pending anyway.
  [[maybe_unused]] const ssize_t written = write(FEventFd, &one, sizeof one);
}

void TPortWaker::Reset() {
  std::uint64_t count = 0;
  // Without EFD_SEMAPHORE one read returns and zeroes the whole counter, so it undoes any number
  // of Wake calls; on a zero counter the non-blocking read fails with EAGAIN, which changes
  // nothing.
  [[maybe_unused]] const ssize_t read = ::read(FEventFd, &count, sizeof count);
}

bool TPortWaker::IsWoken() const {
  pollfd wake{FEventFd, POLLIN, 0};
  return poll(&wake, 1, 0) > 0;
}

TPortWait TPortWaker::Wait(int fd, short events, TimePoint deadline) const {
  std::array<pollfd, 2> fds{{{fd, events, 0}, {FEventFd, POLLIN, 0}}};
  while (true) {
    // Rounding up means a deadline 0.4 ms away still waits 1 ms instead of spinning with a zero
    // timeout.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const int timeout = left.count() > 0 ? static_cast<int>(left.count()) : 0;
    const int ready = poll(fds.data(), fds.size(), timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return TPortWait::Failed;
    }
    // The wake is looked at first, so a waiter is told Woken even when the port became ready in
    // the same poll.
    if ((fds[1].revents & POLLIN) != 0) return TPortWait::Woken;
    if ((fds[0].revents & events) != 0) return TPortWait::Ready;
    if ((fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return TPortWait::HungUp;
    // A zero timeout means the deadline had already passed, so events outside those tested above
    // also end the loop.
    if (ready == 0 || timeout == 0) return TPortWait::TimedOut;
  }
}

}  // namespace zyn
