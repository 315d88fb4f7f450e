/*
 * Unit tests for the mail sender that run against a fake transport, a fake clock, a capturing
 * logger and a failure recorder, all held by the fixture. They check that queued mails go out in
 * order with the account data, and the rule for the authentication flag. They also cover header
 * checks that refuse before queueing, and the drop-and-report rule for a full queue. Further tests
 * show how permanent and other failures differ, the retry schedule on the fake clock, SendAndWait
 * with its timeout, and Stop.
 */
#include "alarms/App_eMail.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "base/EMailServerLogin.h"
#include "support/CapturingLogger.h"
#include "support/FakeClock.h"
#include "support/FakeMailTransport.h"

namespace zyn {
namespace {

TMailMessage Mail(const std::string& subject, const std::string& to = "ops@lab.example") {
  return TEMailSender::GeneratePlainEmail("zyn@lab.example", to, {"body"}, subject);
}

// The second flag is false: a failure the queue keeps and retries, unlike the {false, true, ...}
// results used for refusals for good.
const TSmtpResult kRefused{false, false, "Couldn't connect to server"};

class EMailSenderTest : public ::testing::Test {
 protected:
  std::shared_ptr<test::FakeMailTransport> FTransport = std::make_shared<test::FakeMailTransport>();
  test::FakeClock FClock;
  test::CapturingLogger FLog{FClock};
  test::MailFailureRecorder FFailures;
};

TEST_F(EMailSenderTest, QueuedMailsGoOutInOrderThroughTheAccount) {
  // FLog.Id() ties the sender's log lines to the capturing logger.
  TEMailSender sender(FTransport, FClock, FLog.Id());
  TEMailServerLogin login;
  login.FHost = "smtp.lab.example:587";
  login.FUser = "zyn";
  login.SetPassword("secret");
  login.FeMailSender = "zyn@lab.example";
  EXPECT_EQ(sender.SetLogin(login), "");
  EXPECT_EQ(sender.MailSender(), "zyn@lab.example");
  // Recipients separated by "; " arrive as two entries in the mail's recipient list.
  EXPECT_EQ(sender.Send(Mail("first", "a@x.org; b@y.org")), "");
  EXPECT_EQ(sender.Send(Mail("second")), "");
  ASSERT_TRUE(FTransport->WaitForDeliveries(2));
  const auto delivered = FTransport->Delivered();
  EXPECT_EQ(delivered[0].Mail.Recipients, (std::vector<std::string>{"a@x.org", "b@y.org"}));
  EXPECT_EQ(delivered[0].Mail.From, "zyn@lab.example");
  EXPECT_NE(delivered[0].Mail.Data.find("Subject: first\r\n"), std::string::npos);
  EXPECT_NE(delivered[1].Mail.Data.find("Subject: second\r\n"), std::string::npos);
  // The host keeps its port as typed.
  EXPECT_EQ(delivered[0].Account.Host, "smtp.lab.example:587");
  EXPECT_EQ(delivered[0].Account.Password, "secret");
  // Authentication is on because a user is given.
  EXPECT_TRUE(delivered[0].Account.AuthNeeded);
  // SendAndWait returns only after the transfer, so status and counts already include this third
  // mail.
  EXPECT_EQ(sender.SendAndWait(Mail("third")), "");
  EXPECT_EQ(sender.GetStatus(), msSent);
  EXPECT_EQ(sender.Counts().Delivered, 3U);
}

// Authentication is passed on only when the flag is set and a user or a password is given; a set
// flag with neither, or a cleared flag, gives false.
TEST_F(EMailSenderTest, AuthenticationNeedsTheFlagAndAUserOrPassword) {
  struct AuthCase {
    bool Flag;
    const char* User;
    const char* Password;
    bool Expected;
  };
  const AuthCase cases[] = {{true, "zyn", "", true},
                            {true, "", "pw", true},
                            {true, "", "", false},
                            {false, "zyn", "pw", false}};
  TEMailSender sender(FTransport, FClock);
  for (const AuthCase& c : cases) {
    TEMailServerLogin login;
    login.FHost = "smtp.lab.example";
    login.FUser = c.User;
    login.SetPassword(c.Password);
    login.FAuthNeeded = c.Flag;
    ASSERT_EQ(sender.SetLogin(login), "");
    // Waiting for each mail makes Delivered().back() the mail of this case.
    ASSERT_EQ(sender.SendAndWait(Mail("x")), "");
    EXPECT_EQ(FTransport->Delivered().back().Account.AuthNeeded, c.Expected)
        << c.User << c.Password;
  }
}

// Each refusal names the field; the CR/LF cases would otherwise insert extra SMTP commands or
// headers.
TEST_F(EMailSenderTest, BadHeaderFieldsAreRefusedAndQueueNothing) {
  TEMailSender sender(FTransport, FClock, FLog.Id());
  struct BadCase {
    TMailMessage Mail;
    const char* Error;
  };
  const BadCase cases[] = {
      {Mail("s", "ops"), "Invalid email address: ops"},
      {Mail("s", ""), "Email Address missing"},
      {Mail("s", "a@x.org\r\nRCPT TO:<b@y.org>"), "Invalid character in Email Address"},
      {Mail("s\r\nBcc: b@y.org"), "Invalid character in Email Subject"},
      {TEMailSender::GeneratePlainEmail("zyn@lab\n", "a@x.org", {}, "s"),
       "Invalid character in Email Sender"},
  };
  for (const BadCase& c : cases) EXPECT_EQ(sender.Send(c.Mail), c.Error);
  EXPECT_EQ(sender.SendAndWait(Mail("s", "")), "Email Address missing");
  // Refused mails never reach the queue: nothing accepted, no transfer attempted.
  EXPECT_EQ(sender.Counts().Accepted, 0U);
  EXPECT_EQ(FTransport->Attempts(), 0);
  // SendAndWait refusals are logged too.
  EXPECT_TRUE(FLog.HasLine("ERROR: TEMailSender.Send refused: Email Address missing"));

  TEMailServerLogin login;
  login.FHost = "smtp\r\nlab";
  EXPECT_EQ(sender.SetLogin(login), "Invalid character in SMTP Host");
  login.FHost = "smtp.lab.example";
  login.FeMailSender = "zyn";
  EXPECT_EQ(sender.SetLogin(login), "Invalid email address: zyn");
}

// The first mail reported after a full minute carries how many were dropped since the last report.
TEST_F(EMailSenderTest, AFullQueueDropsTheNewMailAndSaysSoOnceAMinute) {
  TEMailSenderOptions options;
  options.QueueLimit = 3;
  TEMailSender sender(FTransport, FClock, FLog.Id(), options);
  sender.SetFailureCallback(FFailures.Callback());
  FTransport->Hold();
  EXPECT_EQ(sender.Send(Mail("m1")), "");
  // m1 stays in the transport, so the queue limit of 3 is reached by m1, m2 and m3: the mail in
  // transfer still counts.
  ASSERT_TRUE(FTransport->WaitUntilHolding());
  EXPECT_EQ(sender.Send(Mail("m2")), "");
  EXPECT_EQ(sender.Send(Mail("m3")), "");
  EXPECT_EQ(sender.Send(Mail("m4")), "Mail queue full");
  EXPECT_EQ(sender.Send(Mail("m5")), "Mail queue full");
  FClock.AdvanceMs(60000);
  // 60000 ms after the first report, m6 reports again and includes m5, which was only logged.
  EXPECT_EQ(sender.Send(Mail("m6")), "Mail queue full");
  EXPECT_EQ(FFailures.Errors(), (std::vector<std::string>{"Mail queue full: 1 mails dropped",
                                                          "Mail queue full: 2 mails dropped"}));
  EXPECT_TRUE(FLog.HasLine("ERROR: TEMailSender.Send queue full, mail dropped: m5"));
  FTransport->Release();
  ASSERT_TRUE(FTransport->WaitForDeliveries(3));
  EXPECT_EQ(sender.SendAndWait(Mail("m7")), "");
  const TEMailSender::TCounts counts = sender.Counts();
  // m1, m2, m3 and m7 delivered, m4, m5 and m6 dropped: 4 + 3 = 7.
  EXPECT_EQ(counts.Delivered + counts.Dropped, 7U);
  EXPECT_EQ(counts.Dropped, 3U);
}

TEST_F(EMailSenderTest, AMailTheServerRefusesForGoodIsDroppedAndTheNextGoesOn) {
  TEMailSender sender(FTransport, FClock, FLog.Id());
  sender.SetFailureCallback(FFailures.Callback());
  // Only the first attempt is refused for good; later attempts get default results.
  FTransport->Script({{false, true, "RCPT failed: 550"}});
  FTransport->Hold();
  EXPECT_EQ(sender.Send(Mail("refused")), "");
  ASSERT_TRUE(FTransport->WaitUntilHolding());
  // Queued while "refused" is in transfer, so it must go on after the drop.
  EXPECT_EQ(sender.Send(Mail("next")), "");
  FTransport->Release();
  ASSERT_TRUE(FTransport->WaitForDeliveries(1));
  ASSERT_TRUE(FFailures.WaitFor(1));
  EXPECT_EQ(FFailures.Errors().front(), "send eMail failed: RCPT failed: 550");
  EXPECT_NE(FTransport->Delivered().front().Mail.Data.find("Subject: next"), std::string::npos);
  EXPECT_TRUE(FLog.HasLine("ERROR: TEMailThread.Execute send eMail failed: RCPT failed: 550"));
  // Status and error stay at the failure even though "next" was delivered afterwards.
  EXPECT_EQ(sender.GetStatus(), msFailed);
  EXPECT_EQ(sender.SendError(), "send eMail failed: RCPT failed: 550");
  // A refusal for good schedules no retry.
  EXPECT_FALSE(sender.NextAttemptMs().has_value());
}

// The retry schedule as the clock sees it: after failure n the queue waits the n-th delay; after
// the last one the mail is dropped and the next mail is tried at once.
TEST_F(EMailSenderTest, OtherFailuresKeepTheQueueAndRetryAfterOneFiveFifteenAndSixtyMinutes) {
  // Five refused attempts: after each of the first four the next attempt waits its delay; the
  // fifth drops the mail.
  TEMailSender sender(FTransport, FClock, FLog.Id());
  sender.SetFailureCallback(FFailures.Callback());
  FTransport->Script({kRefused, kRefused, kRefused, kRefused, kRefused});
  ASSERT_EQ(sender.Send(Mail("alarm")), "");
  const std::int64_t delays[] = {60000, 300000, 900000, 3600000};
  for (std::size_t failure = 0; failure < std::size(delays); ++failure) {
    ASSERT_TRUE(FFailures.WaitFor(failure + 1));
    // The next attempt is given on the fake monotonic clock, e.g. 60000 ms after the first
    // failure.
    EXPECT_EQ(sender.NextAttemptMs(), FClock.MonotonicMs() + delays[failure]) << failure;
    EXPECT_EQ(sender.GetStatus(), msFailed);
    EXPECT_EQ(sender.Counts().Dropped, 0U);
    FClock.AdvanceMs(delays[failure]);
    // After the clock advances, Wake ends the sender's wait so that the next attempt is made.
    sender.Wake();
  }
  ASSERT_TRUE(FFailures.WaitFor(5));
  EXPECT_TRUE(FLog.HasLine("ERROR: TEMailThread.Execute mail dropped after 5 attempts: alarm"));
  EXPECT_EQ(sender.SendAndWait(Mail("later")), "");
  EXPECT_EQ(sender.Counts().Dropped, 1U);
  // Five attempts for "alarm" and one for "later".
  EXPECT_EQ(FTransport->Attempts(), 6);
}

TEST_F(EMailSenderTest, ANewAccountTriesTheWaitingQueueAtOnce) {
  TEMailSender sender(FTransport, FClock);
  sender.SetFailureCallback(FFailures.Callback());
  // Only the first attempt is refused; without the new account the mail would wait a minute on the
  // fake clock.
  FTransport->Script({kRefused});
  ASSERT_EQ(sender.Send(Mail("waiting")), "");
  ASSERT_TRUE(FFailures.WaitFor(1));
  TEMailServerLogin login;
  login.FHost = "smtp.other.example";
  ASSERT_EQ(sender.SetLogin(login), "");
  ASSERT_TRUE(FTransport->WaitForDeliveries(1));
  EXPECT_EQ(FTransport->Delivered().front().Account.Host, "smtp.other.example");
}

TEST_F(EMailSenderTest, SendAndWaitTriesOnceAndGivesTheResultText) {
  TEMailSenderOptions options;
  // 50 ms keeps the timeout short, although the text returned still reads "2 Minutes Timeout".
  options.WaitTimeoutMs = 50;
  TEMailSender sender(FTransport, FClock, FLog.Id(), options);
  FTransport->Script({kRefused});
  EXPECT_EQ(sender.SendAndWait(Mail("test")), "send eMail failed: Couldn't connect to server");
  EXPECT_EQ(FTransport->Attempts(), 1);
  EXPECT_FALSE(sender.NextAttemptMs().has_value()) << "a waited-for mail is not retried";
  EXPECT_TRUE(FLog.HasLine(
      "ERROR: TEMailSender.SendAndWait failed: send eMail failed: Couldn't connect to server"));
  FTransport->Hold();
  EXPECT_EQ(sender.SendAndWait(Mail("slow")), "2 Minutes Timeout");
  // Lets the held transfer end before the sender is destroyed.
  FTransport->Release();
}

TEST_F(EMailSenderTest, StoppingAbortsTheTransferEndsWaitsAndLogsWhatWasLeft) {
  auto sender = std::make_unique<TEMailSender>(FTransport, FClock, FLog.Id());
  FTransport->Hold();
  auto waiting = std::async(std::launch::async,
                            [&sender] { return sender->SendAndWait(Mail("in transfer")); });
  ASSERT_TRUE(FTransport->WaitUntilHolding());
  ASSERT_EQ(sender->Send(Mail("queued")), "");
  // Stop aborts the held transfer: the waiting call returns the abandon text and the queued mail
  // is not sent.
  sender->Stop();
  EXPECT_EQ(waiting.get(), "Internal Error: wait abandoned");
  EXPECT_EQ(sender->Send(Mail("late")), "Mail sender stopped");
  sender.reset();
  // Both the mail in transfer and the queued one are logged as not sent by the time the sender is
  // gone.
  EXPECT_TRUE(FLog.HasLine("ERROR: TEMailSender.Stop mail not sent: in transfer"));
  EXPECT_TRUE(FLog.HasLine("ERROR: TEMailSender.Stop mail not sent: queued"));
  EXPECT_TRUE(FTransport->Delivered().empty());
}

}  // namespace
}  // namespace zyn
