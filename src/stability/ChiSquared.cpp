#include "stability/ChiSquared.h"

#include <cmath>
#include <limits>

namespace zyn::stability {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kRelativeTolerance = 1e-15;
constexpr double kTiny = 1e-300;
constexpr int kMaxIterations = 1000000;

// lgamma_r leaves the process-wide sign variable of lgamma alone.
double LogGamma(double a) {
  int sign = 0;
  return ::lgamma_r(a, &sign);
}

// log of x^a e^-x / Gamma(a), the factor both expansions share.
double LogPrefactor(double a, double x) {
  return a * std::log(x) - x - LogGamma(a);
}

// Series for x < a + 1: P = prefactor * sum x^n / (a (a+1) ... (a+n)).
double LowerSeries(double a, double x) {
  double term = 1.0 / a;
  double sum = term;
  for (int n = 1; n < kMaxIterations; ++n) {
    term *= x / (a + n);
    sum += term;
    if (term < sum * kRelativeTolerance) break;
  }
  return sum * std::exp(LogPrefactor(a, x));
}

// Continued fraction for Q = 1 - P where x >= a + 1 (modified Lentz).
double UpperFraction(double a, double x) {
  double b = x + 1.0 - a;
  double c = 1.0 / kTiny;
  double d = 1.0 / b;
  double fraction = d;
  for (int n = 1; n < kMaxIterations; ++n) {
    const double an = -n * (n - a);
    b += 2.0;
    d = an * d + b;
    if (std::abs(d) < kTiny) d = kTiny;
    c = b + an / c;
    if (std::abs(c) < kTiny) c = kTiny;
    d = 1.0 / d;
    const double delta = d * c;
    fraction *= delta;
    if (std::abs(delta - 1.0) < kRelativeTolerance) break;
  }
  return std::exp(LogPrefactor(a, x)) * fraction;
}

// dP/dx, the gamma density.
double GammaDensity(double a, double x) {
  return std::exp((a - 1.0) * std::log(x) - x - LogGamma(a));
}

}  // namespace

double RegularizedGammaP(double a, double x) {
  if (!(a > 0.0) || !(x >= 0.0) || std::isinf(a)) return kNaN;
  if (x == 0.0) return 0.0;
  if (std::isinf(x)) return 1.0;
  return x < a + 1.0 ? LowerSeries(a, x) : 1.0 - UpperFraction(a, x);
}

// Solves P(dof/2, x) = p for x and returns 2x: a bracket from the mean outwards, then Newton
// steps that fall back to bisection whenever they would leave the bracket.
double ChiSquaredQuantile(double p, double dof) {
  if (!(p > 0.0 && p < 1.0) || !(dof > 0.0) || std::isinf(dof)) return kNaN;
  const double a = dof / 2.0;
  double low = 0.0;
  double high = a;
  while (RegularizedGammaP(a, high) < p) {
    low = high;
    high *= 2.0;
  }
  double x = high;
  for (int iteration = 0; iteration < 200; ++iteration) {
    const double error = RegularizedGammaP(a, x) - p;
    if (error == 0.0) break;
    if (error < 0.0) {
      low = x;
    } else {
      high = x;
    }
    double next = x - error / GammaDensity(a, x);
    if (!(next > low && next < high)) next = 0.5 * (low + high);
    if (std::abs(next - x) <= 4.0 * std::numeric_limits<double>::epsilon() * x) {
      x = next;
      break;
    }
    x = next;
  }
  return 2.0 * x;
}

}  // namespace zyn::stability
