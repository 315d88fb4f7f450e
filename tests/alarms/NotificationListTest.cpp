/*
 * Checks TNotificationList, which holds e-mail rules and pop-up entries side by side.
 * NotifyMessage matches a message against each rule by source, class and code and hands mails to
 * the TEMailSender. It may also create or replace a pop-up entry linked from the message, calling
 * the hook unless the entry is disabled or the message came via a worker thread;
 * ShowNewestDeferredPopup shows such entries later. SaveSettings and ReadSettings carry both
 * kinds, and UpdateSessionList drops rules of sessions that are gone.
 */
#include "alarms/NotificationList.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "alarms/App_eMail.h"
#include "alarms/BigMessageRules.h"
#include "base/App_Settings.h"
#include "base/EMailServerLogin.h"
#include "support/CapturingLogger.h"
#include "support/FakeClock.h"
#include "support/FakeMailTransport.h"

namespace zyn {
namespace {

constexpr std::string_view kAddress = "ops@lab.example";

std::shared_ptr<TNotification> Rule(TNotifyType notify, int source, TNotifyClass notifyClass,
                                    std::vector<int> codes, std::string subject = "Lab alarm") {
  auto rule = std::make_shared<TNotification>();
  rule->Notify = notify;
  rule->SourceIndex = source;
  rule->NotifyClass = notifyClass;
  rule->Codes = std::move(codes);
  rule->EmailAddress = kAddress;
  rule->Subject = std::move(subject);
  return rule;
}

TMessageItem Message(int source, TMsgType type, int code, std::string text = "message") {
  TMessageItem msg;
  msg.sIndex = source;
  msg.MsgType = type;
  msg.Code = code;
  msg.Text = std::move(text);
  return msg;
}

// FList is declared after FSender, so it is destroyed first and the sender pointer it gets refers
// to a live sender throughout.
class NotificationListTest : public ::testing::Test {
 protected:
  NotificationListTest() {
    FList.SetMailSender(&FSender);
    FList.SetPopupHook(
        [this](const std::weak_ptr<TNotification>& entry) { FPopups.push_back(entry); });
    FList.UpdateSessionList({{0, "A", "Counter 1", 0x0000FF00}, {1, "B", "", 0x00FF0000}});
  }

  // Mails the sender took; it queues synchronously, so no waiting is needed.
  std::size_t Mails() const { return FSender.Counts().Accepted; }
  // Counts the mails one message made from the sender's accepted count before and after.
  std::size_t Notify(TMessageItem msg) {
    const std::size_t before = Mails();
    FList.NotifyMessage(msg);
    return Mails() - before;
  }
  std::vector<std::shared_ptr<TNotification>> BigEntries() const {
    std::vector<std::shared_ptr<TNotification>> entries;
    for (const auto& item : FList.Items()) {
      if (!item->IsEmailRule()) entries.push_back(item);
    }
    return entries;
  }

  // The 123 milliseconds appear in the time stamp of every mail body.
  test::FakeClock FClock{EncodeDateTime({2026, 5, 6, 7, 8, 9, 123})};
  test::CapturingLogger FLog{FClock};
  std::shared_ptr<test::FakeMailTransport> FTransport = std::make_shared<test::FakeMailTransport>();
  TEMailSender FSender{FTransport, FClock};
  TNotificationList FList{FClock, "labhost", FLog.Id()};
  std::vector<std::weak_ptr<TNotification>> FPopups;
};

TEST_F(NotificationListTest, AOnceRuleForOneSourceAndOneCodeSendsOneMailAndEnds) {
  const auto rule = Rule(TNotifyType::ntOnce, 0, TNotifyClass::ncErrorWarning, {41});
  FList.Add(rule);
  EXPECT_EQ(Notify(Message(1, TMsgType::mtWarning, 41)), 0U) << "another source";
  EXPECT_EQ(Notify(Message(0, TMsgType::mtWarning, 43)), 0U) << "another code";
  EXPECT_EQ(Notify(Message(0, TMsgType::mtWarning, 41)), 1U);
  // After its one accepted mail, a once rule disables itself and later matches send nothing.
  EXPECT_FALSE(rule->enabled);
  EXPECT_EQ(Notify(Message(0, TMsgType::mtWarning, 41)), 0U);
}

TEST_F(NotificationListTest, AOnceRuleCountsOnlyMailsTheSenderTook) {
  const auto rule = Rule(TNotifyType::ntOnce, 0, TNotifyClass::ncErrorWarning, {41});
  // The sender refuses the address, so the rule keeps running, records no send and logs the
  // reason. Once the address is valid, the next match mails and ends the rule.
  rule->EmailAddress = "nobody";
  FList.Add(rule);
  EXPECT_EQ(Notify(Message(0, TMsgType::mtWarning, 41)), 0U);
  EXPECT_TRUE(rule->enabled);
  EXPECT_TRUE(rule->SentRecords().empty());
  EXPECT_TRUE(
      FLog.HasLine("TNotificationList.NotifyMessage mail not sent: Invalid email address: nobody"));
  rule->EmailAddress = kAddress;
  EXPECT_EQ(Notify(Message(0, TMsgType::mtWarning, 41)), 1U);
  EXPECT_FALSE(rule->enabled);
}

TEST_F(NotificationListTest, AOnceRuleForAllSourcesEndsWhenEverySessionHasSent) {
  // Source -1 covers every source, and the rule remembers which sources have sent. A repeat from A
  // sends nothing, and a kLoggerSource message mails but does not count, so only B's mail
  // completes both sessions.
  const auto rule = Rule(TNotifyType::ntOnce, -1, TNotifyClass::ncErrorWarning, {41});
  FList.Add(rule);
  EXPECT_EQ(Notify(Message(0, TMsgType::mtWarning, 41)), 1U);
  EXPECT_EQ(Notify(Message(0, TMsgType::mtWarning, 41)), 0U);
  EXPECT_EQ(Notify(Message(kLoggerSource, TMsgType::mtWarning, 41)), 1U);
  EXPECT_TRUE(rule->enabled) << "the program is no session";
  EXPECT_EQ(Notify(Message(1, TMsgType::mtWarning, 41)), 1U);
  EXPECT_FALSE(rule->enabled);
}

TEST_F(NotificationListTest, AOnceRuleForAllCodesEndsWhenTheClassIsComplete) {
  // -3 is the ncHW all code, so the rule ends only when each code of the class has mailed once
  // from source 1.
  const auto rule = Rule(TNotifyType::ntOnce, 1, TNotifyClass::ncHW, {-3});
  FList.Add(rule);
  const auto codes = CatalogueOf(TNotifyClass::ncHW).subspan(1);
  for (std::size_t i = 0; i < codes.size(); ++i) {
    EXPECT_TRUE(rule->enabled) << i;
    EXPECT_EQ(Notify(Message(1, TMsgType::mtError, codes[i].Code)), 1U) << codes[i].Text;
    EXPECT_EQ(Notify(Message(1, TMsgType::mtError, codes[i].Code)), 0U) << "sent before";
  }
  EXPECT_FALSE(rule->enabled);
}

TEST_F(NotificationListTest, AnAlwaysRuleForAllInfosMailsEveryInfoOfItsSource) {
  // The all-info code -2 matches any info of source 1, even code 4711, but no other source or
  // type, and it never ends the rule.
  FList.Add(Rule(TNotifyType::ntAlways, 1, TNotifyClass::ncInfo, {-2}));
  EXPECT_EQ(Notify(Message(1, TMsgType::mtInfo, 71)), 1U);
  EXPECT_EQ(Notify(Message(1, TMsgType::mtInfo, 71)), 1U);
  EXPECT_EQ(Notify(Message(1, TMsgType::mtInfo, 4711)), 1U) << "any code of an info";
  EXPECT_EQ(Notify(Message(0, TMsgType::mtInfo, 71)), 0U);
  EXPECT_EQ(Notify(Message(1, TMsgType::mtWarning, 41)), 0U);
}

TEST_F(NotificationListTest, OneMessageGivesOneMailPerRuleEvenWhenSeveralCodesMatch) {
  // Both -1 and 41 match code 41, yet one mail goes out.
  FList.Add(Rule(TNotifyType::ntAlways, -1, TNotifyClass::ncErrorWarning, {-1, 41}));
  EXPECT_EQ(Notify(Message(0, TMsgType::mtWarning, 41)), 1U);
}

TEST_F(NotificationListTest, TheMailCarriesTextLinesTimeCodeAndSource) {
  // With this subject, the mail subject is built from host, source letter, session name and the
  // message text with control characters blanked. The body holds the message, the rule's lines,
  // then the time with milliseconds, the code in decimal and hex (41 = 0x29) and the source.
  auto rule = Rule(TNotifyType::ntAlways, -1, TNotifyClass::ncErrorWarning, {41},
                   std::string(kDefaultNotificationSubject));
  rule->Lines = {"Check the maser", "Room 12"};
  FList.Add(rule);
  ASSERT_EQ(Notify(Message(0, TMsgType::mtWarning, 41, "Frequency warning\r\non channel 3")), 1U);
  ASSERT_EQ(Notify(Message(1, TMsgType::mtWarning, 41, "Frequency warning on channel 1")), 1U);
  // Acceptance is synchronous, but delivery may finish later, so both mails are awaited before
  // reading.
  ASSERT_TRUE(FTransport->WaitForDeliveries(2));
  const std::string first = FTransport->Delivered()[0].Mail.Data;
  EXPECT_NE(first.find("Subject: labhost  Source A Counter 1 Frequency warning  on channel 3\r\n"),
            std::string::npos)
      << first;
  EXPECT_NE(first.find("\r\n\r\nFrequency warning\r\non channel 3\r\nCheck the maser\r\nRoom 12\r\n"
                       "2026-05-06 07:08:09.123 Notification(41=0x29) Source A Counter 1\r\n"),
            std::string::npos)
      << first;
  EXPECT_EQ(FTransport->Delivered()[0].Mail.From, std::string(kBuiltInMailSender));
  const std::string second = FTransport->Delivered()[1].Mail.Data;
  // Session B has no name, so nothing follows its letter.
  EXPECT_NE(second.find("Notification(41=0x29) Source B\r\n"), std::string::npos) << second;
}

TEST_F(NotificationListTest, APopupComesForErrorsChosenWarningsAndChosenInfos) {
  struct PopupCase {
    TMsgType Type;
    int Code;
    bool Entry;
    bool Shown;
  };
  // Shown means NotifyMessage returned true and the hook ran once, and Entry means the message got
  // a link. Both errors pop up, even 111, which is in no catalogue. Warning 17 gets a disabled
  // entry, info 71 gets none, and info 32760 pops up.
  const PopupCase cases[] = {
      {TMsgType::mtError, 31, true, true},   {TMsgType::mtWarning, 17, true, false},
      {TMsgType::mtWarning, 41, true, true}, {TMsgType::mtWarning, 115, true, true},
      {TMsgType::mtInfo, 71, false, false},  {TMsgType::mtInfo, 32760, true, true},
      {TMsgType::mtError, 111, true, true},
  };
  for (const PopupCase& c : cases) {
    TMessageItem msg = Message(0, c.Type, c.Code);
    const std::size_t popups = FPopups.size();
    EXPECT_EQ(FList.NotifyMessage(msg), c.Shown) << c.Code;
    EXPECT_EQ(FPopups.size() - popups, c.Shown ? 1U : 0U) << c.Code;
    EXPECT_EQ(!msg.Link.expired(), c.Entry) << c.Code;
    if (c.Entry) {
      EXPECT_EQ(msg.Link.lock()->enabled, c.Shown) << c.Code;
    }
  }
}

TEST_F(NotificationListTest, ASilencedPopupStaysSilentForTheSameMessage) {
  TMessageItem first = Message(0, TMsgType::mtError, 31, "Data loss");
  ASSERT_TRUE(FList.NotifyMessage(first));
  SetPopupEnabled(first.Link, false);
  TMessageItem again = Message(0, TMsgType::mtError, 31, "Data loss");
  // The same source, code and text replace the silenced entry and inherit its disabled flag, so no
  // pop-up follows and the old link expires.
  EXPECT_FALSE(FList.NotifyMessage(again));
  EXPECT_EQ(BigEntries().size(), 1U) << "the old entry is replaced";
  EXPECT_TRUE(first.Link.expired());
  EXPECT_FALSE(again.Link.lock()->enabled);
  // Another source makes a separate entry, which pops up.
  TMessageItem otherSource = Message(1, TMsgType::mtError, 31, "Data loss");
  EXPECT_TRUE(FList.NotifyMessage(otherSource));
}

TEST_F(NotificationListTest, APopupOfAWorkerThreadWaitsForTheDisplayTickAndALinkMayOutliveIt) {
  TMessageItem msg = Message(0, TMsgType::mtError, 22, "Reading Report Failed");
  msg.ViaThread = true;
  // A worker-thread message only marks its entry, so the hook is not called yet.
  EXPECT_FALSE(FList.NotifyMessage(msg));
  EXPECT_TRUE(FPopups.empty());
  const std::vector<std::weak_ptr<TNotification>> links = {msg.Link};
  FList.ShowNewestDeferredPopup(links);
  ASSERT_EQ(FPopups.size(), 1U);
  FList.ShowNewestDeferredPopup(links);
  EXPECT_EQ(FPopups.size(), 1U) << "shown once";

  TMessageItem replaced = Message(0, TMsgType::mtError, 22, "Reading Report Failed");
  replaced.ViaThread = true;
  // Replacing the entry expires both the message's link and the one the hook stored.
  FList.NotifyMessage(replaced);
  ASSERT_TRUE(msg.Link.expired());
  ASSERT_TRUE(FPopups.front().expired());
  // The tick, SetPopupEnabled and BigMessageLines all accept the expired link: no pop-up appears
  // and no lines come back.
  FList.ShowNewestDeferredPopup(links);
  SetPopupEnabled(msg.Link, false);
  EXPECT_TRUE(BigMessageLines(msg.Link, FList.Sessions()).empty());
  EXPECT_EQ(FPopups.size(), 1U);
}

// A flood of worker errors: one tick unmarks every entry but shows only the newest one due.
TEST_F(NotificationListTest, TheDisplayTickShowsOnlyTheNewestEnabledDeferredPopup) {
  std::vector<TMessageItem> messages;
  for (const int code : {22, 31, 51, 72}) {
    messages.push_back(Message(0, TMsgType::mtError, code, "error " + std::to_string(code)));
  }
  messages.push_back(Message(0, TMsgType::mtWarning, 17, "PPI offset, a silent warning"));
  std::vector<std::weak_ptr<TNotification>> links;
  for (TMessageItem& msg : messages) {
    msg.ViaThread = true;
    EXPECT_FALSE(FList.NotifyMessage(msg));
    links.push_back(msg.Link);
  }
  // Disabling code 72 makes code 51 the newest enabled entry; the warning 17 entry is newer but
  // disabled from the start.
  SetPopupEnabled(links[3], false);
  FList.ShowNewestDeferredPopup(links);
  ASSERT_EQ(FPopups.size(), 1U);
  EXPECT_EQ(FPopups.front().lock(), links[2].lock()) << "the newest enabled one";
  // The tick clears ViaThread on every entry, not only on the one it shows.
  for (const auto& link : links) EXPECT_FALSE(link.lock()->ViaThread);
  // Re-enabling 72 does not make it due again, since its mark is gone.
  SetPopupEnabled(links[3], true);
  FList.ShowNewestDeferredPopup(links);
  EXPECT_EQ(FPopups.size(), 1U) << "no longer due";
}

TEST_F(NotificationListTest, SettingsRoundTripWithExactKeys) {
  auto rule =
      Rule(TNotifyType::ntAlways, 1, TNotifyClass::ncErrorWarning, {41, 43}, "Clock, drift, lab 2");
  rule->EmailAddress = "a@x.org, b@y.org";
  rule->Lines = {"first", "", "third"};
  FList.Add(rule);
  TMessageItem error = Message(0, TMsgType::mtError, 31, "Data loss");
  FList.NotifyMessage(error);
  TMessageItem silenced = Message(kLoggerSource, TMsgType::mtError, 92, "Logfile closed");
  FList.NotifyMessage(silenced);
  SetPopupEnabled(silenced.Link, false);
  TMessageItem warning = Message(0, TMsgType::mtWarning, 41, "Frequency warning on channel 1");
  FList.NotifyMessage(warning);

  TAppSettings settings;
  settings.SetValue("Notification_7", std::string("stale"));
  FList.SaveSettings(settings);
  EXPECT_EQ(settings.FindValue("Notification_Count"), "3");
  EXPECT_EQ(settings.FindValue("Notification_1"),
            "True, 1, 1, 0, a@x.org;b@y.org, Clock, drift, lab 2, 0");
  EXPECT_EQ(settings.FindValue("Notification_1_Codes"), "41, 43");
  EXPECT_EQ(settings.FindValue("Notification_1_LinesCount"), "3");
  EXPECT_EQ(settings.FindValue("Notification_1_Line3"), "third");
  EXPECT_EQ(settings.FindValue("Notification_2"), "False, 2, -2, 0, -, -, 0");
  EXPECT_EQ(settings.FindValue("Notification_2_Codes"), "92");
  EXPECT_EQ(settings.FindValue("Notification_2_Line1"), "Logfile closed");
  EXPECT_EQ(settings.FindValue("Notification_3"), "True, 2, 0, 1, -, -, 0");
  EXPECT_FALSE(settings.FindValue("Notification_7").has_value());

  TNotificationList restarted(FClock, "labhost");
  restarted.SetPopupHook([this](const std::weak_ptr<TNotification>& e) { FPopups.push_back(e); });
  settings.SetValue("INI_Version", 2);
  // The subject is read back whole despite its commas, and the catalogue text is restored. The
  // silenced entry was saved, so the same message stays silent after the restart.
  restarted.ReadSettings(settings);
  restarted.UpdateSessionList(FList.Sessions());
  ASSERT_EQ(restarted.Items().size(), 3U);
  const TNotification& read = *restarted.Items().front();
  EXPECT_EQ(read.EmailAddress, "a@x.org;b@y.org");
  EXPECT_EQ(read.Subject, "Clock, drift, lab 2");
  EXPECT_EQ(read.Codes, (std::vector<int>{41, 43}));
  EXPECT_EQ(read.Lines, (std::vector<std::string>{"first", "", "third"}));
  EXPECT_EQ(read.Text, "W - Clock Supervisor Warning...");
  const std::size_t popups = FPopups.size();
  TMessageItem afterRestart = Message(kLoggerSource, TMsgType::mtError, 92, "Logfile closed");
  EXPECT_FALSE(restarted.NotifyMessage(afterRestart)) << "silenced before the restart";
  EXPECT_EQ(FPopups.size(), popups);
}

TEST_F(NotificationListTest, VersionOneStoresKnowNoClassAndOtherCodesForAll) {
  TAppSettings settings;
  settings.SetValue("INI_Version", 1);
  settings.SetValue("Notification_Count", 3);
  settings.SetValue("Notification_1", std::string("True, 1, -1, 0, ops@lab.example, Infos, all"));
  settings.SetValue("Notification_1_Codes", std::string("-5"));
  settings.SetValue("Notification_2", std::string("True, 0, 0, 0, ops@lab.example, PLL"));
  settings.SetValue("Notification_2_Codes", std::string("-3"));
  settings.SetValue("Notification_3", std::string("True, 0, x, 0, ops@lab.example, Lost"));
  settings.SetValue("Notification_3_Codes", std::string("31"));
  // Version 1 stores all codes differently: -5 is read as the info all code -2 and sets ncInfo,
  // while -3 becomes -1. The line with an unreadable numeric field yields no rule.
  FList.ReadSettings(settings);
  ASSERT_EQ(FList.Items().size(), 2U) << "a rule read without its address is dropped";
  EXPECT_EQ(FList.Items()[0]->Subject, "Infos, all");
  EXPECT_EQ(FList.Items()[0]->Codes, std::vector<int>{-2});
  EXPECT_EQ(FList.Items()[0]->NotifyClass, TNotifyClass::ncInfo);
  EXPECT_EQ(FList.Items()[1]->Codes, std::vector<int>{-1});
  EXPECT_EQ(Notify(Message(1, TMsgType::mtInfo, 16)), 1U);
}

TEST_F(NotificationListTest, CleaningDropsRulesOfGoneSourcesAndOnlyTheUnknownCodes) {
  FList.Add(Rule(TNotifyType::ntOnce, 1, TNotifyClass::ncErrorWarning, {41}, "B"));
  FList.Add(Rule(TNotifyType::ntOnce, 0, TNotifyClass::ncErrorWarning, {41, 999, 43}, "codes"));
  FList.Add(Rule(TNotifyType::ntOnce, 0, TNotifyClass::ncErrorWarning, {999}, "none"));
  FList.Add(Rule(TNotifyType::ntOnce, 0, TNotifyClass::ncErrorWarning, {41}, ""));
  TMessageItem unknownCode = Message(0, TMsgType::mtError, 111, "Mail failed");
  FList.NotifyMessage(unknownCode);
  // Setting the sessions cleans the list. The source 1 rule goes because B is gone, code 999 is
  // cut from the second rule, and the rule left without known codes goes, as does the one with an
  // empty subject; the code-111 pop-up entry keeps its code.
  FList.UpdateSessionList({{0, "A", "", 0}});
  ASSERT_EQ(FList.Items().size(), 2U);
  EXPECT_EQ(FList.Items()[0]->Subject, "codes");
  EXPECT_EQ(FList.Items()[0]->Codes, (std::vector<int>{41, 43}));
  EXPECT_FALSE(FList.Items()[1]->IsEmailRule()) << "pop-up entries keep their codes";
  EXPECT_TRUE(FLog.HasLineStartingWith("TNotificationList.CleanList unknown code 999 removed: "));
  EXPECT_TRUE(FLog.HasLineStartingWith("TNotificationList.CleanList source gone, removed: "));
}

TEST_F(NotificationListTest, RulesOfLaterSessionsSurviveReadingBeforeTheSessionsAreKnown) {
  TAppSettings settings;
  // The rule is written as item 1, with count and version set by hand.
  Rule(TNotifyType::ntOnce, 5, TNotifyClass::ncErrorWarning, {41})->SaveSettings(settings, 1);
  settings.SetValue("Notification_Count", 1);
  settings.SetValue("INI_Version", 2);
  TNotificationList fresh(FClock, "labhost");
  fresh.ReadSettings(settings);
  // The rule for source 5 is kept while no session is known and survives once session 5 appears.
  EXPECT_EQ(fresh.Items().size(), 1U);
  fresh.UpdateSessionList({{0, "A", "", 0}, {5, "F", "", 0}});
  EXPECT_EQ(fresh.Items().size(), 1U);
}

TEST_F(NotificationListTest, TheEmailDialogReplacesOnlyEmailRules) {
  FList.Add(Rule(TNotifyType::ntOnce, 0, TNotifyClass::ncErrorWarning, {41}, "old"));
  TMessageItem error = Message(0, TMsgType::mtError, 31);
  FList.NotifyMessage(error);
  // The copies can be edited freely; ReplaceEmailRules swaps only the e-mail rules, so the pop-up
  // entry and its link stay.
  auto copies = FList.EmailRuleCopies();
  ASSERT_EQ(copies.size(), 1U);
  copies.front()->Subject = "new";
  copies.push_back(Rule(TNotifyType::ntAlways, -1, TNotifyClass::ncSW, {-4}, "software"));
  FList.ReplaceEmailRules(copies);
  ASSERT_EQ(FList.Items().size(), 3U);
  EXPECT_FALSE(error.Link.expired());
  EXPECT_EQ(FList.EmailRuleCopies().front()->Subject, "new");
  // The new rule's text comes from the all row of its class.
  EXPECT_EQ(FList.EmailRuleCopies().back()->Text, "E - All Internal Software Errors");
}

}  // namespace
}  // namespace zyn
