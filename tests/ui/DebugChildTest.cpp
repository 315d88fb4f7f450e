/*
 * Tests the heartbeat debug window. The fixture feeds heartbeats into the data store held by the
 * view fixture and then runs the window's display tick. Each test reads the result back through
 * the grid's model, the limit edit, the copy text or the saved settings. The helpers work through
 * the widgets themselves, clicking header sections and typing into the limit edit, so the window's
 * own event handling is exercised. DeviceMs and Number advance together with each heartbeat, which
 * lets the tests predict the first two columns.
 */
#include "ui/DebugChild.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTest>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/App_Settings.h"
#include "data/QDM_DataManagement.h"
#include "ui/ViewKinds.h"
#include "ui/support/NamedChild.h"
#include "ui/support/ViewFixture.h"

namespace zyn {
namespace {

using ::testing::ElementsAre;

constexpr const char* kPrefix = "View_1_";

struct DebugChildFixture : ::testing::Test {
  test::TViewFixture Fixture;
  // Members initialise in declaration order, so Fixture is fully built before its arguments are
  // handed to the window; declaring Child above Fixture would pass unbuilt arguments.
  std::unique_ptr<TDebugChild> Child = std::make_unique<TDebugChild>(Fixture.Args());
  // Starts at 1000 and grows by 500 per heartbeat, so the first heartbeat carries 1500, which the
  // grid shows as "1.500".
  std::int64_t DeviceMs = 1'000;
  // Written in hex as the second field, so the first heartbeat shows "00000001" in column 1.
  int Number = 0;

  DebugChildFixture() {
    // A fixed size gives the header sections and the scroll bar real geometry for the click and
    // scroll tests.
    Child->resize(900, 300);
    Child->show();
  }

  // The store receives the next heartbeat and the window has its display tick.
  void NextHeartbeat() {
    ++Number;
    DeviceMs += 500;
    char words[64];
    // %08X pads the counter to eight hex digits, giving 22 characters plus the terminator. The
    // third field is 0000001A in every heartbeat, which reads as 26 once its column is switched to
    // decimal.
    std::snprintf(words, sizeof words, "7EFF;%08X;0000001A", static_cast<unsigned>(Number));
    Fixture.QDM()->AddHeartbeat(words, DeviceMs);
    // The heartbeat is stored first; a row appears only on the tick that follows.
    Child->UpdateDisplay();
  }
  QTableView& Grid() { return test::NamedChild<QTableView>(*Child, "HeartbeatGrid"); }
  QLineEdit& Limit() { return test::NamedChild<QLineEdit>(*Child, "LimitEdit"); }
  // Reads display data from the model, so the text reflects the format chosen for that column.
  std::string Cell(int row, int column) {
    return Grid().model()->index(row, column).data().toString().toStdString();
  }
  std::vector<std::string> Column(int column) {
    std::vector<std::string> texts;
    for (int row = 0; row < Grid().model()->rowCount(); ++row) texts.push_back(Cell(row, column));
    return texts;
  }
  void ClickHeader(int column) {
    QHeaderView& header = *Grid().horizontalHeader();
    // Five pixels right of the section's left edge, at half the header height, in viewport
    // coordinates, so the click lands inside that column's section.
    const QPoint at(header.sectionViewportPosition(column) + 5, header.height() / 2);
    QTest::mouseClick(header.viewport(), Qt::LeftButton, {}, at);
  }
  void EnterLimit(const char* text) {
    // Cleared first so the typed text replaces the current limit; Return commits it.
    Limit().clear();
    QTest::keyClicks(&Limit(), text);
    QTest::keyClick(&Limit(), Qt::Key_Return);
  }
};

TEST_F(DebugChildFixture, IsViewKindTenTitledHeartbeatWithItsColumns) {
  TChildKindRegistry registry;
  RegisterViewKinds(registry);
  // Created through the registry by kind, so the registration is covered as well as the
  // constructor.
  std::unique_ptr<TMDIChild> made(registry.Create(TChildKindRegistry::kDebug, Fixture.Args()));
  ASSERT_NE(dynamic_cast<TDebugChild*>(made.get()), nullptr);
  EXPECT_EQ(made->ViewId(), 10);
  EXPECT_EQ(made->KindName(), "DebugChild_");
  EXPECT_EQ(made->windowTitle(), "[A] Heartbeat");

  QAbstractItemModel& model = *Grid().model();
  ASSERT_EQ(model.columnCount(), 13);
  EXPECT_EQ(model.headerData(0, Qt::Horizontal).toString(), "DeviceMs");
  EXPECT_EQ(model.headerData(1, Qt::Horizontal).toString(), "# Heartb.");
  EXPECT_EQ(model.headerData(12, Qt::Horizontal).toString(), "6 high");
}

TEST_F(DebugChildFixture, OneRowPerNewHeartbeatOfTheStore) {
  // A tick with an empty store adds no row.
  Child->UpdateDisplay();
  EXPECT_EQ(Grid().model()->rowCount(), 0) << "no heartbeat yet";
  NextHeartbeat();
  // An extra tick between heartbeats adds nothing, so each heartbeat appears exactly once, as the
  // two-element columns show.
  Child->UpdateDisplay();
  NextHeartbeat();
  EXPECT_THAT(Column(0), ElementsAre("1.500", "2.000"));
  EXPECT_THAT(Column(1), ElementsAre("00000001", "00000002"));
  // The copy text starts with the tab-separated header line.
  EXPECT_EQ(Child->CopyValuesText().substr(0, 20), "DeviceMs\t# Heartb.\t#");

  test::NamedChild<QPushButton>(*Child, "ClearButton").click();
  EXPECT_EQ(Grid().model()->rowCount(), 0);
  Child->UpdateDisplay();
  EXPECT_EQ(Grid().model()->rowCount(), 0) << "a cleared heartbeat does not come back";
}

TEST_F(DebugChildFixture, HeaderClickedTwiceShowsDecimalThenHexAgain) {
  NextHeartbeat();
  NextHeartbeat();
  // A header click toggles that column between hex and decimal: 0000001A becomes 26, and a second
  // click restores the hex.
  ClickHeader(2);
  EXPECT_THAT(Column(2), ElementsAre("26", "26"));
  EXPECT_THAT(Column(1), ElementsAre("00000001", "00000002")) << "other columns stay";
  ClickHeader(2);
  EXPECT_THAT(Column(2), ElementsAre("0000001A", "0000001A"));
  // Column 0 holds device time and does not take the toggle: both its text and its decimal flag
  // stay unchanged.
  ClickHeader(0);
  EXPECT_THAT(Column(0), ElementsAre("1.500", "2.000"));
  EXPECT_FALSE(Child->Model().ColumnDecimal(0));
}

TEST_F(DebugChildFixture, LimitTakesOneToHundredThousandOnEnterElseBeepsAndKeeps) {
  // Five heartbeats carry 1.500 through 3.500, all kept under the default limit of 100.
  for (int i = 0; i < 5; ++i) NextHeartbeat();
  EXPECT_EQ(Limit().text(), "100");

  // A limit of 2 trims the grid to the two newest rows. The next heartbeat then pushes out 3.000.
  EnterLimit("2");
  EXPECT_EQ(Child->Model().Limit(), 2);
  EXPECT_THAT(Column(0), ElementsAre("3.000", "3.500")) << "the newest rows stay";
  NextHeartbeat();
  EXPECT_THAT(Column(0), ElementsAre("3.500", "4.000"));
  EXPECT_EQ(Fixture.Feedback.Beeps(), 0);

  // 0 and 100001 lie just outside 1 to 100000. Each is refused with one beep, and the edit goes
  // back to "2".
  for (const char* refused : {"0", "100001"}) {
    EnterLimit(refused);
    EXPECT_EQ(Limit().text(), "2") << refused;
  }
  EXPECT_EQ(Fixture.Feedback.Beeps(), 2);

  Limit().clear();
  // The non-digit key is refused with a beep while typing. Escape then restores the last accepted
  // text without touching the model's limit.
  QTest::keyClicks(&Limit(), "7x");
  EXPECT_EQ(Limit().text(), "7");
  EXPECT_EQ(Fixture.Feedback.Beeps(), 3) << "only digits are typed";
  QTest::keyClick(&Limit(), Qt::Key_Escape);
  EXPECT_EQ(Limit().text(), "2");
  EXPECT_EQ(Child->Model().Limit(), 2);
}

TEST_F(DebugChildFixture, ScrollDownKeepsTheNewestRowInView) {
  // At 150 pixels tall, 30 rows overflow the grid, giving the scroll bar a non-zero range, which
  // ASSERT_GT checks.
  Child->resize(900, 150);
  for (int i = 0; i < 30; ++i) NextHeartbeat();
  const QScrollBar& bar = *Grid().verticalScrollBar();
  ASSERT_GT(bar.maximum(), 0);
  EXPECT_EQ(bar.value(), bar.maximum());

  // With ScrollDown unchecked, a new heartbeat leaves the view where the user scrolled it.
  test::NamedChild<QCheckBox>(*Child, "ScrollDown").setChecked(false);
  Grid().scrollToTop();
  NextHeartbeat();
  EXPECT_EQ(bar.value(), 0);
}

TEST_F(DebugChildFixture, SettingsRoundTripAfterTheBaseKeys) {
  // Four settings are changed: decimal format for column 3, a width of 111 for column 4, a limit
  // of 50 and scrolling off. Each one is checked once when saved and again when restored.
  ClickHeader(3);
  Grid().setColumnWidth(4, 111);
  EnterLimit("50");
  test::NamedChild<QCheckBox>(*Child, "ScrollDown").setChecked(false);
  TAppSettings settings;
  Child->SaveSettings(settings, kPrefix);
  // One character per column, with 1 for decimal, so column 3 is the fourth character. Widths are
  // joined with semicolons, and the untouched columns stay at 72.
  EXPECT_EQ(settings.GetValue(std::string(kPrefix) + "ColumnFormat", ""), "0001000000000");
  EXPECT_EQ(settings.GetValue(std::string(kPrefix) + "ColumnWidth", ""),
            "72;72;72;72;111;72;72;72;72;72;72;72;72");
  EXPECT_EQ(settings.GetValue(std::string(kPrefix) + "Limit", 0), 50);
  EXPECT_FALSE(settings.GetValue(std::string(kPrefix) + "ScrollDown", true));
  // Changing any setting clears the default flag, and that flag is saved too.
  EXPECT_FALSE(settings.GetValue(std::string(kPrefix) + "DefaultSettings", true));

  // A fresh window reads the same keys under the same prefix.
  TDebugChild restored(Fixture.Args());
  restored.ReadSettings(settings, kPrefix);
  EXPECT_TRUE(restored.Model().ColumnDecimal(3));
  EXPECT_EQ(test::NamedChild<QTableView>(restored, "HeartbeatGrid").columnWidth(4), 111);
  EXPECT_EQ(test::NamedChild<QLineEdit>(restored, "LimitEdit").text(), "50");
  EXPECT_FALSE(test::NamedChild<QCheckBox>(restored, "ScrollDown").isChecked());
  EXPECT_FALSE(restored.DefaultSettings());
}

}  // namespace
}  // namespace zyn
