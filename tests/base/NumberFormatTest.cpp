/*
 * Pins down how the formatting routines of base/NumberFormat.h turn doubles into text (significant
 * digits, field widths, decimal and thousands marks, exponent forms) and how the parsers read text
 * back. The cases include what each routine does with NaN, infinities and malformed input.
 */
#include "base/NumberFormat.h"

#include <gtest/gtest.h>

#include <ostream>

#include <cmath>
#include <limits>

namespace zyn {
namespace {

struct GeneralCase {
  double Value;
  const char* Expected;
};

std::ostream& operator<<(std::ostream& os, const GeneralCase& c) {
  return os << c.Expected;
}

class FormatGeneralTest : public ::testing::TestWithParam<GeneralCase> {};

TEST_P(FormatGeneralTest, MatchesGeneralFloatFormat) {
  EXPECT_EQ(FormatGeneral(GetParam().Value), GetParam().Expected);
}

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Plain notation holds from 1e-5 up to 15 integer digits. 9.99e-6 and 1e15 fall outside that range
// and switch to E notation, with no plus sign and no leading zeros in the exponent.
INSTANTIATE_TEST_SUITE_P(
    Values, FormatGeneralTest,
    ::testing::Values(GeneralCase{0.0, "0"}, GeneralCase{1.0, "1"}, GeneralCase{-2.5, "-2.5"},
                      GeneralCase{0.1, "0.1"}, GeneralCase{10000000.0, "10000000"},
                      GeneralCase{123456789.125, "123456789.125"},
                      // 15 significant digits, rounded, trailing zeros removed.
                      GeneralCase{1.0 / 3.0, "0.333333333333333"},
                      GeneralCase{2.0 / 3.0, "0.666666666666667"}, GeneralCase{1e-5, "0.00001"},
                      GeneralCase{9.99e-6, "9.99E-6"}, GeneralCase{-1.5e-7, "-1.5E-7"},
                      GeneralCase{123456789012345.0, "123456789012345"}, GeneralCase{1e15, "1E15"},
                      GeneralCase{1.25e20, "1.25E20"},
                      // Rounding to 15 digits can move a value into scientific notation.
                      GeneralCase{999999999999999.9, "1E15"}, GeneralCase{kNan, "NAN"},
                      GeneralCase{kInf, "INF"}, GeneralCase{-kInf, "-INF"}));

TEST(FormatGeneralTest, UsesTheChosenDecimalSeparator) {
  EXPECT_EQ(FormatGeneral(-2.5, ','), "-2,5");
  // The chosen separator replaces only the decimal point, also inside E notation.
  EXPECT_EQ(FormatGeneral(1.5e-9, ','), "1,5E-9");
}

struct FixedCase {
  double Value;
  int Width;
  int Decimals;
  char Separator;
  const char* Expected;
};

std::ostream& operator<<(std::ostream& os, const FixedCase& c) {
  return os << '"' << c.Expected << '"';
}

class FormatFixedTest : public ::testing::TestWithParam<FixedCase> {};

TEST_P(FormatFixedTest, BehavesLikePrintfField) {
  const auto& c = GetParam();
  EXPECT_EQ(FormatFixed(c.Value, c.Width, c.Decimals, c.Separator), c.Expected);
}

// Width is a minimum length, padded with spaces on the left. 2.5 with no decimals prints 2,
// because printf rounds an exact half to even, and NAN is padded like any number.
INSTANTIATE_TEST_SUITE_P(
    Fields, FormatFixedTest,
    ::testing::Values(FixedCase{3.14159, 14, 3, '.', "         3.142"},
                      FixedCase{-3.14159, 14, 3, ',', "        -3,142"},
                      FixedCase{10000000.0, 22, 11, ',', "  10000000,00000000000"},
                      FixedCase{0.0, 0, 2, '.', "0.00"},
                      // Wider than the field: printed whole.
                      FixedCase{123456.5, 3, 1, '.', "123456.5"},
                      FixedCase{2.5, 5, 0, '.', "    2"}, FixedCase{kNan, 6, 2, '.', "   NAN"},
                      FixedCase{-kInf, 0, 2, '.', "-INF"}));

TEST(FormatShortestTest, RoundTripsWithSeparator) {
  for (double value : {0.1, 1.0 / 3.0, -123.456, 1e-300, 1e20, 6.02214076e23}) {
    const std::string text = FormatShortest(value, ',');
    // Parsing the text back to an equal double shows that the shortest form keeps every bit of the
    // value, and that ParseDouble accepts the comma.
    EXPECT_EQ(ParseDouble(text), value) << text;
  }
  EXPECT_EQ(FormatShortest(0.1, ','), "0,1");
  // NaN gives empty text here, unlike the NAN that the other formatters print.
  EXPECT_EQ(FormatShortest(kNan), "");
}

TEST(ParseDoubleTest, AcceptsEitherMarkBlanksAndExponents) {
  EXPECT_EQ(ParseDouble("2.5"), 2.5);
  EXPECT_EQ(ParseDouble("2,5"), 2.5);
  EXPECT_EQ(ParseDouble("  -2,5e-3 "), -0.0025);
  EXPECT_EQ(ParseDouble("1E+05"), 1e5);
  EXPECT_EQ(ParseDouble("+7"), 7.0);
  EXPECT_EQ(ParseDouble("INF"), kInf);
  EXPECT_EQ(ParseDouble("-INF"), -kInf);
  EXPECT_TRUE(std::isnan(*ParseDouble("NAN")));
}

TEST(ParseDoubleTest, RefusesWhatIsNoNumber) {
  // Once a comma counts as a decimal mark, "1,234.5" holds two marks, just like "1.2.3".
  for (const char* text : {"", "  ", "abc", "1.2.3", "1,234.5", "2.5x", "1e", "--1"}) {
    EXPECT_FALSE(ParseDouble(text).has_value()) << text;
  }
}

TEST(ParseIntTest, ReadsSignedDecimalOnly) {
  EXPECT_EQ(ParseInt(" -42 "), -42);
  // 4294967295 is past 32 bits, so the result holds at least 64 bits; twenty nines exceed even
  // that and are refused.
  EXPECT_EQ(ParseInt("+4294967295"), 4294967295LL);
  EXPECT_FALSE(ParseInt("4.5").has_value());
  EXPECT_FALSE(ParseInt("").has_value());
  EXPECT_FALSE(ParseInt("99999999999999999999").has_value());
}

TEST(GroupMillisecondsTest, GroupsInThreesFromTheRight) {
  EXPECT_EQ(GroupMilliseconds(0), "0");
  EXPECT_EQ(GroupMilliseconds(999), "999");
  // The dot groups thousands here, whatever decimal mark the other routines use.
  EXPECT_EQ(GroupMilliseconds(1000), "1.000");
  EXPECT_EQ(GroupMilliseconds(1234567), "1.234.567");
  EXPECT_EQ(GroupMilliseconds(-12345), "-12.345");
}

TEST(FormatThousandsTest, GroupsTheIntegerDigitsWithEitherSeparators) {
  const TFormatSettings english{'.', ','};
  const TFormatSettings german{',', '.'};
  EXPECT_EQ(FormatThousands(1234.5, 2, german), "1.234,50");
  EXPECT_EQ(FormatThousands(10000000.0, 2, english), "10,000,000.00");
  EXPECT_EQ(FormatThousands(-1234567.891, 2, english), "-1,234,567.89");
  // 999.999 rounds to 1000.00 before grouping, so the carry gains a group separator.
  EXPECT_EQ(FormatThousands(999.999, 2, english), "1,000.00");
  EXPECT_EQ(FormatThousands(12.0, 0, german), "12");
  EXPECT_EQ(FormatThousands(-0.5, 1, english), "-0.5");
  EXPECT_EQ(FormatThousands(kNan, 2, english), "NAN");
  EXPECT_EQ(FormatThousands(-kInf, 2, german), "-INF");
}

TEST(AppendExponentTest, PrintfExponentFormWithTheChosenSeparator) {
  struct Case {
    double Value;
    int Decimals;
    char Separator;
    const char* Expected;
  };
  // Unlike FormatGeneral's E notation, the exponent always has a sign and at least two digits,
  // with three when needed; zero prints as E+00.
  const Case cases[] = {
      {1.2345678e-9, 7, ',', "1,2345678E-09"}, {-2.5e-11, 7, '.', "-2.5000000E-11"},
      {6.0e123, 2, '.', "6.00E+123"},          {0.0, 7, '.', "0.0000000E+00"},
      {std::nan(""), 7, '.', "NAN"},
  };
  for (const Case& c : cases) {
    // Starting from "x" shows that the text is appended, not replaced.
    std::string text = "x";
    AppendExponent(text, c.Value, c.Decimals, c.Separator);
    EXPECT_EQ(text, std::string("x") + c.Expected);
  }
}

}  // namespace
}  // namespace zyn
