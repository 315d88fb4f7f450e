/*
 * Implements fake SNMP clients that answer from a shared agent. Each Get records its request and
 * may block while the agent holds gets. It then takes a queued answer, otherwise asks the
 * responder, otherwise times out. The agent's mutex also guards each client's stop flag, so Stop
 * can wake a Get that is blocked in a hold.
 */
#include "support/FakeSnmpClient.h"

#include "platform/OsError.h"

namespace zyn::test {

void FakeSnmpAgent::PushResult(TSnmpGetResult result) {
  std::lock_guard lock(FLock);
  FResults.push_back(std::move(result));
}

void FakeSnmpAgent::SetResponder(TResponder responder) {
  std::lock_guard lock(FLock);
  FResponder = std::move(responder);
}

void FakeSnmpAgent::HoldGets(bool hold) {
  {
    std::lock_guard lock(FLock);
    FHold = hold;
  }
  // Releasing wakes every waiting Get; setting the hold changes nothing for waiters, since they
  // leave only when released or stopped.
  FChanged.notify_all();
}

std::vector<TSnmpGetRequest> FakeSnmpAgent::Requests() const {
  std::lock_guard lock(FLock);
  return FRequests;
}

int FakeSnmpAgent::GetCount() const {
  std::lock_guard lock(FLock);
  return static_cast<int>(FRequests.size());
}

int FakeSnmpAgent::WaitingGets() const {
  std::lock_guard lock(FLock);
  return FWaiting;
}

TSnmpClientFactory FakeSnmpClient::Factory(std::shared_ptr<FakeSnmpAgent> agent) {
  return
      [agent]() -> std::unique_ptr<TSnmpClient> { return std::make_unique<FakeSnmpClient>(agent); };
}

TSnmpGetResult FakeSnmpClient::Get(const TSnmpGetRequest& request) {
  std::unique_lock lock(FAgent->FLock);
  // A stopped client answers Stopped without recording the request until ResetStop is called.
  if (FStopped) return SnmpFailure(TSnmpGetStatus::Stopped);
  FAgent->FRequests.push_back(request);
  // FWaiting counts the Gets blocked here, so a test can see that a Get is held before it releases
  // or stops it.
  ++FAgent->FWaiting;
  FAgent->FChanged.wait(lock, [&] { return !FAgent->FHold || FStopped; });
  --FAgent->FWaiting;
  // If a stop and a release arrive together, the stop decides the result.
  if (FStopped) return SnmpFailure(TSnmpGetStatus::Stopped);
  if (!FAgent->FResults.empty()) {
    TSnmpGetResult result = std::move(FAgent->FResults.front());
    FAgent->FResults.pop_front();
    return result;
  }
  // The responder is copied while the lock is held, so the call does not depend on an agent field
  // that a concurrent SetResponder may replace.
  const FakeSnmpAgent::TResponder responder = FAgent->FResponder;
  lock.unlock();
  // Outside the lock: a responder may script the agent.
  return responder ? responder(request) : SnmpFailure(TSnmpGetStatus::TimedOut);
}

void FakeSnmpClient::Stop() {
  {
    std::lock_guard lock(FAgent->FLock);
    FStopped = true;
  }
  FAgent->FChanged.notify_all();
}

void FakeSnmpClient::ResetStop() {
  std::lock_guard lock(FAgent->FLock);
  FStopped = false;
}

TSnmpGetResult SnmpIntegerAnswer(const std::vector<std::pair<std::string, std::int64_t>>& values) {
  TSnmpGetResult result;
  result.Status = TSnmpGetStatus::Answered;
  // Each pair becomes one Integer varbind in input order; for example, a single pair with value 5
  // gives an Answered result with one varbind holding 5.
  for (const auto& [oid, value] : values) {
    TSnmpVarbind varbind;
    varbind.Oid = oid;
    varbind.Type = TSnmpValueType::Integer;
    varbind.Integer = value;
    result.Varbinds.push_back(varbind);
  }
  return result;
}

TSnmpGetResult SnmpFailure(TSnmpGetStatus status, long errorStatus, int systemError) {
  TSnmpGetResult result;
  result.Status = status;
  result.ErrorStatus = errorStatus;
  result.SystemError = systemError;
  // The error text is filled only for a nonzero errno; otherwise it stays default.
  if (systemError != 0) {
    result.Error = OsErrorText(systemError);
  }
  return result;
}

}  // namespace zyn::test
