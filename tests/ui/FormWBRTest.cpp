/*
 * Checks the high-resolution channels dialog through its grid and named children. The fixture
 * builds facts for device A with 8 channels, where only channel 3 is enabled, at a nominal
 * frequency of 10 MHz and an LO frequency of 9 MHz, and gives channel 3 a colour. Its constructor
 * calls InitSession, so every test starts with a filled grid and may call InitSession again after
 * changing facts. Keys are typed through QTest, errors and beeps are read from the scripted
 * feedback, and Result() is only read after Ok left the dialog Accepted.
 */
#include "ui/FormWBR.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QFrame>
#include <QGroupBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QTableWidget>
#include <QTest>
#include <string>
#include <vector>

#include "ui/QtColor.h"
#include "ui/support/NamedChild.h"
#include "ui/support/ScriptedUiFeedback.h"

namespace zyn {
namespace {

// Column indices come from the model, so the tests follow its column layout.
constexpr int kCh = TWbrModel::kChannelColumn;
constexpr int kNom = TWbrModel::kNomFreqColumn;
constexpr int kLO = TWbrModel::kLOFreqColumn;
constexpr int kFactor = TWbrModel::kFactorColumn;
// Colour of channel 3; its Ch cell is expected to use it as background while the channel is
// enabled.
constexpr TColor kChannelThreeColor = 0x000000FF;

class FormWBRTest : public ::testing::Test {
 protected:
  FormWBRTest() {
    facts.Letter = 'A';
    facts.FriendlyName = "Lab";
    facts.ChannelCount = 8;
    TWBRSetting third;
    third.NomFreq = 10e6;
    third.LOFreq = 9e6;
    third.enabled = true;
    // Channel 3 is 1-based and appears in grid row 2.
    facts.Settings.SetWBRChannel(3, third);
    channels.SetColor(3, kChannelThreeColor);
    form.InitSession(facts, channels);
  }

  QTableWidgetItem& Cell(int row, int column) { return *form.Grid()->item(row, column); }
  void ClickOk() { test::NamedChild<QAbstractButton>(form, "OkButton").click(); }
  // The Ch cell serves as the row header. Its visual rect is only valid once the form is shown, so
  // callers show the form first.
  void ClickRowHeader(int row) {
    QTableWidget& grid = *form.Grid();
    const QRect rect = grid.visualItemRect(grid.item(row, kCh));
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, rect.center());
  }

  test::TScriptedUiFeedback feedback;
  TWbrFacts facts;
  TQV_ChannelData channels;
  // Declared after feedback, facts and channels, so all three exist when the form is built and
  // when the constructor calls InitSession.
  TFormWBR form{feedback};
};

// With the default format, 10e6 shows with comma thousands separators and twelve decimals. Channel
// 1 has no setting, so its cells are empty. A channel count of 0 gives 24 rows.
TEST_F(FormWBRTest, ShowsCaptionPanelStripColumnsAndOneRowPerChannel) {
  EXPECT_EQ(form.windowTitle(), "[A: Lab] QDM High Resolution Channels");
  EXPECT_EQ(test::NamedChild<QGroupBox>(form, "HighResolutionPanel").title(), "High Resolution");
  EXPECT_EQ(test::NamedChild<QFrame>(form, "ColorStrip").palette().color(QPalette::Window),
            ToQColor(0x0020A5DA));
  const std::vector<std::pair<QString, int>> columns = {
      {"Ch", 20}, {"Nominal Frequency [Hz]", 160}, {"LO Frequency [Hz]", 160}, {"Factor", 100}};
  for (int column = 0; column < 4; ++column) {
    EXPECT_EQ(form.Grid()->horizontalHeaderItem(column)->text(), columns[column].first);
    EXPECT_EQ(form.Grid()->columnWidth(column), columns[column].second);
  }
  EXPECT_EQ(form.Grid()->rowCount(), 8);
  EXPECT_EQ(Cell(2, kCh).text(), "3");
  EXPECT_EQ(Cell(2, kNom).text(), "10,000,000.000000000000");
  EXPECT_FALSE(Cell(2, kFactor).text().isEmpty());
  EXPECT_TRUE(Cell(0, kNom).text().isEmpty());

  facts.ChannelCount = 0;
  form.InitSession(facts, channels);
  EXPECT_EQ(form.Grid()->rowCount(), 24);
}

// Only the two frequency columns accept selection and editing; Ch and Factor refuse both.
TEST_F(FormWBRTest, OnlyTheFrequencyCellsCanBeSelectedOrEdited) {
  for (int column : {kCh, kFactor}) {
    EXPECT_FALSE(Cell(0, column).flags() & Qt::ItemIsSelectable) << column;
    EXPECT_FALSE(Cell(0, column).flags() & Qt::ItemIsEditable) << column;
  }
  for (int column : {kNom, kLO}) {
    EXPECT_TRUE(Cell(0, column).flags() & Qt::ItemIsSelectable) << column;
    EXPECT_TRUE(Cell(0, column).flags() & Qt::ItemIsEditable) << column;
  }
}

// Clicking the header of enabled channel 3 disables it and switches it to the disabled colours. Ok
// then stores enabled false and reports Changed.
TEST_F(FormWBRTest, ClickingARowHeaderTogglesTheChannelAndItsColours) {
  form.show();
  EXPECT_EQ(Cell(2, kCh).background().color(), ToQColor(kChannelThreeColor));
  EXPECT_EQ(Cell(0, kCh).background().color(), ToQColor(TFormWBR::kDisabledHeaderColor));
  EXPECT_EQ(Cell(0, kCh).foreground().color(), ToQColor(TFormWBR::kDisabledHeaderTextColor));
  ClickRowHeader(2);
  EXPECT_EQ(Cell(2, kCh).background().color(), ToQColor(TFormWBR::kDisabledHeaderColor));
  ClickOk();
  ASSERT_EQ(form.result(), QDialog::Accepted);
  EXPECT_FALSE(form.Result().Settings.WBRChannels(3).enabled);
  EXPECT_TRUE(form.Result().Changed);
}

// The decimal separator is ',' and the thousands separator '.'. The typed "9x99 9999.5" loses 'x'
// and the space, and its '.' arrives as ','. Return commits and reformats the cell, and the factor
// stays empty because row 0 has no nominal frequency yet.
TEST_F(FormWBRTest, TypedKeysAreFilteredAndEnterEndsTheEditWithAFactor) {
  facts.Format.DecimalSeparator = ',';
  facts.Format.ThousandSeparator = '.';
  form.InitSession(facts, channels);
  form.show();
  QTableWidget& grid = *form.Grid();
  grid.setCurrentCell(0, kLO);
  grid.editItem(&Cell(0, kLO));
  auto& editor = test::NamedChild<QLineEdit>(grid, "CellEditor");
  QTest::keyClicks(&editor, "9x99 9999.5");
  EXPECT_EQ(editor.text(), "9999999,5");
  QTest::keyClick(&editor, Qt::Key_Return);
  // A result of 0 means the dialog was neither accepted nor rejected.
  EXPECT_EQ(form.result(), 0) << "Enter in a cell must not press Ok";
  EXPECT_EQ(Cell(0, kLO).text(), "9.999.999,500000000000");
  EXPECT_TRUE(Cell(0, kFactor).text().isEmpty());
  grid.setCurrentCell(2, kNom);
  grid.editItem(&Cell(2, kNom));
  // Runs the deferred deletion of the first editor, so only the new editor carries the name
  // "CellEditor".
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  auto& second = test::NamedChild<QLineEdit>(grid, "CellEditor");
  QTest::keyClicks(&second, "5");
  ASSERT_EQ(second.text(), "5");
  // Escape drops the typed "5" and keeps the old value.
  QTest::keyClick(&second, Qt::Key_Escape);
  EXPECT_EQ(form.result(), 0) << "Escape in a cell must not cancel the dialog";
  EXPECT_EQ(Cell(2, kNom).text(), "10.000.000,000000000000");
  // Now both frequencies of row 0 are set, so a factor appears.
  Cell(0, kNom).setText("10.000.000");
  EXPECT_FALSE(Cell(0, kFactor).text().isEmpty());
  EXPECT_EQ(feedback.Beeps(), 0);
  EXPECT_TRUE(feedback.Texts("error").empty());
}

// Each text, including "nan" and "inf", gives exactly one error and puts back the previous LO
// value. Clearing a cell is allowed, and it also empties the factor.
TEST_F(FormWBRTest, AnEditThatIsNoNumberIsShownAndTheCellRestored) {
  for (const char* text : {"abc", "1e7x", "nan", "inf"}) {
    feedback.Clear();
    Cell(2, kLO).setText(text);
    EXPECT_EQ(feedback.Texts("error"),
              std::vector<std::string>{std::string("Invalid floating point input ") + text});
    EXPECT_EQ(Cell(2, kLO).text(), "9,000,000.000000000000") << text;
  }
  Cell(2, kLO).setText("");
  EXPECT_TRUE(Cell(2, kLO).text().isEmpty());
  EXPECT_TRUE(Cell(2, kFactor).text().isEmpty());
}

// Each case writes row 2, then moves the current cell to row 0, so the test can see Ok move it
// back to the failing row. An LO equal to the nominal frequency already counts as too large.
TEST_F(FormWBRTest, OkErrorsSelectTheirRowAndKeepTheDialog) {
  struct TCase {
    const char* Nom;
    const char* LO;
    const char* Error;
  };
  const std::vector<TCase> cases = {
      {"10000000", "10000000", "LO Frequency too large"},
      {"10000000", "", "LO Frequency missing"},
      {"", "9000000", "Nominal Frequency missing"},
  };
  form.show();
  for (const TCase& c : cases) {
    feedback.Clear();
    Cell(2, kNom).setText(c.Nom);
    Cell(2, kLO).setText(c.LO);
    form.Grid()->setCurrentCell(0, kNom);
    ClickOk();
    EXPECT_TRUE(form.isVisible()) << c.Error;
    EXPECT_EQ(feedback.Texts("error"), std::vector<std::string>{c.Error});
    EXPECT_EQ(form.Grid()->currentRow(), 2) << c.Error;
  }
}

// Ok with the settings as given reports no change. Then a nominal frequency alone on disabled
// channel 5 (row 4) is stored as 0 without an error, and Changed stays false.
TEST_F(FormWBRTest, ALoneValueOnADisabledChannelIsClearedAndUnchangedSettingsReportNoChange) {
  form.show();
  ClickOk();
  ASSERT_EQ(form.result(), QDialog::Accepted);
  EXPECT_FALSE(form.Result().Changed);

  form.InitSession(facts, channels);
  form.show();
  Cell(4, kNom).setText("5000000");
  ClickOk();
  ASSERT_EQ(form.result(), QDialog::Accepted);
  EXPECT_EQ(form.Result().Settings.WBRChannels(5).NomFreq, 0.0);
  EXPECT_FALSE(form.Result().Changed);
  EXPECT_TRUE(feedback.Texts("error").empty());
}

}  // namespace
}  // namespace zyn
