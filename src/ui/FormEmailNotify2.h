#pragma once

#include <QDialog>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "alarms/NotificationEditRules.h"
#include "alarms/NotificationList.h"

class QComboBox;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPlainTextEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace zyn {

class IUiFeedback;

// "Email Notifications": edits copies of the e-mail rules. The upper half is the form of one
// rule (address, subject, once or always, source, the checked codes of one class, additional
// lines); the lower list shows the rules with their enabled boxes. The caller applies Rules()
// after "Ok".
class TFormEmailNotify2 final : public QDialog {
  Q_OBJECT

 public:
  explicit TFormEmailNotify2(IUiFeedback& feedback, QWidget* parent = nullptr);

  // The sessions offered as "Source" and the rules to edit (copies: the dialog changes them).
  void Init(std::vector<TNotifySession> sessions,
            std::vector<std::shared_ptr<TNotification>> rules);
  const std::vector<std::shared_ptr<TNotification>>& Rules() const { return FRules; }
  // The form as it stands.
  TEmailRuleForm Form() const;
  const TCodeCheckList& ShownCodes() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildEmailGroup(QWidget* parent);
  void BuildMessageGroup(QWidget* parent);
  void BuildRuleList(QWidget* parent);
  void FillSources();
  void ShowCodes();
  void CodeClicked(QListWidgetItem* item);
  void ToggleCode(int row);
  void UpdateButtons();
  void AddRule();
  void ChangeRule();
  void RemoveRule();
  void RuleSelected();
  void RuleItemChanged(QTreeWidgetItem* item, int column);
  void LoadRule(const TNotification& rule);
  void FillRuleList();
  // The rule of the form, or nothing after showing why not.
  std::shared_ptr<TNotification> CheckedRuleOfForm();
  int SelectedRule() const;

  IUiFeedback& FFeedback;
  std::vector<TNotifySession> FSessions;
  std::vector<std::shared_ptr<TNotification>> FRules;
  std::array<TCodeCheckList, kNotifyClassCount> FCodes;

  QLineEdit* FAddress = nullptr;
  QLineEdit* FSubject = nullptr;
  QPushButton* FAdd = nullptr;
  QPushButton* FChange = nullptr;
  QPushButton* FRemove = nullptr;
  QComboBox* FNotify = nullptr;
  QComboBox* FSource = nullptr;
  QComboBox* FClass = nullptr;
  QListWidget* FCodeList = nullptr;
  QPlainTextEdit* FLines = nullptr;
  QTreeWidget* FRuleList = nullptr;
};

}  // namespace zyn
