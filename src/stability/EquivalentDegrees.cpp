#include "stability/EquivalentDegrees.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace zyn::stability {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinite = std::numeric_limits<double>::infinity();
// Beyond this many summands the sum is replaced by its large-r limit.
constexpr double kMaxSummands = 100.0;

// sw(t) of the generalised autocovariance for each alpha, 2 down to -2.
double Sw(double t, int alpha) {
  const double a = std::abs(t);
  switch (alpha) {
    case 2:
      return -a;
    case 1:
      return a == 0.0 ? 0.0 : t * t * std::log(a);
    case 0:
      return a * a * a;
    case -1:
      return a == 0.0 ? 0.0 : t * t * t * t * std::log(a);
    default:
      return a * a * a * a * a;
  }
}

// Flicker phase noise far from the origin: the second difference of t^2 ln|t| at spacing h = 1/F
// expanded in h / t, because the direct difference loses every digit once F is large.
double SxFlickerPhase(double t, double f) {
  const double q = 1.0 / (f * t * f * t);
  return -(2.0 * std::log(std::abs(t)) + 3.0) + q / 6.0 + q * q / 30.0;
}

// sx(t): sw filtered by the phase averaging of F points (F = 1 modified, F = m unmodified,
// infinite for the large-m limit of the unmodified variances).
double Sx(double t, double f, int alpha) {
  if (std::isinf(f)) return Sw(t, alpha + 2);
  if (alpha == 1 && f >= 100.0 && std::abs(t) * f >= 50.0) return SxFlickerPhase(t, f);
  const double h = 1.0 / f;
  return f * f * (2.0 * Sw(t, alpha) - Sw(t - h, alpha) - Sw(t + h, alpha));
}

// sz(t): sx filtered by the autocorrelation of the difference of order d.
double Sz(double t, double f, int alpha, int d) {
  static constexpr std::array<std::array<double, 4>, 4> kCoefficients = {{
      {{0, 0, 0, 0}},
      {{2, -1, 0, 0}},
      {{6, -4, 1, 0}},
      {{20, -15, 6, -1}},
  }};
  const auto& c = kCoefficients[static_cast<std::size_t>(d)];
  double sum = c[0] * Sx(t, f, alpha);
  for (int k = 1; k <= d; ++k) {
    sum += c[static_cast<std::size_t>(k)] * (Sx(t - k, f, alpha) + Sx(t + k, f, alpha));
  }
  return sum;
}

// The sum over the lags j of (1 - j/M) sz(j/S)^2 that the variance of the estimate needs.
double BasicSum(double j, double summands, double stride, double f, int alpha, int d) {
  const auto squared = [&](double t) {
    const double z = Sz(t, f, alpha, d);
    return z * z;
  };
  double sum = squared(0.0) + (1.0 - j / summands) * squared(j / stride);
  for (double lag = 1.0; lag < j; lag += 1.0) {
    sum += 2.0 * (1.0 - lag / summands) * squared(lag / stride);
  }
  return sum;
}

struct TLimitCoefficients {
  double A0;
  double A1;
};

// The large-r limits 1/edf = (a0 - a1/r) / r by d (2, 3): for the modified variances by alpha
// from 2 down to -2, for the unmodified ones by alpha from 1 down to -2 (white phase noise has its
// exact sum, flicker phase noise is unnormalised here, see kFlickerScale).
constexpr std::array<std::array<TLimitCoefficients, 2>, 5> kModifiedLimits = {{
    {{{7.0 / 9.0, 1.0 / 2.0}, {22.0 / 25.0, 2.0 / 3.0}}},
    {{{0.997, 0.616}, {1.141, 0.843}}},
    {{{1.033, 0.607}, {1.184, 0.848}}},
    {{{1.048, 0.534}, {1.180, 0.816}}},
    {{{1.302, 0.535}, {1.175, 0.777}}},
}};
constexpr std::array<std::array<TLimitCoefficients, 2>, 4> kUnmodifiedLimits = {{
    {{{790.0, 410.0}, {9950.0, 6520.0}}},
    {{{2.0 / 3.0, 1.0 / 3.0}, {7.0 / 9.0, 1.0 / 2.0}}},
    {{{0.852, 0.375}, {0.997, 0.617}}},
    {{{1.079, 0.368}, {1.033, 0.607}}},
}};
// Flicker phase noise, unmodified: sz(0) grows as b0 + b1 ln m.
constexpr std::array<TLimitCoefficients, 2> kFlickerScale = {{{15.23, 12.0}, {47.8, 40.0}}};

TLimitCoefficients ModifiedLimit(int alpha, int d) {
  return kModifiedLimits[static_cast<std::size_t>(2 - alpha)][static_cast<std::size_t>(d - 2)];
}

TLimitCoefficients UnmodifiedLimit(int alpha, int d) {
  return kUnmodifiedLimits[static_cast<std::size_t>(1 - alpha)][static_cast<std::size_t>(d - 2)];
}

double InverseFromLimit(TLimitCoefficients limit, double r) {
  return (limit.A0 - limit.A1 / r) / r;
}

// White phase noise, unmodified: sz(j/S) vanishes except at whole multiples of the averaging
// factor, so the sum reduces to the squared binomial coefficients of the difference.
double WhitePhaseInverseEdf(int d, double summands, double r) {
  const auto binomial = [](int n, int k) {
    double value = 1.0;
    for (int i = 1; i <= k; ++i) value = value * (n - k + i) / i;
    return value;
  };
  const double centre = binomial(2 * d, d);
  double sum = 1.0;
  for (int k = 1; k <= d && k < r; ++k) {
    const double c = binomial(2 * d, d + k) / centre;
    sum += 2.0 * (1.0 - k / r) * c * c;
  }
  return sum / summands;
}

double ModifiedInverseEdf(int alpha, int d, double summands, double stride, double j, double r) {
  const double z0 = Sz(0.0, 1.0, alpha, d);
  if (j <= kMaxSummands) return BasicSum(j, summands, stride, 1.0, alpha, d) / (z0 * z0 * summands);
  if (r > d + 1) return InverseFromLimit(ModifiedLimit(alpha, d), r);
  const double stridePrime = kMaxSummands / r;
  return BasicSum(kMaxSummands, kMaxSummands, stridePrime, 1.0, alpha, d) /
         (z0 * z0 * kMaxSummands);
}

double FrequencyNoiseInverseEdf(int alpha, int d, double m, double summands, double stride,
                                double j, double r) {
  if (j <= kMaxSummands) {
    const double f = m * (d + 1) <= kMaxSummands ? m : kInfinite;
    const double z0 = Sz(0.0, f, alpha, d);
    return BasicSum(j, summands, stride, f, alpha, d) / (z0 * z0 * summands);
  }
  if (r > d + 1) return InverseFromLimit(UnmodifiedLimit(alpha, d), r);
  const double z0 = Sz(0.0, kInfinite, alpha, d);
  return BasicSum(kMaxSummands, kMaxSummands, kMaxSummands / r, kInfinite, alpha, d) /
         (z0 * z0 * kMaxSummands);
}

double FlickerPhaseInverseEdf(int d, double m, double summands, double stride, double j, double r) {
  if (j <= kMaxSummands) {
    const double z0 = Sz(0.0, m, 1, d);
    return BasicSum(j, summands, stride, m, 1, d) / (z0 * z0 * summands);
  }
  const TLimitCoefficients scale = kFlickerScale[static_cast<std::size_t>(d - 2)];
  const double z0 = scale.A0 + scale.A1 * std::log(m);
  if (r > d + 1) return InverseFromLimit(UnmodifiedLimit(1, d), r) / (z0 * z0);
  const double stridePrime = kMaxSummands / r;
  return BasicSum(kMaxSummands, kMaxSummands, stridePrime, stridePrime, 1, d) /
         (z0 * z0 * kMaxSummands);
}

struct TEdfShape {
  int D;
  bool Modified;
  bool Overlapping;
};

// How each estimator differences and averages the phase; MTIE and TIE rms have no entry.
constexpr std::array<std::pair<TDeviation, TEdfShape>, 6> kShapes = {{
    {TDeviation::Adev, {2, false, false}},
    {TDeviation::Oadev, {2, false, true}},
    {TDeviation::Mdev, {2, true, true}},
    {TDeviation::Tdev, {2, true, true}},
    {TDeviation::Hdev, {3, false, false}},
    {TDeviation::Ohdev, {3, false, true}},
}};

// The handbook's fit for TOTDEV, by alpha 0, -1, -2.
constexpr std::array<TLimitCoefficients, 3> kTotalFit = {{{1.50, 0.0}, {1.17, 0.22}, {0.93, 0.36}}};

}  // namespace

double GreenhallEdf(int alpha, int d, std::int64_t m, double terms, bool modified,
                    bool overlapping) {
  if (alpha < -2 || alpha > 2 || d < 2 || d > 3 || m < 1 || !(terms >= 1.0)) return kNaN;
  const double averaging = static_cast<double>(m);
  const double stride = overlapping ? averaging : 1.0;
  const double j = std::min(terms, (d + 1) * stride);
  const double r = terms / stride;
  double inverse = 0.0;
  if (modified) {
    inverse = ModifiedInverseEdf(alpha, d, terms, stride, j, r);
  } else if (alpha <= 0) {
    inverse = FrequencyNoiseInverseEdf(alpha, d, averaging, terms, stride, j, r);
  } else if (alpha == 1) {
    inverse = FlickerPhaseInverseEdf(d, averaging, terms, stride, j, r);
  } else {
    inverse = WhitePhaseInverseEdf(d, terms, r);
  }
  return inverse > 0.0 ? 1.0 / inverse : kNaN;
}

double TotalDeviationEdf(int alpha, std::int64_t m, std::size_t points) {
  if (alpha > 0) {
    const double terms = static_cast<double>(points) - 2.0 * static_cast<double>(m);
    return GreenhallEdf(alpha, 2, m, terms, false, true);
  }
  const TLimitCoefficients fit = kTotalFit[static_cast<std::size_t>(-std::max(alpha, -2))];
  const double recordOverTau = static_cast<double>(points - 1) / static_cast<double>(m);
  return fit.A0 * recordOverTau - fit.A1;
}

double EquivalentDegreesOfFreedom(const TDeviationPoint& point, int alpha, std::size_t points) {
  if (point.Deviation == TDeviation::Totdev) return TotalDeviationEdf(alpha, point.M, points);
  const auto shape = std::find_if(kShapes.begin(), kShapes.end(), [&point](const auto& row) {
    return row.first == point.Deviation;
  });
  if (shape == kShapes.end() || point.Terms < 1) return kNaN;
  return GreenhallEdf(alpha, shape->second.D, point.M, static_cast<double>(point.Terms),
                      shape->second.Modified, shape->second.Overlapping);
}

}  // namespace zyn::stability
