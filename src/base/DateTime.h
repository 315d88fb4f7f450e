#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace zyn {

// Days since 1899-12-30 00:00 as a double, the fraction being the time of day. Values stored in
// files and on the wire are local time unless a rule says otherwise.
using TDateTime = double;

inline constexpr double kMsPerDay = 86400000.0;

struct DateTimeParts {
  int Year = 1899;
  int Month = 12;
  int Day = 30;
  int Hour = 0;
  int Minute = 0;
  int Second = 0;
  int Millisecond = 0;
};

TDateTime EncodeDateTime(const DateTimeParts& parts);
// Rounds to the nearest millisecond.
DateTimeParts DecodeDateTime(TDateTime value);

// Calendar time of a system clock instant, in local time or in UTC.
TDateTime ToDateTime(std::chrono::system_clock::time_point instant, bool utc = false);

// Local time <-> UTC with the offset that holds at that instant (daylight saving included).
TDateTime UtcToLocal(TDateTime utc);
TDateTime LocalToUtc(TDateTime local);

// Formats with the tokens yyyy, yy, mm (month), dd, hh, nn (minutes), ss, zzz in either letter
// case; every other character is copied: "YYYYMMDD_hhnnss", "hh:nn:ss.zzz", "YYMMDD HHNNSS.ZZZ".
std::string FormatDateTime(std::string_view format, TDateTime value);
void AppendDateTime(std::string& out, std::string_view format, const DateTimeParts& parts);

}  // namespace zyn
