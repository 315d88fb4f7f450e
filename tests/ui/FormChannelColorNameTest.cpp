/*
 * Tests the channel colour and name dialog. Each test builds a facts record with a letter, the
 * parts present, channel counts and a few names, hands it to InitSession with a session colour,
 * then drives the grids, palette swatches and Ok button and reads back Result(). Grid 1 holds the
 * QDM channels and grid 2 the GTV channels, as the colour label texts show. Error boxes go to the
 * fixture's scripted feedback, so a refusal is checked by its recorded text rather than by a modal
 * window.
 */
#include "ui/FormChannelColorName.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QTest>
#include <string>
#include <vector>

#include "ui/ChannelCellDelegate.h"
#include "ui/ColorPaletteBox.h"
#include "ui/QtColor.h"
#include "ui/support/NamedChild.h"
#include "ui/support/ScriptedUiFeedback.h"

namespace zyn {
namespace {

// Column indexes come from the form itself, so every grid lookup below follows the form's own
// layout.
constexpr int kCh = TFormChannelColorName::kChannelColumn;
constexpr int kName = TFormChannelColorName::kNameColumn;

// A counter with both parts: 8 QDM and 4 GTV channels, with names on QDM channels 1 and 2 and GTV
// channel 1. Channel numbers are 1-based while grid rows are 0-based, so "Maser" sits in row 0.
TChannelColorNameFacts TwoPartCounter() {
  TChannelColorNameFacts facts;
  facts.Letter = 'B';
  facts.DeviceOpen = true;
  facts.HasQdmPart = true;
  facts.HasGtvPart = true;
  facts.QdmChannelCount = 8;
  facts.GtvChannelCount = 4;
  facts.Channels.SetName(1, "Maser");
  facts.Channels.SetName(2, "GPS");
  facts.GtvChannels.SetName(1, "PPS");
  return facts;
}

// The same counter without the GTV part and with the given QDM channel count, so the dialog has a
// single grid.
TChannelColorNameFacts QdmOnlyCounter(int channels) {
  TChannelColorNameFacts facts = TwoPartCounter();
  facts.HasGtvPart = false;
  facts.QdmChannelCount = channels;
  return facts;
}

class FormChannelColorNameTest : public ::testing::Test {
 protected:
  // The colour argument is the one ColorStrip is expected to show.
  void Init(const TChannelColorNameFacts& facts) { form.InitSession(facts, 0x00FF0000); }
  // Dereferences the item, so the row and column must exist in that grid.
  QTableWidgetItem& Cell(int grid, int row, int column) {
    return *form.Grid(grid)->item(row, column);
  }
  // Clicks the centre of the cell's visible rectangle, so the form must be shown for the click to
  // reach the viewport.
  void ClickCell(int grid, int row, int column) {
    QTableWidget& table = *form.Grid(grid);
    const QRect rect = table.visualItemRect(table.item(row, column));
    QTest::mouseClick(table.viewport(), Qt::LeftButton, {}, rect.center());
  }
  // Clicks the centre of the rectangle the palette reports for that swatch, so the test follows
  // the palette's own layout.
  void ClickSwatch(int index) {
    auto& palette = test::NamedChild<TColorPaletteBox>(form, "ColorPaletteBox");
    QTest::mouseClick(&palette, Qt::LeftButton, {}, palette.SwatchRect(index).center());
  }
  QString ColorLabel() { return test::NamedChild<QLabel>(form, "ColorLabel").text(); }
  void ClickOk() { test::NamedChild<QAbstractButton>(form, "OkButton").click(); }

  test::TScriptedUiFeedback feedback;
  TFormChannelColorName form{feedback};
};

TEST_F(FormChannelColorNameTest, WidthAndGridsFollowTheSessionsParts) {
  struct TCase {
    TChannelColorNameFacts Facts;
    int Width;
    bool SecondGrid;
    int Rows;
  };
  const std::vector<TCase> cases = {
      {TwoPartCounter(), 668, true, 8},
      {QdmOnlyCounter(4), 439, false, 4},
  };
  // Both cases reuse one form, so Init must reset second-grid visibility and row count from the
  // previous case. show() is needed because a child of a hidden window never reports isVisible()
  // as true.
  for (const TCase& c : cases) {
    Init(c.Facts);
    form.show();
    EXPECT_EQ(form.width(), c.Width);
    EXPECT_EQ(form.windowTitle(), "[B] Channel Color and Name");
    EXPECT_EQ(test::NamedChild<QWidget>(form, "NameGrid2").isVisible(), c.SecondGrid);
    EXPECT_EQ(test::NamedChild<QWidget>(form, "LikeQdmButton").isVisible(), c.SecondGrid);
    EXPECT_EQ(test::NamedChild<QLabel>(form, "QdmLabel").isVisible(), c.SecondGrid);
    EXPECT_EQ(test::NamedChild<QFrame>(form, "ColorStrip").palette().color(QPalette::Window),
              ToQColor(0x00FF0000));
    QTableWidget& grid = *form.Grid(1);
    EXPECT_EQ(grid.rowCount(), c.Rows);
    EXPECT_EQ(grid.horizontalHeaderItem(kCh)->text(), "Ch");
    EXPECT_EQ(grid.horizontalHeaderItem(kName)->text(), "Name");
    form.hide();
  }
}

// Two QDM channels give the reference height, which six channels keep. Nine channels add exactly 3
// default row heights (9 − 6 = 3), so the grid never shrinks below six rows.
TEST_F(FormChannelColorNameTest, TheHeightFitsTheLargerGridAndAtLeastSixRows) {
  Init(QdmOnlyCounter(2));
  const int sixRows = form.Grid(1)->height();
  Init(QdmOnlyCounter(6));
  EXPECT_EQ(form.Grid(1)->height(), sixRows);
  Init(QdmOnlyCounter(9));
  EXPECT_EQ(form.Grid(1)->height() - sixRows,
            3 * form.Grid(1)->verticalHeader()->defaultSectionSize());
}

// Trace: the label starts at QDM channel 1, and a click on grid 2, row 2 selects GTV channel 3
// (row + 1). Swatch 5 recolours that cell at once through the delegate's colour role. Moving to
// QDM channel 5 keeps the colour, and Ok reports it in SecondData as channel 3. Only a colour
// changed, so ChannelNameChanged stays false.
TEST_F(FormChannelColorNameTest, AChosenColourRecoloursTheSelectedChannelAtOnce) {
  Init(TwoPartCounter());
  form.show();
  EXPECT_EQ(ColorLabel(), "Select color for QDM channel 1");
  ClickCell(2, 2, kCh);
  EXPECT_EQ(ColorLabel(), "Select color for GTV channel 3");
  ClickSwatch(5);
  const auto shown = Cell(2, 2, kCh).data(TChannelCellDelegate::kColorRole).toUInt();
  EXPECT_EQ(shown, TColorPaletteBox::Entry(5));
  ClickCell(1, 4, kName);
  EXPECT_EQ(ColorLabel(), "Select color for QDM channel 5");
  ClickOk();
  ASSERT_EQ(form.result(), QDialog::Accepted);
  ASSERT_TRUE(form.Result().SecondData.has_value());
  EXPECT_EQ(form.Result().SecondData->Color(3), TColorPaletteBox::Entry(5));
  EXPECT_FALSE(form.Result().ChannelNameChanged);
}

// QDM row 2 becomes "Rb", then LikeQdm copies the QDM names row by row into the GTV grid. Ok flags
// a name change, and Result indexes names by channel: Data.Name(3) is row 2.
TEST_F(FormChannelColorNameTest, LikeQdmCopiesTheNamesAndOkReportsTheChange) {
  Init(TwoPartCounter());
  form.show();
  Cell(1, 2, kName).setText("Rb");
  test::NamedChild<QAbstractButton>(form, "LikeQdmButton").click();
  EXPECT_EQ(Cell(2, 0, kName).text(), "Maser");
  EXPECT_EQ(Cell(2, 2, kName).text(), "Rb");
  ClickOk();
  ASSERT_EQ(form.result(), QDialog::Accepted);
  EXPECT_TRUE(form.Result().ChannelNameChanged);
  EXPECT_EQ(form.Result().Data.Name(3), "Rb");
  EXPECT_EQ(form.Result().SecondData->Name(1), "Maser");
}

// The GTV name in row 3 holds a character the form refuses. Ok leaves the dialog open and sends
// one error naming channel 4 (row + 1). It then selects that grid and row, so the colour label
// moves to GTV channel 4.
TEST_F(FormChannelColorNameTest, ARefusedNameSelectsItsGridAndRowAndKeepsTheDialog) {
  Init(TwoPartCounter());
  form.show();
  Cell(2, 3, kName).setText("A\x01");
  ClickOk();
  EXPECT_TRUE(form.isVisible());
  EXPECT_EQ(feedback.Texts("error"),
            std::vector<std::string>{"Channel 4: Invalid character in Name"});
  EXPECT_EQ(form.Grid(2)->currentRow(), 3);
  EXPECT_EQ(ColorLabel(), "Select color for GTV channel 4");
}

}  // namespace
}  // namespace zyn
