/*
 * Checks the editing rules behind the notification dialog. TCodeCheckList keeps a class's all row
 * in step with its code rows, and BuildEmailRule turns a form into a rule or an error, which
 * EmailRuleRowOf renders as display texts.
 */
#include "alarms/NotificationEditRules.h"

#include <gtest/gtest.h>

#include <vector>

namespace zyn {
namespace {

// Sessions at indexes 0 and 2, lettered A and C.
const std::vector<TNotifySession> kSessions = {{0, "A", "", 0}, {2, "C", "Maser", 0}};

TEST(NotificationEditRulesTest, TheAllRowAndTheOtherRowsFollowEachOther) {
  TCodeCheckList list(TNotifyClass::ncHW);
  // Ten rows: the ncHW all row first, then its nine codes.
  ASSERT_EQ(list.Count(), 10U);
  list.Toggle(0);
  for (std::size_t row = 0; row < list.Count(); ++row) EXPECT_TRUE(list.Checked(row)) << row;
  // With every row checked, only the all code -3 is reported.
  EXPECT_EQ(list.CheckedCodes(), std::vector<int>{-3});
  list.Toggle(4);
  EXPECT_FALSE(list.Checked(0)) << "unchecking a row unchecks all";
  // Unchecking one row also unchecks the all row, leaving the other eight codes.
  EXPECT_EQ(list.CheckedCodes().size(), 8U);
  list.Toggle(4);
  EXPECT_TRUE(list.Checked(0)) << "the last unchecked row checks all";
  list.Toggle(0);
  EXPECT_TRUE(list.CheckedCodes().empty());
  list.CheckCodes({32767, 32656});
  EXPECT_EQ(list.CheckedCodes(), (std::vector<int>{32767, 32656}));
  TCodeCheckList all(TNotifyClass::ncSW);
  // Checking the all code through CheckCodes checks every row, down to the last.
  all.CheckCodes({-4});
  EXPECT_TRUE(all.Checked(all.Count() - 1));
}

TEST(NotificationEditRulesTest, AddBuildsARuleOrNamesWhatIsMissing) {
  TEmailRuleForm form;
  form.Address = "ops@lab.example; boss@lab.example";
  form.Notify = TNotifyType::ntAlways;
  form.SourceChoice = 2;
  form.NotifyClass = TNotifyClass::ncErrorWarning;
  form.Codes = {41, 43};
  form.Lines = {"Call", "Room 12"};
  const TEmailRuleResult result = BuildEmailRule(form, kSessions);
  ASSERT_EQ(result.Error, "");
  EXPECT_EQ(result.Rule->SourceIndex, 2);
  // A subject left at the form's default comes out as this default text.
  EXPECT_EQ(result.Rule->Subject, "<ZYN Default Notification>");
  const TEmailRuleRow row = EmailRuleRowOf(*result.Rule, kSessions);
  EXPECT_EQ(row.Notify, "Always");
  EXPECT_EQ(row.Source, "C");
  // The message column shows the first selected code's catalogue text with "..." appended, and the
  // lines are joined with '/'.
  EXPECT_EQ(row.Message, "W - Clock Supervisor Warning...");
  EXPECT_EQ(row.Additional, "Call/Room 12");
  form.SourceChoice = 0;
  EXPECT_EQ(EmailRuleRowOf(*BuildEmailRule(form, kSessions).Rule, kSessions).Source, "All");

  struct BadCase {
    const char* Address;
    const char* Subject;
    std::vector<int> Codes;
    const char* Error;
  };
  const BadCase cases[] = {
      {"", "s", {41}, "Email Address missing"},
      {"ops@lab, nobody", "s", {41}, "Invalid email address: nobody"},
      {"ops@lab", "", {41}, "Email Subject missing"},
      {"ops@lab", "s\r\nBcc: x@y", {41}, "Invalid character in Email Subject"},
      {"ops@lab", "s", {}, "No message selected"},
  };
  // Each case breaks one field of a good form, and every refusal yields no rule.
  for (const BadCase& c : cases) {
    TEmailRuleForm bad = form;
    bad.Address = c.Address;
    bad.Subject = c.Subject;
    bad.Codes = c.Codes;
    const TEmailRuleResult refused = BuildEmailRule(bad, kSessions);
    EXPECT_EQ(refused.Error, c.Error);
    EXPECT_EQ(refused.Rule, nullptr);
  }
}

}  // namespace
}  // namespace zyn
