/*
 * Tests the digital-input-name dialog. Each board's 32 input names are shown in four grids of
 * eight rows, and radio buttons choose the board. The helpers map a bit number to grid bit / 8 and
 * row bit % 8 of the name column. InitSession loads the names and a colour. Edits are kept for
 * each board when the board changes, and after OK, Result() returns all boards' names.
 */
#include "ui/FormDigitalInputName.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFrame>
#include <QGroupBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QTableWidget>
#include <QTest>
#include <string>

#include "ui/QtColor.h"
#include "ui/support/NamedChild.h"
#include "ui/support/ScriptedUiFeedback.h"

namespace zyn {
namespace {

// Column 0 holds the read-only bit number and column 1 the editable name.
constexpr int kNameColumn = 1;

QTableWidget& GridOf(QWidget& form, int grid) {
  const std::string name = "NameGrid" + std::to_string(grid);
  return test::NamedChild<QTableWidget>(form, name.c_str());
}

// Bit 20 is in grid 20 / 8 = 2, row 20 % 8 = 4.
QString CellOf(QWidget& form, int bit) {
  return GridOf(form, bit / 8).item(bit % 8, kNameColumn)->text();
}

void EditCell(QWidget& form, int bit, const QString& text) {
  GridOf(form, bit / 8).item(bit % 8, kNameColumn)->setText(text);
}

void ChooseBoard(QWidget& form, int board) {
  const std::string name = "BoardRadio" + std::to_string(board);
  test::NamedChild<QRadioButton>(form, name.c_str()).click();
}

class FormDigitalInputNameTest : public ::testing::Test {
 protected:
  FormDigitalInputNameTest() {
    // Names is indexed [board - 1][bit], so Names[1][9] is bit 9 on board 2.
    facts.Names[0][0] = "Door";
    facts.Names[0][31] = "Alarm";
    facts.Names[1][9] = "Pump";
    // The second argument is the colour the test expects in ColorStrip.
    form.InitSession(facts, 0x0000FF00);
  }

  test::TScriptedUiFeedback feedback;
  TDigitalInputNameFacts facts;
  TFormDigitalInputName form{feedback};
};

TEST_F(FormDigitalInputNameTest, ShowsBoardOneInFourGridsOfEightInputs) {
  EXPECT_EQ(form.windowTitle(), "Digital Input Names");
  EXPECT_EQ(test::NamedChild<QGroupBox>(form, "BoardGroup").title(), " Select FDI: ");
  EXPECT_TRUE(test::NamedChild<QRadioButton>(form, "BoardRadio1").isChecked());
  EXPECT_EQ(test::NamedChild<QFrame>(form, "ColorStrip").palette().color(QPalette::Window),
            ToQColor(0x0000FF00));
  for (int grid = 0; grid < 4; ++grid) {
    QTableWidget& table = GridOf(form, grid);
    EXPECT_EQ(table.rowCount(), 8);
    EXPECT_EQ(table.horizontalHeaderItem(0)->text(), "Bit");
    EXPECT_EQ(table.horizontalHeaderItem(1)->text(), "Name");
    // The first row of grid g shows bit g * 8: 0, 8, 16 and 24.
    EXPECT_EQ(table.item(0, 0)->text().toInt(), grid * 8);
    EXPECT_FALSE(table.item(0, 0)->flags() & Qt::ItemIsEditable);
  }
  EXPECT_EQ(CellOf(form, 0), "Door");
  EXPECT_EQ(CellOf(form, 31), "Alarm");
}

TEST_F(FormDigitalInputNameTest, ChangingTheBoardKeepsTheEditsOfEachBoard) {
  // Bit 5 is edited on board 1 before switching, to show that each board's edits survive the
  // switch.
  EditCell(form, 5, "Window");
  ChooseBoard(form, 2);
  EXPECT_EQ(CellOf(form, 5), "");
  EXPECT_EQ(CellOf(form, 9), "Pump");
  EditCell(form, 9, "Valve");
  ChooseBoard(form, 1);
  EXPECT_EQ(CellOf(form, 5), "Window");
  ChooseBoard(form, 2);
  EXPECT_EQ(CellOf(form, 9), "Valve");

  // OK merges the edits with the names that were not touched.
  test::NamedChild<QAbstractButton>(form, "OkButton").click();
  EXPECT_EQ(form.result(), QDialog::Accepted);
  EXPECT_EQ(form.Result().Names[0][0], "Door");
  EXPECT_EQ(form.Result().Names[0][5], "Window");
  EXPECT_EQ(form.Result().Names[1][9], "Valve");
  EXPECT_EQ(form.Result().Names[0][31], "Alarm");
}

TEST_F(FormDigitalInputNameTest, ARefusedNameShowsItsBoardAndCellAndKeepsTheDialog) {
  // Shown first so that isVisible tells whether the refused OK kept the dialog open.
  form.show();
  ChooseBoard(form, 3);
  // A tab in a name is refused; board 3 is Names[2].
  EditCell(form, 20, "Bad\tName");
  // Switching away before OK shows that the dialog goes back to the board holding the bad name.
  ChooseBoard(form, 1);
  test::NamedChild<QAbstractButton>(form, "OkButton").click();
  EXPECT_TRUE(form.isVisible());
  EXPECT_EQ(feedback.Texts("error"),
            std::vector<std::string>{"FDI 3 Bit 20: Invalid character in Name"});
  EXPECT_TRUE(test::NamedChild<QRadioButton>(form, "BoardRadio3").isChecked());
  // Bit 20 is row 4 of grid 2, and the bad text is left in place for the user to correct.
  EXPECT_EQ(GridOf(form, 2).currentRow(), 4);
  EXPECT_EQ(CellOf(form, 20), "Bad\tName");
}

TEST_F(FormDigitalInputNameTest, ANewInitStartsAgainOnBoardOneWithTheSessionsNames) {
  ChooseBoard(form, 2);
  EditCell(form, 9, "Valve");
  // A new InitSession drops the unsaved edit and starts again on board 1.
  form.InitSession(facts, 0);
  EXPECT_TRUE(test::NamedChild<QRadioButton>(form, "BoardRadio1").isChecked());
  ChooseBoard(form, 2);
  EXPECT_EQ(CellOf(form, 9), "Pump");
}

TEST_F(FormDigitalInputNameTest, EnterInACellEndsTheEditNotTheDialog) {
  form.show();
  form.activateWindow();
  // The window must be active for the cell editor to take focus and receive the keys.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  QTableWidget& grid = GridOf(form, 1);
  grid.setCurrentCell(2, kNameColumn);
  grid.editItem(grid.item(2, kNameColumn));
  // editItem opens a line-edit editor, which then has the focus.
  auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
  ASSERT_NE(editor, nullptr);
  QTest::keyClicks(editor, "Heater");
  QTest::keyClick(editor, Qt::Key_Return);
  QApplication::processEvents();
  // The result is still 0, so Return did not accept the dialog.
  EXPECT_EQ(form.result(), 0);
  // Row 2 of grid 1 is bit 8 + 2 = 10.
  EXPECT_EQ(CellOf(form, 10), "Heater");
}

}  // namespace
}  // namespace zyn
