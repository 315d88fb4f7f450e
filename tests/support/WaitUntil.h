#pragma once

#include <chrono>
#include <thread>

namespace zyn::test {

// Waits until another thread has made `condition` true; false when it has not after `limit`.
// For work a thread does as soon as it can, never for a timed rule (those read a FakeClock).
template <typename Condition>
bool WaitUntil(Condition condition,
               std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace zyn::test
