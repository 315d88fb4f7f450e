/*
 * Edits the Allan decay in a modal dialog: a key filter on the line edit lets through only ASCII
 * digits, Backspace, Return and Enter, and beeps on every other key press. On Ok, accept parses
 * the text and stores it in FDecay only when it lies between 0 and kMaxDecay; otherwise it beeps
 * and leaves the dialog open. Beeps go through the optional feedback object, and with none they
 * are silent.
 */
#include "ui/FormAllanConfig.h"

#include <QDialogButtonBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>
#include <array>
#include <optional>

#include "base/NumberFormat.h"
#include "ui/UiFeedback.h"

namespace zyn {

namespace {

// Keys the edit takes besides digits.
constexpr std::array<int, 3> kEditKeys = {Qt::Key_Backspace, Qt::Key_Return, Qt::Key_Enter};

// Return and Enter pass on rather than beep; the ASCII check drops digits of other scripts, which
// isDigit alone would accept.
bool IsAcceptedKey(const QKeyEvent& key) {
  for (const int accepted : kEditKeys) {
    if (key.key() == accepted) return true;
  }
  const QString text = key.text();
  return text.size() == 1 && text.at(0).isDigit() && text.at(0).unicode() < 0x80;
}

std::optional<int> DecayOf(const QString& text) {
  const std::optional<std::int64_t> value = ParseInt(text.toStdString());
  // A text ParseInt rejects, or a value outside 0..kMaxDecay such as 100, yields no decay.
  if (!value || *value < 0 || *value > TFormAllanConfig::kMaxDecay) return std::nullopt;
  return static_cast<int>(*value);
}

}  // namespace

// A stored decay outside 0..kMaxDecay, such as -1, opens the edit with kDefaultDecay (98).
TFormAllanConfig::TFormAllanConfig(QWidget* parent, int decay, IUiFeedback* feedback)
    : QDialog(parent),
      FFeedback(feedback),
      FDecay(decay >= 0 && decay <= kMaxDecay ? decay : kDefaultDecay) {
  setWindowTitle("Configure Allan Calculation");
  auto* layout = new QVBoxLayout(this);
  auto* group = new QGroupBox("Decay", this);
  auto* groupLayout = new QVBoxLayout(group);
  groupLayout->addWidget(new QLabel("Input value between 0 and 99", group));
  FEdit = new QLineEdit(QString::number(FDecay), group);
  FEdit->setObjectName("Decay");
  // Pasted text must be digits too.
  FEdit->setValidator(
      new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), FEdit));
  FEdit->installEventFilter(this);
  groupLayout->addWidget(FEdit);
  groupLayout->addWidget(new QLabel("0: no decay", group));
  layout->addWidget(group);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  FOkButton = buttons->button(QDialogButtonBox::Ok);
  connect(buttons, &QDialogButtonBox::accepted, this, &TFormAllanConfig::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &TFormAllanConfig::reject);
  layout->addWidget(buttons);
}

bool TFormAllanConfig::eventFilter(QObject* watched, QEvent* event) {
  if (watched == FEdit && event->type() == QEvent::KeyPress) {
    const auto& key = static_cast<const QKeyEvent&>(*event);
    if (!IsAcceptedKey(key)) {
      Beep();
      // Returning true swallows the key, so the edit never sees it.
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

void TFormAllanConfig::accept() {
  const std::optional<int> decay = DecayOf(FEdit->text());
  if (!decay) {
    // FDecay keeps its previous value and the dialog stays open, because QDialog::accept is not
    // reached.
    Beep();
    return;
  }
  FDecay = *decay;
  QDialog::accept();
}

void TFormAllanConfig::Beep() const {
  if (FFeedback != nullptr) FFeedback->Beep();
}

}  // namespace zyn
