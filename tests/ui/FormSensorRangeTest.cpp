/*
 * Tests the sensor warning dialog, which shows one grid row per sensor channel (signal name,
 * minimum and maximum with unit, warn flag) and two integer edits for the alarm. The fixture's
 * FakeSensorSession supplies three channels with preset ranges and an alarm setting. Make builds
 * the dialog with a format setting and loads it through InitSession. Refused input must leave the
 * dialog open, with the message shown and focus set on the bad field, and must not write anything
 * to the session. The full run goes through TAlarmCommands::SensorWarnings, with a scripted answer
 * filling and accepting the modal dialog.
 */
#include "ui/FormSensorRange.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QTableWidget>
#include <QTest>
#include <array>
#include <stdexcept>
#include <string>

#include "support/FakeSensorSession.h"
#include "ui/AlarmCommands.h"
#include "ui/support/NamedChild.h"
#include "ui/support/ScriptedUiFeedback.h"

namespace zyn {
namespace {

using ::testing::ElementsAre;

constexpr const char* kTitle = "[C] Sensor Warnings";

QTableWidget& GridOf(QWidget& dialog) {
  return test::NamedChild<QTableWidget>(dialog, "RangeGrid");
}

void SetCell(QWidget& dialog, int row, int column, const std::string& text) {
  GridOf(dialog).item(row, column)->setText(QString::fromStdString(text));
}

std::string CellText(QWidget& dialog, int row, int column) {
  return GridOf(dialog).item(row, column)->text().toStdString();
}

void ClickCell(QWidget& dialog, int row, int column) {
  QTableWidget& grid = GridOf(dialog);
  QTest::mouseClick(grid.viewport(), Qt::LeftButton, {},
                    grid.visualItemRect(grid.item(row, column)).center());
}

// Returns the dialog's result after the click, so callers can tell acceptance from refusal.
int ClickOk(QDialog& dialog) {
  test::NamedChild<QAbstractButton>(dialog, "OkButton").click();
  return dialog.result();
}

class FormSensorRangeTest : public ::testing::Test {
 protected:
  FormSensorRangeTest() {
    // Presets: channel 1 covers -10 to 40 °C with warnings on, channel 2 covers 2 to 3 V, channel
    // 3 covers 900 to 1100 hPa, and the alarm repeat count is 2. Setting the alarm here counts as
    // one set, which later checks expect to stay at one.
    session.SetChannels({{"Temperature", "°C"}, {"Supply", "V"}, {"Pressure", "hPa"}});
    session.PresetRange(1, {-10.0, 40.0, true});
    session.PresetRange(2, {2.0, 3.0, false});
    session.PresetRange(3, {900.0, 1100.0, false});
    session.SetSensorAlarm({2, 5, false});
  }

  std::unique_ptr<TFormSensorRange> Make(TFormatSettings format = {',', '.'}) {
    auto form = std::make_unique<TFormSensorRange>(feedback, format);
    form->InitSession(session);
    // Sized large enough for every row's warn cell to be visible for the mouse clicks.
    form->resize(600, 500);
    return form;
  }

  test::FakeSensorSession session{'C'};
  test::TScriptedUiFeedback feedback;
};

TEST_F(FormSensorRangeTest, ShowsEachChannelsSignalAndRangeWithItsUnit) {
  auto form = Make();
  EXPECT_EQ(form->windowTitle().toStdString(), kTitle);
  QTableWidget& grid = GridOf(*form);
  ASSERT_EQ(grid.rowCount(), 3);
  std::vector<std::string> captions;
  for (int column = 0; column < grid.columnCount(); ++column) {
    captions.push_back(grid.horizontalHeaderItem(column)->text().toStdString());
  }
  EXPECT_THAT(captions, ElementsAre("Ch", "Signal", "Min", "Max", "Warning"));
  EXPECT_EQ(CellText(*form, 1, TFormSensorRange::kColumnChannel), "2");
  EXPECT_EQ(CellText(*form, 1, TFormSensorRange::kColumnSignal), "Supply");
  // Range values show as plain numbers followed by the channel's unit.
  EXPECT_EQ(CellText(*form, 0, TFormSensorRange::kColumnMin), "-10 °C");
  EXPECT_EQ(CellText(*form, 1, TFormSensorRange::kColumnMax), "3 V");
  EXPECT_EQ(grid.item(0, TFormSensorRange::kColumnWarn)->checkState(), Qt::Checked);
  EXPECT_EQ(test::NamedChild<QLineEdit>(*form, "RepeatEdit").text(), "2");

  // A session with no channels given yields all 24 rows.
  test::FakeSensorSession unknown;
  TFormSensorRange all(feedback, {});
  all.InitSession(unknown);
  EXPECT_EQ(GridOf(all).rowCount(), 24);
}

TEST_F(FormSensorRangeTest, ARefusedEntryIsShownAndFocusedAndTheSessionUntouched) {
  constexpr int kMin = TFormSensorRange::kColumnMin;
  constexpr int kMax = TFormSensorRange::kColumnMax;
  struct TCase {
    int Row;  // -1: the field named by Field
    int Column;
    const char* Field;
    std::string Text;
    std::string Error;
    // Where the focus goes: a crossed range always marks its minimum.
    int FocusColumn;
  };
  // Crossed ranges report both values, and focus goes to Min even when Max was the cell edited.
  // Bad numbers are quoted after "= " exactly as typed, unit and all; an empty cell shows nothing
  // after it. The integer edits refuse "x" and the negative "-2".
  const TCase cases[] = {
      {1, kMax, nullptr, "1 V", "Channel 2: Min(2) > Max(1)", kMin},
      {1, kMin, nullptr, "5", "Channel 2: Min(5) > Max(3)", kMin},
      {0, kMin, nullptr, "abc °C", "Channel 1: Invalid floating point input = abc °C", kMin},
      {2, kMax, nullptr, "", "Channel 3: Invalid floating point input = ", kMax},
      {-1, -1, "RepeatEdit", "x", "Invalid integer input x", -1},
      {-1, -1, "IdleEdit", "-2", "Invalid integer input -2", -1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Error);
    feedback.Clear();
    auto form = Make();
    form->show();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    if (c.Row >= 0) {
      SetCell(*form, c.Row, c.Column, c.Text);
    } else {
      test::NamedChild<QLineEdit>(*form, c.Field).setText(QString::fromStdString(c.Text));
    }
    EXPECT_NE(ClickOk(*form), QDialog::Accepted);
    EXPECT_TRUE(form->isVisible());
    ASSERT_EQ(feedback.Shown().size(), 1u);
    EXPECT_EQ(feedback.Shown()[0].Title, kTitle);
    EXPECT_EQ(feedback.Shown()[0].Text, c.Error);
    if (c.Row >= 0) {
      EXPECT_EQ(GridOf(*form).currentRow(), c.Row);
      EXPECT_EQ(GridOf(*form).currentColumn(), c.FocusColumn);
    } else {
      EXPECT_EQ(QApplication::focusWidget(), &test::NamedChild<QLineEdit>(*form, c.Field));
    }
  }
  // None of the six refusals set a range, and the alarm was set only once, by the fixture.
  EXPECT_TRUE(session.RangesSet().empty());
  EXPECT_EQ(session.SensorAlarmSets(), 1);
}

TEST_F(FormSensorRangeTest, OkSetsTheRangesAndStartsTheCountingAnew) {
  // Two reports outside channel 1's range out of a repeat count of 3 before the dialog.
  session.SetSensorAlarm({3, 5, false});
  // One report carries a value for each channel in order. With the starting presets, only channel
  // 1's 50 lies outside its range (-10 to 40).
  const std::array<double, 3> outside = {50.0, 30.0, 1000.0};
  session.Report(outside);
  session.Report(outside);
  ASSERT_EQ(session.ViolationCount(), 2);

  int changed = 0;
  // The host passes the feedback, a format setting and a callback counting saved sessions; a null
  // first member works here.
  TAlarmCommands commands(TAlarmCommands::THost{nullptr, &feedback,
                                                [] {
                                                  return TFormatSettings{',', '.'};
                                                },
                                                [&changed](TSessionItem&) { ++changed; }});
  feedback.AnswerDialog([](QDialog& dialog) {
    // A leading blank and the unit are dropped, so " 1,5 V" reads as 1.5 with this format, and
    // "3.25" also reads as 3.25.
    SetCell(dialog, 1, TFormSensorRange::kColumnMin, " 1,5 V");
    SetCell(dialog, 1, TFormSensorRange::kColumnMax, "3.25");
    // The clicks toggle the warn cells: channel 2 is switched on and channel 1 is switched off.
    ClickCell(dialog, 1, TFormSensorRange::kColumnWarn);
    ClickCell(dialog, 0, TFormSensorRange::kColumnWarn);
    test::NamedChild<QLineEdit>(dialog, "RepeatEdit").setText("1");
    test::NamedChild<QLineEdit>(dialog, "IdleEdit").setText("0");
    test::NamedChild<QCheckBox>(dialog, "LogAlarmCheck").setChecked(true);
    return ClickOk(dialog);
  });
  ASSERT_TRUE(commands.SensorWarnings(session));
  EXPECT_EQ(feedback.Shown()[0].Title, kTitle);

  // All three channels are written in order, including channel 3, which was left as it was.
  EXPECT_THAT(session.RangesSet(), ElementsAre(1, 2, 3));
  const TSensorRangeInfo supply = session.GetRangeInfo(2);
  EXPECT_EQ(supply.Minimum, 1.5);
  EXPECT_EQ(supply.Maximum, 3.25);
  EXPECT_TRUE(supply.Warn);
  EXPECT_FALSE(session.GetRangeInfo(1).Warn);
  EXPECT_EQ(session.GetRangeInfo(3).Maximum, 1100.0);
  const TSensorAlarm alarm = session.GetSensorAlarm();
  EXPECT_EQ(alarm.RepeatCount, 1);
  EXPECT_EQ(alarm.IdleTime, 0);
  EXPECT_TRUE(alarm.LogAlarm);
  // Accepting resets the counted violations from 2 to 0.
  EXPECT_EQ(session.ViolationCount(), 0);
  // The fake is no session of the list: nothing to save.
  EXPECT_EQ(changed, 0);

  // The new definition decides the next report.
  EXPECT_EQ(session.Report(outside), "Sensor warning on channel 2: 30.00");
}

TEST_F(FormSensorRangeTest, CancelSetsNothing) {
  // The format and change callbacks are left empty here, since nothing is applied after Cancel.
  TAlarmCommands commands(TAlarmCommands::THost{nullptr, &feedback, {}, {}});
  feedback.AnswerDialog([](QDialog& dialog) {
    SetCell(dialog, 0, TFormSensorRange::kColumnMin, "0");
    return QDialog::Rejected;
  });
  // The scripted answer rejects after editing a cell, so the edit must not reach the session.
  EXPECT_FALSE(commands.SensorWarnings(session));
  EXPECT_TRUE(session.RangesSet().empty());
  EXPECT_EQ(session.SensorAlarmSets(), 1);
  EXPECT_EQ(session.GetRangeInfo(1).Minimum, -10.0);
}

}  // namespace
}  // namespace zyn
