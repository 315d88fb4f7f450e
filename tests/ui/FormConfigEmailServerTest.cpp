/*
 * Tests the email server dialog and the command that stores its account. The dialog gets scripted
 * feedback, a fake clock and a mail transport: either a fake that can hold a mail, or a real SMTP
 * transport aimed at a local sink. A test mail finishes asynchronously. While TestMailPending is
 * set, Send is disabled, and the outcome box appears only once events run, hence
 * ProcessEventsUntil. Rejecting the dialog while a mail is pending must end it without any box.
 * The command tests run against an application core in a temporary folder and reload the saved
 * settings from disk.
 */
#include "ui/FormConfigEmailServer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QThread>
#include <cctype>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "alarms/SmtpSink.h"
#include "app/AppCore.h"
#include "app/AppUi.h"
#include "base/EMailServerLogin.h"
#include "base/ZYNSettings.h"
#include "platform/SmtpClient.h"
#include "support/FakeClock.h"
#include "support/FakeMailTransport.h"
#include "support/FakeMulti.h"
#include "support/TempFolder.h"
#include "ui/MailCommands.h"
#include "ui/support/NamedChild.h"
#include "ui/support/ScriptedUiFeedback.h"

namespace zyn {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Lets the dialog's timer run until `condition` holds; false after `limitMs`.
template <typename Condition>
bool ProcessEventsUntil(Condition condition, int limitMs = 20000) {
  // Checks the condition before each round, so a condition that already holds returns at once.
  // Each round handles up to 10 ms of events, then sleeps 2 ms.
  QElapsedTimer elapsed;
  elapsed.start();
  while (!condition()) {
    if (elapsed.elapsed() > limitMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(2);
  }
  return true;
}

class FormConfigEmailServerTest : public ::testing::Test {
 protected:
  // A real SMTP transport with a 2 s connect timeout. transferMs is raised for the silent-server
  // case, and a non-empty caFile passes the test certificate for TLS.
  static std::shared_ptr<TMailTransport> Transport(const std::string& caFile = {},
                                                   std::int64_t transferMs = 4000) {
    TSmtpOptions options;
    options.ConnectTimeoutMs = 2000;
    options.TransferTimeoutMs = transferMs;
    options.CaFile = caFile;
    options.LocalName = "zyn-test";
    return MakeSmtpTransport(options);
  }

  // The dialog is shown so clicks and enabled states act on a live window.
  std::unique_ptr<TFormConfigEmailServer> Dialog(std::shared_ptr<TMailTransport> transport) {
    auto dialog = std::make_unique<TFormConfigEmailServer>(feedback, std::move(transport), clock);
    dialog->show();
    return dialog;
  }

  static void SendTo(TFormConfigEmailServer& dialog, const std::string& address) {
    test::NamedChild<QLineEdit>(dialog, "editTestAddress").setText(QString::fromStdString(address));
    test::NamedChild<QPushButton>(dialog, "buttonSend").click();
  }

  // The first box the test mail brought.
  std::string TestMailBox(TFormConfigEmailServer& dialog) {
    // Waits up to 20 s for the outcome box. By then the pending flag must be cleared and Send
    // enabled again. If no box appeared, an empty string comes back.
    EXPECT_TRUE(ProcessEventsUntil([this] { return !feedback.Shown().empty(); }));
    EXPECT_FALSE(dialog.TestMailPending());
    EXPECT_TRUE(test::NamedChild<QPushButton>(dialog, "buttonSend").isEnabled());
    return feedback.Shown().empty() ? std::string() : feedback.Shown().front().Text;
  }

  test::TScriptedUiFeedback feedback;
  test::FakeClock clock;
};

// As these tests use SetForm, its six fields are UseDefault, host, AuthNeeded, user, password and
// sender address. UseDefault disables the server group, and the auth box gates the login fields.
// Form() returns the password typed earlier, even though the login fields were disabled while it
// was set.
TEST_F(FormConfigEmailServerTest, TheBoxesEnableTheirFieldsAndThePortIsFixed) {
  auto dialog = Dialog(std::make_shared<test::FakeMailTransport>());
  EXPECT_EQ(dialog->windowTitle().toStdString(), "Configure Email Server");
  const QLineEdit& port = test::NamedChild<QLineEdit>(*dialog, "editPort");
  EXPECT_EQ(port.text().toStdString(), "25");
  EXPECT_TRUE(port.isReadOnly());

  dialog->SetForm({true, "smtp.lab", false, "zyn", "pw", ""});
  EXPECT_FALSE(test::NamedChild<QGroupBox>(*dialog, "groupServer").isEnabled());
  test::NamedChild<QCheckBox>(*dialog, "checkUseDefault").click();
  EXPECT_TRUE(test::NamedChild<QGroupBox>(*dialog, "groupServer").isEnabled());
  for (const char* name : {"editUser", "editPassword", "checkShowPassword"}) {
    EXPECT_FALSE(test::NamedChild<QWidget>(*dialog, name).isEnabled()) << name;
  }
  test::NamedChild<QCheckBox>(*dialog, "checkAuth").click();
  for (const char* name : {"editUser", "editPassword", "checkShowPassword"}) {
    EXPECT_TRUE(test::NamedChild<QWidget>(*dialog, name).isEnabled()) << name;
  }
  const TMailServerForm form = dialog->Form();
  EXPECT_FALSE(form.UseDefault);
  EXPECT_TRUE(form.AuthNeeded);
  EXPECT_EQ(form.Password, "pw");
}

// An empty host or a blank address (" " counts as missing) gives the matching error box. The sink
// receives no mail over both cases.
TEST_F(FormConfigEmailServerTest, AMissingHostOrAddressIsShownAndNothingIsSent) {
  test::SmtpSink sink;
  const struct {
    std::string Host;
    std::string Address;
    const char* Text;
  } cases[] = {{"", "ops@lab.example", "SMTP Host name missing"},
               {sink.Host(), " ", "Email Address missing"}};
  for (const auto& c : cases) {
    feedback.Clear();
    auto dialog = Dialog(Transport());
    dialog->SetForm({false, c.Host, false, "", "", ""});
    SendTo(*dialog, c.Address);
    EXPECT_EQ(TestMailBox(*dialog), c.Text);
    EXPECT_EQ(feedback.Texts("error"), std::vector<std::string>{c.Text});
  }
  EXPECT_EQ(sink.MailCount(), 0);
}

// The sink records the envelope and headers line by line, then the body after a blank CRLF line.
// The form's sender address becomes MAIL FROM.
TEST_F(FormConfigEmailServerTest, TheTestMailArrivesAndOkIsShown) {
  test::SmtpSink sink;
  auto dialog = Dialog(Transport());
  dialog->SetForm({false, sink.Host(), false, "", "", "zyn@lab.example"});
  SendTo(*dialog, "ops@lab.example");
  EXPECT_EQ(TestMailBox(*dialog), "Test Email Server Configuration: Ok");
  EXPECT_EQ(feedback.Texts("information"),
            std::vector<std::string>{"Test Email Server Configuration: Ok"});
  const auto record = sink.WaitForMail(1);
  ASSERT_TRUE(record.has_value());
  EXPECT_THAT(*record, HasSubstr("MAIL FROM: zyn@lab.example\n"));
  EXPECT_THAT(*record, HasSubstr("RCPT TO: ops@lab.example\n"));
  EXPECT_THAT(*record, HasSubstr("HEADER Subject: Test EMail\n"));
  EXPECT_THAT(*record, HasSubstr("\r\n\r\nTest email\r\nTest outgoing email server configuration"));
}

// The sink requires STARTTLS with the test certificate and a login, and the transport receives
// that certificate as its CA file. The wrong password yields a box starting "send eMail failed: ".
// The right one delivers, so the sink ends with exactly one mail.
TEST_F(FormConfigEmailServerTest, AWrongLoginPasswordGivesTheFailureText) {
  const test::TestCertificate certificate;
  test::SmtpSink sink(
      {"--starttls", certificate.Cert(), certificate.Key(), "--auth", "zyn:secret"});
  const struct {
    const char* Password;
    bool Delivered;
  } cases[] = {{"wrong", false}, {"secret", true}};
  for (const auto& c : cases) {
    feedback.Clear();
    auto dialog = Dialog(Transport(certificate.Cert()));
    dialog->SetForm({false, sink.Host(), true, "zyn", c.Password, ""});
    SendTo(*dialog, "ops@lab.example");
    const std::string text = TestMailBox(*dialog);
    if (c.Delivered) {
      EXPECT_EQ(text, "Test Email Server Configuration: Ok");
    } else {
      EXPECT_THAT(text, StartsWith("send eMail failed: "));
      EXPECT_EQ(feedback.Texts("error"), std::vector<std::string>{text});
    }
  }
  EXPECT_EQ(sink.MailCount(), 1);
}

// The sink never answers, and the 60 s transfer timeout keeps the mail pending. Meanwhile Send is
// disabled, but the show-password box still switches the echo mode. Cancel must end the pending
// mail within 10 s, set Rejected and leave no box behind.
TEST_F(FormConfigEmailServerTest, ASilentServerKeepsTheDialogUsableAndCancelShowsNoBox) {
  test::SmtpSink sink({"--misbehave", "silent"});
  auto dialog = Dialog(Transport({}, 60000));
  dialog->SetForm({false, sink.Host(), true, "zyn", "secret", ""});
  SendTo(*dialog, "ops@lab.example");
  ASSERT_TRUE(dialog->TestMailPending());
  EXPECT_FALSE(test::NamedChild<QPushButton>(*dialog, "buttonSend").isEnabled());
  QCoreApplication::processEvents();

  QLineEdit& password = test::NamedChild<QLineEdit>(*dialog, "editPassword");
  EXPECT_EQ(password.echoMode(), QLineEdit::Password);
  test::NamedChild<QCheckBox>(*dialog, "checkShowPassword").click();
  EXPECT_EQ(password.echoMode(), QLineEdit::Normal);

  const auto start = std::chrono::steady_clock::now();
  test::NamedChild<QPushButton>(*dialog, "buttonCancel").click();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(dialog->result(), QDialog::Rejected);
  EXPECT_FALSE(dialog->TestMailPending());
  // The condition never holds, so events run for the full 200 ms, which gives any late result box
  // time to appear.
  ProcessEventsUntil([] { return false; }, 200);
  EXPECT_TRUE(feedback.Shown().empty());
}

// Twenty dialogs share one holding fake transport. Even rounds wait until the transport holds the
// mail before reject(), and odd rounds reject at once, so cancellation is tried on both sides of
// that point. Afterwards there are no boxes and no deliveries.
TEST_F(FormConfigEmailServerTest, ClosingDuringAHeldTestMailNeverShowsABox) {
  auto transport = std::make_shared<test::FakeMailTransport>();
  transport->Hold();
  for (int round = 0; round < 20; ++round) {
    auto dialog = Dialog(transport);
    dialog->SetForm({false, "smtp.lab.example", false, "", "", ""});
    SendTo(*dialog, "ops@lab.example");
    if (round % 2 == 0) {
      ASSERT_TRUE(transport->WaitUntilHolding());
    }
    dialog->reject();
    EXPECT_FALSE(dialog->TestMailPending()) << round;
  }
  ProcessEventsUntil([] { return false; }, 100);
  EXPECT_TRUE(feedback.Shown().empty());
  EXPECT_TRUE(transport->Delivered().empty());
}

// The main window's half: the stored account fills the dialog, "Ok" goes to the application.
class MailServerCommandTest : public ::testing::Test {
 protected:
  // A core on the temp folder, with fakes for the multi interface, mail transport and event waits
  // and a fixed version string. Create returns an empty string on success.
  std::unique_ptr<TAppCore> StartCore() {
    TAppCoreOptions options;
    options.Home = folder.Path().string();
    options.SettingsFile = folder.File("ZYN_App.ini");
    options.DebugConfFile = folder.File("ZYN_DebugConf.ini");
    options.Multi = std::make_shared<test::FakeMulti>();
    options.GetVersion = [] { return std::string("20.2.9"); };
    options.SetOption = [](int) {};
    options.MailTransport = std::make_shared<test::FakeMailTransport>();
    options.Wait = [](TQV_Event&, std::int64_t) { return false; };
    auto core = std::make_unique<TAppCore>(std::move(options), ui);
    EXPECT_EQ(core->Create(), "");
    return core;
  }

  test::TempFolder folder;
  TNullAppUi ui;
  test::TScriptedUiFeedback feedback;
};

// The fresh core opens the dialog with UseDefault on. The first Ok, with an empty host, is refused
// and the dialog stays open. The second, with host:port and a sender, is accepted. The stored
// password holds only digits and A–F, yet a reload returns the typed password with auth off. The
// second opening shows the stored values and is rejected. ScriptUsedUp confirms both scripted
// answers were used.
TEST_F(MailServerCommandTest, OkStoresAnUncheckedLoginThatSurvivesAReload) {
  auto core = StartCore();
  TMailCommands commands(TMailCommands::HostOf(*core, nullptr, feedback));
  feedback.AnswerDialog([](QDialog& dialog) {
    auto& form = dynamic_cast<TFormConfigEmailServer&>(dialog);
    EXPECT_TRUE(form.Form().UseDefault);
    form.SetForm({false, "", false, "zyn", "Geheim-42", ""});
    test::NamedChild<QPushButton>(form, "buttonOk").click();
    EXPECT_NE(form.result(), QDialog::Accepted);
    form.SetForm({false, "smtp.lab.example:2525", false, "zyn", "Geheim-42", "lab@lab.example"});
    test::NamedChild<QPushButton>(form, "buttonOk").click();
    return form.result();
  });
  ASSERT_TRUE(commands.ConfigEmailServer());
  EXPECT_EQ(feedback.Texts("error"), std::vector<std::string>{"SMTP Host name missing"});
  // The sender address from the form becomes the notifications' sender name.
  EXPECT_EQ(core->Notifications().SenderName(), "lab@lab.example");

  const std::string pass = core->Settings().FindValue("eMail_Config_Pass").value_or("");
  ASSERT_FALSE(pass.empty());
  for (const char c : pass) {
    EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F')) << pass;
  }
  ASSERT_TRUE(core->Settings().SaveSettings());

  // A separate settings object reads the saved file, so these values come from disk and not from
  // the running core.
  TZYNSettings reloaded({folder.File("ZYN_App.ini"), folder.Path().string() + "/"});
  EXPECT_FALSE(reloaded.MailIsDefault());
  TEMailServerLogin* login = reloaded.MailConfigLogin();
  ASSERT_NE(login, nullptr);
  EXPECT_FALSE(login->FAuthNeeded);
  EXPECT_EQ(login->Password(), "Geheim-42");

  feedback.AnswerDialog([](QDialog& dialog) {
    const TMailServerForm form = dynamic_cast<TFormConfigEmailServer&>(dialog).Form();
    EXPECT_FALSE(form.UseDefault);
    EXPECT_EQ(form.Host, "smtp.lab.example:2525");
    EXPECT_FALSE(form.AuthNeeded);
    EXPECT_EQ(form.Password, "Geheim-42");
    return static_cast<int>(QDialog::Rejected);
  });
  EXPECT_FALSE(commands.ConfigEmailServer());
  EXPECT_TRUE(feedback.ScriptUsedUp());
}

}  // namespace
}  // namespace zyn
