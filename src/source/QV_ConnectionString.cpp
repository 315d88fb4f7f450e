/*
 * Parses a connection string in two stages. SplitConnectionString trims the string, removes
 * leading "QDM2:/" and "HOST:/" markers and the ReportStruct, USERID=, LOOP_FOR_EVER and
 * WAIT_INTERVAL options, and splits what remains at its last colon into port and baud parts.
 * ClassifySource and ParseSourceTarget run the same ordered table of kind rules over those parts,
 * and the first matching test decides the kind; ParseSourceTarget also lets that rule's reader
 * fill the target or set a format error. The helper parsers check their whole text and return
 * nothing, or a default baud, on bad input.
 */
#include "source/QV_ConnectionString.h"

#include <charconv>
#include <filesystem>
#include <iterator>
#include <system_error>

#include "base/LogUnit.h"
#include "base/Text.h"

namespace zyn {

namespace {

// Searched without regard to letter case.
constexpr std::string_view kUserIdKey = "USERID=";

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

void TrimInPlace(std::string& text) {
  text = std::string(TrimBlanksAndControls(text));
}

// Decimal digits only, no sign, no blanks, the whole text.
template <typename T>
std::optional<T> ParseDecimal(std::string_view text) {
  // The leading-digit test rejects "-5", " 5" and "" even where from_chars would accept or skip
  // them. The ptr test rejects trailing text such as "80a", and an out-of-range value fails
  // through ec.
  T value{};
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || !IsDigit(text.front()) || ec != std::errc() || ptr != end) {
    return std::nullopt;
  }
  return value;
}

bool RemovePrefix(std::string& text, std::string_view prefix) {
  // Case-sensitive, and only at the very start of the text.
  if (!text.starts_with(prefix)) return false;
  text.erase(0, prefix.size());
  return true;
}

enum class LetterCase { Exact, Ignore };

bool RemoveOption(std::string& text, std::string_view option, LetterCase letterCase) {
  // Removes only the first occurrence. Each option begins with a blank, so a match needs a blank
  // before the word.
  const std::size_t pos =
      letterCase == LetterCase::Exact ? text.find(option) : FindNoCase(text, option);
  if (pos == std::string::npos) return false;
  text.erase(pos, option.size());
  return true;
}

// The digits after "USERID=" are taken modulo 256 one at a time, so that any number of them
// gives a byte without overflow.
void TakeUserID(std::string& rest, TQV_ConnectionParts& parts, int logId, std::string_view logTag) {
  const std::size_t key = FindNoCase(rest, kUserIdKey);
  if (key == std::string::npos) return;
  const std::size_t first = key + kUserIdKey.size();
  std::size_t last = first;
  unsigned value = 0;
  for (; last < rest.size() && IsDigit(rest[last]); ++last) {
    // Example: "USERID=258" runs 2, 25, then 258 % 256 = 2, giving UserID 2.
    value = (value * 10 + static_cast<unsigned>(rest[last] - '0')) % 256;
  }
  const std::string digits = rest.substr(first, last - first);
  // Removes the key and its digits only; the text after them stays and is trimmed.
  rest.erase(key, last - key);
  TrimInPlace(rest);
  // Only 1..4 are kept. "USERID=" without digits, or a value that wraps to 0 such as 256, is
  // logged with the digits as written.
  if (!digits.empty() && value >= 1 && value <= 4) {
    parts.UserID = static_cast<std::uint8_t>(value);
  } else if (LoggerActive(logId)) {
    LoggerLogIt(logId, std::string(logTag) + ".SplitConnectionString: invalid UserID " + digits);
  }
}

void SplitAtLastColon(const std::string& rest, TQV_ConnectionParts& parts) {
  const std::size_t colon = rest.rfind(':');
  if (colon == std::string::npos || IsExistingFile(rest)) {
    parts.Port = rest;
  } else if (colon == 0) {
    parts.Result = QV_Err_BadFormat;
  } else {
    parts.Port = rest.substr(0, colon);
    parts.Baud = rest.substr(colon + 1);
  }
}

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Gregorian rule: 2000 is a leap year, 1900 is not. The caller must pass a month of 1..12, since
  // the table is indexed by month - 1.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// What the kind tests and readers look at.
struct KindInput {
  // References into the caller's arguments; valid only for the duration of one parse.
  const TQV_ConnectionParts& Parts;
  const TQV_LocalDeviceTest& IsLocalDevice;
};

// The source list names the whole connection string after the text.
void Refuse(TQV_SourceTarget& target, std::string_view text) {
  target.Result = QV_Err_BadFormat;
  target.ErrorText = text;
}

// "TCP:" + address, and the bare word, so that a string without a port gets the TCP error text
// rather than "not found".
bool HasKindPrefix(std::string_view port, std::string_view word) {
  return EqualsNoCase(port, word) ||
         (StartsWithNoCase(port, word) && port.size() > word.size() && port[word.size()] == ':');
}

std::string_view AfterKindPrefix(std::string_view port, std::string_view word) {
  // Skips the word and its colon. A bare word gives an empty address, which ReadTcpAddress
  // refuses.
  return port.size() > word.size() ? port.substr(word.size() + 1) : std::string_view();
}

std::optional<TQV_TcpAddress> ReadTcpAddress(std::string_view address, std::string_view port) {
  const std::optional<std::uint16_t> portNumber = ParsePortNumber(port);
  // Both the dotted IPv4 address and the port must parse, or there is no address.
  if (!IsDottedIPv4(address) || !portNumber) return std::nullopt;
  return TQV_TcpAddress{std::string(address), *portNumber};
}

std::optional<std::string> MatchLocalDevice(const KindInput& in) {
  // An empty test function means no local device. The port is tried alone first, then rejoined
  // with its baud part for names that contain a colon.
  if (!in.IsLocalDevice) return std::nullopt;
  if (in.IsLocalDevice(in.Parts.Port)) return in.Parts.Port;
  std::string joined = in.Parts.Port + ":" + in.Parts.Baud;
  if (in.IsLocalDevice(joined)) return joined;
  return std::nullopt;
}

bool HasCANForm(const KindInput& in) {
  return EqualsNoCase(in.Parts.Port, "CAN");
}
bool HasTcpForm(const KindInput& in) {
  return HasKindPrefix(in.Parts.Port, "TCP");
}
bool HasArchiveForm(const KindInput& in) {
  return HasKindPrefix(in.Parts.Port, "ARCHIVE");
}
bool HasDemoDataForm(const KindInput& in) {
  return in.Parts.Port == "DemoData";
}
bool HasNetworkForm(const KindInput& in) {
  return in.Parts.IsHost ||
         (IsDottedIPv4(in.Parts.Port) && (in.Parts.Baud.empty() || ParsePortNumber(in.Parts.Baud)));
}
bool NamesLocalDevice(const KindInput& in) {
  return MatchLocalDevice(in).has_value();
}
bool NamesFile(const KindInput& in) {
  return IsExistingFile(in.Parts.Port);
}

void ReadCAN(const KindInput& in, TQV_SourceTarget& target) {
  const std::optional<TQV_CANAddress> address = ParseCANAddress(in.Parts.Baud);
  // The whole baud part must be a CAN address, as ParseCANAddress reads it.
  if (!address) return Refuse(target, "Invalid CAN address: ");
  target.CAN = *address;
}

void ReadTcp(const KindInput& in, TQV_SourceTarget& target) {
  const std::optional<TQV_TcpAddress> address =
      ReadTcpAddress(AfterKindPrefix(in.Parts.Port, "TCP"), in.Parts.Baud);
  if (!address) return Refuse(target, "Invalid TCP-Server address: ");
  target.Tcp = *address;
}

// Port, a blank, the start time, optionally ";" and the end time.
void ReadArchive(const KindInput& in, TQV_SourceTarget& target) {
  const std::string_view baud = in.Parts.Baud;
  const std::size_t blank = baud.find(' ');
  // A blank at position 0 leaves no server port text before the times.
  if (blank == std::string_view::npos || blank == 0) {
    return Refuse(target, "TCP-Archive StartTime missing: ");
  }
  // Text without ";" gives npos, so substr keeps the whole start text and the end stays empty.
  const std::string_view times = TrimBlanksAndControls(baud.substr(blank + 1));
  const std::size_t semicolon = times.find(';');
  const std::string_view startText = TrimBlanksAndControls(times.substr(0, semicolon));
  const std::string_view endText = semicolon == std::string_view::npos
                                       ? std::string_view()
                                       : TrimBlanksAndControls(times.substr(semicolon + 1));

  const std::optional<TDateTime> start = ParseArchiveTime(startText);
  if (!start) return Refuse(target, "Invalid TCP-Archive StartTime: ");
  // 0 stands for an open end.
  TDateTime end = 0;  // open end
  if (!endText.empty()) {
    // An end before the start would ask the archive for nothing.
    const std::optional<TDateTime> parsedEnd = ParseArchiveTime(endText);
    // An end equal to the start is accepted.
    if (!parsedEnd || *parsedEnd < *start) {
      return Refuse(target, "Invalid TCP-Archive EndTime: ");
    }
    end = *parsedEnd;
  }
  // The server port is the baud text before the blank.
  const std::optional<TQV_TcpAddress> address =
      ReadTcpAddress(AfterKindPrefix(in.Parts.Port, "ARCHIVE"), baud.substr(0, blank));
  if (!address) return Refuse(target, "Invalid TCP-Server address: ");
  target.Tcp = *address;
  target.Archive = {*start, end};
}

void ReadNothing(const KindInput&, TQV_SourceTarget&) {}

void ReadNetwork(const KindInput& in, TQV_SourceTarget& target) {
  // The HOST:/ marker decides whether the port text is a host name or an address.
  if (in.Parts.IsHost) {
    target.Network.HostName = in.Parts.Port;
  } else {
    target.Network.Address = in.Parts.Port;
  }
  // Without a baud part, ServerPort keeps its default.
  if (in.Parts.Baud.empty()) return;
  const std::optional<std::uint16_t> port = ParsePortNumber(in.Parts.Baud);
  if (!port) return Refuse(target, "Invalid server port: ");
  target.Network.ServerPort = *port;
}

// A name matched together with its baud part carries no baud rate.
void ReadLocalDevice(const KindInput& in, TQV_SourceTarget& target) {
  // This reader runs only after NamesLocalDevice matched, so the match is found again here.
  target.DeviceName = MatchLocalDevice(in).value_or(in.Parts.Port);
  // A failing or zero baud yields kQV_DefaultSerialBaud through ParseSerialBaud.
  if (target.DeviceName == in.Parts.Port) target.BaudRate = ParseSerialBaud(in.Parts.Baud);
}

void ReadFile(const KindInput& in, TQV_SourceTarget& target) {
  target.DeviceName = in.Parts.Port;
}

struct SourceKindRule {
  TQV_SourceKind Kind;
  bool (*Matches)(const KindInput&);
  void (*Read)(const KindInput&, TQV_SourceTarget&);
};

// Tried in this order; the first match decides.
constexpr SourceKindRule kSourceKindRules[] = {
    {TQV_SourceKind::CAN, HasCANForm, ReadCAN},
    {TQV_SourceKind::TCP, HasTcpForm, ReadTcp},
    {TQV_SourceKind::Archive, HasArchiveForm, ReadArchive},
    {TQV_SourceKind::DemoData, HasDemoDataForm, ReadNothing},
    {TQV_SourceKind::Network, HasNetworkForm, ReadNetwork},
    {TQV_SourceKind::LocalDevice, NamesLocalDevice, ReadLocalDevice},
    {TQV_SourceKind::File, NamesFile, ReadFile},
};

// No match leaves the kind None in ClassifySource and the target unfilled in ParseSourceTarget.
const SourceKindRule* FindKindRule(const KindInput& in) {
  for (const SourceKindRule& rule : kSourceKindRules) {
    if (rule.Matches(in)) return &rule;
  }
  return nullptr;
}

// The options after the CAN address, each allowed once.
struct CANOption {
  std::string_view Key;
  int Digits;
  int Base;
  int Min;
  int Max;
  int TQV_CANAddress::*Field;
};

// " CHANNEL" takes one decimal digit, 0..3; " TYPE=0x" takes two hex digits, 0x20..0x21.
constexpr CANOption kCANOptions[] = {
    {" CHANNEL", 1, 10, 0, 3, &TQV_CANAddress::Channel},
    {" TYPE=0x", 2, 16, 0x20, 0x21, &TQV_CANAddress::Type},
};

// Reads one option at the start of `rest`; false when none fits or its value is out of range.
bool TakeCANOption(std::string_view& rest, TQV_CANAddress& address, unsigned& seen) {
  for (std::size_t i = 0; i < std::size(kCANOptions); ++i) {
    const CANOption& option = kCANOptions[i];
    // Bit i of `seen` records option i, so a repeated option finds no fitting row and fails the
    // whole address.
    if (!rest.starts_with(option.Key) || (seen & (1u << i)) != 0) continue;
    // At the end of the text this can be shorter than Digits, which the size test below catches.
    const std::string_view digits = rest.substr(option.Key.size(), option.Digits);
    int value = 0;
    const char* end = digits.data() + digits.size();
    const auto [ptr, ec] = std::from_chars(digits.data(), end, value, option.Base);
    if (digits.size() != static_cast<std::size_t>(option.Digits) || ec != std::errc() ||
        ptr != end || value < option.Min || value > option.Max) {
      return false;
    }
    // The member pointer writes the field that the row names.
    address.*option.Field = value;
    seen |= 1u << i;
    rest.remove_prefix(option.Key.size() + digits.size());
    return true;
  }
  return false;
}

}  // namespace

// QDM2:/ is stripped before HOST:/, so "QDM2:/HOST:/x" sets both, but "HOST:/QDM2:/x" sets only
// IsHost. Options are removed before the colon split so they never end up in the baud part.
TQV_ConnectionParts SplitConnectionString(std::string_view s, int logId, std::string_view logTag) {
  TQV_ConnectionParts parts;
  std::string rest(TrimBlanksAndControls(s));
  parts.IsQDM2 = RemovePrefix(rest, "QDM2:/");
  parts.IsHost = RemovePrefix(rest, "HOST:/");
  parts.ReportStruct = RemoveOption(rest, " ReportStruct", LetterCase::Exact);
  TakeUserID(rest, parts, logId, logTag);
  parts.LoopForEver = RemoveOption(rest, " LOOP_FOR_EVER", LetterCase::Ignore);
  parts.WaitInterval = RemoveOption(rest, " WAIT_INTERVAL", LetterCase::Ignore);
  // Options between the address and a later option leave their blank behind.
  TrimInPlace(rest);
  SplitAtLastColon(rest, parts);
  return parts;
}

TQV_SourceKind ClassifySource(const TQV_ConnectionParts& parts,
                              const TQV_LocalDeviceTest& isLocalDevice) {
  // Runs only the match tests; no reader is called.
  const SourceKindRule* rule = FindKindRule({parts, isLocalDevice});
  return rule != nullptr ? rule->Kind : TQV_SourceKind::None;
}

TQV_SourceTarget ParseSourceTarget(const TQV_ConnectionParts& parts,
                                   const TQV_LocalDeviceTest& isLocalDevice) {
  TQV_SourceTarget target;
  const KindInput in{parts, isLocalDevice};
  const SourceKindRule* rule = FindKindRule(in);
  if (rule == nullptr) return target;
  target.Kind = rule->Kind;
  rule->Read(in, target);
  return target;
}

std::optional<TQV_CANAddress> ParseCANAddress(std::string_view baud) {
  // The prefix is matched without letter case; the sixth character is a single hex digit.
  if (!StartsWithNoCase(baud, "MENLO") || baud.size() < 6) return std::nullopt;
  TQV_CANAddress address;
  // The range covers exactly one character, so an address has one hex digit, in either letter
  // case.
  const auto [ptr, ec] = std::from_chars(baud.data() + 5, baud.data() + 6, address.Address, 16);
  if (ec != std::errc() || ptr != baud.data() + 6) return std::nullopt;
  std::string_view rest = baud.substr(6);
  unsigned seen = 0;
  // Nothing after the address is allowed. Any text that is not a fitting option rejects the whole
  // address.
  while (!rest.empty()) {
    if (!TakeCANOption(rest, address, seen)) return std::nullopt;
  }
  return address;
}

std::optional<std::uint16_t> ParsePortNumber(std::string_view text) {
  const std::optional<std::uint32_t> value = ParseDecimal<std::uint32_t>(text);
  // 0 is accepted and 65536 refused.
  if (!value || *value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(*value);
}

std::optional<TDateTime> ParseArchiveTime(std::string_view text) {
  constexpr std::size_t kLength = 15;  // "YYYYMMDD_hhnnss"
  // Fields sit at positions 0, 4 and 6, then 9, 11 and 13; position 8 must be '_'.
  if (text.size() != kLength || text[8] != '_') return std::nullopt;
  auto field = [text](std::size_t pos, std::size_t length) {
    return ParseDecimal<int>(text.substr(pos, length));
  };
  const auto year = field(0, 4), month = field(4, 2), day = field(6, 2);
  const auto hour = field(9, 2), minute = field(11, 2), second = field(13, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  // The month is checked before DaysInMonth indexes its table, so a month of 13 never reaches it.
  if (*month < 1 || *month > 12 || *day < 1 || *day > DaysInMonth(*year, *month) || *hour > 23 ||
      *minute > 59 || *second > 59) {
    return std::nullopt;
  }
  // The millisecond part is always 0.
  return EncodeDateTime({*year, *month, *day, *hour, *minute, *second, 0});
}

std::int32_t ParseSerialBaud(std::string_view baud) {
  const std::optional<std::int32_t> value = ParseDecimal<std::int32_t>(baud);
  // ParseDecimal rejects signs, so only 0 or unparsable text falls back to the default.
  return value && *value > 0 ? *value : kQV_DefaultSerialBaud;
}

bool IsExistingFile(const std::string& path) {
  // The file system stops at a zero byte and would test a different name.
  if (path.empty() || path.find('\0') != std::string::npos) return false;
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  // A status error, a directory or any other non-regular file gives false.
  return !error && std::filesystem::is_regular_file(status);
}

}  // namespace zyn
