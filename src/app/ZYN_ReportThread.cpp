#include "app/ZYN_ReportThread.h"

#include <stdexcept>
#include <string_view>
#include <utility>

#include "app/App_Sessions.h"
#include "app/ZYN_Sessions.h"
#include "base/DebugConf.h"
#include "base/Text.h"

namespace zyn {

namespace {

constexpr std::string_view kTag = "TZYN_ReportThread";
constexpr std::string_view kReceiveEventName = "BaseReceiveEvent";

bool LogOn() {
  return DebugIsOn(daReportThread);
}

void LogLine(std::string_view text) {
  DebugInfo(daReportThread, std::string(kTag) + std::string(text));
}

// Exceptions are always written: a failing session must show in the log whatever the areas say.
void LogException(std::string_view text, const std::exception& error) {
  DebugError(std::string(kTag) + std::string(text), error);
}

std::string_view ReaderName(const TSessionItem& session) {
  return session.SessionType() == stCounter ? ".GetQVReport" : ".GetSensorReport";
}

bool IsNotConnected(const TSessionItem& session) {
  return EqualsNoCase(TrimBlanksAndControls(session.OpenString()), "none");
}

// A counter on a serial port signals received bytes too late for the normal wait; a network
// module counter reached through a serial port does not.
bool IsSerialCounter(const TSessionItem& session) {
  if (session.SessionType() != stCounter || session.ConnectionType() != ctSerial) return false;
  const auto* counter = dynamic_cast<const TQVSessionItem*>(&session);
  return counter == nullptr || !counter->IsESP();
}

std::shared_ptr<TQV_Event> EventOrOwn(std::shared_ptr<TQV_Event> event) {
  if (event) return event;
  return NamedEvent(kReceiveEventName, TQV_Event::ResetMode::Manual, false);
}

}  // namespace

TZYN_ReportThread::TZYN_ReportThread(std::shared_ptr<TQV_Event> aEvent, TSessionSnapshot sessions,
                                     TWaitFunction wait)
    : FReceiveEvent(EventOrOwn(std::move(aEvent))),
      FWait(std::move(wait)),
      FSessions(std::move(sessions)) {
  CheckSerialConnections();
  if (LogOn()) LogLine(".Created");
  // Running from its creation: a health probe right after the start must not see it stopped.
  FRunning.store(true);
  FThread = std::jthread([this](std::stop_token stop) { Execute(stop); });
}

TZYN_ReportThread::~TZYN_ReportThread() {
  if (LogOn()) LogLine(".Destroy");
  Terminate();
  if (FThread.joinable()) FThread.join();
}

void TZYN_ReportThread::SetSessions(TSessionSnapshot sessions) {
  TSessionSnapshot old;
  {
    std::lock_guard lock(FLock);
    old = std::exchange(FSessions, std::move(sessions));
  }
  CheckSerialConnections();
  // The old list and its sessions are let go here, on the caller's thread, never by the report
  // thread.
  WaitPassOut();
}

void TZYN_ReportThread::CheckSerialConnections() {
  TSessionSnapshot sessions;
  {
    std::lock_guard lock(FLock);
    sessions = FSessions;
  }
  bool serial = false;
  if (sessions) {
    for (const std::shared_ptr<TSessionItem>& session : *sessions) {
      if (session && IsSerialCounter(*session)) serial = true;
    }
  }
  FHasSerialSession.store(serial);
  if (serial && LogOn()) LogLine(".CheckSerialConnections True");
}

void TZYN_ReportThread::RemoveSession(const std::shared_ptr<TSessionItem>& session) {
  if (LogOn()) LogLine(".RemoveSession " + (session ? session->ToString() : std::string("NIL")));
  std::shared_ptr<TSessionItem> previous;
  {
    std::lock_guard lock(FLock);
    previous = std::exchange(FRemovedSession, session);
  }
  if (session) WaitPassOut();
}

void TZYN_ReportThread::Terminate() {
  FTerminated.store(true);
  FWakeCount.fetch_add(1);
  FReceiveEvent->WakeWaiters();
}

std::string TZYN_ReportThread::TakeExceptionText() {
  std::lock_guard lock(FLock);
  return std::exchange(FExceptionToShow, {});
}

bool TZYN_ReportThread::CalledFromThread() const {
  return std::this_thread::get_id() == FThreadId.load();
}

void TZYN_ReportThread::WaitPassOut() {
  if (CalledFromThread()) return;
  std::unique_lock lock(FPassLock);
  if (!FInPass) return;
  const std::uint64_t current = FPassesEnded;
  FPassEnded.wait(lock, [&] { return FPassesEnded != current; });
}

void TZYN_ReportThread::SetInPass(bool value) {
  {
    std::lock_guard lock(FPassLock);
    FInPass = value;
    if (!value) ++FPassesEnded;
  }
  if (!value) FPassEnded.notify_all();
}

void TZYN_ReportThread::Execute(std::stop_token stop) {
  FThreadId.store(std::this_thread::get_id());
  if (LogOn()) LogLine(".Execute START");
  for (;;) {
    // Taken before the last look at the flag: a Terminate after it ends the wait below.
    FWakeSeen = FWakeCount.load();
    if (Terminated() || stop.stop_requested()) break;
    try {
      // Reset before the pass, never after it: bytes that arrive during the pass set the event
      // again and the wait below returns at once.
      FReceiveEvent->Reset();
      bool anyReport = false;
      bool anyOpen = false;
      RunPass(anyReport, anyOpen);
      if (anyReport) continue;
      WaitForReceive(WaitTimeout(anyOpen));
    } catch (const std::exception& error) {
      ReportFailure(error);
    } catch (...) {
      ReportFailure(std::runtime_error("unknown exception"));
    }
  }
  if (LogOn()) LogLine(".Execute END");
  FRunning.store(false);
}

void TZYN_ReportThread::RunPass(bool& anyReport, bool& anyOpen) {
  SetInPass(true);
  try {
    ReadSessions(anyReport, anyOpen);
  } catch (...) {
    SetInPass(false);
    throw;
  }
  SetInPass(false);
}

// The list is taken and let go inside the pass.
void TZYN_ReportThread::ReadSessions(bool& anyReport, bool& anyOpen) {
  TSessionSnapshot sessions;
  {
    std::lock_guard lock(FLock);
    sessions = FSessions;
  }
  if (!sessions) return;
  for (const std::shared_ptr<TSessionItem>& session : *sessions) {
    if (!session) continue;
    // A session without a connection never opens: only closed sessions need the text compare,
    // which would copy the open string on every pass of a streaming one.
    if (session->DeviceOpened()) {
      anyOpen = true;
    } else if (IsNotConnected(*session)) {
      continue;
    }
    if (ReadSession(*session)) anyReport = true;
  }
}

bool TZYN_ReportThread::ReadSession(TSessionItem& session) {
  if (IsWithdrawn(session)) {
    if (LogOn())
      LogLine(std::string(ReaderName(session)) + ": session removed " + session.ToString());
    return false;
  }
  try {
    return session.GetReport();
  } catch (const std::exception& error) {
    if (IsWithdrawn(session)) {
      LogException(".Execute session removed -> ignore Exception", error);
    } else {
      LogException(std::string(ReaderName(session)) + " failed", error);
    }
  } catch (...) {
    LogException(std::string(ReaderName(session)) + " failed",
                 std::runtime_error("unknown exception"));
  }
  return false;
}

void TZYN_ReportThread::ReportFailure(const std::exception& error) {
  LogException(".Execute failed(" + ExceptionClassName(error) + "): " + error.what(), error);
  KeepExceptionText(error.what());
  // A failure that repeats must not spin the thread.
  FReceiveEvent->Wait(kReceiveTimeoutMs, FWakeCount, FWakeSeen);
}

bool TZYN_ReportThread::IsWithdrawn(const TSessionItem& session) const {
  std::lock_guard lock(FLock);
  return FRemovedSession.get() == &session;
}

std::int64_t TZYN_ReportThread::WaitTimeout(bool anyOpen) const {
  if (!anyOpen) return kIdleTimeoutMs;
  if (HasSerialSession()) return kSerialTimeoutMs;
  return kReceiveTimeoutMs;
}

bool TZYN_ReportThread::WaitForReceive(std::int64_t timeoutMs) {
  if (FWait) return FWait(*FReceiveEvent, timeoutMs);
  return FReceiveEvent->Wait(timeoutMs, FWakeCount, FWakeSeen);
}

void TZYN_ReportThread::KeepExceptionText(const std::string& text) {
  std::lock_guard lock(FLock);
  if (text == FLastExceptionText) return;
  FLastExceptionText = text;
  FExceptionToShow = text;
}

}  // namespace zyn
