/*
 * Checks the fields of a plain-text mail and renders it into the form sent to an SMTP server.
 * RenderMailData writes the Date header from the stamp, then From, a folded To, and a Subject that
 * is either raw or split into base64 encoded words. Message-ID, the MIME headers, an empty line
 * and the body follow. Each body text is split at its line breaks and at 998 bytes, and its
 * control characters become blanks. The rendering itself does not reject control characters in
 * From or Subject, so callers run CheckMail or CheckHeaderField first.
 */
#include "alarms/MailMessage.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "base/Text.h"

namespace zyn {

namespace {

constexpr std::string_view kCrLf = "\r\n";
// The limit counts bytes without the closing CR LF.
constexpr std::size_t kMaxLineBytes = 998;
// 39 bytes make 52 base64 characters: with "Subject: " in front a line of encoded words stays
// below the 76 characters such lines may have.
constexpr std::size_t kEncodedWordBytes = 39;
constexpr std::string_view kEncodedWordStart = "=?UTF-8?B?";
constexpr std::string_view kEncodedWordEnd = "?=";
// These characters are refused inside an address because they quote, bracket or separate addresses
// in a header.
constexpr std::string_view kAddressForbidden = "\"<>,;";
constexpr std::array<std::string_view, 7> kWeekdays = {"Sun", "Mon", "Tue", "Wed",
                                                       "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// 1899-12-30, day 0 of the day count, was a Saturday.
constexpr std::int64_t kWeekdayOfDayZero = 6;

bool IsControl(char c) {
  const auto byte = static_cast<unsigned char>(c);
  // Bytes from 0x80 up are not control characters, so UTF-8 text passes through unchanged.
  return byte < 0x20 || byte == 0x7F;
}

bool IsPrintableAscii(char c) {
  const auto byte = static_cast<unsigned char>(c);
  // The blank is excluded, so a valid address can hold none.
  return byte > 0x20 && byte < 0x7F;
}

bool HasControl(std::string_view text) {
  return std::any_of(text.begin(), text.end(), IsControl);
}

bool IsUtf8Continuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The longest prefix of at most `limit` bytes that does not cut a UTF-8 sequence; at least one
// byte, so that bytes that are no UTF-8 still move on.
std::size_t Utf8CutPoint(std::string_view text, std::size_t limit) {
  // text[limit] is the first byte left out. Stepping back over continuation bytes lands the cut on
  // a lead byte. Example: a 3-byte character at 38..40 with limit 39 gives cut 38.
  if (text.size() <= limit) return text.size();
  std::size_t cut = limit;
  while (cut > 0 && IsUtf8Continuation(text[cut])) --cut;
  // If every byte back to the start is a continuation byte, the full limit is cut, so the loop
  // still advances.
  return cut == 0 ? limit : cut;
}

void AppendBase64(std::string& out, std::string_view bytes) {
  static constexpr std::string_view kDigits =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Each group of up to 3 bytes, padded with zero bytes, gives count+1 digits, and '=' fills the
  // group up to 4. One byte 'M' (0x4D) gives the group 0x4D0000 and "TQ==".
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t count = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 3; ++k) {
      const std::uint32_t byte = k < count ? static_cast<unsigned char>(bytes[i + k]) : 0;
      group = (group << 8) | byte;
    }
    for (std::size_t k = 0; k < 4; ++k) {
      out.push_back(k <= count ? kDigits[(group >> (18 - 6 * k)) & 0x3F] : '=');
    }
  }
}

// Raw text is kept only when it fits on the header line and every byte is a blank or printable
// ASCII. A tab or any UTF-8 byte forces encoding.
bool NeedsEncoding(std::string_view subject, std::size_t room) {
  return subject.size() > room || !std::all_of(subject.begin(), subject.end(), [](char c) {
           return c == ' ' || IsPrintableAscii(c);
         });
}

void AppendSubject(std::string& out, std::string_view subject) {
  constexpr std::string_view kName = "Subject: ";
  out += kName;
  // The room is 998 - 9 = 989 bytes after "Subject: ". An empty subject needs no encoding and is
  // written as "Subject: " alone.
  if (!NeedsEncoding(subject, kMaxLineBytes - kName.size())) {
    out += subject;
    out += kCrLf;
    return;
  }
  bool first = true;
  while (!subject.empty()) {
    const std::size_t cut = Utf8CutPoint(subject, kEncodedWordBytes);
    // CR LF followed by a blank folds the header, so the next encoded word continues the same
    // Subject field.
    if (!first) out += "\r\n ";
    out += kEncodedWordStart;
    AppendBase64(out, subject.substr(0, cut));
    out += kEncodedWordEnd;
    subject.remove_prefix(cut);
    first = false;
  }
  out += kCrLf;
}

void AppendTwoDigits(std::string& out, int value) {
  // Only the last two digits are written: 5 gives "05" and 123 gives "23".
  out.push_back(static_cast<char>('0' + value / 10 % 10));
  out.push_back(static_cast<char>('0' + value % 10));
}

// "Thu, 01 Jan 2026 12:00:00 +0100"
void AppendRfc5322Date(std::string& out, const TMailStamp& stamp) {
  const DateTimeParts parts = DecodeDateTime(stamp.LocalTime);
  // EncodeDateTime of the date at midnight counts days from day zero, and floor keeps days before
  // it whole. The double modulo keeps the index in 0..6 for negative days. Day 0 gives 6, "Sat";
  // day -1 gives 5, "Fri".
  const auto day = static_cast<std::int64_t>(
      std::floor(EncodeDateTime({parts.Year, parts.Month, parts.Day, 0, 0, 0, 0})));
  const auto weekday = static_cast<std::size_t>(((day + kWeekdayOfDayZero) % 7 + 7) % 7);
  out += kWeekdays[weekday];
  out += ", ";
  AppendDateTime(out, "dd ", parts);
  // The month is clamped to 1..12 before indexing, so a bad month can never read outside the
  // table.
  out += kMonths[static_cast<std::size_t>(std::clamp(parts.Month, 1, 12) - 1)];
  AppendDateTime(out, " yyyy hh:nn:ss ", parts);
  // An offset of -90 minutes is written as "-0130" and +60 as "+0100".
  const int offset = std::abs(stamp.UtcOffsetMinutes);
  out.push_back(stamp.UtcOffsetMinutes < 0 ? '-' : '+');
  AppendTwoDigits(out, offset / 60);
  AppendTwoDigits(out, offset % 60);
}

void AppendHeader(std::string& out, std::string_view name, std::string_view value) {
  out += name;
  out += ": ";
  out += value;
  out += kCrLf;
}

// One body line, split where it is longer than a mail line may be.
void AppendBodyLine(std::string& out, std::string_view line) {
  // The do-while loop writes one CR LF even for an empty line, so empty body lines survive.
  do {
    const std::size_t cut = Utf8CutPoint(line, kMaxLineBytes);
    // A CR or LF never gets here. Other control characters except tab become blanks, so the line
    // cannot break the message.
    for (char c : line.substr(0, cut)) out.push_back(IsControl(c) && c != '\t' ? ' ' : c);
    out += kCrLf;
    line.remove_prefix(cut);
  } while (!line.empty());
}

// A text may carry line breaks of any kind: each becomes a line of its own.
void AppendBodyText(std::string& out, std::string_view text) {
  for (;;) {
    // CR LF counts as one break, a lone CR or LF as one each. So "a\r\n\nb" gives "a", "", "b",
    // and "a\n" gives "a" and an empty line.
    const std::size_t end = text.find_first_of("\r\n");
    AppendBodyLine(out, text.substr(0, end));
    if (end == std::string_view::npos) return;
    const bool crLf = text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n';
    text.remove_prefix(end + (crLf ? 2 : 1));
  }
}

// Folded before a line would grow past the usual 78 characters, so that many recipients
// never make a header line too long.
std::string JoinAddresses(const std::vector<std::string>& recipients) {
  constexpr std::size_t kFoldAt = 78;
  std::string joined;
  // The count starts at 4 for the "To: " that AppendHeader puts in front.
  std::size_t lineLength = std::string_view("To: ").size();
  for (const std::string& address : recipients) {
    if (!joined.empty()) {
      joined += ',';
      // The +2 is the comma and blank around the next address. After a fold, the blank that
      // follows starts the continuation line.
      if (lineLength + address.size() + 2 > kFoldAt) {
        joined += "\r\n";
        lineLength = 0;
      }
      joined += ' ';
      ++lineLength;
    }
    joined += address;
    // The +1 counts the comma that is added before the next address.
    lineLength += address.size() + 1;
  }
  return joined;
}

}  // namespace

bool IsValidEmailAddress(std::string_view address) {
  // Exactly one '@' is allowed, and it is neither the first nor the last character.
  const std::size_t at = address.find('@');
  if (at == std::string_view::npos || at == 0 || at + 1 == address.size() ||
      address.find('@', at + 1) != std::string_view::npos) {
    return false;
  }
  return std::all_of(address.begin(), address.end(), [](char c) {
    return IsPrintableAscii(c) && kAddressForbidden.find(c) == std::string_view::npos;
  });
}

TRecipientList ParseRecipients(std::string_view text) {
  TRecipientList list;
  // A single control character anywhere refuses the whole list, with the header-field message
  // rather than an address error.
  if (HasControl(text)) {
    list.Error = CheckHeaderField(text, "Email Address");
    return list;
  }
  while (!text.empty()) {
    // Empty pieces are skipped, so "a@b;;c@d," gives two addresses.
    const std::size_t end = text.find_first_of(",;");
    const std::string_view address = TrimBlanksAndControls(text.substr(0, end));
    if (!address.empty()) {
      if (!IsValidEmailAddress(address)) {
        // On error the list carries no addresses, only the message.
        list.Addresses.clear();
        list.Error = "Invalid email address: " + std::string(address);
        return list;
      }
      list.Addresses.emplace_back(address);
    }
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  if (list.Addresses.empty()) list.Error = "Email Address missing";
  return list;
}

std::string CheckHeaderField(std::string_view value, std::string_view field) {
  if (!HasControl(value)) return {};
  return "Invalid character in " + std::string(field);
}

std::string CheckMail(const TMailMessage& mail) {
  if (std::string error = CheckHeaderField(mail.From, "Email Sender"); !error.empty()) return error;
  // The sender must be one address, not a list.
  if (!IsValidEmailAddress(mail.From)) return "Invalid email address: " + mail.From;
  // The recipients go through ParseRecipients, so an empty field is refused as "Email Address
  // missing".
  if (std::string error = ParseRecipients(mail.Recipients).Error; !error.empty()) return error;
  return CheckHeaderField(mail.Subject, "Email Subject");
}

std::string WithoutControlCharacters(std::string_view text) {
  std::string clean(text);
  std::replace_if(clean.begin(), clean.end(), IsControl, ' ');
  return clean;
}

std::string RenderMailData(const TMailMessage& mail, const std::vector<std::string>& recipients,
                           const TMailStamp& stamp) {
  std::string out;
  out += "Date: ";
  AppendRfc5322Date(out, stamp);
  out += kCrLf;
  AppendHeader(out, "From", mail.From);
  AppendHeader(out, "To", JoinAddresses(recipients));
  AppendSubject(out, mail.Subject);
  AppendHeader(out, "Message-ID", "<" + stamp.MessageId + ">");
  AppendHeader(out, "MIME-Version", "1.0");
  AppendHeader(out, "Content-Type", "text/plain; charset=UTF-8");
  AppendHeader(out, "Content-Transfer-Encoding", "8bit");
  // This empty line ends the header; everything after it is body.
  out += kCrLf;
  for (const std::string& line : mail.BodyLines) AppendBodyText(out, line);
  return out;
}

}  // namespace zyn
