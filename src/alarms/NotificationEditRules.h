#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "alarms/Notification.h"
#include "alarms/NotificationList.h"

// The rules of the e-mail notification dialog, without the dialog.

namespace zyn {

// The check list of one class's codes; row 0 is the "all" row and moves with the others.
class TCodeCheckList {
 public:
  explicit TCodeCheckList(TNotifyClass notifyClass);

  TNotifyClass Class() const { return FClass; }
  std::size_t Count() const { return FChecked.size(); }
  const TCatalogueEntry& Row(std::size_t row) const;
  bool Checked(std::size_t row) const { return FChecked.at(row); }
  // Checking or unchecking "all" does so for every row; unchecking a row unchecks "all";
  // checking the last unchecked row checks "all".
  void SetChecked(std::size_t row, bool checked);
  void Toggle(std::size_t row) { SetChecked(row, !Checked(row)); }
  // Checks the rows of a rule's codes (all rows for an "all" code).
  void CheckCodes(const std::vector<int>& codes);
  // Only the "all" code when that row is checked, else the codes of the checked rows.
  std::vector<int> CheckedCodes() const;

 private:
  TNotifyClass FClass;
  std::vector<bool> FChecked;
};

struct TEmailRuleForm {
  std::string Address;
  std::string Subject{kDefaultNotificationSubject};
  TNotifyType Notify = TNotifyType::ntOnce;
  // 0: all sources; n: the n-th session of the list.
  std::size_t SourceChoice = 0;
  TNotifyClass NotifyClass = TNotifyClass::ncErrorWarning;
  std::vector<int> Codes;
  std::vector<std::string> Lines;
};

struct TEmailRuleResult {
  std::shared_ptr<TNotification> Rule;  // empty on error
  std::string Error;
};

// "Add" and "Change": "Email Address missing", "Invalid email address: " + address,
// "Email Subject missing", "Invalid character in ..." and "No message selected" refuse the form.
TEmailRuleResult BuildEmailRule(const TEmailRuleForm& form,
                                const std::vector<TNotifySession>& sessions);

// One row of the dialog's list.
struct TEmailRuleRow {
  bool Enabled = true;
  std::string Notify;
  std::string Source;  // "All" or the letter
  std::string Message;
  std::string Additional;  // the lines joined by "/"
  std::string Address;
  std::string Subject;
};
TEmailRuleRow EmailRuleRowOf(const TNotification& rule,
                             const std::vector<TNotifySession>& sessions);

}  // namespace zyn
