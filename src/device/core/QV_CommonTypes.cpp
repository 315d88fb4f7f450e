/*
 * Implements Phase arithmetic, phase formatting and parsing, and the report records the device
 * layer passes around. A Phase keeps a 64-bit whole part in High and a fraction in Low. Sums,
 * products and quotients split their operands into exactly representable parts and add them term
 * by term through AddToPhase; when High would overflow, they fall back to the whole value in Low
 * with High 0. TQV_ReportStruct keeps a typed record in FIntern with a cached debug text that each
 * setter clears. TQV_FpgaReport frames a header and content behind a big-endian length word.
 */
#include "device/core/QV_CommonTypes.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#include "base/BigEndian.h"
#include "base/Hex.h"
#include "base/NumberFormat.h"

namespace zyn {

namespace {

// Indexed by the numeric value of TQV_ReportType; ReportTypeName gives an empty view for values
// past the end.
constexpr std::array<std::string_view, 6> kReportTypeNames = {"None",  "Error",  "Message",
                                                              "Phase", "Double", "Int32"};

// Bytes of one channel of a double record and of an Int32 record (two 32-bit words).
constexpr std::int64_t kEightByteChannel = 8;

// 2^63: the first double that no longer fits into a signed 64-bit integer.
constexpr double kTwoPow63 = 9223372036854775808.0;

// Adds the integral double `whole` to `high`; false (and `high` unchanged) when it does not fit.
bool AddWhole(std::int64_t& high, double whole) {
  // The negated test also rejects NaN. The range check must come first because casting an
  // out-of-range double to int64 is undefined.
  if (!(whole >= -kTwoPow63 && whole < kTwoPow63)) return false;
  std::int64_t sum = 0;
  if (__builtin_add_overflow(high, static_cast<std::int64_t>(whole), &sum)) return false;
  high = sum;
  return true;
}

// Adds a double to a normalised phase without losing its fraction bits to the whole part.
bool AddToPhase(Phase& phase, double value) {
  // The whole part goes to High and the fraction to Low before normalising. Example: {5, 0.75}
  // plus 2.5 gives High 7 and Low 1.25, which becomes {8, 0.25}. False when the value is not
  // finite, High would overflow, or Low stays at one or more.
  if (!std::isfinite(value)) return false;
  const double whole = std::trunc(value);
  if (!AddWhole(phase.High, whole)) return false;
  phase.Low += value - whole;
  phase.Normalize();
  return std::abs(phase.Low) < 1.0;
}

// a * b exactly, as the rounded product plus its rounding error.
bool AddExactProduct(Phase& phase, double a, double b) {
  const double product = a * b;
  // fma rounds only once, so this is the exact rounding error of the product, and product plus
  // error equals a * b.
  const double error = std::fma(a, b, -product);
  return AddToPhase(phase, product) && AddToPhase(phase, error);
}

// a / b as rounded quotients, each of the exact remainder left by the one before, until the
// rest is below one unit: its rounding then stays below the resolution of a fraction.
bool AddExactQuotient(Phase& phase, double a, double b) {
  constexpr int kMaxTerms = 4;
  for (int term = 0; term < kMaxTerms; ++term) {
    const double quotient = a / b;
    if (std::abs(quotient) < 1.0) return AddToPhase(phase, quotient);
    // fma gives the exact remainder a - quotient * b, which becomes the dividend of the next term.
    // Example: 7 / 2 adds 3.5, leaves remainder 0, then adds 0 and stops.
    const double remainder = std::fma(-quotient, b, a);
    if (!AddToPhase(phase, quotient)) return false;
    a = remainder;
  }
  // After four terms, the last rest is added as one rounded quotient.
  return AddToPhase(phase, a / b);
}

// High as two doubles that hold it exactly (each has at most 32 significant bits).
std::array<double, 2> SplitWhole(std::int64_t high) {
  // The low 32 bits as a non-negative value; high - low keeps the upper bits as a multiple of
  // 2^32. Example: -1 splits into -4294967296 and 4294967295, both exact in a double.
  const auto low = static_cast<std::int64_t>(static_cast<std::uint64_t>(high) & 0xFFFFFFFFu);
  return {static_cast<double>(high - low), static_cast<double>(low)};
}

// The fallback form: High 0 and the whole value in Low, so Low may be one or more.
// AppendPhaseFixed recognises this by |Low| >= 1.
Phase WholeInLow(double value) {
  Phase phase;
  phase.Low = value;
  return phase;
}

// Applies an exact step to both halves of High and to Low; false when the result does not fit.
bool ScalePhase(Phase& result, const Phase& value, double operand,
                bool (*step)(Phase&, double, double)) {
  // Each of the three parts is scaled exactly and accumulated into `result`, which the callers
  // pass in as zero.
  const auto [upper, lower] = SplitWhole(value.High);
  return step(result, upper, operand) && step(result, lower, operand) &&
         step(result, value.Low, operand);
}

void AppendInteger(std::string& out, std::int64_t value, int width = 0) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  const auto length = static_cast<int>(result.ptr - buffer);
  // Right-aligns the number with blanks to `width`; 24 chars hold any int64, whose longest text
  // has 20.
  if (width > length) out.append(static_cast<std::size_t>(width - length), ' ');
  out.append(buffer, result.ptr);
}

// Message codes whose content the debug text shows as text rather than as hex dump.
bool HasTextContent(int header) {
  constexpr int kTextCodes[] = {0x7001, 0x7022, 0x7030, 0x7F23, 0x7F40};
  // Codes from 0x7FF0 up and the five listed codes count as text.
  return header >= 0x7FF0 ||
         std::find(std::begin(kTextCodes), std::end(kTextCodes), header) != std::end(kTextCodes);
}

// Bytes per element of a report type, and 0 for types without elements; GetChannelCount divides
// the content length by it.
int ElementSize(TQV_ReportType type) {
  switch (type) {
    case rt_Phase:
      return 16;
    case rt_Double:
      return 8;
    case rt_Int32:
      return 4;
    default:
      return 0;
  }
}

template <typename Array>
Array CopyContentTo(const std::uint8_t* content, std::size_t length) {
  Array values{};
  // Copies at most the array size, so shorter content leaves the remaining elements zero.
  std::memcpy(values.data(), content, std::min(length, sizeof(Array)));
  return values;
}

}  // namespace

std::string_view ReportTypeName(TQV_ReportType type) {
  const auto index = static_cast<std::size_t>(type);
  return index < kReportTypeNames.size() ? kReportTypeNames[index] : std::string_view();
}

// ---- Phase -------------------------------------------------------------------------------

void Phase::FromDouble(double value) {
  const double whole = std::trunc(value);
  // Infinite, NaN and huge values do not fit High and go to Low whole. Example: -2.25 gives High
  // -2 and Low -0.25.
  if (whole >= -kTwoPow63 && whole < kTwoPow63) {
    High = static_cast<std::int64_t>(whole);
    Low = value - whole;
  } else {
    *this = WholeInLow(value);
  }
}

void Phase::Normalize() {
  // Leaves the phase as it is when Low is not finite or its whole part would overflow High.
  if (!std::isfinite(Low)) return;
  const double whole = std::trunc(Low);
  if (!AddWhole(High, whole)) return;
  Low -= whole;
  // After this, Low gets the sign of the total. Example: {3, -0.25} becomes {2, 0.75}, and {-3,
  // 0.25} becomes {-2, -0.75}.
  const bool negativeTotal = High < 0 || (High == 0 && Low < 0.0);
  // Moving one unit can round the fraction onto the excluded bound (1 - 1e-20 == 1.0): such a
  // fraction is below the resolution of Low and becomes zero.
  if (negativeTotal && Low > 0.0) {
    const double moved = Low - 1.0;
    if (moved > -1.0) {
      High += 1;
      Low = moved;
    } else {
      Low = 0.0;
    }
  } else if (!negativeTotal && Low < 0.0) {
    const double moved = Low + 1.0;
    if (moved < 1.0) {
      High -= 1;
      Low = moved;
    } else {
      Low = 0.0;
    }
  }
}

std::string Phase::ToString() const {
  std::string out;
  AppendInteger(out, High);
  out.push_back(' ');
  // The integer part, a blank, then Low in AppendGeneral's format.
  AppendGeneral(out, Low);
  return out;
}

std::string Phase::ToHexString() const {
  std::string out;
  // High as a 16-digit two's-complement word, then the raw bit pattern of Low.
  AppendHex(out, static_cast<std::uint64_t>(High), 16);
  out.push_back(' ');
  AppendHex(out, std::bit_cast<std::uint64_t>(Low), 16);
  return out;
}

Phase PhaseSum(const Phase& a, const Phase& b) {
  Phase result = a;
  // Both operands are normalised first, so each Low lies in (-1, 1) and their sum lies in (-2, 2).
  // Example: {1, 0.75} + {2, 0.5} gives High 3 and Low 1.25, then {4, 0.25}.
  result.Normalize();
  Phase addend = b;
  addend.Normalize();
  if (!__builtin_add_overflow(result.High, addend.High, &result.High) &&
      AddToPhase(result, addend.Low)) {
    return result;
  }
  // On overflow, the plain double sum goes to Low with High 0.
  return WholeInLow(a.ToDouble() + b.ToDouble());
}

Phase PhaseDifference(const Phase& a, const Phase& b) {
  Phase result;
  if (__builtin_sub_overflow(a.High, b.High, &result.High)) {
    return WholeInLow(a.ToDouble() - b.ToDouble());
  }
  // The result is not normalised: {5, 0.25} - {2, 0.75} gives {3, -0.5}.
  result.Low = a.Low - b.Low;
  return result;
}

Phase PhaseProduct(const Phase& value, double factor) {
  Phase result;
  if (ScalePhase(result, value, factor, AddExactProduct)) return result;
  return WholeInLow(value.ToDouble() * factor);
}

Phase PhaseQuotient(const Phase& value, double divisor) {
  Phase result;
  // A zero divisor makes every quotient infinite or NaN, so AddToPhase fails and the fallback puts
  // value / 0 into Low.
  if (ScalePhase(result, value, divisor, AddExactQuotient)) return result;
  return WholeInLow(value.ToDouble() / divisor);
}

void AppendPhaseFixed(std::string& out, const Phase& value, int decimals, char decimalSeparator) {
  // Decimals are clamped, so values out of range cannot overflow the buffers below.
  decimals = std::clamp(decimals, 0, kPhaseFixedMaxDecimals);
  const std::size_t start = out.size();
  Phase phase = value;
  phase.Normalize();
  // Non-finite and fallback phases are formatted as one double of the fixed width and cut to it.
  if (!std::isfinite(phase.Low) || std::abs(phase.Low) >= 1.0) {
    AppendFixed(out, phase.ToDouble(), kPhaseFixedWidth, decimals, decimalSeparator);
    if (out.size() > start + kPhaseFixedWidth) out.resize(start + kPhaseFixedWidth);
    return;
  }
  // Round the fraction first: "0.xxx" or, when it rounds up, "1.000" which carries into the
  // integer part.
  char buffer[48];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, phase.Low, std::chars_format::fixed, decimals);
  std::string_view fraction(buffer, static_cast<std::size_t>(result.ptr - buffer));
  const bool negativeFraction = fraction.front() == '-';
  if (negativeFraction) fraction.remove_prefix(1);
  std::int64_t integer = phase.High;
  if (fraction.front() == '1') {
    std::int64_t carried = 0;
    // At the int64 limit, the carry is skipped and the integer part stays as it is.
    if (!__builtin_add_overflow(integer, negativeFraction ? -1 : 1, &carried)) integer = carried;
  }
  const std::string_view digits = fraction.substr(1);
  // A fraction that rounds to all zeros, such as -0.0001 at 3 decimals, shows no minus sign.
  const bool nonZeroDigits = digits.find_first_not_of(".0") != std::string_view::npos;

  // The integer field is 25 - decimals wide, so field, separator and decimals take 26 characters
  // while the integer fits.
  const int integerWidth = 25 - decimals;
  AppendInteger(out, integer, integerWidth);
  // "%d" shows no sign for an integer part of 0: the sign goes right before that 0.
  if (integer == 0 && negativeFraction && nonZeroDigits) {
    // The 0 sits in the field's last position, integerWidth - 1, and the sign goes right before
    // it. Example: {0, -0.25} with 3 decimals shows "-0" followed by the separator and "250".
    out[start + static_cast<std::size_t>(integerWidth - 2)] = '-';
  }
  if (!digits.empty()) {
    // With 0 decimals, to_chars yields no point, so neither the separator nor digits follow.
    out.push_back(decimalSeparator);
    out.append(digits.substr(1));
  }
  if (out.size() > start + kPhaseFixedWidth) out.resize(start + kPhaseFixedWidth);
}

namespace {

bool ParseFraction(std::string_view digits, double& fraction) {
  // Builds "0." followed by the digits and parses that as a double; more than 78 digits or any
  // non-digit fails.
  char buffer[80] = {'0', '.'};
  if (digits.size() > sizeof buffer - 2) return false;
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  digits.copy(buffer + 2, digits.size());
  const char* end = buffer + 2 + digits.size();
  return std::from_chars(buffer, end, fraction).ptr == end;
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

}  // namespace

std::optional<int> ParsePhaseText(std::string_view text, char separator, Phase& phase) {
  const std::string_view field = TrimBlanks(text);
  std::size_t split = field.find(separator);
  // The given separator wins; otherwise the first '.' or ',' splits the field.
  if (split == std::string_view::npos) split = field.find_first_of(".,");
  const std::string_view integerText = field.substr(0, split);
  const std::string_view fractionText =
      split == std::string_view::npos ? std::string_view() : field.substr(split + 1);
  // The sign of the fraction comes from a leading '-' on the whole field, because the integer part
  // "-0" parses as 0. Example: "-0.5" gives {0, -0.5}.
  const bool negative = !field.empty() && field.front() == '-';
  std::int64_t high = 0;
  if (integerText != "-" && !integerText.empty()) {
    const auto result =
        std::from_chars(integerText.data(), integerText.data() + integerText.size(), high);
    if (result.ec != std::errc() || result.ptr != integerText.data() + integerText.size()) {
      return std::nullopt;
    }
  } else if (fractionText.empty()) {
    return std::nullopt;
  }
  double fraction = 0.0;
  if (!ParseFraction(fractionText, fraction)) return std::nullopt;
  phase.High = high;
  phase.Low = negative ? -fraction : fraction;
  // Returns the count of fraction digits: "12,75" gives {12, 0.75} and 2. On failure, `phase` is
  // untouched.
  return static_cast<int>(fractionText.size());
}

std::string PhaseToFixedString(const Phase& value, int decimals, char decimalSeparator) {
  std::string out;
  AppendPhaseFixed(out, value, decimals, decimalSeparator);
  return out;
}

// ---- TQV_ReportStruct ----------------------------------------------------------------------

TQV_ReportStructBase& TQV_ReportStruct::EditIntern() {
  // The caller may change the record through the returned reference, so the cached text must be
  // rebuilt.
  FDbgString.clear();
  return FIntern;
}

void TQV_ReportStruct::Clear() {
  // Zeroes every byte of the record, including type, header and length.
  std::ranges::fill(FIntern.Buffer(), std::uint8_t{0});
  FDbgString.clear();
}

std::size_t TQV_ReportStruct::ContentLength() const {
  // Clamps Len to 0..kReportContentSize, so a negative or corrupt Len never reads past Content.
  return static_cast<std::size_t>(
      std::clamp<std::int32_t>(FIntern.Len, 0, static_cast<std::int32_t>(kReportContentSize)));
}

int TQV_ReportStruct::GetHeader() const {
  // Only typed records carry a header; error and other records give -1.
  switch (FIntern.ReportType) {
    case rt_Message:
    case rt_Phase:
    case rt_Double:
    case rt_Int32:
      return FIntern.Header;
    default:
      return -1;
  }
}

void TQV_ReportStruct::SetDeviceMs(std::int64_t ms) {
  FIntern.DeviceMs = ms;
  FDbgString.clear();
}

std::string TQV_ReportStruct::GetContent() const {
  return std::string(GetContentView());
}

std::string_view TQV_ReportStruct::GetContentView() const {
  return std::string_view(reinterpret_cast<const char*>(FIntern.Content.data()), ContentLength());
}

std::uint16_t TQV_ReportStruct::GetContentWord() const {
  // 0xFFFF marks content shorter than two bytes; otherwise the first two bytes are read
  // big-endian.
  if (ContentLength() < 2) return 0xFFFF;
  return static_cast<std::uint16_t>(ReadBigEndian(std::span(FIntern.Content.data(), 2)));
}

std::uint32_t TQV_ReportStruct::GetContentCardinal() const {
  // 0xFFFFFFFF marks content shorter than four bytes.
  if (ContentLength() < 4) return 0xFFFFFFFF;
  return ReadBigEndian(std::span(FIntern.Content.data(), 4));
}

std::int64_t TQV_ReportStruct::GetTimeStamp() const {
  const int header = GetHeader();
  // Both the seconds and the tenths codes return the stored number as it is; any other record
  // gives -1.
  if ((header != kCodeSeconds && header != kCodeTenths) || ContentLength() < 4) return -1;
  return GetContentCardinal();
}

void TQV_ReportStruct::SetTimestamp(std::uint32_t tenths) {
  // Stored big-endian: 1234 tenths become 00 00 04 D2.
  const std::uint8_t bytes[4] = {
      static_cast<std::uint8_t>(tenths >> 24), static_cast<std::uint8_t>(tenths >> 16),
      static_cast<std::uint8_t>(tenths >> 8), static_cast<std::uint8_t>(tenths)};
  SetValues(rt_Message, kCodeTenths, sizeof bytes, bytes);
}

void TQV_ReportStruct::SetMessage(std::uint16_t header, std::string_view content) {
  SetMessage(header, content.size(), content.data());
}

void TQV_ReportStruct::SetMessage(std::uint16_t header, std::size_t len, const void* data) {
  // Too-long content turns the record into a BadFormat error naming the length instead of cutting
  // the content.
  if (len > kReportContentSize) {
    SetError(QV_Err_BadFormat, "Message too long (" + std::to_string(len) + ")");
    return;
  }
  SetValues(rt_Message, header, static_cast<std::int64_t>(len), data);
}

void TQV_ReportStruct::SetError(TQV_Result code, std::string_view text) {
  // Text that does not fit is replaced by a BadFormat error naming its length.
  if (text.size() > kReportContentSize) {
    SetError(QV_Err_BadFormat, "Error text too long (" + std::to_string(text.size()) + ")");
    return;
  }
  FIntern.ReportType = rt_Error;
  FIntern.ErrorCode = code;
  FIntern.Len = static_cast<std::int32_t>(text.size());
  // The text may be this record's own content.
  if (!text.empty()) std::memmove(FIntern.Content.data(), text.data(), text.size());
  FDbgString.clear();
}

TQV_Result TQV_ReportStruct::GetErrorCode() const {
  return FIntern.ReportType == rt_Error ? FIntern.ErrorCode : QV_No_Err;
}

std::string TQV_ReportStruct::GetErrorText() const {
  return FIntern.ReportType == rt_Error ? GetContent() : std::string();
}

void TQV_ReportStruct::SetValues(TQV_ReportType type, std::uint16_t header, std::int64_t len,
                                 const void* data) {
  FIntern.ReportType = type;
  FIntern.Header = header;
  FIntern.Len = static_cast<std::int32_t>(len);
  // memmove, because `data` may point into this record's own Content. The callers check that `len`
  // fits Content first.
  if (len > 0) std::memmove(FIntern.Content.data(), data, static_cast<std::size_t>(len));
  FDbgString.clear();
}

void TQV_ReportStruct::SetInvalidLength(std::int64_t len) {
  SetError(QV_Err_BadFormat, "Invalid data len " + std::to_string(len));
}

void TQV_ReportStruct::SetDoubles(std::uint16_t header, std::string_view bytes) {
  // The length must fit the content and be a multiple of eight bytes.
  if (bytes.size() > kReportContentSize || bytes.size() % sizeof(double) != 0) {
    SetInvalidLength(static_cast<std::int64_t>(bytes.size()));
    return;
  }
  SetValues(rt_Double, header, static_cast<std::int64_t>(bytes.size()), bytes.data());
}

void TQV_ReportStruct::SetDoubles(std::uint16_t header, int channels, const TQV_Doubles& values) {
  // Computed in 64 bits before the range check, so the error can name the length of any channel
  // count. Example: 3 channels give 24 bytes.
  const std::int64_t len = std::int64_t{channels} * kEightByteChannel;
  if (channels < 0 || channels > kMaxChannels) return SetInvalidLength(len);
  SetValues(rt_Double, header, len, values.data());
}

void TQV_ReportStruct::SetPhases(std::uint16_t header, int channels,
                                 const TQV_ReportPhases& values) {
  const std::int64_t len = std::int64_t{channels} * std::int64_t{sizeof(Phase)};
  if (channels < 0 || channels > kMaxChannels) return SetInvalidLength(len);
  SetValues(rt_Phase, header, len, values.data());
}

void TQV_ReportStruct::SetInt32(std::uint16_t header, int channels, const TQV_Int32& values) {
  const std::int64_t len = std::int64_t{channels} * kEightByteChannel;
  if (channels < 0 || channels > kMaxChannels) return SetInvalidLength(len);
  SetValues(rt_Int32, header, len, values.data());
}

TQV_Doubles TQV_ReportStruct::GetDoubles() const {
  return CopyContentTo<TQV_Doubles>(FIntern.Content.data(), ContentLength());
}

TQV_Int32 TQV_ReportStruct::GetInts32() const {
  return CopyContentTo<TQV_Int32>(FIntern.Content.data(), ContentLength());
}

TQV_ReportPhases TQV_ReportStruct::GetPhases() const {
  return CopyContentTo<TQV_ReportPhases>(FIntern.Content.data(), ContentLength());
}

int TQV_ReportStruct::GetChannelCount() const {
  const int size = ElementSize(FIntern.ReportType);
  const auto length = static_cast<int>(ContentLength());
  // Zero when the type has no elements or the length leaves a partial element. Example: a phase
  // record of 48 bytes has 3 channels.
  if (size == 0 || length % size != 0) return 0;
  return length / size;
}

std::string TQV_ReportStruct::ToDoubleString(char decimalSeparator) const {
  std::string out;
  AppendDoubleString(out, decimalSeparator);
  return out;
}

void TQV_ReportStruct::AppendDoubleString(std::string& out, char decimalSeparator) const {
  // Only double records yield text. Each value is 14 characters wide with 3 decimals and is
  // followed by ';', the last one too.
  if (FIntern.ReportType != rt_Double) return;
  const std::size_t count = ContentLength() / sizeof(double);
  for (std::size_t i = 0; i < count; ++i) {
    double value = 0.0;
    std::memcpy(&value, FIntern.Content.data() + i * sizeof(double), sizeof value);
    AppendFixed(out, value, 14, 3, decimalSeparator);
    out.push_back(';');
  }
}

const std::string& TQV_ReportStruct::ToDbgString() const {
  // Built lazily. A record without header keeps an empty text and is rebuilt on each call.
  if (FDbgString.empty()) BuildDbgString();
  return FDbgString;
}

void TQV_ReportStruct::BuildDbgString() const {
  std::string& out = FDbgString;
  const TQV_ReportType type = FIntern.ReportType;
  if (type == rt_Error) {
    out = "Error ";
    out += QV_ResultName(FIntern.ErrorCode);
    out += ": ";
    out += GetContentView();
    return;
  }
  // Non-error records without header, such as a cleared one, give no text.
  if (GetHeader() < 0) return;

  out = ReportTypeName(type);
  out += " ms=";
  out += GroupMilliseconds(FIntern.DeviceMs);
  out += " header=0x";
  AppendHex(out, FIntern.Header, 4);
  out += " len=";
  AppendInteger(out, FIntern.Len);

  const std::uint8_t* content = FIntern.Content.data();
  const std::size_t length = ContentLength();
  switch (type) {
    case rt_Message:
      // Two- and four-byte messages show as one hex word or one hex cardinal.
      if (length == 2) {
        out += " 0x";
        AppendHex(out, GetContentWord(), 4);
      } else if (length == 4) {
        out += " 0x";
        AppendHex(out, GetContentCardinal(), 8);
      } else {
        out.push_back(' ');
        if (HasTextContent(FIntern.Header)) {
          out += GetContentView();
        } else {
          AppendHexDump(out, GetContentView());
        }
      }
      break;
    case rt_Phase:
      out += " Phases: ";
      // Only whole elements are shown; trailing bytes of a partial element are skipped.
      for (std::size_t offset = 0; offset + 16 <= length; offset += 16) {
        Phase phase;
        std::memcpy(&phase, content + offset, sizeof phase);
        out.push_back(' ');
        out += phase.ToString();
      }
      break;
    case rt_Double:
      out += " Doubles:";
      for (std::size_t offset = 0; offset + 8 <= length; offset += 8) {
        double value = 0.0;
        std::memcpy(&value, content + offset, sizeof value);
        out.push_back(' ');
        AppendGeneral(out, value);
      }
      break;
    default:
      // Int32 records land here, because GetHeader lets only message, phase, double and Int32
      // records through. Each word is read in host byte order.
      out += " Int32:  ";
      for (std::size_t offset = 0; offset + 4 <= length; offset += 4) {
        std::uint32_t value = 0;
        std::memcpy(&value, content + offset, sizeof value);
        out.push_back(' ');
        AppendHex(out, value, 8);
      }
      break;
  }
}

// ---- TQV_FpgaReport ------------------------------------------------------------------------

void TQV_FpgaReport::Clear() {
  *this = TQV_FpgaReport{};
}

void TQV_FpgaReport::FromAnsi(std::string_view bytes) {
  Clear();
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  // Layout: a 2-byte big-endian Len, a 2-byte Header, then Len - 2 content bytes. Example: 00 05
  // 12 34 AA BB CC gives Len 5, Header 0x1234 and three content bytes.
  if (bytes.size() >= 2) Len = static_cast<std::uint16_t>(ReadBigEndian(std::span(data, 2)));
  if (bytes.size() >= 4) Header = static_cast<std::uint16_t>(ReadBigEndian(std::span(data + 2, 2)));
  // substr stops at the end of `bytes`, so a short input yields fewer content bytes than Len
  // names.
  if (Len >= 3 && bytes.size() > 4) {
    Content.assign(bytes.substr(4, static_cast<std::size_t>(Len - 2)));
  }
}

void TQV_FpgaReport::RecomputeLen() {
  constexpr std::size_t kMaxContent = 0xFFFF - 2;
  // Content is capped at 0xFFFD bytes, so Len = content + 2 still fits 16 bits.
  if (Content.size() > kMaxContent) Content.resize(kMaxContent);
  Len = static_cast<std::uint16_t>(Content.size() + 2);
}

std::string TQV_FpgaReport::ToAnsi() {
  // A report with Len 0, as after Clear, gives no bytes, while ToBytes still frames it.
  if (Len == 0) return {};
  RecomputeLen();
  std::string out;
  out.reserve(4 + Content.size());
  AppendBigEndian16(out, Len);
  AppendBigEndian16(out, Header);
  out += Content;
  return out;
}

std::vector<std::uint8_t> TQV_FpgaReport::ToBytes() {
  RecomputeLen();
  std::vector<std::uint8_t> out;
  out.reserve(4 + Content.size());
  for (const std::uint16_t word : {Len, Header}) {
    out.push_back(static_cast<std::uint8_t>(word >> 8));
    out.push_back(static_cast<std::uint8_t>(word & 0xFF));
  }
  out.insert(out.end(), Content.begin(), Content.end());
  return out;
}

std::string TQV_FpgaReport::ToReportAnsi() const {
  std::string out;
  out.reserve(2 + Content.size());
  // Header and content without the length word.
  AppendBigEndian16(out, Header);
  out += Content;
  return out;
}

std::string TQV_FpgaReport::ToDbgStr() const {
  std::string out;
  AppendInteger(out, Len);
  out.push_back(' ');
  AppendHex(out, Header, 4);
  out.push_back(' ');
  AppendHexDump(out, Content);
  return out;
}

// ---- TDebugSettings ------------------------------------------------------------------------

std::string TDebugSettings::ToString() const {
  std::string out;
  // One digit per switch in this fixed order; FromString reads the same order.
  for (const bool flag : {OwnLogFile, DebugLog, LowLevelLog, ReportLog}) {
    out.push_back(flag ? '1' : '0');
  }
  return out;
}

void TDebugSettings::FromString(std::string_view text) {
  // Shorter text leaves every switch unchanged; any character but '1' turns a switch off.
  if (text.size() < 4) return;
  OwnLogFile = text[0] == '1';
  DebugLog = text[1] == '1';
  LowLevelLog = text[2] == '1';
  ReportLog = text[3] == '1';
}

void TDebugSettings::SetAll(bool on) {
  OwnLogFile = on;
  DebugLog = on;
  LowLevelLog = on;
  ReportLog = on;
}

}  // namespace zyn
