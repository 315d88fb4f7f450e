#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "stability/PhaseSeries.h"

namespace zyn::stability {

// How the noise type of one tau was found: the lag-1 autocorrelation of the frequency averages,
// the B1 ratio where fewer than 30 averages remain (never a higher alpha than the shorter tau's),
// taken from the next shorter tau where even that cannot tell, or assumed white FM where nothing
// can.
enum class TNoiseMethod { Lag1Autocorrelation, B1Ratio, ShorterTau, Assumed };

// Power-law noise S_y(f) ~ f^Alpha: 2 WPM, 1 FPM, 0 WFM, -1 FFM, -2 RWFM.
struct TNoiseEstimate {
  int Alpha = 0;
  TNoiseMethod Method = TNoiseMethod::Assumed;
};

// "WPM", "FPM", "WFM", "FFM", "RWFM"; empty for any other alpha.
std::string_view NoiseName(int alpha);
// "lag1", "b1", "shorter tau", "assumed".
std::string_view NoiseMethodName(TNoiseMethod method);

// The dominant noise type at tau = m * tau0, from the frequency averages over m samples.
// `shorterTauAlpha` is the type found at the next shorter tau, if any.
TNoiseEstimate IdentifyNoise(const TPhaseSeries& series, std::int64_t m,
                             std::optional<int> shorterTauAlpha);

}  // namespace zyn::stability
