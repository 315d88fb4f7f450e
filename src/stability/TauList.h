#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zyn::stability {

// Octave: 1, 2, 4, 8, ... Decade: 1, 2, 5, 10, 20, 50, ... (the ladder of the live Allan
// windows). All: every factor. Listed: the factors the user named.
enum class TTauLadder { Octave, Decade, All, Listed };

struct TTauChoice {
  TTauLadder Ladder = TTauLadder::Octave;
  std::vector<std::int64_t> Listed;
};

// "octave", "decade", "all", or taus in seconds separated by ',' (each a whole multiple of
// tau0). Nothing, with the reason in `error`, for anything else.
std::optional<TTauChoice> ParseTauChoice(std::string_view text, double tau0, std::string& error);

// The factors of `ms` from 1 up to maxM, ascending, each once.
std::vector<std::int64_t> AscendingFactors(std::span<const std::int64_t> ms, std::int64_t maxM);

// The averaging factors of the choice from 1 up to maxM, ascending.
std::vector<std::int64_t> AveragingFactors(const TTauChoice& choice, std::int64_t maxM);

}  // namespace zyn::stability
