/*
 * Reads the numbers of one column from a text stream. Lines that are blank or start with '#' are
 * skipped. Lines before the first one whose column parses are treated as header and skipped. With
 * automatic separation, each line detects its own separator until that first value line, whose
 * separator then holds for the rest of the stream. The first later line without a finite value in
 * the column ends reading with an error naming its line number and text; running out of memory is
 * reported the same way, without the text.
 */
#include "stability/ColumnReader.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "base/NumberFormat.h"
#include "base/Text.h"

namespace zyn::stability {

namespace {

using TKind = TColumnSeparator::TKind;

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

// Field `column` (from 1) of the line; nothing when the line has fewer fields.
std::optional<std::string_view> Field(std::string_view line, const TColumnSeparator& separator,
                                      std::size_t column) {
  std::size_t index = 0;
  std::size_t pos = 0;
  // Blank separation treats any run of spaces and tabs as one separator and ignores leading and
  // trailing blanks.
  if (separator.Kind == TKind::Blanks) {
    while (pos < line.size()) {
      while (pos < line.size() && IsBlank(line[pos])) ++pos;
      if (pos == line.size()) break;
      const std::size_t start = pos;
      while (pos < line.size() && !IsBlank(line[pos])) ++pos;
      if (++index == column) return line.substr(start, pos - start);
    }
    return std::nullopt;
  }
  // With a character separator, empty fields count. Example: in "1;;3", column 3 is "3". Because
  // pos may equal the size, a line ending in the separator has a final empty field.
  while (pos <= line.size()) {
    const std::size_t end = std::min(line.find(separator.Character, pos), line.size());
    if (++index == column) return TrimBlanksAndControls(line.substr(pos, end - pos));
    pos = end + 1;
  }
  return std::nullopt;
}

std::size_t BlankSeparatedFields(std::string_view line) {
  std::size_t fields = 0;
  for (std::size_t pos = 0; pos < line.size(); ++pos) {
    if (!IsBlank(line[pos]) && (pos == 0 || IsBlank(line[pos - 1]))) ++fields;
  }
  return fields;
}

// Priority: ';', then tab, then more than one blank-separated field, then commas. A single comma
// counts only with a '.' present, so "1.5,2" splits on the comma while "1,5" stays one
// blank-separated field.
TColumnSeparator DetectSeparator(std::string_view line) {
  if (line.find(';') != std::string_view::npos) return {TKind::Character, ';'};
  if (line.find('\t') != std::string_view::npos) return {TKind::Character, '\t'};
  if (BlankSeparatedFields(line) > 1) return {TKind::Blanks, ' '};
  const auto commas = std::count(line.begin(), line.end(), ',');
  if (commas > 1 || (commas == 1 && line.find('.') != std::string_view::npos)) {
    return {TKind::Character, ','};
  }
  return {TKind::Blanks, ' '};
}

bool IsSkippedLine(std::string_view line) {
  const std::string_view trimmed = TrimBlanksAndControls(line);
  return trimmed.empty() || trimmed.front() == '#';
}

std::optional<double> ValueIn(std::string_view line, const TColumnSeparator& separator,
                              std::size_t column) {
  const std::optional<std::string_view> field = Field(line, separator, column);
  if (!field) return std::nullopt;
  return ParseDouble(*field);
}

TColumnValues Read(std::istream& in, const TColumnOptions& options, std::size_t& number) {
  TColumnValues result;
  TColumnSeparator separator = options.Separator;
  bool inHeader = true;
  std::string line;
  // The number counts every physical line from 1, skipped ones included. It is passed by reference
  // so ReadColumn can still report the reached line after an allocation failure.
  for (number = 1; std::getline(in, line); ++number) {
    // Drops the carriage return of CRLF line ends before trimming and parsing.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (IsSkippedLine(line)) continue;
    const TColumnSeparator lineSeparator =
        separator.Kind == TKind::Automatic ? DetectSeparator(line) : separator;
    const std::optional<double> value = ValueIn(line, lineSeparator, options.Column);
    if (inHeader && !value) continue;
    if (inHeader) {
      inHeader = false;
      separator = lineSeparator;
    }
    // The error text says whether the column is missing, the value is infinite, or the field is
    // not a number; for the message the field is looked up again with the fixed separator.
    if (!value || std::isinf(*value)) {
      const bool hasColumn = Field(line, separator, options.Column).has_value();
      result.Error = TColumnError{number, line,
                                  !hasColumn ? "no column " + std::to_string(options.Column)
                                             : (value ? "infinite value" : "not a number")};
      return result;
    }
    result.Values.push_back(*value);
  }
  return result;
}

}  // namespace

std::optional<TColumnSeparator> ParseColumnSeparator(std::string_view text) {
  if (EqualsNoCase(text, "auto")) return TColumnSeparator{};
  if (EqualsNoCase(text, "blank") || text == " ") return TColumnSeparator{TKind::Blanks, ' '};
  if (EqualsNoCase(text, "tab") || text == "\t") return TColumnSeparator{TKind::Character, '\t'};
  // Any other single character becomes a character separator; longer unknown texts are refused.
  if (text.size() == 1) return TColumnSeparator{TKind::Character, text.front()};
  return std::nullopt;
}

TColumnValues ReadColumn(std::istream& in, const TColumnOptions& options) {
  std::size_t number = 0;
  try {
    return Read(in, options, number);
  } catch (const std::bad_alloc&) {
    return {{}, TColumnError{number, {}, "not enough memory"}};
  }
}

}  // namespace zyn::stability
