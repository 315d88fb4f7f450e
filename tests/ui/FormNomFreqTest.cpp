/*
 * Exercises the nominal-frequency and calibration-value dialog: a grid with one row per channel, a
 * value column, a copy column and a read-only store column. Each test builds a form from
 * TNomFreqFacts through Make, which names the channels and calls InitSession. It then drives the
 * grid with keys and mouse clicks and reads the cells back as text, or clicks Ok and reads
 * Result(). Refusals appear as one message in the scripted feedback, titled with the dialog
 * caption. Keyboard tests need the window to be active first, so ShowActive comes before the first
 * key click.
 */
#include "ui/FormNomFreq.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QFrame>
#include <QHeaderView>
#include <QLineEdit>
#include <QScrollBar>
#include <QTableWidget>
#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "data/QV_ChannelData.h"
#include "ui/ChannelCellDelegate.h"
#include "ui/QtColor.h"
#include "ui/support/NamedChild.h"
#include "ui/support/ScriptedUiFeedback.h"

namespace zyn {
namespace {

using ::testing::ElementsAre;

// Only compared, through ToQColor, with the color of the ColorStrip frame.
constexpr TColor kSessionColor = 0x00224466;
constexpr int kValue = TFormNomFreq::kColumnValue;
constexpr int kCopy = TFormNomFreq::kColumnCopy;
// How 10e6 is shown in nominal mode: with thousands separators and eleven decimals.
constexpr const char* kTenMHz = "10,000,000.00000000000";

// Every value starts at 10e6. Store values rise by one per channel, so row k shows 5,000,00(k-1)
// in the store column, which the copy tests use to tell the rows apart.
TNomFreqFacts NominalFacts(int channels) {
  TNomFreqFacts facts;
  facts.FriendlyName = "Lab";
  facts.ChannelCount = channels;
  facts.Values.fill(10e6);
  for (int k = 0; k < kNomFreqChannelCount; ++k) facts.StoreValues[k] = 5e6 + k;
  return facts;
}

// Calibration facts with channel 1 disabled and device calibration switched on. The range check
// accepts only values strictly between -100 and 100.
TNomFreqFacts CalibrationFacts(int channels) {
  TNomFreqFacts facts;
  facts.UseCase = TNomFreqUseCase::Calibration;
  facts.FriendlyName = "Lab";
  facts.ChannelCount = channels;
  facts.Values.fill(1.5);
  facts.StoreValues.fill(2.25);
  facts.Channel1Disabled = true;
  facts.Firmware = 61;
  facts.UseDeviceCalibration = true;
  facts.StoreHasDeviceCalibration = true;
  facts.CheckCalibrationRange = [](double& value) { return value > -100.0 && value < 100.0; };
  return facts;
}

QTableWidget& GridOf(QWidget& form) {
  return test::NamedChild<QTableWidget>(form, "NomFreqGrid");
}

// Rows are 1-based, matching channel numbers, while QTableWidget rows are 0-based.
std::string Cell(QWidget& form, int row, int column = kValue) {
  return GridOf(form).item(row - 1, column)->text().toStdString();
}

// A locked cell loses ItemIsSelectable on its value cell. That flag is what the tests use to tell
// locked rows.
bool Selectable(QWidget& form, int row) {
  return GridOf(form).item(row - 1, kValue)->flags().testFlag(Qt::ItemIsSelectable);
}

// Clicks the middle of the copy column's header section in viewport coordinates. The section
// position is taken from the header itself, so the click follows column widths.
void ClickCopyHeader(QTableWidget& grid) {
  QHeaderView& header = *grid.horizontalHeader();
  QTest::mouseClick(header.viewport(), Qt::LeftButton, {},
                    QPoint(header.sectionViewportPosition(kCopy) + header.sectionSize(kCopy) / 2,
                           header.height() / 2));
}

QAbstractButton& Button(QWidget& form, const char* name) {
  return test::NamedChild<QAbstractButton>(form, name);
}

class FormNomFreqTest : public ::testing::Test {
 protected:
  // Channel names are set on the shared channel data before InitSession reads them, so every form
  // sees Ch1 to ChN.
  std::unique_ptr<TFormNomFreq> Make(const TNomFreqFacts& facts) {
    auto form = std::make_unique<TFormNomFreq>(feedback);
    for (int k = 1; k <= kNomFreqChannelCount; ++k) channels.SetName(k, "Ch" + std::to_string(k));
    form->InitSession(facts, channels, kSessionColor);
    return form;
  }

  // Key clicks reach the grid only when the window is active; the ASSERT stops the calling test
  // otherwise.
  static void ShowActive(QDialog& form) {
    form.show();
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  }

  // Types `text` into the current value cell: the first key opens the cell editor.
  static QLineEdit* Type(QWidget& form, const char* text) {
    // The first key goes to the grid, and only a key the grid accepts opens an editor. The rest
    // goes to that editor. nullptr comes back when no editor opened, for example after a letter.
    QTableWidget& grid = GridOf(form);
    QTest::keyClick(&grid, text[0]);
    auto* editor = qobject_cast<QLineEdit*>(grid.indexWidget(grid.currentIndex()));
    if (editor != nullptr) QTest::keyClicks(editor, text + 1);
    return editor;
  }

  test::TScriptedUiFeedback feedback;
  TQV_ChannelData channels;
};

TEST_F(FormNomFreqTest, EachUseCaseHasItsCaptionColumnsAndWidth) {
  struct TCase {
    TNomFreqFacts Facts;
    const char* Caption;
    const char* ValueHeader;
    const char* StoreHeader;
    int ColumnWidth;
    int DialogWidth;
    bool CalibrationPanel;
  };
  const TCase cases[] = {
      {NominalFacts(4), "[A: Lab] Nominal Frequencies", "Nominal Frequency [Hz]",
       "Current Frequency Avg. [Hz]", 156, 392, false},
      {CalibrationFacts(4), "[A: Lab] Calibration Values", "Calibration [ns]",
       "Current Offset [ns]", 100, 280, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Caption);
    auto form = Make(c.Facts);
    EXPECT_EQ(form->windowTitle().toStdString(), c.Caption);
    EXPECT_EQ(form->width(), c.DialogWidth);
    QTableWidget& grid = GridOf(*form);
    std::vector<std::string> headers;
    for (int column = 0; column < grid.columnCount(); ++column) {
      headers.push_back(grid.horizontalHeaderItem(column)->text().toStdString());
    }
    // The third header is the copy column's marker, the same text later found in each copyable
    // row's copy cell.
    EXPECT_THAT(headers, ElementsAre("Ch", c.ValueHeader, "\xE2\x86\x90", c.StoreHeader));
    EXPECT_EQ(grid.columnWidth(kValue), c.ColumnWidth);
    EXPECT_EQ(grid.columnWidth(TFormNomFreq::kColumnStore), c.ColumnWidth);
    // The calibration panel appears only in the calibration use case. The expert panel stays
    // hidden until SetExpertMode is called.
    EXPECT_EQ(!test::NamedChild<QFrame>(*form, "CalibrationPanel").isHidden(), c.CalibrationPanel);
    EXPECT_TRUE(test::NamedChild<QFrame>(*form, "ExpertPanel").isHidden());
    EXPECT_EQ(test::NamedChild<QFrame>(*form, "ColorStrip").palette().color(QPalette::Window),
              ToQColor(kSessionColor));
  }
}

TEST_F(FormNomFreqTest, MoreThanTwelveRowsScrollAtTheHeightOfTwelve) {
  struct TCase {
    int Channels;
    int Rows;
    bool ScrollBar;
  };
  int twelveRowsHeight = 0;
  // 12 and 13 channels sit on either side of the twelve-row limit. A channel count of 0 gives all
  // 24 rows.
  for (const TCase& c : {TCase{12, 12, false}, TCase{13, 13, true}, TCase{0, 24, true}}) {
    SCOPED_TRACE(c.Channels);
    auto form = Make(NominalFacts(c.Channels));
    ShowActive(*form);
    QTableWidget& grid = GridOf(*form);
    EXPECT_EQ(grid.rowCount(), c.Rows);
    EXPECT_EQ(grid.verticalScrollBar()->isVisible(), c.ScrollBar);
    EXPECT_FALSE(grid.horizontalScrollBar()->isVisible());
    // The first case (12 rows, no scroll bar) fixes the reference height; later cases with more
    // rows have to keep it and scroll instead.
    if (twelveRowsHeight == 0) twelveRowsHeight = grid.height();
    EXPECT_EQ(grid.height(), twelveRowsHeight);
    EXPECT_EQ(form->width(), 392);
  }
}

TEST_F(FormNomFreqTest, ASecondInitShowsOnlyTheNewSession) {
  auto form = Make(NominalFacts(13));
  // Invalid text left from the first session would be refused at Ok if it survived; the clean
  // accept after the second InitSession shows it was dropped.
  GridOf(*form).item(0, kValue)->setText("1-2");
  form->InitSession(CalibrationFacts(4), channels, kSessionColor);
  EXPECT_EQ(form->windowTitle().toStdString(), "[A: Lab] Calibration Values");
  EXPECT_EQ(form->width(), 280);
  ASSERT_EQ(GridOf(*form).rowCount(), 4);
  EXPECT_EQ(Cell(*form, 1), "1.500");
  // In calibration, channel 1 is disabled and so has no copy marker.
  EXPECT_EQ(Cell(*form, 1, kCopy), "");
  Button(*form, "OkButton").click();
  EXPECT_EQ(form->result(), QDialog::Accepted);
  EXPECT_TRUE(feedback.Shown().empty());
}

TEST_F(FormNomFreqTest, KeysEnterAndEscapeFollowTheCellRules) {
  auto form = Make(NominalFacts(4));
  ShowActive(*form);
  QTableWidget& grid = GridOf(*form);
  EXPECT_EQ(Cell(*form, 1), kTenMHz);
  ASSERT_EQ(grid.currentRow(), 0);

  // Letters are dropped without a beep and open no editor.
  QTest::keyClick(&grid, 'q');
  EXPECT_EQ(grid.indexWidget(grid.currentIndex()), nullptr);
  // Letters inside the typed text are dropped, but digits, commas and dots are kept.
  QLineEdit* editor = Type(*form, "12a,345b.5");
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->text().toStdString(), "12,345.5");
  QTest::keyClick(editor, Qt::Key_Backspace);
  QTest::keyClicks(editor, "-5");
  // A minus is accepted anywhere in the editor, so a badly formed number gets past the editor and
  // is refused only at Ok.
  EXPECT_EQ(editor->text().toStdString(), "12,345.-5");
  editor->setText("12,345.5");
  QTest::keyClick(editor, Qt::Key_Return);
  // Return commits the edit, reformats it to eleven decimals and moves to the next row.
  EXPECT_EQ(Cell(*form, 1), "12,345.50000000000");
  EXPECT_EQ(grid.currentRow(), 1);

  editor = Type(*form, "7");
  ASSERT_NE(editor, nullptr);
  // Escape in the editor discards "7" and does not close the dialog.
  QTest::keyClick(editor, Qt::Key_Escape);
  EXPECT_EQ(Cell(*form, 2), kTenMHz);
  EXPECT_TRUE(form->isVisible());
  EXPECT_EQ(feedback.Beeps(), 0);

  // Text that is no number stays for "Ok" to refuse; Escape on the grid brings the value back.
  editor = Type(*form, "1-2");
  QTest::keyClick(editor, Qt::Key_Return);
  EXPECT_EQ(Cell(*form, 2), "1-2");
  // Row index 1 is channel 2, which holds the committed "1-2". Escape on the grid itself restores
  // its value and again leaves the dialog open.
  grid.setCurrentCell(1, kValue);
  QTest::keyClick(&grid, Qt::Key_Escape);
  EXPECT_EQ(Cell(*form, 2), kTenMHz);
  EXPECT_TRUE(form->isVisible());
}

TEST_F(FormNomFreqTest, ArrowsAndTheCopyColumnTakeTheStoreValue) {
  auto form = Make(NominalFacts(4));
  ShowActive(*form);
  QTableWidget& grid = GridOf(*form);
  EXPECT_EQ(Cell(*form, 1, TFormNomFreq::kColumnStore), "5,000,000.00000000000");

  // Right leaves the cell in the value column without changing it. Left copies the store value
  // into the value cell, just as the copy column does.
  QTest::keyClick(&grid, Qt::Key_Right);
  EXPECT_EQ(grid.currentColumn(), kValue);
  EXPECT_EQ(Cell(*form, 1), kTenMHz);
  QTest::keyClick(&grid, Qt::Key_Left);
  EXPECT_EQ(grid.currentColumn(), kValue);
  EXPECT_EQ(Cell(*form, 1), "5,000,000.00000000000");

  // Clicking one copy cell copies only that row: row 2 gets 5,000,001 and row 3 keeps 10 MHz.
  QTest::mouseClick(grid.viewport(), Qt::LeftButton, {},
                    grid.visualItemRect(grid.item(1, kCopy)).center());
  EXPECT_EQ(Cell(*form, 2), "5,000,001.00000000000");
  EXPECT_EQ(Cell(*form, 3), kTenMHz);

  // The copy header copies every row. Rows 3 and 4 now take their store values, and rows 1 and 2
  // already held theirs.
  ClickCopyHeader(grid);
  EXPECT_EQ(Cell(*form, 3), "5,000,002.00000000000");
  EXPECT_EQ(Cell(*form, 4), "5,000,003.00000000000");
}

TEST_F(FormNomFreqTest, AHighResolutionChannelIsLockedAndSkipped) {
  TNomFreqFacts facts = NominalFacts(4);
  // Index 2 is channel 3, so row 3 is locked and flagged for the delegate through kHighResRole.
  facts.WBREnabled[2] = true;
  auto form = Make(facts);
  ShowActive(*form);
  QTableWidget& grid = GridOf(*form);
  EXPECT_FALSE(Selectable(*form, 3));
  EXPECT_TRUE(grid.item(2, kValue)->data(TChannelCellDelegate::kHighResRole).toBool());
  EXPECT_FALSE(grid.item(1, kValue)->data(TChannelCellDelegate::kHighResRole).toBool());

  grid.setCurrentCell(1, kValue);
  // Return from row 2 skips the locked row 3 and lands on row 4 (index 3).
  QTest::keyClick(&grid, Qt::Key_Return);
  EXPECT_EQ(grid.currentRow(), 3);
  QLineEdit* editor = Type(*form, "5000000");
  ASSERT_NE(editor, nullptr);
  // "Apply to all channels" takes the text still in the editor.
  Button(*form, "ApplyToAllButton").click();
  EXPECT_EQ(Cell(*form, 1), "5,000,000.00000000000");
  EXPECT_EQ(Cell(*form, 2), "5,000,000.00000000000");
  EXPECT_EQ(Cell(*form, 3), kTenMHz);
  EXPECT_EQ(Cell(*form, 4), "5,000,000.00000000000");

  Button(*form, "OkButton").click();
  ASSERT_EQ(form->result(), QDialog::Accepted);
  // Result marks the applied channels. The locked channel is neither marked nor changed and keeps
  // its 10e6.
  EXPECT_THAT(form->Result().SetChannel, testing::Contains(true));
  EXPECT_FALSE(form->Result().SetChannel[2]);
  EXPECT_EQ(form->Result().Values[2], 10e6);
}

TEST_F(FormNomFreqTest, CalibrationChannelOneHasNoCopyButtonAndCannotBeEdited) {
  auto form = Make(CalibrationFacts(4));
  ShowActive(*form);
  QTableWidget& grid = GridOf(*form);
  EXPECT_EQ(Cell(*form, 1, kCopy), "");
  EXPECT_EQ(Cell(*form, 2, kCopy), "\xE2\x86\x90");
  EXPECT_FALSE(Selectable(*form, 1));
  EXPECT_TRUE(Selectable(*form, 2));
  // The current row starts on row 2 (index 1), since row 1 is locked.
  EXPECT_EQ(grid.currentRow(), 1);
  EXPECT_EQ(Cell(*form, 2), "1.500");
  auto& enable = test::NamedChild<QCheckBox>(*form, "EnableCalibrationCheck");
  EXPECT_TRUE(enable.isChecked());

  // The header copy skips locked row 1, which keeps 1.500, and gives row 2 its store value 2.250.
  ClickCopyHeader(grid);
  EXPECT_EQ(Cell(*form, 1), "1.500");
  EXPECT_EQ(Cell(*form, 2), "2.250");

  // Unchecking device calibration locks row 2 and puts back its starting value 1.500, not the
  // copied 2.250. Ok then reports that device calibration is to be disabled.
  enable.click();
  EXPECT_FALSE(Selectable(*form, 2));
  EXPECT_EQ(Cell(*form, 2), "1.500");
  Button(*form, "OkButton").click();
  ASSERT_EQ(form->result(), QDialog::Accepted);
  EXPECT_EQ(form->Result().CalibrationAction, TNomFreqCalibrationAction::DisableDeviceCalibration);
}

TEST_F(FormNomFreqTest, OkRefusesARowInABoxAndSelectsIt) {
  struct TCase {
    double Value;
    const char* Typed;
    const char* Error;
  };
  // 3999 Hz lies below the 4 kHz limit named in the message and is shown as "----". "1-2" is text
  // that does not parse as a number.
  const TCase cases[] = {
      {3999.0, nullptr, "Frequency out of range (4kHz ... 130 MHz)"},
      {10e6, "1-2", "Invalid floating point input 1-2"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Error);
    feedback.Clear();
    TNomFreqFacts facts = NominalFacts(4);
    facts.Values[2] = c.Value;
    auto form = Make(facts);
    ShowActive(*form);
    if (c.Value == 3999.0) {
      EXPECT_EQ(Cell(*form, 3), "----");
    }
    if (c.Typed != nullptr) {
      GridOf(*form).setCurrentCell(2, kValue);
      Type(*form, c.Typed);
    }
    // The current cell is moved away from the bad row first, so that selecting row index 2 is
    // shown to be Ok's doing.
    GridOf(*form).setCurrentCell(0, kValue);
    Button(*form, "OkButton").click();
    EXPECT_NE(form->result(), QDialog::Accepted);
    ASSERT_EQ(feedback.Shown().size(), 1U);
    EXPECT_EQ(feedback.Shown()[0].Title, "[A: Lab] Nominal Frequencies");
    EXPECT_EQ(feedback.Shown()[0].Text, c.Error);
    EXPECT_EQ(GridOf(*form).currentRow(), 2);
  }
}

TEST_F(FormNomFreqTest, TheExpertPanelDecidesWhetherTheSettingIsWritten) {
  TNomFreqFacts facts = NominalFacts(2);
  // With GlobalNomFrequ set, the AllDevicesCheck in the expert panel starts checked.
  facts.GlobalNomFrequ = true;
  for (const bool expert : {false, true}) {
    SCOPED_TRACE(expert);
    auto form = Make(facts);
    form->SetExpertMode(expert);
    auto& allDevices = test::NamedChild<QCheckBox>(*form, "AllDevicesCheck");
    EXPECT_EQ(!test::NamedChild<QFrame>(*form, "ExpertPanel").isHidden(), expert);
    if (expert) {
      EXPECT_TRUE(allDevices.isChecked());
      allDevices.setChecked(false);
    }
    Button(*form, "OkButton").click();
    ASSERT_EQ(form->result(), QDialog::Accepted);
    // The global setting comes back in Result only when the expert panel was shown. Without the
    // panel, WriteGlobal asks for it to be written.
    EXPECT_EQ(form->ExpertPanelShown(), expert);
    EXPECT_EQ(form->Result().GlobalNomFrequSetting.has_value(), expert);
    EXPECT_EQ(form->Result().WriteGlobal, !expert);
  }
}

}  // namespace
}  // namespace zyn
