/*
 * Tests for the channel grid control. They cover how the visible mask, orientation and fixed
 * counts map cells to channels, and how the client size sets the column count, row count and cell
 * size. They also cover the look of each cell, how a press and release on one cell changes the
 * enabled, persist and selected state for each click action, and saving the view keys. The
 * GridTest fixture turns every grid event, including Beep, into a line of text and checks the
 * sender. Tests can then compare the exact sequence of events a call caused.
 */
#include "data/QV_ChannelGrid.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/ZYNSettings.h"
#include "support/TempFolder.h"

namespace zyn {
namespace {

// A grid whose events land in a list of texts.
class GridTest : public testing::Test {
 protected:
  // The handlers are attached before each test body runs, so every event the body causes is
  // recorded in order.
  void SetUp() override {
    FGrid.SetOnChannelEnabled([this](TQV_ChannelGrid* sender, int k, bool value) {
      Record(sender, "Enabled " + std::to_string(k) + (value ? " on" : " off"));
    });
    FGrid.SetOnPersistEnabled([this](TQV_ChannelGrid* sender, int k, bool value) {
      Record(sender, "Persist " + std::to_string(k) + (value ? " on" : " off"));
    });
    FGrid.SetOnChannelSelected([this](TQV_ChannelGrid* sender, int k, bool value) {
      Record(sender, "Selected " + std::to_string(k) + (value ? " on" : " off"));
    });
    FGrid.SetOnDimChanged([this](TQV_ChannelGrid* sender) { Record(sender, "Dim"); });
    FGrid.SetBeep([this] { FEvents.push_back("Beep"); });
  }

  void Record(TQV_ChannelGrid* sender, std::string text) {
    // An event reporting another sender is stored as "wrong sender", which then fails any sequence
    // comparison.
    FEvents.push_back(sender == &FGrid ? std::move(text) : "wrong sender");
  }

  // Press and release on the cell of channel position (column, row).
  void Click(int column, int row) {
    // The pitch is one cell plus one grid line. Offsets 3 and 5 stay inside the same cell as long
    // as the cell is wider than 5, so press and release hit one channel.
    const int pitch = FGrid.CellSize() + FGrid.LineWidth();
    FGrid.MouseDown(column * pitch + 3, row * pitch + 3);
    FGrid.MouseUp(column * pitch + 5, row * pitch + 5);
  }

  TQV_ChannelGrid FGrid;
  std::vector<std::string> FEvents;
};

// ---- visible channels and layout --------------------------------------------------------------

TEST_F(GridTest, HiddenChannelsAreSkipped) {
  FGrid.SetMaxChannels(4);
  // Mask bit k stands for channel k+1, so 0x5 shows channels 1 and 3. Column 2 then holds no
  // channel and GetIndex returns 0.
  FGrid.SetVisibleMask(0x5);
  EXPECT_EQ(FGrid.VisibleCount(), 2);
  EXPECT_EQ(FGrid.ColCount(), 2);
  EXPECT_EQ(FGrid.GetIndex(0, 0), 1);
  EXPECT_EQ(FGrid.GetIndex(1, 0), 3);
  EXPECT_EQ(FGrid.GetIndex(2, 0), 0);
  // Channels above the maximum do not count, whatever the mask.
  FGrid.SetVisibleMask(0xFFFFFF);
  EXPECT_EQ(FGrid.VisibleCount(), 4);
}

TEST_F(GridTest, ColumnByColumnFilling) {
  // In a fixed column-by-column layout with 3 rows, 8 channels fill columns from top to bottom:
  // 1..3, 4..6, 7..8. So the column count is ceil(8/3)=3 and cell (2,2) is empty.
  FGrid.SetOrientation(coFixed);
  FGrid.SetHorizontal(false);
  FGrid.SetRowCount(3);
  FGrid.SetMaxChannels(8);
  EXPECT_EQ(FGrid.ColCount(), 3);
  EXPECT_EQ(FGrid.GetIndex(0, 2), 3);
  EXPECT_EQ(FGrid.GetIndex(1, 0), 4);
  EXPECT_EQ(FGrid.GetIndex(2, 1), 8);
  EXPECT_EQ(FGrid.GetIndex(2, 2), 0);
}

// One layout scenario: the settings applied to a fresh grid, the client size given to Resize, and
// the counts and cell size the grid must choose.
struct LayoutCase {
  const char* Name;
  TQV_ChannelOrientation Orientation;
  bool Horizontal;
  int FixedCount;  // columns (row by row) or rows (column by column) of a fixed layout
  std::uint32_t Mask;
  int Width;
  int Height;
  int Columns;
  int Rows;
  int Cell;
};

// In OneRowFits, 24 cells of 20 plus their grid lines fill exactly the 504-pixel width. With mask
// 0, the grid still keeps at least one cell, or one row of the fixed columns.
const LayoutCase kLayoutCases[] = {
    {"OneRowFits", coHorizontal, true, 1, 0xFFFFFF, 504, 20, 24, 1, 20},
    {"TwoRowsWhenNarrow", coHorizontal, true, 1, 0xFFFFFF, 300, 40, 12, 2, 14},
    {"OneColumnFits", coVertical, true, 1, 0x3F, 30, 200, 1, 6, 30},
    {"TwoColumnsWhenLow", coVertical, true, 1, 0x3F, 30, 60, 2, 3, 14},
    {"FixedColumns", coFixed, true, 4, 0x3FF, 100, 100, 4, 3, 24},
    {"FixedRows", coFixed, false, 2, 0x1F, 90, 40, 3, 2, 19},
    {"NothingVisible", coHorizontal, true, 1, 0, 50, 30, 1, 1, 30},
    {"NothingVisibleFixed", coFixed, true, 3, 0, 50, 30, 3, 1, 15},
};

class GridLayoutTest : public testing::TestWithParam<LayoutCase> {};

TEST_P(GridLayoutTest, CellsFollowTheClientArea) {
  const LayoutCase& c = GetParam();
  TQV_ChannelGrid grid;
  grid.SetOrientation(c.Orientation);
  grid.SetHorizontal(c.Horizontal);
  // The fixed count goes to SetColCount for row-by-row filling and to SetRowCount for
  // column-by-column filling, matching the FixedCount comment.
  if (c.Horizontal) {
    grid.SetColCount(c.FixedCount);
  } else {
    grid.SetRowCount(c.FixedCount);
  }
  grid.SetVisibleMask(c.Mask);
  grid.Resize(c.Width, c.Height);
  EXPECT_EQ(grid.ColCount(), c.Columns);
  EXPECT_EQ(grid.RowCount(), c.Rows);
  EXPECT_EQ(grid.CellSize(), c.Cell);
  // With nothing visible, the remaining cell shows the hidden fill instead of a channel.
  if (c.Mask == 0) {
    EXPECT_EQ(grid.CellStyle(0, 0).Fill, TQV_ChannelGrid::kHiddenFill);
  }
}

// The Name field becomes the suffix of each generated test name.
INSTANTIATE_TEST_SUITE_P(Orientations, GridLayoutTest, testing::ValuesIn(kLayoutCases),
                         [](const testing::TestParamInfo<LayoutCase>& p) { return p.param.Name; });

// The first mask cuts 24 channels to 4 and raises Dim. The repeat, the resize and 0xF0 (also 4
// channels) leave the counts as they are. 0x7 drops to 3 channels and raises Dim again.
TEST_F(GridTest, DimensionEventOnlyWhenTheCountsChange) {
  FGrid.SetVisibleMask(0xF);
  FGrid.SetVisibleMask(0xF);
  FGrid.Resize(500, 20);
  FGrid.SetVisibleMask(0xF0);
  FGrid.SetVisibleMask(0x7);
  EXPECT_EQ(FEvents, (std::vector<std::string>{"Dim", "Dim"}));
}

// Windows set the channel count on every display tick.
TEST_F(GridTest, TheSameChannelCountRepaintsNothing) {
  FGrid.SetMaxChannels(8);
  int repaints = 0;
  // The repaint hook is attached only after the first SetMaxChannels, so it counts only the later
  // calls.
  FGrid.SetOnRepaint([&repaints](TQV_ChannelGrid*) { ++repaints; });
  FGrid.SetMaxChannels(8);
  EXPECT_EQ(repaints, 0);
  FGrid.SetMaxChannels(6);
  EXPECT_EQ(repaints, 1);
  EXPECT_EQ(FGrid.MaxChannels(), 6);
}

// A size of 10 is raised to the minimum of 14. Each accepted size asks for columns*(cell+1)+4 by
// (cell+1)+4, which is 67 by 25 for three cells of 20. The handler passes back the area without
// the 4.
TEST_F(GridTest, CellSizeHasAMinimumAndAsksForItsSize) {
  std::vector<std::pair<int, int>> requests;
  FGrid.SetOnResizeRequest([&](int width, int height) {
    requests.emplace_back(width, height);
    FGrid.Resize(width - 4, height - 4);  // the control's answer is no user's resize
  });
  FGrid.SetMaxChannels(3);
  FGrid.SetCellSize(10);
  EXPECT_EQ(FGrid.CellSize(), 14);
  FGrid.SetCellSize(20);
  EXPECT_EQ(FGrid.CellSize(), 20);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1], std::make_pair(3 * 21 + 4, 21 + 4));

  // With KeepSize set, a resize leaves the cell size alone. Without it, one row of 3 cells in 600
  // by 100 grows the cells to the height, 100.
  FGrid.SetKeepSize(true);
  FGrid.Resize(600, 100);
  EXPECT_EQ(FGrid.CellSize(), 20);
  FGrid.SetKeepSize(false);
  FGrid.Resize(600, 100);
  EXPECT_EQ(FGrid.CellSize(), 100);
}

// The default cell is 14 with a pitch of 15, and each cell owns its trailing line: x 14 still maps
// to column 0 and x 15 to column 1. x 30 is past both columns and y 15 is past the only row.
TEST_F(GridTest, PointsMapToCellsIncludingTheirLine) {
  FGrid.SetMaxChannels(2);
  EXPECT_EQ(FGrid.CellAt(14, 0), (TQV_GridCell{0, 0}));
  EXPECT_EQ(FGrid.CellAt(15, 14), (TQV_GridCell{1, 0}));
  EXPECT_TRUE(FGrid.CellAt(30, 0).IsNone());
  EXPECT_TRUE(FGrid.CellAt(0, 15).IsNone());
  EXPECT_TRUE(FGrid.CellAt(-1, 0).IsNone());
}

// ---- cell look ------------------------------------------------------------------------------

TEST_F(GridTest, CellLookFollowsStateAndSelection) {
  // With at most 5 channels and mask 0xF, four cells are shown. Channel 3's dark fill gets white
  // text, as ChannelTextColor gives, and its persist flag shows the persist sign. An unselected
  // cell has a white frame of width 1.
  TQV_ChannelData table;
  table.SetColor(1, 0x0000FF);  // the first selection colour
  table.SetColor(2, 0x0080FF);
  table.SetColor(3, 0x3F3F3F);
  table.SetEnabled(4, false);
  table.SetPersist(3, true);
  table.SetMaxChannels(5);
  FGrid.InitChannels(table);
  FGrid.SetVisibleMask(0xF);

  const TQV_CellStyle enabled = FGrid.CellStyle(2, 0);
  EXPECT_EQ(enabled.Channel, 3);
  EXPECT_EQ(enabled.Fill, 0x3F3F3Fu);
  EXPECT_EQ(enabled.Text, 0xFFFFFFu);
  EXPECT_FALSE(enabled.Bold);
  EXPECT_EQ(enabled.Label, "3");
  EXPECT_TRUE(enabled.PersistSign);
  EXPECT_EQ(enabled.Frame, 0xFFFFFFu);
  EXPECT_EQ(enabled.FrameWidth, 1);

  // A disabled cell drops its own colour for fixed disabled colours and bold text.
  const TQV_CellStyle disabled = FGrid.CellStyle(3, 0);
  EXPECT_EQ(disabled.Fill, TQV_ChannelGrid::kDisabledFill);
  EXPECT_EQ(disabled.Text, TQV_ChannelGrid::kDisabledText);
  EXPECT_TRUE(disabled.Bold);

  struct Selection {
    int Channel;
    TColor Frame;
  };
  // A selected cell gets a frame of width 4. Channels 1 and 2 are framed in the second selection
  // colour, and channels 3 and 4 in the first.
  for (const Selection& s : {Selection{1, 0x00FFFF}, Selection{2, 0x00FFFF}, Selection{3, 0x0000FF},
                             Selection{4, 0x0000FF}}) {
    FGrid.SetSelectedChannel(s.Channel);
    const TQV_CellStyle style = FGrid.CellStyle(s.Channel - 1, 0);
    EXPECT_EQ(style.Frame, s.Frame) << s.Channel;
    EXPECT_EQ(style.FrameWidth, 4) << s.Channel;
  }

  // Without a click action, the cells show no label.
  FGrid.SetMouseClickAction(mcaNone);
  EXPECT_EQ(FGrid.CellStyle(0, 0).Label, "");
}

// -1 means no selected channel with a border drawn. Setting -1 a second time raises no event,
// while a change to 2 removes the border.
TEST_F(GridTest, NoSelectionWithBorder) {
  FGrid.SetSelectedChannel(-1);
  EXPECT_TRUE(FGrid.DrawBorder());
  FGrid.SetSelectedChannel(-1);
  FGrid.SetSelectedChannel(2);
  EXPECT_FALSE(FGrid.DrawBorder());
  EXPECT_EQ(FEvents, (std::vector<std::string>{"Selected -1 on", "Selected 2 on"}));
}

// ---- clicks ---------------------------------------------------------------------------------

struct ClickCase {
  // One click scenario: the click action and the state of channel 1 and the selection before and
  // after a click on channel 1.
  const char* Name;
  TQV_ChannelMouseClickAction Action;
  bool Enabled;
  bool Persist;
  int Selected;
  // After a click on channel 1.
  bool EnabledAfter;
  bool PersistAfter;
  int SelectedAfter;
};

// With mcaSelectedToggleEnabled, a disabled channel is switched on and the selection is left
// alone. An enabled channel that is selected, or with selection 0 or -1, is switched off and the
// selection becomes 0. An enabled channel while another is selected becomes the selection instead.
// mcaToggleEnabledPersist cycles disabled, enabled, persistent and back to disabled.
const ClickCase kClickCases[] = {
    {"ToggleEnabledOff", mcaToggleEnabled, true, false, 0, false, false, 0},
    {"ToggleEnabledOn", mcaToggleEnabled, false, false, 0, true, false, 0},
    {"TogglePersistOn", mcaTogglePersist, true, false, 0, true, true, 0},
    {"TogglePersistOff", mcaTogglePersist, true, true, 0, true, false, 0},
    {"NoPersistWhenDisabled", mcaTogglePersist, false, false, 0, false, false, 0},
    {"SelectedEnablesDisabled", mcaSelectedToggleEnabled, false, false, 2, true, false, 2},
    {"SelectedSwitchesSelectedOff", mcaSelectedToggleEnabled, true, false, 1, false, false, 0},
    {"SelectedSwitchesOffWithoutSelection", mcaSelectedToggleEnabled, true, false, 0, false, false,
     0},
    {"SelectedSwitchesOffWithBorder", mcaSelectedToggleEnabled, true, false, -1, false, false, 0},
    {"SelectedSelectsAnother", mcaSelectedToggleEnabled, true, false, 2, true, false, 1},
    {"CycleDisabledToEnabled", mcaToggleEnabledPersist, false, false, 0, true, false, 0},
    {"CycleEnabledToPersistent", mcaToggleEnabledPersist, true, false, 0, true, true, 0},
    {"CyclePersistentToDisabled", mcaToggleEnabledPersist, true, true, 0, false, false, 0},
    {"NoneDoesNothing", mcaNone, true, false, 0, true, false, 0},
};

// Adds the parameter interface to the recording fixture so each case can use Click.
class GridClickTest : public GridTest, public testing::WithParamInterface<ClickCase> {};

TEST_P(GridClickTest, ClickActsOnTheChannelByItsState) {
  const ClickCase& c = GetParam();
  TQV_ChannelData table;
  table.SetEnabled(1, c.Enabled);
  table.SetPersist(1, c.Persist);
  table.SetSelectedChannel(c.Selected);
  FGrid.InitChannels(table);
  FGrid.SetMouseClickAction(c.Action);
  Click(0, 0);
  EXPECT_EQ(FGrid.ChannelEnabled(1), c.EnabledAfter);
  EXPECT_EQ(FGrid.PersistEnabled(1), c.PersistAfter);
  EXPECT_EQ(FGrid.SelectedChannel(), c.SelectedAfter);
}

INSTANTIATE_TEST_SUITE_P(Actions, GridClickTest, testing::ValuesIn(kClickCases),
                         [](const testing::TestParamInfo<ClickCase>& p) { return p.param.Name; });

TEST_F(GridTest, ClickNeedsPressAndReleaseOnOneCell) {
  // The release at x 18 falls in column 1 while the press was in column 0, so there is no click.
  // The following release has no pending press. Click(1,0) hits channel 2, and the default action
  // toggles it off.
  FGrid.MouseDown(3, 3);
  FGrid.MouseUp(18, 3);
  FGrid.MouseUp(3, 3);  // no press before this release
  EXPECT_TRUE(FEvents.empty());
  Click(1, 0);
  EXPECT_EQ(FEvents, (std::vector<std::string>{"Enabled 2 off"}));
}

// Only channels 1 and 7 start enabled, and the mask hides 7, which raises Dim. Switching channel 1
// off would leave no visible channel enabled, so the grid beeps and keeps it on. Once channel 2 is
// enabled, channel 1 may go off.
TEST_F(GridTest, ForceOneEnabledKeepsTheLastVisibleChannelOn) {
  TQV_ChannelData table;
  for (int k = 2; k <= 24; ++k) table.SetEnabled(k, k == 7);
  FGrid.InitChannels(table);
  FGrid.SetForceOneEnabled(true);
  FGrid.SetVisibleMask(0x3F);  // channel 7 is enabled but hidden
  FGrid.SetChannelEnabled(1, false);
  EXPECT_TRUE(FGrid.ChannelEnabled(1));
  FGrid.SetChannelEnabled(2, true);
  FGrid.SetChannelEnabled(1, false);
  EXPECT_FALSE(FGrid.ChannelEnabled(1));
  EXPECT_EQ(FEvents, (std::vector<std::string>{"Dim", "Beep", "Enabled 2 on", "Enabled 1 off"}));
}

// Persist on a disabled channel is refused without an event. A repeated value raises no second
// event, and channel 25 is ignored.
TEST_F(GridTest, PersistenceNeedsAnEnabledChannel) {
  FGrid.SetChannelEnabled(5, false);
  FGrid.SetPersistEnabled(5, true);
  EXPECT_FALSE(FGrid.PersistEnabled(5));
  FGrid.SetPersistEnabled(6, true);
  FGrid.SetPersistEnabled(6, true);
  FGrid.SetPersistEnabled(25, true);
  EXPECT_EQ(FEvents, (std::vector<std::string>{"Enabled 5 off", "Persist 6 on"}));
}

// The two-table InitChannels takes colours from the second table (palette 4) and the enabled and
// persist flags from the first. So the second table's persist flag on channel 1 has no effect.
// ChannelEnabledString gives one character per channel, '1' for enabled.
TEST_F(GridTest, VirtualTableTakesTheRealFlags) {
  TQV_ChannelData real;
  real.SetEnabled(2, false);
  real.SetPersist(3, true);
  TQV_ChannelData virtualTable(4);
  virtualTable.SetPersist(1, true);
  FGrid.InitChannels(real, virtualTable);
  EXPECT_EQ(FGrid.ChannelColor(1), PaletteColor(4, 1));
  EXPECT_FALSE(FGrid.ChannelEnabled(2));
  EXPECT_TRUE(FGrid.PersistEnabled(3));
  EXPECT_FALSE(FGrid.PersistEnabled(1));
  EXPECT_EQ(FGrid.ChannelEnabledString(), "101111111111111111111111");
  EXPECT_EQ(FGrid.ChannelColor(25), kButtonFaceColor);
}

// ---- view keys ------------------------------------------------------------------------------

TEST(GridSettingsTest, ViewKeysRoundTripThroughTheFile) {
  // The view key holds the enabled string, and a key with "Persist" appended holds the persist
  // string. Both are read back together with the two selection colours.
  test::TempFolder folder;
  TZYNSettingsOptions options;
  options.IniFileName = folder.File("ZYN_App.ini");
  {
    TZYNSettings settings(options);
    TQV_ChannelGrid grid;
    grid.SetChannelEnabled(2, false);
    grid.SetPersistEnabled(24, true);
    grid.SetSelectedColor1(0x00FF00);
    grid.SaveSettingsView(settings, "View_3_Channels");
    ASSERT_TRUE(settings.SaveSettings());
  }
  TZYNSettings settings(options);
  EXPECT_EQ(settings.FindValue("View_3_Channels"), "101111111111111111111111");
  TQV_ChannelGrid grid;
  grid.ReadSettingsView(settings, "View_3_Channels");
  EXPECT_FALSE(grid.ChannelEnabled(2));
  EXPECT_TRUE(grid.PersistEnabled(24));
  EXPECT_EQ(grid.SelectedColor1(), 0x00FF00u);
  // The second selection colour was never set, so it reads back as its default.
  EXPECT_EQ(grid.SelectedColor2(), 0x00FFFFu);

  // Missing keys give the defaults; a short text changes only the channels it covers.
  settings.SetValue("View_4_Channels", "0");
  TQV_ChannelGrid other;
  other.ReadSettingsView(settings, "View_4_Channels");
  EXPECT_EQ(other.ChannelEnabledString(), "011111111111111111111111");
  EXPECT_FALSE(other.PersistEnabled(1));
  // Reading records the missing persist key with the current string, all 24 channels off.
  EXPECT_EQ(settings.FindValue("View_4_ChannelsPersist"), std::string(24, '0'));
  EXPECT_EQ(other.SelectedColor1(), 0x0000FFu);
}

}  // namespace
}  // namespace zyn
