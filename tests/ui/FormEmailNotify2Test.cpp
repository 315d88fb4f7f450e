/*
 * Tests the email-notification dialog on its own, and then through the main window's command on a
 * running core. The first fixture calls Init with sessions A (index 0) and C (index 2), and drives
 * the widgets as a user would: codes are chosen per message class, and errors are read from the
 * scripted feedback. The second fixture starts a TAppCore on a temporary folder and has
 * TMailCommands open the dialog, with feedback.AnswerDialog scripting the user. It checks which
 * rules survive OK and Cancel, that rules persist across a restart, and that a once-rule sends a
 * single mail to a local SMTP sink.
 */
#include "ui/FormEmailNotify2.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTreeWidget>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "alarms/SmtpSink.h"
#include "app/AppCore.h"
#include "app/AppUi.h"
#include "platform/SmtpClient.h"
#include "support/FakeMailTransport.h"
#include "support/FakeMulti.h"
#include "support/TempFolder.h"
#include "ui/MailCommands.h"
#include "ui/support/NamedChild.h"
#include "ui/support/ScriptedUiFeedback.h"

namespace zyn {
namespace {

using ::testing::HasSubstr;

// The code row that rules with code 41 show in their Message column.
constexpr const char* kClockWarning = "W - Clock Supervisor Warning";

bool Enabled(const QWidget& dialog, const char* name) {
  return test::NamedChild<QPushButton>(dialog, name).isEnabled();
}

void Click(const QWidget& dialog, const char* name) {
  test::NamedChild<QPushButton>(dialog, name).click();
}

void SetText(const QWidget& dialog, const char* name, const std::string& text) {
  test::NamedChild<QLineEdit>(dialog, name).setText(QString::fromStdString(text));
}

// Throws when the entry is missing, so a mistyped entry fails the test instead of leaving the old
// choice.
void Choose(const QWidget& dialog, const char* name, const char* entry) {
  auto& box = test::NamedChild<QComboBox>(dialog, name);
  const int index = box.findText(entry);
  if (index < 0) throw std::runtime_error(std::string("no entry ") + entry);
  box.setCurrentIndex(index);
}

// Clicks the code row with this text, as the user does.
void ClickCode(const QWidget& dialog, const std::string& text) {
  auto& list = test::NamedChild<QListWidget>(dialog, "listCodes");
  const auto found = list.findItems(QString::fromStdString(text), Qt::MatchExactly);
  if (found.isEmpty()) throw std::runtime_error("no code row " + text);
  list.scrollToItem(found.front());
  QTest::mouseClick(list.viewport(), Qt::LeftButton, {},
                    list.visualItemRect(found.front()).center());
}

// The check state of every row of the class now shown, in row order.
std::vector<bool> ShownChecks(const QWidget& dialog) {
  const auto& list = test::NamedChild<QListWidget>(dialog, "listCodes");
  std::vector<bool> checks;
  for (int row = 0; row < list.count(); ++row) {
    checks.push_back(list.item(row)->checkState() == Qt::Checked);
  }
  return checks;
}

void SelectRule(const QWidget& dialog, int row) {
  auto& list = test::NamedChild<QTreeWidget>(dialog, "listRules");
  list.setCurrentItem(list.topLevelItem(row));
}

std::string RuleCell(const QWidget& dialog, int row, int column) {
  return test::NamedChild<QTreeWidget>(dialog, "listRules")
      .topLevelItem(row)
      ->text(column)
      .toStdString();
}

// A rule with SourceIndex -1 is shown with the source "- All -".
std::shared_ptr<TNotification> ClockRule(const std::string& address, int source) {
  auto rule = std::make_shared<TNotification>();
  rule->SourceIndex = source;
  rule->Codes = {41};
  rule->EmailAddress = address;
  rule->Subject = "Clock";
  rule->SetDisplayText();
  return rule;
}

class FormEmailNotify2Test : public ::testing::Test {
 protected:
  void SetUp() override {
    // C's index is 2 while it is second in the list, which lets tests tell session index from
    // position; the dialog is shown and events processed so clicks hit laid-out widgets.
    dialog.Init({{0, "A", "Maser", 0}, {2, "C", "", 0}}, {});
    dialog.show();
    QCoreApplication::processEvents();
  }

  test::TScriptedUiFeedback feedback;
  TFormEmailNotify2 dialog{feedback};
};

TEST_F(FormEmailNotify2Test, ShowsItsEntriesAndTheDefaultSubject) {
  EXPECT_EQ(dialog.windowTitle().toStdString(), "Email Notifications");
  EXPECT_EQ(test::NamedChild<QLineEdit>(dialog, "editSubject").text().toStdString(),
            "<ZYN Default Notification>");
  const auto entries = [this](const char* name) {
    std::vector<std::string> texts;
    const auto& box = test::NamedChild<QComboBox>(dialog, name);
    for (int i = 0; i < box.count(); ++i) texts.push_back(box.itemText(i).toStdString());
    return texts;
  };
  EXPECT_EQ(entries("comboNotify"), (std::vector<std::string>{"Once", "Always"}));
  EXPECT_EQ(entries("comboSource"), (std::vector<std::string>{"- All -", "A", "C"}));
  EXPECT_EQ(entries("comboClass"),
            (std::vector<std::string>{"Error, Warning", "Info", "Internal Hardware Error",
                                      "Internal Software Error"}));
  const struct {
    const char* Class;
    std::size_t Rows;
  } classes[] = {{"Error, Warning", 15},
                 {"Info", 18},
                 {"Internal Hardware Error", 10},
                 {"Internal Software Error", 13}};
  for (const auto& c : classes) {
    Choose(dialog, "comboClass", c.Class);
    EXPECT_EQ(ShownChecks(dialog).size(), c.Rows) << c.Class;
  }
  const auto& rules = test::NamedChild<QTreeWidget>(dialog, "listRules");
  std::vector<std::string> header;
  // Column 0 is skipped because it holds each rule's enabled check box.
  for (int column = 1; column < rules.columnCount(); ++column) {
    header.push_back(rules.headerItem()->text(column).toStdString());
  }
  EXPECT_EQ(header, (std::vector<std::string>{"Notify", "Source", "Message", "Additional",
                                              "Email Address", "Email Subject"}));
}

TEST_F(FormEmailNotify2Test, ClicksFollowTheCheckListRulesAndEnableAddAndChange) {
  Choose(dialog, "comboClass", "Internal Hardware Error");
  EXPECT_FALSE(Enabled(dialog, "buttonAdd"));
  EXPECT_FALSE(Enabled(dialog, "buttonChange"));
  EXPECT_FALSE(Enabled(dialog, "buttonRemove"));

  // Clicking the "All" row checks every row of the class and enables Add; Change also needs a
  // selected rule.
  ClickCode(dialog, "E - All Internal Hardware Errors");
  EXPECT_EQ(ShownChecks(dialog), std::vector<bool>(10, true));
  EXPECT_TRUE(Enabled(dialog, "buttonAdd"));
  EXPECT_FALSE(Enabled(dialog, "buttonChange")) << "no rule selected";

  // Unchecking one row also clears the "All" row (row 0) and the clicked row itself (row 1).
  ClickCode(dialog, "E - PLL unlocked");
  std::vector<bool> expected(10, true);
  expected[0] = false;
  expected[1] = false;
  EXPECT_EQ(ShownChecks(dialog), expected);
  ClickCode(dialog, "E - PLL unlocked");
  EXPECT_EQ(ShownChecks(dialog), std::vector<bool>(10, true)) << "the last one checks \"all\"";

  // Unchecking "All" clears the whole class, and Add turns off again.
  ClickCode(dialog, "E - All Internal Hardware Errors");
  EXPECT_EQ(ShownChecks(dialog), std::vector<bool>(10, false));
  EXPECT_FALSE(Enabled(dialog, "buttonAdd"));

  ClickCode(dialog, "E - Sync Error with GTV data");
  EXPECT_EQ(dialog.Form().Codes, std::vector<int>{32656});
  auto& list = test::NamedChild<QListWidget>(dialog, "listCodes");
  // Space on row 1 adds that row's code 32767 next to the code clicked before.
  list.setCurrentRow(1);
  QTest::keyClick(&list, Qt::Key_Space);
  EXPECT_EQ(dialog.Form().Codes, (std::vector<int>{32767, 32656})) << "the space bar toggles too";
  // Add depends on the checks of the class shown; each class keeps its own checks.
  Choose(dialog, "comboClass", "Info");
  EXPECT_FALSE(Enabled(dialog, "buttonAdd")) << "the shown class has nothing checked";
  Choose(dialog, "comboClass", "Internal Hardware Error");
  EXPECT_TRUE(Enabled(dialog, "buttonAdd")) << "each class keeps its checks";
}

TEST_F(FormEmailNotify2Test, EveryRefusedFormShowsItsTextAndAddsNothing) {
  // One code is checked before the cases, so each refusal comes from the address or the subject
  // alone.
  ClickCode(dialog, kClockWarning);
  const struct {
    std::string Address;
    std::string Subject;
    const char* Text;
  } cases[] = {
      {"", "Clock", "Email Address missing"},
      {"ops@lab.example; nobody", "Clock", "Invalid email address: nobody"},
      {"ops\x01@lab.example", "Clock", "Invalid character in Email Address"},
      {"ops@lab.example", "", "Email Subject missing"},
      {"ops@lab.example", "Clock\x01 lab", "Invalid character in Email Subject"},
  };
  for (const auto& c : cases) {
    // Cleared so that each case sees only its own message.
    feedback.Clear();
    SetText(dialog, "editAddress", c.Address);
    SetText(dialog, "editSubject", c.Subject);
    Click(dialog, "buttonAdd");
    EXPECT_EQ(feedback.Texts("error"), std::vector<std::string>{c.Text}) << c.Address;
    EXPECT_EQ(feedback.Shown().front().Title, "Email Notifications");
  }
  EXPECT_TRUE(dialog.Rules().empty());
  // This click unchecks the only code, which turns Add off.
  ClickCode(dialog, kClockWarning);
  EXPECT_FALSE(Enabled(dialog, "buttonAdd")) << "no message selected: nothing to add";
}

TEST_F(FormEmailNotify2Test, TheSourceLetterGivesTheSessionIndexNotTheListPosition) {
  SetText(dialog, "editAddress", "ops@lab.example");
  SetText(dialog, "editSubject", "Clock, lab 2");
  // "C" gives SourceIndex 2, its session index, although C is second in the Init list.
  Choose(dialog, "comboSource", "C");
  Choose(dialog, "comboNotify", "Always");
  ClickCode(dialog, kClockWarning);
  // The trailing newline adds no empty line; the Additional column joins the lines with "/".
  test::NamedChild<QPlainTextEdit>(dialog, "editLines").setPlainText("Maser hall\nCall 4711\n");
  Click(dialog, "buttonAdd");
  ASSERT_EQ(dialog.Rules().size(), 1U);
  const TNotification& rule = *dialog.Rules().front();
  EXPECT_EQ(rule.SourceIndex, 2);
  EXPECT_EQ(rule.Notify, TNotifyType::ntAlways);
  EXPECT_EQ(rule.Codes, std::vector<int>{41});
  EXPECT_EQ(rule.Lines, (std::vector<std::string>{"Maser hall", "Call 4711"}));
  const std::vector<std::string> row = {
      "Always", "C", kClockWarning, "Maser hall/Call 4711", "ops@lab.example", "Clock, lab 2"};
  // Columns 1 to 6 map to row[0] to row[5], since column 0 holds the enabled box.
  for (int column = 1; column <= 6; ++column) {
    EXPECT_EQ(RuleCell(dialog, 0, column), row[static_cast<std::size_t>(column - 1)]);
  }
}

TEST_F(FormEmailNotify2Test, ChangeKeepsTheOldRuleOnErrorAndLoadsASelectedRule) {
  // A new Init replaces both the sessions and the rules.
  dialog.Init({{0, "A", "", 0}, {2, "C", "", 0}},
              {ClockRule("a@lab.example", 2), ClockRule("b@lab.example", -1)});
  // Selecting a rule loads it into the form; source 2 shows as "C".
  SelectRule(dialog, 0);
  EXPECT_EQ(test::NamedChild<QLineEdit>(dialog, "editAddress").text().toStdString(),
            "a@lab.example");
  EXPECT_EQ(test::NamedChild<QComboBox>(dialog, "comboSource").currentText().toStdString(), "C");
  EXPECT_EQ(dialog.Form().Codes, std::vector<int>{41});
  EXPECT_TRUE(Enabled(dialog, "buttonChange"));

  const std::shared_ptr<TNotification> old = dialog.Rules()[0];
  SetText(dialog, "editSubject", "");
  // A refused change leaves the same rule object and its shown subject in place.
  Click(dialog, "buttonChange");
  EXPECT_EQ(feedback.Texts("error"), std::vector<std::string>{"Email Subject missing"});
  EXPECT_EQ(dialog.Rules()[0], old);
  EXPECT_EQ(RuleCell(dialog, 0, 6), "Clock");

  SetText(dialog, "editSubject", "Clock, lab 2");
  Choose(dialog, "comboSource", "A");
  // Choosing "A" gives SourceIndex 0, and the second rule stays untouched.
  Click(dialog, "buttonChange");
  ASSERT_EQ(dialog.Rules().size(), 2U);
  EXPECT_EQ(dialog.Rules()[0]->Subject, "Clock, lab 2");
  EXPECT_EQ(dialog.Rules()[0]->SourceIndex, 0);
  EXPECT_EQ(dialog.Rules()[1]->EmailAddress, "b@lab.example");

  SelectRule(dialog, 1);
  EXPECT_EQ(test::NamedChild<QComboBox>(dialog, "comboSource").currentText().toStdString(),
            "- All -");
  // Remove deletes the selected rule, which is the second one.
  Click(dialog, "buttonRemove");
  ASSERT_EQ(dialog.Rules().size(), 1U);
  EXPECT_EQ(dialog.Rules()[0]->EmailAddress, "a@lab.example");

  auto& enabledBox = *test::NamedChild<QTreeWidget>(dialog, "listRules").topLevelItem(0);
  // Unchecking column 0 writes straight to the rule's enabled flag.
  enabledBox.setCheckState(0, Qt::Unchecked);
  EXPECT_FALSE(dialog.Rules()[0]->enabled);
}

// The main window's half on a running application with sessions A and C.
class EmailNotificationsCommandTest : public ::testing::Test {
 protected:
  // The settings file is written only if it is missing, so a second start in the same folder reads
  // what the first core saved; extraSettings only take effect on that first write.
  std::unique_ptr<TAppCore> StartCore(std::shared_ptr<TMailTransport> transport,
                                      const std::string& extraSettings = {}) {
    if (!std::filesystem::exists(folder.File("ZYN_App.ini"))) {
      test::WriteFileBytes(folder.File("ZYN_App.ini"),
                           "INI_Version=6\r\nSessionCount=3\r\n"
                           "Session_0_OpenString=DemoData\r\nSession_0_ConnectionType=8\r\n"
                           "Session_2_OpenString=DemoData\r\nSession_2_ConnectionType=8\r\n" +
                               extraSettings);
    }
    TAppCoreOptions options;
    options.Home = folder.Path().string();
    options.SettingsFile = folder.File("ZYN_App.ini");
    options.DebugConfFile = folder.File("ZYN_DebugConf.ini");
    options.Multi = std::make_shared<test::FakeMulti>();
    options.GetVersion = [] { return std::string("20.2.9"); };
    options.SetOption = [](int) {};
    options.MailTransport = std::move(transport);
    options.Wait = [](TQV_Event&, std::int64_t) { return false; };
    auto core = std::make_unique<TAppCore>(std::move(options), ui);
    // Create returns an empty string when it succeeds.
    EXPECT_EQ(core->Create(), "");
    EXPECT_TRUE(core->LosGehts());
    return core;
  }

  // Email rules share the notification list with pop-up items, which this filters out.
  static std::vector<std::shared_ptr<TNotification>> EmailRules(TAppCore& core) {
    std::vector<std::shared_ptr<TNotification>> rules;
    for (const auto& item : core.Notifications().Items()) {
      if (item->IsEmailRule()) rules.push_back(item);
    }
    return rules;
  }

  test::TempFolder folder;
  TNullAppUi ui;
  test::TScriptedUiFeedback feedback;
};

TEST_F(EmailNotificationsCommandTest, OkKeepsSilencedPopupsAndTheSentRecordsOfUnchangedRules) {
  auto core = StartCore(std::make_shared<test::FakeMailTransport>());
  TNotificationList& notifications = core->Notifications();
  TMessageItem error;
  error.sIndex = 0;
  error.MsgType = TMsgType::mtError;
  error.Code = 32761;
  error.Text = "7FF9: 10MHz Reference Invalid";
  // A silenced pop-up, to check that OK in the dialog does not bring it back or drop it.
  notifications.AddBigMessage(error)->enabled = false;
  notifications.Add(ClockRule("a@lab.example", -1));
  notifications.Add(ClockRule("b@lab.example", -1));
  // Both rules are marked as sent for source 0 and code 41, so the test can see which records
  // survive.
  for (const auto& rule : EmailRules(*core)) rule->RecordSent(0, 41);

  TMailCommands commands(TMailCommands::HostOf(*core, nullptr, feedback));
  // The script stands in for the user on the modal dialog: it changes only the second rule's
  // subject, then presses OK.
  feedback.AnswerDialog([](QDialog& dialog) {
    SelectRule(dialog, 1);
    SetText(dialog, "editSubject", "Clock, lab 2");
    Click(dialog, "buttonChange");
    Click(dialog, "buttonOk");
    return dialog.result();
  });
  ASSERT_TRUE(commands.EmailNotifications());

  const auto rules = EmailRules(*core);
  ASSERT_EQ(rules.size(), 2U);
  EXPECT_EQ(rules[0]->EmailAddress, "a@lab.example");
  EXPECT_TRUE(rules[0]->WasSent(0, 41)) << "unchanged: A has had its mail";
  EXPECT_EQ(rules[1]->Subject, "Clock, lab 2");
  // The changed rule loses its sent records while the unchanged one keeps them.
  EXPECT_TRUE(rules[1]->SentRecords().empty()) << "a changed rule starts afresh";
  const auto popups = std::count_if(notifications.Items().begin(), notifications.Items().end(),
                                    [](const auto& item) { return !item->IsEmailRule(); });
  EXPECT_EQ(popups, 1);
  for (const auto& item : notifications.Items()) {
    if (!item->IsEmailRule()) {
      EXPECT_FALSE(item->enabled) << "the silenced pop-up stays silent";
    }
  }

  // Cancel makes the command return false and leaves the same rule objects in place.
  feedback.AnswerDialog([](QDialog&) { return static_cast<int>(QDialog::Rejected); });
  EXPECT_FALSE(commands.EmailNotifications());
  EXPECT_EQ(EmailRules(*core), rules) << "Cancel changes nothing";
  core->Close();
}

TEST_F(EmailNotificationsCommandTest,
       AOnceRuleMadeInTheDialogMailsBothRecipientsOnceAfterARestart) {
  test::SmtpSink sink;
  // Each start needs its own transport, because StartCore moves the one it gets into the core's
  // options.
  const auto transport = [] {
    TSmtpOptions options;
    options.ConnectTimeoutMs = 2000;
    options.TransferTimeoutMs = 4000;
    options.LocalName = "zyn-test";
    return MakeSmtpTransport(options);
  };
  // These settings point mail at the sink; they are written only on the first start.
  const std::string account = "eMail_isDefault=False\r\neMail_Config_Host=" + sink.Host() +
                              "\r\neMail_Config_Sender=zyn@lab.example\r\n";
  {
    auto core = StartCore(transport(), account);
    TMailCommands commands(TMailCommands::HostOf(*core, nullptr, feedback));
    feedback.AnswerDialog([](QDialog& dialog) {
      SetText(dialog, "editAddress", "ops@lab.example; boss@lab.example");
      SetText(dialog, "editSubject", "Clock, lab 2");
      Choose(dialog, "comboSource", "A");
      Choose(dialog, "comboNotify", "Once");
      ClickCode(dialog, kClockWarning);
      Click(dialog, "buttonAdd");
      Click(dialog, "buttonOk");
      return dialog.result();
    });
    ASSERT_TRUE(commands.EmailNotifications());
    core->Close();
  }

  // The second core reads the settings saved by the first, including the new rule.
  auto core = StartCore(transport());
  const auto rules = EmailRules(*core);
  ASSERT_EQ(rules.size(), 1U);
  EXPECT_EQ(rules[0]->SourceIndex, 0);
  EXPECT_EQ(rules[0]->Codes, std::vector<int>{41});
  EXPECT_EQ(rules[0]->Subject, "Clock, lab 2");
  EXPECT_EQ(rules[0]->Notify, TNotifyType::ntOnce);

  // A warning from source 2 does not match the rule for source 0 and sends nothing.
  core->Messages().AddWarning(2, 41, 0, "Clock warning channel 1");
  for (const char* text : {"Clock warning channel 1", "Clock warning channel 2"}) {
    // Two matching warnings from source 0; the once-rule mails on the first and is then disabled.
    core->Messages().AddWarning(0, 41, 0, text);
  }
  EXPECT_FALSE(rules[0]->enabled) << "a once-rule for one source and code is done";
  const auto record = sink.WaitForMail(1);
  ASSERT_TRUE(record.has_value());
  // Both addresses from one address field become recipients of a single mail.
  EXPECT_THAT(*record, HasSubstr("RCPT TO: ops@lab.example\nRCPT TO: boss@lab.example\n"));
  EXPECT_THAT(*record, HasSubstr("HEADER Subject: Clock, lab 2\n"));
  EXPECT_THAT(*record, HasSubstr("Clock warning channel 1"));
  // The pause gives a second mail time to arrive, which must not happen.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(sink.MailCount(), 1);
  core->Close();
}

}  // namespace
}  // namespace zyn
