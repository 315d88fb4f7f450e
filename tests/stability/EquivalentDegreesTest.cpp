#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "stability/EquivalentDegrees.h"
#include "stability/TermCoefficients.h"

namespace zyn::stability {
namespace {

using test::Difference;
using test::ModifiedDifference;
using test::OnSteps;
using test::TCoefficients;

// 2 E[v]^2 / Var v for v the mean of `terms` squared terms sum_n c[n] w[n + k stride] of white
// Gaussian w: the exact equivalent degrees of freedom of such an estimate.
double ExactEdf(const TCoefficients& c, std::int64_t terms, std::int64_t stride) {
  const auto covariance = [&c](std::size_t lag) {
    double sum = 0.0;
    for (std::size_t n = 0; n + lag < c.size(); ++n) sum += c[n] * c[n + lag];
    return sum;
  };
  const double c0 = covariance(0);
  const auto m = static_cast<double>(terms);
  double variance = m * c0 * c0;
  for (std::int64_t j = 1; j < terms; ++j) {
    const auto lag = static_cast<std::size_t>(j * stride);
    if (lag >= c.size()) break;
    const double cj = covariance(lag);
    variance += 2.0 * (m - static_cast<double>(j)) * cj * cj;
  }
  return m * m * c0 * c0 / variance;
}

struct TShape {
  const char* Name;
  int Order;
  bool Overlapping;
};

constexpr TShape kUnmodified[] = {
    {"adev", 2, false}, {"oadev", 2, true}, {"hdev", 3, false}, {"ohdev", 3, true}};

// Terms in a series of n points.
std::int64_t TermsIn(std::int64_t n, const TShape& shape, std::int64_t m) {
  return shape.Overlapping ? n - shape.Order * m : (n - 1) / m - shape.Order + 1;
}

// White phase noise: the unmodified estimators' exact form, from many terms down to a few.
TEST(EquivalentDegreesTest, WhitePhaseIsExact) {
  for (const TShape& shape : kUnmodified) {
    for (const std::int64_t m : {1, 3, 10, 40, 150}) {
      const std::int64_t terms = TermsIn(1001, shape, m);
      const double exact = ExactEdf(Difference(shape.Order, m), terms, shape.Overlapping ? 1 : m);
      EXPECT_NEAR(
          GreenhallEdf(2, shape.Order, m, static_cast<double>(terms), false, shape.Overlapping),
          exact, 1e-9 * exact)
          << shape.Name << " m=" << m;
    }
  }
}

// White FM sampled at points: the unmodified estimators where the algorithm takes the
// large-m limit, and MDEV at any m, against the exact value.
TEST(EquivalentDegreesTest, WhiteFrequencyAgreesWithTheExactValue) {
  for (const TShape& shape : kUnmodified) {
    for (const std::int64_t m : {40, 100, 300}) {
      const std::int64_t terms = TermsIn(3001, shape, m);
      const double exact =
          ExactEdf(OnSteps(Difference(shape.Order, m)), terms, shape.Overlapping ? 1 : m);
      EXPECT_NEAR(
          GreenhallEdf(0, shape.Order, m, static_cast<double>(terms), false, shape.Overlapping),
          exact, 0.03 * exact)
          << shape.Name << " m=" << m;
    }
  }
  for (const std::int64_t m : {8, 30, 100, 300}) {
    const std::int64_t terms = 3001 - 3 * m + 1;
    const double exact = ExactEdf(OnSteps(ModifiedDifference(m)), terms, 1);
    EXPECT_NEAR(GreenhallEdf(0, 2, m, static_cast<double>(terms), true, true), exact, 0.03 * exact)
        << "mdev m=" << m;
  }
}

// Where the algorithm moves from the summed form to the tabulated large-r limit (100 summands)
// and to the short-record form (r = d + 1), it must not jump: a wrong table entry would. The
// unmodified white and flicker FM forms also change their phase model at the first switch (F = m
// to point samples), a step of a few percent.
TEST(EquivalentDegreesTest, NoJumpWhereTheAlgorithmChangesForm) {
  for (int alpha = -2; alpha <= 2; ++alpha) {
    for (int d = 2; d <= 3; ++d) {
      for (const bool modified : {false, true}) {
        if (!modified && alpha == 2) continue;
        const std::string name = "alpha " + std::to_string(alpha) + " d " + std::to_string(d) +
                                 (modified ? " modified" : "");
        const bool modelChanges = !modified && (alpha == 0 || alpha == 1);
        // (d + 1) m crosses 100 between m and m + 1; the edf per summand is steady there.
        const std::int64_t m = 100 / (d + 1);
        const double terms = 200000.0;
        const double below = GreenhallEdf(alpha, d, m, terms, modified, true) * m;
        const double above = GreenhallEdf(alpha, d, m + 1, terms, modified, true) * (m + 1);
        EXPECT_NEAR(above, below, (modelChanges ? 0.05 : 0.01) * below) << name;
        // r = terms / m crosses d + 1.
        const std::int64_t longM = 1000;
        const double shortRecord =
            GreenhallEdf(alpha, d, longM, (d + 1) * longM - 10.0, modified, true);
        const double longRecord =
            GreenhallEdf(alpha, d, longM, (d + 1) * longM + 10.0, modified, true);
        EXPECT_NEAR(longRecord, shortRecord, (alpha == 1 ? 0.03 : 0.01) * shortRecord) << name;
      }
    }
  }
}

TEST(EquivalentDegreesTest, TotalDeviationAndTimeErrors) {
  TDeviationPoint total{TDeviation::Totdev, 10, 10.0, 999, 1e-11};
  EXPECT_DOUBLE_EQ(EquivalentDegreesOfFreedom(total, 0, 1001), 1.5 * 1000 / 10);
  EXPECT_DOUBLE_EQ(EquivalentDegreesOfFreedom(total, -2, 1001), 0.93 * 1000 / 10 - 0.36);
  EXPECT_DOUBLE_EQ(EquivalentDegreesOfFreedom(total, 2, 1001),
                   GreenhallEdf(2, 2, 10, 1001 - 20, false, true));
  for (const TDeviation deviation : {TDeviation::TieRms, TDeviation::Mtie}) {
    const TDeviationPoint point{deviation, 10, 10.0, 991, 1e-9};
    EXPECT_TRUE(std::isnan(EquivalentDegreesOfFreedom(point, 0, 1001)));
  }
}

}  // namespace
}  // namespace zyn::stability
