/*
 * Implements a scripted session for tests. GetReport takes steps from a queue and falls back to a
 * fixed rest step once the queue is empty, optionally running a test hook first. OpenDevice sets
 * the opened state from a preset error text, CloseDevice clears it, and messages and commands are
 * appended to lists that a test reads back. One mutex guards the script, the hooks and the
 * records, while the two call counters are atomics.
 */
#include "support/FakeSession.h"

#include <stdexcept>
#include <utility>

#include "data/QDM_DataManagement.h"

namespace zyn::test {

std::shared_ptr<FakeSession> FakeSession::Create(int index, const std::string& openString,
                                                 bool opened, int sessionType, int connectionType) {
  // The stores are created after construction is complete, so the virtual call reaches this
  // class's override of CreateStores.
  auto session = std::make_shared<FakeSession>(TPassKey{}, index, sessionType);
  session->CreateStores();
  session->SetOpenParams(openString, connectionType, kDefaultColor, "");
  session->SetDeviceOpened(opened);
  return session;
}

FakeSession::FakeSession(TPassKey, int index, int sessionType)
    : TSessionItem("TFakeSession", TSessionEnv{}, -1, index, sessionType, 0) {}

FakeSession::~FakeSession() {
  // The hook runs before the base part is destroyed, so a test can observe which thread frees the
  // session.
  if (FOnDestroy) FOnDestroy();
}

void FakeSession::CreateStores() {
  SetDataManagement(std::make_shared<TQDM_DataManagement>(LogId(), Index(), IsCopy()));
}

void FakeSession::Script(std::vector<TStep> steps, TStep rest) {
  std::lock_guard lock(FScriptLock);
  // Any remaining steps are replaced, not appended to.
  FSteps.assign(steps.begin(), steps.end());
  FRest = rest;
}

void FakeSession::SetOnGetReport(std::function<void(FakeSession&)> hook) {
  std::lock_guard lock(FScriptLock);
  FOnGetReport = std::move(hook);
}

void FakeSession::SetOnDestroy(std::function<void()> hook) {
  std::lock_guard lock(FScriptLock);
  FOnDestroy = std::move(hook);
}

void FakeSession::SetOpenError(std::string error) {
  std::lock_guard lock(FScriptLock);
  FOpenError = std::move(error);
}

std::vector<FakeSession::TMessage> FakeSession::Messages() const {
  std::lock_guard lock(FScriptLock);
  return FMessages;
}

std::vector<std::string> FakeSession::Commands() const {
  std::lock_guard lock(FScriptLock);
  return FCommands;
}

void FakeSession::AddError(int code, int subCode, const std::string& text) {
  Record(TMsgType::mtError, code, subCode, text);
}

void FakeSession::AddInfo(int code, int subCode, const std::string& text) {
  Record(TMsgType::mtInfo, code, subCode, text);
}

void FakeSession::AddWarning(int code, int subCode, const std::string& text) {
  Record(TMsgType::mtWarning, code, subCode, text);
}

void FakeSession::SetCommand(const std::string& cmd, const std::string&) {
  std::lock_guard lock(FScriptLock);
  FCommands.push_back(cmd);
}

std::string FakeSession::OpenDevice() {
  std::lock_guard lock(FScriptLock);
  // An empty error text means success: the session becomes opened and the empty text is returned.
  SetDeviceOpened(FOpenError.empty());
  return FOpenError;
}

void FakeSession::CloseDevice(bool) {
  SetDeviceOpened(false);
  FCloseCalls.fetch_add(1);
}

bool FakeSession::GetReport() {
  FCalls.fetch_add(1);
  std::function<void(FakeSession&)> hook;
  {
    std::lock_guard lock(FScriptLock);
    // The hook is copied out and called without the lock, so it may call Script or other locked
    // setters without deadlocking on the non-recursive mutex.
    hook = FOnGetReport;
  }
  if (hook) hook(*this);
  // For example, after Script({Report, Throw}) the calls return true, then throw, then return
  // false from the default rest step every time after that.
  switch (NextStep()) {
    case TStep::Report:
      return true;
    case TStep::Nothing:
      return false;
    case TStep::Throw:
      throw std::runtime_error("scripted failure");
  }
  return false;
}

FakeSession::TStep FakeSession::NextStep() {
  std::lock_guard lock(FScriptLock);
  // An empty queue gives the rest step on every call and consumes nothing.
  if (FSteps.empty()) return FRest;
  const TStep step = FSteps.front();
  FSteps.pop_front();
  return step;
}

void FakeSession::Record(TMsgType type, int code, int subCode, const std::string& text) {
  std::lock_guard lock(FScriptLock);
  FMessages.push_back({type, code, subCode, text});
}

}  // namespace zyn::test
