#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/QV_Event.h"

namespace zyn {

class TSessionItem;

// The sessions the report thread reads, by slot; empty slots are null. Never changed once
// published: the main thread publishes a new list on every slot change.
using TSessionSnapshot = std::shared_ptr<const std::vector<std::shared_ptr<TSessionItem>>>;

// The one background thread that pulls the reports of every open session, waiting on the
// shared receive event between passes that found nothing.
class TZYN_ReportThread {
 public:
  // How the thread waits; true when the event was set. Tests record the time-outs.
  using TWaitFunction = std::function<bool(TQV_Event& event, std::int64_t timeoutMs)>;

  static constexpr std::int64_t kIdleTimeoutMs = 1000;
  static constexpr std::int64_t kSerialTimeoutMs = 10;
  static constexpr std::int64_t kReceiveTimeoutMs = 100;

  // Starts at once; without an event it creates "BaseReceiveEvent" itself.
  explicit TZYN_ReportThread(std::shared_ptr<TQV_Event> aEvent, TSessionSnapshot sessions = {},
                             TWaitFunction wait = {});
  // Terminates and joins; logs ".Destroy".
  ~TZYN_ReportThread();
  TZYN_ReportThread(const TZYN_ReportThread&) = delete;
  TZYN_ReportThread& operator=(const TZYN_ReportThread&) = delete;

  std::shared_ptr<TQV_Event> ReceiveEvent() const { return FReceiveEvent; }
  // Publishes a new list and checks for serial counters again; returns once the thread has let
  // go of the old list, so that the caller is the one who frees replaced sessions.
  void SetSessions(TSessionSnapshot sessions);
  void CheckSerialConnections();
  bool HasSerialSession() const { return FHasSerialSession.load(); }
  // Withdraws a session; returns only when the thread is out of it. Null clears the withdrawal;
  // until then the thread keeps the withdrawn session alive.
  void RemoveSession(const std::shared_ptr<TSessionItem>& session);
  // Ends the loop after the current pass; the built-in wait ends at once (an injected one when
  // its function returns).
  void Terminate();
  bool Terminated() const { return FTerminated.load(); }
  bool Running() const { return FRunning.load(); }
  // The text of a new exception outside the sessions, to show the user once; empty when none.
  std::string TakeExceptionText();

 private:
  void Execute(std::stop_token stop);
  void RunPass(bool& anyReport, bool& anyOpen);
  void ReadSessions(bool& anyReport, bool& anyOpen);
  void SetInPass(bool value);
  // The session's report reading: false for the withdrawn session and when it raised.
  bool ReadSession(TSessionItem& session);
  bool IsWithdrawn(const TSessionItem& session) const;
  std::int64_t WaitTimeout(bool anyOpen) const;
  bool WaitForReceive(std::int64_t timeoutMs);
  // Logs a failure outside the sessions, keeps its text and pauses before the next pass.
  void ReportFailure(const std::exception& error);
  void KeepExceptionText(const std::string& text);
  bool CalledFromThread() const;
  // Returns once the thread is between passes (at once when called by the thread itself).
  void WaitPassOut();

  const std::shared_ptr<TQV_Event> FReceiveEvent;
  const TWaitFunction FWait;
  mutable std::mutex FLock;
  TSessionSnapshot FSessions;
  std::shared_ptr<TSessionItem> FRemovedSession;
  std::string FLastExceptionText;
  std::string FExceptionToShow;
  std::atomic<bool> FHasSerialSession{false};
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FRunning{false};
  // Counted up by Terminate: the thread's own wait ends without the shared event being set.
  std::atomic<std::uint64_t> FWakeCount{0};
  std::uint64_t FWakeSeen = 0;
  std::atomic<std::thread::id> FThreadId{};
  // Whether the thread is inside a pass and how many ended: withdrawing a session or replacing
  // the list waits the current pass out, after which the thread holds no session the caller
  // frees. A waiter waits for one pass only, however fast the thread starts the next.
  std::mutex FPassLock;
  std::condition_variable FPassEnded;
  bool FInPass = false;
  std::uint64_t FPassesEnded = 0;
  std::jthread FThread;
};

}  // namespace zyn
