#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>

namespace zyn {

// A Windows-style event: auto-reset events release one waiter and clear themselves, manual-reset
// events stay set until reset.
class TQV_Event {
 public:
  enum class ResetMode { Auto, Manual };

  explicit TQV_Event(ResetMode mode = ResetMode::Auto, bool initiallySet = false);

  void Set();
  void Reset();
  bool IsSet() const;
  // True when the event was set within the time-out; a negative time-out waits for ever.
  bool Wait(std::int64_t timeoutMs);
  // The same, but also gives up (false) as soon as `wakeCount` differs from `seen`. One waiter
  // can so be woken without setting the event for everyone: count up, then WakeWaiters.
  bool Wait(std::int64_t timeoutMs, const std::atomic<std::uint64_t>& wakeCount,
            std::uint64_t seen);
  // Lets every waiter look at its wake-up count again; the event stays as it is.
  void WakeWaiters();

 private:
  const ResetMode FMode;
  mutable std::mutex FMutex;
  std::condition_variable FCondition;
  bool FSignalled;
};

// The one event object of this process under `name`; the first caller's mode and initial state
// create it, later callers get the same object whatever they ask for.
std::shared_ptr<TQV_Event> NamedEvent(std::string_view name,
                                      TQV_Event::ResetMode mode = TQV_Event::ResetMode::Auto,
                                      bool initiallySet = false);

}  // namespace zyn
