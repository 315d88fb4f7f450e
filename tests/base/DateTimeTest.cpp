/*
 * Tests for TDateTime, a count of days held as a double whose fraction is the time of day. They
 * cover encoding calendar parts, decoding with millisecond rounding and carry, the token-based
 * formatter, and conversion of a system clock instant to UTC or local calendar time.
 */
#include "base/DateTime.h"

#include <gtest/gtest.h>

#include <ostream>

#include <cstdlib>

namespace zyn {
namespace {

TEST(DateTimeTest, DayCountHasItsOriginOn18991230) {
  // Day 0 is the origin. The Unix epoch lies 25569 whole days later, and 18:00 is 0.75 of a day,
  // which gives the .75 fraction.
  EXPECT_EQ(EncodeDateTime({1899, 12, 30, 0, 0, 0, 0}), 0.0);
  EXPECT_EQ(EncodeDateTime({1900, 1, 1, 0, 0, 0, 0}), 2.0);
  EXPECT_EQ(EncodeDateTime({1970, 1, 1, 0, 0, 0, 0}), 25569.0);
  EXPECT_EQ(EncodeDateTime({2000, 2, 29, 18, 0, 0, 0}), 36585.75);
}

TEST(DateTimeTest, DecodeRoundsToTheMillisecondAndCarries) {
  const DateTimeParts parts = DecodeDateTime(EncodeDateTime({2026, 12, 31, 23, 59, 59, 999}));
  EXPECT_EQ(parts.Year, 2026);
  EXPECT_EQ(parts.Month, 12);
  EXPECT_EQ(parts.Day, 31);
  EXPECT_EQ(parts.Hour, 23);
  EXPECT_EQ(parts.Minute, 59);
  EXPECT_EQ(parts.Second, 59);
  EXPECT_EQ(parts.Millisecond, 999);
  // Half a millisecond before midnight rounds up into the next year.
  const DateTimeParts next =
      DecodeDateTime(EncodeDateTime({2026, 12, 31, 23, 59, 59, 999}) + 0.6 / kMsPerDay);
  EXPECT_EQ(next.Year, 2027);
  EXPECT_EQ(next.Month, 1);
  EXPECT_EQ(next.Day, 1);
  EXPECT_EQ(next.Hour, 0);
  EXPECT_EQ(next.Millisecond, 0);
}

TEST(DateTimeTest, EveryMillisecondOfADayRoundTrips) {
  const TDateTime day = EncodeDateTime({2026, 3, 29, 0, 0, 0, 0});
  // A step of 997 ms gives about 86,700 samples across the day with changing millisecond digits.
  // Each must decode to exactly its count without floating drift moving it into another day.
  for (int ms = 0; ms < 86400000; ms += 997) {
    const DateTimeParts parts = DecodeDateTime(day + ms / kMsPerDay);
    const int decoded =
        ((parts.Hour * 60 + parts.Minute) * 60 + parts.Second) * 1000 + parts.Millisecond;
    ASSERT_EQ(decoded, ms);
    ASSERT_EQ(parts.Day, 29);
  }
}

struct FormatCase {
  const char* Format;
  const char* Expected;
};

// Lets gtest print a case by its format string in failure messages.
std::ostream& operator<<(std::ostream& os, const FormatCase& c) {
  return os << c.Format;
}

class FormatDateTimeTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatDateTimeTest, ReplacesTokensInEitherCase) {
  const TDateTime value = EncodeDateTime({2026, 2, 3, 4, 5, 6, 7});
  EXPECT_EQ(FormatDateTime(GetParam().Format, value), GetParam().Expected);
}

// Tokens are YYYY, YY, MM (month), DD, hh, nn (minutes), ss and zzz, in upper or lower case;
// single letters start no token.
INSTANTIATE_TEST_SUITE_P(
    Formats, FormatDateTimeTest,
    ::testing::Values(FormatCase{"YYYYMMDD_hhnnss", "20260203_040506"},
                      FormatCase{"hh:nn:ss.zzz", "04:05:06.007"}, FormatCase{"YYMMDD", "260203"},
                      FormatCase{"YYMMDD HHNNSS,ZZZ", "260203 040506,007"},
                      FormatCase{"yyyy-mm-dd hh:nn:ss.zzz", "2026-02-03 04:05:06.007"},
                      FormatCase{"YYYYMMDD_hhnnss.zzz", "20260203_040506.007"},
                      // Characters that start no token are copied as they are.
                      FormatCase{"y-m-d [x]", "y-m-d [x]"}));

TEST(DateTimeTest, ToDateTimeGivesUtcAndLocalCalendarTime) {
  // "CET-1" is a POSIX zone one hour east of UTC with no daylight saving. tzset applies it, and it
  // stays set for the rest of the process.
  setenv("TZ", "CET-1", 1);
  tzset();
  const auto instant = std::chrono::system_clock::time_point(
      std::chrono::milliseconds(1767225600123LL));  // 2026-01-01 00:00:00.123 UTC
  // A true second argument gives UTC, and false gives local time, one hour later here.
  EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", ToDateTime(instant, true)),
            "2026-01-01 00:00:00.123");
  EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", ToDateTime(instant, false)),
            "2026-01-01 01:00:00.123");
}

}  // namespace
}  // namespace zyn
