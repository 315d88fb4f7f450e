#pragma once

#include <QDialog>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "alarms/MailServerRules.h"
#include "base/EMailServerLogin.h"

class QCheckBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QTimer;

namespace zyn {

class Clock;
class IUiFeedback;
class TMailTransport;

// "Configure Email Server": the default flag, the user's SMTP account and a test mail. The
// test mail goes out on a worker thread through a sender of its own, so the dialog stays usable
// while a slow server keeps it waiting; closing the dialog aborts it without a box.
class TFormConfigEmailServer final : public QDialog {
  Q_OBJECT

 public:
  // "Ok": stores the form; empty, or the error that keeps the dialog open.
  using TApply = std::function<std::string(const TMailServerForm& form)>;

  TFormConfigEmailServer(IUiFeedback& feedback, std::shared_ptr<TMailTransport> transport,
                         const Clock& clock, QWidget* parent = nullptr, int logId = -1);
  ~TFormConfigEmailServer() override;

  void SetForm(const TMailServerForm& form);
  TMailServerForm Form() const;
  // The account a test mail uses while "Use Default EMail Server" is checked.
  void SetDefaultLogin(const TEMailServerLogin& login) { FDefaultLogin = login; }
  void SetApply(TApply apply) { FApply = std::move(apply); }
  bool TestMailPending() const;

  void accept() override;
  void done(int result) override;

 private:
  void BuildServerGroup();
  void BuildTestGroup();
  void UpdateEnabling();
  void StartTestMail();
  void PickUpTestMailResult();
  void StopTestMail();
  void ShowTestMailResult(const std::string& text);

  IUiFeedback& FFeedback;
  const std::shared_ptr<TMailTransport> FTransport;
  const Clock& FClock;
  const int FLogId;
  std::optional<TEMailServerLogin> FDefaultLogin;
  TApply FApply;

  QCheckBox* FUseDefault = nullptr;
  QGroupBox* FServerGroup = nullptr;
  QLineEdit* FHost = nullptr;
  QLineEdit* FPort = nullptr;
  QCheckBox* FAuthNeeded = nullptr;
  QLineEdit* FUser = nullptr;
  QLineEdit* FPassword = nullptr;
  QCheckBox* FShowPassword = nullptr;
  QLineEdit* FSender = nullptr;
  QLineEdit* FTestAddress = nullptr;
  QPushButton* FSend = nullptr;
  QTimer* FResultTimer = nullptr;

  // Written by the worker, taken by the timer.
  mutable std::mutex FResultLock;
  std::optional<std::string> FResult;
  // Last: stopped and joined before anything it uses goes.
  std::jthread FWorker;
};

}  // namespace zyn
