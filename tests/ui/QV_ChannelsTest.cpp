/*
 * Tests drive a TQV_Channels widget that sits over a TQV_ChannelGrid model. Each test sends Qt
 * mouse events to cell centres taken from CellRect, then reads back the model's enabled, persist
 * and selected state and the beeps recorded by the scripted feedback. The widget holds the grid
 * and the feedback for its whole life, so both must exist before it does. A separate test covers
 * the image export helpers: safe titles, free file names, and the choice of file format by
 * extension.
 */
#include "ui/QV_Channels.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QTest>
#include <filesystem>
#include <string>

#include "data/QV_ChannelGrid.h"
#include "support/TempFolder.h"
#include "ui/ImageExport.h"
#include "ui/support/ScriptedUiFeedback.h"

namespace zyn {
namespace {

class QV_ChannelsTest : public ::testing::Test {
 protected:
  // The widget is built in the initializer list from grid and &feedback, so those two must be
  // declared above widget. The model is capped at four channels only after the widget exists,
  // which is why each test sizes the widget before asking for cell rectangles.
  QV_ChannelsTest() : widget(nullptr, grid, &feedback) {
    grid.SetMaxChannels(4);
    widget.resize(240, 40);
  }

  void Click(int column, int row) { ClickFromTo(column, row, column, row); }

  // Press and release are sent as separate events so the two can land on different cells.
  // PressAndReleaseOnDifferentCellsDoNothing relies on this to show that only a press and release
  // on the same cell acts.
  void ClickFromTo(int fromColumn, int fromRow, int toColumn, int toRow) {
    QTest::mousePress(&widget, Qt::LeftButton, {}, widget.CellRect(fromColumn, fromRow).center());
    QTest::mouseRelease(&widget, Qt::LeftButton, {}, widget.CellRect(toColumn, toRow).center());
  }

  test::TScriptedUiFeedback feedback;
  TQV_ChannelGrid grid;
  TQV_Channels widget;
};

// Mask 0x5 is binary 101, so two cells are shown. The assertion pins the second shown cell to
// channel 3, which means a click there must not touch hidden channel 2.
TEST_F(QV_ChannelsTest, TheSecondShownCellOfMaskFiveIsChannelThree) {
  grid.SetVisibleMask(0x5);
  // The widget is resized again after the mask change, as in the empty-mask test, before any
  // CellRect is used.
  widget.resize(240, 40);
  ASSERT_EQ(grid.GetIndex(1, 0), 3);
  Click(1, 0);
  EXPECT_FALSE(grid.ChannelEnabled(3));
  EXPECT_TRUE(grid.ChannelEnabled(2)) << "the hidden channel is not the second cell";
}

TEST_F(QV_ChannelsTest, PressAndReleaseOnDifferentCellsDoNothing) {
  ClickFromTo(0, 0, 1, 0);
  // The enabled string holds 24 flags even though only four channels are allowed. All 24 still
  // reading '1' shows that the drag toggled nothing.
  EXPECT_EQ(grid.ChannelEnabledString(), std::string(24, '1'));
}

TEST_F(QV_ChannelsTest, SwitchingOffTheLastEnabledChannelBeepsWhenOneMustStayOn) {
  grid.SetForceOneEnabled(true);
  // Channels 2 to 4 are switched off, so channel 1 at cell (0,0) is the only channel left on. The
  // refused click must leave it enabled and beep exactly once.
  for (int k = 2; k <= 4; ++k) grid.SetChannelEnabled(k, false);
  Click(0, 0);
  EXPECT_TRUE(grid.ChannelEnabled(1));
  EXPECT_EQ(feedback.Beeps(), 1);
}

TEST_F(QV_ChannelsTest, NoVisibleChannelPaintsWithoutACrash) {
  // With no visible channel there is no cell. The paint must still produce an image, and the click
  // at CellRect(0,0) must reach no channel.
  grid.SetVisibleMask(0);
  widget.resize(240, 40);
  EXPECT_FALSE(widget.grab().isNull());
  Click(0, 0);
  EXPECT_EQ(grid.ChannelEnabledString(), std::string(24, '1')) << "no cell, no channel";
}

// Each row gives an action, how many clicks to send to cell (0,0), and the expected enabled,
// persist and selected values for channel 1. The toggle-enabled-persist row clicks twice and ends
// with both flags off.
TEST_F(QV_ChannelsTest, EachClickActionTreatsTheClickedChannel) {
  struct TCase {
    TQV_ChannelMouseClickAction Action;
    int Clicks;
    bool Enabled;
    bool Persist;
    int Selected;
  } const cases[] = {
      {mcaToggleEnabled, 1, false, false, 0},
      {mcaTogglePersist, 1, true, true, 0},
      {mcaNone, 1, true, false, 0},
      {mcaSelectedToggleEnabled, 1, false, false, 0},
      {mcaToggleEnabledPersist, 2, false, false, 0},
  };
  for (const TCase& c : cases) {
    // A fresh model and widget per case keeps one action's state from leaking into the next. The
    // beep feedback is shared across cases and is not checked here.
    TQV_ChannelGrid model;
    TQV_Channels face(nullptr, model, &feedback);
    model.SetMaxChannels(4);
    model.SetMouseClickAction(c.Action);
    face.resize(240, 40);
    for (int i = 0; i < c.Clicks; ++i) {
      QTest::mouseClick(&face, Qt::LeftButton, {}, face.CellRect(0, 0).center());
    }
    EXPECT_EQ(model.ChannelEnabled(1), c.Enabled) << c.Action;
    EXPECT_EQ(model.PersistEnabled(1), c.Persist) << c.Action;
    EXPECT_EQ(model.SelectedChannel(), c.Selected) << c.Action;
  }
}

TEST(ImageExportTest, TitlesBecomeSafeNamesAndExistingFilesAreNotOverwritten) {
  // Colon, slash, backslash and tab each become an underscore.
  EXPECT_EQ(FileNameSafeTitle("a:b/c\\d\te"), "a_b_c_d_e");
  test::TempFolder folder;
  const std::string first = folder.File("graph.PNG");
  EXPECT_EQ(FreeFileName(first), first);
  QImage image(8, 4, QImage::Format_RGB32);
  image.fill(QColor(10, 200, 30));
  ASSERT_TRUE(WriteImageFile(image, first));
  // Reading back the exact colour proves that the upper-case extension still chose a lossless PNG
  // write.
  EXPECT_EQ(QImage(QString::fromStdString(first)).pixelColor(1, 1), QColor(10, 200, 30))
      << "an upper-case .PNG is written as PNG, without loss";
  EXPECT_EQ(FreeFileName(first), folder.File("graph_2.PNG"));
  ASSERT_TRUE(WriteImageFile(image, folder.File("graph.bmp.x")));
  // "BM" is the bitmap file signature, so an unknown extension such as .x falls back to BMP.
  EXPECT_EQ(test::ReadFileBytes(folder.File("graph.bmp.x")).substr(0, 2), "BM")
      << "any other extension is a bitmap";
  // Writing into a folder that does not exist must report failure rather than create the folders.
  EXPECT_FALSE(WriteImageFile(image, folder.File("missing/folder/x.jpg")));
  EXPECT_EQ(SaveImageFailedText("/x/y.jpg"), "Saving image to \"/x/y.jpg\" failed");
}

}  // namespace
}  // namespace zyn
