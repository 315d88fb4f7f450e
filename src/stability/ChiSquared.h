#pragma once

namespace zyn::stability {

// P(a, x), the regularised lower incomplete gamma function, for a > 0 and x >= 0; NaN outside.
double RegularizedGammaP(double a, double x);

// The p-quantile of the chi-squared distribution with `dof` degrees of freedom (any positive
// real, as equivalent degrees of freedom are); NaN for p outside (0, 1) or dof <= 0.
double ChiSquaredQuantile(double p, double dof);

}  // namespace zyn::stability
