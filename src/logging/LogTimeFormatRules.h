#pragma once

#include <string>

namespace zyn {

class TZYNSettings;

// What the time-format dialog shows and returns: the time column of every log file.
struct TLogTimeFormatForm {
  std::string TimeFormat = "YYMMDD HHNNSS,ZZZ";
  bool TimeZoneUTC = false;
  bool TimeSourceQDM = false;

  bool operator==(const TLogTimeFormatForm&) const = default;
};

inline constexpr const char* kLogTimeFormatMissingText = "Format string missing";
inline constexpr const char* kLogTimeFormatCommaText =
    "Time format must not contain \",\" while the log decimal separator is \".\"";

// Why "Ok" must refuse the form; empty when it may be stored.
std::string LogTimeFormatError(const TLogTimeFormatForm& form, char logDecimalSeparator);

// The option bits of the change from `before` to `after` (time format, source and zone, as
// the engine's UpdateOptions takes them); 0 when nothing changed.
int LogTimeFormatChangeBits(const TLogTimeFormatForm& before, const TLogTimeFormatForm& after);

// The three stored settings as the dialog shows them.
TLogTimeFormatForm LogTimeFormatFormFromSettings(TZYNSettings& settings);

// Stores the form when it differs from the settings and gives the change bits; an unchanged
// form writes nothing and gives 0.
int StoreLogTimeFormatForm(TZYNSettings& settings, const TLogTimeFormatForm& form);

}  // namespace zyn
