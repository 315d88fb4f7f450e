/*
 * Converts between doubles and text without depending on the C locale. Each formatter writes into
 * a stack buffer with std::to_chars, which always uses '.', and then swaps in the requested
 * decimal separator. The Format* functions wrap the Append* ones, which add to an existing string.
 * NaN and infinities are spelled out by one shared helper, and values too large for a fixed buffer
 * fall back to general notation. The parsers accept ',' or '.' by mapping ',' to '.' before
 * std::from_chars.
 */
#include "base/NumberFormat.h"

#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "base/Text.h"

namespace zyn {

namespace {

// Significant digits kept by the general format. The scientific conversion asks for one fewer
// because the leading digit is not counted as a decimal.
constexpr int kGeneralDigits = 15;

// Appends NAN / INF / -INF; false for a finite value.
bool AppendNonFinite(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "NAN";
  } else if (std::isinf(value)) {
    out += value < 0 ? "-INF" : "INF";
  } else {
    return false;
  }
  return true;
}

// Only '.' is replaced, and to_chars writes it at most once in a fixed or scientific value.
void ReplaceDecimalPoint(char* first, char* last, char decimalSeparator) {
  for (char* c = first; c != last; ++c) {
    if (*c == '.') *c = decimalSeparator;
  }
}

// Integer digits with `separator` between groups of three, counted from the right.
void AppendDigitGroups(std::string& out, std::string_view digits, char separator) {
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A separator goes before each position whose remaining digit count is a multiple of three.
    // "1234567" has 7 digits, so separators precede i = 1 and i = 4, giving "1.234.567".
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(separator);
    out.push_back(digits[i]);
  }
}

}  // namespace

namespace {

char ReadLocaleDecimalSeparator() {
  // The empty name loads the numeric category from the environment into a separate locale object;
  // the global C locale is left as it is.
  locale_t userLocale = newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(nullptr));
  if (userLocale == static_cast<locale_t>(nullptr)) return '.';
  const char* radix = nl_langinfo_l(RADIXCHAR, userLocale);
  // Only ',' is recognised; any other radix text gives '.'.
  const char separator = (radix != nullptr && radix[0] == ',') ? ',' : '.';
  freelocale(userLocale);
  return separator;
}

}  // namespace

// Read once: the user's locale does not change while the program runs, and loading it for every
// new device from several threads at once races inside the C library's locale cache.
char LocaleDecimalSeparator() {
  // A function-local static is initialised exactly once, and concurrent first callers wait until
  // that initialisation is done.
  static const char separator = ReadLocaleDecimalSeparator();
  return separator;
}

void AppendGeneral(std::string& out, double value, char decimalSeparator) {
  if (AppendNonFinite(out, value)) return;
  // Zero is handled on its own because it has no normalised exponent; -0.0 also compares equal and
  // prints "0".
  if (value == 0.0) {
    out.push_back('0');
    return;
  }
  // Round to 15 significant digits first: the exponent of the rounded value picks the notation.
  char buffer[32];
  // Example: 1234.5 becomes "1.23450000000000e+03". That gives the digits "123450000000000", cut
  // to "12345" below, and exponent 3, so the fixed branch writes "1234" + separator + "5".
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value,
                                    std::chars_format::scientific, kGeneralDigits - 1);
  const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  const bool negative = text.front() == '-';
  const std::size_t mantissaStart = negative ? 1 : 0;
  const std::size_t exponentMark = text.find('e');
  // The mantissa has exactly 15 digits, so this buffer holds them.
  char digitBuffer[kGeneralDigits];
  std::size_t digitCount = 0;
  for (std::size_t i = mantissaStart; i < exponentMark; ++i) {
    if (text[i] != '.') digitBuffer[digitCount++] = text[i];
  }
  while (digitCount > 1 && digitBuffer[digitCount - 1] == '0') --digitCount;
  const std::string_view digits(digitBuffer, digitCount);
  int exponent = 0;
  const char* exponentStart = text.data() + exponentMark + 1;
  if (*exponentStart == '+') ++exponentStart;
  // The '+' is skipped because from_chars does not accept a leading plus.
  std::from_chars(exponentStart, text.data() + text.size(), exponent);

  if (negative) out.push_back('-');
  // Scientific for exponents below -5 or from 15 up, with no exponent padding: 1.5e-7 prints
  // "1.5E-7" and 1e15 prints "1E15".
  if (exponent < -5 || exponent >= kGeneralDigits) {
    out.push_back(digits[0]);
    if (digits.size() > 1) {
      out.push_back(decimalSeparator);
      out.append(digits.substr(1));
    }
    out.push_back('E');
    if (exponent < 0) out.push_back('-');
    char exponentText[8];
    const auto written = std::to_chars(exponentText, exponentText + sizeof exponentText,
                                       exponent < 0 ? -exponent : exponent);
    out.append(exponentText, written.ptr);
  } else if (exponent < 0) {
    out.push_back('0');
    out.push_back(decimalSeparator);
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out.append(digits);
  } else {
    // Digits past the integer places go after the separator. When there are fewer digits than
    // integer places, zeros fill the rest: 1.2e5 has digits "12" and six integer places, giving
    // "120000".
    const auto integerDigits = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= integerDigits) {
      out.append(digits);
      out.append(integerDigits - digits.size(), '0');
    } else {
      out.append(digits.substr(0, integerDigits));
      out.push_back(decimalSeparator);
      out.append(digits.substr(integerDigits));
    }
  }
}

std::string FormatGeneral(double value, char decimalSeparator) {
  std::string out;
  AppendGeneral(out, value, decimalSeparator);
  return out;
}

void AppendFixed(std::string& out, double value, int width, int decimals, char decimalSeparator) {
  // The largest doubles have 309 integer digits, which leaves room here for the decimals. When
  // to_chars runs out of room it reports an error rather than writing partial text.
  char buffer[400];
  std::size_t length = 0;
  std::string nonFinite;
  if (AppendNonFinite(nonFinite, value)) {
    // Non-finite and general texts are built in a string and copied into the buffer, so the
    // padding below treats every case alike.
    length = nonFinite.copy(buffer, sizeof buffer);
  } else {
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value,
                                      std::chars_format::fixed, decimals < 0 ? 0 : decimals);
    if (result.ec != std::errc()) {
      // Only values beyond any measurement come here; show them in general form.
      AppendGeneral(nonFinite, value, decimalSeparator);
      length = nonFinite.copy(buffer, sizeof buffer);
    } else {
      length = static_cast<std::size_t>(result.ptr - buffer);
      ReplaceDecimalPoint(buffer, result.ptr, decimalSeparator);
    }
  }
  // Right-aligned like printf, and never truncated: with width 22, "440.00000000000" (15
  // characters) gets seven leading blanks.
  if (width > 0 && static_cast<std::size_t>(width) > length) {
    out.append(static_cast<std::size_t>(width) - length, ' ');
  }
  out.append(buffer, length);
}

std::string FormatFixed(double value, int width, int decimals, char decimalSeparator) {
  std::string out;
  AppendFixed(out, value, width, decimals, decimalSeparator);
  return out;
}

void AppendExponent(std::string& out, double value, int decimals, char decimalSeparator) {
  if (AppendNonFinite(out, value)) return;
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value,
                                    std::chars_format::scientific, std::clamp(decimals, 0, 40));
  ReplaceDecimalPoint(buffer, result.ptr, decimalSeparator);
  for (char* c = buffer; c != result.ptr; ++c) {
    if (*c == 'e') *c = 'E';
  }
  out.append(buffer, result.ptr);
}

std::string FormatShortest(double value, char decimalSeparator) {
  // NaN gives empty text here, unlike the other formatters; infinities still give "INF" or "-INF".
  if (std::isnan(value)) return {};
  std::string out;
  if (AppendNonFinite(out, value)) return out;
  char buffer[32];
  // With no format argument, to_chars writes the shortest text that reads back to the same value,
  // picking fixed or exponent form by length.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  ReplaceDecimalPoint(buffer, result.ptr, decimalSeparator);
  return std::string(buffer, result.ptr);
}

std::optional<double> ParseDouble(std::string_view text) {
  // A leading '+' is dropped because from_chars rejects it.
  text = TrimBlanksAndControls(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // Text longer than 64 characters is refused, since it would not fit the buffer.
  if (text.empty() || text.size() > 64) return std::nullopt;
  char buffer[64];
  const std::size_t length = text.copy(buffer, sizeof buffer);
  for (std::size_t i = 0; i < length; ++i) {
    // Every ',' becomes '.', so "2,5e-3" reads as 0.0025, while a grouped "1,234.5" turns into
    // "1.234.5" and is rejected.
    if (buffer[i] == ',') buffer[i] = '.';
  }
  double value = 0.0;
  const auto result = std::from_chars(buffer, buffer + length, value);
  // The whole trimmed text must be used, so "12abc" gives nothing. Values out of range make
  // from_chars report an error, which also gives nothing.
  if (result.ec != std::errc() || result.ptr != buffer + length) return std::nullopt;
  return value;
}

std::optional<std::int64_t> ParseInt(std::string_view text) {
  text = TrimBlanksAndControls(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::int64_t value = 0;
  // Values beyond the int64 range make from_chars report result_out_of_range, and empty text fails
  // as well; both give nothing below.
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

void AppendThousands(std::string& out, double value, int decimals, const TFormatSettings& format) {
  if (AppendNonFinite(out, value)) return;
  char buffer[400];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed,
                                    decimals < 0 ? 0 : decimals);
  if (result.ec != std::errc()) {
    // Only values beyond any measurement come here; show them in general form.
    AppendGeneral(out, value, format.DecimalSeparator);
    return;
  }
  // Example with ',' grouping and '.' decimal: 1234.5 with 2 decimals is "1234.50", split at the
  // point into "1234" → "1,234" and "50".
  std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  // The sign is written separately so it is not counted among the grouped digits.
  if (text.front() == '-') {
    out.push_back('-');
    text.remove_prefix(1);
  }
  const std::size_t point = text.find('.');
  AppendDigitGroups(out, text.substr(0, point), format.ThousandSeparator);
  if (point != std::string_view::npos) {
    out.push_back(format.DecimalSeparator);
    out.append(text.substr(point + 1));
  }
}

std::string FormatThousands(double value, int decimals, const TFormatSettings& format) {
  std::string out;
  AppendThousands(out, value, decimals, format);
  return out;
}

void AppendGroupedMilliseconds(std::string& out, std::int64_t value) {
  char digits[24];
  // Negating through uint64 keeps INT64_MIN workable, since its magnitude does not fit in int64.
  const std::uint64_t magnitude =
      value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  const auto written = std::to_chars(digits, digits + sizeof digits, magnitude);
  if (value < 0) out.push_back('-');
  // Always grouped by '.', whatever the format settings say.
  AppendDigitGroups(out, std::string_view(digits, static_cast<std::size_t>(written.ptr - digits)),
                    '.');
}

std::string GroupMilliseconds(std::int64_t value) {
  std::string out;
  AppendGroupedMilliseconds(out, value);
  return out;
}

}  // namespace zyn
