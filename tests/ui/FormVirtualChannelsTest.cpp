/*
 * Drives the virtual-channels dialog through its named child widgets and checks what it shows,
 * which buttons it enables and what it returns. Each test builds input with FactsWith and opens
 * the form through Make, which calls InitSession with one fixed colour. Tests then click buttons
 * and edit line edits or grid cells found by object name. Messages go to the fixture's scripted
 * feedback, so tests read them back as texts of kind "error". Result() is only read after Ok has
 * left the dialog Accepted.
 */
#include "ui/FormVirtualChannels.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QTableWidget>
#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "ui/ColorPaletteBox.h"
#include "ui/QtColor.h"
#include "ui/support/NamedChild.h"
#include "ui/support/ScriptedUiFeedback.h"

namespace zyn {
namespace {

using ::testing::ElementsAre;

// Colour handed to every InitSession; the first test expects the ColorStrip window colour to equal
// it.
constexpr TColor kSessionColor = 0x00336699;

// Widgets are found by object name, so the tests do not depend on layout or on the order of
// children.
QTableWidget& Definitions(QWidget& form) {
  return test::NamedChild<QTableWidget>(form, "DefinitionsGrid");
}
QTableWidget& Factors(QWidget& form) {
  return test::NamedChild<QTableWidget>(form, "FactorGrid");
}
QAbstractButton& Button(QWidget& form, const char* name) {
  return test::NamedChild<QAbstractButton>(form, name);
}
QLineEdit& Edit(QWidget& form, const char* name) {
  return test::NamedChild<QLineEdit>(form, name);
}

// The channel is 1-based and the factor grid has a single row, so channel 3 writes cell (0, 2).
void SetFactor(QWidget& form, int channel, const char* text) {
  Factors(form).item(0, channel - 1)->setText(text);
}

// The row is 1-based but the column is the grid's own 0-based column, so GridText(form, 1, 3)
// reads row 0, column 3, where the tests find the factor list.
std::string GridText(QWidget& form, int row, int column) {
  return Definitions(form).item(row - 1, column)->text().toStdString();
}

// The enabling of Add, Apply, Delete and Ok, in that order.
std::vector<bool> Enabling(QWidget& form) {
  // Kept in the same order as the ElementsAre lists that are compared with it.
  return {Button(form, "AddButton").isEnabled(), Button(form, "ApplyButton").isEnabled(),
          Button(form, "DeleteButton").isEnabled(), Button(form, "OkButton").isEnabled()};
}

// Defines `definitions` channels with ids V1.., names Sum1.. and factors 1 and -k on the first two
// real channels, so definition 2 gets factors 1 and -2. A realChannels of 0 is also passed on as
// is; the first test shows the form then opens 24 factor columns.
TVirtualChannelsFacts FactsWith(int realChannels, int definitions) {
  TVirtualChannelsFacts facts;
  facts.RealChannelCount = realChannels;
  facts.Description = "Sums";
  for (int k = 1; k <= definitions; ++k) {
    facts.Table.SetId(k, "V" + std::to_string(k));
    facts.Table.SetName(k, "Sum" + std::to_string(k));
    // Factors is indexed first by 0-based definition, then by 0-based real channel.
    facts.Factors[k - 1][0] = 1.0;
    facts.Factors[k - 1][1] = -static_cast<double>(k);
  }
  // Count is set only once the table rows exist, and it equals the number of definitions filled.
  facts.Count = definitions;
  return facts;
}

class FormVirtualChannelsTest : public ::testing::Test {
 protected:
  // The form gets the fixture's feedback, so every message it shows is recorded for the test to
  // read.
  std::unique_ptr<TFormVirtualChannels> Make(const TVirtualChannelsFacts& facts) {
    auto form = std::make_unique<TFormVirtualChannels>(feedback);
    form->InitSession(facts, kSessionColor);
    return form;
  }

  test::TScriptedUiFeedback feedback;
};

// The case with 0 real channels opens 24 factor columns. With no definitions the form still opens
// one new row with id V1.
TEST_F(FormVirtualChannelsTest, OpensANewRowWithOneFactorColumnPerRealChannel) {
  struct TCase {
    int RealChannels;
    int Columns;
  };
  for (const TCase& c : {TCase{8, 8}, TCase{0, 24}}) {
    SCOPED_TRACE(c.RealChannels);
    auto form = Make(FactsWith(c.RealChannels, 0));
    EXPECT_EQ(form->windowTitle().toStdString(), "Virtual QDM Channels");
    EXPECT_EQ(Edit(*form, "DescriptionEdit").text().toStdString(), "Sums");
    EXPECT_EQ(test::NamedChild<QFrame>(*form, "ColorStrip").palette().color(QPalette::Window),
              ToQColor(kSessionColor));
    ASSERT_EQ(Factors(*form).columnCount(), c.Columns);
    // The header of the last factor column carries its 1-based channel number, for example 8 for 8
    // channels.
    EXPECT_EQ(Factors(*form).horizontalHeaderItem(c.Columns - 1)->text().toInt(), c.Columns);
    ASSERT_EQ(Definitions(*form).rowCount(), 1);
    EXPECT_EQ(GridText(*form, 1, 1), "V1");
    EXPECT_EQ(Edit(*form, "IdEdit").text().toStdString(), "V1");
    EXPECT_EQ(test::NamedChild<QLabel>(*form, "ChannelNumberLabel").text().toStdString(),
              "Virtual channel number: 1");
    // A new row must be applied before "Ok".
    EXPECT_THAT(Enabling(*form), ElementsAre(true, true, false, false));
  }
}

// The first Apply has a name but no factors and fails with "Missing Factors". The second fails on
// "1e". Neither writes the factor list, and Ok stays disabled.
TEST_F(FormVirtualChannelsTest, ApplyRefusesBadFactorsInABoxAndWritesAGoodRow) {
  auto form = Make(FactsWith(8, 0));
  Edit(*form, "NameEdit").setText("Diff");
  Button(*form, "ApplyButton").click();
  SetFactor(*form, 3, "1e");
  Button(*form, "ApplyButton").click();
  EXPECT_THAT(feedback.Texts("error"),
              ElementsAre("Missing Factors", "Invalid floating point input 1e"));
  // The first shown message carries the dialog's title.
  EXPECT_EQ(feedback.Shown().front().Title, "Virtual QDM Channels");
  EXPECT_FALSE(Button(*form, "OkButton").isEnabled());
  EXPECT_EQ(GridText(*form, 1, 3), "");

  SetFactor(*form, 3, "1.5");
  SetFactor(*form, 8, "-2");
  Button(*form, "ApplyButton").click();
  // Still two errors, so the good Apply adds no message.
  EXPECT_EQ(feedback.Texts("error").size(), 2U);
  EXPECT_EQ(GridText(*form, 1, 2), "Diff");
  // Every real channel appears, each followed by ';', and unset channels show 0: channel 3 gets
  // 1.5 and channel 8 gets -2.
  EXPECT_EQ(GridText(*form, 1, 3), "0;0;1.5;0;0;0;0;-2;");
  EXPECT_TRUE(Button(*form, "OkButton").isEnabled());
}

// show() is needed so the grid can open a real cell editor. The "2" is only typed into the open
// editor and never committed, so Apply itself must take it. Column 1 is channel 2, which gives
// "0;2;0;0;".
TEST_F(FormVirtualChannelsTest, ApplyTakesTheFactorStillInItsCellEditor) {
  auto form = Make(FactsWith(4, 0));
  form->show();
  Edit(*form, "NameEdit").setText("Double");
  QTableWidget& factors = Factors(*form);
  factors.setCurrentCell(0, 1);
  factors.editItem(factors.item(0, 1));
  auto* editor = qobject_cast<QLineEdit*>(factors.indexWidget(factors.currentIndex()));
  ASSERT_NE(editor, nullptr);
  editor->setText("2");
  Button(*form, "ApplyButton").click();
  EXPECT_TRUE(feedback.Texts("error").empty());
  EXPECT_EQ(GridText(*form, 1, 3), "0;2;0;0;");
}

// With three rows, the first current row is not the last one, so Delete is off. Selecting row 3
// loads Sum3 and enables Delete. Each delete makes the new last row current, until one row remains
// and Delete turns off.
TEST_F(FormVirtualChannelsTest, DeleteIsOfferedOnlyForTheLastOfAtLeastTwoRows) {
  auto form = Make(FactsWith(4, 3));
  ASSERT_EQ(Definitions(*form).rowCount(), 3);
  EXPECT_FALSE(Button(*form, "DeleteButton").isEnabled());
  Definitions(*form).setCurrentCell(2, 1);
  EXPECT_EQ(Edit(*form, "NameEdit").text().toStdString(), "Sum3");
  EXPECT_TRUE(Button(*form, "DeleteButton").isEnabled());
  Button(*form, "DeleteButton").click();
  EXPECT_EQ(Definitions(*form).rowCount(), 2);
  EXPECT_EQ(Edit(*form, "NameEdit").text().toStdString(), "Sum2");
  Button(*form, "DeleteButton").click();
  EXPECT_EQ(Definitions(*form).rowCount(), 1);
  EXPECT_FALSE(Button(*form, "DeleteButton").isEnabled());

  // After Add there are two rows again and the new one is the last, so Delete returns. Ok stays
  // off because the new row is not applied yet.
  Button(*form, "AddButton").click();
  EXPECT_EQ(GridText(*form, 2, 1), "V2");
  EXPECT_THAT(Enabling(*form), ElementsAre(true, true, true, false));
}

// Definition 2 has an empty name. Ok reports it, leaves the dialog open and moves to that row
// (index 1), and the label shows its 1-based number.
TEST_F(FormVirtualChannelsTest, OkWithAMissingNameSelectsTheRowAndStays) {
  TVirtualChannelsFacts facts = FactsWith(4, 3);
  facts.Table.SetName(2, "");
  auto form = Make(facts);
  Button(*form, "OkButton").click();
  EXPECT_THAT(feedback.Texts("error"), ElementsAre("Virtual channel 2: missing Name"));
  EXPECT_NE(form->result(), QDialog::Accepted);
  EXPECT_EQ(Definitions(*form).currentRow(), 1);
  EXPECT_EQ(test::NamedChild<QLabel>(*form, "ChannelNumberLabel").text().toStdString(),
            "Virtual channel number: 2");

  // Once the name is given and applied, the same Ok accepts, and Changed reports the edit.
  Edit(*form, "NameEdit").setText("Middle");
  Button(*form, "ApplyButton").click();
  Button(*form, "OkButton").click();
  ASSERT_EQ(form->result(), QDialog::Accepted);
  EXPECT_EQ(form->Result().Count, 3);
  EXPECT_EQ(form->Result().Table.Name(2), "Middle");
  EXPECT_TRUE(form->Result().Changed);
}

// Delete All also drops the unapplied added row and clears the description. Only Add and Ok stay
// enabled, and Ok accepts an empty set with Changed set.
TEST_F(FormVirtualChannelsTest, DeleteAllEnablesOkAtOnceAndStoresNoChannel) {
  auto form = Make(FactsWith(4, 2));
  Button(*form, "AddButton").click();
  ASSERT_FALSE(Button(*form, "OkButton").isEnabled());
  Button(*form, "DeleteAllButton").click();
  EXPECT_EQ(Definitions(*form).rowCount(), 0);
  EXPECT_EQ(Edit(*form, "DescriptionEdit").text().toStdString(), "");
  EXPECT_THAT(Enabling(*form), ElementsAre(true, false, false, true));
  Button(*form, "OkButton").click();
  ASSERT_EQ(form->result(), QDialog::Accepted);
  EXPECT_EQ(form->Result().Count, 0);
  EXPECT_TRUE(form->Result().Changed);
  EXPECT_TRUE(feedback.Texts("error").empty());
}

// A second InitSession on the same form replaces the emptied set. IsGTV switches the title, and
// two real channels give two factor columns. Nothing was edited since that init, so Changed is
// false.
TEST_F(FormVirtualChannelsTest, ASecondInitShowsOnlyTheNewSet) {
  auto form = Make(FactsWith(8, 3));
  Button(*form, "DeleteAllButton").click();
  TVirtualChannelsFacts gtv = FactsWith(2, 1);
  gtv.IsGTV = true;
  form->InitSession(gtv, kSessionColor);
  EXPECT_EQ(form->windowTitle().toStdString(), "Virtual GTV Channels");
  EXPECT_EQ(Factors(*form).columnCount(), 2);
  ASSERT_EQ(Definitions(*form).rowCount(), 1);
  EXPECT_EQ(GridText(*form, 1, 3), "1;-1;");
  EXPECT_EQ(Edit(*form, "DescriptionEdit").text().toStdString(), "Sums");
  Button(*form, "OkButton").click();
  ASSERT_EQ(form->result(), QDialog::Accepted);
  EXPECT_EQ(form->Result().Count, 1);
  EXPECT_FALSE(form->Result().Changed);
}

// The swatch is clicked by its geometry, which is only settled once the form is shown. The colour
// reaches the result through Apply, and the result still reports Changed false.
TEST_F(FormVirtualChannelsTest, AChosenColourIsAppliedWithTheRow) {
  auto form = Make(FactsWith(4, 1));
  auto& palette = test::NamedChild<QWidget>(*form, "ColorPaletteBox");
  form->show();
  QTest::mouseClick(&palette, Qt::LeftButton, {},
                    static_cast<TColorPaletteBox&>(palette).SwatchRect(5).center());
  Button(*form, "ApplyButton").click();
  Button(*form, "OkButton").click();
  ASSERT_EQ(form->result(), QDialog::Accepted);
  EXPECT_EQ(form->Result().Table.Color(1), TColorPaletteBox::Entry(5));
  EXPECT_FALSE(form->Result().Changed);
}

}  // namespace
}  // namespace zyn
