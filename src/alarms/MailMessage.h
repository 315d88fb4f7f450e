#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/DateTime.h"

// A plain-text mail, its checks and its wire form. Header fields come from the user and from
// device texts, so nothing may reach the header that could end it or start another.

namespace zyn {

struct TMailMessage {
  std::string From;
  // As typed: one or more addresses separated by "," or ";".
  std::string Recipients;
  std::string Subject;
  std::vector<std::string> BodyLines;
};

struct TRecipientList {
  std::vector<std::string> Addresses;
  // Empty when every address is valid and there is at least one.
  std::string Error;
};

// "local@domain" in printable ASCII without blanks, quotes, "<", ">", "," or ";".
bool IsValidEmailAddress(std::string_view address);

// The addresses of a typed list; "Email Address missing" when there is none, "Invalid
// character in Email Address" for a control character, "Invalid email address: " + the address
// for one that is no address.
TRecipientList ParseRecipients(std::string_view text);

// Empty, or "Invalid character in " + field when `value` holds a control character.
std::string CheckHeaderField(std::string_view value, std::string_view field);

// The checks a mail passes before it is queued; empty or the first error.
std::string CheckMail(const TMailMessage& mail);

// Control characters (line breaks included) become blanks: a device text as a subject line.
std::string WithoutControlCharacters(std::string_view text);

struct TMailStamp {
  TDateTime LocalTime = 0.0;
  // Local time minus UTC.
  int UtcOffsetMinutes = 0;
  std::string MessageId;  // without the angle brackets
};

// The message as it goes to the server: header (Date, From, To, Subject, Message-ID, MIME
// fields) and body lines, each line ending in CR LF and at most 998 bytes long. A subject that
// is not plain ASCII goes as RFC 2047 encoded words.
std::string RenderMailData(const TMailMessage& mail, const std::vector<std::string>& recipients,
                           const TMailStamp& stamp);

}  // namespace zyn
