/*
 * Turns a device message, given as its 16-bit code and binary content, into one text line.
 * CodeRoute first decides who handles a code: codes whose bits 14..12 are not all set go to value
 * conversion, catalogue codes follow their row, and unlisted codes become text lines.
 * AppendMessageTextLine writes the code as four hex digits, then calls the formatter that
 * kFormatters holds for the row's TQV_LineForm. A formatter that rejects the content is cut back
 * to the code, and the generic form is written instead. The catalogue, the hex field tables and
 * the formatter table are compile-time constants shared by every call.
 */
#include "device/core/QV_ReportText.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "base/BigEndian.h"
#include "base/Hex.h"
#include "base/Text.h"

namespace zyn {

namespace {

using Route = TQV_CodeRoute;
using Form = TQV_LineForm;

// Each entry reads {separator, offset, byte count, minimum digits}. Content bytes 12 34 give ";
// $1234", so a 0x7002 line reads "7002; $1234".
constexpr TQV_HexField kWord[] = {{"; $", 0, 2, 4}};
// Two consecutive 16-bit words: content 00 01 AB CD shows as "; $0001, $ABCD".
constexpr TQV_HexField kTwoWords[] = {{"; $", 0, 2, 4}, {", $", 2, 2, 4}};
// A 24-bit value from bytes 0..2 in six digits, so the content needs at least 3 bytes.
constexpr TQV_HexField kValue24[] = {{"; $", 0, 3, 6}};
// One status byte followed by seven 16-bit words. The content must hold 15 bytes, or the line
// falls back to the generic form.
constexpr TQV_HexField kStatusBlock[] = {{"; $", 0, 1, 2},  {"; $", 1, 2, 4}, {"; $", 3, 2, 4},
                                         {"; $", 5, 2, 4},  {"; $", 7, 2, 4}, {"; $", 9, 2, 4},
                                         {"; $", 11, 2, 4}, {"; $", 13, 2, 4}};
// The last two fields each read four bytes but ask for only four digits, so they may print up to
// eight. The content must hold 11 bytes.
constexpr TQV_HexField kIdentification[] = {
    {"; $", 0, 1, 2}, {"; $", 1, 2, 4}, {"; $", 3, 4, 4}, {"; $", 7, 4, 4}};
// A 16-byte block shown as one 32-bit word and six 16-bit words, separated by single spaces
// instead of "; $".
constexpr TQV_HexField kRawBlock[] = {{" ", 0, 4, 8}, {" ", 4, 2, 4},  {" ", 6, 2, 4},
                                      {" ", 8, 2, 4}, {" ", 10, 2, 4}, {" ", 12, 2, 4},
                                      {" ", 14, 2, 4}};
// Byte 1 is not shown.
constexpr TQV_HexField kRegisterDump[] = {{"; $", 0, 1, 2}, {"=$", 2, 1, 2},  {": $", 3, 2, 4},
                                          {"; $", 5, 2, 4}, {"; $", 7, 2, 4}, {"; $", 9, 2, 4}};
// Byte 7 is not shown.
constexpr TQV_HexField kRegisterDumpShort[] = {
    {"; $", 0, 1, 2}, {"; $", 1, 2, 4}, {"; $", 3, 2, 4}, {"; $", 5, 2, 4}, {"; $", 8, 2, 4}};

// Must stay sorted by code, which the static_assert below checks. A duplicate code would still
// compile, but FindMessageCode returns only its first row. Rows routed NotForwarded or
// ValueConversion never reach a formatter, which is why their Form is None.
constexpr TQV_MessageCode kCatalogue[] = {
    {0x7000, Route::TextLine, Form::Fixed, ";"},  // empty tick
    {0x7001, Route::TextLine, Form::Version},
    {0x7002, Route::TextLine, Form::HexFields, {}, kWord},  // status value
    {0x7003, Route::TextLine, Form::Fixed, "; Block done"},
    {0x7004, Route::TextLine, Form::HexFields, {}, kTwoWords},
    {0x7005, Route::TextLine, Form::HexFields, {}, kValue24},
    {0x7015, Route::TextLine, Form::Seconds},
    {0x7016, Route::TextLine, Form::Tenths},
    {0x7019, Route::TextLine, Form::Generic},               // hardware features of an ESP peer
    {0x7020, Route::TextLine, Form::HexFields, {}, kWord},  // new data header
    {0x7021, Route::NotForwarded, Form::None},              // channel selection
    {0x7022, Route::TextLine, Form::Fixed, "; Buffer cleared"},
    {0x7030, Route::TextLine, Form::UserList, "; Connected users:"},
    {0x7040, Route::TextLine, Form::PrefixedText, "; "},  // device text message
    {0x7055, Route::TextLine, Form::HexFields, {}, kStatusBlock},
    {0x7100, Route::TextLine, Form::Generic},   // raw words of an ESP peer
    {0x7114, Route::NotForwarded, Form::None},  // start of data to be ignored
    {0x7115, Route::NotForwarded, Form::None},
    {0x7900, Route::ValueConversion, Form::None},  // GTV counter data
    {0x7901, Route::ValueConversion, Form::None},  // calibration factors
    {0x7902, Route::ValueConversion, Form::None},  // flash / FRAM read-out
    {0x79A0, Route::TextLine, Form::HexFields, {}, kIdentification},
    {0x7ADC, Route::TextLine, Form::RawBytes},
    {0x7ADD, Route::TextLine, Form::HexFields, {}, kRawBlock},
    {0x7D1A, Route::TextLine, Form::HexFields, {}, kWord},
    {0x7E1A, Route::TextLine, Form::HexFields, {}, kRegisterDump},
    {0x7E1B, Route::TextLine, Form::HexFields, {}, kRegisterDumpShort},
    {0x7EFE, Route::TextLine, Form::Generic},             // status 0xFD of an ESP peer
    {0x7EFF, Route::TextLine, Form::Generic},             // status dump of an ESP peer
    {0x7F20, Route::TextLine, Form::Generic},             // transmit report of unknown type
    {0x7F21, Route::TextLine, Form::Generic},             // USB read error
    {0x7F22, Route::TextLine, Form::PrefixedText, ": "},  // data check error
    {0x7F23, Route::TextLine, Form::Fixed, "; Buffer cleared after buffer overflow"},
    {0x7F40, Route::TextLine, Form::PrefixedText, "; "},  // application data from a client
    {0x7F51, Route::TextLine, Form::Generic},             // measurement re-synchronised
    {0x7F90, Route::TextLine, Form::Fixed, ": Sync Error with GTV data"},
    {0x7FF0, Route::TextLine, Form::Fixed, "; unsupported mode"},
    {0x7FF2, Route::TextLine, Form::Generic},  // scrambler in use, input data overrun
    {0x7FF4, Route::TextLine, Form::Generic},  // FPGA time continuity error
    {0x7FF7, Route::TextLine, Form::Generic},  // no measurement data
    {0x7FF8, Route::TextLine, Form::Generic},  // reference clock OK again
    {0x7FF9, Route::TextLine, Form::Generic},  // reference clock error
    {0x7FFA, Route::TextLine, Form::UserIdInUse},
};

constexpr bool IsAscending() {
  return std::ranges::is_sorted(kCatalogue, std::ranges::less{}, &TQV_MessageCode::Code);
}
static_assert(IsAscending(), "FindMessageCode searches the catalogue by halving");

// Row used for codes missing from the catalogue: generic form and no text. Its Code field is never
// written, because the line shows the real code.
constexpr TQV_MessageCode kGenericCode = {0, Route::TextLine, Form::Generic};

// Sixteen chars hold the ten digits of any 32-bit value, so to_chars cannot run out of room. That
// is why its end pointer is used without checking the error code.
void AppendDecimal(std::string& out, std::uint32_t value) {
  char buffer[16];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

// Each formatter appends what follows the four hex digits of the code; false when the content
// does not have the shape the form needs.
using Formatter = bool (*)(std::string& out, const TQV_MessageCode& row, std::string_view content,
                           const TQV_MessageTextContext& context);

// The fallback for every other form; it never fails, whatever the content length.
bool AppendGeneric(std::string& out, const TQV_MessageCode&, std::string_view content,
                   const TQV_MessageTextContext&) {
  out += ": ";
  out += TrimBlanksAndControls(content);
  return true;
}

bool AppendFixedText(std::string& out, const TQV_MessageCode& row, std::string_view,
                     const TQV_MessageTextContext&) {
  out += row.Text;
  return true;
}

bool AppendPrefixedText(std::string& out, const TQV_MessageCode& row, std::string_view content,
                        const TQV_MessageTextContext&) {
  out += row.Text;
  out += content;
  return true;
}

bool AppendVersion(std::string& out, const TQV_MessageCode&, std::string_view content,
                   const TQV_MessageTextContext& context) {
  // Peers other than ESP send more after the character that follows "User"; a text without
  // "User" is kept whole.
  if (!context.PeerIsESP) {
    const std::size_t user = content.find("User");
    // user + 5 keeps "User" plus one more character, and substr clamps. So "V2.1 User7 extra"
    // becomes "V2.1 User7", and a text ending in "User" stays whole.
    if (user != std::string_view::npos) content = content.substr(0, user + 5);
  }
  out += content;
  out += " / ";
  out += context.LibraryVersion;
  return true;
}

bool AppendHexFields(std::string& out, const TQV_MessageCode& row, std::string_view content,
                     const TQV_MessageTextContext&) {
  for (const TQV_HexField& field : row.Fields) {
    // Every field is checked before any is written, so a short content leaves no partial fields.
    // For example, kStatusBlock needs offset 13 + 2 = 15 bytes.
    if (std::size_t{field.Offset} + field.Count > content.size()) return false;
  }
  for (const TQV_HexField& field : row.Fields) {
    out += field.Separator;
    AppendHex(out, ReadBigEndian(content.substr(field.Offset, field.Count)), field.Digits);
  }
  return true;
}

bool AppendSeconds(std::string& out, const TQV_MessageCode&, std::string_view content,
                   const TQV_MessageTextContext&) {
  // Bytes past the first four are ignored; fewer than four sends the line to the generic form.
  if (content.size() < 4) return false;
  out += "; ";
  AppendDecimal(out, ReadBigEndian(content.substr(0, 4)));
  return true;
}

// Replaces the code digits already written ("7016") where the line shows another code.
void ReplaceCode(std::string& out, std::string_view code) {
  // Only valid right after the code was appended, since the last four characters of out are taken
  // to be its digits.
  out.replace(out.size() - 4, 4, code);
}

bool AppendTenths(std::string& out, const TQV_MessageCode&, std::string_view content,
                  const TQV_MessageTextContext& context) {
  if (content.size() < 4) return false;
  const std::uint32_t tenths = ReadBigEndian(content.substr(0, 4));
  // A whole second becomes a 0x7015 seconds line: 1230 tenths gives "7015; 123", and 0 gives
  // "7015; 0". Otherwise 1234 gives "7016; 1234" with ForwardTenths, or the empty tick "7000;"
  // without it.
  if (tenths % 10 == 0) {
    ReplaceCode(out, "7015");
    out += "; ";
    AppendDecimal(out, tenths / 10);
  } else if (context.ForwardTenths) {
    out += "; ";
    AppendDecimal(out, tenths);
  } else {
    ReplaceCode(out, "7000");
    out += ";";
  }
  return true;
}

bool AppendUserList(std::string& out, const TQV_MessageCode& row, std::string_view content,
                    const TQV_MessageTextContext& context) {
  // Without a callback the line ends after the row text "; Connected users:".
  out += row.Text;
  if (context.AppendUserList) context.AppendUserList(out, content);
  return true;
}

bool AppendRawBytes(std::string& out, const TQV_MessageCode&, std::string_view content,
                    const TQV_MessageTextContext&) {
  // Empty content leaves the bare code; bytes 0A FF give "7ADC 0A FF".
  for (const unsigned char byte : content) {
    out.push_back(' ');
    AppendHex(out, byte, 2);
  }
  return true;
}

bool AppendUserIdInUse(std::string& out, const TQV_MessageCode& row, std::string_view content,
                       const TQV_MessageTextContext& context) {
  // 255 means no device user id, and then the content is shown in the generic form. Otherwise the
  // content is ignored and the id is named, e.g. "7FFA: UserID 3 already in use".
  if (context.DeviceUserId == kNoDeviceUserId) return AppendGeneric(out, row, content, context);
  out += ": UserID ";
  AppendDecimal(out, context.DeviceUserId);
  out += " already in use";
  return true;
}

bool AppendNothing(std::string&, const TQV_MessageCode&, std::string_view,
                   const TQV_MessageTextContext&) {
  // Form None has no line of its own; returning false makes AppendMessageTextLine write the
  // generic form instead.
  return false;
}

// Indexed by TQV_LineForm.
constexpr std::array<Formatter, 11> kFormatters = {
    AppendNothing,  AppendGeneric,   AppendFixedText,   AppendPrefixedText,
    AppendVersion,  AppendHexFields, AppendSeconds,     AppendTenths,
    AppendUserList, AppendRawBytes,  AppendUserIdInUse,
};
// Only the size is checked. The entries must also follow the enum's declaration order, or a form
// would call another form's formatter.
static_assert(kFormatters.size() == static_cast<std::size_t>(Form::UserIdInUse) + 1);

}  // namespace

std::span<const TQV_MessageCode> MessageCodeCatalogue() {
  return kCatalogue;
}

const TQV_MessageCode* FindMessageCode(std::uint16_t code) {
  // Binary search: lower_bound gives the first row not below code, which is a match only if its
  // Code is equal.
  const auto* row =
      std::ranges::lower_bound(kCatalogue, code, std::ranges::less{}, &TQV_MessageCode::Code);
  return row != std::end(kCatalogue) && row->Code == code ? row : nullptr;
}

TQV_CodeRoute CodeRoute(std::uint16_t code) {
  // Measurement codes are decided by their bits alone, before any lookup. A code missing from the
  // catalogue becomes a text line rather than being dropped.
  if (IsMeasurementCode(code)) return Route::ValueConversion;
  const TQV_MessageCode* row = FindMessageCode(code);
  return row != nullptr ? row->Route : Route::TextLine;
}

bool AppendMessageTextLine(std::string& out, std::uint16_t code, std::string_view content,
                           const TQV_MessageTextContext& context) {
  // Returning before anything is appended leaves out unchanged for codes meant for value
  // conversion or never forwarded.
  if (CodeRoute(code) != Route::TextLine) return false;
  const TQV_MessageCode* found = FindMessageCode(code);
  const TQV_MessageCode& row = found != nullptr ? *found : kGenericCode;
  const std::size_t start = out.size();
  AppendHex(out, code, 4);
  if (!kFormatters[static_cast<std::size_t>(row.Form)](out, row, content, context)) {
    // Cutting back to start + 4 keeps only the code digits and drops whatever the formatter wrote
    // before it failed.
    out.resize(start + 4);
    AppendGeneric(out, row, content, context);
  }
  // Device texts may carry line ends; a report line never does.
  ReplaceLineBreaks(out, start);
  return true;
}

}  // namespace zyn
