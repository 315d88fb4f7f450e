/*
 * Converts between the day-count TDateTime and calendar fields, working in whole milliseconds so a
 * value splits exactly into a day and a time of day. Dates pass through a count of days since 1970
 * under proleptic Gregorian rules and are then shifted by a fixed day offset into the 1899-12-30
 * count. ToDateTime and the local/UTC converters take the zone offset from the C library time
 * functions. Formatting decodes the value once, then scans the format for tokens listed in a
 * table.
 */
#include "base/DateTime.h"

#include <cmath>
#include <cstdint>
#include <ctime>

namespace zyn {

namespace {

// Day count of 1970-01-01 in the 1899-12-30 based count.
constexpr std::int64_t kUnixEpochDay = 25569;
// Integer twin of kMsPerDay, used where day and time of day are split by integer division.
constexpr std::int64_t kMsPerDayInt = 86400000;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's civil-days algorithm).
std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // falls at the end of its year.
  year -= month <= 2 ? 1 : 0;
  // Rounds the era down for negative years, so that yearOfEra always lies between 0 and 399.
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto yearOfEra = static_cast<unsigned>(year - era * 400);
  const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

void CivilFromDays(std::int64_t days, int& year, int& month, int& day) {
  days += 719468;
  // Same downward rounding for negative day counts, so that dayOfEra is never negative.
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
  const unsigned yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const unsigned monthIndex = (5 * dayOfYear + 2) / 153;
  day = static_cast<int>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
  month = static_cast<int>(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
  year = static_cast<int>(static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0));
}

// Writes the digits of the absolute value, zero-padded on the left to `digits`. A longer number is
// never cut, so 12345 with width 4 prints all five digits.
void AppendDigits(std::string& out, int value, int digits) {
  char buffer[12];
  int count = 0;
  unsigned rest = static_cast<unsigned>(value < 0 ? -value : value);
  do {
    buffer[count++] = static_cast<char>('0' + rest % 10);
    rest /= 10;
  } while (rest != 0);
  for (int pad = count; pad < digits; ++pad) out.push_back('0');
  while (count > 0) out.push_back(buffer[--count]);
}

bool TokenAt(std::string_view format, std::size_t pos, std::string_view token) {
  // Subtracting is correct because the caller keeps pos below format.size(); a token that would
  // run past the end does not match.
  if (format.size() - pos < token.size()) return false;
  for (std::size_t i = 0; i < token.size(); ++i) {
    const char c = format[pos + i];
    // Only the format character is lowered, and the table tokens are all lowercase, so "YYYY" and
    // "yyyy" both match.
    const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower != token[i]) return false;
  }
  return true;
}

// Token, the field it prints and its width; "yyyy" stands before "yy" so the longer one wins.
struct DateTimeToken {
  std::string_view Text;
  // Pointer to the DateTimeParts member that the token prints.
  int DateTimeParts::*Field;
  int Digits;
  // 0 prints the field whole; for "yy", a year ending in 07 gives 7, which is padded to "07".
  int Modulo;
};

constexpr DateTimeToken kTokens[] = {
    {"yyyy", &DateTimeParts::Year, 4, 0}, {"yy", &DateTimeParts::Year, 2, 100},
    {"mm", &DateTimeParts::Month, 2, 0},  {"dd", &DateTimeParts::Day, 2, 0},
    {"hh", &DateTimeParts::Hour, 2, 0},   {"nn", &DateTimeParts::Minute, 2, 0},
    {"ss", &DateTimeParts::Second, 2, 0}, {"zzz", &DateTimeParts::Millisecond, 3, 0},
};

}  // namespace

TDateTime EncodeDateTime(const DateTimeParts& parts) {
  const std::int64_t days = DaysFromCivil(parts.Year, static_cast<unsigned>(parts.Month),
                                          static_cast<unsigned>(parts.Day)) +
                            kUnixEpochDay;
  // 01:02:03.004 gives ((1*60+2)*60+3)*1000+4 = 3723004 ms.
  const std::int64_t msOfDay =
      ((parts.Hour * 60LL + parts.Minute) * 60LL + parts.Second) * 1000LL + parts.Millisecond;
  // 1970-01-01 12:00 gives 0 + 25569 days plus 43200000 / 86400000, so 25569.5.
  return static_cast<double>(days) + static_cast<double>(msOfDay) / kMsPerDay;
}

DateTimeParts DecodeDateTime(TDateTime value) {
  // Rounding to whole milliseconds first means that 0.9999999 of a day is not printed as
  // 23:59:59.999 when it rounds to the next day.
  const auto totalMs = static_cast<std::int64_t>(std::llround(value * kMsPerDay));
  std::int64_t days = totalMs / kMsPerDayInt;
  std::int64_t msOfDay = totalMs % kMsPerDayInt;
  // Before day 0 the fraction still counts forward from midnight: -0.25 gives -21600000 ms, which
  // becomes day -1 plus 64800000 ms, so 1899-12-29 18:00.
  if (msOfDay < 0) {
    msOfDay += kMsPerDayInt;
    --days;
  }
  DateTimeParts parts;
  CivilFromDays(days - kUnixEpochDay, parts.Year, parts.Month, parts.Day);
  parts.Millisecond = static_cast<int>(msOfDay % 1000);
  const auto seconds = static_cast<int>(msOfDay / 1000);
  parts.Second = seconds % 60;
  parts.Minute = seconds / 60 % 60;
  // msOfDay stays below one day, so the hour stays within 0 to 23.
  parts.Hour = seconds / 3600;
  return parts;
}

TDateTime ToDateTime(std::chrono::system_clock::time_point instant, bool utc) {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(instant.time_since_epoch()).count();
  std::int64_t seconds = ms / 1000;
  std::int64_t millisecond = ms % 1000;
  // Floors a negative count: -1 ms becomes second -1 plus 999 ms, not second 0 minus 1 ms.
  if (millisecond < 0) {
    millisecond += 1000;
    --seconds;
  }
  const auto time = static_cast<std::time_t>(seconds);
  std::tm calendar{};
  if (utc) {
    gmtime_r(&time, &calendar);
  } else {
    localtime_r(&time, &calendar);
  }
  return EncodeDateTime({calendar.tm_year + 1900, calendar.tm_mon + 1, calendar.tm_mday,
                         calendar.tm_hour, calendar.tm_min, calendar.tm_sec,
                         static_cast<int>(millisecond)});
}

namespace {

constexpr double kUnixEpochDays = 25569.0;
constexpr double kSecondsPerDay = 86400.0;

}  // namespace

TDateTime UtcToLocal(TDateTime utc) {
  // Floors to whole seconds since 1970 so that instants before the epoch pick the right second.
  const auto time = static_cast<std::time_t>(std::floor((utc - kUnixEpochDays) * kSecondsPerDay));
  std::tm calendar{};
  localtime_r(&time, &calendar);
  // tm_gmtoff is the zone offset at that instant in seconds east of UTC, added here as a fraction
  // of a day.
  return utc + static_cast<double>(calendar.tm_gmtoff) / kSecondsPerDay;
}

TDateTime LocalToUtc(TDateTime local) {
  const DateTimeParts parts = DecodeDateTime(local);
  std::tm calendar{};
  calendar.tm_year = parts.Year - 1900;
  calendar.tm_mon = parts.Month - 1;
  calendar.tm_mday = parts.Day;
  calendar.tm_hour = parts.Hour;
  calendar.tm_min = parts.Minute;
  calendar.tm_sec = parts.Second;
  // -1 lets mktime decide whether daylight saving applies at that local time.
  calendar.tm_isdst = -1;
  std::mktime(&calendar);
  // mktime fills tm_gmtoff for the local instant; the offset is subtracted from the original
  // value, so its milliseconds survive.
  return local - static_cast<double>(calendar.tm_gmtoff) / kSecondsPerDay;
}

void AppendDateTime(std::string& out, std::string_view format, const DateTimeParts& parts) {
  std::size_t pos = 0;
  while (pos < format.size()) {
    const DateTimeToken* match = nullptr;
    for (const auto& token : kTokens) {
      if (TokenAt(format, pos, token.Text)) {
        match = &token;
        break;
      }
    }
    if (match == nullptr) {
      // A character that starts no token is copied as it stands.
      out.push_back(format[pos++]);
      continue;
    }
    const int value = parts.*(match->Field);
    // Table order matters: the first token that matches wins, which is why "yyyy" has to stand
    // before "yy".
    AppendDigits(out, match->Modulo != 0 ? value % match->Modulo : value, match->Digits);
    pos += match->Text.size();
  }
}

std::string FormatDateTime(std::string_view format, TDateTime value) {
  std::string out;
  AppendDateTime(out, format, DecodeDateTime(value));
  return out;
}

}  // namespace zyn
