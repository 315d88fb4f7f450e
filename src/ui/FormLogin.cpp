/*
 * Builds the remote login dialog from the login model's caption and prompt lines, with a password
 * field whose keys pass through a filter that beeps on keys the model rejects. Init clears any
 * earlier result and fills the field. accept hands the field text to a fresh TLoginModel. Only a
 * result carrying a password is stored for Password() and closes the dialog; otherwise the model's
 * error is shown and focus returns to the field.
 */
#include "ui/FormLogin.h"

#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <array>
#include <string>

#include "ui/KeyFilter.h"
#include "ui/UiFeedback.h"
#include "ui/WarningFormParts.h"

namespace zyn {

namespace {

// Object names for the prompt labels. Their count of three sets how many of
// TLoginModel::kPromptLines the layout loop reads.
constexpr std::array<const char*, 3> kLoginPromptNames = {"PromptLine1", "PromptLine2",
                                                          "PromptLine3"};

// Turns the model's key class into a filter verdict: the Beep class becomes a beeping refusal, and
// every other class is taken by the field.
TKeyVerdict LoginKeyVerdict(char32_t key) {
  return LoginKeyClassOf(key) == TLoginKeyClass::Beep ? TKeyVerdict::Beep() : TKeyVerdict::Take();
}

}  // namespace

TFormLogin::TFormLogin(IUiFeedback& feedback, QWidget* parent)
    : QDialog(parent), FFeedback(feedback) {
  setObjectName("FormLogin");
  setWindowTitle(QString::fromUtf8(TLoginModel::kCaption.data(),
                                   static_cast<qsizetype>(TLoginModel::kCaption.size())));
  BuildLayout();
}

void TFormLogin::BuildLayout() {
  auto* layout = new QVBoxLayout(this);
  for (std::size_t k = 0; k < kLoginPromptNames.size(); ++k) {
    const std::string_view line = TLoginModel::kPromptLines[k];
    auto* label =
        new QLabel(QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size())), this);
    label->setObjectName(kLoginPromptNames[k]);
    layout->addWidget(label);
  }
  FPasswordEdit = new QLineEdit(this);
  FPasswordEdit->setObjectName("PasswordEdit");
  FPasswordEdit->setMaxLength(TLoginModel::kMaxLength);
  // The filter is parented to the dialog, so it lives as long as the field it watches. Refused
  // keys beep through the shared feedback.
  auto* filter = new TKeyFilter(this, LoginKeyVerdict, [this] { FFeedback.Beep(); });
  filter->Watch(*FPasswordEdit);
  layout->addWidget(FPasswordEdit);

  AddWarningButtons(*layout, *this);
}

void TFormLogin::Init(const TLoginFacts& facts) {
  // Clearing first means that a run cancelled after an earlier Ok leaves Password() empty rather
  // than holding the old value.
  FPassword.reset();
  FPasswordEdit->setText(QString::fromStdString(facts.Password));
  FPasswordEdit->setFocus();
}

void TFormLogin::accept() {
  // A new model is built for each attempt, so validation depends only on the text now in the
  // field.
  const TLoginModel model(TLoginFacts{FPasswordEdit->text().toStdString()});
  const TLoginResult result = model.Ok();
  if (!result.Password) {
    FFeedback.ShowError(this, std::string(TLoginModel::kCaption), result.Error);
    FPasswordEdit->setFocus();
    return;
  }
  FPassword = result.Password;
  QDialog::accept();
}

}  // namespace zyn
