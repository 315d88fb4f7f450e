/*
 * Reads and writes an SMTP account as prefixed keys in a settings store and keeps its password
 * enciphered. FromSettings builds an account only when a host is stored; the other keys are read
 * with defaults. The clear password is deciphered lazily on first request and cached, and
 * SetPassword updates the clear and enciphered forms together.
 */
#include "base/EMailServerLogin.h"

#include "base/App_Settings.h"
#include "base/MailCipher.h"

namespace zyn {

namespace {

// Prefix "Mail1" and name "Host" give "Mail1Host".
std::string Key(std::string_view prefix, std::string_view name) {
  std::string key(prefix);
  key += name;
  return key;
}

}  // namespace

TEMailServerLogin::TCreateResult TEMailServerLogin::FromSettings(TAppSettings& settings,
                                                                 std::string_view prefix) {
  // Only an account that names a host is an account; a missing one adds no keys.
  const auto host = settings.FindValue(Key(prefix, "Host"));
  if (!host || host->empty()) return {nullptr, "EMailServerLogin settings error"};

  auto login = std::make_unique<TEMailServerLogin>();
  login->FHost = *host;
  login->FUser = settings.GetValue(Key(prefix, "User"), "");
  login->FcryptPassword = settings.GetValue(Key(prefix, "Pass"), "");
  const bool credentialsGiven = !login->FUser.empty() && !login->FcryptPassword.empty();
  // With no stored "Auth", authentication defaults to on only when both user and enciphered
  // password are non-empty.
  login->FAuthNeeded = settings.GetValue(Key(prefix, "Auth"), credentialsGiven);
  login->FeMailSender = settings.GetValue(Key(prefix, "Sender"), std::string(kBuiltInMailSender));
  return {std::move(login), {}};
}

void TEMailServerLogin::SaveSettings(TAppSettings& settings, std::string_view prefix) const {
  settings.SetValue(Key(prefix, "User"), FUser);
  settings.SetValue(Key(prefix, "Host"), FHost);
  settings.SetValue(Key(prefix, "Pass"), FcryptPassword);
  // Without "Auth" an unchecked login would come back checked from user and password.
  settings.SetValue(Key(prefix, "Auth"), FAuthNeeded);
  settings.SetValue(Key(prefix, "Sender"), FeMailSender);
}

const std::string& TEMailServerLogin::Password() {
  if (!FPasswordDeciphered) {
    // A cipher text that fails to decipher gives an empty password; the flag is still set, so
    // deciphering is not tried again.
    FPassword = DecipherMailPassword(FcryptPassword).value_or(std::string());
    FPasswordDeciphered = true;
  }
  return FPassword;
}

void TEMailServerLogin::SetPassword(std::string_view clear) {
  FPassword = clear;
  // Clear and enciphered forms are set together, so the next SaveSettings writes the new password.
  FcryptPassword = EncipherMailPassword(clear);
  FPasswordDeciphered = true;
}

}  // namespace zyn
