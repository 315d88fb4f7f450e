/*
 * Checks the model for choosing a session whose digital inputs are viewed: from session facts it
 * offers only counters with at least one input card, selects the first, and reports that session's
 * index and strip color.
 */
#include "app/FDIViewSelectionModel.h"

#include <gtest/gtest.h>

#include <vector>

namespace zyn {
namespace {

// Only C and D qualify: A has no cards and B is not a counter.
std::vector<TFDIViewSessionFacts> MixedSessions() {
  return {
      {.SessionIndex = 0,
       .Letter = 'A',
       .FriendlyName = "Maser",
       .Counter = true,
       .FDICardCount = 0,
       .Color = 0x111111},
      {.SessionIndex = 1,
       .Letter = 'B',
       .FriendlyName = "",
       .Counter = false,
       .FDICardCount = 2,
       .Color = 0x222222},
      {.SessionIndex = 2,
       .Letter = 'C',
       .FriendlyName = "",
       .Counter = true,
       .FDICardCount = 1,
       .Color = 0x333333},
      {.SessionIndex = 3,
       .Letter = 'D',
       .FriendlyName = "GPS",
       .Counter = true,
       .FDICardCount = 8,
       .Color = 0x444444},
  };
}

TEST(FDIViewSelectionModelTest, OffersCounterSessionsWithCardsAndChoosesTheFirst) {
  TFDIViewSelectionModel model;
  const auto sessions = MixedSessions();
  model.UpdateSessionList(sessions);
  EXPECT_EQ(model.SessionTexts(), (std::vector<std::string>{"C", "D: GPS"}));
  EXPECT_EQ(model.SelectedRow(), 0);
  EXPECT_EQ(model.ChosenSessionIndex(), 2);
  EXPECT_EQ(model.StripColor(), TColor{0x333333});
  EXPECT_TRUE(model.OkEnabled());

  EXPECT_TRUE(model.SelectRow(1));
  EXPECT_EQ(model.ChosenSessionIndex(), 3);
  EXPECT_EQ(model.StripColor(), TColor{0x444444});
  // Rows -1 and 2 lie outside the two offered rows, so the choice stays on D.
  for (const int row : {-1, 2}) {
    EXPECT_FALSE(model.SelectRow(row));
    EXPECT_EQ(model.ChosenSessionIndex(), 3);
  }

  // A new opening starts at the first offered session again.
  model.UpdateSessionList(sessions);
  EXPECT_EQ(model.ChosenSessionIndex(), 2);
}

TEST(FDIViewSelectionModelTest, NoFittingSessionOffersNothingWithButtonFaceStrip) {
  auto sessions = MixedSessions();
  // Keeps only A and B, neither of which qualifies.
  sessions.erase(sessions.begin() + 2, sessions.end());
  TFDIViewSelectionModel model;
  // Loading the full list first shows that a later update clears the earlier choice.
  model.UpdateSessionList(MixedSessions());
  model.UpdateSessionList(sessions);
  EXPECT_TRUE(model.SessionTexts().empty());
  EXPECT_EQ(model.SelectedRow(), -1);
  EXPECT_EQ(model.ChosenSessionIndex(), -1);
  // With nothing chosen StripColor holds no value at all rather than some color.
  EXPECT_FALSE(model.StripColor().has_value());
  EXPECT_FALSE(model.OkEnabled());
  EXPECT_FALSE(model.SelectRow(0));
}

}  // namespace
}  // namespace zyn
