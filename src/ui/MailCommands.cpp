/*
 * Wires the mail dialogs to the application controller. HostOf fills every THost entry with a
 * lambda that captures the core by reference, so each call reads the current state and the core
 * must outlive the host. Each command builds its dialog, fills it from the host and runs it
 * modally through the feedback.
 */
#include "ui/MailCommands.h"

#include <QDialog>
#include <utility>

#include "app/AppCore.h"
#include "ui/FormConfigEmailServer.h"
#include "ui/FormEmailNotify2.h"
#include "ui/UiFeedback.h"

namespace zyn {

TMailCommands::THost TMailCommands::HostOf(TAppCore& core, QWidget* parent, IUiFeedback& feedback) {
  THost host;
  host.Parent = parent;
  host.Feedback = &feedback;
  host.TheClock = core.TheClock();
  host.LogId = [&core] { return core.MainLogId(); };
  host.MailServerForm = [&core] { return core.MailServerForm(); };
  host.DefaultMailLogin = [&core] { return core.DefaultMailLogin(); };
  host.MailTransport = [&core] { return core.MailTransport(); };
  host.ApplyMailServer = [&core](const TMailServerForm& form) {
    return core.ApplyMailServer(form);
  };
  host.Sessions = [&core] { return core.Notifications().Sessions(); };
  host.EmailRules = [&core] { return core.Notifications().EmailRuleCopies(); };
  host.ApplyEmailRules = [&core](const std::vector<std::shared_ptr<TNotification>>& rules) {
    core.ApplyEmailRules(rules);
  };
  return host;
}

TMailCommands::TMailCommands(THost host) : FHost(std::move(host)) {}

bool TMailCommands::ConfigEmailServer() {
  TFormConfigEmailServer dialog(*FHost.Feedback, FHost.MailTransport(), *FHost.TheClock,
                                FHost.Parent, FHost.LogId ? FHost.LogId() : -1);
  dialog.SetForm(FHost.MailServerForm());
  if (const TEMailServerLogin* login =
          FHost.DefaultMailLogin ? FHost.DefaultMailLogin() : nullptr) {
    dialog.SetDefaultLogin(*login);
  }
  // The dialog applies the server settings itself through this callback; the return value only
  // reports acceptance.
  dialog.SetApply(FHost.ApplyMailServer);
  return FHost.Feedback->ExecDialog(dialog) == QDialog::Accepted;
}

bool TMailCommands::EmailNotifications() {
  TFormEmailNotify2 dialog(*FHost.Feedback, FHost.Parent);
  dialog.Init(FHost.Sessions(), FHost.EmailRules());
  if (FHost.Feedback->ExecDialog(dialog) != QDialog::Accepted) return false;
  // Rules are handed back only after "Ok"; a cancel leaves the stored rules as they were.
  FHost.ApplyEmailRules(dialog.Rules());
  return true;
}

}  // namespace zyn
