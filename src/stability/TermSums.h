#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "stability/CompensatedSum.h"
#include "stability/Deviation.h"

// The summing loop of every estimator. Only the estimator sources include it: it asks the compiler
// to vectorise the sum (-fopenmp-simd, set for this library alone).
namespace zyn::stability {

// For series without gaps: every term counts.
struct TEveryTerm {
  constexpr bool operator()(std::size_t) const { return true; }
};

// Sum of term(k)^2 over the k in [0, count) with valid(k). Each block of 256 terms is summed in
// vector lanes; the blocks are added with compensation, so the result is good to a few units in
// the last place for any number of terms.
template <typename Valid, typename Term>
TSquareSum SumOfSquares(std::size_t count, Valid valid, Term term) {
  constexpr std::size_t kBlock = 256;
  TCompensatedSum total;
  std::int64_t terms = 0;
  for (std::size_t blockBegin = 0; blockBegin < count; blockBegin += kBlock) {
    const std::size_t blockEnd = std::min(count, blockBegin + kBlock);
    double block = 0.0;
    if constexpr (std::is_same_v<Valid, TEveryTerm>) {
#pragma omp simd reduction(+ : block)
      for (std::size_t k = blockBegin; k < blockEnd; ++k) {
        const double d = term(k);
        block += d * d;
      }
      terms += static_cast<std::int64_t>(blockEnd - blockBegin);
    } else {
      for (std::size_t k = blockBegin; k < blockEnd; ++k) {
        if (!valid(k)) continue;
        const double d = term(k);
        block += d * d;
        ++terms;
      }
    }
    total.Add(block);
  }
  return {total.Value(), terms};
}

}  // namespace zyn::stability
