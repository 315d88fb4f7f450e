/*
 * Builds a non-modal dialog with a source list, a command field and a Send button, backed by one
 * TSendCommandModel. Signal connections copy every selection and edit into the model at once.
 * UpdateSessions refills the list from the model, and ShowEnabled switches all three widgets by
 * the model's Enabled flag. SendCommand asks the model for an outcome and then either shows its
 * error through the feedback object or passes the request to the hook set with SetOnSend.
 */
#include "ui/FormIntern.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "ui/KeyFilter.h"
#include "ui/UiFeedback.h"

namespace zyn {

namespace {

constexpr const char* kSendCommandTitle = "Send Command";
constexpr int kCommandFieldWidth = 260;

// Both Taken and Passed classes let the key through. Beep, and any class value not listed, falls
// through to the Beep verdict.
TKeyVerdict SendCommandKeyVerdict(char32_t key) {
  switch (SendCommandKeyClassOf(key)) {
    case TSendCommandKeyClass::Taken:
    case TSendCommandKeyClass::Passed:
      return TKeyVerdict::Take();
    case TSendCommandKeyClass::Beep:
      break;
  }
  return TKeyVerdict::Beep();
}

}  // namespace

TFormIntern::TFormIntern(IUiFeedback& feedback, QWidget* parent)
    : QDialog(parent), FFeedback(feedback) {
  setObjectName("FormIntern");
  setWindowTitle(kSendCommandTitle);
  setModal(false);
  BuildLayout();
  // This must follow BuildLayout, because the filter and ShowEnabled dereference the widgets it
  // creates.
  WatchCommandKeys();
  ShowEnabled();
}

void TFormIntern::BuildLayout() {
  auto* layout = new QVBoxLayout(this);
  auto* fields = new QFormLayout();
  FSourceBox = new QComboBox(this);
  FSourceBox->setObjectName("SourceBox");
  fields->addRow("Source auswählen:", FSourceBox);
  // The field starts with the model's text, so field and model agree before the first textChanged.
  FCommandEdit = new QLineEdit(QString::fromStdString(FModel.CommandText()), this);
  FCommandEdit->setObjectName("CommandEdit");
  FCommandEdit->setMinimumWidth(kCommandFieldWidth);
  fields->addRow("HEX-Kommando:", FCommandEdit);
  layout->addLayout(fields);

  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  FSendButton = new QPushButton("Send", this);
  FSendButton->setObjectName("SendButton");
  // Enter in the command field sends, as the button would.
  FSendButton->setDefault(true);
  buttons->addWidget(FSendButton);
  layout->addLayout(buttons);

  // Refills in UpdateSessions are kept away from this slot by a signal blocker, so only the user's
  // choices reach SelectRow.
  connect(FSourceBox, &QComboBox::currentIndexChanged, this,
          [this](int row) { FModel.SelectRow(row); });
  connect(FCommandEdit, &QLineEdit::textChanged, this,
          [this](const QString& text) { FModel.SetCommandText(text.toStdString()); });
  connect(FSendButton, &QPushButton::clicked, this, [this] { SendCommand(); });
}

void TFormIntern::WatchCommandKeys() {
  // Keys typed into the command field are judged by SendCommandKeyVerdict. The second callback
  // sounds the beep through the feedback object.
  auto* filter = new TKeyFilter(this, SendCommandKeyVerdict, [this] { FFeedback.Beep(); });
  filter->Watch(*FCommandEdit);
}

void TFormIntern::UpdateSessions(std::span<const TSendCommandSessionFacts> sessions) {
  FModel.UpdateSessions(sessions);
  // Clearing and re-adding items would otherwise emit currentIndexChanged and overwrite the
  // model's chosen row. The row is set explicitly below, and the blocker lifts when the method
  // ends.
  const QSignalBlocker blocker(FSourceBox);
  FSourceBox->clear();
  for (const std::string& text : FModel.SessionTexts()) {
    FSourceBox->addItem(QString::fromStdString(text));
  }
  FSourceBox->setCurrentIndex(FModel.SelectedRow());
  ShowEnabled();
}

void TFormIntern::ShowEnabled() {
  const bool enabled = FModel.Enabled();
  FSourceBox->setEnabled(enabled);
  FCommandEdit->setEnabled(enabled);
  FSendButton->setEnabled(enabled);
}

void TFormIntern::SendCommand() {
  const TSendCommandOutcome outcome = FModel.Send();
  // An error wins over any request: it is shown and the hook is not called.
  if (!outcome.Error.empty()) {
    FFeedback.ShowError(this, kSendCommandTitle, outcome.Error);
    return;
  }
  // With no request or no hook set, the click does nothing further.
  if (!outcome.Request || !FOnSend) return;
  FOnSend(outcome.Request->SessionIndex, outcome.Request->Command.Cmd,
          outcome.Request->Command.Text);
}

}  // namespace zyn
