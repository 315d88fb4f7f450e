/*
 * Builds the text and the table rows for pop-up notifications. WrapText splits the text at CR, LF
 * or CRLF and hands each paragraph to WrapParagraph, which fills lines greedily word by word.
 * Widths are counted in UTF-8 characters, not bytes. BigMessageLines reads the entry through its
 * weak pointer, strips a leading report code, puts the source caption in front and wraps the
 * result at kBigMessageLineWidth. BigNotifyRows turns every notification that is not an e-mail
 * rule into a dialog row, and SetPopupEnabled writes the dialog's switch back through the same
 * weak pointer.
 */
#include "alarms/BigMessageRules.h"

#include <algorithm>
#include <array>

namespace zyn {

namespace {

constexpr int kFirstReportCode = 0x7000;
constexpr std::size_t kCodeDigits = 4;
constexpr std::size_t kCodeWithColon = 6;
// Errors red, warnings blue, infos black.
constexpr std::array<std::uint32_t, 3> kTypeColors = {0x000000FF, 0x00FF0000, 0x00000000};

// Bytes of the form 10xxxxxx continue a multi-byte sequence, so counting only the other bytes
// counts characters.
bool IsUtf8Continuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

std::size_t CharacterCount(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return !IsUtf8Continuation(c); }));
}

// The byte length of the first `count` characters.
std::size_t BytesOfCharacters(std::string_view text, std::size_t count) {
  std::size_t bytes = 0;
  // `seen++ == count` is only evaluated on lead bytes, so the loop stops on the lead byte of
  // character number `count`. Example: "äb" (ä takes two bytes) with count 1 stops at byte 2. With
  // fewer characters the whole size is returned.
  for (std::size_t seen = 0; bytes < text.size(); ++bytes) {
    if (!IsUtf8Continuation(text[bytes]) && seen++ == count) break;
  }
  return bytes;
}

// A report text starts with its code: "7FF9; text" or "7F22: text".
std::string_view WithoutReportCode(std::string_view text) {
  const std::size_t cut =
      text.size() > kCodeDigits && text[kCodeDigits] == ':' ? kCodeWithColon : kCodeDigits;
  text.remove_prefix(std::min(cut, text.size()));
  if (!text.empty() && text.front() == ';')
    text.remove_prefix(std::min<std::size_t>(2, text.size()));
  return text;
}

void WrapParagraph(std::string_view text, std::size_t width, std::vector<std::string>& lines) {
  std::string current;
  while (!text.empty()) {
    const std::size_t blank = text.find(' ');
    std::string_view word = text.substr(0, blank);
    text = blank == std::string_view::npos ? std::string_view() : text.substr(blank + 1);
    // Counted in characters, with a blank only between words. Example, width 10: "hello" + "world"
    // gives 5+1+5=11, so "hello" becomes a line of its own.
    const std::size_t joined =
        CharacterCount(current) + (current.empty() ? 0 : 1) + CharacterCount(word);
    if (joined <= width) {
      if (!current.empty()) current += ' ';
      current += word;
      continue;
    }
    if (!current.empty()) lines.push_back(std::move(current));
    current.clear();
    // A word wider than the line is cut into pieces of exactly `width` characters, always at
    // character boundaries. Example, width 3: "abcdefg" gives "abc" and "def", and "g" starts the
    // next line.
    while (CharacterCount(word) > width) {
      const std::size_t cut = BytesOfCharacters(word, width);
      lines.emplace_back(word.substr(0, cut));
      word.remove_prefix(cut);
    }
    current = word;
  }
  // Always pushed, even when empty, so an empty paragraph still yields one empty line.
  lines.push_back(std::move(current));
}

}  // namespace

std::vector<std::string> WrapText(std::string_view text, std::size_t width) {
  std::vector<std::string> lines;
  // With width 0, BytesOfCharacters would return 0 and the cutting loop in WrapParagraph would
  // never end.
  if (width == 0) return lines;
  for (;;) {
    // A text that ends in a line break yields a trailing empty line.
    const std::size_t end = text.find_first_of("\r\n");
    WrapParagraph(text.substr(0, end), width, lines);
    if (end == std::string_view::npos) return lines;
    // The bounds check comes before the second byte is read, so a CR at the very end counts as one
    // break.
    const bool crLf = text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n';
    text.remove_prefix(end + (crLf ? 2 : 1));
  }
}

std::vector<std::string> BigMessageLines(const std::weak_ptr<TNotification>& entry,
                                         const std::vector<TNotifySession>& sessions) {
  const std::shared_ptr<TNotification> notification = entry.lock();
  if (!notification) return {};
  std::string_view message =
      notification->Lines.empty() ? std::string_view() : notification->Lines.front();
  // Only the first line and the first code are considered, and only codes above kFirstReportCode
  // carry the prefix.
  if (!notification->Codes.empty() && notification->Codes.front() > kFirstReportCode) {
    message = WithoutReportCode(message);
  }
  std::string text;
  if (notification->SourceIndex >= 0) {
    text = SourceCaption(notification->SourceIndex, sessions) + ": ";
  }
  text += message;
  return WrapText(text, kBigMessageLineWidth);
}

std::uint32_t BigMessageColor(TMsgType type) {
  // The type's numeric value indexes the table, so it must be 0, 1 or 2.
  return kTypeColors[static_cast<std::size_t>(type)];
}

std::vector<TBigNotifyRow> BigNotifyRows(const TNotificationList& list) {
  std::vector<TBigNotifyRow> rows;
  for (const auto& item : list.Items()) {
    if (item->IsEmailRule()) continue;
    TBigNotifyRow row;
    row.Entry = item;
    row.Enabled = item->enabled;
    row.Source = item->SourceIndex >= 0 ? SourceCaption(item->SourceIndex, list.Sessions())
                                        : std::string("All");
    // With no matching session, the row keeps kLoggerColor.
    const TNotifySession* session = FindSession(list.Sessions(), item->SourceIndex);
    if (session != nullptr) row.SourceColor = session->Color;
    row.Type = MsgTypeLetter(item->BigMsgType);
    row.TypeColor = BigMessageColor(item->BigMsgType);
    row.Message = item->Lines.empty() ? std::string() : item->Lines.front();
    rows.push_back(std::move(row));
  }
  return rows;
}

void SetPopupEnabled(const std::weak_ptr<TNotification>& entry, bool enabled) {
  if (const auto notification = entry.lock()) notification->enabled = enabled;
}

}  // namespace zyn
