#pragma once

#include <atomic>
#include <cstdint>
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
  void SetSessions(TSessionSnapshot sessions);
  void CheckSerialConnections();
  bool HasSerialSession() const { return FHasSerialSession.load(); }
  // Withdraws a session; returns only when the thread is out of it. Null clears the withdrawal.
  void RemoveSession(const std::shared_ptr<TSessionItem>& session);
  // Ends the loop after the current pass; a wait ends at once.
  void Terminate();
  bool Terminated() const { return FTerminated.load(); }
  bool Running() const { return FRunning.load(); }
  // The text of a new exception outside the sessions, to show the user once; empty when none.
  std::string TakeExceptionText();

 private:
  void Execute(std::stop_token stop);
  bool Pass(const TSessionSnapshot& sessions, int& opened);
  bool ReadSession(const std::shared_ptr<TSessionItem>& session);
  std::int64_t WaitTimeout(bool anyOpen) const;

  const bool FFreeReceiveEvent;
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
  std::atomic<std::uint64_t> FWakeCount{0};
  // Held while a session's report is read, so that RemoveSession can wait the read out.
  std::mutex FSessionLock;
  std::jthread FThread;
};

}  // namespace zyn
