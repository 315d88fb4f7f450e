#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

#include "stability/Deviation.h"
#include "support/NbsTestData.h"

// Series for the stability tests, each made the same way on every machine.
namespace zyn::test {

struct TNbsReference {
  stability::TDeviation Deviation;
  std::array<double, 3> Values;
  std::int64_t TermsAt100;
};

// The published table for the NBS set at tau = 1, 10, 100 s, and the terms at 100 s (1001 phase
// points).
inline constexpr std::array<TNbsReference, 7> kNbsTable = {{
    {stability::TDeviation::Adev, kNbsAdev, kNbsAdevTerms[2]},
    {stability::TDeviation::Oadev, {2.922319e-01, 9.159953e-02, 3.241343e-02}, 801},
    {stability::TDeviation::Mdev, {2.922319e-01, 6.172376e-02, 2.170921e-02}, 702},
    {stability::TDeviation::Tdev, {1.687202e-01, 3.563623e-01, 1.253382e+00}, 702},
    {stability::TDeviation::Hdev, {2.943883e-01, 1.052754e-01, 3.910860e-02}, 8},
    {stability::TDeviation::Ohdev, {2.943883e-01, 9.581083e-02, 3.237638e-02}, 701},
    {stability::TDeviation::Totdev, {2.922319e-01, 9.134743e-02, 3.406530e-02}, 999},
}};

// x[0] = 0, x[i+1] = x[i] + y[i] * tau0.
inline std::vector<double> IntegratedPhase(const std::vector<double>& y, double tau0 = 1.0) {
  std::vector<double> x{0.0};
  for (const double v : y) x.push_back(x.back() + v * tau0);
  return x;
}

inline std::vector<double> CumulativeSum(const std::vector<double>& values) {
  std::vector<double> sums;
  double sum = 0.0;
  for (const double v : values) sums.push_back(sum += v);
  return sums;
}

// Standard normal deviates: mt19937_64 (fully specified by the standard) through the
// Box-Muller transform, so a seed gives the same series with every standard library.
class TGaussianSource {
 public:
  explicit TGaussianSource(std::uint64_t seed) : FEngine(seed) {}

  double Next() {
    if (FHasSpare) {
      FHasSpare = false;
      return FSpare;
    }
    const double radius = std::sqrt(-2.0 * std::log(Uniform()));
    const double angle = 2.0 * std::numbers::pi * Uniform();
    FSpare = radius * std::sin(angle);
    FHasSpare = true;
    return radius * std::cos(angle);
  }

  std::vector<double> Series(std::size_t length) {
    std::vector<double> values(length);
    for (double& v : values) v = Next();
    return values;
  }

 private:
  // In (0, 1]: 53 random bits.
  double Uniform() { return (static_cast<double>(FEngine() >> 11) + 1.0) * 0x1p-53; }

  std::mt19937_64 FEngine;
  bool FHasSpare = false;
  double FSpare = 0.0;
};

// Flicker noise (power spectrum ~ 1/f) by Kasdin and Walter's method: white noise through the
// filter h[0] = 1, h[k] = h[k-1] (k - 1/2) / k, applied over the whole length.
inline std::vector<double> FlickerNoise(const std::vector<double>& white) {
  std::vector<double> h(white.size());
  h[0] = 1.0;
  for (std::size_t k = 1; k < h.size(); ++k) {
    h[k] = h[k - 1] * (static_cast<double>(k) - 0.5) / static_cast<double>(k);
  }
  std::vector<double> out(white.size(), 0.0);
  for (std::size_t n = 0; n < white.size(); ++n) {
    for (std::size_t k = 0; k <= n; ++k) out[n] += h[k] * white[n - k];
  }
  return out;
}

// Phase of power-law noise S_y(f) ~ f^alpha, unit white deviates: white phase (2), flicker phase
// (1), integrated white noise (0), integrated flicker noise (-1), twice integrated white noise
// (-2).
inline std::vector<double> PowerLawPhase(int alpha, std::size_t length, std::uint64_t seed) {
  TGaussianSource source(seed);
  const std::vector<double> white = source.Series(length);
  switch (alpha) {
    case 2:
      return white;
    case 1:
      return FlickerNoise(white);
    case 0:
      return CumulativeSum(white);
    case -1:
      return CumulativeSum(FlickerNoise(white));
    default:
      return CumulativeSum(CumulativeSum(white));
  }
}

}  // namespace zyn::test
