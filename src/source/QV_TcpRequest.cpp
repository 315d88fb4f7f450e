/*
 * Parses and builds the one-line requests of the local TCP data server, and maps client modes and
 * report lines to mode numbers, all by table lookup and without sockets. ParseTcpRequest splits a
 * line into word, address, port and data, and ParseTcpSubscription then reads a CONNECT's data
 * part. TcpRequestLine builds the client's line from the same word table, so both sides spell the
 * words alike.
 */
#include "source/QV_TcpRequest.h"

#include <array>

#include "base/Hex.h"
#include "source/QV_ConnectionString.h"

namespace zyn {

namespace {

// Every word in kWords has exactly seven letters, so the word always ends at this index and a
// blank must follow it.
constexpr std::size_t kWordLength = 7;
constexpr std::string_view kTimeStampMark = " UTC-Time=";

struct TWordRow {
  TTcpRequestWord Word;
  std::string_view Text;
};

// Serves both directions: word to text when a line is built, and text to word when one is parsed.
// A word missing here is refused as not supported.
constexpr std::array<TWordRow, 6> kWords = {{
    {TTcpRequestWord::Connect, "CONNECT"},
    {TTcpRequestWord::Disconn, "DISCONN"},
    {TTcpRequestWord::TryBaby, "TRYBABY"},
    {TTcpRequestWord::Archive, "ARCHIVE"},
    {TTcpRequestWord::GetData, "GETDATA"},
    {TTcpRequestWord::AppData, "APPDATA"},
}};

struct TModeRow {
  std::uint8_t Mode;
  std::string_view Name;
  // Only the log modes can be asked for.
  bool Selectable;
};

// TcpClientModeName takes the first row with a matching mode. ParseTcpSubscription accepts only
// selectable rows, so "PHASE" or "all Reports" after MODE= is refused.
constexpr std::array<TModeRow, 12> kModes = {{
    {kTcpModeAllReports, "all Reports", false},
    {kTcpModeLogBase + 0, "PHASELOG", true},
    {kTcpModeLogBase + 1, "FREQLOG", true},
    {kTcpModeLogBase + 2, "PHASEDIFFLOG", true},
    {kTcpModeLogBase + 3, "GTVLOG", true},
    {kTcpModeLogBase + 4, "GTVDIFFLOG", true},
    {kTcpModeLogBase + 5, "PHASEPREDECESSORLOG", true},
    {kTcpModeLogBase + 6, "USERLOG1", true},
    {kTcpModeLogBase + 7, "USERLOG2", true},
    {0, "PHASE", false},
    {2, "FREQ", false},
    {4, "PHASEDIFF", false},
}};

constexpr std::string_view kModePrefix = "MODE=";

// First characters of report lines and the measurement mode each names.
struct TModeOfFirstCharacter {
  std::string_view Characters;
  std::uint8_t Mode;
};

// Only the first character is matched, case-sensitively: "3..." gives 2, while "a..." or "E..."
// gives 0.
constexpr std::array<TModeOfFirstCharacter, 3> kLineModes = {{
    {"0189", 1},
    {"23AB", 2},
    {"45CD", 4},
}};

TTcpRequestParse Refuse(std::string_view prefix, std::string_view text) {
  TTcpRequestParse parse;
  parse.Response = std::string(prefix) + std::string(text);
  return parse;
}

}  // namespace

std::string_view TcpRequestWordText(TTcpRequestWord word) {
  for (const TWordRow& row : kWords) {
    if (row.Word == word) return row.Text;
  }
  return {};
}

TTcpRequestParse ParseTcpRequest(std::string_view line) {
  // A line of seven characters or fewer, or one without the blank behind the word, is refused
  // whole.
  if (line.size() <= kWordLength || line[kWordLength] != ' ') {
    return Refuse(kTcpErrUnknownRequest, line);
  }
  const std::string_view word = line.substr(0, kWordLength);
  const std::string_view rest = line.substr(kWordLength + 1);
  const std::size_t blank = rest.find(' ');
  const std::string_view addressPart = rest.substr(0, blank);
  const std::size_t colon = addressPart.find(':');
  const std::string_view address =
      colon == std::string_view::npos ? std::string_view() : addressPart.substr(0, colon);
  const std::optional<std::uint16_t> port = colon == std::string_view::npos
                                                ? std::nullopt
                                                : ParsePortNumber(addressPart.substr(colon + 1));
  if (address.empty() || !IsDottedIPv4(address) || !port) return Refuse(kTcpErrBadAddress, rest);
  for (const TWordRow& row : kWords) {
    if (row.Text != word) continue;
    TTcpRequestParse parse;
    parse.Valid = true;
    parse.Request.Word = row.Word;
    parse.Request.Address = std::string(address);
    parse.Request.Port = *port;
    // Everything after the first blank behind the port is the data, blanks included. Without that
    // blank the data stays empty.
    if (blank != std::string_view::npos) parse.Request.Data = std::string(rest.substr(blank + 1));
    return parse;
  }
  return Refuse(kTcpErrNotSupported, word);
}

std::string TcpRequestLine(TTcpRequestWord word, std::string_view dataAddress,
                           std::string_view data) {
  std::string line(TcpRequestWordText(word));
  line += ' ';
  line += dataAddress;
  if (!data.empty()) {
    line += ' ';
    line += data;
  }
  return line;
}

TTcpSubscriptionParse ParseTcpSubscription(std::string_view data) {
  TTcpSubscriptionParse parse;
  TTcpSubscription& subscription = parse.Subscription;
  // The time-stamp mark splits the data. "MODE=FREQLOG UTC-Time=hh:nn" gives mode text
  // "MODE=FREQLOG", time stamps on and format "hh:nn"; the format runs to the end of the data.
  const std::size_t mark = data.find(kTimeStampMark);
  std::string_view modeText = data;
  if (mark != std::string_view::npos) {
    subscription.WithTimeStamp = true;
    subscription.FormatStr = std::string(data.substr(mark + kTimeStampMark.size()));
    modeText = data.substr(0, mark);
  }
  subscription.ModeText = std::string(modeText);
  // An empty mode text keeps the default mode, all reports, even when time stamps were asked for.
  if (modeText.empty()) {
    parse.Valid = true;
    return parse;
  }
  if (modeText.starts_with(kModePrefix)) {
    const std::string_view name = modeText.substr(kModePrefix.size());
    for (const TModeRow& row : kModes) {
      if (!row.Selectable || row.Name != name) continue;
      subscription.Mode = row.Mode;
      parse.Valid = true;
      return parse;
    }
  }
  parse.Response = std::string(kTcpErrBadMode) + std::string(modeText);
  return parse;
}

std::string TcpClientModeName(std::uint8_t mode) {
  for (const TModeRow& row : kModes) {
    if (row.Mode == mode) return std::string(row.Name);
  }
  // A mode without a row, such as 255, falls back to two hexadecimal digits.
  return IntToHex(mode, 2);
}

std::uint8_t ReportMeasurementMode(std::string_view line) {
  if (line.empty()) return 0;
  for (const TModeOfFirstCharacter& row : kLineModes) {
    if (row.Characters.find(line.front()) != std::string_view::npos) return row.Mode;
  }
  return 0;
}

std::string ArchiveStamp(TDateTime time) {
  return FormatDateTime("yyyymmdd_hhnnss", time);
}

}  // namespace zyn
