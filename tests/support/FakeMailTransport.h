#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/SmtpClient.h"

namespace zyn::test {

// A mail transport that delivers into memory. Results can be scripted per mail, and a transfer
// can be held until the test releases it (or the sender stops).
class FakeMailTransport final : public TMailTransport {
 public:
  struct TDelivery {
    TSmtpAccount Account;
    TSmtpMail Mail;
  };

  std::unique_ptr<TMailConnection> OpenBurst(const TSmtpAccount& account,
                                             std::stop_token stop) override;

  // The results of the next mails, in order; after them every mail is delivered.
  void Script(std::vector<TSmtpResult> results);
  // While held, a mail in transfer waits for Release() or a stop request.
  void Hold();
  void Release();

  std::vector<TDelivery> Delivered() const;
  int Attempts() const;
  int Bursts() const;
  // Waits (at most `timeoutMs`) until this many mails were tried; false on time-out.
  bool WaitForAttempts(int count, std::int64_t timeoutMs = 10000) const;
  bool WaitForDeliveries(std::size_t count, std::int64_t timeoutMs = 10000) const;
  // Waits until a mail is held in transfer.
  bool WaitUntilHolding(std::int64_t timeoutMs = 10000) const;

 private:
  class TConnection;
  TSmtpResult Transfer(const TSmtpAccount& account, const TSmtpMail& mail,
                       const std::stop_token& stop);

  mutable std::mutex FLock;
  mutable std::condition_variable_any FChanged;
  std::deque<TSmtpResult> FScript;
  std::vector<TDelivery> FDelivered;
  int FAttempts = 0;
  int FBursts = 0;
  bool FHold = false;
  bool FHolding = false;
};

// Collects the texts a mail sender reports through its failure callback.
class MailFailureRecorder {
 public:
  std::function<void(const std::string&)> Callback();
  // Waits (at most `timeoutMs`) until this many failures came; false on time-out.
  bool WaitFor(std::size_t count, std::int64_t timeoutMs = 20000);
  std::vector<std::string> Errors() const;

 private:
  mutable std::mutex FLock;
  std::condition_variable FChanged;
  std::vector<std::string> FErrors;
};

}  // namespace zyn::test
