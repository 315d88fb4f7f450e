#pragma once

#include <cmath>

namespace zyn::stability {

// A running sum that carries the rounding error of every addition along (Neumaier), so a sum of
// millions of terms keeps the digits a plain one loses.
class TCompensatedSum {
 public:
  void Add(double value) {
    const double sum = FSum + value;
    FCompensation +=
        std::abs(FSum) >= std::abs(value) ? (FSum - sum) + value : (value - sum) + FSum;
    FSum = sum;
  }
  double Value() const { return FSum + FCompensation; }

 private:
  double FSum = 0.0;
  double FCompensation = 0.0;
};

}  // namespace zyn::stability
