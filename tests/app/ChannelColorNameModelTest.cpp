/*
 * Tests TChannelColorNameModel, which turns a counter's channel facts into the state of a
 * colour-and-name dialog: a caption, row counts for up to two grids, a width and a number of
 * visible rows, a selection-driven label and colour, and editable names. OpenCounter builds the
 * facts every test starts from: an open device 'B' reporting 8 QDM, 4 GTV and 3 data channels,
 * with a name on channel 1 of both tables. Each test varies those facts and drives the model with
 * Select, ChooseColor, SetName or CopyQdmNamesToGtv. It then checks the accessors and the tables,
 * flags and error fields that Ok returns.
 */
#include "app/ChannelColorNameModel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zyn {
namespace {

using Kind = TChannelColorNameSessionKind;

// The three counts differ (8, 4, 3), so each case shows which count the model picked for each
// grid; qdm and gtv choose which parts the counter reports.
TChannelColorNameFacts OpenCounter(bool qdm, bool gtv) {
  TChannelColorNameFacts facts;
  facts.Letter = 'B';
  facts.DeviceOpen = true;
  facts.HasQdmPart = qdm;
  facts.HasGtvPart = gtv;
  facts.QdmChannelCount = 8;
  facts.GtvChannelCount = 4;
  facts.DataChannelCount = 3;
  facts.Channels.SetName(1, "Maser");
  facts.GtvChannels.SetName(1, "PPS in");
  return facts;
}

// Width is 439 with one grid and 668 with two. In these cases the visible rows are never fewer
// than 6 and otherwise follow the larger grid (4 GTV rows give 6, 12 GTV rows give 12). A closed
// device shows 24 rows in both grids, and a count of 99 is cut to 24.
TEST(ChannelColorNameModelTest, LayoutFollowsTheSessionKindAndItsStoreCounts) {
  struct TCase {
    std::string What;
    TChannelColorNameFacts Facts;
    int FirstRows;
    int SecondRows;
    bool GtvOnly;
    int Width;
    int VisibleRows;
    std::string FirstName;
  };
  TChannelColorNameFacts closed = OpenCounter(true, true);
  closed.DeviceOpen = false;
  TChannelColorNameFacts sensor = OpenCounter(false, false);
  sensor.Kind = Kind::Sensor;
  TChannelColorNameFacts other = OpenCounter(true, false);
  other.Kind = Kind::Other;
  TChannelColorNameFacts many = OpenCounter(true, true);
  many.GtvChannelCount = 12;
  TChannelColorNameFacts tooMany = OpenCounter(true, false);
  tooMany.QdmChannelCount = 99;
  const std::vector<TCase> cases = {
      {"QDM only", OpenCounter(true, false), 8, 0, false, 439, 8, "Maser"},
      {"QDM and GTV", OpenCounter(true, true), 8, 4, false, 668, 8, "Maser"},
      {"GTV only", OpenCounter(false, true), 4, 0, true, 439, 6, "PPS in"},
      {"closed device", closed, 24, 24, false, 668, 24, "Maser"},
      {"sensor", sensor, 3, 0, false, 439, 6, "Maser"},
      {"other session", other, 0, 0, false, 439, 6, "Maser"},
      {"larger GTV grid", many, 8, 12, false, 668, 12, "Maser"},
      {"count beyond 24", tooMany, 24, 0, false, 439, 24, "Maser"},
  };
  for (const TCase& c : cases) {
    const TChannelColorNameModel model(c.Facts);
    EXPECT_EQ(model.Caption(), "[B] Channel Color and Name") << c.What;
    EXPECT_EQ(model.RowCount(1), c.FirstRows) << c.What;
    EXPECT_EQ(model.RowCount(2), c.SecondRows) << c.What;
    // The second grid counts as shown exactly when the dialog has the two-grid width.
    EXPECT_EQ(model.SecondGridShown(), c.Width == 668) << c.What;
    EXPECT_EQ(model.GTVonly(), c.GtvOnly) << c.What;
    EXPECT_EQ(model.DialogWidth(), c.Width) << c.What;
    EXPECT_EQ(model.VisibleRows(), c.VisibleRows) << c.What;
    // With no rows in grid 1 (the "other" session) the name must be empty. In GTV-only mode, row 1
    // of grid 1 carries the GTV name "PPS in".
    EXPECT_EQ(model.Name(1, 1), c.FirstRows > 0 ? c.FirstName : "") << c.What;
  }
}

// The label follows the selection across grids, and ChooseColor recolours only the selected cell:
// row 3 of grid 1 keeps its colour.
TEST(ChannelColorNameModelTest, SelectionSetsTheLabelAndTheColourBoxRecoloursAtOnce) {
  TChannelColorNameModel model(OpenCounter(true, true));
  EXPECT_EQ(model.ColorLabel(), "Select color for QDM channel 1");
  ASSERT_TRUE(model.Select(2, 3));
  EXPECT_EQ(model.SelectedGrid(), 2);
  EXPECT_EQ(model.ColorLabel(), "Select color for GTV channel 3");
  ASSERT_TRUE(model.ChooseColor(23));
  EXPECT_EQ(model.Color(2, 3), 0xFF00FFu);
  EXPECT_NE(model.Color(1, 3), 0xFF00FFu);
  // Outside the grid or the box nothing changes.
  EXPECT_FALSE(model.Select(2, 5));
  // Only grids 1 and 2 exist, and palette indices run from 0 to 23.
  EXPECT_FALSE(model.Select(3, 1));
  EXPECT_FALSE(model.ChooseColor(24));
  EXPECT_FALSE(model.ChooseColor(-1));
  // The refused calls above left the earlier selection and label in place.
  EXPECT_EQ(model.ColorLabel(), "Select color for GTV channel 3");
  ASSERT_TRUE(model.Select(1, 8));
  ASSERT_TRUE(model.ChooseColor(0));
  // Grid 1 row 8 now holds palette entry 0. SecondData exists because both parts are present, and
  // recolouring alone does not count as a name change.
  const TChannelColorNameResult result = model.Ok();
  ASSERT_EQ(result.Error, "");
  EXPECT_EQ(result.Data.Color(8), 0xFFC90Eu);
  ASSERT_TRUE(result.SecondData.has_value());
  EXPECT_EQ(result.SecondData->Color(3), 0xFF00FFu);
  EXPECT_FALSE(result.ChannelNameChanged);
}

// The dialog palette has 24 entries: palette index i maps to PaletteColor(0, i + 1), whose second
// argument starts at 1.
TEST(ChannelColorNameModelTest, PaletteIsTheChannelGridPaletteSixByFour) {
  EXPECT_EQ(TChannelColorNameModel::kPaletteColumns * TChannelColorNameModel::kPaletteRows, 24);
  for (int index = 0; index < 24; ++index) {
    EXPECT_EQ(TChannelColorNameModel::PaletteEntry(index), PaletteColor(0, index + 1));
  }
}

// With only a GTV part, grid 1 edits the GTV table and Ok returns that table as Data with no
// SecondData. Row 5 lies past the 4-row grid, so it keeps its default name "Channel_5".
TEST(ChannelColorNameModelTest, GtvOnlyCounterEditsTheGtvTable) {
  TChannelColorNameModel model(OpenCounter(false, true));
  EXPECT_EQ(model.ColorLabel(), "Select color for GTV channel 1");
  ASSERT_TRUE(model.SetName(1, 2, "Stop"));
  EXPECT_FALSE(model.SetName(1, 5, "beyond the grid"));
  const TChannelColorNameResult result = model.Ok();
  EXPECT_TRUE(result.GTVonly);
  EXPECT_FALSE(result.SecondData.has_value());
  EXPECT_EQ(result.Data.Name(1), "PPS in");
  EXPECT_EQ(result.Data.Name(2), "Stop");
  EXPECT_EQ(result.Data.Name(5), "Channel_5");
  EXPECT_EQ(result.Data.Color(1), PaletteColor(3, 1));
  EXPECT_TRUE(result.ChannelNameChanged);
}

// Setting the name a channel already has ("Maser") is no change, while clearing a name to "" is
// one.
TEST(ChannelColorNameModelTest, OkReportsAnyChangedNameInEitherGrid) {
  struct TCase {
    int Grid;
    int Row;
    std::string Name;
    bool Changed;
  } cases[] = {
      {1, 1, "Maser", false},
      {1, 1, "H-Maser", true},
      {2, 4, "Start", true},
      {1, 8, "", true},
  };
  for (const TCase& c : cases) {
    TChannelColorNameModel model(OpenCounter(true, true));
    ASSERT_TRUE(model.SetName(c.Grid, c.Row, c.Name));
    const TChannelColorNameResult result = model.Ok();
    EXPECT_EQ(result.ChannelNameChanged, c.Changed) << c.Name;
    // The check reads back whichever table the edited grid maps to.
    const TQV_ChannelData& table = c.Grid == 1 ? result.Data : *result.SecondData;
    EXPECT_EQ(table.Name(c.Row), c.Name);
  }
}

// CopyQdmNamesToGtv copies the QDM grid names row by row into the 4 GTV rows. So GTV row 4 gets
// QDM row 4's default name "Channel_4", and the GTV table's original "PPS in" is replaced.
TEST(ChannelColorNameModelTest, LikeQdmCopiesTheQdmNamesIntoTheGtvRows) {
  TChannelColorNameModel model(OpenCounter(true, true));
  ASSERT_TRUE(model.SetName(1, 2, "Cs clock"));
  model.CopyQdmNamesToGtv();
  EXPECT_EQ(model.Name(2, 1), "Maser");
  EXPECT_EQ(model.Name(2, 2), "Cs clock");
  const TChannelColorNameResult result = model.Ok();
  ASSERT_TRUE(result.SecondData.has_value());
  EXPECT_EQ(result.SecondData->Name(4), "Channel_4");
  // Channels past the GTV grid keep their names.
  EXPECT_EQ(result.SecondData->Name(5), "Channel_5");
  EXPECT_EQ(result.Data.Name(2), "Cs clock");
  EXPECT_TRUE(result.ChannelNameChanged);
}

// Ok refuses tab, CR/LF, NUL, DEL and the ", " separator. It reports the grid and row of the bad
// cell and words the error with "Channel <row>" whichever grid it is in. A refused Ok reports no
// name change.
TEST(ChannelColorNameModelTest, AnUnstorableNameIsRefusedWithItsGridAndRow) {
  struct TCase {
    int Grid;
    int Row;
    std::string Name;
    std::string Error;
  } cases[] = {
      {1, 3, "A\tB", "Channel 3: Invalid character in Name"},
      {1, 1, "line\r\nbreak", "Channel 1: Invalid character in Name"},
      {2, 4, std::string("nul\0", 4), "Channel 4: Invalid character in Name"},
      {2, 2, "del\x7f", "Channel 2: Invalid character in Name"},
      // The stored list is separated by ", ": later names would shift.
      {1, 2, "Maser, north", "Channel 2: Invalid character in Name"},
  };
  for (const TCase& c : cases) {
    TChannelColorNameModel model(OpenCounter(true, true));
    ASSERT_TRUE(model.SetName(c.Grid, c.Row, c.Name));
    const TChannelColorNameResult result = model.Ok();
    EXPECT_EQ(result.Error, c.Error);
    EXPECT_EQ(result.ErrorGrid, c.Grid);
    EXPECT_EQ(result.ErrorRow, c.Row);
    EXPECT_FALSE(result.ChannelNameChanged);
  }
  // Non-ASCII text is a name like any other; a stored name past the grid cannot be edited and
  // so does not block "Ok".
  TChannelColorNameFacts facts = OpenCounter(true, false);
  // Channel 20 lies past the 8-row QDM grid, so this stored newline is never checked by Ok.
  facts.Channels.SetName(20, "old\nname");
  TChannelColorNameModel model(facts);
  // The UTF-8 bytes pass the character check, because only control characters and the separator
  // are refused.
  ASSERT_TRUE(model.SetName(1, 1, "Wasserstoff-Maser \xC3\xA4"));
  const TChannelColorNameResult result = model.Ok();
  EXPECT_EQ(result.Error, "");
  EXPECT_EQ(result.Data.Name(20), "old\nname");
}

}  // namespace
}  // namespace zyn
