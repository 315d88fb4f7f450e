/*
 * Keeps outgoing mail in memory for tests. OpenBurst counts a burst and returns a connection bound
 * to the account and the sender's stop token. Each SendMail on that connection goes through
 * Transfer, which counts an attempt and may wait while the transport is held. It then takes the
 * next scripted result and records a delivery when that result is Ok. One mutex and one condition
 * variable guard every counter and queue, and each change notifies so the Wait helpers can wake.
 * To catch a mail mid-transfer, a test calls Hold before the send, waits with WaitUntilHolding,
 * then calls Release.
 */
#include "support/FakeMailTransport.h"

#include <chrono>

namespace zyn::test {

// Keeps a reference to the transport, so the transport must outlive every connection it opens; the
// account and stop token are kept so each mail of the burst can be aborted by the sender's stop.
class FakeMailTransport::TConnection final : public TMailConnection {
 public:
  TConnection(FakeMailTransport& owner, TSmtpAccount account, std::stop_token stop)
      : FOwner(owner), FAccount(std::move(account)), FStop(std::move(stop)) {}

  TSmtpResult SendMail(const TSmtpMail& mail) override {
    return FOwner.Transfer(FAccount, mail, FStop);
  }

 private:
  FakeMailTransport& FOwner;
  const TSmtpAccount FAccount;
  const std::stop_token FStop;
};

std::unique_ptr<TMailConnection> FakeMailTransport::OpenBurst(const TSmtpAccount& account,
                                                              std::stop_token stop) {
  std::lock_guard lock(FLock);
  ++FBursts;
  return std::make_unique<TConnection>(*this, account, std::move(stop));
}

TSmtpResult FakeMailTransport::Transfer(const TSmtpAccount& account, const TSmtpMail& mail,
                                        const std::stop_token& stop) {
  std::unique_lock lock(FLock);
  ++FAttempts;
  // True only while this transfer is parked; the notify wakes WaitUntilHolding and
  // WaitForAttempts.
  FHolding = FHold;
  FChanged.notify_all();
  // Returns at once when not held; otherwise wakes on Release or on a stop request through the
  // token.
  FChanged.wait(lock, stop, [this] { return !FHold; });
  FHolding = false;
  // Any stop request, held or not, aborts here: the attempt stays counted, but no scripted result
  // is used and nothing is delivered.
  if (stop.stop_requested()) return {false, false, "aborted"};
  TSmtpResult result;
  // With the script used up, the result is a default-constructed TSmtpResult.
  if (!FScript.empty()) {
    result = FScript.front();
    FScript.pop_front();
  }
  if (result.Ok) FDelivered.push_back({account, mail});
  FChanged.notify_all();
  return result;
}

// Appends, so a second call queues its results behind those not yet used.
void FakeMailTransport::Script(std::vector<TSmtpResult> results) {
  std::lock_guard lock(FLock);
  FScript.insert(FScript.end(), results.begin(), results.end());
}

void FakeMailTransport::Hold() {
  std::lock_guard lock(FLock);
  FHold = true;
}

void FakeMailTransport::Release() {
  std::lock_guard lock(FLock);
  FHold = false;
  FChanged.notify_all();
}

std::vector<FakeMailTransport::TDelivery> FakeMailTransport::Delivered() const {
  std::lock_guard lock(FLock);
  return FDelivered;
}

int FakeMailTransport::Attempts() const {
  std::lock_guard lock(FLock);
  return FAttempts;
}

int FakeMailTransport::Bursts() const {
  std::lock_guard lock(FLock);
  return FBursts;
}

bool FakeMailTransport::WaitForAttempts(int count, std::int64_t timeoutMs) const {
  std::unique_lock lock(FLock);
  // Returns the predicate's value, so it is true at once when enough attempts were already made.
  return FChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [this, count] { return FAttempts >= count; });
}

bool FakeMailTransport::WaitForDeliveries(std::size_t count, std::int64_t timeoutMs) const {
  std::unique_lock lock(FLock);
  return FChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [this, count] { return FDelivered.size() >= count; });
}

bool FakeMailTransport::WaitUntilHolding(std::int64_t timeoutMs) const {
  std::unique_lock lock(FLock);
  return FChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return FHolding; });
}

std::function<void(const std::string&)> MailFailureRecorder::Callback() {
  // The callback captures this, so the recorder must outlive every use of it.
  return [this](const std::string& error) {
    std::lock_guard lock(FLock);
    FErrors.push_back(error);
    FChanged.notify_all();
  };
}

bool MailFailureRecorder::WaitFor(std::size_t count, std::int64_t timeoutMs) {
  std::unique_lock lock(FLock);
  return FChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [this, count] { return FErrors.size() >= count; });
}

std::vector<std::string> MailFailureRecorder::Errors() const {
  std::lock_guard lock(FLock);
  return FErrors;
}

}  // namespace zyn::test
