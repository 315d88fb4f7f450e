/*
 * Runs the email-server dialog: the default flag, the SMTP account fields and a test mail. SetForm
 * and Form move a TMailServerForm into and out of the controls. "Send" starts a std::jthread that
 * calls SendTestMail through a TDialogStoppableTransport wrapping FTransport. The worker stores
 * its text in FResult under FResultLock, and a timer on the GUI thread polls for it, joins the
 * worker and shows the box. StopTestMail runs from done and the destructor: it stops and joins the
 * worker and drops any result, so closing shows no box. accept closes only when FApply, if set,
 * returns no error.
 */
#include "ui/FormConfigEmailServer.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <stop_token>
#include <utility>

#include "base/Clock.h"
#include "platform/SmtpClient.h"
#include "ui/UiFeedback.h"

namespace zyn {

namespace {

constexpr const char* kTitle = "Configure Email Server";
// A stored result is picked up about 50 ms after the worker writes it, at the latest.
constexpr int kResultPollMs = 50;

// Callback for std::stop_callback. The pointed-to source must outlive every callback that holds
// it.
struct TRequestStop {
  std::stop_source* Source;
  void operator()() const noexcept { Source->request_stop(); }
};

// A connection that ends its transfer when either the sender or the dialog asks it to stop.
class TJoinedStopConnection final : public TMailConnection {
 public:
  // Under std::stop_callback rules, a token that is already stopped runs its callback in this
  // constructor, so the joined token starts out stopped.
  TJoinedStopConnection(const std::stop_token& dialog, const std::stop_token& sender)
      : FFromDialog(dialog, TRequestStop{&FSource}), FFromSender(sender, TRequestStop{&FSource}) {}

  std::stop_token Token() const { return FSource.get_token(); }
  void SetInner(std::unique_ptr<TMailConnection> inner) { FInner = std::move(inner); }
  // SetInner must have been called first; OpenBurst always does this before returning the
  // connection.
  TSmtpResult SendMail(const TSmtpMail& mail) override { return FInner->SendMail(mail); }

 private:
  // Declared before the two callbacks, so it is built before them and destroyed after them, and
  // their pointer to it never dangles.
  std::stop_source FSource;
  std::stop_callback<TRequestStop> FFromDialog;
  std::stop_callback<TRequestStop> FFromSender;
  std::unique_ptr<TMailConnection> FInner;
};

// The test mail's transport: the dialog's stop request reaches the transfer in progress.
class TDialogStoppableTransport final : public TMailTransport {
 public:
  TDialogStoppableTransport(std::shared_ptr<TMailTransport> inner, std::stop_token dialog)
      : FInner(std::move(inner)), FDialog(std::move(dialog)) {}

  std::unique_ptr<TMailConnection> OpenBurst(const TSmtpAccount& account,
                                             std::stop_token stop) override {
    auto connection = std::make_unique<TJoinedStopConnection>(FDialog, stop);
    // The inner connection is opened with the joined token, so a stop from either side reaches the
    // transfer.
    connection->SetInner(FInner->OpenBurst(account, connection->Token()));
    return connection;
  }

 private:
  const std::shared_ptr<TMailTransport> FInner;
  // In StartTestMail this is the worker's jthread token, so StopTestMail's request_stop reaches
  // the mail in progress.
  const std::stop_token FDialog;
};

QLineEdit* NamedLineEdit(const char* name, QWidget* parent) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(name);
  return edit;
}

QCheckBox* NamedCheckBox(const char* text, const char* name, QWidget* parent) {
  auto* box = new QCheckBox(text, parent);
  box->setObjectName(name);
  return box;
}

}  // namespace

TFormConfigEmailServer::TFormConfigEmailServer(IUiFeedback& feedback,
                                               std::shared_ptr<TMailTransport> transport,
                                               const Clock& clock, QWidget* parent, int logId)
    : QDialog(parent),
      FFeedback(feedback),
      FTransport(std::move(transport)),
      FClock(clock),
      FLogId(logId) {
  setWindowTitle(kTitle);
  auto* layout = new QVBoxLayout(this);
  FUseDefault = NamedCheckBox("Use Default EMail Server", "checkUseDefault", this);
  layout->addWidget(FUseDefault);
  BuildServerGroup();
  layout->addWidget(FServerGroup);
  BuildTestGroup();
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setObjectName("buttonOk");
  buttons->button(QDialogButtonBox::Cancel)->setObjectName("buttonCancel");
  connect(buttons, &QDialogButtonBox::accepted, this, &TFormConfigEmailServer::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &TFormConfigEmailServer::reject);
  layout->addWidget(buttons);

  FResultTimer = new QTimer(this);
  FResultTimer->setInterval(kResultPollMs);
  connect(FResultTimer, &QTimer::timeout, this, &TFormConfigEmailServer::PickUpTestMailResult);
  connect(FUseDefault, &QCheckBox::toggled, this, &TFormConfigEmailServer::UpdateEnabling);
  connect(FAuthNeeded, &QCheckBox::toggled, this, &TFormConfigEmailServer::UpdateEnabling);
  connect(FShowPassword, &QCheckBox::toggled, this, [this](bool show) {
    FPassword->setEchoMode(show ? QLineEdit::Normal : QLineEdit::Password);
  });
  connect(FSend, &QPushButton::clicked, this, &TFormConfigEmailServer::StartTestMail);
  // An empty form sets every control and runs UpdateEnabling, so the enabled state matches the
  // check boxes from the start.
  SetForm({});
}

TFormConfigEmailServer::~TFormConfigEmailServer() {
  // The worker uses this object, so it has to be stopped and joined before any member is
  // destroyed.
  StopTestMail();
}

void TFormConfigEmailServer::BuildServerGroup() {
  FServerGroup = new QGroupBox(" Outgoing Mail Server: ", this);
  FServerGroup->setObjectName("groupServer");
  auto* form = new QFormLayout(FServerGroup);
  FHost = NamedLineEdit("editHost", FServerGroup);
  form->addRow("SMTP Host: ", FHost);
  // Another port goes into the host text ("name:port"); this field only shows the standard.
  FPort = NamedLineEdit("editPort", FServerGroup);
  // The text is fixed at "25" and Form() never reads it.
  FPort->setText("25");
  FPort->setReadOnly(true);
  form->addRow("Port:", FPort);
  FAuthNeeded = NamedCheckBox("Authentification needed", "checkAuth", FServerGroup);
  form->addRow(FAuthNeeded);
  FUser = NamedLineEdit("editUser", FServerGroup);
  form->addRow("Account Name:", FUser);
  FPassword = NamedLineEdit("editPassword", FServerGroup);
  FPassword->setEchoMode(QLineEdit::Password);
  form->addRow("Password:", FPassword);
  FShowPassword = NamedCheckBox("Show Password", "checkShowPassword", FServerGroup);
  form->addRow(FShowPassword);
  FSender = NamedLineEdit("editSender", FServerGroup);
  form->addRow("Email Sender:", FSender);
}

void TFormConfigEmailServer::BuildTestGroup() {
  auto* group = new QGroupBox(" Test Email Server Configuration: ", this);
  group->setObjectName("groupTest");
  auto* row = new QHBoxLayout(group);
  FTestAddress = NamedLineEdit("editTestAddress", group);
  FTestAddress->setPlaceholderText("Email Address");
  row->addWidget(FTestAddress);
  FSend = new QPushButton("Send", group);
  FSend->setObjectName("buttonSend");
  row->addWidget(FSend);
  // layout() is the vertical layout made in the constructor, which must exist before this runs.
  // The group lands after the server group and before the buttons.
  layout()->addWidget(group);
}

void TFormConfigEmailServer::SetForm(const TMailServerForm& form) {
  FUseDefault->setChecked(form.UseDefault);
  FHost->setText(QString::fromStdString(form.Host));
  FAuthNeeded->setChecked(form.AuthNeeded);
  FUser->setText(QString::fromStdString(form.User));
  FPassword->setText(QString::fromStdString(form.Password));
  FSender->setText(QString::fromStdString(form.Sender));
  UpdateEnabling();
}

TMailServerForm TFormConfigEmailServer::Form() const {
  TMailServerForm form;
  form.UseDefault = FUseDefault->isChecked();
  // Host and sender are trimmed; the user name and password stay exactly as typed.
  form.Host = FHost->text().trimmed().toStdString();
  form.AuthNeeded = FAuthNeeded->isChecked();
  form.User = FUser->text().toStdString();
  form.Password = FPassword->text().toStdString();
  form.Sender = FSender->text().trimmed().toStdString();
  return form;
}

void TFormConfigEmailServer::UpdateEnabling() {
  // Unchecking "Use Default" enables the group, but the account fields inside it still follow the
  // authentication box.
  FServerGroup->setEnabled(!FUseDefault->isChecked());
  const bool auth = FAuthNeeded->isChecked();
  FUser->setEnabled(auth);
  FPassword->setEnabled(auth);
  FShowPassword->setEnabled(auth);
}

bool TFormConfigEmailServer::TestMailPending() const {
  // The worker stays joinable from StartTestMail until PickUpTestMailResult or StopTestMail joins
  // it.
  return FWorker.joinable();
}

void TFormConfigEmailServer::StartTestMail() {
  // A second "Send" while a mail is in flight does nothing; the button is disabled as well.
  if (TestMailPending()) return;
  TEMailServerLogin login;
  // If "Use Default" is checked but SetDefaultLogin was never called, the typed account is used,
  // with UseDefault forced off so BuildMailServerLogin builds from the fields.
  if (FUseDefault->isChecked() && FDefaultLogin) {
    login = *FDefaultLogin;
  } else {
    TMailServerForm form = Form();
    form.UseDefault = false;
    TMailServerResult built = BuildMailServerLogin(form);
    if (!built.Login) {
      ShowTestMailResult(built.Error);
      return;
    }
    login = *built.Login;
  }
  {
    // Clears the result of an earlier send, so the timer cannot show a stale one.
    std::lock_guard lock(FResultLock);
    FResult.reset();
  }
  FSend->setEnabled(false);
  // The address and login are copied on the GUI thread before the thread starts. The worker itself
  // touches only FTransport, FClock, FLogId and FResult under its lock.
  FWorker = std::jthread(
      [this, login = std::move(login),
       address = FTestAddress->text().trimmed().toStdString()](std::stop_token stop) mutable {
        auto transport = std::make_shared<TDialogStoppableTransport>(FTransport, stop);
        std::string result = SendTestMail(login, address, std::move(transport), FClock, FLogId);
        std::lock_guard lock(FResultLock);
        FResult = std::move(result);
      });
  FResultTimer->start();
}

void TFormConfigEmailServer::PickUpTestMailResult() {
  std::optional<std::string> result;
  {
    std::lock_guard lock(FResultLock);
    // The swap takes the result out and leaves FResult empty in one locked step.
    result.swap(FResult);
  }
  // Nothing yet: the timer keeps polling.
  if (!result) return;
  FResultTimer->stop();
  // The worker has already stored its result, so this waits only for its lambda to return.
  FWorker.join();
  FWorker = std::jthread();
  FSend->setEnabled(true);
  ShowTestMailResult(*result);
}

void TFormConfigEmailServer::StopTestMail() {
  FResultTimer->stop();
  if (FWorker.joinable()) {
    // The stop travels through the jthread token into TDialogStoppableTransport and on to the open
    // connection.
    FWorker.request_stop();
    FWorker.join();
    FWorker = std::jthread();
  }
  std::lock_guard lock(FResultLock);
  // A result the worker stored just before the stop is dropped, so closing never shows a box.
  FResult.reset();
  FSend->setEnabled(true);
}

void TFormConfigEmailServer::ShowTestMailResult(const std::string& text) {
  // Only an exact match with kTestMailOk counts as success; any other text is shown as an error.
  if (text == kTestMailOk) {
    FFeedback.ShowInformation(this, kTitle, text);
  } else {
    FFeedback.ShowError(this, kTitle, text);
  }
}

void TFormConfigEmailServer::accept() {
  if (FApply) {
    // A non-empty error keeps the dialog open with the form unchanged.
    if (const std::string error = FApply(Form()); !error.empty()) {
      FFeedback.ShowError(this, kTitle, error);
      return;
    }
  }
  QDialog::accept();
}

void TFormConfigEmailServer::done(int result) {
  // done runs for "Ok", "Cancel" and closing alike, so every way out stops the test mail first.
  StopTestMail();
  QDialog::done(result);
}

}  // namespace zyn
