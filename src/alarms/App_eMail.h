#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "alarms/MailMessage.h"
#include "base/Clock.h"
#include "platform/SmtpClient.h"

namespace zyn {

class TEMailServerLogin;

enum TMailStatus : int { msIdle = 0, msSending = 1, msSent = 2, msFailed = 3 };

struct TEMailSenderOptions {
  // Mails waiting at most; a new mail beyond is dropped.
  std::size_t QueueLimit = 100;
  // The waits after the first, second, ... failure of a mail; after the last one it is dropped.
  std::vector<std::int64_t> RetryDelaysMs{60000, 300000, 900000, 3600000};
  // How long SendAndWait waits.
  std::int64_t WaitTimeoutMs = 120000;
  // "Mail queue full" is reported at most once in this time.
  std::int64_t QueueFullReportMs = 60000;
};

// Called on the worker thread (or, for a full queue, on the sending thread) with the text of a
// failure: the owner turns it into a message for the user.
using TMailFailureCallback = std::function<void(const std::string& error)>;

// Sends plain-text mails through one SMTP account on a worker thread of its own. Send only
// queues; a burst delivers the queue over one connection. A mail the server refuses for good is
// dropped; after any other failure the queue waits and is tried again later.
class TEMailSender {
 public:
  struct TCounts {
    std::size_t Accepted = 0;   // taken into the queue
    std::size_t Delivered = 0;  // accepted by the server
    std::size_t Dropped = 0;    // refused, given up, not queued for lack of room, or left at stop
  };

  TEMailSender(std::shared_ptr<TMailTransport> transport, const Clock& clock, int logId = -1,
               TEMailSenderOptions options = {});
  // Stops first: a transfer in progress is aborted.
  ~TEMailSender();
  TEMailSender(const TEMailSender&) = delete;
  TEMailSender& operator=(const TEMailSender&) = delete;

  static TMailMessage GeneratePlainEmail(std::string aAbsender, std::string aEmpfaenger,
                                         std::vector<std::string> aTextBody, std::string aSubject);

  // Queues the mail; empty when it was taken, else why not (bad header field or address, full
  // queue, stopped sender).
  std::string Send(TMailMessage mail);
  // Queues the mail, tries it once and waits for the result; empty on success. Not for the
  // main thread: it may wait for minutes.
  std::string SendAndWait(TMailMessage mail);

  int GetStatus() const;
  std::string SendError() const;
  TCounts Counts() const;
  // When the queued mails are tried again after a failure (monotonic ms); nothing while no
  // retry waits.
  std::optional<std::int64_t> NextAttemptMs() const;

  // Takes host, user, password and sender address of the account; empty, or the reason the
  // account was refused (then nothing changes). Queued mails are tried again at once.
  std::string SetLogin(TEMailServerLogin& login);
  std::string MailSender() const;
  void SetFailureCallback(TMailFailureCallback callback);

  // Looks at the clock again now: a due retry runs without waiting for its timer.
  void Wake();
  // Aborts a transfer, ends the worker and logs the mails still queued.
  void Stop();

 private:
  struct TQueuedMail {
    std::string Subject;
    TSmtpMail Wire;
    int Failures = 0;
    // Only for SendAndWait: one try, and the result goes here.
    std::shared_ptr<std::promise<std::string>> Done;
  };

  std::string Enqueue(TMailMessage mail, std::shared_ptr<std::promise<std::string>> done);
  std::string PrepareMail(TMailMessage& mail, TQueuedMail& queued) const;
  std::optional<std::string> QueueFullReport(const std::string& subject);
  void Run(std::stop_token stop);
  bool DueLocked(std::int64_t now) const;
  void WaitForWorkLocked(std::unique_lock<std::mutex>& lock, std::stop_token stop);
  void RunBurst(std::unique_lock<std::mutex>& lock, std::stop_token stop);
  // True when the burst may go on with the next mail.
  bool HandleFailureLocked(std::unique_lock<std::mutex>& lock, const TSmtpResult& result);
  void FinishFrontLocked(const std::string& result, bool delivered);
  void CallFailureCallback(std::unique_lock<std::mutex>& lock, const std::string& error);

  const std::shared_ptr<TMailTransport> FTransport;
  const Clock& FClock;
  const int FLogId;
  const TEMailSenderOptions FOptions;
  // Makes the message ids of this sender unique beyond its own count.
  const std::string FIdentity;
  mutable std::atomic<std::uint64_t> FMessageCount{0};

  mutable std::mutex FLock;
  std::condition_variable_any FWork;
  std::deque<TQueuedMail> FeMails;
  TSmtpAccount FAccount;
  std::string FeMailSender;
  int FStatus = msIdle;
  bool FBurstFailed = false;
  std::string FSendError;
  TCounts FCounts;
  std::optional<std::int64_t> FNextAttemptMs;
  std::uint64_t FWakeCount = 0;
  std::size_t FDropsUnreported = 0;
  std::optional<std::int64_t> FLastFullReportMs;
  bool FStopped = false;
  TMailFailureCallback FOnFailure;
  std::jthread FThread;
};

}  // namespace zyn
