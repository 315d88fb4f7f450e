#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "alarms/App_eMail.h"
#include "base/Clock.h"
#include "platform/SmtpClient.h"

// The rules of the mail server dialog and its test mail, without the dialog.

namespace zyn {

class TEMailServerLogin;
class TNotificationList;
class TZYNSettings;

inline constexpr std::string_view kTestMailOk = "Test Email Server Configuration: Ok";

struct TMailServerForm {
  bool UseDefault = true;
  std::string Host;
  bool AuthNeeded = false;
  std::string User;
  std::string Password;
  // Empty: the built-in sender address.
  std::string Sender;
};

struct TMailServerResult {
  std::unique_ptr<TEMailServerLogin> Login;  // empty on error
  std::string Error;
};

// The user's account from the form: "SMTP Host name missing", "Invalid SMTP host: " + host,
// "Invalid character in ..." and "Invalid email address: " + sender refuse it.
TMailServerResult BuildMailServerLogin(const TMailServerForm& form);

// The account mails go through: the built-in one when the default flag is set; otherwise the
// user's when one is stored, else the flag is set again and the built-in one serves.
TEMailServerLogin* ActiveMailLogin(TZYNSettings& settings);

// The dialog's "Ok": stores the default flag and the user's account, gives the active account
// to the sender and its address to the notifications. Empty, or the error that kept everything
// as it was.
std::string ApplyMailServerForm(const TMailServerForm& form, TZYNSettings& settings,
                                TEMailSender& sender, TNotificationList& notifications);

// Sends the test mail through a sender of its own and waits for it: the text to show
// ("Test Email Server Configuration: Ok", the error, "SMTP Host name missing", "Email Address
// missing", "Configuration failure: " + message). Off the main thread: it may wait for minutes.
std::string SendTestMail(TEMailServerLogin& login, std::string_view address,
                         std::shared_ptr<TMailTransport> transport, const Clock& clock,
                         int logId = -1, TEMailSenderOptions options = {});

}  // namespace zyn
