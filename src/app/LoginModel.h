#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace zyn {

// What the remote login dialog is opened with.
struct TLoginFacts {
  // The text the password field starts with; empty for a fresh login.
  std::string Password;
};

// What a key typed into the password field does.
enum class TLoginKeyClass {
  // A hexadecimal digit or backspace: the field takes it.
  Taken,
  // Enter and Escape (the dialog's buttons) and the copy, cut and paste keys.
  Passed,
  // Anything else: dropped with a beep.
  Beep,
};

// The class of a key given as its character code (Enter '\r' or '\n', Escape 27, backspace 8,
// Ctrl+C 3, Ctrl+V 22, Ctrl+X 24).
TLoginKeyClass LoginKeyClassOf(char32_t key);

// The result of "Ok": the password to log in with, or the text to show while the dialog stays.
struct TLoginResult {
  std::optional<std::uint32_t> Password;
  std::string Error;
};

// The rules of the remote login dialog: a 32-bit password typed as up to 8 hexadecimal digits.
// The caller turns the password into the login command of the device.
class TLoginModel {
 public:
  static constexpr std::string_view kCaption = "Remote login";
  static constexpr std::array<std::string_view, 3> kPromptLines = {
      "Please enter password for remote login at your QV ", "device", "(8 hex digits):"};
  static constexpr int kMaxLength = 8;
  static constexpr std::string_view kPasswordMissing = "Password input missing";
  static constexpr std::string_view kInvalidHexPrefix = "Invalid hexadecimal input ";

  explicit TLoginModel(TLoginFacts facts = {}) : FText(std::move(facts.Password)) {}

  const std::string& Text() const { return FText; }
  // The field's text as it stands, typed or pasted.
  void SetText(std::string text) { FText = std::move(text); }

  // An empty field gives "Password input missing"; a text that is not 1..8 hexadecimal digits
  // gives "Invalid hexadecimal input " + text.
  TLoginResult Ok() const;

 private:
  std::string FText;
};

}  // namespace zyn
