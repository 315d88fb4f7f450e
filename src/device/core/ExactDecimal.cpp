/*
 * Splits non-negative binary values into an integer part and a fixed count of decimal fraction
 * digits using only integer arithmetic, and turns a ratio of two 64-bit integers into the nearest
 * double. SplitDouble unpacks a double into mantissa and power-of-two exponent and passes
 * fractional values to SplitBinary. SplitRational sends power-of-two denominators down the same
 * path and divides otherwise. Products use 128-bit integers, so a remainder below 2^64 times at
 * most 10^19 cannot overflow.
 */
#include "device/core/ExactDecimal.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>

namespace zyn {

namespace {

__extension__ using U128 = unsigned __int128;

// These are 10^0 through 10^19, the largest power of ten below 2^64; decimals indexes the table
// directly, so it must stay within 0..19.
constexpr std::array<std::uint64_t, 20> kPow10 = {1ULL,
                                                  10ULL,
                                                  100ULL,
                                                  1000ULL,
                                                  10000ULL,
                                                  100000ULL,
                                                  1000000ULL,
                                                  10000000ULL,
                                                  100000000ULL,
                                                  1000000000ULL,
                                                  10000000000ULL,
                                                  100000000000ULL,
                                                  1000000000000ULL,
                                                  10000000000000ULL,
                                                  100000000000000ULL,
                                                  1000000000000000ULL,
                                                  10000000000000000ULL,
                                                  100000000000000000ULL,
                                                  1000000000000000000ULL,
                                                  10000000000000000000ULL};

void TakeRounded(Decimal& out, U128 fraction, int decimals) {
  // Rounding up can make the digits reach 10^decimals. For 0.999 at 2 decimals the digits become
  // 100, and the carry makes Integer 1 with fraction 0.
  if (fraction >= kPow10[static_cast<std::size_t>(decimals)]) {
    fraction -= kPow10[static_cast<std::size_t>(decimals)];
    ++out.Integer;
  }
  out.Fraction = static_cast<std::uint64_t>(fraction);
}

// Ties go to the even last digit kept: the last fraction digit, or the integer's without any.
bool LastDigitOdd(const Decimal& value, U128 digits, int decimals) {
  return decimals > 0 ? (digits & 1) != 0 : (value.Integer & 1) != 0;
}

}  // namespace

// mantissa / 2^shift; shift 0..127, decimals 0..19.
Decimal SplitBinary(std::uint64_t mantissa, int shift, int decimals) {
  Decimal out;
  // Shift 0 is handled on its own because the half computed below needs a shift of at least 1.
  if (shift == 0) {
    out.Integer = mantissa;
    return out;
  }
  std::uint64_t rest = mantissa;
  // From shift 64 on, the whole mantissa is fraction and Integer stays 0; shifting a 64-bit value
  // by 64 would be undefined.
  if (shift < 64) {
    out.Integer = mantissa >> shift;
    rest = mantissa & ((std::uint64_t{1} << shift) - 1);
  }
  // Take mantissa 5, shift 2 (1.25) and decimals 1. Integer is 1 and rest is 1, so scaled is 10
  // and digits is 2. The remainder 2 equals half, and the digits are even, so the result is 1.2.
  const U128 scaled = U128{rest} * kPow10[static_cast<std::size_t>(decimals)];
  U128 digits = scaled >> shift;
  const U128 remainder = scaled - (digits << shift);
  const U128 half = U128{1} << (shift - 1);
  if (remainder > half || (remainder == half && LastDigitOdd(out, digits, decimals))) ++digits;
  TakeRounded(out, digits, decimals);
  return out;
}

// numerator / denominator (denominator > 0); decimals 0..19.
Decimal SplitRational(std::uint64_t numerator, std::uint64_t denominator, int decimals) {
  if (std::has_single_bit(denominator)) {
    // countr_zero gives the shift that matches the power-of-two denominator.
    return SplitBinary(numerator, std::countr_zero(denominator), decimals);
  }
  Decimal out;
  out.Integer = numerator / denominator;
  const U128 scaled = U128{numerator % denominator} * kPow10[static_cast<std::size_t>(decimals)];
  U128 digits = scaled / denominator;
  // Doubling the remainder compares it with half the denominator without a fraction. For 2/3 at 1
  // decimal, scaled is 20 and digits is 6; twice the remainder is 4, which is above 3, so the
  // result is 0.7.
  const U128 twiceRemainder = (scaled - digits * denominator) * 2;
  if (twiceRemainder > denominator ||
      (twiceRemainder == denominator && LastDigitOdd(out, digits, decimals))) {
    ++digits;
  }
  TakeRounded(out, digits, decimals);
  return out;
}

// A finite magnitude below 2^64; false for anything else.
bool SplitDouble(double magnitude, int decimals, Decimal& out) {
  const auto bits = std::bit_cast<std::uint64_t>(magnitude);
  const int biased = static_cast<int>((bits >> 52) & 0x7FF);
  // Infinity, NaN and any value with the sign bit set, including -0.0, are refused.
  if (biased == 0x7FF || (bits >> 63) != 0) return false;
  std::uint64_t mantissa = bits & ((std::uint64_t{1} << 52) - 1);
  // Subnormals have no implicit bit and a fixed exponent of -1074; normal numbers add bit 52 and
  // subtract a bias of 1075.
  int exponent = -1074;
  if (biased != 0) {
    mantissa |= std::uint64_t{1} << 52;
    exponent = biased - 1075;
  }
  out = Decimal{};
  if (mantissa == 0) return true;
  if (exponent >= 0) {
    // A 53-bit mantissa shifted by 12 or more would reach 2^64.
    if (exponent > 11) return false;
    out.Integer = mantissa << exponent;
    return true;
  }
  // Below 2^-75 nothing shows even at 19 decimals.
  if (exponent < -127) return true;
  // Here -exponent lies in 1..127, inside SplitBinary's shift range.
  out = SplitBinary(mantissa, -exponent, decimals);
  return true;
}

// The double nearest to numerator / denominator.
double NearestDouble(std::uint64_t numerator, std::uint64_t denominator) {
  if (numerator == 0) return 0.0;
  if (std::has_single_bit(denominator)) {
    // The conversion rounds once, and ldexp then scales by the power of two exactly.
    return std::ldexp(static_cast<double>(numerator), -std::countr_zero(denominator));
  }
  // A quotient of 56 or 57 bits plus a sticky bit, then one rounding to 53 bits.
  const int spread =
      static_cast<int>(std::bit_width(numerator)) - static_cast<int>(std::bit_width(denominator));
  // The shift lifts the numerator so that the quotient has at least 56 bits. For 1/3 the spread is
  // -1, so the shift is 57 and 2^57/3 has 56 bits.
  const int shift = std::max(0, 56 - spread);
  const U128 scaled = U128{numerator} << shift;
  const U128 quotient = scaled / denominator;
  // A nonzero remainder means the true value lies above the kept bits, so a rest exactly at half
  // rounds up.
  const bool sticky = scaled - quotient * denominator != 0;
  int dropped = 0;
  // Counts the bits beyond 53; a 56-bit quotient drops 3.
  for (U128 q = quotient; (q >> 53) != 0; q >>= 1) ++dropped;
  auto mantissa = static_cast<std::uint64_t>(quotient >> dropped);
  if (dropped > 0) {
    const U128 rest = quotient & ((U128{1} << dropped) - 1);
    const U128 half = U128{1} << (dropped - 1);
    if (rest > half || (rest == half && (sticky || (mantissa & 1) != 0))) ++mantissa;
  }
  // For 1/3 the scale is 3 - 57 = -54.
  return std::ldexp(static_cast<double>(mantissa), dropped - shift);
}

}  // namespace zyn
