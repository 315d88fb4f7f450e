#include "stability/NoiseIdentification.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

namespace zyn::stability {

namespace {

constexpr std::size_t kLag1MinimumValues = 30;
// Two averages give B1 = 1 whatever the noise; four are the least that say something.
constexpr std::size_t kB1MinimumValues = 4;
// Differencing the frequency averages once reaches random-walk FM; alpha stays within -2..2.
constexpr int kMaxDifferences = 1;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

constexpr std::array<std::string_view, 5> kNoiseNames = {"RWFM", "FFM", "WFM", "FPM", "WPM"};

// Averages over m samples from the first one on; NaN where a gap touches one.
std::vector<double> FrequencyAverages(const TPhaseSeries& series, std::size_t m) {
  const double* x = series.Phase().data();
  const std::size_t groups = (series.Size() - 1) / m;
  const double scale = 1.0 / (static_cast<double>(m) * series.Tau0());
  std::vector<double> averages(groups);
  for (std::size_t k = 0; k < groups; ++k) {
    const std::size_t first = k * m;
    averages[k] = series.DifferenceComplete(first, m, 1) ? (x[first + m] - x[first]) * scale : kNaN;
  }
  return averages;
}

std::size_t ValidCount(const std::vector<double>& z) {
  return static_cast<std::size_t>(
      std::count_if(z.begin(), z.end(), [](double v) { return !std::isnan(v); }));
}

double ValidMean(const std::vector<double>& z) {
  double sum = 0.0;
  for (const double v : z) {
    if (!std::isnan(v)) sum += v;
  }
  return sum / static_cast<double>(ValidCount(z));
}

// Least-squares line through the valid values removed: offset and drift do not count as noise.
void RemoveLinearTrend(std::vector<double>& z) {
  double count = 0.0;
  double meanT = 0.0;
  for (std::size_t k = 0; k < z.size(); ++k) {
    if (std::isnan(z[k])) continue;
    count += 1.0;
    meanT += static_cast<double>(k);
  }
  meanT /= count;
  const double meanZ = ValidMean(z);
  double covariance = 0.0;
  double spread = 0.0;
  for (std::size_t k = 0; k < z.size(); ++k) {
    if (std::isnan(z[k])) continue;
    const double t = static_cast<double>(k) - meanT;
    covariance += t * (z[k] - meanZ);
    spread += t * t;
  }
  const double slope = spread > 0.0 ? covariance / spread : 0.0;
  for (std::size_t k = 0; k < z.size(); ++k) {
    z[k] -= meanZ + slope * (static_cast<double>(k) - meanT);
  }
}

// Sums over the values that are there and over the neighbouring pairs that are both there.
struct TNeighbourSums {
  double Values = 0.0;
  double Squares = 0.0;   // of the deviations from the mean
  double Products = 0.0;  // of neighbouring deviations from the mean
  double Steps = 0.0;     // of squared differences of neighbours
  double Pairs = 0.0;
};

TNeighbourSums NeighbourSums(const std::vector<double>& z) {
  const double mean = ValidMean(z);
  TNeighbourSums sums;
  for (std::size_t k = 0; k < z.size(); ++k) {
    if (std::isnan(z[k])) continue;
    sums.Values += 1.0;
    sums.Squares += (z[k] - mean) * (z[k] - mean);
    if (k + 1 < z.size() && !std::isnan(z[k + 1])) {
      sums.Products += (z[k] - mean) * (z[k + 1] - mean);
      sums.Steps += (z[k + 1] - z[k]) * (z[k + 1] - z[k]);
      sums.Pairs += 1.0;
    }
  }
  return sums;
}

// r1 over the neighbouring pairs that are both there; NaN when it cannot be formed.
double Lag1Autocorrelation(const std::vector<double>& z) {
  const TNeighbourSums sums = NeighbourSums(z);
  if (sums.Pairs == 0.0 || !(sums.Squares > 0.0)) return kNaN;
  return sums.Products / sums.Squares * (sums.Values - 1.0) / sums.Pairs;
}

void Difference(std::vector<double>& z) {
  for (std::size_t k = 0; k + 1 < z.size(); ++k) z[k] = z[k + 1] - z[k];
  z.pop_back();
}

// Riley and Greenhall: delta = r1 / (1 + r1) estimates -(alpha/2 + d) of the d-times differenced
// frequency; difference until delta < 0.25 (not yet non-stationary) or the limit.
std::optional<int> Lag1Alpha(std::vector<double> z) {
  RemoveLinearTrend(z);
  for (int d = 0;; ++d) {
    const double r1 = Lag1Autocorrelation(z);
    if (std::isnan(r1)) return std::nullopt;
    const double delta = r1 > -0.5 ? r1 / (1.0 + r1) : -1.0;
    if (delta < 0.25 || d >= kMaxDifferences) {
      const long alpha = -std::lround(2.0 * delta) - 2L * d;
      return static_cast<int>(std::clamp(alpha, -2L, 2L));
    }
    Difference(z);
  }
}

// Expected standard over Allan variance of n frequency averages for S_y ~ f^-(mu + 1).
double ExpectedB1(double n, int mu) {
  if (mu == 0) return n * std::log(n) / (2.0 * (n - 1.0) * std::log(2.0));
  return n * (1.0 - std::pow(n, mu)) / (2.0 * (n - 1.0) * (1.0 - std::pow(2.0, mu)));
}

struct TB1Candidate {
  int Mu;
  int Alpha;
};

// Ascending expected B1; white and flicker phase noise share mu = -2.
constexpr std::array<TB1Candidate, 4> kB1Candidates = {{{-2, 2}, {-1, 0}, {0, -1}, {1, -2}}};

std::optional<int> B1Alpha(const std::vector<double>& y, std::optional<int> shorterTauAlpha) {
  const TNeighbourSums sums = NeighbourSums(y);
  if (sums.Pairs == 0.0 || !(sums.Steps > 0.0)) return std::nullopt;
  const double n = sums.Values;
  const double b1 = (sums.Squares / (n - 1.0)) / (sums.Steps / (2.0 * sums.Pairs));
  // The nearest candidate on a log scale: the boundaries are geometric means.
  std::size_t chosen = 0;
  while (chosen + 1 < kB1Candidates.size() &&
         b1 * b1 > ExpectedB1(n, kB1Candidates[chosen].Mu) *
                       ExpectedB1(n, kB1Candidates[chosen + 1].Mu)) {
    ++chosen;
  }
  // In a sum of power-law noises the dominant alpha can only fall as tau grows; a ratio of few
  // averages that claims otherwise (or cannot tell flicker from white phase noise) yields to the
  // shorter tau.
  return std::min(kB1Candidates[chosen].Alpha, shorterTauAlpha.value_or(2));
}

}  // namespace

std::string_view NoiseName(int alpha) {
  if (alpha < -2 || alpha > 2) return {};
  return kNoiseNames[static_cast<std::size_t>(alpha + 2)];
}

std::string_view NoiseMethodName(TNoiseMethod method) {
  static constexpr std::array<std::string_view, 4> kNames = {"lag1", "b1", "shorter tau",
                                                             "assumed"};
  return kNames[static_cast<std::size_t>(method)];
}

TNoiseEstimate IdentifyNoise(const TPhaseSeries& series, std::int64_t m,
                             std::optional<int> shorterTauAlpha) {
  const std::vector<double> averages =
      m >= 1 ? FrequencyAverages(series, static_cast<std::size_t>(m)) : std::vector<double>{};
  const std::size_t usable = ValidCount(averages);
  if (usable >= kLag1MinimumValues) {
    if (const std::optional<int> alpha = Lag1Alpha(averages)) {
      return {*alpha, TNoiseMethod::Lag1Autocorrelation};
    }
  }
  if (usable >= kB1MinimumValues) {
    if (const std::optional<int> alpha = B1Alpha(averages, shorterTauAlpha)) {
      return {*alpha, TNoiseMethod::B1Ratio};
    }
  }
  if (shorterTauAlpha) return {*shorterTauAlpha, TNoiseMethod::ShorterTau};
  return {0, TNoiseMethod::Assumed};
}

}  // namespace zyn::stability
