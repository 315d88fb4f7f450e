/*
 * Checks the mail-server rules: sending a test mail, turning the server form into a login, and
 * applying that form to settings, the mail sender and the notification list. A FakeClock and a
 * FakeMailTransport are handed in where the code takes a clock and a transport. The transport
 * counts attempts, records each delivered mail with its account, and can be scripted to fail.
 */
#include "alarms/MailServerRules.h"

#include <gtest/gtest.h>

#include "alarms/NotificationList.h"
#include "base/EMailServerLogin.h"
#include "base/ZYNSettings.h"
#include "support/FakeClock.h"
#include "support/FakeMailTransport.h"

namespace zyn {
namespace {

class MailServerRulesTest : public ::testing::Test {
 protected:
  test::FakeClock FClock;
  std::shared_ptr<test::FakeMailTransport> FTransport = std::make_shared<test::FakeMailTransport>();
};

TEST_F(MailServerRulesTest, TheTestMailNeedsHostAndAddressAndSaysHowItWent) {
  TEMailServerLogin login;
  // The host is checked before the address, and a blank address counts as missing. Neither failure
  // reaches the transport, as the zero attempt count shows.
  EXPECT_EQ(SendTestMail(login, "ops@lab.example", FTransport, FClock), "SMTP Host name missing");
  login.FHost = "smtp.lab.example";
  EXPECT_EQ(SendTestMail(login, " ", FTransport, FClock), "Email Address missing");
  EXPECT_EQ(FTransport->Attempts(), 0);

  // Success returns a status line, not an empty string, so callers can show it.
  EXPECT_EQ(SendTestMail(login, "ops@lab.example", FTransport, FClock),
            "Test Email Server Configuration: Ok");
  const auto delivered = FTransport->Delivered();
  ASSERT_EQ(delivered.size(), 1U);
  EXPECT_NE(delivered[0].Mail.Data.find("Subject: Test EMail\r\n"), std::string::npos);
  EXPECT_NE(delivered[0].Mail.Data.find(
                "\r\n\r\nTest email\r\nTest outgoing email server configuration\r\n"),
            std::string::npos);

  // The scripted failure text comes back after the "send eMail failed: " prefix.
  FTransport->Script({{false, false, "Login denied"}});
  EXPECT_EQ(SendTestMail(login, "ops@lab.example", FTransport, FClock),
            "send eMail failed: Login denied");
  EXPECT_EQ(SendTestMail(login, "nobody", FTransport, FClock), "Invalid email address: nobody");
}

TEST_F(MailServerRulesTest, TheFormIsCheckedBeforeAnythingChanges) {
  struct BadCase {
    TMailServerForm Form;
    const char* Error;
  };
  // Each row breaks one field: a blank host, CR LF in the host, a port above 65535, a newline in
  // the account, or a sender that is no address.
  const BadCase cases[] = {
      {{false, " ", false, "", "", ""}, "SMTP Host name missing"},
      {{false, "smtp.lab\r\n", false, "", "", ""}, "Invalid character in SMTP Host"},
      {{false, "smtp.lab:99999", false, "", "", ""}, "Invalid SMTP host: smtp.lab:99999"},
      {{false, "smtp.lab", true, "zyn\n", "pw", ""}, "Invalid character in Account Name"},
      {{false, "smtp.lab", false, "", "", "sender"}, "Invalid email address: sender"},
  };
  for (const BadCase& c : cases) EXPECT_EQ(BuildMailServerLogin(c.Form).Error, c.Error);
  const TMailServerResult built =
      BuildMailServerLogin({false, "smtps://smtp.lab", true, "zyn", "pw", ""});
  ASSERT_NE(built.Login, nullptr);
  EXPECT_EQ(built.Login->FeMailSender, std::string(kBuiltInMailSender));
  EXPECT_NE(built.Login->CryptPassword(), "pw");
}

TEST_F(MailServerRulesTest, OkStoresTheAccountAndHandsItToSenderAndNotifications) {
  TZYNSettings settings({});
  TEMailSender sender(FTransport, FClock);
  TNotificationList notifications(FClock, "host");
  const TMailServerForm form{false, "smtp.lab.example:2525", true, "zyn", "pw", "zyn@lab.example"};
  // On success the host with its port goes into settings and MailIsDefault is cleared. The list
  // and the sender both take the new sender address.
  ASSERT_EQ(ApplyMailServerForm(form, settings, sender, notifications), "");
  EXPECT_FALSE(settings.MailIsDefault());
  EXPECT_EQ(settings.FindValue("eMail_Config_Host"), "smtp.lab.example:2525");
  EXPECT_EQ(notifications.SenderName(), "zyn@lab.example");
  EXPECT_EQ(sender.MailSender(), "zyn@lab.example");
  // A later mail uses the new account: the transport sees the host with its port and the plain
  // password, so the password is decrypted before use.
  ASSERT_EQ(
      sender.SendAndWait(TEMailSender::GeneratePlainEmail("zyn@lab.example", "a@x.org", {}, "s")),
      "");
  EXPECT_EQ(FTransport->Delivered().back().Account.Host, "smtp.lab.example:2525");
  EXPECT_EQ(FTransport->Delivered().back().Account.Password, "pw");

  // Switching back to the default gives notifications the built-in sender name and makes
  // ActiveMailLogin return the default login.
  TMailServerForm useDefault = form;
  useDefault.UseDefault = true;
  ASSERT_EQ(ApplyMailServerForm(useDefault, settings, sender, notifications), "");
  EXPECT_EQ(notifications.SenderName(), std::string(kBuiltInMailSender));
  EXPECT_EQ(ActiveMailLogin(settings), settings.MailDefaultLogin());
}

TEST_F(MailServerRulesTest, WithoutAStoredAccountTheBuiltInOneServes) {
  TZYNSettings settings({});
  settings.SetMailIsDefault(false);
  // With no account stored the flag is not enough: ActiveMailLogin returns the default login and
  // also sets MailIsDefault back to true.
  EXPECT_EQ(ActiveMailLogin(settings), settings.MailDefaultLogin());
  EXPECT_TRUE(settings.MailIsDefault());
}

}  // namespace
}  // namespace zyn
