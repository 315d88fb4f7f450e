#pragma once

#include <string>

namespace zyn {

class TZYNSettings;

// The program options every log file follows. The engine gets them at creation and with each
// change, so the report thread never reads the settings store.
struct TLogOptions {
  // The time column's format ("NN" minutes, "ZZZ" milliseconds).
  std::string TimeFormat = "YYMMDD HHNNSS.ZZZ";
  // Time stamps from the counter's clock instead of the computer's.
  bool TimeSourceQDM = false;
  // The computer clock's time in UTC instead of local time.
  bool TimeZoneUTC = false;
  char DecimalSeparator = '.';
  // Where a configured file name without folder (or with a relative one) goes.
  std::string ProgramFolder;
  // Where the files of a configuration go whose folder takes none.
  std::string LogRootFolder;
};

// The bits of an option change (the `what` of UpdateOptions).
inline constexpr int kLogOptionLogSeparator = 2;
inline constexpr int kLogOptionTemperatureUnit = 4;
inline constexpr int kLogOptionTimeFormat = 8;
inline constexpr int kLogOptionTimeSource = 16;
inline constexpr int kLogOptionTimeZone = 32;
inline constexpr int kLogOptionTimeSettings =
    kLogOptionTimeFormat | kLogOptionTimeSource | kLogOptionTimeZone;

// Read on the thread that owns the settings.
TLogOptions LogOptionsFromSettings(TZYNSettings& settings);

}  // namespace zyn
