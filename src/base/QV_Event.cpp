/*
 * An event built from a mutex, a condition variable and one flag. Set raises the flag and wakes
 * one waiter in auto mode or all waiters in manual mode. A successful Wait in auto mode clears the
 * flag again, so only one waiter consumes each Set. NamedEvent keeps a process-wide registry, so
 * callers that use the same name share one event.
 */
#include "base/QV_Event.h"

#include <chrono>
#include <map>
#include <string>

namespace zyn {

TQV_Event::TQV_Event(ResetMode mode, bool initiallySet) : FMode(mode), FSignalled(initiallySet) {}

void TQV_Event::Set() {
  {
    std::lock_guard lock(FMutex);
    FSignalled = true;
  }
  // Notification happens after the lock is released, so a woken waiter can take the mutex at once.
  if (FMode == ResetMode::Manual) {
    FCondition.notify_all();
  } else {
    FCondition.notify_one();
  }
}

void TQV_Event::Reset() {
  std::lock_guard lock(FMutex);
  FSignalled = false;
}

bool TQV_Event::IsSet() const {
  std::lock_guard lock(FMutex);
  return FSignalled;
}

bool TQV_Event::Wait(std::int64_t timeoutMs) {
  std::unique_lock lock(FMutex);
  const auto signalled = [this] { return FSignalled; };
  if (timeoutMs < 0) {
    FCondition.wait(lock, signalled);
  } else if (!FCondition.wait_for(lock, std::chrono::milliseconds(timeoutMs), signalled)) {
    return false;
  }
  // The flag is cleared while the lock is still held, so another waiter woken by the same notify
  // sees it false and sleeps again.
  if (FMode == ResetMode::Auto) FSignalled = false;
  return true;
}

bool TQV_Event::Wait(std::int64_t timeoutMs, const std::atomic<std::uint64_t>& wakeCount,
                     std::uint64_t seen) {
  std::unique_lock lock(FMutex);
  const auto done = [&] { return FSignalled || wakeCount != seen; };
  if (timeoutMs < 0) {
    FCondition.wait(lock, done);
  } else {
    // The result of wait_for is ignored because the flag, checked below, decides the outcome. A
    // wake-up through the count therefore returns false.
    FCondition.wait_for(lock, std::chrono::milliseconds(timeoutMs), done);
  }
  if (!FSignalled) return false;
  if (FMode == ResetMode::Auto) FSignalled = false;
  return true;
}

void TQV_Event::WakeWaiters() {
  // Under the lock: a waiter between its look at the count and its sleep cannot miss it.
  std::lock_guard lock(FMutex);
  FCondition.notify_all();
}

std::shared_ptr<TQV_Event> NamedEvent(std::string_view name, TQV_Event::ResetMode mode,
                                      bool initiallySet) {
  static std::mutex registryMutex;
  // std::less<> lets a string_view look up entries without building a std::string. Entries are
  // never removed, so a named event lives until the process ends.
  static std::map<std::string, std::shared_ptr<TQV_Event>, std::less<>> registry;
  std::lock_guard lock(registryMutex);
  auto found = registry.find(name);
  if (found != registry.end()) return found->second;
  auto event = std::make_shared<TQV_Event>(mode, initiallySet);
  registry.emplace(std::string(name), event);
  return event;
}

}  // namespace zyn
