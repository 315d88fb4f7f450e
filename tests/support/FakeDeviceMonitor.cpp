/*
 * Sends test-driven device events. Start stores the handler, Stop clears it, and Emit calls it.
 */
#include "support/FakeDeviceMonitor.h"

namespace zyn::test {

bool FakeDeviceMonitor::Start(TDeviceEventHandler handler, std::string& error) {
  error.clear();
  std::lock_guard lock(FLock);
  FHandler = std::move(handler);
  return true;
}

void FakeDeviceMonitor::Stop() {
  std::lock_guard lock(FLock);
  FHandler = nullptr;
}

bool FakeDeviceMonitor::Emit(const TDeviceEvent& event) {
  TDeviceEventHandler handler;
  {
    std::lock_guard lock(FLock);
    // The handler is copied under the lock and called outside it. This lets the handler call Start
    // or Stop without blocking on FLock.
    handler = FHandler;
  }
  if (!handler) return false;
  handler(event);
  return true;
}

bool FakeDeviceMonitor::Running() const {
  std::lock_guard lock(FLock);
  return static_cast<bool>(FHandler);
}

}  // namespace zyn::test
