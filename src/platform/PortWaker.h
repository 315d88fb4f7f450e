#pragma once

#include <chrono>
#include <cstdint>

// Waiting on a device file with a deadline, interruptible from another thread.

namespace zyn {

enum class TPortWait : std::uint8_t {
  Ready,     // the file is ready for the asked operation
  TimedOut,  // the deadline passed
  Woken,     // Wake was called
  HungUp,    // the device went away (hang-up or error condition)
  Failed,    // poll itself failed; errno tells why
};

// The errno a wait stands for: 0 when ready, ETIME, ECANCELED, EIO, and for a failed poll its
// errno (read at once, before another call can change it).
int PortWaitError(TPortWait wait);

// An eventfd that ends the waits of other threads at once. After Wake every wait ends as Woken
// until Reset.
class TPortWaker {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  TPortWaker();
  ~TPortWaker();
  TPortWaker(const TPortWaker&) = delete;
  TPortWaker& operator=(const TPortWaker&) = delete;

  void Wake();
  void Reset();
  bool IsWoken() const;
  // Waits until `fd` has `events` (POLLIN or POLLOUT) or `deadline` has passed.
  TPortWait Wait(int fd, short events, TimePoint deadline) const;

  static TimePoint DeadlineIn(std::uint32_t ms) {
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  }

 private:
  int FEventFd;
};

}  // namespace zyn
