/*
 * Tests the dialog that lists pop-up notification entries. Messages go through a real notification
 * list, and BigNotifyRows turns the list's pop-up entries into rows. Each row shows an enabled
 * switch, the source, the type letter and the message. Toggling a row's switch acts on the live
 * entry through the list, so a silenced message no longer pops up, while a row whose entry the
 * list has since replaced drops out. Notify returns whether the list showed a pop-up, which is how
 * the tests see the effect of a toggle.
 */
#include "ui/FormBigNotify.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTableWidget>
#include <QtTest/QTest>
#include <string>

#include "support/FakeClock.h"

namespace zyn {
namespace {

class FormBigNotifyTest : public ::testing::Test {
 protected:
  FormBigNotifyTest() {
    // The low byte of a session colour is red, so 0x00000080 shows as QColor(0x80, 0, 0), and
    // 0x0080FFFF as (0xFF, 0xFF, 0x80).
    list.UpdateSessionList({{0, "A", "", 0x00000080}, {1, "B", "", 0x0080FFFF}});
  }

  // True when the list showed a pop-up for it.
  bool Notify(int source, TMsgType type, int code, const std::string& text) {
    TMessageItem msg;
    msg.sIndex = source;
    msg.MsgType = type;
    msg.Code = code;
    msg.Text = text;
    return list.NotifyMessage(msg);
  }

  std::string Cell(const TFormBigNotify& form, int row, int column) {
    return form.Table()->item(row, column)->text().toStdString();
  }

  // The user's way: the row's switch and the space bar.
  void Toggle(TFormBigNotify& form, int row) {
    // Selects the switch cell and presses space as a user would, instead of setting the check
    // state directly.
    form.Table()->setCurrentCell(row, TFormBigNotify::kColumnEnabled);
    QTest::keyClick(form.Table(), Qt::Key_Space);
    QApplication::processEvents();
  }

  test::FakeClock clock;
  TNotificationList list{clock, "labhost"};
};

TEST_F(FormBigNotifyTest, ListsThePopupEntriesWithSourceAndTypeInTheirColours) {
  Notify(0, TMsgType::mtError, 31, "Data loss");
  Notify(1, TMsgType::mtWarning, 41, "Clock warning");
  // The program's own source appears as "All" on a white background.
  Notify(kLoggerSource, TMsgType::mtInfo, 23, "Running again");
  TFormBigNotify form(BigNotifyRows(list));
  EXPECT_EQ(form.windowTitle(), "Enable Popup Message Notifications");
  ASSERT_EQ(form.Table()->rowCount(), 3);
  const struct {
    std::string Source, Type, Message;
    QColor SourceColor, TypeColor;
  } expected[] = {
      {"A", "E", "Data loss", QColor(0x80, 0, 0), QColor(255, 0, 0)},
      {"B", "W", "Clock warning", QColor(0xFF, 0xFF, 0x80), QColor(0, 0, 255)},
      {"All", "I", "Running again", QColor(255, 255, 255), QColor(0, 0, 0)},
  };
  for (int row = 0; row < 3; ++row) {
    const auto& e = expected[row];
    QTableWidget& table = *form.Table();
    EXPECT_EQ(table.item(row, TFormBigNotify::kColumnEnabled)->checkState(), Qt::Checked) << row;
    EXPECT_EQ(Cell(form, row, TFormBigNotify::kColumnSource), e.Source) << row;
    EXPECT_EQ(table.item(row, TFormBigNotify::kColumnSource)->background().color(), e.SourceColor);
    EXPECT_EQ(Cell(form, row, TFormBigNotify::kColumnType), e.Type) << row;
    EXPECT_EQ(table.item(row, TFormBigNotify::kColumnType)->foreground().color(), e.TypeColor);
    EXPECT_EQ(Cell(form, row, TFormBigNotify::kColumnMessage), e.Message) << row;
  }
}

TEST_F(FormBigNotifyTest, AToggleSilencesTheLiveEntryAndDropsTheRowOfAReplacedOne) {
  Notify(0, TMsgType::mtError, 31, "Data loss");
  Notify(1, TMsgType::mtError, 22, "Reading Report Failed");
  TFormBigNotify form(BigNotifyRows(list));

  Toggle(form, 0);
  EXPECT_EQ(form.Table()->item(0, TFormBigNotify::kColumnEnabled)->checkState(), Qt::Unchecked);
  // After row 0 is unchecked, the same message from source 0 no longer pops up.
  EXPECT_FALSE(Notify(0, TMsgType::mtError, 31, "Data loss")) << "silenced";
  // This call replaces row 1's entry with a newer one.
  EXPECT_TRUE(Notify(1, TMsgType::mtError, 22, "Reading Report Failed")) << "the other one";

  // Both rows' entries have been replaced by the messages since the dialog opened.
  Toggle(form, 1);
  // The toggle reached no live entry, so the message still pops up. Both rows, whose entries were
  // replaced, have left the table.
  EXPECT_TRUE(Notify(1, TMsgType::mtError, 22, "Reading Report Failed")) << "not reached";
  EXPECT_EQ(form.Table()->rowCount(), 0);
  form.findChild<QPushButton*>("OkButton")->click();
  EXPECT_EQ(form.result(), QDialog::Accepted);
}

}  // namespace
}  // namespace zyn
