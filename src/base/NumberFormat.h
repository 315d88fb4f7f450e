#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zyn {

// The decimal and thousand separators of one number format (windows, log files, a store).
struct TFormatSettings {
  char DecimalSeparator = '.';
  char ThousandSeparator = ',';
};

// The decimal separator of the user's locale; '.' when the locale gives none.
char LocaleDecimalSeparator();

// General float format: up to 15 significant digits, trailing zeros removed, fixed notation for
// 1e-5 <= |x| < 1e15, otherwise "d.dddE-n" / "d.dddEn"; "NAN", "INF", "-INF".
std::string FormatGeneral(double value, char decimalSeparator = '.');
void AppendGeneral(std::string& out, double value, char decimalSeparator = '.');

// A printf "%<width>.<decimals>f" field, right-aligned, independent of the C locale.
std::string FormatFixed(double value, int width, int decimals, char decimalSeparator = '.');
void AppendFixed(std::string& out, double value, int width, int decimals,
                 char decimalSeparator = '.');

// A printf "%.<decimals>E" text: one digit, the decimals, "E", the exponent's sign and at
// least two exponent digits ("1.2345678E-09"); "NAN", "INF", "-INF".
void AppendExponent(std::string& out, double value, int decimals, char decimalSeparator = '.');

// The shortest text that reads back to the same double ("0.1", "1e+20"); empty for NaN.
std::string FormatShortest(double value, char decimalSeparator = '.');

// Reads a double written with "." or "," as decimal mark, blanks around it and any exponent
// form ("1e5", "1E+05", "2,5e-3"); also "NAN", "INF", "-INF". Nothing when the text is no number.
std::optional<double> ParseDouble(std::string_view text);

// A signed decimal integer with blanks around it allowed; nothing when it is no number or
// does not fit.
std::optional<std::int64_t> ParseInt(std::string_view text);

// Fixed notation with `decimals` decimals and the integer digits grouped in threes by the
// thousand separator: 1234.5 -> "1,234.50" ("1.234,50" with the German separators); "NAN",
// "INF", "-INF".
std::string FormatThousands(double value, int decimals, const TFormatSettings& format);
void AppendThousands(std::string& out, double value, int decimals, const TFormatSettings& format);

// Device milliseconds grouped by "." in threes from the right: 1234567 -> "1.234.567".
std::string GroupMilliseconds(std::int64_t value);
void AppendGroupedMilliseconds(std::string& out, std::int64_t value);

}  // namespace zyn
