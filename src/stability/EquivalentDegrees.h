#pragma once

#include <cstddef>
#include <cstdint>

#include "stability/Deviation.h"

namespace zyn::stability {

// Equivalent degrees of freedom of a variance that takes phase differences of order d (2 Allan,
// 3 Hadamard), by the algorithm of Greenhall and Riley for power-law noise x ~ f^(alpha-2):
// `terms` is the number of summands, `modified` the MDEV form (averaged phase), `overlapping` a
// stride of 1 instead of m. alpha from -2 to 2.
double GreenhallEdf(int alpha, int d, std::int64_t m, double terms, bool modified,
                    bool overlapping);

// TOTDEV: b * T / tau - c for white, flicker and random-walk FM (T the record length, the
// handbook's fit); the OADEV value for phase noise.
double TotalDeviationEdf(int alpha, std::int64_t m, std::size_t points);

// The equivalent degrees of freedom of one estimate; NaN for TIE rms and MTIE, which have none.
double EquivalentDegreesOfFreedom(const TDeviationPoint& point, int alpha, std::size_t points);

}  // namespace zyn::stability
