#pragma once

#include <cstdint>

// Exact decimal digits of binary and rational values: the counters' fixed-point measurements
// are printed from these, so that a text line shows the value the device sent, not a double's
// approximation of it. Rounding is half to even, as the C library rounds.

namespace zyn {

// A non-negative value rounded to a number of decimals: the whole part and the fraction digits
// as integers (Fraction < 10^decimals).
struct Decimal {
  std::uint64_t Integer = 0;
  std::uint64_t Fraction = 0;
};

inline constexpr int kMaxExactDecimals = 19;

// mantissa / 2^shift; shift 0..127, decimals 0..19.
Decimal SplitBinary(std::uint64_t mantissa, int shift, int decimals);
// numerator / denominator (denominator > 0); decimals 0..19.
Decimal SplitRational(std::uint64_t numerator, std::uint64_t denominator, int decimals);
// A finite non-negative magnitude below 2^64 into `out`; false for anything else.
bool SplitDouble(double magnitude, int decimals, Decimal& out);
// The double nearest to numerator / denominator (denominator > 0), ties to even.
double NearestDouble(std::uint64_t numerator, std::uint64_t denominator);

}  // namespace zyn
