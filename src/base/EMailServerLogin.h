#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace zyn {

class TAppSettings;

// The program's automatic sender address; also the account name of the built-in mail account.
inline constexpr std::string_view kBuiltInMailSender = "zyn-notify@zyn-lab.invalid";

// An SMTP account. The password is kept enciphered (hex) in the settings and deciphered only
// when it is first needed.
class TEMailServerLogin {
 public:
  struct TCreateResult {
    std::unique_ptr<TEMailServerLogin> Login;  // empty on failure
    std::string Error;
  };

  // Reads the account stored under `prefix` ("Host", "User", "Pass", "Auth", "Sender").
  // Fails without a host.
  static TCreateResult FromSettings(TAppSettings& settings, std::string_view prefix);

  // Writes "User", "Host", "Pass", "Auth" and "Sender" under `prefix`.
  void SaveSettings(TAppSettings& settings, std::string_view prefix) const;

  // The clear password; empty when the stored cipher text is no hex text.
  const std::string& Password();
  void SetPassword(std::string_view clear);
  const std::string& CryptPassword() const { return FcryptPassword; }

  std::string FUser;
  std::string FHost;
  bool FAuthNeeded = true;
  std::string FeMailSender{kBuiltInMailSender};

 private:
  std::string FPassword;
  std::string FcryptPassword;
  bool FPasswordDeciphered = false;
};

}  // namespace zyn
