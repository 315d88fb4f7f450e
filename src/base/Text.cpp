/*
 * Byte-level text helpers that ignore the locale. Trimming treats every byte up to 0x20 as blank,
 * and the case-insensitive comparisons fold only ASCII A-Z, so bytes of multi-byte characters
 * compare exactly. The exception helpers build log text from the exception's message and its class
 * name, demangled through the C++ ABI.
 */
#include "base/Text.h"

#include <cxxabi.h>

#include <charconv>
#include <cstdlib>
#include <typeinfo>

namespace zyn {

namespace {

bool IsBlankOrControl(char c) {
  // The cast to unsigned char keeps bytes 0x80 and above, such as UTF-8 continuation bytes, from
  // counting as blanks.
  return static_cast<unsigned char>(c) <= ' ';
}

bool IsControl(char c) {
  return static_cast<unsigned char>(c) < ' ';
}

}  // namespace

std::string_view TrimBlanksAndControls(std::string_view text) {
  while (!text.empty() && IsBlankOrControl(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlankOrControl(text.back())) text.remove_suffix(1);
  return text;
}

std::string_view TrimTrailingControls(std::string_view text) {
  while (!text.empty() && IsControl(text.back())) text.remove_suffix(1);
  return text;
}

void ReplaceLineBreaks(std::string& text, std::size_t from) {
  for (std::size_t i = from; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') text[i] = ' ';
  }
}

char LowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

std::size_t FindNoCase(std::string_view text, std::string_view needle) {
  // A plain scan that tries every start position in turn; an empty needle matches at 0.
  for (std::size_t pos = 0; pos + needle.size() <= text.size(); ++pos) {
    if (EqualsNoCase(text.substr(pos, needle.size()), needle)) return pos;
  }
  return std::string_view::npos;
}

bool ContainsNoCase(std::string_view text, std::string_view needle) {
  return FindNoCase(text, needle) != std::string_view::npos;
}

std::string_view BoolText(bool value) {
  return value ? "True" : "False";
}

std::string ExceptionClassName(const std::exception& error) {
  const char* mangled = typeid(error).name();
  int status = 0;
  // __cxa_demangle allocates its result with malloc, hence std::free below. When it fails, status
  // is non-zero and the mangled name is used instead.
  char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string name = status == 0 && demangled != nullptr ? demangled : mangled;
  std::free(demangled);
  return name;
}

std::string FailedExceptionText(std::string_view what, const std::exception* error) {
  std::string text(what);
  text += " failed: EXCEP(";
  text += error != nullptr ? ExceptionClassName(*error) : std::string("unknown");
  text += ") ";
  text += error != nullptr ? error->what() : "unknown exception";
  return text;
}

bool IsDottedIPv4(std::string_view text) {
  for (int field = 0; field < 4; ++field) {
    const std::size_t dot = text.find('.');
    const bool lastField = field == 3;
    // A dot is required after each of the first three fields and forbidden in the fourth, so both
    // "1.2.3" and "1.2.3.4.5" fail.
    if (lastField != (dot == std::string_view::npos)) return false;
    const std::string_view digits = text.substr(0, dot);
    unsigned value = 0;
    const char* end = digits.data() + digits.size();
    const auto [ptr, error] = std::from_chars(digits.data(), end, value);
    // An empty field, or one that starts with anything but a digit, fails here. Leading zeros
    // pass, so "010" counts as 10.
    const bool decimal = !digits.empty() && digits.front() >= '0' && digits.front() <= '9' &&
                         error == std::errc() && ptr == end;
    // The length test rejects fields of four or more digits even when their value is small, such
    // as "0001".
    if (digits.size() > 3 || !decimal || value > 255) return false;
    text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  }
  return true;
}

}  // namespace zyn
