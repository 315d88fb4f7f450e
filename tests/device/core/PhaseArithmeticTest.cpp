#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <random>
#include <string>

#include "device/core/QV_CommonTypes.h"

namespace zyn {
namespace {

bool IsNormalised(const Phase& p) {
  const bool negative = p.High < 0 || (p.High == 0 && p.Low < 0.0);
  return negative ? (p.Low > -1.0 && p.Low <= 0.0) : (p.Low >= 0.0 && p.Low < 1.0);
}

struct NormaliseCase {
  std::int64_t High;
  double Low;
  std::int64_t ExpectedHigh;
  double ExpectedLow;
};

std::ostream& operator<<(std::ostream& os, const NormaliseCase& c) {
  return os << c.High << " " << c.Low;
}

class PhaseNormaliseTest : public ::testing::TestWithParam<NormaliseCase> {};

TEST_P(PhaseNormaliseTest, MovesWholeUnitsAndMatchesTheSignOfTheTotal) {
  Phase phase{GetParam().High, GetParam().Low};
  phase.Normalize();
  EXPECT_EQ(phase.High, GetParam().ExpectedHigh);
  EXPECT_EQ(phase.Low, GetParam().ExpectedLow);
  EXPECT_TRUE(IsNormalised(phase));
}

INSTANTIATE_TEST_SUITE_P(
    SignCases, PhaseNormaliseTest,
    ::testing::Values(
        // High and Low of the same sign: whole units of Low move into High.
        NormaliseCase{2, 3.5, 5, 0.5}, NormaliseCase{-2, -3.5, -5, -0.5},
        // Negative total, positive fraction.
        NormaliseCase{-1, 0.25, 0, -0.75}, NormaliseCase{-3, 1.25, -1, -0.75},
        // Non-negative total, negative fraction.
        NormaliseCase{2, -0.25, 1, 0.75}, NormaliseCase{5, -2.75, 2, 0.25},
        NormaliseCase{0, 0.25, 0, 0.25}, NormaliseCase{0, -0.25, 0, -0.25},
        NormaliseCase{0, 0.0, 0, 0.0}, NormaliseCase{3, 0.0, 3, 0.0},
        // A fraction below the resolution of Low must not round onto the excluded bound 1.0.
        NormaliseCase{1, -1e-20, 1, 0.0}, NormaliseCase{-1, 1e-20, -1, 0.0}));

TEST(PhaseTest, ConvertsFromAndToDouble) {
  Phase phase;
  phase.FromDouble(-3.75);
  EXPECT_EQ(phase.High, -3);
  EXPECT_EQ(phase.Low, -0.75);
  EXPECT_EQ(phase.ToDouble(), -3.75);
  // Beyond the range of High the value is kept whole in Low rather than lost.
  phase.FromDouble(1e30);
  EXPECT_EQ(phase.High, 0);
  EXPECT_EQ(phase.ToDouble(), 1e30);
  phase.FromDouble(std::numeric_limits<double>::quiet_NaN());
  EXPECT_TRUE(std::isnan(phase.ToDouble()));
  phase.Clear();
  EXPECT_TRUE(phase.IsCleared());
}

TEST(PhaseTest, Texts) {
  EXPECT_EQ((Phase{3, 0.75}).ToString(), "3 0.75");
  EXPECT_EQ((Phase{-1, -0.5}).ToHexString(), "FFFFFFFFFFFFFFFF BFE0000000000000");
}

// 128-bit integers hold every product of a count and a double's mantissa exactly.
__extension__ typedef __int128 Int128;

// The exact value of a phase result: whole units plus a fraction.
struct Exact {
  Int128 Whole = 0;
  long double Fraction = 0;
};

// A double as m * 2^e with an integer m.
void Decompose(double x, std::int64_t& mantissa, int& exponent) {
  int k = 0;
  const double f = std::frexp(x, &k);
  mantissa = static_cast<std::int64_t>(std::ldexp(f, 53));
  exponent = k - 53;
}

Int128 PowerOfTwo(int n) {
  return static_cast<Int128>(1) << n;
}

Exact ExactProduct(const Phase& p, double x) {
  std::int64_t m = 0;
  int e = 0;
  Decompose(x, m, e);
  const Int128 n = static_cast<Int128>(p.High) * m;
  const Int128 scale = PowerOfTwo(-e);
  return {n / scale, static_cast<long double>(n % scale) / static_cast<long double>(scale) +
                         static_cast<long double>(p.Low) * x};
}

Exact ExactQuotient(const Phase& p, double x) {
  std::int64_t m = 0;
  int e = 0;
  Decompose(x, m, e);
  const Int128 n = static_cast<Int128>(p.High) * PowerOfTwo(-e);
  return {n / m, static_cast<long double>(n % m) / static_cast<long double>(m) +
                     static_cast<long double>(p.Low) / x};
}

long double Deviation(const Phase& result, const Exact& exact) {
  return static_cast<long double>(static_cast<Int128>(result.High) - exact.Whole) +
         (static_cast<long double>(result.Low) - exact.Fraction);
}

// Phases with up to `maxHigh` units (a few of them near zero) and factors from 1e-3 to 1e3 of
// either sign.
class PhaseVectors {
 public:
  explicit PhaseVectors(std::int64_t maxHigh) : fMaxHigh(maxHigh) {}

  Phase NextPhase() {
    const std::int64_t bound = fUniform(fEngine) < 0.2 ? 3 : fMaxHigh;
    std::uniform_int_distribution<std::int64_t> high(-bound, bound);
    Phase p{high(fEngine), fUniform(fEngine)};
    p.Normalize();
    return p;
  }
  double NextFactor() {
    const double magnitude = std::pow(10.0, 6.0 * fUniform(fEngine) - 3.0);
    return fUniform(fEngine) < 0.5 ? -magnitude : magnitude;
  }

 private:
  std::int64_t fMaxHigh;
  std::mt19937_64 fEngine{20240611};
  std::uniform_real_distribution<double> fUniform{0.0, 1.0};
};

constexpr int kVectorCount = 20000;
// A few roundings of a fraction below 2 in magnitude.
constexpr long double kTolerance = 1e-15L;

TEST(PhaseArithmeticTest, SumAndDifferenceAgreeWithExactArithmetic) {
  PhaseVectors vectors(std::int64_t{1} << 61);
  for (int i = 0; i < kVectorCount; ++i) {
    const Phase a = vectors.NextPhase();
    const Phase b = vectors.NextPhase();
    const Exact sum{static_cast<Int128>(a.High) + b.High,
                    static_cast<long double>(a.Low) + static_cast<long double>(b.Low)};
    const Exact difference{static_cast<Int128>(a.High) - b.High,
                           static_cast<long double>(a.Low) - static_cast<long double>(b.Low)};
    const Phase s = PhaseSum(a, b);
    ASSERT_LE(std::fabs(Deviation(s, sum)), kTolerance) << a.ToString() << " + " << b.ToString();
    ASSERT_TRUE(IsNormalised(s)) << s.ToString();
    ASSERT_LE(std::fabs(Deviation(PhaseDifference(a, b), difference)), kTolerance)
        << a.ToString() << " - " << b.ToString();
  }
}

TEST(PhaseArithmeticTest, ProductAndQuotientAgreeWithExactArithmetic) {
  // Results stay below 10^18 units, inside the range of High.
  PhaseVectors vectors(1'000'000'000'000'000);
  for (int i = 0; i < kVectorCount; ++i) {
    const Phase p = vectors.NextPhase();
    const double x = vectors.NextFactor();
    const Phase product = PhaseProduct(p, x);
    ASSERT_LE(std::fabs(Deviation(product, ExactProduct(p, x))), kTolerance)
        << p.ToString() << " * " << x;
    ASSERT_TRUE(IsNormalised(product)) << product.ToString();
    const Phase quotient = PhaseQuotient(p, x);
    ASSERT_LE(std::fabs(Deviation(quotient, ExactQuotient(p, x))), kTolerance)
        << p.ToString() << " / " << x;
    ASSERT_TRUE(IsNormalised(quotient)) << quotient.ToString();
  }
}

TEST(PhaseArithmeticTest, KeepsTheFractionOfLargeCounts) {
  // 2^53 + 1 units do not fit a double: arithmetic taken in double would lose the odd unit.
  const Phase p{9007199254740993, 0.5};
  const Phase doubled = PhaseProduct(p, 2.0);
  EXPECT_EQ(doubled.High, 18014398509481987);
  EXPECT_EQ(doubled.Low, 0.0);
  const Phase halved = PhaseQuotient(p, 2.0);
  EXPECT_EQ(halved.High, 4503599627370496);
  EXPECT_EQ(halved.Low, 0.75);
  const Phase sum = PhaseSum(p, Phase{1, 0.75});
  EXPECT_EQ(sum.High, 9007199254740995);
  EXPECT_EQ(sum.Low, 0.25);
}

TEST(PhaseArithmeticTest, DivisionByZeroKeepsTheNonFiniteValue) {
  EXPECT_TRUE(std::isinf(PhaseQuotient(Phase{3, 0.5}, 0.0).ToDouble()));
  EXPECT_TRUE(std::isnan(PhaseQuotient(Phase{}, 0.0).ToDouble()));
}

struct FixedCase {
  Phase Value;
  int Decimals;
  char Separator;
  std::string Expected;  // without the leading blanks of the column
};

std::ostream& operator<<(std::ostream& os, const FixedCase& c) {
  return os << c.Value.ToString() << " at " << c.Decimals;
}

class PhaseFixedTextTest : public ::testing::TestWithParam<FixedCase> {};

TEST_P(PhaseFixedTextTest, RoundsTheWholeValueThenRightAligns) {
  const FixedCase& c = GetParam();
  const int width = 25 - c.Decimals + (c.Decimals > 0 ? c.Decimals + 1 : 0);
  const std::string column =
      std::string(static_cast<std::size_t>(width) - c.Expected.size(), ' ') + c.Expected;
  EXPECT_EQ(PhaseToFixedString(c.Value, c.Decimals, c.Separator), column);
}

INSTANTIATE_TEST_SUITE_P(
    Columns, PhaseFixedTextTest,
    ::testing::Values(FixedCase{{3, 0.25}, 8, '.', "3.25000000"},
                      // The carry: the fraction rounds up into the integer part.
                      FixedCase{{3, 0.999999996}, 8, '.', "4.00000000"},
                      FixedCase{{0, -0.999999996}, 8, '.', "-1.00000000"},
                      FixedCase{{-3, -0.999999996}, 8, '.', "-4.00000000"},
                      FixedCase{{-3, -0.25}, 8, '.', "-3.25000000"},
                      // A negative value with a zero integer part gets its sign right before the 0.
                      FixedCase{{0, -0.25}, 3, ',', "-0,250"},
                      // Not normalised on entry: -1 + 0.25 is -0.75.
                      FixedCase{{-1, 0.25}, 2, '.', "-0.75"},
                      // A value that rounds to zero shows no sign.
                      FixedCase{{0, -1e-12}, 8, '.', "0.00000000"},
                      FixedCase{{7, 0.6}, 0, '.', "8"},
                      FixedCase{{123456789012, 0.125}, 3, '.', "123456789012.125"}));

TEST(PhaseFixedTextTest, CutsToTwentySixCharacters) {
  const std::string text = PhaseToFixedString(Phase{1234567890123456789, 0.5}, 12);
  EXPECT_EQ(text, "1234567890123456789.500000");
  std::string out = "x";
  AppendPhaseFixed(out, Phase{1, 0.5}, 30);
  EXPECT_EQ(out.size(), 1u + kPhaseFixedWidth) << "decimals beyond 20 are limited to 20";
}

}  // namespace
}  // namespace zyn
