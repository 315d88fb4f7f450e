/*
 * Checks the digital input name model: it holds a name for every board and bit, shows one board at
 * a time through four grids of eight rows, keeps edits across board changes, and on Ok returns all
 * boards or the first name that cannot be stored.
 */
#include "app/DigitalInputNameModel.h"

#include <gtest/gtest.h>

#include <string>

namespace zyn {
namespace {

// Names each input "B<board>_<bit>", so any read shows which board and bit it came from.
TDigitalInputNameFacts NamedInputs() {
  TDigitalInputNameFacts facts;
  for (int board = 1; board <= kDigitalInputBoardCount; ++board) {
    for (int bit = 0; bit < kDigitalInputsPerBoard; ++bit) {
      facts.Names[static_cast<std::size_t>(board - 1)][static_cast<std::size_t>(bit)] =
          "B" + std::to_string(board) + "_" + std::to_string(bit);
    }
  }
  return facts;
}

TEST(DigitalInputNameModelTest, FourGridsShowTheEightInputsOfTheirRangeOnTheSelectedBoard) {
  // Bit is grid times 8 plus row, so grid 2 row 3 gives 19; a grid outside 0 to 3 or a row outside
  // 0 to 7 gives -1, and Name then returns empty.
  const struct {
    int Grid;
    int Row;
    int Bit;
  } cases[] = {{0, 0, 0},  {0, 7, 7},   {1, 0, 8},  {2, 3, 19}, {3, 7, 31},
               {4, 0, -1}, {-1, 0, -1}, {0, 8, -1}, {3, -1, -1}};
  TDigitalInputNameModel model(NamedInputs());
  ASSERT_TRUE(model.SelectBoard(3));
  for (const auto& c : cases) {
    EXPECT_EQ(TDigitalInputNameModel::BitOf(c.Grid, c.Row), c.Bit) << c.Grid << "/" << c.Row;
    EXPECT_EQ(model.Name(c.Grid, c.Row), c.Bit < 0 ? "" : "B3_" + std::to_string(c.Bit));
  }
}

TEST(DigitalInputNameModelTest, EditsSurviveABoardChangeAndOkReturnsAllBoards) {
  TDigitalInputNameModel model(NamedInputs());
  // Board 1 is selected from construction.
  EXPECT_EQ(model.SelectedBoard(), 1);
  ASSERT_TRUE(model.SetName(0, 1, "Door"));
  ASSERT_TRUE(model.SelectBoard(4));
  ASSERT_TRUE(model.SetName(3, 7, "Alarm relay"));
  // Grid 4 lies outside the four grids.
  EXPECT_FALSE(model.SetName(4, 0, "outside"));
  EXPECT_FALSE(model.SelectBoard(0));
  // Boards run 1 to 4; 0 and 5 are refused and the selection stays on 4.
  EXPECT_FALSE(model.SelectBoard(5));
  EXPECT_EQ(model.SelectedBoard(), 4);
  ASSERT_TRUE(model.SelectBoard(1));
  EXPECT_EQ(model.Name(0, 1), "Door");
  const TDigitalInputNameResult result = model.Ok();
  ASSERT_EQ(result.Error, "");
  EXPECT_EQ(result.Names[0][1], "Door");
  // Result arrays are indexed from board 0, so board 4 grid 3 row 7 is Names[3][31].
  EXPECT_EQ(result.Names[3][31], "Alarm relay");
  EXPECT_EQ(result.Names[1][5], "B2_5");
}

// A control character, or the stored list's separator ", " (the names after it would shift).
TEST(DigitalInputNameModelTest, AnUnstorableNameIsRefusedWithBoardAndBit) {
  const struct {
    int Board;
    int Grid;
    int Row;
    std::string Name;
    std::string Error;
    int Bit;
  } cases[] = {
      {1, 0, 0, "a\nb", "FDI 1 Bit 0: Invalid character in Name", 0},
      {2, 2, 5, "tab\there", "FDI 2 Bit 21: Invalid character in Name", 21},
      {4, 3, 7, "\x1b", "FDI 4 Bit 31: Invalid character in Name", 31},
      {3, 1, 2, "Door, north", "FDI 3 Bit 10: Invalid character in Name", 10},
  };
  for (const auto& c : cases) {
    TDigitalInputNameModel model(NamedInputs());
    ASSERT_TRUE(model.SelectBoard(c.Board));
    // SetName takes the bad name; only Ok checks it and reports the board and the bit computed
    // from grid and row.
    ASSERT_TRUE(model.SetName(c.Grid, c.Row, c.Name));
    const TDigitalInputNameResult result = model.Ok();
    EXPECT_EQ(result.Error, c.Error);
    EXPECT_EQ(result.ErrorBoard, c.Board);
    EXPECT_EQ(result.ErrorBit, c.Bit);
  }
}

}  // namespace
}  // namespace zyn
