/*
 * Tests the clock warnings dialog in two ways. The first builds TFormClockAlarm from a definitions
 * set and dialog facts and drives its grid, edits and Ok button. The second goes through
 * TAlarmCommands, which opens the dialog on a session's own set while a report thread keeps
 * checking frequencies. Each grid row is one channel, with nominal frequency, margin and two
 * warning flags. Ok parses every entry in the window's number format and either takes all of them
 * or shows one error, focuses the refused entry and changes nothing.
 */
#include "ui/FormClockAlarm.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QLineEdit>
#include <QTableWidget>
#include <QTest>
#include <array>
#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>

#include "app/ZYN_Sessions.h"
#include "ui/AlarmCommands.h"
#include "ui/ChannelCellDelegate.h"
#include "ui/QtColor.h"
#include "ui/support/NamedChild.h"
#include "ui/support/ScriptedUiFeedback.h"
#include "ui/support/ViewFixture.h"

namespace zyn {
namespace {

using ::testing::ElementsAre;

// The title comes from the letter 'A' set in Make, and error boxes are expected under it.
constexpr const char* kTitle = "[A] Clock Warnings";

// Looks the grid up by object name, so the helpers also work on the plain QDialog that
// AnswerDialog hands over.
QTableWidget& GridOf(QWidget& dialog) {
  return test::NamedChild<QTableWidget>(dialog, "AlarmGrid");
}

void SetCell(QWidget& dialog, int row, int column, const std::string& text) {
  GridOf(dialog).item(row, column)->setText(QString::fromStdString(text));
}

// Without an offset the click hits the cell centre. With one it lands relative to the cell's
// top-left corner, which the flag test uses to hit the check box itself.
void ClickCell(QWidget& dialog, int row, int column, QPoint offset = {}) {
  QTableWidget& grid = GridOf(dialog);
  const QRect rect = grid.visualItemRect(grid.item(row, column));
  const QPoint at = offset.isNull() ? rect.center() : rect.topLeft() + offset;
  QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, at);
}

bool Checked(QWidget& dialog, int row, int column) {
  return GridOf(dialog).item(row, column)->checkState() == Qt::Checked;
}

// Reads the result right after the click, so a refused Ok shows up as anything other than
// Accepted.
int ClickOk(QDialog& dialog) {
  test::NamedChild<QAbstractButton>(dialog, "OkButton").click();
  return dialog.result();
}

// Waits for activation so clicks and focus checks act on a window that owns input focus. A failed
// ASSERT only returns from this helper, not from the calling test.
void ShowActive(QDialog& dialog) {
  dialog.show();
  dialog.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
}

class FormClockAlarmTest : public ::testing::Test {
 protected:
  // Channel k is named "Clock_k" and coloured 0x000000FF + k, so a drawn box traces back to its
  // row: row 2 is channel 3 with 0x00000102. Channel 10 gets 5 MHz and a reference warning but has
  // no row in a four-row dialog, so Ok must leave it as it is.
  FormClockAlarmTest() {
    for (int k = 1; k <= TClockAlarmDefs::kChannels; ++k) {
      defs.SetChannelInfo(k, "Clock_" + std::to_string(k), 0x000000FFU + static_cast<TColor>(k));
    }
    TClockAlarmItem item = defs.GetDefinition(10);
    item.FFrequence = 5e6;
    item.FRefAlarm = true;
    defs.SetDefinition(10, item);
  }

  // HighResChannels 0b10 sets bit 1, and the drawing test finds the strip on channel 2 (row 1)
  // only. The fixed size leaves room for all columns.
  std::unique_ptr<TFormClockAlarm> Make(int channelCount = 4, TFormatSettings format = {}) {
    auto form = std::make_unique<TFormClockAlarm>(feedback, format);
    TClockAlarmDialogFacts facts;
    facts.Letter = 'A';
    facts.SessionColor = 0x00FF8000;
    facts.ChannelCount = channelCount;
    facts.HighResChannels = 0b10;
    form->InitSession(defs, facts);
    form->resize(600, 500);
    return form;
  }

  TClockAlarmDefs defs;
  test::TScriptedUiFeedback feedback;
};

TEST_F(FormClockAlarmTest, ShowsOneRowPerChannelWithTheChannelCellInItsColour) {
  auto form = Make();
  EXPECT_EQ(form->windowTitle().toStdString(), kTitle);
  EXPECT_EQ(test::NamedChild<QFrame>(*form, "ColorStrip").palette().color(QPalette::Window),
            ToQColor(0x00FF8000));
  QTableWidget& grid = GridOf(*form);
  ASSERT_EQ(grid.rowCount(), 4);
  std::vector<std::string> captions;
  for (int column = 0; column < grid.columnCount(); ++column) {
    captions.push_back(grid.horizontalHeaderItem(column)->text().toStdString());
  }
  EXPECT_THAT(captions, ElementsAre("Ch", "Nominal Frequency", "Margin", "Warning\nChannel",
                                    "Warning\nReference clock"));
  EXPECT_EQ(grid.item(2, 0)->text(), "3");
  EXPECT_EQ(grid.item(2, 0)->toolTip(), "Clock_3");
  EXPECT_EQ(grid.item(0, 1)->text(), "10,000,000.00 Hz");
  EXPECT_EQ(grid.item(0, 2)->text(), "0.001 Hz");
  EXPECT_EQ(test::NamedChild<QLineEdit>(*form, "RepeatEdit").text(), "5");
  EXPECT_EQ(test::NamedChild<QLineEdit>(*form, "IdleEdit").text(), "5");
  EXPECT_FALSE(test::NamedChild<QCheckBox>(*form, "LogAlarmCheck").isChecked());

  // Drawn: the box in the channel colour, the high-resolution strip on channel 2 only.
  ShowActive(*form);
  // Samples a grab of the viewport, so the delegate's painting is checked and not just item data.
  // Sampling one pixel inside the box's corner avoids its border.
  const QImage image = grid.viewport()->grab().toImage();
  for (int row : {0, 2}) {
    const QRect cell = grid.visualItemRect(grid.item(row, 0));
    EXPECT_EQ(image.pixelColor(TChannelCellDelegate::ChannelBox(cell).topLeft() + QPoint(1, 1)),
              ToQColor(0x000000FFU + static_cast<TColor>(row + 1)));
  }
  // The strip lies along the cell's left edge. One pixel in, halfway down, shows the strip colour
  // on row 1 and some other colour on row 0.
  const QRect second = grid.visualItemRect(grid.item(1, 0));
  EXPECT_EQ(image.pixelColor(second.left() + 1, second.center().y()),
            ToQColor(TChannelCellDelegate::kHighResStripColor));
  const QRect first = grid.visualItemRect(grid.item(0, 0));
  EXPECT_NE(image.pixelColor(first.left() + 1, first.center().y()),
            ToQColor(TChannelCellDelegate::kHighResStripColor));
}

// A channel count of 0 yields all 24 rows, while a known count of 8 yields 8.
TEST_F(FormClockAlarmTest, AnUnknownChannelCountShowsAll24) {
  EXPECT_EQ(GridOf(*Make(0)).rowCount(), 24);
  EXPECT_EQ(GridOf(*Make(8)).rowCount(), 8);
}

// A click anywhere in a flag cell toggles it exactly once, even on the check box itself where two
// handlers could both react. A click in the nominal column leaves the flag alone.
TEST_F(FormClockAlarmTest, OneClickTogglesAFlagCellWhereverItLands) {
  auto form = Make();
  ShowActive(*form);
  for (int column : {TFormClockAlarm::kColumnAlarm, TFormClockAlarm::kColumnRefAlarm}) {
    ClickCell(*form, 1, column);
    EXPECT_TRUE(Checked(*form, 1, column));
    // On the box itself: still one toggle, not two.
    ClickCell(*form, 1, column, QPoint(10, 10));
    EXPECT_FALSE(Checked(*form, 1, column));
  }
  ClickCell(*form, 1, TFormClockAlarm::kColumnNominal);
  EXPECT_FALSE(Checked(*form, 1, TFormClockAlarm::kColumnAlarm));
}

// With TFormatSettings{',', '.'}, " 10.000.000 hz " parses as 1e7 and "0,5 Hz" as 0.5, so ',' acts
// as the decimal separator and '.' as the grouping separator. Surrounding blanks and a lowercase
// unit are accepted. An idle time of 0 is taken here, while a repeat count of 0 is refused below.
TEST_F(FormClockAlarmTest, OkTakesTheFormInTheWindowNumberFormat) {
  auto form = Make(4, TFormatSettings{',', '.'});
  SetCell(*form, 0, TFormClockAlarm::kColumnNominal, " 10.000.000 hz ");
  SetCell(*form, 0, TFormClockAlarm::kColumnMargin, "0,5 Hz");
  SetCell(*form, 1, TFormClockAlarm::kColumnNominal, "4000");
  ClickCell(*form, 0, TFormClockAlarm::kColumnAlarm);
  ClickCell(*form, 1, TFormClockAlarm::kColumnRefAlarm);
  test::NamedChild<QLineEdit>(*form, "RepeatEdit").setText("3");
  test::NamedChild<QLineEdit>(*form, "IdleEdit").setText("0");
  test::NamedChild<QCheckBox>(*form, "LogAlarmCheck").setChecked(true);
  EXPECT_EQ(ClickOk(*form), QDialog::Accepted);
  EXPECT_TRUE(feedback.Texts("error").empty());

  const TClockAlarmDefs& result = form->Definitions();
  // Row 0 maps to definition 1 and row 1 to definition 2.
  EXPECT_EQ(result.GetDefinition(1).FFrequence, 1e7);
  EXPECT_EQ(result.GetDefinition(1).FEpsilon, 0.5);
  EXPECT_TRUE(result.GetDefinition(1).FAlarm);
  EXPECT_EQ(result.GetDefinition(2).FFrequence, 4000.0);
  EXPECT_TRUE(result.GetDefinition(2).FRefAlarm);
  EXPECT_EQ(result.RepeatCount(), 3);
  EXPECT_EQ(result.IdleTime(), 0);
  EXPECT_TRUE(result.LogAlarm());
  // A channel without a row keeps its definition.
  EXPECT_TRUE(result.GetDefinition(10).SameDefinition(defs.GetDefinition(10)));
  // Two references: channel 2 from the click and channel 10 from the fixture.
  EXPECT_EQ(result.RefAlarmCount(), 2);
}

// Each case puts one wrong entry in a fresh dialog after a valid nominal in row 0, and Row −1
// means a line edit named by Field. An empty Error stands for the range message. So "3999 Hz"
// (below 4 kHz) and "131.072.001" (131,072,001 Hz, above 130 MHz) share it. A negative margin, a
// repeat count of 0 or 2.5, and a negative or empty idle time count as invalid input.
TEST_F(FormClockAlarmTest, ARefusedEntryIsShownAndFocusedAndChangesNothing) {
  struct TCase {
    int Row;  // -1: the field named by Field
    int Column;
    const char* Field;
    std::string Text;
    std::string Error;
  };
  const TCase cases[] = {
      {2, TFormClockAlarm::kColumnNominal, nullptr, "3999 Hz",
       "Frequency out of range (4kHz ... 130 MHz)"},
      {1, TFormClockAlarm::kColumnNominal, nullptr, "131.072.001", ""},
      {3, TFormClockAlarm::kColumnNominal, nullptr, "ten MHz",
       "Invalid floating point input ten MHz"},
      {2, TFormClockAlarm::kColumnMargin, nullptr, "x Hz", "Invalid floating point input x Hz"},
      {0, TFormClockAlarm::kColumnMargin, nullptr, "-1", "Invalid floating point input -1"},
      {-1, -1, "RepeatEdit", "0", "Invalid integer input 0"},
      {-1, -1, "RepeatEdit", "2.5", "Invalid integer input 2.5"},
      {-1, -1, "IdleEdit", "-1", "Invalid integer input -1"},
      {-1, -1, "IdleEdit", "", "Invalid integer input "},
  };
  // The trace tags failures with the case text. Feedback is cleared so each case must produce
  // exactly one box of its own.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    feedback.Clear();
    auto form = Make(4, TFormatSettings{',', '.'});
    ShowActive(*form);
    // A right entry before the wrong one is not taken either.
    SetCell(*form, 0, TFormClockAlarm::kColumnNominal, "5.000.000");
    if (c.Row >= 0) {
      SetCell(*form, c.Row, c.Column, c.Text);
    } else {
      test::NamedChild<QLineEdit>(*form, c.Field).setText(QString::fromStdString(c.Text));
    }
    EXPECT_NE(ClickOk(*form), QDialog::Accepted);
    EXPECT_TRUE(form->isVisible());
    ASSERT_EQ(feedback.Shown().size(), 1u);
    EXPECT_EQ(feedback.Shown()[0].Kind, "error");
    EXPECT_EQ(feedback.Shown()[0].Title, kTitle);
    const std::string expected =
        c.Error.empty() ? "Frequency out of range (4kHz ... 130 MHz)" : c.Error;
    EXPECT_EQ(feedback.Shown()[0].Text, expected);
    // Equality with the fixture's set shows the valid row-0 entry was not applied either: Ok takes
    // the whole form or nothing.
    EXPECT_TRUE(form->Definitions() == defs);
    // A refused cell becomes the grid's current cell and the grid takes focus. A refused line edit
    // takes focus itself.
    if (c.Row >= 0) {
      EXPECT_EQ(GridOf(*form).currentRow(), c.Row);
      EXPECT_EQ(GridOf(*form).currentColumn(), c.Column);
      EXPECT_EQ(QApplication::focusWidget(), &GridOf(*form));
    } else {
      EXPECT_EQ(QApplication::focusWidget(), &test::NamedChild<QLineEdit>(*form, c.Field));
    }
  }
}

// Through the main window's command, on a counter session whose report thread keeps checking.
class ClockWarningsCommandTest : public ::testing::Test {
 protected:
  // The host gets no window, the fixture's feedback, a getter that reads the fixture's number
  // format at call time, and a callback that counts how often settings were reported changed.
  ClockWarningsCommandTest()
      : commands(TAlarmCommands::THost{nullptr, &fixture.Feedback,
                                       [this] { return fixture.WindowFormat; },
                                       [this](TSessionItem&) { ++settingsChanged; }}) {}

  // The session's own definition set, which the command copies into the dialog and back.
  TClockAlarmDefs& SessionSet() { return fixture.Session()->ClockAlarm(); }

  test::TViewFixture fixture;
  int settingsChanged = 0;
  TAlarmCommands commands;
};

// Channels 1 to 3 are references with a repeat count of 1. Two readings 1 Hz high and one on
// nominal give no warning. The dialog clears channel 3's reference flag (row 2), so only the two
// high channels remain. The same report then raises "Reference clock warning".
TEST_F(ClockWarningsCommandTest, AReferenceChannelChangedInTheDialogDecidesTheNextCheck) {
  for (int k = 1; k <= 3; ++k) {
    TClockAlarmItem item = SessionSet().GetDefinition(k);
    item.FRefAlarm = true;
    SessionSet().SetDefinition(k, item);
  }
  SessionSet().SetRepeatCount(1);
  // Channels 1 and 2 high, channel 3 inside: no common drift of three reference channels.
  const std::array<double, 3> report = {1e7 + 1.0, 1e7 + 1.0, 1e7};
  std::string warning;
  std::string allClear;
  SessionSet().CheckFrequencies(report, warning, allClear);
  EXPECT_EQ(warning, "");

  // The report thread checks all along; the set locks itself for the dialog's copy.
  std::atomic<int> checks{0};
  // Keeps calling CheckFrequencies and CheckFrequency on the shared set with on-nominal readings
  // until stopped, while the command copies the set into the dialog and back. The test waits for
  // ten rounds before stopping it, so the thread has really run against the set.
  std::jthread reportThread([&](std::stop_token stop) {
    std::string text;
    std::string okText;
    const std::array<double, 3> inside = {1e7, 1e7, 1e7};
    while (!stop.stop_requested()) {
      SessionSet().CheckFrequencies(inside, text, okText);
      (void)SessionSet().CheckFrequency(1, 1e7);
      ++checks;
    }
  });
  // Runs inside the modal dialog. Here it expects 24 rows and channel 3 already checked as a
  // reference, clears that flag and presses Ok.
  fixture.Feedback.AnswerDialog([](QDialog& dialog) {
    EXPECT_EQ(GridOf(dialog).rowCount(), 24);
    EXPECT_TRUE(Checked(dialog, 2, TFormClockAlarm::kColumnRefAlarm));
    ClickCell(dialog, 2, TFormClockAlarm::kColumnRefAlarm);
    return ClickOk(dialog);
  });
  // The command returns true for an accepted dialog and false for a rejected one.
  EXPECT_TRUE(commands.ClockWarnings(*fixture.Session()));
  while (checks.load() < 10) std::this_thread::yield();
  reportThread.request_stop();
  reportThread.join();

  EXPECT_EQ(fixture.Feedback.Shown()[0].Title, kTitle);
  // One accepted change gives exactly one settings-changed call.
  EXPECT_EQ(settingsChanged, 1);
  EXPECT_EQ(SessionSet().RefAlarmCount(), 2);
  SessionSet().CheckFrequencies(report, warning, allClear);
  EXPECT_EQ(warning, "Reference clock warning");
}

// A refused Ok followed by Cancel records one range error and leaves the set and settings
// untouched, so the toggled alarm flag is discarded. An accepted dialog with no edits still
// returns true, but it triggers no settings-changed call.
TEST_F(ClockWarningsCommandTest, ARefusedOrCancelledDialogCopiesNothing) {
  TClockAlarmDefs before;
  SessionSet().CopyTo(before);
  fixture.Feedback.AnswerDialog([](QDialog& dialog) {
    ClickCell(dialog, 0, TFormClockAlarm::kColumnAlarm);
    SetCell(dialog, 0, TFormClockAlarm::kColumnNominal, "1 Hz");
    EXPECT_NE(ClickOk(dialog), QDialog::Accepted);
    return QDialog::Rejected;
  });
  EXPECT_FALSE(commands.ClockWarnings(*fixture.Session()));
  EXPECT_THAT(fixture.Feedback.Texts("error"),
              ElementsAre("Frequency out of range (4kHz ... 130 MHz)"));
  EXPECT_TRUE(SessionSet() == before);
  EXPECT_EQ(settingsChanged, 0);

  // An unchanged "Ok" leaves the definitions as they were and reports no change.
  fixture.Feedback.AnswerDialog(ClickOk);
  EXPECT_TRUE(commands.ClockWarnings(*fixture.Session()));
  EXPECT_TRUE(SessionSet() == before);
  EXPECT_EQ(settingsChanged, 0);
}

}  // namespace
}  // namespace zyn
