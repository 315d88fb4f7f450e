/*
 * Checks ChiSquaredQuantile and RegularizedGammaP against tabled quantiles, against inversions of
 * closed forms, at very small and very large degrees of freedom, and for NaN on inputs that have
 * no answer.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "stability/ChiSquared.h"

namespace zyn::stability {
namespace {

// Published chi-squared quantiles (five significant digits).
TEST(ChiSquaredTest, MatchesPublishedQuantiles) {
  const struct {
    double P;
    double Dof;
    double Quantile;
  } table[] = {
      {0.05, 1, 0.0039321}, {0.95, 1, 3.8415},   {0.025, 5, 0.83121}, {0.975, 5, 12.833},
      {0.025, 10, 3.2470},  {0.975, 10, 20.483}, {0.5, 10, 9.3418},   {0.01, 30, 14.953},
      {0.99, 30, 50.892},   {0.05, 100, 77.929}, {0.95, 100, 124.34},
  };
  for (const auto& row : table) {
    // The tolerance is relative, 6e-5 of the quantile, which matches a table given to five
    // significant digits.
    EXPECT_NEAR(ChiSquaredQuantile(row.P, row.Dof), row.Quantile, 6e-5 * row.Quantile)
        << "p " << row.P << " dof " << row.Dof;
  }
}

// Closed forms: P(1/2, x) = erf(sqrt(x)); for whole a, P(a, x) = 1 - e^-x sum_{k<a} x^k / k!.
TEST(ChiSquaredTest, InvertsTheClosedForms) {
  // term grows to x^k/k! step by step, so for a = 3 the sum is 1 + x + x²/2.
  const auto poissonTail = [](int a, double x) {
    double term = 1.0;
    double sum = 1.0;
    for (int k = 1; k < a; ++k) sum += term *= x / k;
    return 1.0 - std::exp(-x) * sum;
  };
  for (const double p : {0.001, 0.1587, 0.5, 0.8413, 0.999}) {
    const double one = ChiSquaredQuantile(p, 1.0);
    // The chi-squared CDF with k degrees of freedom at x is P(k/2, x/2); for k = 1 that is
    // erf(sqrt(x/2)).
    EXPECT_NEAR(std::erf(std::sqrt(one / 2.0)), p, 1e-12) << p;
    for (const int dof : {2, 4, 10, 60, 400}) {
      // Every dof in the list is even, so dof / 2 is the whole a that the closed form needs.
      EXPECT_NEAR(poissonTail(dof / 2, ChiSquaredQuantile(p, dof) / 2.0), p, 1e-11)
          << p << " dof " << dof;
    }
  }
}

// Equivalent degrees of freedom reach from below one to millions.
TEST(ChiSquaredTest, HoldsAtExtremeDegrees) {
  for (const double dof : {0.3, 1e6}) {
    for (const double p : {0.1587, 0.8413}) {
      const double x = ChiSquaredQuantile(p, dof);
      EXPECT_NEAR(RegularizedGammaP(dof / 2.0, x / 2.0), p, 1e-9) << dof;
    }
  }
  // Normal limit: mean dof, standard deviation sqrt(2 dof).
  EXPECT_NEAR(ChiSquaredQuantile(0.8413447460685429, 1e6), 1e6 + std::sqrt(2e6), 5.0);
}

TEST(ChiSquaredTest, RefusesWhatHasNoQuantile) {
  for (const auto& [p, dof] : {std::pair{0.0, 5.0},
                               {1.0, 5.0},
                               {0.5, 0.0},
                               {0.5, -1.0},
                               {std::nan(""), 5.0},
                               {0.5, INFINITY}}) {
    EXPECT_TRUE(std::isnan(ChiSquaredQuantile(p, dof))) << p << " " << dof;
  }
  EXPECT_TRUE(std::isnan(RegularizedGammaP(0.0, 1.0)));
  EXPECT_TRUE(std::isnan(RegularizedGammaP(1.0, -1.0)));
  // At x = 0 the lower regularized gamma is exactly 0, not NaN.
  EXPECT_EQ(RegularizedGammaP(2.0, 0.0), 0.0);
}

}  // namespace
}  // namespace zyn::stability
