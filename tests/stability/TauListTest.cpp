/*
 * Checks AveragingFactors, which turns a ladder choice and a largest factor into a list of
 * averaging factors. Also checks ParseTauChoice, which reads a ladder name or comma-separated taus
 * in seconds and turns the taus into factors of tau0, and the exact error texts it returns.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "stability/TauList.h"

namespace zyn::stability {
namespace {

using TFactors = std::vector<std::int64_t>;

TEST(TauListTest, LaddersUpToTheLimit) {
  EXPECT_EQ(AveragingFactors({TTauLadder::Octave, {}}, 100), (TFactors{1, 2, 4, 8, 16, 32, 64}));
  EXPECT_EQ(AveragingFactors({TTauLadder::Decade, {}}, 100), (TFactors{1, 2, 5, 10, 20, 50, 100}));
  // The decade ladder steps 1, 2, 5 in each decade; the last step not above 1999999 is 1000000.
  EXPECT_EQ(AveragingFactors({TTauLadder::Decade, {}}, 1999999).back(), 1000000);
  EXPECT_EQ(AveragingFactors({TTauLadder::All, {}}, 5), (TFactors{1, 2, 3, 4, 5}));
  // Listed factors above the limit, here 50 > 10, are dropped, and a limit of 0 leaves nothing.
  EXPECT_EQ(AveragingFactors({TTauLadder::Listed, {1, 7, 50}}, 10), (TFactors{1, 7}));
  EXPECT_TRUE(AveragingFactors({TTauLadder::Octave, {}}, 0).empty());
}

TEST(TauListTest, ParsesLaddersAndListsInSeconds) {
  const struct {
    const char* Text;
    double Tau0;
    TTauLadder Ladder;
    TFactors Listed;
  } cases[] = {
      {"octave", 1.0, TTauLadder::Octave, {}},
      {" DECADE ", 1.0, TTauLadder::Decade, {}},
      {"all", 0.1, TTauLadder::All, {}},
      {"1,10,100", 1.0, TTauLadder::Listed, {1, 10, 100}},
      {"0.3, 0.1,0.3", 0.1, TTauLadder::Listed, {1, 3}},
      {"2e3", 0.001, TTauLadder::Listed, {2000000}},
  };
  // Listed taus are divided by tau0, sorted and deduplicated: "0.3, 0.1,0.3" with tau0 0.1 gives 1
  // and 3, and "2e3" over 0.001 gives 2000000. Ladder names ignore case and surrounding spaces.
  for (const auto& c : cases) {
    std::string error;
    const std::optional<TTauChoice> choice = ParseTauChoice(c.Text, c.Tau0, error);
    ASSERT_TRUE(choice) << c.Text << ": " << error;
    EXPECT_EQ(choice->Ladder, c.Ladder) << c.Text;
    EXPECT_EQ(choice->Listed, c.Listed) << c.Text;
  }
}

TEST(TauListTest, NamesWhatItCannotUse) {
  const struct {
    const char* Text;
    const char* Error;
  } cases[] = {
      {"0.15", "tau 0.15 is not a whole multiple of tau0 0.1"},
      {"0.05", "tau 0.05 is not a whole multiple of tau0 0.1"},
      {"1,abc", "tau 'abc' is not a positive number"},
      {"1,,2", "tau '' is not a positive number"},
      {"-1", "tau '-1' is not a positive number"},
      {"", "tau '' is not a positive number"},
      {"1e300", "tau 1e300 is not a whole multiple of tau0 0.1"},
  };
  // Text that is not a positive number is quoted as typed, empty fields included. A number off the
  // tau0 grid is printed unquoted, and 1e300 is reported as off the grid.
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(ParseTauChoice(c.Text, 0.1, error)) << c.Text;
    EXPECT_EQ(error, c.Error);
  }
}

}  // namespace
}  // namespace zyn::stability
