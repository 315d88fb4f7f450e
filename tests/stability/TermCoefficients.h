#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The estimators' terms as weights on phase points, and the same terms as weights on the white
// noise a series was made from: the exact expectations and variances of the estimates follow.
namespace zyn::test {

using TCoefficients = std::vector<double>;

// A difference of order 2 or 3 of the points 0, m, 2m (, 3m).
inline TCoefficients Difference(int order, std::int64_t m) {
  const auto spacing = static_cast<std::size_t>(m);
  TCoefficients c(static_cast<std::size_t>(order) * spacing + 1, 0.0);
  const double weights[2][4] = {{1, -2, 1, 0}, {-1, 3, -3, 1}};
  for (int k = 0; k <= order; ++k) {
    c[static_cast<std::size_t>(k) * spacing] = weights[order - 2][k];
  }
  return c;
}

// The MDEV term: m second differences at the start points 0 .. m-1, summed.
inline TCoefficients ModifiedDifference(std::int64_t m) {
  const TCoefficients one = Difference(2, m);
  TCoefficients c(one.size() + static_cast<std::size_t>(m) - 1, 0.0);
  for (std::size_t shift = 0; shift < static_cast<std::size_t>(m); ++shift) {
    for (std::size_t n = 0; n < one.size(); ++n) c[n + shift] += one[n];
  }
  return c;
}

// Weights on the steps when the points are the running sum of the steps before them.
inline TCoefficients OnSteps(const TCoefficients& points) {
  TCoefficients steps(points.size() - 1, 0.0);
  double suffix = 0.0;
  for (std::size_t k = steps.size(); k-- > 0;) steps[k] = suffix += points[k + 1];
  return steps;
}

// Weights on the increments when the values are the running sum of the increments up to them.
inline TCoefficients OnIncrements(const TCoefficients& values) {
  TCoefficients increments(values.size(), 0.0);
  double suffix = 0.0;
  for (std::size_t k = values.size(); k-- > 0;) increments[k] = suffix += values[k];
  return increments;
}

inline double SumOfSquares(const TCoefficients& c) {
  double sum = 0.0;
  for (const double v : c) sum += v * v;
  return sum;
}

}  // namespace zyn::test
