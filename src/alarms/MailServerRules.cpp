/*
 * Checks the mail server dialog's form and turns it into a TEMailServerLogin. It also picks the
 * account mails go through and sends a test mail. ApplyMailServerForm builds and stores the user's
 * login only when the form does not use the default. It then stores the default flag and gives the
 * active login to the sender and its address to the notification list. SendTestMail checks host
 * and address, then sends and waits through a TEMailSender it creates for that one mail.
 */
#include "alarms/MailServerRules.h"

#include "alarms/MailMessage.h"
#include "alarms/NotificationList.h"
#include "base/EMailServerLogin.h"
#include "base/Text.h"
#include "base/ZYNSettings.h"

namespace zyn {

namespace {

constexpr std::string_view kHostMissing = "SMTP Host name missing";

std::string CheckForm(const TMailServerForm& form) {
  // A host of only blanks or control characters counts as missing, before any other check.
  if (TrimBlanksAndControls(form.Host).empty()) return std::string(kHostMissing);
  // Host, account name and sender are checked for control characters; the password is not checked
  // here.
  for (const auto& [value, field] :
       {std::pair{&form.Host, "SMTP Host"}, std::pair{&form.User, "Account Name"},
        std::pair{&form.Sender, "Email Sender"}}) {
    if (std::string error = CheckHeaderField(*value, field); !error.empty()) return error;
  }
  if (!ParseSmtpHost(form.Host)) return "Invalid SMTP host: " + form.Host;
  // An empty sender is accepted and replaced by the built-in address when the login is built.
  if (!form.Sender.empty() && !IsValidEmailAddress(form.Sender)) {
    return "Invalid email address: " + form.Sender;
  }
  return {};
}

}  // namespace

TMailServerResult BuildMailServerLogin(const TMailServerForm& form) {
  TMailServerResult result;
  result.Error = CheckForm(form);
  if (!result.Error.empty()) return result;
  auto login = std::make_unique<TEMailServerLogin>();
  login->FHost = form.Host;
  login->FUser = form.User;
  login->SetPassword(form.Password);
  login->FAuthNeeded = form.AuthNeeded;
  login->FeMailSender = form.Sender.empty() ? std::string(kBuiltInMailSender) : form.Sender;
  result.Login = std::move(login);
  return result;
}

TEMailServerLogin* ActiveMailLogin(TZYNSettings& settings) {
  // When no user account is stored, the default flag is set again, so the settings agree with the
  // account that is returned.
  if (!settings.MailIsDefault()) {
    if (TEMailServerLogin* login = settings.MailConfigLogin()) return login;
    settings.SetMailIsDefault(true);
  }
  return settings.MailDefaultLogin();
}

std::string ApplyMailServerForm(const TMailServerForm& form, TZYNSettings& settings,
                                TEMailSender& sender, TNotificationList& notifications) {
  // A form that is refused returns before any setting is changed.
  if (!form.UseDefault) {
    TMailServerResult result = BuildMailServerLogin(form);
    if (!result.Login) return result.Error;
    settings.SetMailConfigLogin(std::move(result.Login));
  }
  settings.SetMailIsDefault(form.UseDefault);
  TEMailServerLogin* login = ActiveMailLogin(settings);
  // No active account gives the same error as a missing host.
  if (login == nullptr) return std::string(kHostMissing);
  if (std::string error = sender.SetLogin(*login); !error.empty()) return error;
  notifications.SetSenderName(login->FeMailSender);
  return {};
}

std::string SendTestMail(TEMailServerLogin& login, std::string_view address,
                         std::shared_ptr<TMailTransport> transport, const Clock& clock, int logId,
                         TEMailSenderOptions options) {
  if (TrimBlanksAndControls(login.FHost).empty()) return std::string(kHostMissing);
  if (TrimBlanksAndControls(address).empty()) return "Email Address missing";
  try {
    // A sender of its own keeps the test from touching the program's sender. A std::exception from
    // setting it up or sending becomes "Configuration failure: " plus its text.
    TEMailSender sender(std::move(transport), clock, logId, std::move(options));
    if (std::string error = sender.SetLogin(login); !error.empty()) return error;
    const std::string error = sender.SendAndWait(TEMailSender::GeneratePlainEmail(
        login.FeMailSender, std::string(address),
        {"Test email", "Test outgoing email server configuration"}, "Test EMail"));
    // An empty result from SendAndWait means the mail went out.
    return error.empty() ? std::string(kTestMailOk) : error;
  } catch (const std::exception& error) {
    return "Configuration failure: " + std::string(error.what());
  }
}

}  // namespace zyn
