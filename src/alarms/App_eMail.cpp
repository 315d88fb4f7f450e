/*
 * Queues mails and delivers them over SMTP on a worker thread of its own. Send and SendAndWait
 * check and render a mail without the lock, then append it to a deque bounded by QueueLimit under
 * FLock, bumping FWakeCount and notifying FWork. Run loops under that lock: when the front mail is
 * due, RunBurst sends front mails one by one, releasing the lock around every transport call;
 * otherwise it waits for a wake, a retry time or stop. HandleFailureLocked either finishes the
 * front mail or schedules its retry from RetryDelaysMs. Stop joins the worker before abandoning
 * what is left.
 */
#include "alarms/App_eMail.h"

#include <chrono>
#include <cmath>
#include <random>

#include "base/EMailServerLogin.h"
#include "base/Hex.h"
#include "base/LogUnit.h"
#include "base/Text.h"

namespace zyn {

namespace {

constexpr std::string_view kFailurePrefix = "send eMail failed: ";
constexpr std::string_view kTimeoutText = "2 Minutes Timeout";
constexpr std::string_view kAbandonedText = "Internal Error: wait abandoned";
constexpr std::string_view kStoppedText = "Mail sender stopped";

// Called inside a catch block.
std::string CurrentExceptionText() {
  try {
    // Rethrows the exception being handled; outside a catch block this would call std::terminate.
    throw;
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "unknown exception";
  }
}

// Example: ("2 Minutes Timeout", "x") gives "2 Minutes Timeout x"; an empty second returns first
// unchanged, and an empty first gives second alone.
std::string JoinWithBlank(std::string first, const std::string& second) {
  if (second.empty()) return first;
  if (!first.empty()) first += ' ';
  return first + second;
}

}  // namespace

TEMailSender::TEMailSender(std::shared_ptr<TMailTransport> transport, const Clock& clock, int logId,
                           TEMailSenderOptions options)
    : FTransport(std::move(transport)),
      FClock(clock),
      FLogId(logId),
      FOptions(std::move(options)),
      FIdentity(IntToHex(std::random_device()(), 8)) {
  FThread = std::jthread([this](std::stop_token stop) { Run(stop); });
}

TEMailSender::~TEMailSender() {
  // Joining the worker here keeps Run from touching members while they are destroyed.
  Stop();
}

TMailMessage TEMailSender::GeneratePlainEmail(std::string aAbsender, std::string aEmpfaenger,
                                              std::vector<std::string> aTextBody,
                                              std::string aSubject) {
  return {std::move(aAbsender), std::move(aEmpfaenger), std::move(aSubject), std::move(aTextBody)};
}

std::string TEMailSender::Send(TMailMessage mail) {
  return Enqueue(std::move(mail), nullptr);
}

std::string TEMailSender::SendAndWait(TMailMessage mail) {
  // Shared so that the queued mail keeps the promise alive; after a timeout here the worker can
  // still set it.
  auto done = std::make_shared<std::promise<std::string>>();
  std::future<std::string> result = done->get_future();
  std::string error = Enqueue(std::move(mail), done);
  if (error.empty()) {
    if (result.wait_for(std::chrono::milliseconds(FOptions.WaitTimeoutMs)) ==
        std::future_status::ready) {
      error = result.get();
    } else {
      // On timeout the mail stays queued and may still be sent later; the caller gets the timeout
      // text plus the last send error.
      error = JoinWithBlank(std::string(kTimeoutText), SendError());
    }
  }
  if (!error.empty() && LoggerActive(FLogId)) {
    LoggerError(FLogId, "TEMailSender.SendAndWait failed: " + error);
  }
  return error;
}

std::string TEMailSender::Enqueue(TMailMessage mail,
                                  std::shared_ptr<std::promise<std::string>> done) {
  TQueuedMail queued;
  // Checking and rendering happen before the lock is taken, so a slow render never stalls the
  // worker.
  if (std::string error = PrepareMail(mail, queued); !error.empty()) {
    if (LoggerActive(FLogId)) LoggerError(FLogId, "TEMailSender.Send refused: " + error);
    return error;
  }
  queued.Done = std::move(done);
  std::unique_lock lock(FLock);
  // After Stop nothing is queued, so SendAndWait returns this error instead of waiting on a
  // promise nobody would set.
  if (FStopped) return std::string(kStoppedText);
  if (FeMails.size() < FOptions.QueueLimit) {
    FeMails.push_back(std::move(queued));
    ++FCounts.Accepted;
    FStatus = msSending;
    FSendError.clear();
    // The worker's wait predicate compares FWakeCount, so a spurious wakeup without a new mail
    // does not count as work.
    ++FWakeCount;
    FWork.notify_all();
    return {};
  }
  ++FCounts.Dropped;
  // The callback runs with the lock released; CallFailureCallback takes it again before returning.
  if (const auto report = QueueFullReport(queued.Subject)) CallFailureCallback(lock, *report);
  return "Mail queue full";
}

// Counts the drop and says, at most once in the report time, how many went.
std::optional<std::string> TEMailSender::QueueFullReport(const std::string& subject) {
  if (LoggerActive(FLogId)) {
    LoggerError(FLogId, "TEMailSender.Send queue full, mail dropped: " + subject);
  }
  ++FDropsUnreported;
  const std::int64_t now = FClock.MonotonicMs();
  // Example: with QueueFullReportMs 60000, the first drop reports "1 mails dropped", drops 10 s
  // later are only counted, and the first drop 60 s after the report gives their total.
  if (FLastFullReportMs && now - *FLastFullReportMs < FOptions.QueueFullReportMs) {
    return std::nullopt;
  }
  std::string report = "Mail queue full: " + std::to_string(FDropsUnreported) + " mails dropped";
  FDropsUnreported = 0;
  FLastFullReportMs = now;
  return report;
}

std::string TEMailSender::PrepareMail(TMailMessage& mail, TQueuedMail& queued) const {
  if (std::string error = CheckMail(mail); !error.empty()) return error;
  TMailStamp stamp;
  stamp.LocalTime = FClock.LocalNow();
  stamp.UtcOffsetMinutes =
      static_cast<int>(std::lround((stamp.LocalTime - FClock.UtcNow()) * 24.0 * 60.0));
  // FMessageCount is atomic because this runs without the lock; the id ends with From from its '@'
  // on.
  stamp.MessageId = FormatDateTime("yyyymmddhhnnsszzz", FClock.UtcNow()) + "." + FIdentity + "." +
                    std::to_string(FMessageCount.fetch_add(1) + 1) +
                    mail.From.substr(mail.From.find('@'));
  queued.Wire.From = mail.From;
  queued.Wire.Recipients = ParseRecipients(mail.Recipients).Addresses;
  queued.Wire.Data = RenderMailData(mail, queued.Wire.Recipients, stamp);
  queued.Subject = std::move(mail.Subject);
  return {};
}

int TEMailSender::GetStatus() const {
  std::lock_guard lock(FLock);
  return FStatus;
}

std::string TEMailSender::SendError() const {
  std::lock_guard lock(FLock);
  return FSendError;
}

TEMailSender::TCounts TEMailSender::Counts() const {
  std::lock_guard lock(FLock);
  return FCounts;
}

std::optional<std::int64_t> TEMailSender::NextAttemptMs() const {
  std::lock_guard lock(FLock);
  return FNextAttemptMs;
}

std::string TEMailSender::SetLogin(TEMailServerLogin& login) {
  for (const auto& [value, field] :
       {std::pair{&login.FHost, "SMTP Host"}, std::pair{&login.FUser, "Account Name"},
        std::pair{&login.FeMailSender, "Email Sender"}}) {
    // All three fields are checked before anything changes, so a refused login leaves the current
    // account in place.
    if (std::string error = CheckHeaderField(*value, field); !error.empty()) return error;
  }
  if (!IsValidEmailAddress(login.FeMailSender)) {
    return "Invalid email address: " + login.FeMailSender;
  }
  TSmtpAccount account;
  account.Host = login.FHost;
  account.User = login.FUser;
  account.Password = login.Password();
  // Authentication is asked for only when enabled and a user name or password is present.
  account.AuthNeeded = login.FAuthNeeded && (!account.User.empty() || !account.Password.empty());
  std::lock_guard lock(FLock);
  FAccount = std::move(account);
  FeMailSender = login.FeMailSender;
  // Clearing the retry time makes any queued mail due at once under the new account.
  FNextAttemptMs.reset();
  ++FWakeCount;
  FWork.notify_all();
  return {};
}

std::string TEMailSender::MailSender() const {
  std::lock_guard lock(FLock);
  return FeMailSender;
}

void TEMailSender::SetFailureCallback(TMailFailureCallback callback) {
  std::lock_guard lock(FLock);
  FOnFailure = std::move(callback);
}

void TEMailSender::Wake() {
  std::lock_guard lock(FLock);
  ++FWakeCount;
  FWork.notify_all();
}

void TEMailSender::Stop() {
  {
    std::lock_guard lock(FLock);
    // Only the first call stops; later ones, including the destructor's, return here.
    if (FStopped) return;
    FStopped = true;
  }
  // The lock is free during the join because the worker needs it to leave its wait.
  FThread.request_stop();
  if (FThread.joinable()) FThread.join();
  std::lock_guard lock(FLock);
  for (TQueuedMail& mail : FeMails) {
    if (LoggerActive(FLogId))
      LoggerError(FLogId, "TEMailSender.Stop mail not sent: " + mail.Subject);
    // A waiting SendAndWait wakes with the abandoned text instead of timing out.
    if (mail.Done) mail.Done->set_value(std::string(kAbandonedText));
    ++FCounts.Dropped;
  }
  FeMails.clear();
}

// The worker decides "queue empty" and waits under the same lock that Send appends under, so a
// mail can never be left behind unseen.
void TEMailSender::Run(std::stop_token stop) {
  std::unique_lock lock(FLock);
  while (!stop.stop_requested()) {
    try {
      // RunBurst may throw while the lock is released, hence the check in the handler.
      if (DueLocked(FClock.MonotonicMs())) {
        RunBurst(lock, stop);
      } else {
        WaitForWorkLocked(lock, stop);
      }
    } catch (...) {
      // A failure of the transport itself counts like a failed connection.
      if (!lock.owns_lock()) lock.lock();
      // A transport exception is charged to the front mail like a failed send.
      if (!FeMails.empty()) HandleFailureLocked(lock, {false, false, CurrentExceptionText()});
    }
  }
}

bool TEMailSender::DueLocked(std::int64_t now) const {
  return !FeMails.empty() && (!FNextAttemptMs || now >= *FNextAttemptMs);
}

void TEMailSender::WaitForWorkLocked(std::unique_lock<std::mutex>& lock, std::stop_token stop) {
  const std::uint64_t seen = FWakeCount;
  const auto woken = [this, seen] { return FWakeCount != seen; };
  // With no retry time pending there is no deadline: only Send, SetLogin, Wake or stop end the
  // wait.
  if (FeMails.empty() || !FNextAttemptMs) {
    FWork.wait(lock, stop, woken);
    return;
  }
  // Clamped at zero when the retry time has already passed.
  const std::int64_t wait = std::max<std::int64_t>(0, *FNextAttemptMs - FClock.MonotonicMs());
  FWork.wait_for(lock, stop, std::chrono::milliseconds(wait), woken);
}

void TEMailSender::RunBurst(std::unique_lock<std::mutex>& lock, std::stop_token stop) {
  // A copy, so a SetLogin during the burst does not change the account mid-burst.
  const TSmtpAccount account = FAccount;
  lock.unlock();
  std::unique_ptr<TMailConnection> connection = FTransport->OpenBurst(account, stop);
  lock.lock();
  FBurstFailed = false;
  while (!FeMails.empty() && !stop.stop_requested()) {
    // Send only appends, so the front element stays where it is while the lock is free.
    const TSmtpMail& wire = FeMails.front().Wire;
    lock.unlock();
    const TSmtpResult result = connection->SendMail(wire);
    lock.lock();
    // A mail whose send returned after stop was requested stays queued and is counted as dropped
    // by Stop.
    if (stop.stop_requested()) break;
    if (result.Ok) {
      FinishFrontLocked({}, true);
      continue;
    }
    // When the front mail is kept for a retry the burst ends; FNextAttemptMs holds off the next
    // one.
    if (!HandleFailureLocked(lock, result)) break;
    // The server may have closed the connection after a refusal: the next mail gets a new one.
    lock.unlock();
    connection = FTransport->OpenBurst(account, stop);
    lock.lock();
  }
  lock.unlock();
  connection.reset();
  lock.lock();
}

bool TEMailSender::HandleFailureLocked(std::unique_lock<std::mutex>& lock,
                                       const TSmtpResult& result) {
  FStatus = msFailed;
  FBurstFailed = true;
  FSendError = std::string(kFailurePrefix) + result.Error;
  if (LoggerActive(FLogId)) LoggerError(FLogId, "TEMailThread.Execute " + FSendError);
  const std::string error = FSendError;
  TQueuedMail& mail = FeMails.front();
  ++mail.Failures;
  // Example: with three retry delays, failures 1 to 3 schedule retries after delays [0], [1] and
  // [2]; the fourth failure gives up.
  const bool givenUp = mail.Failures > static_cast<int>(FOptions.RetryDelaysMs.size());
  // Mails with a waiting caller get no retry; the caller receives the error at once.
  const bool mailFinished = result.Permanent || mail.Done || givenUp;
  if (mailFinished) {
    if (givenUp && !mail.Done && LoggerActive(FLogId)) {
      LoggerError(FLogId, "TEMailThread.Execute mail dropped after " +
                              std::to_string(mail.Failures) + " attempts: " + mail.Subject);
    }
    FinishFrontLocked(error, false);
  } else {
    FNextAttemptMs =
        FClock.MonotonicMs() + FOptions.RetryDelaysMs[static_cast<std::size_t>(mail.Failures - 1)];
  }
  CallFailureCallback(lock, error);
  return mailFinished;
}

void TEMailSender::FinishFrontLocked(const std::string& result, bool delivered) {
  const TQueuedMail mail = std::move(FeMails.front());
  FeMails.pop_front();
  FNextAttemptMs.reset();
  if (delivered) {
    ++FCounts.Delivered;
    // Status becomes sent only when the queue emptied with no failure in this burst.
    if (FeMails.empty() && !FBurstFailed) FStatus = msSent;
    if (LoggerActive(FLogId))
      LoggerLogIt(FLogId, "TEMailThread.Execute mail sent: " + mail.Subject);
  } else {
    ++FCounts.Dropped;
  }
  if (mail.Done) mail.Done->set_value(result);
}

// The callback runs without the lock, so that it may call back into the sender.
void TEMailSender::CallFailureCallback(std::unique_lock<std::mutex>& lock,
                                       const std::string& error) {
  // Copied so that a SetFailureCallback during the call cannot destroy the function while it runs.
  const TMailFailureCallback callback = FOnFailure;
  if (!callback) return;
  lock.unlock();
  try {
    callback(error);
  } catch (const std::exception& exception) {
    if (LoggerActive(FLogId)) LoggerException(FLogId, "TEMailSender failure callback", exception);
  }
  lock.lock();
}

}  // namespace zyn
