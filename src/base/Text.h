#pragma once

#include <cstddef>
#include <exception>
#include <string>
#include <string_view>

// Small text helpers that every layer uses; each rule lives here once.

namespace zyn {

// Without the blanks and control bytes (0x00..0x20) at either end: what a settings file, a
// command line or a device text may carry around a value.
std::string_view TrimBlanksAndControls(std::string_view text);
// Without the control bytes (0x00..0x1F) at the end; blanks stay.
std::string_view TrimTrailingControls(std::string_view text);

// CR and LF from `from` on become blanks: a text that travels as one line stays one line.
void ReplaceLineBreaks(std::string& text, std::size_t from = 0);

// ASCII letters compared without their case; other bytes as they are.
char LowerAscii(char c);
bool EqualsNoCase(std::string_view a, std::string_view b);
bool StartsWithNoCase(std::string_view text, std::string_view prefix);
// The first position of `needle` in `text`, or npos.
std::size_t FindNoCase(std::string_view text, std::string_view needle);
bool ContainsNoCase(std::string_view text, std::string_view needle);

// Four dot-separated groups of one to three decimal digits, each at most 255 ("192.168.1.20").
bool IsDottedIPv4(std::string_view text);

// "True" or "False", as settings files and log lines write Booleans.
std::string_view BoolText(bool value);

// The readable class name of an exception ("std::runtime_error").
std::string ExceptionClassName(const std::exception& error);
// `what` + " failed: EXCEP(" + class + ") " + message; "EXCEP(unknown) unknown exception" for an
// exception that is no std::exception.
std::string FailedExceptionText(std::string_view what, const std::exception* error);

}  // namespace zyn
