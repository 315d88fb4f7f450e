#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

// The NBS reference sets for frequency-stability code, made the same way on every machine.
namespace zyn::test {

// The NBS 1000-point frequency set: n[0] = 1234567890, n[i+1] = 16807 n[i] mod 2147483647
// (64-bit), y[i] = n[i] / 2147483647.
inline std::vector<double> NbsFrequencies() {
  std::vector<double> y;
  std::int64_t n = 1234567890;
  for (int i = 0; i < 1000; ++i) {
    y.push_back(static_cast<double>(n) / 2147483647.0);
    n = 16807 * n % 2147483647;
  }
  return y;
}

// The NBS 9-point frequency set.
inline constexpr std::array<double, 9> kNbs9Points = {892, 809, 823, 798, 671, 644, 883, 903, 677};

// The published (non-overlapping) Allan deviation of the 1000-point set at tau = 1, 10, 100 and
// its number of differences there; of the 9-point set at tau = 1.
inline constexpr std::array<std::int64_t, 3> kNbsTaus = {1, 10, 100};
inline constexpr std::array<double, 3> kNbsAdev = {2.922319e-01, 9.965736e-02, 3.897804e-02};
inline constexpr std::array<std::int64_t, 3> kNbsAdevTerms = {999, 99, 9};
inline constexpr double kNbs9PointsAdev = 91.22945;
inline constexpr std::int64_t kNbs9PointsAdevTerms = 8;

inline double RelativeError(double value, double reference) {
  return std::abs(value - reference) / std::abs(reference);
}

}  // namespace zyn::test
