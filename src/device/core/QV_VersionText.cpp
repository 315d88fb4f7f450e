/*
 * Parses Coldfire version reports into TQV_VersionFacts, in binary form (report bytes) or text
 * form (a recorded line). Both entry points reset the facts, need "VERSION" and ": " in the input
 * and cut out the text after the version word. ParseCommonParts then reads the firmware number
 * after ": ", the model feature from the text up to the first colon, and feature letters and
 * firmware date around "CF ". Only the binary form also reads the FPGA version, serial number and
 * IP address from its "/"-separated parts, gated by firmware number. On any failure KeepUnknown
 * keeps just the text. ExtractUserID and ExtractSerialNumber work on any text, independently of
 * the facts.
 */
#include "device/core/QV_VersionText.h"

#include <array>
#include <charconv>
#include <cstddef>
#include <optional>
#include <vector>

#include "base/Text.h"

namespace zyn {

namespace {

constexpr std::string_view kVersionWord = "VERSION";
constexpr std::string_view kTextFormPrefix = "7001VERSION";
constexpr std::string_view kModelSeparator = ": ";
constexpr std::string_view kFirmwareDateMark = "CF ";
constexpr std::string_view kUserMark = "User";
constexpr std::string_view kPartSeparator = " / ";

// Serial numbers and IP addresses were added to the version text in these firmware numbers.
constexpr int kFirmwareWithSerialNumber = 40;
constexpr int kFirmwareWithIPAddress = 50;

struct ModelFeature {
  std::string_view Model;
  std::uint16_t Feature;
};

constexpr std::array<ModelFeature, 5> kModelFeatures = {{
    {"QDM:", 0x0001},
    {"RL70:", 0x0008},
    {"GTV:", 0x0002},
    {"RJW:", 0x2001},
    {"RawQDM:", 0x0001},
}};

struct LetterFeature {
  char Letter;
  std::uint16_t Bit;
};

constexpr std::array<LetterFeature, 3> kLetterFeatures = {{
    {'U', 0x0002},
    {'S', 0x0004},
    {'F', 0x4000},
}};

// Reads the whole trimmed text as hexadecimal; an empty text, a "0x" prefix, any trailing
// character or a value above 32 bits gives nothing. Example: " 1A2B\r" gives 0x1A2B.
std::optional<std::uint32_t> ParseHex32(std::string_view text) {
  text = TrimBlanksAndControls(text);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The leading decimal digits of `text`; nothing without digits or when they do not fit.
std::optional<int> ParseLeadingDigits(std::string_view text) {
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  int value = 0;
  // from_chars stops at the first non-digit, so "45 CF ..." gives 45; a digit run too large for
  // int fails instead.
  if (std::from_chars(text.data(), text.data() + text.size(), value, 10).ec != std::errc()) {
    return std::nullopt;
  }
  return value;
}

// Calls `visit` for every part in order, empty ones included: an empty text gives one empty part
// and a trailing separator a trailing empty part. The separator must not be empty, or `start`
// never advances.
template <typename Visitor>
void ForEachPart(std::string_view text, std::string_view separator, Visitor&& visit) {
  std::size_t start = 0;
  while (true) {
    const std::size_t next = text.find(separator, start);
    if (next == std::string_view::npos) {
      visit(text.substr(start));
      return;
    }
    visit(text.substr(start, next - start));
    start = next + separator.size();
  }
}

// The model is the text up to and including the first colon, so "RL70: 45 ..." looks up "RL70:"
// and gives 0x0008; an unlisted model or a text without a colon gives kUnknownHardFeature.
std::uint16_t ModelFeatureOf(std::string_view versionString) {
  const std::size_t colon = versionString.find(':');
  if (colon == std::string_view::npos) return TQV_VersionFacts::kUnknownHardFeature;
  const std::string_view model = versionString.substr(0, colon + 1);
  for (const ModelFeature& entry : kModelFeatures) {
    if (entry.Model == model) return entry.Feature;
  }
  return TQV_VersionFacts::kUnknownHardFeature;
}

// Feature letters and firmware date of the text around "CF ".
void TakeFirmwareDateAndLetters(std::string_view versionString, TQV_VersionFacts& facts) {
  const std::size_t mark = versionString.find(kFirmwareDateMark);
  if (mark == std::string_view::npos) return;
  // Every U, S or F before the mark, the model name included, ORs its bit into HardFeature.
  // Example: "QDM: 45 US CF abc def" gives 0x0001 | 0x0002 | 0x0004 = 0x0007.
  for (const char c : versionString.substr(0, mark)) {
    for (const LetterFeature& entry : kLetterFeatures) {
      if (c == entry.Letter) facts.HardFeature |= entry.Bit;
    }
  }
  // The date is the word after "CF ", up to the next blank or the end of the text; "abc" in the
  // example above.
  const std::string_view rest = versionString.substr(mark + kFirmwareDateMark.size());
  facts.FirmwareDate = std::string(rest.substr(0, rest.find(' ')));
}

// Model, firmware number, feature letters and firmware date; false when no firmware number.
bool ParseCommonParts(TQV_VersionFacts& facts) {
  const std::string_view text = facts.VersionString;
  const std::size_t separator = text.find(kModelSeparator);
  // The firmware number must start right after the first ": "; without it the caller falls back to
  // KeepUnknown.
  if (separator == std::string_view::npos) return false;
  const std::optional<int> number =
      ParseLeadingDigits(text.substr(separator + kModelSeparator.size()));
  if (!number) return false;
  facts.Version = *number;
  // The model feature replaces HardFeature before the letters are ORed in, so the letters add to
  // it.
  facts.HardFeature = ModelFeatureOf(text);
  TakeFirmwareDateAndLetters(text, facts);
  return true;
}

// FPGA version, serial number and IP address of the "/"-separated binary form.
void ParseSlashParts(TQV_VersionFacts& facts) {
  std::vector<std::string_view> parts;
  // The split runs over the whole version text, so part 0 holds the model and firmware number and
  // part 1 the FPGA version.
  ForEachPart(facts.VersionString, "/", [&](std::string_view part) { parts.push_back(part); });
  if (parts.size() >= 2) facts.FPGAVersion = std::string(TrimBlanksAndControls(parts[1]));
  // From firmware 40 on and with at least four parts, the serial number is the first part from
  // index 2 on that reads fully as hexadecimal; parts with other characters are skipped.
  if (facts.Version >= kFirmwareWithSerialNumber && parts.size() > 3) {
    for (std::size_t i = 2; i < parts.size(); ++i) {
      if (const std::optional<std::uint32_t> serial = ParseHex32(parts[i])) {
        facts.VersionSerialNumber = *serial;
        break;
      }
    }
  }
  // From firmware 50 on and with at least five parts, part 3 is taken as the IP address.
  if (facts.Version >= kFirmwareWithIPAddress && parts.size() > 4) {
    facts.VersionIP = std::string(TrimBlanksAndControls(parts[3]));
  }
}

void KeepUnknown(std::string_view text, TQV_VersionFacts& facts) {
  facts.Reset();
  facts.VersionString = std::string(text);
}

bool HasVersionMarks(std::string_view text) {
  return text.find(kVersionWord) != std::string_view::npos &&
         text.find(kModelSeparator) != std::string_view::npos;
}

}  // namespace

void TQV_VersionFacts::Reset() {
  *this = TQV_VersionFacts{};
  HardFeature = kUnknownHardFeature;
}

bool ExtractCFVersionBinary(std::string_view report, TQV_VersionFacts& facts) {
  facts.Reset();
  // The first two bytes are the report code; the rest is what is kept when the marks are missing.
  const std::string_view content = report.size() >= 2 ? report.substr(2) : std::string_view{};
  if (!HasVersionMarks(report)) {
    KeepUnknown(TrimTrailingControls(content), facts);
    return false;
  }
  // The word and the blank after it go.
  const std::size_t start = report.find(kVersionWord) + kVersionWord.size() + 1;
  const std::string_view versionText =
      TrimTrailingControls(start < report.size() ? report.substr(start) : std::string_view{});
  facts.VersionString = std::string(versionText);
  if (!ParseCommonParts(facts)) {
    KeepUnknown(versionText, facts);
    return false;
  }
  ParseSlashParts(facts);
  return true;
}

bool ExtractCFVersionText(std::string_view line, TQV_VersionFacts& facts) {
  facts.Reset();
  // The prefix must be at the very start; the text after it is trimmed at both ends, so no blank
  // after the word is required.
  if (!HasVersionMarks(line) || !line.starts_with(kTextFormPrefix)) {
    KeepUnknown(TrimBlanksAndControls(line), facts);
    return false;
  }
  const std::string_view versionText = TrimBlanksAndControls(line.substr(kTextFormPrefix.size()));
  facts.VersionString = std::string(versionText);
  if (!ParseCommonParts(facts)) {
    KeepUnknown(versionText, facts);
    return false;
  }
  // The text form reads no slash parts, so FPGA version, serial number and IP stay unset.
  return true;
}

bool ExtractUserID(std::string_view text, int& userID) {
  const std::size_t mark = text.find(kUserMark);
  // "User" at the very end, with nothing after it, is refused; on any failure `userID` is left
  // unchanged.
  if (mark == std::string_view::npos || mark + kUserMark.size() >= text.size()) return false;
  const char digit = text[mark + kUserMark.size()];
  // Only one digit is read: "User12" gives 1.
  if (digit < '0' || digit > '9') return false;
  userID = digit - '0';
  return true;
}

bool ExtractSerialNumber(std::string_view text, std::uint32_t& serialNumber) {
  int index = 0;
  std::string_view third;
  // `index` ends as the number of parts, so fewer than three means no serial. Example: "A / B /
  // 1F3C / D" gives 0x1F3C; `serialNumber` is unchanged on failure.
  ForEachPart(text, kPartSeparator, [&](std::string_view part) {
    if (++index == 3) third = part;
  });
  if (index < 3) return false;
  const std::optional<std::uint32_t> value = ParseHex32(third);
  if (!value) return false;
  serialNumber = *value;
  return true;
}

}  // namespace zyn
