#pragma once

#include <cstddef>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zyn::stability {

// How a line is cut into columns: a given character, runs of blanks and tabs, or automatic.
// Automatic decides on the first line that holds a value: ';' if it has one, else a tab, else
// blanks if they part several fields, else ',' if the line also has a '.' or several ','; a single
// ',' in a line without '.' is a decimal comma.
struct TColumnSeparator {
  enum class TKind { Automatic, Blanks, Character };
  TKind Kind = TKind::Automatic;
  char Character = ',';
};

struct TColumnOptions {
  // 1 for the first column.
  std::size_t Column = 1;
  TColumnSeparator Separator;
};

// The line (counted from 1) that cannot be read, its text and why.
struct TColumnError {
  std::size_t Line = 0;
  std::string Text;
  std::string Reason;
};

struct TColumnValues {
  std::vector<double> Values;
  std::optional<TColumnError> Error;
};

// "auto", "blank" (or " "), "tab" (or "\t"), or one character; nothing for anything else.
std::optional<TColumnSeparator> ParseColumnSeparator(std::string_view text);

// The values of one column: lines without a number in it at the top are a header and skipped,
// as are empty lines and lines starting with '#'; after the header every line must hold a number
// ('.' or ',' as decimal mark; NaN or "NAN" for a gap) or the reading stops with an error.
TColumnValues ReadColumn(std::istream& in, const TColumnOptions& options);

}  // namespace zyn::stability
