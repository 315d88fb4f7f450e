/*
 * Sorts keys typed into the remote login password field and turns the field's text into a 32-bit
 * password. Pasted text never passes through LoginKeyClassOf, so Ok checks every character and the
 * length again.
 */
#include "app/LoginModel.h"

#include <algorithm>
#include <array>

namespace zyn {

namespace {

constexpr char32_t kLoginKeyBackspace = U'\b';
// Enter arrives as CR or LF, depending on where the key came from.
constexpr std::array<char32_t, 6> kLoginPassedKeys = {U'\r',   U'\n',   U'\x1b',
                                                      U'\x03', U'\x16', U'\x18'};

bool IsLoginHexDigit(char32_t key) {
  return (key >= U'0' && key <= U'9') || (key >= U'A' && key <= U'F') ||
         (key >= U'a' && key <= U'f');
}

std::uint32_t LoginHexDigitValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint32_t>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<std::uint32_t>(c - 'A' + 10);
  // Called only after IsLoginHexDigit, so the remaining case is 'a'..'f'.
  return static_cast<std::uint32_t>(c - 'a' + 10);
}

std::optional<std::uint32_t> ParseLoginPassword(std::string_view text) {
  // At most 8 digits times 4 bits makes 32 bits, so the value cannot overflow; "1A2b" gives 0x1A2B
  // = 6699.
  if (text.empty() || text.size() > static_cast<std::size_t>(TLoginModel::kMaxLength)) {
    return std::nullopt;
  }
  std::uint32_t value = 0;
  for (char c : text) {
    // The cast through unsigned char keeps bytes above 127 from becoming large sign-extended
    // codes; they are refused either way.
    if (!IsLoginHexDigit(static_cast<unsigned char>(c))) return std::nullopt;
    value = (value << 4) | LoginHexDigitValue(c);
  }
  return value;
}

}  // namespace

TLoginKeyClass LoginKeyClassOf(char32_t key) {
  if (IsLoginHexDigit(key) || key == kLoginKeyBackspace) return TLoginKeyClass::Taken;
  if (std::ranges::find(kLoginPassedKeys, key) != kLoginPassedKeys.end()) {
    return TLoginKeyClass::Passed;
  }
  return TLoginKeyClass::Beep;
}

TLoginResult TLoginModel::Ok() const {
  TLoginResult result;
  if (FText.empty()) {
    result.Error = std::string(kPasswordMissing);
    return result;
  }
  result.Password = ParseLoginPassword(FText);
  // The error repeats the field exactly as typed, untrimmed.
  if (!result.Password) result.Error = std::string(kInvalidHexPrefix) + FText;
  return result;
}

}  // namespace zyn
