/*
 * Drives the real SMTP transport against a local test sink and checks what the sink recorded:
 * envelope, headers, body, TLS mode and login. The fixture builds transports with short time-outs,
 * logins and plain messages, and a fake clock keeps date-based headers predictable. The tests
 * cover TLS and login, refused logins, recovery after each failure kind, a test mail running
 * beside the main sender, and a clock warning that passes through a notification rule into one
 * mail.
 */
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <regex>
#include <string>
#include <vector>

#include "SmtpSink.h"
#include "alarms/App_eMail.h"
#include "alarms/ClockAlarm.h"
#include "alarms/MailServerRules.h"
#include "alarms/NotificationList.h"
#include "base/EMailServerLogin.h"
#include "support/FakeClock.h"
#include "support/FakeMailTransport.h"

namespace zyn {
namespace {

// The temporary-failure cases advance the fake clock by this step before waking the sender, so
// that the first mail is retried.
constexpr std::int64_t kRetryMs = 60000;

// A port nobody listens on: bound once, then closed.
int RefusedPort() {
  // Binding port 0 on loopback lets the system pick a free port, which getsockname reads back.
  // Once the socket closes nothing listens there, so a connect to it is refused.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

// The value of one "NAME: value" line of a mail record.
std::vector<std::string> RecordValues(const std::string& record, const std::string& name) {
  // Collects every matching line's value in order. Only the record head before the RAW section is
  // searched, so body text cannot match.
  std::vector<std::string> values;
  const std::string head = record.substr(0, record.find("\nRAW:\n"));
  const std::regex line("^" + name + ": (.*)$", std::regex::multiline);
  for (auto it = std::sregex_iterator(head.begin(), head.end(), line); it != std::sregex_iterator();
       ++it) {
    values.push_back((*it)[1]);
  }
  return values;
}

std::string RecordValue(const std::string& record, const std::string& name) {
  const auto values = RecordValues(record, name);
  return values.empty() ? std::string("<none>") : values.front();
}

std::string RawBody(const std::string& record) {
  // The body starts after the 6-character RAW marker and then after the first CRLF blank line,
  // which ends the message headers.
  const std::string raw = record.substr(record.find("\nRAW:\n") + 6);
  return raw.substr(raw.find("\r\n\r\n") + 4);
}

class MailIntegrationTest : public ::testing::Test {
 protected:
  std::shared_ptr<TMailTransport> Transport(const std::string& caFile = {},
                                            std::int64_t transferMs = 4000) {
    TSmtpOptions options;
    options.ConnectTimeoutMs = 2000;
    options.TransferTimeoutMs = transferMs;
    options.CaFile = caFile;
    options.LocalName = "zyn-test";
    return MakeSmtpTransport(options);
  }
  static TEMailServerLogin Login(const std::string& host, const std::string& user = {},
                                 const std::string& password = {}) {
    TEMailServerLogin login;
    login.FHost = host;
    login.FUser = user;
    login.SetPassword(password);
    // Authentication is asked for only when a user is given, so anonymous sends record LOGIN as
    // "-".
    login.FAuthNeeded = !user.empty();
    login.FeMailSender = "zyn@lab.example";
    return login;
  }
  static TMailMessage Mail(const std::string& subject) {
    return TEMailSender::GeneratePlainEmail("zyn@lab.example", "ops@lab.example", {"body"},
                                            subject);
  }
  std::string SendThrough(std::shared_ptr<TMailTransport> transport, TEMailServerLogin login,
                          TMailMessage mail) {
    // Each call makes its own sender on the shared fake clock. A refused login fails the
    // expectation, and the returned text is empty on success.
    TEMailSender sender(std::move(transport), FClock);
    EXPECT_EQ(sender.SetLogin(login), "");
    return sender.SendAndWait(std::move(mail));
  }

  test::FakeClock FClock{EncodeDateTime({2026, 5, 6, 7, 8, 9, 0})};
};

TEST_F(MailIntegrationTest, APlainMailArrivesWithItsHeadersBodyAndBothRecipients) {
  test::SmtpSink sink;
  // The subject carries escaped non-ASCII bytes, to check that it survives header encoding byte
  // for byte.
  const std::string subject =
      "\xC3\x9C"
      "berwachung: Kanal 3, au\xC3\x9F"
      "erhalb";
  // The lone "." and the line with leading dots must arrive unchanged. That holds only if the
  // transport escapes leading dots, so the server does not read "." as the end of the data.
  TMailMessage mail = TEMailSender::GeneratePlainEmail(
      "zyn@lab.example", "ops@lab.example; boss@lab.example",
      {"Frequency warning on channel 3", ".", "..two dots", "last line 42"}, subject);
  ASSERT_EQ(SendThrough(Transport(), Login(sink.Host()), mail), "");
  const auto record = sink.WaitForMail(1);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(RecordValue(*record, "TLS"), "none");
  EXPECT_EQ(RecordValue(*record, "LOGIN"), "-");
  EXPECT_EQ(RecordValue(*record, "MAIL FROM"), "zyn@lab.example");
  // A "; "-separated recipient string must become two RCPT commands in order and a comma-separated
  // To header.
  EXPECT_EQ(RecordValues(*record, "RCPT TO"),
            (std::vector<std::string>{"ops@lab.example", "boss@lab.example"}));
  EXPECT_EQ(RecordValue(*record, "HEADER Subject"), subject);
  EXPECT_EQ(RecordValue(*record, "HEADER Content-Type"), "text/plain; charset=UTF-8");
  EXPECT_EQ(RecordValue(*record, "HEADER To"), "ops@lab.example, boss@lab.example");
  EXPECT_EQ(RecordValue(*record, "HEADER Date"), "Wed, 06 May 2026 07:08:09 +0000");
  EXPECT_TRUE(std::regex_match(RecordValue(*record, "HEADER Message-ID"),
                               std::regex(R"(<\d{17}\.[0-9A-F]{8}\.\d+@lab\.example>)")));
  const std::string body = RawBody(*record);
  EXPECT_NE(body.find("\r\n.\r\n..two dots\r\n"), std::string::npos) << body;
  EXPECT_TRUE(std::regex_search(body, std::regex(R"(\r\nlast line \d+\r\n$)"))) << body;
}

TEST_F(MailIntegrationTest, TlsAndLoginAsTheServerOffersThem) {
  const test::TestCertificate certificate;
  struct TlsCase {
    const char* Name;
    std::vector<std::string> Switches;
    bool ImplicitTls;
    const char* User;
    const char* Tls;
  };
  const TlsCase cases[] = {
      {"STARTTLS without login",
       {"--starttls", certificate.Cert(), certificate.Key()},
       false,
       "",
       "starttls"},
      {"STARTTLS with login",
       {"--starttls", certificate.Cert(), certificate.Key(), "--auth", "zyn:secret"},
       false,
       "zyn",
       "starttls"},
      {"implicit TLS with login",
       {"--tls", certificate.Cert(), certificate.Key(), "--auth", "zyn:secret"},
       true,
       "zyn",
       "implicit"},
  };
  for (const TlsCase& c : cases) {
    test::SmtpSink sink(c.Switches);
    const std::string host = (c.ImplicitTls ? "smtps://" : "") + sink.Host();
    EXPECT_EQ(
        SendThrough(Transport(certificate.Cert()), Login(host, c.User, "secret"), Mail("tls")), "")
        << c.Name;
    const auto record = sink.WaitForMail(1);
    ASSERT_TRUE(record.has_value()) << c.Name;
    EXPECT_EQ(RecordValue(*record, "TLS"), c.Tls) << c.Name;
    EXPECT_EQ(RecordValue(*record, "LOGIN"), *c.User ? c.User : "-") << c.Name;
  }
}

TEST_F(MailIntegrationTest, LoginDataNeverGoesOutWithoutTrustedTls) {
  const test::TestCertificate certificate;
  const test::TestCertificate stranger;
  struct RefusedCase {
    const char* Name;
    std::vector<std::string> Switches;
    std::string CaFile;
    const char* Password;
  };
  // Three ways a login must fail before any mail goes out: a wrong password, a server without TLS,
  // and a CA file that does not vouch for the server's certificate. Each must give a reason after
  // the prefix and leave the sink empty.
  const RefusedCase cases[] = {
      {"wrong password",
       {"--starttls", certificate.Cert(), certificate.Key(), "--auth", "zyn:secret"},
       certificate.Cert(),
       "wrong"},
      {"server without TLS", {"--auth", "zyn:secret"}, certificate.Cert(), "secret"},
      {"untrusted certificate",
       {"--starttls", certificate.Cert(), certificate.Key(), "--auth", "zyn:secret"},
       stranger.Cert(),
       "secret"},
  };
  for (const RefusedCase& c : cases) {
    test::SmtpSink sink(c.Switches);
    const std::string error =
        SendThrough(Transport(c.CaFile), Login(sink.Host(), "zyn", c.Password), Mail("secret"));
    EXPECT_TRUE(error.starts_with("send eMail failed: ")) << c.Name << ": " << error;
    EXPECT_GT(error.size(), std::string("send eMail failed: ").size()) << c.Name;
    EXPECT_EQ(sink.MailCount(), 0) << c.Name;
  }
}

// One sink failure mode and how the test recovers from it. ErrorPart must appear in the error
// text, and the empty part used by ClosingListener matches any text.
struct FailureCase {
  const char* Name;
  std::vector<std::string> Switches;
  bool Refused;    // the first host is a closed port; a new account brings the next mail
  bool Permanent;  // the mail is dropped; a second mail must arrive
  const char* ErrorPart;
};

std::ostream& operator<<(std::ostream& os, const FailureCase& c) {
  return os << c.Name;
}

class MailFailureTest : public MailIntegrationTest,
                        public ::testing::WithParamInterface<FailureCase> {};

TEST_P(MailFailureTest, GivesTextAndCallbackWithinTheTimeOutsAndTheNextMailArrives) {
  const FailureCase& c = GetParam();
  test::SmtpSink sink(c.Switches);
  // A 1.5 s transfer limit lets the silent listener time out well inside the bound checked below.
  TEMailSender sender(Transport({}, 1500), FClock);
  test::MailFailureRecorder failures;
  sender.SetFailureCallback(failures.Callback());
  TEMailServerLogin login =
      Login(c.Refused ? "127.0.0.1:" + std::to_string(RefusedPort()) : sink.Host());
  ASSERT_EQ(sender.SetLogin(login), "");
  // Timing starts before Send, so the ten-second bound covers connecting, transfer time-outs and
  // the failure callback.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(sender.Send(Mail("first")), "");
  ASSERT_TRUE(failures.WaitFor(1));
  const std::string error = failures.Errors().front();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_TRUE(error.starts_with("send eMail failed: ")) << error;
  EXPECT_NE(error.find(c.ErrorPart), std::string::npos) << error;
  EXPECT_EQ(sender.GetStatus(), msFailed);
  EXPECT_EQ(sender.SendError(), error);
  // Recovery differs by case. A refused port needs a working login, and a permanent rejection
  // drops the first mail, so a second is sent. A temporary failure is retried once the fake clock
  // passes the retry step and the sender is woken.
  if (c.Refused) {
    TEMailServerLogin working = Login(sink.Host());
    ASSERT_EQ(sender.SetLogin(working), "");
  } else if (c.Permanent) {
    ASSERT_EQ(sender.Send(Mail("second")), "");
  } else {
    FClock.AdvanceMs(kRetryMs);
    sender.Wake();
  }
  const auto record = sink.WaitForMail(1);
  ASSERT_TRUE(record.has_value()) << error;
  // The one mail that arrives must be "second" after a permanent failure, and otherwise the
  // retried "first".
  EXPECT_EQ(RecordValue(*record, "HEADER Subject"), c.Permanent ? "second" : "first");
}

INSTANTIATE_TEST_SUITE_P(
    Servers, MailFailureTest,
    ::testing::Values(
        FailureCase{"RefusedPort", {}, true, false, "Couldn't connect"},
        FailureCase{"ClosingListener", {"--misbehave", "close"}, false, false, ""},
        FailureCase{"SilentListener", {"--misbehave", "silent"}, false, false, "timed out"},
        FailureCase{"Recipient550", {"--fail", "rcpt:550:1"}, false, true, "(550 5.1.1 Mailbox"},
        FailureCase{"Data451", {"--fail", "data:451:1"}, false, false, "(451 4.3.0 Try again"}),
    [](const auto& param) { return std::string(param.param.Name); });

TEST_F(MailIntegrationTest, AFailingTestMailDoesNotDisturbTheMainSender) {
  test::SmtpSink sink;
  TEMailSender main(Transport(), FClock);
  TEMailServerLogin mainLogin = Login(sink.Host());
  ASSERT_EQ(main.SetLogin(mainLogin), "");
  // The test mail uses its own transport and a refused port in another thread, while the main
  // sender delivers three mails, none of which may fail.
  auto testMail = std::async(std::launch::async, [this] {
    TEMailServerLogin broken = Login("127.0.0.1:" + std::to_string(RefusedPort()));
    return SendTestMail(broken, "ops@lab.example", Transport(), FClock);
  });
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(main.SendAndWait(Mail("main " + std::to_string(i))), "");
  }
  EXPECT_TRUE(testMail.get().starts_with("send eMail failed: "));
  EXPECT_EQ(main.GetStatus(), msSent);
  EXPECT_EQ(sink.MailCount(), 3);
  // With a working login the same call returns the success text, so only the login caused the
  // earlier failure.
  TEMailServerLogin working = Login(sink.Host());
  EXPECT_EQ(SendTestMail(working, "ops@lab.example", Transport(), FClock),
            "Test Email Server Configuration: Ok");
}

TEST_F(MailIntegrationTest, AClockWarningThroughAOnceRuleGivesOneMail) {
  test::SmtpSink sink;
  TEMailSender sender(Transport(), FClock);
  TEMailServerLogin login = Login(sink.Host());
  ASSERT_EQ(sender.SetLogin(login), "");
  TNotificationList notifications(FClock, "labhost");
  notifications.SetMailSender(&sender);
  notifications.UpdateSessionList({{0, "A", "Maser", 0}});
  auto rule = std::make_shared<TNotification>();
  rule->SourceIndex = 0;
  rule->Codes = {41};
  rule->EmailAddress = "ops@lab.example";
  rule->Subject = std::string(kDefaultNotificationSubject);
  notifications.Add(rule);

  // With repeat count 1 and idle time 0, each reading that yields alarm text is passed on as a
  // code-41 warning for source 0.
  TClockAlarmDefs defs(FClock);
  TClockAlarmItem item = defs.GetDefinition(1);
  item.FAlarm = true;
  defs.SetDefinition(1, item);
  defs.SetRepeatCount(1);
  defs.SetIdleTime(0);
  std::string alarm;
  std::string ok;
  // Three readings alternate, and the rule matching code 41 must turn the resulting warnings into
  // a single mail, as the subject and count checks show.
  for (double value : {10000001.0, 10000000.0, 10000001.0}) {
    defs.CheckFrequencies(std::vector{value}, alarm, ok);
    if (alarm.empty()) continue;
    TMessageItem msg;
    msg.sIndex = 0;
    msg.MsgType = TMsgType::mtWarning;
    msg.Code = 41;
    msg.Text = alarm;
    notifications.NotifyMessage(msg);
  }
  // The marker mail is sent after all notifications and must be the second recorded mail, with no
  // third. This proves that only one warning mail went out.
  EXPECT_EQ(sender.SendAndWait(Mail("marker")), "");
  const auto record = sink.WaitForMail(1);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(RecordValue(*record, "HEADER Subject"),
            "labhost  Source A Maser Frequency warning on channel 1");
  // The body must end with a millisecond timestamp line that names the code in decimal and hex,
  // and the source.
  EXPECT_TRUE(std::regex_search(
      RawBody(*record),
      std::regex(
          R"(\r\n\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} Notification\(41=0x29\) Source A Maser\r\n$)")));
  EXPECT_EQ(RecordValue(*sink.WaitForMail(2), "HEADER Subject"), "marker");
  EXPECT_EQ(sink.MailCount(), 2);
}

}  // namespace
}  // namespace zyn
