/*
 * Edits a list of email notification rules. The upper part is a form: address, subject, additional
 * text lines, notify type, source session, and a message class whose codes are checked in a list.
 * The lower tree shows one row per rule with an enabled box. FCodes keeps one check list per
 * class, and ShownCodes picks from it by the class combo's position, so the code list always shows
 * that class. Add and Change turn the form into a rule through BuildEmailRule, selecting a rule
 * loads it back into the form, and Init supplies the sessions and rules.
 */
#include "ui/FormEmailNotify2.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <utility>

#include "ui/UiFeedback.h"

namespace zyn {

namespace {

constexpr const char* kTitle = "Email Notifications";

// The lower list's columns; the first holds the enabled box.
enum TRuleColumn { rcEnabled, rcNotify, rcSource, rcMessage, rcAdditional, rcAddress, rcSubject };
// Header captions in TRuleColumn order; the first is empty because that column holds only the
// check box.
constexpr std::array<const char*, 7> kRuleColumnCaptions = {
    "", "Notify", "Source", "Message", "Additional", "Email Address", "Email Subject"};

// The "Notify" box's entries in their order.
constexpr std::array<TNotifyType, 2> kNotifyChoices = {TNotifyType::ntOnce, TNotifyType::ntAlways};

// Maps a combo position to its class, falling back to ncErrorWarning when NotifyClassOf gives
// none.
TNotifyClass NotifyClassAt(int position) {
  return NotifyClassOf(position).value_or(TNotifyClass::ncErrorWarning);
}

// Splits on newlines and drops trailing empty lines only: "a", "", "b", "", "" from the split
// becomes "a", "", "b", and an empty text gives no lines.
std::vector<std::string> LinesOfText(const QString& text) {
  std::vector<std::string> lines;
  for (const QString& line : text.split('\n')) lines.push_back(line.toStdString());
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// Joins with newlines; this reverses LinesOfText except for the trailing empty lines it dropped.
QString TextOfLines(const std::vector<std::string>& lines) {
  QStringList text;
  for (const std::string& line : lines) text << QString::fromStdString(line);
  return text.join('\n');
}

QPushButton* NamedButton(const char* text, const char* name, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(name);
  return button;
}

QComboBox* NamedComboBox(const char* name, QWidget* parent) {
  auto* box = new QComboBox(parent);
  box->setObjectName(name);
  return box;
}

}  // namespace

// FCodes lists one check list per class, and the class combo is filled by position in
// BuildMessageGroup; ShownCodes indexes FCodes by that position, so both must keep the classes in
// the same order.
TFormEmailNotify2::TFormEmailNotify2(IUiFeedback& feedback, QWidget* parent)
    : QDialog(parent),
      FFeedback(feedback),
      FCodes{TCodeCheckList(TNotifyClass::ncErrorWarning), TCodeCheckList(TNotifyClass::ncInfo),
             TCodeCheckList(TNotifyClass::ncHW), TCodeCheckList(TNotifyClass::ncSW)} {
  setWindowTitle(kTitle);
  auto* layout = new QVBoxLayout(this);
  auto* upper = new QHBoxLayout;
  auto* left = new QVBoxLayout;
  BuildEmailGroup(this);
  // The helpers' group boxes are reached through the parent widgets of FAddress and FCodeList.
  left->addWidget(FAddress->parentWidget());
  auto* linesGroup = new QGroupBox(" Additional Text: ", this);
  auto* linesLayout = new QVBoxLayout(linesGroup);
  FLines = new QPlainTextEdit(linesGroup);
  FLines->setObjectName("editLines");
  linesLayout->addWidget(FLines);
  left->addWidget(linesGroup);
  upper->addLayout(left);
  BuildMessageGroup(this);
  upper->addWidget(FCodeList->parentWidget(), 1);
  layout->addLayout(upper);
  BuildRuleList(this);
  layout->addWidget(FRuleList, 1);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setObjectName("buttonOk");
  buttons->button(QDialogButtonBox::Cancel)->setObjectName("buttonCancel");
  connect(buttons, &QDialogButtonBox::accepted, this, &TFormEmailNotify2::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &TFormEmailNotify2::reject);
  layout->addWidget(buttons);
  // Before Init, the Source list holds only "- All -", the code list shows the first class, and
  // the buttons are set from it.
  FillSources();
  ShowCodes();
  UpdateButtons();
}

void TFormEmailNotify2::BuildEmailGroup(QWidget* parent) {
  auto* group = new QGroupBox(" Email: ", parent);
  auto* form = new QFormLayout(group);
  FAddress = new QLineEdit(group);
  FAddress->setObjectName("editAddress");
  form->addRow("Address", FAddress);
  FSubject = new QLineEdit(QString::fromUtf8(kDefaultNotificationSubject.data(),
                                             static_cast<int>(kDefaultNotificationSubject.size())),
                           group);
  FSubject->setObjectName("editSubject");
  form->addRow("Subject", FSubject);
  auto* buttons = new QHBoxLayout;
  FAdd = NamedButton("Add", "buttonAdd", group);
  FChange = NamedButton("Change", "buttonChange", group);
  FRemove = NamedButton("Remove", "buttonRemove", group);
  buttons->addWidget(FAdd);
  buttons->addWidget(FChange);
  buttons->addWidget(FRemove);
  form->addRow(buttons);
  connect(FAdd, &QPushButton::clicked, this, &TFormEmailNotify2::AddRule);
  connect(FChange, &QPushButton::clicked, this, &TFormEmailNotify2::ChangeRule);
  connect(FRemove, &QPushButton::clicked, this, &TFormEmailNotify2::RemoveRule);
}

void TFormEmailNotify2::BuildMessageGroup(QWidget* parent) {
  auto* group = new QGroupBox(" Message: ", parent);
  auto* layout = new QVBoxLayout(group);
  auto* form = new QFormLayout;
  FNotify = NamedComboBox("comboNotify", group);
  // Each entry's text comes from a sample TNotification, in kNotifyChoices order, so a combo
  // position is also a kNotifyChoices index for Form and LoadRule.
  for (const TNotifyType type : kNotifyChoices) {
    TNotification sample;
    sample.Notify = type;
    const std::string_view text = sample.GetNotifyText();
    FNotify->addItem(QString::fromUtf8(text.data(), static_cast<int>(text.size())));
  }
  form->addRow("Notify", FNotify);
  FSource = NamedComboBox("comboSource", group);
  form->addRow("Source", FSource);
  FClass = NamedComboBox("comboClass", group);
  for (int ordinal = 0; ordinal < kNotifyClassCount; ++ordinal) {
    const std::string_view text = NotifyClassText(NotifyClassAt(ordinal));
    FClass->addItem(QString::fromUtf8(text.data(), static_cast<int>(text.size())));
  }
  form->addRow("Class", FClass);
  layout->addLayout(form);
  FCodeList = new QListWidget(group);
  FCodeList->setObjectName("listCodes");
  layout->addWidget(FCodeList, 1);
  // A class change redraws the codes and the buttons, since Add and Change depend on the checked
  // codes of the class in sight.
  connect(FClass, &QComboBox::currentIndexChanged, this, [this] {
    ShowCodes();
    UpdateButtons();
  });
  connect(FCodeList, &QListWidget::itemClicked, this, &TFormEmailNotify2::CodeClicked);
  // The filter lets the space bar toggle codes; see eventFilter.
  FCodeList->installEventFilter(this);
}

void TFormEmailNotify2::BuildRuleList(QWidget* parent) {
  FRuleList = new QTreeWidget(parent);
  FRuleList->setObjectName("listRules");
  FRuleList->setRootIsDecorated(false);
  QStringList captions;
  for (const char* caption : kRuleColumnCaptions) captions << caption;
  FRuleList->setColumnCount(static_cast<int>(captions.size()));
  FRuleList->setHeaderLabels(captions);
  FRuleList->setSelectionMode(QAbstractItemView::SingleSelection);
  connect(FRuleList, &QTreeWidget::itemSelectionChanged, this, &TFormEmailNotify2::RuleSelected);
  connect(FRuleList, &QTreeWidget::itemChanged, this, &TFormEmailNotify2::RuleItemChanged);
}

// Replaces sessions and rules and redraws; the rules are shared pointers, so the dialog works on
// the same rule objects the caller passed in.
void TFormEmailNotify2::Init(std::vector<TNotifySession> sessions,
                             std::vector<std::shared_ptr<TNotification>> rules) {
  FSessions = std::move(sessions);
  FRules = std::move(rules);
  FillSources();
  FillRuleList();
  UpdateButtons();
}

// Position 0 is always "- All -" and session i sits at i + 1, which LoadRule relies on.
void TFormEmailNotify2::FillSources() {
  FSource->clear();
  FSource->addItem("- All -");
  for (const TNotifySession& session : FSessions) {
    FSource->addItem(QString::fromStdString(session.Letter));
  }
}

const TCodeCheckList& TFormEmailNotify2::ShownCodes() const {
  return FCodes.at(static_cast<std::size_t>(FClass->currentIndex()));
}

void TFormEmailNotify2::ShowCodes() {
  const TCodeCheckList& codes = ShownCodes();
  const QSignalBlocker blocker(FCodeList);
  // Items are made again only when their count differs from the shown class's list; otherwise the
  // existing items are relabelled in place.
  if (FCodeList->count() != static_cast<int>(codes.Count())) {
    FCodeList->clear();
    for (std::size_t row = 0; row < codes.Count(); ++row) {
      auto* item = new QListWidgetItem(FCodeList);
      // The rules decide what a click checks, so the box itself takes no clicks of its own.
      item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    }
  }
  for (std::size_t row = 0; row < codes.Count(); ++row) {
    QListWidgetItem* item = FCodeList->item(static_cast<int>(row));
    const std::string_view text = codes.Row(row).Text;
    item->setText(QString::fromUtf8(text.data(), static_cast<int>(text.size())));
    item->setCheckState(codes.Checked(row) ? Qt::Checked : Qt::Unchecked);
  }
}

void TFormEmailNotify2::CodeClicked(QListWidgetItem* item) {
  ToggleCode(FCodeList->row(item));
}

// A negative row, as from currentRow with nothing current, is ignored; otherwise the shown class's
// list toggles, and the list and buttons are redrawn from it.
void TFormEmailNotify2::ToggleCode(int row) {
  if (row < 0) return;
  FCodes.at(static_cast<std::size_t>(FClass->currentIndex())).Toggle(static_cast<std::size_t>(row));
  ShowCodes();
  UpdateButtons();
}

// The space bar toggles the current code row, as a click does.
bool TFormEmailNotify2::eventFilter(QObject* watched, QEvent* event) {
  // Returning true consumes the key, so the list's own space handling does not also run.
  if (watched == FCodeList && event->type() == QEvent::KeyPress &&
      static_cast<const QKeyEvent*>(event)->key() == Qt::Key_Space) {
    ToggleCode(FCodeList->currentRow());
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

// Add needs a checked code in the class in sight, Change also needs a selected rule, and Remove
// needs only a selected rule.
void TFormEmailNotify2::UpdateButtons() {
  const bool anyChecked = !ShownCodes().CheckedCodes().empty();
  const bool selected = SelectedRule() >= 0;
  FAdd->setEnabled(anyChecked);
  FChange->setEnabled(anyChecked && selected);
  FRemove->setEnabled(selected);
}

// Address and subject are trimmed; a combo with no current entry (-1) counts as position 0, and
// only the checked codes of the class in sight are taken.
TEmailRuleForm TFormEmailNotify2::Form() const {
  TEmailRuleForm form;
  form.Address = FAddress->text().trimmed().toStdString();
  form.Subject = FSubject->text().trimmed().toStdString();
  form.Notify = kNotifyChoices.at(static_cast<std::size_t>(std::max(0, FNotify->currentIndex())));
  form.SourceChoice = static_cast<std::size_t>(std::max(0, FSource->currentIndex()));
  form.NotifyClass = ShownCodes().Class();
  form.Codes = ShownCodes().CheckedCodes();
  form.Lines = LinesOfText(FLines->toPlainText());
  return form;
}

// Shows BuildEmailRule's error and returns null when the form gives no rule.
std::shared_ptr<TNotification> TFormEmailNotify2::CheckedRuleOfForm() {
  TEmailRuleResult result = BuildEmailRule(Form(), FSessions);
  if (!result.Rule) FFeedback.ShowError(this, kTitle, result.Error);
  return result.Rule;
}

void TFormEmailNotify2::AddRule() {
  std::shared_ptr<TNotification> rule = CheckedRuleOfForm();
  if (!rule) return;
  FRules.push_back(std::move(rule));
  FillRuleList();
  // Making the new last row current fires itemSelectionChanged, so RuleSelected loads it into the
  // form and redraws the buttons.
  FRuleList->setCurrentItem(FRuleList->topLevelItem(static_cast<int>(FRules.size()) - 1));
}

void TFormEmailNotify2::ChangeRule() {
  const int selected = SelectedRule();
  if (selected < 0) return;
  // The old rule goes only when the new one is valid.
  std::shared_ptr<TNotification> rule = CheckedRuleOfForm();
  if (!rule) return;
  FRules[static_cast<std::size_t>(selected)] = std::move(rule);
  FillRuleList();
  // Selects the same position again, which loads the new rule through RuleSelected.
  FRuleList->setCurrentItem(FRuleList->topLevelItem(selected));
}

void TFormEmailNotify2::RemoveRule() {
  const int selected = SelectedRule();
  if (selected < 0) return;
  // The refill clears the selection with signals blocked, so no selection signal comes and the
  // buttons are redrawn here.
  FRules.erase(FRules.begin() + selected);
  FillRuleList();
  UpdateButtons();
}

// Returns the selected rule's position, or -1 when nothing is selected or the row lies beyond
// FRules.
int TFormEmailNotify2::SelectedRule() const {
  const QList<QTreeWidgetItem*> items = FRuleList->selectedItems();
  if (items.isEmpty()) return -1;
  const int row = FRuleList->indexOfTopLevelItem(items.front());
  return row < static_cast<int>(FRules.size()) ? row : -1;
}

void TFormEmailNotify2::RuleSelected() {
  const int selected = SelectedRule();
  if (selected >= 0) LoadRule(*FRules[static_cast<std::size_t>(selected)]);
  UpdateButtons();
}

// The class combo changes with signals blocked, so ShowCodes runs only once, afterwards;
// RuleSelected redraws the buttons after this returns.
void TFormEmailNotify2::LoadRule(const TNotification& rule) {
  FAddress->setText(QString::fromStdString(rule.EmailAddress));
  FSubject->setText(QString::fromStdString(rule.Subject));
  // ntAlways maps to position 1 and any other type to 0, matching kNotifyChoices.
  FNotify->setCurrentIndex(rule.Notify == TNotifyType::ntAlways ? 1 : 0);
  int sourceChoice = 0;
  // The last session whose Index matches the rule's SourceIndex wins, plus one for "- All -"; with
  // no match the choice stays 0.
  for (std::size_t i = 0; i < FSessions.size(); ++i) {
    if (FSessions[i].Index == rule.SourceIndex) sourceChoice = static_cast<int>(i) + 1;
  }
  FSource->setCurrentIndex(sourceChoice);
  for (TCodeCheckList& codes : FCodes) codes.SetChecked(0, false);
  FCodes.at(static_cast<std::size_t>(rule.NotifyClass)).CheckCodes(rule.Codes);
  {
    const QSignalBlocker blocker(FClass);
    FClass->setCurrentIndex(static_cast<int>(rule.NotifyClass));
  }
  ShowCodes();
  FLines->setPlainText(TextOfLines(rule.Lines));
}

void TFormEmailNotify2::FillRuleList() {
  // Signals are blocked so setting check states does not reach RuleItemChanged and clearing does
  // not reach RuleSelected.
  const QSignalBlocker blocker(FRuleList);
  FRuleList->clear();
  for (const auto& rule : FRules) {
    const TEmailRuleRow row = EmailRuleRowOf(*rule, FSessions);
    auto* item = new QTreeWidgetItem(FRuleList);
    // Rule rows are user-checkable for the enabled box in column rcEnabled.
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(rcEnabled, row.Enabled ? Qt::Checked : Qt::Unchecked);
    item->setText(rcNotify, QString::fromStdString(row.Notify));
    item->setText(rcSource, QString::fromStdString(row.Source));
    item->setText(rcMessage, QString::fromStdString(row.Message));
    item->setText(rcAdditional, QString::fromStdString(row.Additional));
    item->setText(rcAddress, QString::fromStdString(row.Address));
    item->setText(rcSubject, QString::fromStdString(row.Subject));
  }
}

// Only the enabled box is handled; the flag is written into the shared rule object itself, so any
// other holder of that pointer sees it at once.
void TFormEmailNotify2::RuleItemChanged(QTreeWidgetItem* item, int column) {
  if (column != rcEnabled) return;
  const int row = FRuleList->indexOfTopLevelItem(item);
  if (row < 0 || row >= static_cast<int>(FRules.size())) return;
  FRules[static_cast<std::size_t>(row)]->enabled = item->checkState(rcEnabled) == Qt::Checked;
}

}  // namespace zyn
