/*
 * Converts Coldfire binary reports, ESP binary reports and text lines into text lines or report
 * records, and turns records back into text. CheckHeader or ProcessTxtReport must run first: it
 * splits off the 16-bit code into the state's FHeader and flags and returns the content, which
 * ProcessBinData, ProcessESPBinData or the Convert functions then read together with FHeader.
 * Packed binary reports are kept in PackedString, and TakePackedPiece hands out every piece after
 * the first. Unwrap counts, exponents and GTV values live per channel in TQV_ConversionState, so
 * reports must arrive in stream order; ResetPhaseData restarts the counts.
 */
#include "device/core/QV_ProcessReport.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include "base/BigEndian.h"
#include "base/Hex.h"
#include "base/LogUnit.h"
#include "base/NumberFormat.h"
#include "base/Text.h"
#include "device/core/ExactDecimal.h"
#include "device/core/QV_BaseDevice.h"
#include "device/core/QV_ReportCodes.h"

namespace zyn {

namespace {

constexpr std::uint16_t kLostBit = 0x8000;
constexpr std::string_view kGTVSyncText = "Sync Error with GTV data";
constexpr std::string_view kUnsupportedText = "unsupported mode";

// Every value field of a line is ";" + 26 characters; the number in it at most 25.
constexpr std::size_t kFieldWidth = 26;
constexpr std::size_t kNumberLimit = 25;
constexpr int kFrequencyExtraDecimals = 5;
// The Coldfire whole-period count is kept modulo 2^62.
constexpr std::uint64_t kHighMask62 = (std::uint64_t{1} << 62) - 1;
// An ESP phase at or above 2^63 is refused as invalid.
constexpr double kTwoPow63 = 9223372036854775808.0;
// Upper cap of a GTV value.
constexpr double kGTVLimit = 999999999.999;
constexpr std::size_t kGTVGroupSize = 7;
constexpr std::size_t kCalibrationValueSize = 4;
// Coldfire values carry a 52-bit mantissa scaled by 2^(e - 35).
constexpr int kColdfireScaleBits = 35;

// Averaging modes scale by 2^Shift / Divisor; index = interval index, plus 14 for extended
// headers (the extended columns are their own).
struct AveragingStep {
  int Shift;
  std::uint32_t Divisor;
};
// Example: interval index 3 (10 ms) gives {4, 10}. An averaged channel's denominator loses a
// factor of 2^4, and every channel that uses the table gains a factor of 10.
constexpr std::array<AveragingStep, 21> kAveraging = {
    {{0, 1},   {1, 2},      {3, 5},      {4, 10},     {5, 20},     {6, 50},     {7, 100},
     {8, 200}, {9, 500},    {10, 1000},  {11, 2000},  {13, 5000},  {14, 10000}, {15, 20000},
     {8, 250}, {15, 25000}, {15, 25000}, {15, 25000}, {15, 31250}, {15, 31250}, {15, 31250}}};

int AveragingIndex(std::uint16_t code) {
  // Gives 0..29; an index from 21 up lies outside kAveraging, and ForEachColdfireValue checks for
  // that before using the table.
  return ((code >> 8) & 0xF) + ((code & 0x02) != 0 ? 14 : 0);
}

// Decimals by Coldfire exponent (0 stands for 16) and by ESP index m.
constexpr std::array<int, 17> kColdfireDecimals = {11, 11, 11, 11, 10, 10, 10, 9, 9,
                                                   9,  8,  8,  8,  7,  7,  7,  7};
constexpr std::array<int, 16> kEspDecimals = {11, 11, 11, 10, 10, 10, 10, 9,
                                              9,  9,  8,  8,  8,  7,  7,  7};

int ColdfireDecimals(std::int64_t exponent) {
  // An exponent outside 0..16 falls back to the entry for 16, which is 7 decimals.
  return exponent >= 0 && exponent <= 16 ? kColdfireDecimals[static_cast<std::size_t>(exponent)]
                                         : kColdfireDecimals[16];
}

enum class ValueKind { Phase, Frequency, PhaseDifference, Raw };

ValueKind KindOfCode(std::uint16_t code) {
  // The mode sits in bits 14..12; the mask ignores the lost bit 15. Modes 6 and 7 are both treated
  // as raw data.
  switch ((code >> 12) & 7) {
    case 0:
    case 1:
      return ValueKind::Phase;
    case 2:
    case 3:
      return ValueKind::Frequency;
    case 4:
    case 5:
      return ValueKind::PhaseDifference;
    default:
      return ValueKind::Raw;
  }
}

bool IsAveragingCode(std::uint16_t code) {
  // The odd modes 1, 3 and 5 are the averaging ones.
  return (((code >> 12) & 7) % 2) == 1;
}

std::uint8_t ByteAt(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint8_t>(bytes[at]);
}

std::uint16_t LittleEndian16(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>(ByteAt(bytes, at) | (ByteAt(bytes, at + 1) << 8));
}

std::uint64_t LittleEndian64(std::string_view bytes, std::size_t at) {
  std::uint64_t value = 0;
  // i runs from 7 down to 0, so the byte at at+7 ends up most significant. For example, bytes 01
  // 00 00 00 00 00 00 00 give 1.
  for (std::size_t i = 8; i-- > 0;) value = (value << 8) | ByteAt(bytes, at + i);
  return value;
}

// ----- Log lines, built only for a log that keeps them -----

template <typename Build>
void Log(const TQV_ConversionState& state, int logId, Build&& build) {
  // The build lambda runs only when the log keeps lines, so no text is formatted otherwise. Each
  // line starts with the state's DbgTag.
  if (!LoggerActive(logId)) return;
  std::string text = state.DbgTag;
  build(text);
  LoggerLogIt(logId, text);
}

void AppendInt(std::string& out, std::int64_t value) {
  // 24 characters hold any int64, whose longest form is 20 characters with its sign.
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

// ----- Text of numbers -----

constexpr std::size_t kNumberBuffer = 48;

// "[-]integer<separator>digits"; returns the length.
std::size_t WriteDecimal(char* buffer, bool negative, std::uint64_t integer, std::uint64_t fraction,
                         int decimals, char separator) {
  // fraction must be below 10^decimals. Its digits are written from the right, so leading zeros
  // stay: integer 12, fraction 5, 3 decimals and '.' give "12.005". With 0 decimals no separator
  // is written.
  char* at = buffer;
  if (negative) *at++ = '-';
  at = std::to_chars(at, buffer + kNumberBuffer, integer).ptr;
  if (decimals > 0) {
    *at++ = separator;
    for (int i = decimals - 1; i >= 0; --i) {
      at[i] = static_cast<char>('0' + fraction % 10);
      fraction /= 10;
    }
    at += decimals;
  }
  return static_cast<std::size_t>(at - buffer);
}

void AppendRightAligned(std::string& out, const char* text, std::size_t length, std::size_t width) {
  // A text wider than width is appended whole; cutting is left to the callers.
  if (length < width) out.append(width - length, ' ');
  out.append(text, length);
}

// ";" + the number cut to 25 characters, right-aligned in 26.
void AppendCutField(std::string& out, const char* text, std::size_t length) {
  out.push_back(';');
  // Keeping the first 25 characters means a long number loses trailing fraction digits; the field
  // is always 26 characters after the ';'.
  AppendRightAligned(out, text, std::min(length, kNumberLimit), kFieldWidth);
}

// A frequency: the integer part right-aligned so that it and the fraction make 25 characters
// (cut from the left when too long), then the separator and the fraction.
void AppendFrequencyField(std::string& out, bool negative, const Decimal& value, int decimals,
                          char separator) {
  char digits[kNumberBuffer];
  char* at = digits;
  if (negative) *at++ = '-';
  at = std::to_chars(at, digits + sizeof digits, value.Integer).ptr;
  const auto integerLength = static_cast<std::size_t>(at - digits);
  // For example, 12 decimals leave 13 characters for the sign and integer. A longer integer keeps
  // only its last 13 characters, losing the sign and the leading digits.
  const std::size_t integerWidth = kNumberLimit - static_cast<std::size_t>(decimals);
  out.push_back(';');
  if (integerLength > integerWidth) {
    out.append(at - integerWidth, integerWidth);
  } else {
    AppendRightAligned(out, digits, integerLength, integerWidth);
  }
  char fraction[kNumberBuffer];
  // Written with integer 0 this gives "0" + separator + digits; the leading '0' is skipped, so the
  // separator and fraction follow the integer part directly.
  const std::size_t length = WriteDecimal(fraction, false, 0, value.Fraction, decimals, separator);
  out.append(fraction + 1, length - 1);
}

// A phase difference: sign + integer + fraction padded to 26, cut from the left keeping the
// sign.
void AppendDifferenceField(std::string& out, bool negative, const Decimal& value, int decimals,
                           char separator) {
  char text[kNumberBuffer];
  const std::size_t length =
      WriteDecimal(text, negative, value.Integer, value.Fraction, decimals, separator);
  out.push_back(';');
  // A text of up to 26 characters is right-aligned. A longer one keeps its last characters; a
  // negative one keeps its '-' plus the last 25.
  if (length <= kFieldWidth) {
    AppendRightAligned(out, text, length, kFieldWidth);
  } else if (negative) {
    out.push_back('-');
    out.append(text + length - (kFieldWidth - 1), kFieldWidth - 1);
  } else {
    out.append(text + length - kFieldWidth, kFieldWidth);
  }
}

// Fixed notation of any double with the source's separator (the rare values beyond 2^64 and
// non-finite ones included); returns the length written into `buffer` (400 bytes).
constexpr std::size_t kWideBuffer = 400;
std::size_t WriteFixedDouble(char* buffer, double value, int decimals, char separator) {
  Decimal parts;
  // A negative value whose integer and fraction both split to 0 is printed unsigned, so negative
  // zero never shows a '-'.
  const bool negative = std::signbit(value) && value != 0.0;
  if (SplitDouble(std::abs(value), decimals, parts)) {
    if (negative && parts.Integer == 0 && parts.Fraction == 0) {
      return WriteDecimal(buffer, false, 0, 0, decimals, separator);
    }
    return WriteDecimal(buffer, negative, parts.Integer, parts.Fraction, decimals, separator);
  }
  // When SplitDouble refuses the value, AppendFixed writes it into a string, and at most 400 bytes
  // of that string are copied into buffer.
  std::string text;
  AppendFixed(text, value, 0, decimals, separator);
  return text.copy(buffer, kWideBuffer);
}

void AppendGTVValue(std::string& out, double value, char separator) {
  AppendFixed(out, value, 13, 2, separator);
  out.push_back(';');
}

void AppendCalibrationValue(std::string& out, double value, char separator) {
  AppendFixed(out, value, 14, 3, separator);
  out.push_back(';');
}

// "; " + three 16-bit words in hex, separated by ",".
void AppendRawField(std::string& out, std::uint16_t first, std::uint16_t second,
                    std::uint16_t third) {
  // Each word is written with 4 hex digits.
  out += "; ";
  AppendHex(out, first, 4);
  out.push_back(',');
  AppendHex(out, second, 4);
  out.push_back(',');
  AppendHex(out, third, 4);
}

// ----- Channel groups -----

// Whole value groups of a content, at most 24; a partial group at the end and channels beyond
// 24 are left out with a log line.
std::size_t ChannelCount(const TQV_ConversionState& state, std::string_view content,
                         std::size_t valueSize, std::string_view who, int logId) {
  // Example with 8-byte values: 50 bytes give 6 channels, plus a log line for the 2 bytes left
  // over.
  const std::size_t whole = content.size() / valueSize;
  const std::size_t partial = content.size() % valueSize;
  if (partial != 0) {
    Log(state, logId, [&](std::string& text) {
      text += who;
      text += ": ";
      AppendInt(text, static_cast<std::int64_t>(partial));
      text += " bytes after the last whole value ignored";
    });
  }
  // Only the first 24 values are taken; the rest of the content is ignored.
  if (whole > static_cast<std::size_t>(kMaxChannels)) {
    Log(state, logId, [&](std::string& text) {
      text += who;
      text += ": ";
      AppendInt(text, static_cast<std::int64_t>(whole));
      text += " channels, only 24 taken";
    });
    return kMaxChannels;
  }
  return whole;
}

// ----- Coldfire values -----

struct ColdfireValue {
  int Exponent = 16;
  std::uint64_t Mantissa = 0;
  std::uint8_t FirstByte = 0;
};

ColdfireValue ReadColdfireValue(std::string_view content, std::size_t channel) {
  const std::size_t at = channel * kQV_ColdfireValueSize;
  ColdfireValue value;
  value.FirstByte = ByteAt(content, at);
  // The high nibble of the first byte is the exponent, with 0 meaning 16. The low nibble and the
  // following bytes form the mantissa, big-endian.
  value.Exponent = value.FirstByte >> 4;
  if (value.Exponent == 0) value.Exponent = 16;
  value.Mantissa = value.FirstByte & 0x0F;
  for (std::size_t i = 1; i < kQV_ColdfireValueSize; ++i) {
    value.Mantissa = (value.Mantissa << 8) | ByteAt(content, at + i);
  }
  return value;
}

std::int64_t SignedMantissa(std::uint64_t mantissa) {
  constexpr std::uint64_t kSignBit = std::uint64_t{1} << 51;
  // Two's complement in 52 bits: all 52 bits set gives -1, and only bit 51 set gives -2^51.
  return (mantissa & kSignBit) != 0 ? static_cast<std::int64_t>(mantissa) - (std::int64_t{1} << 52)
                                    : static_cast<std::int64_t>(mantissa);
}

// The mantissa of one value over this is the value in periods: 2^(35 - e - shift) * divisor
// (squared for averaged frequencies).
std::uint64_t DenominatorOf(int exponent, const AveragingStep* step, bool averaged, bool squared) {
  // The shift applies only to averaged channels that have a step; the divisor applies to any
  // channel given a step. Examples: exponent 16 with no step gives 2^19, so a mantissa of 2^19 is
  // one period; exponent 10 with step {4, 10}, averaged, gives 2^21 * 10.
  const int shift = averaged && step != nullptr ? step->Shift : 0;
  std::uint64_t divisor = 1;
  if (step != nullptr) {
    divisor = step->Divisor;
    if (squared) divisor *= step->Divisor;
  }
  return (std::uint64_t{1} << (kColdfireScaleBits - exponent - shift)) * divisor;
}

// One converted channel value, shared by the text and the record path.
struct ChannelValue {
  bool Negative = false;
  Decimal Digits;
  int Decimals = 0;
  // Phase: the whole periods of unwrapping to add to the value.
  std::int64_t Offset = 0;
  // Phase: the value in periods; frequency: x 1000; phase difference: signed.
  double Value = 0.0;
};

void AddPeriods(std::uint64_t& high, int bits) {
  high += std::uint64_t{1} << bits;
}

// The device sends the phase modulo 2^(e+17): continue the channel's count across the wraps.
void UnwrapColdfirePhase(TQV_ConversionState& state, std::size_t k, double v,
                         const ColdfireValue& value) {
  const int e = value.Exponent;
  const double p = state.Low[k];
  const auto previousExponent = state.ExpoAlt[k];
  auto high = static_cast<std::uint64_t>(state.High[k]);
  // A previous value of 0, as after ResetPhaseData, skips unwrapping, so the count starts from
  // this value unchanged.
  if (p > 0.0) {
    if (e == previousExponent) {
      // Same exponent: a drop below the previous value means one wrap of 2^(e+17) periods. For
      // example, exponent 16 adds 2^33.
      if (v < p) AddPeriods(high, e + 17);
    } else if (e == previousExponent + 1) {
      // Exponent one higher: a drop counts one wrap of the old range, 2^(e+16).
      if (v < p) AddPeriods(high, e + 16);
      // The new top bit was counted in High already: take it back, modulo 2^62.
      if (v > p + std::ldexp(1.0, e + 16)) {
        // The 2^62 added here is removed by the mask applied when High is stored.
        high += (std::uint64_t{1} << 62) - (std::uint64_t{1} << (e + 16));
      }
    } else if (previousExponent == e + 1) {
      if (v < p) {
        const bool newTopBit = (value.FirstByte & 0x08) != 0;
        // Exponent one lower: the top two bits of the previous mantissa nibble (kept in NumAlt)
        // and bit 3 of the current nibble decide how many periods a drop adds. Case 0 adds none.
        switch ((state.NumAlt[k] >> 2) & 3) {
          case 1:
            if (!newTopBit) AddPeriods(high, e + 17);
            break;
          case 2:
            AddPeriods(high, e + 17);
            break;
          case 3:
            AddPeriods(high, newTopBit ? e + 17 : e + 18);
            break;
          default:
            break;
        }
      }
    } else {
      // Any other exponent jump restarts the count at 0.
      high = 0;
    }
  }
  // This value, exponent and mantissa nibble become the reference for the channel's next value.
  state.High[k] = static_cast<std::int64_t>(high & kHighMask62);
  state.Low[k] = v;
  state.ExpoAlt[k] = e;
  state.NumAlt[k] = value.FirstByte & 0x0F;
}

// Converts every channel of a Coldfire measurement (modes 0..5) and calls emit(k, value). An
// averaging index outside the table gives 0 for the channels that need it, and one log line.
template <typename Emit>
void ForEachColdfireValue(TQV_ConversionState& state, std::uint16_t code, std::string_view content,
                          bool wantDigits, std::string_view who, int logId, Emit&& emit) {
  const std::size_t count = ChannelCount(state, content, kQV_ColdfireValueSize, who, logId);
  const ValueKind kind = KindOfCode(code);
  const bool averaged = IsAveragingCode(code);
  const int index = AveragingIndex(code);
  const bool indexValid = index < static_cast<int>(kAveraging.size());
  // An index beyond kAveraging leaves step null; only channels that need the table are then
  // zeroed.
  const AveragingStep* step = indexValid ? &kAveraging[static_cast<std::size_t>(index)] : nullptr;
  bool indexLogged = false;
  for (std::size_t k = 0; k < count; ++k) {
    const ColdfireValue raw = ReadColdfireValue(content, k);
    // Channel 1 of a multi-channel difference report is never averaged.
    const bool channelAveraged =
        averaged && !(kind == ValueKind::PhaseDifference && k == 0 && count > 1);
    // Frequencies always use the divisor; averaged channels also use the shift. For an averaged
    // frequency, the last argument of DenominatorOf squares the divisor.
    const bool needsTable = channelAveraged || kind == ValueKind::Frequency;
    ChannelValue out;
    out.Decimals = ColdfireDecimals(raw.Exponent);
    // Frequencies get 5 extra decimals, so exponent 16 shows 12 decimals.
    if (kind == ValueKind::Frequency) out.Decimals += kFrequencyExtraDecimals;
    if (needsTable && !indexValid) {
      if (!indexLogged) {
        indexLogged = true;
        Log(state, logId, [&](std::string& text) {
          text += who;
          text += ": invalid averaging index ";
          AppendInt(text, index);
          text += " in header ";
          AppendHex(text, code, 4);
          text += ", values set to 0";
        });
      }
      // The zeroed value keeps its decimals and is still emitted, so the channel positions stay in
      // line.
      emit(k, out);
      continue;
    }
    const std::uint64_t denominator =
        DenominatorOf(raw.Exponent, needsTable ? step : nullptr, channelAveraged,
                      kind == ValueKind::Frequency && averaged);
    switch (kind) {
      case ValueKind::Phase: {
        const double v = NearestDouble(raw.Mantissa, denominator);
        UnwrapColdfirePhase(state, k, v, raw);
        out.Offset = state.High[k];
        out.Value = v;
        // wantDigits is false on the record path, which needs only Value; Digits feed only the
        // text fields.
        if (wantDigits) out.Digits = SplitRational(raw.Mantissa, denominator, out.Decimals);
        break;
      }
      case ValueKind::Frequency:
        // ExpoAlt is set here because AppendRecordValue later takes each channel's decimals from
        // it.
        state.ExpoAlt[k] = raw.Exponent;
        // Frequencies are kept times 1000 in Value. The mantissa is below 2^52, so times 1000
        // stays within 64 bits.
        out.Value = NearestDouble(raw.Mantissa * 1000, denominator);
        if (wantDigits) out.Digits = SplitRational(raw.Mantissa, denominator, out.Decimals);
        break;
      case ValueKind::PhaseDifference: {
        const std::int64_t mantissa = SignedMantissa(raw.Mantissa);
        const std::uint64_t magnitude =
            mantissa < 0 ? 0 - static_cast<std::uint64_t>(mantissa) : raw.Mantissa;
        state.ExpoAlt[k] = raw.Exponent;
        state.NumAlt[k] = mantissa;
        out.Negative = mantissa < 0;
        const double v = NearestDouble(magnitude, denominator);
        out.Value = out.Negative ? -v : v;
        if (wantDigits) out.Digits = SplitRational(magnitude, denominator, out.Decimals);
        break;
      }
      case ValueKind::Raw:
        break;
    }
    emit(k, out);
  }
}

void AppendColdfirePhaseField(std::string& line, const ChannelValue& value, char separator) {
  char text[kNumberBuffer];
  // The whole periods of unwrapping are added to the integer part. For example, digits 3.25 with
  // offset 1024 print as 1027.25, with the channel's decimals.
  const std::uint64_t integer = value.Digits.Integer + static_cast<std::uint64_t>(value.Offset);
  const std::size_t length =
      WriteDecimal(text, false, integer, value.Digits.Fraction, value.Decimals, separator);
  AppendCutField(line, text, length);
}

void AppendColdfireRawLine(std::string& line, std::string_view content, std::size_t count) {
  for (std::size_t k = 0; k < count; ++k) {
    const std::size_t at = k * kQV_ColdfireValueSize;
    // Only the first 6 bytes of each value are shown, as three big-endian words.
    AppendRawField(line, ReadBigEndian16(content, at), ReadBigEndian16(content, at + 2),
                   ReadBigEndian16(content, at + 4));
  }
}

void AppendEspRawLine(std::string& line, std::string_view content, std::size_t count) {
  for (std::size_t k = 0; k < count; ++k) {
    const std::size_t at = k * kQV_EspValueSize;
    // The words at offsets 4, 2 and 0 of the little-endian value, so the more significant word
    // comes first; bytes 6 and 7 are not shown.
    AppendRawField(line, LittleEndian16(content, at + 4), LittleEndian16(content, at + 2),
                   LittleEndian16(content, at));
  }
}

void AppendUnsupportedLine(const TQV_ConversionState& state, std::string& line) {
  AppendMessageTextLine(line, kCodeUnsupported, {}, state.MessageContext);
}

bool AppendColdfireMeasurementLine(TQV_ConversionState& state, std::uint16_t code,
                                   std::string_view content, std::string& line, int logId) {
  const ValueKind kind = KindOfCode(code);
  // Raw data without OptRawData gives the unsupported message line and no values. Every path
  // returns true, so a line is always reported.
  if (kind == ValueKind::Raw && !state.OptRawData) {
    AppendUnsupportedLine(state, line);
    return true;
  }
  AppendHex(line, code, 4);
  if (kind == ValueKind::Raw) {
    AppendColdfireRawLine(
        line, content,
        ChannelCount(state, content, kQV_ColdfireValueSize, ".ProcessBinData", logId));
    return true;
  }
  const char separator = state.DecimalSeparator;
  ForEachColdfireValue(
      state, code, content, true, ".ProcessBinData", logId,
      [&](std::size_t, const ChannelValue& value) {
        switch (kind) {
          case ValueKind::Phase:
            AppendColdfirePhaseField(line, value, separator);
            break;
          case ValueKind::Frequency:
            AppendFrequencyField(line, false, value.Digits, value.Decimals, separator);
            break;
          default:
            AppendDifferenceField(line, value.Negative, value.Digits, value.Decimals, separator);
            break;
        }
      });
  return true;
}

// ----- ESP values -----

struct EspValue {
  double Value = 0.0;
  int M = 0;
};

// The top byte of an ESP value carries the wrap index m in bits 5..2.
int EspIndex(std::uint64_t bits) {
  // Bits 61..58 of the 64-bit word, 0..15, which index kEspDecimals.
  return static_cast<int>((bits >> 58) & 0x0F);
}

// Phase values have their top byte repaired: bits 5..2 cleared when bit 6 is set, else set.
EspValue RepairEspPhase(std::uint64_t bits) {
  EspValue out;
  out.M = EspIndex(bits);
  constexpr std::uint64_t kIndexBits = std::uint64_t{0x3C} << 56;
  constexpr std::uint64_t kBit6 = std::uint64_t{0x40} << 56;
  // The index reuses four exponent bits of the double. They are rebuilt from bit 62, cleared when
  // it is set and set when it is clear, before the word is read as a double.
  bits = (bits & kBit6) != 0 ? bits & ~kIndexBits : bits | kIndexBits;
  out.Value = std::bit_cast<double>(bits);
  return out;
}

// Unwraps one ESP phase; a negative or unusable value gives 0 and leaves the channel's state
// alone, so that the next good value continues the count.
ChannelValue ConvertEspPhase(TQV_ConversionState& state, std::size_t k, std::uint64_t bits,
                             bool wantDigits, std::string_view who, int logId) {
  const EspValue raw = RepairEspPhase(bits);
  ChannelValue out;
  // Decimals are set first, so a refused value still prints as 0 with its channel's decimals.
  out.Decimals = kEspDecimals[static_cast<std::size_t>(raw.M)];
  const auto channel = static_cast<std::int64_t>(k + 1);
  if (raw.Value < 0.0) {
    Log(state, logId, [&](std::string& text) {
      text += who;
      text.push_back('[');
      AppendInt(text, channel);
      text += "] Double < 0 =";
      AppendGeneral(text, raw.Value);
    });
    return out;
  }
  // The negated test also refuses NaN, besides values from 2^63 up.
  if (!(raw.Value < kTwoPow63)) {
    Log(state, logId, [&](std::string& text) {
      text += who;
      text.push_back('[');
      AppendInt(text, channel);
      text += "] invalid Phase";
    });
    return out;
  }
  const double old = state.PhaseDoubleOld[k];
  // A drop below the previous value counts one wrap of 2^(18 + m) periods; for example, m = 2 adds
  // 2^20. With m = 15 no wrap is counted. Only channel 1 logs its wraps.
  if (old > raw.Value && raw.M < 15) {
    const std::uint64_t wrap = std::uint64_t{1} << (18 + raw.M);
    state.High[k] = static_cast<std::int64_t>(static_cast<std::uint64_t>(state.High[k]) + wrap);
    if (k == 0) {
      Log(state, logId, [&](std::string& text) {
        text += who;
        text += "[1] wrap old=";
        AppendGeneral(text, old);
        text += " new=";
        AppendGeneral(text, raw.Value);
        text += " mask=";
        AppendHex(text, wrap, 8);
      });
    }
  }
  state.PhaseDoubleOld[k] = raw.Value;
  out.Offset = state.High[k];
  out.Value = raw.Value;
  if (wantDigits) SplitDouble(raw.Value, out.Decimals, out.Digits);
  return out;
}

void AppendEspPhaseField(std::string& line, const ChannelValue& value, char separator) {
  char text[kNumberBuffer];
  const std::uint64_t integer = value.Digits.Integer + static_cast<std::uint64_t>(value.Offset);
  const std::size_t length =
      WriteDecimal(text, false, integer, value.Digits.Fraction, value.Decimals, separator);
  // The blank after ';' takes one of the 26 places, leaving 25 for the number; a longer number
  // keeps its first 25 characters.
  line += "; ";
  // The fraction is shortened when the number does not fit.
  AppendRightAligned(line, text, std::min(length, kNumberLimit), kNumberLimit);
}

void AppendEspFixedField(std::string& line, double value, int decimals, char separator) {
  char text[kWideBuffer];
  AppendCutField(line, text, WriteFixedDouble(text, value, decimals, separator));
}

bool AppendEspMeasurementLine(TQV_ConversionState& state, std::uint16_t code,
                              std::string_view content, std::string& line, int logId) {
  const ValueKind kind = KindOfCode(code);
  if (kind == ValueKind::Raw && !state.OptRawData) {
    AppendUnsupportedLine(state, line);
    return true;
  }
  constexpr std::string_view kWho = ".ProcessESPBinData";
  const std::size_t count = ChannelCount(state, content, kQV_EspValueSize, kWho, logId);
  const char separator = state.DecimalSeparator;
  AppendHex(line, code, 4);
  for (std::size_t k = 0; k < count; ++k) {
    const std::uint64_t bits = LittleEndian64(content, k * kQV_EspValueSize);
    switch (kind) {
      case ValueKind::Phase:
        AppendEspPhaseField(line, ConvertEspPhase(state, k, bits, true, "ReadESPPhase", logId),
                            separator);
        break;
      case ValueKind::Frequency:
        // ESP frequencies arrive times 1000 and are divided back. Unlike Coldfire, their decimals
        // come from the value's own index, with no extra 5.
        AppendEspFixedField(line, std::bit_cast<double>(bits) / 1000.0,
                            kEspDecimals[static_cast<std::size_t>(EspIndex(bits))], separator);
        break;
      case ValueKind::PhaseDifference:
        AppendEspFixedField(line, std::bit_cast<double>(bits),
                            kEspDecimals[static_cast<std::size_t>(EspIndex(bits))], separator);
        break;
      case ValueKind::Raw:
        break;
    }
  }
  // Raw fields for all channels follow the code once the loop is done, because the loop writes
  // nothing for raw data.
  if (kind == ValueKind::Raw) AppendEspRawLine(line, content, count);
  return true;
}

// ----- GTV data -----

enum class GTVOutcome { Values, Nothing, SyncError };

// ((a - b) / 2000 + c) * 100 as one division, so that it is the double nearest to the value.
double GTVValue(int a, int b, std::uint32_t c) {
  // ((a - b) / 2000 + c) * 100 equals (a - b + 2000c) / 20. For example, a = 1500, b = 500 and c =
  // 3 give 7000 / 20 = 350.
  const double value =
      static_cast<double>(static_cast<std::int64_t>(a - b) + 2000 * static_cast<std::int64_t>(c)) /
      20.0;
  return std::min(value, kGTVLimit);
}

bool GTVGroupValid(std::string_view group, bool moreFollow) {
  // Byte 0 must have bit 7 set and bytes 2 and 3 must have it clear. The bit 7 of byte 1 marks
  // that another group follows, so it must be set on every group but the last.
  const bool more = (ByteAt(group, 1) & 0x80) != 0;
  return (ByteAt(group, 0) & 0x80) != 0 && (ByteAt(group, 2) & 0x80) == 0 &&
         (ByteAt(group, 3) & 0x80) == 0 && more == moreFollow;
}

GTVOutcome SyncError(TQV_ConversionState& state, std::string_view content, bool lengthError,
                     int logId) {
  // Before any GTV values have been received, a sync error is only logged and yields nothing; once
  // values have arrived, it yields SyncError.
  if (state.FGTVReceived) {
    Log(state, logId, [&](std::string& text) {
      text += ".ReadGTV: ";
      text += kGTVSyncText;
      text += ": ";
      AppendHexDump(text, content);
    });
    return GTVOutcome::SyncError;
  }
  Log(state, logId, [&](std::string& text) {
    text += ".ReadGTV:";
    text +=
        lengthError ? " ignore first 7900 SyncError (Length): " : " ignore first 7900 SyncError ";
    AppendHexDump(text, content);
  });
  return GTVOutcome::Nothing;
}

GTVOutcome ReadGTVOldForm(TQV_ConversionState& state, std::string_view c, TQV_Doubles& values,
                          std::size_t& count, int logId) {
  if (c.size() != 6) {
    Log(state, logId, [&](std::string& text) {
      text += ".ReadGTV: old form needs 6 bytes, got ";
      AppendInt(text, static_cast<std::int64_t>(c.size()));
    });
    return GTVOutcome::Nothing;
  }
  // a is 12 bits, from byte 0 and the low nibble of byte 1; b is 12 bits, from the high nibble of
  // byte 1 and byte 2.
  const int a = ByteAt(c, 0) + 256 * (ByteAt(c, 1) & 0x0F);
  const int b = (ByteAt(c, 1) >> 4) + 16 * ByteAt(c, 2);
  // A 24-bit little-endian number from bytes 3..5.
  const std::uint32_t hundreds = ByteAt(c, 3) + 256u * ByteAt(c, 4) + 65536u * ByteAt(c, 5);
  values[0] = GTVValue(a, b, hundreds);
  count = 1;
  return GTVOutcome::Values;
}

// Groups of 7 bytes, highest channel first.
GTVOutcome ReadGTVGroups(TQV_ConversionState& state, std::string_view c, TQV_Doubles& values,
                         std::size_t& count, int logId) {
  if (c.empty()) {
    Log(state, logId, [](std::string& text) { text += ".ReadGTV: no GTV values"; });
    return GTVOutcome::Nothing;
  }
  // A length that is not a multiple of 7 is a sync error with the length flag set.
  if (c.size() % kGTVGroupSize != 0) return SyncError(state, c, true, logId);
  const std::size_t groups = c.size() / kGTVGroupSize;
  for (std::size_t i = 0; i < groups; ++i) {
    if (!GTVGroupValid(c.substr(i * kGTVGroupSize, kGTVGroupSize), i + 1 < groups)) {
      return SyncError(state, c, false, logId);
    }
  }
  count = std::min<std::size_t>(groups, kMaxChannels);
  if (groups > count) {
    Log(state, logId, [&](std::string& text) {
      text += ".ReadGTV: ";
      AppendInt(text, static_cast<std::int64_t>(groups));
      text += " channels, only 24 taken";
    });
  }
  for (std::size_t channel = 0; channel < count; ++channel) {
    // Channel 0 comes from the last group. With more than 24 groups, the leading groups, which are
    // the highest channels, are left out.
    const std::string_view g = c.substr((groups - 1 - channel) * kGTVGroupSize, kGTVGroupSize);
    // Two 14-bit numbers, each from the low 7 bits of two bytes, so the marker bits drop out.
    const int whole = (ByteAt(g, 1) & 0x7F) * 128 + (ByteAt(g, 0) & 0x7F);
    const int counts = (ByteAt(g, 3) & 0x7F) * 128 + (ByteAt(g, 2) & 0x7F);
    const std::uint32_t hundreds = ByteAt(g, 4) + 256u * ByteAt(g, 5) + 65536u * ByteAt(g, 6);
    // A zero in either number marks a channel without a value and gives -9.99.
    values[channel] = whole * counts == 0 ? -9.99 : GTVValue(whole, counts, hundreds);
  }
  return GTVOutcome::Values;
}

void TellDataFlows(TQV_BaseDevice* device) {
  // Marks that data is flowing; a nonzero seconds count is left alone.
  if (device != nullptr && device->ReceivedSec() == 0) device->SetReceivedSec(1);
}

GTVOutcome ReadGTV(TQV_ConversionState& state, std::string_view content, TQV_Doubles& values,
                   std::size_t& count, int logId, TQV_BaseDevice* device) {
  TellDataFlows(device);
  values.fill(0.0);
  count = 0;
  // GTV setting 1 forces the 6-byte form, 0 picks it for content of up to 6 bytes, and any other
  // value reads 7-byte groups.
  const bool oldForm = state.GTV == 1 || (state.GTV == 0 && content.size() <= 6);
  const GTVOutcome outcome = oldForm ? ReadGTVOldForm(state, content, values, count, logId)
                                     : ReadGTVGroups(state, content, values, count, logId);
  if (outcome == GTVOutcome::Values) {
    // Only a successful read updates the state's GTV values and received flag.
    std::copy_n(values.begin(), count, state.GTVDoubles.begin());
    state.FGTVReceived = true;
  }
  return outcome;
}

void AppendGTVLine(const TQV_ConversionState& state, const TQV_Doubles& values, std::size_t count,
                   std::string& line) {
  AppendHex(line, kCodeGTV, 4);
  line.push_back(';');
  for (std::size_t k = 0; k < count; ++k) AppendGTVValue(line, values[k], state.DecimalSeparator);
}

bool AppendColdfireGTVLine(TQV_ConversionState& state, std::string_view content, std::string& line,
                           int logId, TQV_BaseDevice* device) {
  TQV_Doubles values{};
  std::size_t count = 0;
  switch (ReadGTV(state, content, values, count, logId, device)) {
    case GTVOutcome::Values:
      AppendGTVLine(state, values, count, line);
      return true;
    case GTVOutcome::SyncError:
      return AppendMessageTextLine(line, kCodeGTVSync, {}, state.MessageContext);
    case GTVOutcome::Nothing:
      break;
  }
  // Nothing gives no line, so the caller emits none.
  return false;
}

bool AppendEspGTVLine(TQV_ConversionState& state, std::string_view content, std::string& line,
                      int logId, TQV_BaseDevice* device) {
  TellDataFlows(device);
  const std::size_t count = ChannelCount(state, content, kQV_EspValueSize, ".ReadGTV", logId);
  TQV_Doubles values{};
  for (std::size_t k = 0; k < count; ++k) {
    // ESP GTV values are little-endian doubles taken as they are, with no scaling; FGTVReceived is
    // set even when the report holds no channels.
    values[k] = std::bit_cast<double>(LittleEndian64(content, k * kQV_EspValueSize));
    state.GTVDoubles[k] = values[k];
  }
  state.FGTVReceived = true;
  AppendGTVLine(state, values, count, line);
  return true;
}

// ----- Calibration factors -----

// Big-endian signed 32-bit values / CalibFactorFloatToInt; -1 (an unset cell) gives 0.
std::size_t ReadCalibration(const TQV_ConversionState& state, std::string_view content,
                            TQV_Doubles& values, int logId) {
  constexpr std::string_view kWho = ".ReadCalibration";
  std::size_t count = content.size() / kCalibrationValueSize;
  if (content.size() % kCalibrationValueSize != 0) {
    Log(state, logId, [&](std::string& text) {
      text += kWho;
      text += ": ";
      AppendInt(text, static_cast<std::int64_t>(content.size() % kCalibrationValueSize));
      text += " bytes after the last whole value ignored";
    });
  }
  count = std::min<std::size_t>(count, kMaxChannels);
  std::int32_t factor = state.CalibFactorFloatToInt;
  if (factor <= 0) {
    Log(state, logId, [&](std::string& text) {
      text += kWho;
      text += ": invalid CalibFactorFloatToInt ";
      AppendInt(text, factor);
      text += ", 1000 taken";
    });
    // A factor of 0 or below would give no usable quotient, so the device default is taken.
    factor = TQV_BaseDevice::kDefaultCalibFactorFloatToInt;
  }
  values.fill(0.0);
  for (std::size_t k = 0; k < count; ++k) {
    const std::size_t at = k * kCalibrationValueSize;
    const auto word =
        static_cast<std::uint32_t>((ByteAt(content, at) << 24) | (ByteAt(content, at + 1) << 16) |
                                   (ByteAt(content, at + 2) << 8) | ByteAt(content, at + 3));
    const auto value = static_cast<std::int32_t>(word);
    // Example: bytes 00 00 04 D2 are 1234, which with factor 1000 gives 1.234; FF FF FF FF is -1
    // and gives 0.
    values[k] = value == -1 ? 0.0 : static_cast<double>(value) / factor;
  }
  return count;
}

bool AppendCalibrationLine(const TQV_ConversionState& state, std::string_view content,
                           std::string& line, int logId) {
  TQV_Doubles values{};
  const std::size_t count = ReadCalibration(state, content, values, logId);
  AppendHex(line, kCodeCalibration, 4);
  line.push_back(';');
  for (std::size_t k = 0; k < count; ++k) {
    AppendCalibrationValue(line, values[k], state.DecimalSeparator);
  }
  return true;
}

// ----- Messages -----

std::string UserListText(const TQV_ConversionState& state, std::string_view table,
                         TQV_BaseDevice* device) {
  // device must not be null; every caller checks it first.
  return device->ConvertConnectedUsersBinToAnsi(table, state.ServerIPAndPort);
}

bool AppendFlashLine(const TQV_ConversionState& state, std::string_view content, std::string& line,
                     int logId, TQV_BaseDevice* device) {
  if (device == nullptr) {
    Log(state, logId, [](std::string& text) { text += ".Check7902Report: no device"; });
    return false;
  }
  const std::string text = device->Check7902Report(content);
  line += text;
  // An empty text from the device means no line.
  return !text.empty();
}

bool AppendCatalogueLine(const TQV_ConversionState& state, std::uint16_t code,
                         std::string_view content, std::string& line, TQV_BaseDevice* device) {
  // A user list needs the device to decode its binary table. When the context brings no
  // AppendUserList of its own, a copy of the context gets one that calls the device. The lambda
  // refers to state and device and is used only within this call.
  if (code == kCodeConnectedUsers && !state.MessageContext.AppendUserList && device != nullptr) {
    TQV_MessageTextContext context = state.MessageContext;
    context.AppendUserList = [&state, device](std::string& out, std::string_view table) {
      out += UserListText(state, table, device);
    };
    return AppendMessageTextLine(line, code, content, context);
  }
  return AppendMessageTextLine(line, code, content, state.MessageContext);
}

bool AppendMessageLine(TQV_ConversionState& state, std::uint16_t code, std::string_view content,
                       std::string& line, int logId, TQV_BaseDevice* device, bool esp) {
  switch (code) {
    case kCodeGTV:
      return esp ? AppendEspGTVLine(state, content, line, logId, device)
                 : AppendColdfireGTVLine(state, content, line, logId, device);
    case kCodeCalibration:
      return AppendCalibrationLine(state, content, line, logId);
    case kCodeWBR:
      return AppendFlashLine(state, content, line, logId, device);
    default:
      return AppendCatalogueLine(state, code, content, line, device);
  }
}

// ----- Text fields -----

// Splits at ";" and trims each field, at most 24; an empty last field (a line ending in ";")
// is no value.
template <typename Visit>
std::size_t ForEachTextField(std::string_view content, Visit&& visit) {
  // Content that trims to nothing has no fields. Empty fields in the middle still count: "1;;2"
  // gives 3 fields with the second empty, while "1;2;" gives 2. Fields past 24 are not visited.
  if (TrimBlanksAndControls(content).empty()) return 0;
  std::size_t count = 0;
  std::size_t start = 0;
  while (count < static_cast<std::size_t>(kMaxChannels)) {
    const std::size_t end = content.find(';', start);
    const bool last = end == std::string_view::npos;
    const std::string_view field =
        TrimBlanksAndControls(last ? content.substr(start) : content.substr(start, end - start));
    if (last && field.empty()) break;
    visit(count++, field);
    if (last) break;
    start = end + 1;
  }
  return count;
}

void LogBadFields(const TQV_ConversionState& state, std::string_view who, std::uint16_t code,
                  std::string_view content, int logId) {
  Log(state, logId, [&](std::string& text) {
    text += who;
    text += ": invalid value in ";
    AppendHex(text, code, 4);
    text += "; ";
    text += content;
    text += ", taken as 0";
  });
}

// ----- Record -> text -----

void AppendRecordMessage(const TQV_ConversionState& state, const TQV_ReportStruct& report,
                         std::uint16_t code, std::string& line) {
  const std::string_view content = report.GetContentView();
  switch (code) {
    case kCodeVersion:
      AppendHex(line, code, 4);
      // The version content follows the code with no separator.
      line += content;
      return;
    case kCodeSeconds:
    case kCodeTenths:
      AppendHex(line, code, 4);
      line += "; ";
      // Content of 4 or more bytes is read as a big-endian number, as ConvertAsciiMessageReport
      // stores it; shorter content is shown as text.
      if (content.size() >= 4) {
        AppendInt(line, ReadBigEndian32(content));
      } else {
        line += content;
      }
      return;
    case kCodeConnectedUsers:
      AppendHex(line, code, 4);
      line += FindMessageCode(kCodeConnectedUsers)->Text;
      line += content;
      return;
    default:
      break;
  }
  // A code with no catalogue text line, or one whose text line fails, is written as code, "; " and
  // the raw content.
  if (CodeRoute(code) == TQV_CodeRoute::TextLine &&
      AppendMessageTextLine(line, code, content, state.MessageContext)) {
    return;
  }
  AppendHex(line, code, 4);
  line += "; ";
  line += content;
}

void AppendRecordPhases(const TQV_ConversionState& state, const TQV_ReportStruct& report,
                        std::string& line) {
  const TQV_ReportPhases phases = report.GetPhases();
  const int count = std::min(report.GetChannelCount(), kMaxChannels);
  for (int k = 0; k < count; ++k) {
    line.push_back(';');
    // Decimals come from the exponent last seen on each channel.
    AppendPhaseFixed(line, phases[static_cast<std::size_t>(k)],
                     ColdfireDecimals(state.ExpoAlt[static_cast<std::size_t>(k)]),
                     state.DecimalSeparator);
  }
}

void AppendRecordValue(const TQV_ConversionState& state, ValueKind kind, std::size_t k,
                       double value, std::string& line) {
  const char separator = state.DecimalSeparator;
  const int decimals = ColdfireDecimals(state.ExpoAlt[k]);
  switch (kind) {
    case ValueKind::Phase: {
      Phase phase;
      phase.FromDouble(value);
      line.push_back(';');
      AppendPhaseFixed(line, phase, decimals, separator);
      return;
    }
    case ValueKind::Frequency:
    case ValueKind::PhaseDifference: {
      // Frequency records hold values times 1000, so they are divided back and shown with 5 extra
      // decimals, as on the binary text path.
      const double shown = kind == ValueKind::Frequency ? value / 1000.0 : value;
      const int shownDecimals =
          kind == ValueKind::Frequency ? decimals + kFrequencyExtraDecimals : decimals;
      Decimal digits;
      const bool negative = shown < 0.0;
      if (!SplitDouble(std::abs(shown), shownDecimals, digits)) {
        // A value SplitDouble refuses goes through the wide fixed-notation path, cut to 25
        // characters.
        AppendEspFixedField(line, shown, shownDecimals, separator);
      } else if (kind == ValueKind::Frequency) {
        AppendFrequencyField(line, negative, digits, shownDecimals, separator);
      } else {
        AppendDifferenceField(line, negative, digits, shownDecimals, separator);
      }
      return;
    }
    case ValueKind::Raw: {
      // The raw double's bits are shown as three words, taken from bits 47..32, 31..16 and 15..0.
      const auto bits = std::bit_cast<std::uint64_t>(value);
      AppendRawField(line, static_cast<std::uint16_t>(bits >> 32),
                     static_cast<std::uint16_t>(bits >> 16), static_cast<std::uint16_t>(bits));
      return;
    }
  }
}

void AppendRecordDoubles(const TQV_ConversionState& state, const TQV_ReportStruct& report,
                         std::uint16_t code, std::string& line) {
  const TQV_Doubles values = report.GetDoubles();
  const auto count = static_cast<std::size_t>(std::min(report.GetChannelCount(), kMaxChannels));
  const char separator = state.DecimalSeparator;
  if (code == kCodeGTV) {
    line.push_back(';');
    for (std::size_t k = 0; k < count; ++k) AppendGTVValue(line, values[k], separator);
  } else if (code == kCodeCalibration) {
    line.push_back(';');
    for (std::size_t k = 0; k < count; ++k) AppendCalibrationValue(line, values[k], separator);
  } else if (IsMeasurementCode(code)) {
    const ValueKind kind = KindOfCode(code);
    for (std::size_t k = 0; k < count; ++k) AppendRecordValue(state, kind, k, values[k], line);
  } else {
    for (std::size_t k = 0; k < count; ++k) {
      line += "; ";
      AppendGeneral(line, values[k], separator);
    }
  }
}

void AppendRecordInts(const TQV_ReportStruct& report, std::uint16_t code, std::string& line) {
  const TQV_Int32 words = report.GetInts32();
  // Up to 48 words are taken.
  const auto count = static_cast<std::size_t>(std::min(report.GetChannelCount(), 2 * kMaxChannels));
  if (IsMeasurementCode(code)) {
    // Raw data: per channel the words (w0 << 16 | w1) and w2.
    for (std::size_t k = 0; k + 1 < count; k += 2) {
      AppendRawField(line, static_cast<std::uint16_t>(words[k] >> 16),
                     static_cast<std::uint16_t>(words[k]),
                     static_cast<std::uint16_t>(words[k + 1]));
    }
    return;
  }
  line.push_back(';');
  // Each word is written as a blank and 8 hex digits, with the words separated by ';'.
  for (std::size_t k = 0; k < count; ++k) {
    if (k > 0) line.push_back(';');
    line.push_back(' ');
    AppendHex(line, words[k], 8);
  }
}

void AppendCode(std::string& out, std::uint16_t code) {
  // The code is written big-endian, as the binary reports carry it.
  out.push_back(static_cast<char>(code >> 8));
  out.push_back(static_cast<char>(code & 0xFF));
}

}  // namespace

// ----- State -----

void TQV_ConversionState::ResetPhaseData() {
  // Clears the unwrap counts, previous values, exponents and data header, so the next phase starts
  // a new count instead of being compared with old values.
  High.fill(0);
  Low.fill(0.0);
  ExpoAlt.fill(0);
  NumAlt.fill(0);
  PhaseDoubleOld.fill(0.0);
  FDataHeader = kQV_NoHeader;
}

// ----- Taking reports apart -----

TQV_ReportHead CheckHeader(TQV_ConversionState& state, std::string_view data, bool isEspOrFlag,
                           int logId) {
  TQV_ReportHead head;
  const std::size_t valueSize = isEspOrFlag ? kQV_EspValueSize : kQV_ColdfireValueSize;
  const std::size_t limit = kMaxChannels * valueSize;
  // A first byte from 0xF0 up marks a packed report, whose code then sits at bytes 1..2 and whose
  // data starts at byte 3.
  const bool packed = !data.empty() && ByteAt(data, 0) >= 0xF0;
  if (data.size() < (packed ? 3u : 2u)) {
    Log(state, logId, [&](std::string& text) {
      text += ".CheckHeader: report too short: ";
      AppendHexDump(text, data);
    });
    // A report that is too short returns an invalid head and leaves the state as it was.
    return head;
  }
  head.Code = ReadBigEndian16(data, packed ? 1 : 0);
  const bool measurement = IsMeasurementCode(head.Code);
  const auto logTooLong = [&](std::size_t bytes) {
    Log(state, logId, [&](std::string& text) {
      text += ".CheckHeader Measured data too long, ";
      AppendInt(text, static_cast<std::int64_t>(bytes / valueSize));
      text += " channels reported, truncated to 24 channels";
    });
  };
  if (packed) {
    const std::string_view block = data.substr(3);
    // The low nibble plus 1 gives the piece count; the block is split evenly. For example, 0xF2
    // gives 3 pieces, and a 31-byte block gives 10 bytes each with the last byte dropped.
    const std::size_t count = (ByteAt(data, 0) & 0x0F) + 1u;
    const std::size_t pieceLength = block.size() / count;
    if (pieceLength == 0) {
      Log(state, logId, [&](std::string& text) {
        text += ".CheckHeader: packed block without data: ";
        AppendHexDump(text, data);
      });
      state.PackCount = 0;
      return head;
    }
    // Measurement pieces are cut to 24 values; message pieces are kept whole.
    const std::size_t keep = measurement ? std::min(pieceLength, limit) : pieceLength;
    if (keep < pieceLength) logTooLong(pieceLength);
    // A block handed in from PackedString itself is copied before PackedString is rebuilt.
    const std::string_view stored(state.PackedString);
    const bool aliased =
        block.data() >= stored.data() && block.data() < stored.data() + stored.size();
    const std::string copy = aliased ? std::string(block) : std::string();
    const std::string_view source = aliased ? std::string_view(copy) : block;
    state.PackedString.clear();
    for (std::size_t i = 0; i < count; ++i) {
      state.PackedString.append(source.substr(i * pieceLength, keep));
    }
    state.PackLen = static_cast<std::int32_t>(keep);
    // PackCount holds the pieces still to hand out; the first piece is returned now as the
    // content.
    state.PackCount = static_cast<std::int32_t>(count - 1);
    head.Content = std::string_view(state.PackedString).substr(0, keep);
  } else {
    state.PackCount = 0;
    state.PackLen = 0;
    head.Content = data.substr(2);
    if (measurement && head.Content.size() > limit) {
      logTooLong(head.Content.size());
      // Only the first 24 values of a measurement are kept.
      head.Content = head.Content.substr(0, limit);
    }
  }
  head.Valid = true;
  state.FHeader = head.Code;
  state.FdasSindMessdaten = measurement;
  state.FdasSindGepackteDaten = packed;
  if (measurement) {
    // The data header is kept without the lost bit, which is reported through LostData instead.
    state.FDataHeader = head.Code & ~kLostBit;
    if ((head.Code & kLostBit) != 0) {
      head.LostData = true;
      Log(state, logId, [](std::string& text) {
        text += ".CheckHeader: Device reports lost data -> reset data/timestamp checks";
      });
    }
  }
  return head;
}

bool TakePackedPiece(TQV_ConversionState& state, std::string_view& piece) {
  if (state.PackCount <= 0 || state.PackLen <= 0) return false;
  const auto length = static_cast<std::size_t>(state.PackLen);
  const std::size_t total = state.PackedString.size() / length;
  const auto left = static_cast<std::size_t>(state.PackCount);
  if (left >= total) {
    state.PackCount = 0;
    return false;
  }
  // For example, with 3 pieces, CheckHeader leaves PackCount 2: the first call takes piece 1, the
  // next takes piece 2, and then none are left.
  piece = std::string_view(state.PackedString).substr((total - left) * length, length);
  --state.PackCount;
  // Only the first piece carries the lost flag.
  state.FHeader &= ~std::uint32_t{kLostBit};
  return true;
}

TQV_ReportHead ProcessTxtReport(TQV_ConversionState& state, std::string_view line, int logId) {
  TQV_ReportHead head;
  std::uint16_t code = 0;
  // The code must be exactly four hex digits at the start of the line; anything else yields an
  // invalid head.
  const auto result = line.size() >= 4
                          ? std::from_chars(line.data(), line.data() + 4, code, 16)
                          : std::from_chars_result{line.data(), std::errc::invalid_argument};
  if (result.ec != std::errc() || result.ptr != line.data() + 4) {
    Log(state, logId, [&](std::string& text) {
      text += ".ProcessTxtReport: no report code: ";
      text += line.substr(0, 40);
    });
    return head;
  }
  std::string_view content = line.substr(4);
  // One ';' after the code is dropped, then the content is trimmed.
  if (!content.empty() && content.front() == ';') content.remove_prefix(1);
  head.Valid = true;
  head.Code = code;
  head.Content = TrimBlanksAndControls(content);
  const bool measurement = IsMeasurementCode(code);
  state.FHeader = code;
  state.FdasSindMessdaten = measurement;
  state.FdasSindGepackteDaten = false;
  if (measurement) {
    state.FDataHeader = code & ~kLostBit;
    if ((code & kLostBit) != 0) {
      head.LostData = true;
      Log(state, logId, [](std::string& text) {
        text += ".ProcessTxtReport: Device reports lost data -> reset data/timestamp checks";
      });
    }
  }
  return head;
}

// ----- Binary report -> text line -----

bool ProcessBinData(TQV_ConversionState& state, std::string_view content, std::string& line,
                    int logId, TQV_BaseDevice* device) {
  // Reads the code CheckHeader stored, so CheckHeader must run first for the same report.
  const auto code = static_cast<std::uint16_t>(state.FHeader);
  if (IsMeasurementCode(code))
    return AppendColdfireMeasurementLine(state, code, content, line, logId);
  return AppendMessageLine(state, code, content, line, logId, device, false);
}

bool ProcessESPBinData(TQV_ConversionState& state, std::string_view content, std::string& line,
                       int logId, TQV_BaseDevice* device) {
  const auto code = static_cast<std::uint16_t>(state.FHeader);
  if (IsMeasurementCode(code)) return AppendEspMeasurementLine(state, code, content, line, logId);
  return AppendMessageLine(state, code, content, line, logId, device, true);
}

// ----- Records -----

void ConvertBinReport(TQV_ConversionState& state, std::string_view content,
                      TQV_ReportStruct& report, int logId, TQV_BaseDevice* device) {
  const auto code = static_cast<std::uint16_t>(state.FHeader);
  if (IsMeasurementCode(code)) {
    ConvertBinMeasurementReport(state, content, report, logId);
  } else if (code == kCodeGTV) {
    ConvertBinGTVReport(state, content, report, logId, device);
  } else {
    ConvertBinMessageReport(state, content, report, logId, device);
  }
}

void ConvertBinMeasurementReport(TQV_ConversionState& state, std::string_view content,
                                 TQV_ReportStruct& report, int logId) {
  constexpr std::string_view kWho = ".ConvertBinMeasurementReport";
  const auto code = static_cast<std::uint16_t>(state.FHeader);
  const ValueKind kind = KindOfCode(code);
  if (kind == ValueKind::Raw) {
    if (!state.OptRawData) {
      report.SetMessage(kCodeUnsupported, kUnsupportedText);
      return;
    }
    const std::size_t count = ChannelCount(state, content, kQV_ColdfireValueSize, kWho, logId);
    TQV_Int32 words{};
    for (std::size_t k = 0; k < count; ++k) {
      const std::size_t at = k * kQV_ColdfireValueSize;
      // Per channel, the first two big-endian words form one 32-bit word and the third word forms
      // the next.
      words[2 * k] =
          (std::uint32_t{ReadBigEndian16(content, at)} << 16) | ReadBigEndian16(content, at + 2);
      words[2 * k + 1] = ReadBigEndian16(content, at + 4);
    }
    report.SetInt32(code, static_cast<int>(count), words);
    return;
  }
  TQV_ReportPhases phases{};
  TQV_Doubles values{};
  int count = 0;
  ForEachColdfireValue(state, code, content, false, kWho, logId,
                       [&](std::size_t k, const ChannelValue& value) {
                         // The count follows the last emitted channel, zeroed ones included.
                         count = static_cast<int>(k) + 1;
                         if (kind == ValueKind::Phase) {
                           phases[k] = Phase{value.Offset, value.Value};
                           phases[k].Normalize();
                         } else {
                           values[k] = value.Value;
                         }
                       });
  if (kind == ValueKind::Phase) {
    report.SetPhases(code, count, phases);
  } else {
    report.SetDoubles(code, count, values);
  }
}

void ConvertBinGTVReport(TQV_ConversionState& state, std::string_view content,
                         TQV_ReportStruct& report, int logId, TQV_BaseDevice* device) {
  TQV_Doubles values{};
  std::size_t count = 0;
  switch (ReadGTV(state, content, values, count, logId, device)) {
    case GTVOutcome::Values:
      report.SetDoubles(kCodeGTV, static_cast<int>(count), values);
      return;
    case GTVOutcome::SyncError:
      report.SetMessage(kCodeGTVSync, kGTVSyncText);
      return;
    case GTVOutcome::Nothing:
      // A read that yields nothing clears the record.
      report.Clear();
      return;
  }
}

void ConvertBinMessageReport(TQV_ConversionState& state, std::string_view content,
                             TQV_ReportStruct& report, int logId, TQV_BaseDevice* device) {
  const auto code = static_cast<std::uint16_t>(state.FHeader);
  switch (code) {
    case kCodeCalibration: {
      TQV_Doubles values{};
      ReadCalibration(state, content, values, logId);
      // Always 24 values are stored, zero beyond those read.
      report.SetDoubles(kCodeCalibration, kMaxChannels, values);
      return;
    }
    case kCodeWBR: {
      // Without a device, the report falls through to a plain message holding the raw content.
      if (device == nullptr) break;
      const std::string text = device->Check7902Report(content);
      if (text.empty()) {
        report.Clear();
      } else {
        report.SetMessage(kCodeWBR,
                          std::string_view(text).substr(std::min<std::size_t>(6, text.size())));
      }
      return;
    }
    case kCodeConnectedUsers:
      if (device == nullptr) break;
      report.SetMessage(kCodeConnectedUsers, UserListText(state, content, device));
      return;
    default:
      break;
  }
  report.SetMessage(code, content);
}

void ProcessESPreport(TQV_ConversionState& state, TQV_ReportStruct& report, int logId) {
  // Only double records with measurement codes are changed; any other record is left as it is.
  if (report.GetReportType() != rt_Double) return;
  const auto code = static_cast<std::uint16_t>(report.GetHeader());
  if (!IsMeasurementCode(code)) return;
  const ValueKind kind = KindOfCode(code);
  const TQV_Doubles values = report.GetDoubles();
  const int count = std::min(report.GetChannelCount(), kMaxChannels);
  switch (kind) {
    case ValueKind::Phase: {
      TQV_ReportPhases phases{};
      for (int k = 0; k < count; ++k) {
        const auto at = static_cast<std::size_t>(k);
        const ChannelValue value =
            ConvertEspPhase(state, at, std::bit_cast<std::uint64_t>(values[at]), false,
                            "ProcessESPreport Phase", logId);
        phases[at] = Phase{value.Offset, value.Value};
        phases[at].Normalize();
      }
      report.SetPhases(code, count, phases);
      return;
    }
    case ValueKind::Frequency: {
      TQV_Doubles scaled{};
      for (int k = 0; k < count; ++k) {
        scaled[static_cast<std::size_t>(k)] = values[static_cast<std::size_t>(k)] / 1000.0;
      }
      report.SetDoubles(code, count, scaled);
      return;
    }
    // Phase differences are kept as they arrived.
    case ValueKind::PhaseDifference:
      return;
    case ValueKind::Raw:
      if (!state.OptRawData) report.SetMessage(kCodeUnsupported, kUnsupportedText);
      return;
  }
}

void ProcessESP_GTVreport(TQV_ConversionState& state, const TQV_ReportStruct& report,
                          TQV_BaseDevice* device) {
  if (report.GetReportType() != rt_Double || report.GetHeader() != kCodeGTV) return;
  TellDataFlows(device);
  const TQV_Doubles values = report.GetDoubles();
  const auto count = static_cast<std::size_t>(std::min(report.GetChannelCount(), kMaxChannels));
  std::copy_n(values.begin(), count, state.GTVDoubles.begin());
  state.FGTVReceived = true;
}

void ProcessESPConnectedUsers(const TQV_ConversionState& state, TQV_ReportStruct& report,
                              TQV_BaseDevice* device) {
  if (device == nullptr || report.GetReportType() != rt_Message ||
      report.GetHeader() != kCodeConnectedUsers) {
    return;
  }
  const std::string text = UserListText(state, report.GetContentView(), device);
  // An empty list text keeps the original content.
  if (!text.empty()) report.SetMessage(kCodeConnectedUsers, text);
}

void ConvertAsciiQDMMeasurmentReport(TQV_ConversionState& state, std::string_view content,
                                     TQV_ReportStruct& report, int logId) {
  constexpr std::string_view kWho = ".ConvertAsciiQDMMeasurmentReport";
  const auto code = static_cast<std::uint16_t>(state.FHeader);
  const std::uint16_t dataHeader = code & ~kLostBit;
  bool bad = false;
  // Headers above 0x1FFF are modes 2..7 and are read as doubles. Modes 2 and 3, below 0x4000, are
  // frequencies and are scaled by 1000 to match binary records.
  if (dataHeader > 0x1FFF) {
    TQV_Doubles values{};
    const double factor = dataHeader < 0x4000 ? 1000.0 : 1.0;
    const std::size_t count = ForEachTextField(content, [&](std::size_t k, std::string_view field) {
      const std::optional<double> value = ParseDouble(field);
      bad = bad || !value;
      values[k] = value.value_or(0.0) * factor;
    });
    report.SetDoubles(code, static_cast<int>(count), values);
  } else {
    TQV_ReportPhases phases{};
    const std::size_t count = ForEachTextField(content, [&](std::size_t k, std::string_view field) {
      // A field that fails to parse becomes a cleared phase and marks the line for one log entry.
      if (!ParsePhaseText(field, state.DecimalSeparator, phases[k])) {
        bad = true;
        phases[k].Clear();
      }
    });
    report.SetPhases(code, static_cast<int>(count), phases);
  }
  if (bad) LogBadFields(state, kWho, code, content, logId);
}

void ConvertAsciiGTVMeasurmentReport(TQV_ConversionState&, std::string_view,
                                     TQV_ReportStruct& report) {
  report.Clear();
}

void ConvertAsciiMessageReport(TQV_ConversionState& state, std::string_view content,
                               TQV_ReportStruct& report, int logId) {
  constexpr std::string_view kWho = ".ConvertAsciiMessageReport";
  const auto code = static_cast<std::uint16_t>(state.FHeader);
  if (code == kCodeSeconds || code == kCodeTenths) {
    const std::optional<std::int64_t> value = ParseInt(content);
    // The timestamp is stored as 4 big-endian bytes, which AppendRecordMessage reads back. For
    // example, 1234 gives 00 00 04 D2.
    if (value && *value >= 0 && *value <= 0xFFFFFFFF) {
      const auto word = static_cast<std::uint32_t>(*value);
      const char bytes[4] = {static_cast<char>(word >> 24), static_cast<char>(word >> 16),
                             static_cast<char>(word >> 8), static_cast<char>(word)};
      report.SetMessage(code, std::string_view(bytes, 4));
      return;
    }
    // An invalid timestamp is logged, then stored as a message holding its text.
    Log(state, logId, [&](std::string& text) {
      text += kWho;
      text += ": invalid timestamp ";
      text += content;
    });
  } else if (code == kCodeCalibration) {
    TQV_Doubles values{};
    bool bad = false;
    const std::size_t count = ForEachTextField(content, [&](std::size_t k, std::string_view field) {
      const std::optional<double> value = ParseDouble(field);
      bad = bad || !value;
      values[k] = value.value_or(0.0);
    });
    if (bad) LogBadFields(state, kWho, code, content, logId);
    report.SetDoubles(code, static_cast<int>(count), values);
    return;
  }
  report.SetMessage(code, content);
}

// ----- Record -> text -----

bool AppendReportText(const TQV_ConversionState& state, const TQV_ReportStruct& report,
                      std::string& line) {
  const int header = report.GetHeader();
  // A negative header means there is no code, so no line is written.
  if (header < 0) return false;
  const auto code = static_cast<std::uint16_t>(header);
  switch (report.GetReportType()) {
    case rt_Message:
      AppendRecordMessage(state, report, code, line);
      return true;
    case rt_Phase:
      AppendHex(line, code, 4);
      AppendRecordPhases(state, report, line);
      return true;
    case rt_Double:
      AppendHex(line, code, 4);
      AppendRecordDoubles(state, report, code, line);
      return true;
    case rt_Int32:
      AppendHex(line, code, 4);
      AppendRecordInts(report, code, line);
      return true;
    default:
      return false;
  }
}

// ----- Binary output -----

bool ProcessBinReportBinOutput(TQV_ConversionState& state, std::string_view data, bool isEspOrFlag,
                               std::string& out, int logId) {
  const TQV_ReportHead head = CheckHeader(state, data, isEspOrFlag, logId);
  out.clear();
  if (!head.Valid) return false;
  // The output is the two code bytes followed by the content, which is the first piece for a
  // packed report.
  AppendCode(out, head.Code);
  out += head.Content;
  return true;
}

bool ProcessPackedReportBinOutput(TQV_ConversionState& state, std::string& out) {
  std::string_view piece;
  out.clear();
  // Hands out the pieces after the first, each under the stored code with its lost bit cleared.
  if (!TakePackedPiece(state, piece)) return false;
  AppendCode(out, static_cast<std::uint16_t>(state.FHeader));
  out += piece;
  return true;
}

}  // namespace zyn
