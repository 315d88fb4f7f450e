/*
 * Holds the WBR settings of 24 channels and converts them between a text form and a binary form.
 * The text form joins one "NomFreq;LOFreq;enabled" part per channel with '/', writing numbers in
 * fixed notation with the decimal separator of FormatSettings. The binary form is four 128-byte
 * blocks of six 17-byte records: two little-endian doubles and an enabled byte. FromText parses
 * into a local array and commits only on success, then runs Update to refresh factors and the
 * enabled count; ReadBlock writes records in place and leaves Update to the caller.
 */
#include "device/core/QV_WBRSettings.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/Text.h"

namespace zyn {

namespace {

constexpr std::string_view kFormatError = "Format error";
constexpr int kMaxDecimals = 12;
// Beyond 22 integer digits fixed notation would show more digits than the value holds.
constexpr double kFixedLimit = 1e22;

bool IsChannel(int channel) {
  return channel >= 1 && channel <= TWBRSettings::kChannelCount;
}

// Every part is kept, empty ones included; an empty text gives one empty part, so FromText("")
// fails with a format error because that part has fewer than three fields.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(separator, start);
    if (end == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

// Only numbers with a decimal point are trimmed, so "100" keeps its zeros; "1.2500" becomes "1.25"
// and "3.000" becomes "3".
void TrimTrailingZeros(std::string& number) {
  if (number.find('.') == std::string::npos) return;
  while (number.back() == '0') number.pop_back();
  if (number.back() == '.') number.pop_back();
}

// Fixed notation with at most 12 decimals and no trailing zeros; zero as "0".
void AppendWBRNumber(std::string& out, double value, char decimalSeparator) {
  if (std::isnan(value)) {
    out += "NAN";
    return;
  }
  if (std::isinf(value)) {
    out += value < 0 ? "-INF" : "INF";
    return;
  }
  // The buffer holds even the shortest fixed form of a tiny double, a few hundred characters long.
  char buffer[512];
  std::to_chars_result result{};
  if (std::fabs(value) >= kFixedLimit) {
    result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  } else {
    // Without a precision, fixed notation gives the shortest digits that read back to the same
    // value.
    result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    const std::string_view shortest(buffer, static_cast<std::size_t>(result.ptr - buffer));
    const std::size_t point = shortest.find('.');
    // With more than 12 decimals the value is written again, rounded to 12. Example: -1e-13 gives
    // "-0.000000000000", trimmed to "-0" and then written as "0".
    if (point != std::string_view::npos && shortest.size() - point - 1 > kMaxDecimals) {
      result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed,
                             kMaxDecimals);
    }
  }
  std::string number(buffer, static_cast<std::size_t>(result.ptr - buffer));
  TrimTrailingZeros(number);
  // A tiny non-zero value rounds to zero: write it as zero, without a sign.
  if (number == "-0") number = "0";
  // Only the point is swapped; no grouping separators are ever written.
  std::replace(number.begin(), number.end(), '.', decimalSeparator);
  out += number;
}

std::optional<double> ParseWBRNumber(std::string_view field) {
  const std::optional<double> value = ParseDouble(field);
  // NaN and infinities are refused just like unreadable text.
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return value;
}

std::string NotAFloatMessage(std::string_view field) {
  std::string message = "'";
  message.append(field);
  message += "' is not a valid floating point value";
  return message;
}

void PutLittleEndianDouble(std::string& out, std::size_t offset, double value) {
  // Byte i holds bits 8i..8i+7, least significant first, whatever the host byte order; `out` must
  // already hold offset + 8 bytes.
  const auto bits = std::bit_cast<std::uint64_t>(value);
  for (std::size_t i = 0; i < 8; ++i) {
    out[offset + i] = static_cast<char>((bits >> (8 * i)) & 0xFF);
  }
}

double GetLittleEndianDouble(std::string_view bytes, std::size_t offset) {
  std::uint64_t bits = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    bits |= static_cast<std::uint64_t>(static_cast<std::uint8_t>(bytes[offset + i])) << (8 * i);
  }
  return std::bit_cast<double>(bits);
}

}  // namespace

void TWBRSetting::UpdateFactor() {
  if (NomFreq != 0.0 && LOFreq != 0.0 && NomFreq != LOFreq) {
    // Example: NomFreq 100 and LOFreq 90 give 1e7 / 10 = 1e6. Zero or equal frequencies give 1
    // instead of dividing by zero.
    Factor = 1e7L / (static_cast<long double>(NomFreq) - static_cast<long double>(LOFreq));
  } else {
    Factor = 1.0L;
  }
}

TWBRSetting TWBRSettings::WBRChannels(int channel) const {
  // Channels are 1-based while FChannels is 0-based; the setting is returned by value.
  return IsChannel(channel) ? FChannels[channel - 1] : TWBRSetting{};
}

bool TWBRSettings::SetWBRChannel(int channel, const TWBRSetting& setting) {
  if (!IsChannel(channel)) return false;
  FChannels[channel - 1] = setting;
  return true;
}

void TWBRSettings::Update() {
  FWBRChannelCount = 0;
  for (TWBRSetting& setting : FChannels) {
    setting.UpdateFactor();
    // The count takes the enabled flag as stored, without looking at the frequencies.
    if (setting.enabled) ++FWBRChannelCount;
  }
}

void TWBRSettings::Clear() {
  // FormatSettings and WriteNeeded keep their values.
  FChannels.fill(TWBRSetting{});
  FWBRChannelCount = 0;
  ErrorStr.clear();
}

std::string TWBRSettings::ToText() const {
  std::string text;
  for (std::size_t i = 0; i < FChannels.size(); ++i) {
    // All 24 channels are always written. Example: 100.5 and 90, enabled, with ',' as separator
    // give "100,5;90;1".
    if (i > 0) text += '/';
    AppendWBRNumber(text, FChannels[i].NomFreq, FormatSettings.DecimalSeparator);
    text += ';';
    AppendWBRNumber(text, FChannels[i].LOFreq, FormatSettings.DecimalSeparator);
    text += ';';
    text += FChannels[i].enabled ? '1' : '0';
  }
  return text;
}

bool TWBRSettings::FromText(std::string_view text) {
  const std::vector<std::string_view> parts = Split(text, '/');
  // More than 24 parts is a format error; fewer leave the remaining channels cleared, since
  // `channels` starts at defaults.
  if (parts.size() > FChannels.size()) {
    ErrorStr = kFormatError;
    return false;
  }
  // Parsing goes into this copy so a failure leaves FChannels untouched; only ErrorStr changes.
  std::array<TWBRSetting, kChannelCount> channels{};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::vector<std::string_view> fields = Split(parts[i], ';');
    // Fields beyond the third are ignored.
    if (fields.size() < 3) {
      ErrorStr = kFormatError;
      return false;
    }
    const std::optional<double> nomFreq = ParseWBRNumber(fields[0]);
    const std::optional<double> loFreq = ParseWBRNumber(fields[1]);
    if (!nomFreq || !loFreq) {
      // The message quotes the first bad field, NomFreq before LOFreq: "abc;90;1" gives "'abc' is
      // not a valid floating point value".
      ErrorStr = NotAFloatMessage(nomFreq ? fields[1] : fields[0]);
      return false;
    }
    channels[i].NomFreq = *nomFreq;
    channels[i].LOFreq = *loFreq;
    // Any trimmed third field other than "0", even an empty one, enables the channel, but only
    // when both frequencies are non-zero.
    channels[i].enabled =
        *nomFreq != 0.0 && *loFreq != 0.0 && TrimBlanksAndControls(fields[2]) != "0";
  }
  FChannels = channels;
  ErrorStr.clear();
  Update();
  return true;
}

std::string TWBRSettings::ToBlock(int block) const {
  if (block < 1 || block > kBlockCount) return {};
  // Block n carries channels 6(n-1)+1 to 6n: byte 0 is n, record r starts at 1 + 17r, and bytes
  // 103..127 stay zero. Example: in block 2, record 0 is channel 7 at offset 1.
  std::string bytes(kBlockBytes, '\0');
  bytes[0] = static_cast<char>(block);
  for (int record = 0; record < kRecordsPerBlock; ++record) {
    const TWBRSetting& setting = FChannels[(block - 1) * kRecordsPerBlock + record];
    const std::size_t offset = 1 + record * kRecordBytes;
    PutLittleEndianDouble(bytes, offset, setting.NomFreq);
    PutLittleEndianDouble(bytes, offset + 8, setting.LOFreq);
    bytes[offset + 16] = setting.enabled ? 1 : 0;
  }
  return bytes;
}

bool TWBRSettings::ReadBlock(std::string_view block) {
  if (block.empty()) return false;
  const int number = static_cast<std::uint8_t>(block[0]);
  if (number < 1 || number > kBlockCount) return false;
  // Only whole records are read: a 40-byte slice gives (40 - 1) / 17 = 2 records.
  const std::size_t records =
      std::min<std::size_t>((block.size() - 1) / kRecordBytes, kRecordsPerBlock);
  for (std::size_t record = 0; record < records; ++record) {
    TWBRSetting& setting = FChannels[(number - 1) * kRecordsPerBlock + record];
    const std::size_t offset = 1 + record * kRecordBytes;
    setting.NomFreq = GetLittleEndianDouble(block, offset);
    setting.LOFreq = GetLittleEndianDouble(block, offset + 8);
    // Any non-zero byte enables; Factor and the enabled count are not refreshed here.
    setting.enabled = block[offset + 16] != 0;
  }
  return true;
}

}  // namespace zyn
