/*
 * Checks the routines that turn exact quantities into rounded decimal digits, or into a double,
 * without intermediate floating-point error. SplitRational, SplitBinary and SplitDouble give a
 * Decimal whose Integer holds the whole part and whose Fraction holds the requested number of
 * decimals as an integer. Ties round to the even last digit, and a carry can reach the whole part.
 * SplitDouble refuses negative, infinite and too-large values. NearestDouble must round the exact
 * quotient of two 64-bit integers once, to the nearest double.
 */
#include "device/core/ExactDecimal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace zyn {
namespace {

// Fraction counts digits, not a value. For 1/8 at 2 decimals, 0.125 is a tie and rounds to the
// even digit 2, giving Fraction 12.
struct SplitCase {
  const char* Name;
  std::uint64_t Numerator;
  std::uint64_t Denominator;
  int Decimals;
  std::uint64_t Integer;
  std::uint64_t Fraction;
};

// Expected digits worked out by hand; ties go to the even last digit.
const SplitCase kSplitCases[] = {
    {"HalfToEvenDown", 1, 2, 0, 0, 0},
    {"HalfToEvenUp", 3, 2, 0, 2, 0},
    {"BinaryTieKeepsEvenDigit", 1, 8, 2, 0, 12},
    {"BinaryTieRoundsToEvenDigit", 3, 8, 2, 0, 38},
    {"RationalTieKeepsEvenDigit", 1, 40, 2, 0, 2},
    {"RationalTieRoundsToEvenDigit", 3, 40, 2, 0, 8},
    {"RoundingCarriesIntoTheWholePart", 1999, 2000, 2, 1, 0},
    {"ThirdsToNineteenDecimals", 1, 3, 19, 0, 3333333333333333333ULL},
    {"TwoThirdsRoundUp", 2, 3, 19, 0, 6666666666666666667ULL},
    {"WholeNumbersStayWhole", 84, 2, 3, 42, 0},
    {"LargestNumerator", std::numeric_limits<std::uint64_t>::max(), 10, 1, 1844674407370955161ULL,
     5},
};

class SplitRationalTest : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitRationalTest, GivesTheExactRoundedDigits) {
  const SplitCase& c = GetParam();
  const Decimal value = SplitRational(c.Numerator, c.Denominator, c.Decimals);
  EXPECT_EQ(value.Integer, c.Integer);
  EXPECT_EQ(value.Fraction, c.Fraction);
}

INSTANTIATE_TEST_SUITE_P(Cases, SplitRationalTest, testing::ValuesIn(kSplitCases),
                         [](const testing::TestParamInfo<SplitCase>& p) { return p.param.Name; });

TEST(ExactDecimalTest, SplitBinaryHandlesShiftsBeyondTheMantissa) {
  // 2^64 - 1 over 2^100 is about 1.455e-11.
  const Decimal tiny = SplitBinary(std::numeric_limits<std::uint64_t>::max(), 100, 12);
  EXPECT_EQ(tiny.Integer, 0u);
  // About 0.00000000001455 at 12 decimals rounds to 0.000000000015, giving Fraction 15.
  EXPECT_EQ(tiny.Fraction, 15u);
  // A shift of 0 leaves the mantissa as the whole part.
  const Decimal unshifted = SplitBinary(12345, 0, 4);
  EXPECT_EQ(unshifted.Integer, 12345u);
  EXPECT_EQ(unshifted.Fraction, 0u);
}

TEST(ExactDecimalTest, SplitDoubleTakesFiniteNonNegativeMagnitudesBelowTwoToThe64) {
  Decimal out;
  ASSERT_TRUE(SplitDouble(2.5, 0, out));
  EXPECT_EQ(out.Integer, 2u);
  // 0.1 is stored a little above one tenth: its 19th decimal shows it.
  ASSERT_TRUE(SplitDouble(0.1, 19, out));
  EXPECT_EQ(out.Integer, 0u);
  // The stored double is slightly above 0.1, so 19 decimals round to ...056 instead of a trailing
  // zero.
  EXPECT_EQ(out.Fraction, 1000000000000000056ULL);
  EXPECT_FALSE(SplitDouble(-1.0, 2, out));
  EXPECT_FALSE(SplitDouble(std::numeric_limits<double>::infinity(), 2, out));
  // This double equals 2^64, the first value whose whole part no longer fits in Integer.
  EXPECT_FALSE(SplitDouble(1.8446744073709552e19, 0, out));
}

struct NearestCase {
  std::uint64_t Numerator;
  std::uint64_t Denominator;
  // Expected must match exactly. Two roundings, such as converting both operands to double before
  // dividing, could land on a neighbouring double.
  double Expected;
};

// Expected doubles from exact rational arithmetic (Python fractions).
const NearestCase kNearestCases[] = {
    {0, 7, 0.0},
    {1, 10, 0x1.999999999999ap-4},
    {(std::uint64_t{1} << 53) + 1, 1, 0x1.0p+53},
    {std::numeric_limits<std::uint64_t>::max(), 1, 0x1.0p+64},
    {std::numeric_limits<std::uint64_t>::max(), 3, 0x1.5555555555555p+62},
    {123456789012345678ULL, 1000000007ULL, 0x1.d6f345097b427p+26},
    {3, 1024, 0x1.8p-9},
};

TEST(ExactDecimalTest, NearestDoubleRoundsTheExactQuotientOnce) {
  for (const NearestCase& c : kNearestCases) {
    // (2^53 + 1) / 1 lies halfway between 2^53 and 2^53 + 2. It rounds to the even mantissa 2^53,
    // and an exact comparison catches any other result.
    EXPECT_EQ(NearestDouble(c.Numerator, c.Denominator), c.Expected)
        << c.Numerator << " / " << c.Denominator;
  }
}

}  // namespace
}  // namespace zyn
