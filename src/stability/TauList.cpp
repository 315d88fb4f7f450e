/*
 * Turns a tau choice into averaging factors. The choice is either a named ladder or a
 * comma-separated list of taus. A ladder is generated rung by rung up to a limit. Each listed tau
 * must be a whole multiple of tau0 and is kept as that multiple. Lists are sorted and cleared of
 * duplicates. AveragingFactors then clips either kind to the largest factor a caller allows.
 */
#include "stability/TauList.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <limits>

#include "base/NumberFormat.h"
#include "base/Text.h"
#include "stability/NameTable.h"

namespace zyn::stability {

namespace {

// Within this share a tau counts as a whole multiple of tau0 (0.3 / 0.1 is 2.9999999999999996).
constexpr double kMultipleTolerance = 1e-9;
// No averaging factor beyond what a series in memory could have.
constexpr double kLargestFactor = 1e15;

constexpr std::array<TNamed<TTauLadder>, 3> kLadderNames = {{
    {"octave", TTauLadder::Octave},
    {"decade", TTauLadder::Decade},
    {"all", TTauLadder::All},
}};

// The next rung: doubling, or 1-2-5 within each decade.
std::int64_t NextRung(TTauLadder ladder, std::int64_t m) {
  // For the decade ladder: 1 goes to 2, 2 to 5 and 5 to 10. Any other value goes to the next power
  // of ten: 30 has decade 10 and mantissa 3, so it goes to 100.
  if (ladder == TTauLadder::All) return m + 1;
  if (ladder == TTauLadder::Octave) return 2 * m;
  std::int64_t decade = 1;
  while (decade * 10 <= m) decade *= 10;
  const std::int64_t mantissa = m / decade;
  return mantissa == 1 ? 2 * decade : mantissa == 2 ? 5 * decade : 10 * decade;
}

std::optional<std::int64_t> FactorOfTau(std::string_view text, double tau0, std::string& error) {
  const std::optional<double> tau = ParseDouble(text);
  if (!tau || !std::isfinite(*tau) || *tau <= 0.0) {
    error = "tau '" + std::string(text) + "' is not a positive number";
    return std::nullopt;
  }
  const double ratio = *tau / tau0;
  const double whole = std::round(ratio);
  // The tolerance scales with the multiple. For tau0 0.1 and tau 0.3 the ratio is
  // 2.9999999999999996, which is within 3e-9 of 3, so it gives 3. For tau 0.25 the ratio 2.5
  // rounds to 3 but is 0.5 off, so it is rejected. A tau of 0.04 rounds to 0 and is rejected as
  // below 1.
  if (whole < 1.0 || whole > kLargestFactor ||
      std::abs(ratio - whole) > kMultipleTolerance * whole) {
    error = "tau " + std::string(TrimBlanksAndControls(text)) +
            " is not a whole multiple of tau0 " + FormatGeneral(tau0);
    return std::nullopt;
  }
  return static_cast<std::int64_t>(whole);
}

}  // namespace

std::optional<TTauChoice> ParseTauChoice(std::string_view text, double tau0, std::string& error) {
  const std::string_view trimmed = TrimBlanksAndControls(text);
  // A ladder name wins. Any other text is read as a list of taus.
  if (const auto* ladder = FindByName(kLadderNames, trimmed)) return TTauChoice{ladder->Value, {}};
  TTauChoice choice{TTauLadder::Listed, {}};
  std::size_t start = 0;
  // The loop runs while start <= size, so the text after the last comma is parsed too, even an
  // empty one after a trailing comma.
  while (start <= trimmed.size()) {
    // When there is no further comma, find returns npos and min turns it into the end of the text.
    const std::size_t comma = std::min(trimmed.find(',', start), trimmed.size());
    const std::optional<std::int64_t> m =
        FactorOfTau(trimmed.substr(start, comma - start), tau0, error);
    if (!m) return std::nullopt;
    choice.Listed.push_back(*m);
    start = comma + 1;
  }
  // No upper limit is applied here; each deviation's own limit is applied later in
  // AveragingFactors.
  choice.Listed = AscendingFactors(choice.Listed, std::numeric_limits<std::int64_t>::max());
  return choice;
}

std::vector<std::int64_t> AscendingFactors(std::span<const std::int64_t> ms, std::int64_t maxM) {
  std::vector<std::int64_t> factors;
  // Factors below 1 or above maxM are dropped.
  std::copy_if(ms.begin(), ms.end(), std::back_inserter(factors),
               [maxM](std::int64_t m) { return m >= 1 && m <= maxM; });
  std::sort(factors.begin(), factors.end());
  factors.erase(std::unique(factors.begin(), factors.end()), factors.end());
  return factors;
}

std::vector<std::int64_t> AveragingFactors(const TTauChoice& choice, std::int64_t maxM) {
  if (choice.Ladder == TTauLadder::Listed) return AscendingFactors(choice.Listed, maxM);
  std::vector<std::int64_t> factors;
  // The ladder stops at the first rung above maxM, so a maxM below 1 gives no factors.
  for (std::int64_t m = 1; m <= maxM; m = NextRung(choice.Ladder, m)) factors.push_back(m);
  return factors;
}

}  // namespace zyn::stability
