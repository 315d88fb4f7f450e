/*
 * Holds the logic of the e-mail notification dialog without the dialog itself: a check list over
 * one class's catalogue, the checks a filled-in form must pass before it becomes a rule, and the
 * text of one list row for a rule. A check list is loaded from a rule's codes with CheckCodes and
 * read back with CheckedCodes.
 */
#include "alarms/NotificationEditRules.h"

#include <algorithm>

#include "alarms/MailMessage.h"

namespace zyn {

namespace {

constexpr std::size_t kAllRow = 0;

}  // namespace

// One flag per catalogue row, the "all" row included, and all of them start unchecked.
TCodeCheckList::TCodeCheckList(TNotifyClass notifyClass)
    : FClass(notifyClass), FChecked(CatalogueOf(notifyClass).size(), false) {}

const TCatalogueEntry& TCodeCheckList::Row(std::size_t row) const {
  // There is no bounds check, so row must be below Count().
  return CatalogueOf(FClass)[row];
}

void TCodeCheckList::SetChecked(std::size_t row, bool checked) {
  // Rows beyond the table are ignored.
  if (row >= FChecked.size()) return;
  if (row == kAllRow) {
    std::fill(FChecked.begin(), FChecked.end(), checked);
    return;
  }
  FChecked[row] = checked;
  // The "all" flag is re-derived from rows 1 onward. E.g. in ErrorWarning, checking the last of
  // its 14 codes checks row 0, and unchecking any one of them clears it.
  FChecked[kAllRow] = std::all_of(FChecked.begin() + 1, FChecked.end(), [](bool c) { return c; });
}

void TCodeCheckList::CheckCodes(const std::vector<int>& codes) {
  for (std::size_t row = 0; row < FChecked.size(); ++row) {
    // Row 0 comes first, so an "all" code checks every row at once; a code of another class
    // matches no row and is ignored.
    if (std::find(codes.begin(), codes.end(), Row(row).Code) != codes.end()) SetChecked(row, true);
  }
}

std::vector<int> TCodeCheckList::CheckedCodes() const {
  // Row 0 always exists, because every table starts with its "all" row.
  if (FChecked[kAllRow]) return {Row(kAllRow).Code};
  std::vector<int> codes;
  for (std::size_t row = 1; row < FChecked.size(); ++row) {
    if (FChecked[row]) codes.push_back(Row(row).Code);
  }
  return codes;
}

TEmailRuleResult BuildEmailRule(const TEmailRuleForm& form,
                                const std::vector<TNotifySession>& sessions) {
  TEmailRuleResult result;
  // The checks run in this order, and only the first failure is returned.
  if (std::string error = ParseRecipients(form.Address).Error; !error.empty()) {
    result.Error = std::move(error);
    return result;
  }
  if (form.Subject.empty()) {
    result.Error = "Email Subject missing";
    return result;
  }
  if (std::string error = CheckHeaderField(form.Subject, "Email Subject"); !error.empty()) {
    result.Error = std::move(error);
    return result;
  }
  if (form.Codes.empty()) {
    result.Error = "No message selected";
    return result;
  }
  auto rule = std::make_shared<TNotification>();
  // Any kind but ntAlways, ntBig included, becomes a once-rule.
  rule->Notify = form.Notify == TNotifyType::ntAlways ? TNotifyType::ntAlways : TNotifyType::ntOnce;
  // A choice of 0 or beyond the session list means every source; e.g. choice 2 takes the index of
  // the second session.
  rule->SourceIndex = (form.SourceChoice == 0 || form.SourceChoice > sessions.size())
                          ? -1
                          : sessions[form.SourceChoice - 1].Index;
  rule->NotifyClass = form.NotifyClass;
  rule->Codes = form.Codes;
  rule->Lines = form.Lines;
  rule->EmailAddress = form.Address;
  rule->Subject = form.Subject;
  // Text is still empty here, so the rule takes the catalogue text of its first code.
  rule->SetDisplayText();
  result.Rule = std::move(rule);
  return result;
}

TEmailRuleRow EmailRuleRowOf(const TNotification& rule,
                             const std::vector<TNotifySession>& sessions) {
  TEmailRuleRow row;
  row.Enabled = rule.enabled;
  row.Notify = rule.GetNotifyText();
  row.Source = SourceCaption(rule.SourceIndex, sessions);
  row.Message = rule.Text;
  for (const std::string& line : rule.Lines) {
    if (!row.Additional.empty()) row.Additional += '/';
    row.Additional += line;
  }
  row.Address = rule.EmailAddress;
  row.Subject = rule.Subject;
  return row;
}

}  // namespace zyn
