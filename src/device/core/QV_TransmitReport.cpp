/*
 * Parses fixed-layout transmit reports from the device and converts them into binary reports that
 * start with a big-endian code, for the text and value layers. FromBytes accepts a buffer only
 * once the magic, the value count and all announced values are present, and CheckChecksum then
 * verifies the byte sum. ToBinaryReport dispatches on the type byte: types below 0x70 are
 * measurements, listed types go through kConverters, and any other type becomes a 0x7F20 hex dump.
 * BuildMessage writes message reports in this layout, and AppendLowLevelLogLine renders the header
 * fields and values as one log line.
 */
#include "device/core/QV_TransmitReport.h"

#include <array>
#include <bit>
#include <cstring>

#include "base/BigEndian.h"
#include "base/Hex.h"
#include "base/LogUnit.h"
#include "base/NumberFormat.h"

namespace zyn {

namespace {

using Report = TQV_TransmitReport;

// Type bytes below 0x70 are measurements. Below 0x60 values are also printed as doubles, and below
// 0x20 those doubles carry flag bits.
constexpr std::uint8_t kFirstMessageType = 0x70;
constexpr std::uint8_t kFirstNonFloatType = 0x60;
constexpr std::uint8_t kFirstNonPhaseType = 0x20;
constexpr std::uint16_t kLowestSpecialStatus = 240;

// Byte at + 3 is the most significant: bytes 01 02 03 04 give 0x04030201. All four bytes from at
// must exist.
std::uint32_t LittleEndian32(std::string_view bytes, std::size_t at) {
  std::uint32_t word = 0;
  for (std::size_t i = 4; i > 0; --i)
    word = (word << 8) | static_cast<std::uint8_t>(bytes[at + i - 1]);
  return word;
}

// High byte first: 0x7F20 becomes 7F 20.
void PutCode(std::string& out, std::uint16_t code) {
  out.push_back(static_cast<char>(code >> 8));
  out.push_back(static_cast<char>(code & 0xFF));
}

// The text of a message or tools payload: a length byte, clamped to the bytes present.
std::string_view LengthPrefixed(std::string_view values) {
  if (values.empty()) return {};
  // substr clamps, so a length byte of 200 followed by 10 bytes yields those 10 bytes; no values
  // at all gives an empty text.
  const std::size_t length = static_cast<std::uint8_t>(values[0]);
  return values.substr(1, length);
}

std::uint8_t ScramblerOf(const Report& report, TQV_ScramblerSource source) {
  // ESP peers carry the scrambler in the low two bits of the flags word; other peers carry it in
  // the header's own field.
  return source == TQV_ScramblerSource::EspFlags ? report.Flags() & 3 : report.Scrambler();
}

TQV_TransmitKind Measurement(const Report& report, TQV_ScramblerSource source, std::string& out) {
  // The second byte is the scrambler times 16, plus, for ESP, flag bits 2..3 times 64. Flags 13
  // give 1 * 16 + 3 * 64 = 208 (0xD0). The type byte, below 0x70 here, is the code's high byte, so
  // IsMeasurementCode holds for the result.
  auto lowByte = static_cast<std::uint8_t>(ScramblerOf(report, source) * 16);
  if (source == TQV_ScramblerSource::EspFlags) {
    lowByte = static_cast<std::uint8_t>(lowByte + ((report.Flags() >> 2) & 3) * 64);
  }
  out.push_back(static_cast<char>(report.Type()));
  out.push_back(static_cast<char>(lowByte));
  out.append(report.Values());
  return TQV_TransmitKind::Report;
}

TQV_TransmitKind UnknownType(const Report& report, std::string& out) {
  // out is cleared so that the code always comes first, even after a converter has started
  // writing. The text layer shows this code as a generic line holding the hex dump.
  out.clear();
  PutCode(out, 0x7F20);
  AppendHexDump(out, report.Bytes().substr(4));
  return TQV_TransmitKind::Report;
}

TQV_TransmitKind Message(const Report& report, TQV_ScramblerSource, std::string& out) {
  // The code comes from the header's 16-bit field, followed by the text without its length byte or
  // padding.
  PutCode(out, report.FpgaField());
  out.append(LengthPrefixed(report.Values()));
  return TQV_TransmitKind::Report;
}

TQV_TransmitKind ToolsData(const Report& report, TQV_ScramblerSource, std::string& out) {
  // Unlike ToolsRaw, only the length-prefixed part of the values is passed on.
  out.append(LengthPrefixed(report.Values()));
  return TQV_TransmitKind::ToolsData;
}

TQV_TransmitKind ToolsRaw(const Report& report, TQV_ScramblerSource, std::string& out) {
  out.append(report.Values());
  return TQV_TransmitKind::ToolsData;
}

TQV_TransmitKind Timestamp(const Report& report, TQV_ScramblerSource, std::string& out) {
  // The flags word carries a tenths count. Written as 7016 with a big-endian word, it lets
  // AppendTenths produce a seconds line, a tenths line or the empty tick.
  PutCode(out, 0x7016);
  AppendBigEndian32(out, report.Flags());
  return TQV_TransmitKind::Report;
}

// Below 240 the status is the high byte of the new data header after a command.
TQV_TransmitKind Status(const Report& report, TQV_ScramblerSource source, std::string& out) {
  const std::uint16_t status = report.FpgaField();
  // Status 0x12 with scrambler 2 gives 70 20 12 20, which kWord shows as "7020; $1220".
  if (status < kLowestSpecialStatus) {
    PutCode(out, 0x7020);
    out.push_back(static_cast<char>(status));
    out.push_back(static_cast<char>(ScramblerOf(report, source) * 16));
  } else if (status == 253) {
    PutCode(out, 0x7EFE);
  } else if (status == 254) {
    PutCode(out, 0x7FFA);
    // When no user id is known, the generic form trims the two leading blanks, giving "7FFA: Too
    // many users".
    out.append("  Too many users");
  } else if (status == 255) {
    PutCode(out, 0x7022);
  } else {
    // Statuses 240..252 are not handled here and end as a 0x7F20 dump.
    return UnknownType(report, out);
  }
  return TQV_TransmitKind::Report;
}

TQV_TransmitKind RawWords(const Report& report, TQV_ScramblerSource, std::string& out) {
  PutCode(out, 0x7100);
  const std::string_view values = report.Values();
  // Only the first four bytes of each value are shown, as a little-endian word in eight hex
  // digits.
  for (std::size_t at = 0; at < values.size(); at += Report::kValueBytes) {
    out.push_back(' ');
    AppendHex(out, LittleEndian32(values, at), 8);
  }
  return TQV_TransmitKind::Report;
}

TQV_TransmitKind GtvData(const Report& report, TQV_ScramblerSource, std::string& out) {
  PutCode(out, 0x7900);
  out.append(report.Values());
  return TQV_TransmitKind::Report;
}

// A letter and an inclusive index range, matched against the low and high byte of the header
// field.
struct TNvsAnswer {
  char Letter;
  std::uint8_t FirstIndex;
  std::uint8_t LastIndex;
  std::uint16_t Code;
};

constexpr std::array<TNvsAnswer, 3> kNvsAnswers = {{
    {'b', 0, 0, 0x7901},  // calibration factors
    {'b', 1, 4, 0x7902},  // WBR block
    {'i', 5, 5, 0x7019},  // hardware features
}};

TQV_TransmitKind NvsAnswer(const Report& report, TQV_ScramblerSource, std::string& out) {
  // Header field 0x0362 means letter 'b' (0x62) and index 3, which lies in 1..4 and yields 0x7902.
  // Pairs not in the table give 0x7F20.
  const char letter = static_cast<char>(report.FpgaField() & 0xFF);
  const std::uint8_t index = static_cast<std::uint8_t>(report.FpgaField() >> 8);
  for (const TNvsAnswer& answer : kNvsAnswers) {
    if (answer.Letter == letter && index >= answer.FirstIndex && index <= answer.LastIndex) {
      PutCode(out, answer.Code);
      out.append(report.Values());
      return TQV_TransmitKind::Report;
    }
  }
  return UnknownType(report, out);
}

TQV_TransmitKind StatusDump(const Report& report, TQV_ScramblerSource, std::string& out) {
  PutCode(out, 0x7EFF);
  const std::string_view values = report.Values();
  // Unlike RawWords, every four-byte word of the values is listed, each after ';'.
  for (std::size_t at = 0; at < values.size(); at += 4) {
    out.push_back(';');
    AppendHex(out, LittleEndian32(values, at), 8);
  }
  return TQV_TransmitKind::Report;
}

// The debug text without its zero padding.
TQV_TransmitKind DebugRecord(const Report& report, TQV_ScramblerSource, std::string& out) {
  std::string_view text = report.Values();
  while (!text.empty() && text.back() == '\0') text.remove_suffix(1);
  out.append(text);
  return TQV_TransmitKind::LogOnly;
}

// Nothing is written, so out stays as ToBinaryReport cleared it.
TQV_TransmitKind EmptyRecord(const Report&, TQV_ScramblerSource, std::string&) {
  return TQV_TransmitKind::Empty;
}

using TConverter = TQV_TransmitKind (*)(const Report&, TQV_ScramblerSource, std::string&);

struct TTypeConverter {
  std::uint8_t Type;
  TConverter Convert;
};

// Scanned in order on every call; a type missing here falls through to UnknownType.
constexpr std::array<TTypeConverter, 11> kConverters = {{
    {Report::kTypeMessage, Message},
    {Report::kTypeToolsData, ToolsData},
    {Report::kTypeTimestamp, Timestamp},
    {Report::kTypeStatus, Status},
    {Report::kTypeRawWords, RawWords},
    {Report::kTypeToolsRaw, ToolsRaw},
    {Report::kTypeGtvData, GtvData},
    {Report::kTypeNvsAnswer, NvsAnswer},
    {Report::kTypeStatusDump, StatusDump},
    {Report::kTypeDebug, DebugRecord},
    {Report::kTypeEmpty, EmptyRecord},
}};

// Drops a partial UTF-8 character at the end of a cut text.
std::string_view CutAtCharacter(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && (static_cast<std::uint8_t>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

void AppendFpgaColumn(std::string& line, const Report& report) {
  std::string field;
  switch (report.Type()) {
    case Report::kTypeMessage:
      field = "x";
      AppendHex(field, report.FpgaField(), 4);
      break;
    case Report::kTypeStatus:
      field = "x";
      AppendHex(field, report.FpgaField(), 2);
      break;
    case Report::kTypeNvsAnswer:
      field.push_back(static_cast<char>(report.FpgaField() & 0xFF));
      field += ' ';
      field += std::to_string(report.FpgaField() >> 8);
      break;
    default:
      field = std::to_string(report.FpgaField());
  }
  // Right-aligns the field in five characters: an NVS answer 'b', 3 shows as "  b 3", a message
  // code as "x7040".
  if (field.size() < 5) line.append(5 - field.size(), ' ');
  line += field;
}

// Phase values carry flags in their top byte; restore a plain double before printing.
double ValueAsDouble(std::string_view value, std::uint8_t type) {
  // Byte 7 of the little-endian double holds the sign and the top exponent bits. For phase types,
  // bits 2..5 are cleared and, when bit 6 is clear, set to ones: 0x07 becomes 0x3F, 0x7B becomes
  // 0x43. Eight bytes are read, so each value must be at least that long.
  std::array<unsigned char, 8> bytes{};
  std::memcpy(bytes.data(), value.data(), bytes.size());
  if (type < kFirstNonPhaseType) {
    bytes[7] &= 0xC3;
    if ((bytes[7] & 0x40) == 0) bytes[7] |= 0x3C;
  }
  std::uint64_t bits = 0;
  for (std::size_t i = bytes.size(); i > 0; --i) bits = (bits << 8) | bytes[i - 1];
  return std::bit_cast<double>(bits);
}

void AppendValueColumns(std::string& line, const Report& report) {
  const std::string_view values = report.Values();
  // Status dumps list only raw words. Other types list each value as a hex dump, and types below
  // 0x60 add a second pass that prints each value as a number.
  if (report.Type() == Report::kTypeStatusDump) {
    for (std::size_t at = 0; at < values.size(); at += 4) {
      line += ' ';
      AppendHex(line, LittleEndian32(values, at), 8);
    }
    return;
  }
  for (std::size_t at = 0; at < values.size(); at += Report::kValueBytes) {
    line += ' ';
    AppendHexDump(line, values.substr(at, Report::kValueBytes));
  }
  if (report.Type() >= kFirstNonFloatType) return;
  for (std::size_t at = 0; at < values.size(); at += Report::kValueBytes) {
    line += ' ';
    AppendGeneral(line, ValueAsDouble(values.substr(at, Report::kValueBytes), report.Type()));
  }
}

}  // namespace

bool TQV_TransmitReport::IsValidStart(std::string_view bytes) {
  // Needs only the header: the value count in byte 5 must not exceed kMaxValues, whether or not
  // the values have arrived.
  return bytes.size() >= kHeaderBytes && bytes.substr(0, kMagic.size()) == kMagic &&
         static_cast<std::uint8_t>(bytes[5]) <= kMaxValues;
}

std::size_t TQV_TransmitReport::WholeLength(std::string_view bytes) {
  if (!IsValidStart(bytes)) return 0;
  return kHeaderBytes + kValueBytes * static_cast<std::uint8_t>(bytes[5]);
}

std::optional<TQV_TransmitReport> TQV_TransmitReport::FromBytes(std::string_view bytes) {
  const std::size_t length = WholeLength(bytes);
  // Zero length marks an invalid start, and a shorter buffer means the report is still incomplete.
  // Bytes past the report are not part of it.
  if (length == 0 || bytes.size() < length) return std::nullopt;
  return TQV_TransmitReport(bytes.substr(0, length));
}

void TQV_TransmitReport::BuildMessage(std::uint16_t code, std::string_view text, std::string& out) {
  text = CutAtCharacter(text, kMaxMessageText);
  // The values needed for the length byte plus the text, rounded up: ceil((1 + text size) /
  // kValueBytes).
  const std::size_t count = (1 + text.size() + kValueBytes - 1) / kValueBytes;
  out.clear();
  out.reserve(kHeaderBytes + count * kValueBytes);
  out.append(kMagic);
  out.push_back(static_cast<char>(kTypeMessage));
  out.push_back(static_cast<char>(count));
  // Low byte first, in the order FpgaField combines its bytes, so Message reads the same code
  // back.
  out.push_back(static_cast<char>(code & 0xFF));
  out.push_back(static_cast<char>(code >> 8));
  out.append(8, '\0');  // flags and the last word
  out.push_back(static_cast<char>(text.size()));
  out.append(text);
  out.resize(kHeaderBytes + count * kValueBytes, '\0');
}

std::uint16_t TQV_TransmitReport::FpgaField() const {
  return static_cast<std::uint16_t>(Byte(6) | (Byte(7) << 8));
}

std::uint32_t TQV_TransmitReport::LittleEndianWord(std::size_t at) const {
  return LittleEndian32(FBytes, at);
}

std::uint8_t TQV_TransmitReport::ByteSum() const {
  std::uint8_t sum = 0;
  for (const char byte : FBytes)
    sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(byte));
  return sum;
}

bool TQV_TransmitReport::CheckChecksum(int logId) const {
  const std::uint8_t sum = ByteSum();
  // Valid when all report bytes, the checksum included, add up to 0 modulo 256. If the others sum
  // to 0x37, a checksum of 0xC9 completes 0x100. The log text is built only when the logger is
  // active.
  if (sum == 0) return true;
  if (LoggerActive(logId)) {
    std::string text = "CheckSum: ";
    AppendHex(text, Checksum(), 2);
    text += " Sum: ";
    AppendHex(text, sum, 2);
    LoggerError(logId, text);
  }
  return false;
}

TQV_TransmitKind TQV_TransmitReport::ToBinaryReport(TQV_ScramblerSource source,
                                                    std::string& out) const {
  // out is cleared first, so every converter appends to an empty buffer.
  out.clear();
  if (Type() < kFirstMessageType) return Measurement(*this, source, out);
  for (const TTypeConverter& converter : kConverters) {
    if (converter.Type == Type()) {
      return converter.Convert(*this, source, out);
    }
  }
  return UnknownType(*this, out);
}

void TQV_TransmitReport::AppendLowLevelLogLine(std::string& line) const {
  // Column order: magic, type, count, the padded header field, flags, checksum, user index,
  // scrambler, buffer pointer, then the value columns.
  AppendHexDump(line, FBytes.substr(0, kMagic.size()));
  line += ' ';
  AppendHex(line, Type(), 2);
  line += ' ';
  AppendHex(line, Count(), 2);
  line += ' ';
  AppendFpgaColumn(line, *this);
  line += ' ';
  AppendHex(line, Flags(), 8);
  line += ' ';
  AppendHex(line, Checksum(), 2);
  line += ' ';
  AppendHex(line, UserIndex(), 1);
  line += ' ';
  AppendHex(line, Scrambler(), 1);
  line += ' ';
  AppendHex(line, BufferPointer(), 5);
  AppendValueColumns(line, *this);
}

}  // namespace zyn
