#pragma once

namespace zyn::stability {

// A sum kept as an unevaluated pair Hi + Lo: Hi is the rounded sum, Lo the rounding errors of
// every addition. Differences of two such prefix sums keep their digits however long the sum.
struct TDoubleDouble {
  double Hi = 0.0;
  double Lo = 0.0;
};

inline TDoubleDouble AddTo(TDoubleDouble sum, double value) {
  const double hi = sum.Hi + value;
  const double back = hi - sum.Hi;
  const double error = (sum.Hi - (hi - back)) + (value - back);
  return {hi, sum.Lo + error};
}

}  // namespace zyn::stability
