#pragma once

#include <QDialog>
#include <cstdint>
#include <optional>

#include "app/LoginModel.h"

class QLineEdit;

namespace zyn {

class IUiFeedback;

// "Remote login": a password of up to 8 hexadecimal digits for a network device. Keys other
// than hexadecimal digits beep; "Ok" accepts only a password the model takes, else the reason
// is shown and the dialog stays open. It knows no session: the caller forms the login command.
class TFormLogin : public QDialog {
  Q_OBJECT

 public:
  explicit TFormLogin(IUiFeedback& feedback, QWidget* parent = nullptr);

  // Empties the result and fills the field with the facts' password.
  void Init(const TLoginFacts& facts = {});
  // After "Ok": the password; empty before and after a cancelled run.
  std::optional<std::uint32_t> Password() const { return FPassword; }

 public slots:
  void accept() override;

 private:
  void BuildLayout();

  IUiFeedback& FFeedback;
  QLineEdit* FPasswordEdit = nullptr;
  std::optional<std::uint32_t> FPassword;
};

}  // namespace zyn
