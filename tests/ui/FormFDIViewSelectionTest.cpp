/*
 * Checks how the FDI view selection form turns a list of session facts into its source combo, and
 * how the chosen row drives the result index, the colour strip and the OK button. Only facts whose
 * fourth field is true and whose fifth field is non-zero are listed: A (zero) and C (false) are
 * dropped.
 */
#include "ui/FormFDIViewSelection.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QFrame>
#include <string>
#include <vector>

#include "ui/support/NamedChild.h"

namespace zyn {
namespace {

// Collects the item texts in row order, so a whole combo can be compared against one expected
// vector.
std::vector<std::string> ComboTexts(const QComboBox& combo) {
  std::vector<std::string> texts;
  for (int row = 0; row < combo.count(); ++row) texts.push_back(combo.itemText(row).toStdString());
  return texts;
}

// Each helper looks a widget up by object name, so renaming a child in the form breaks these
// tests.
class FormFDIViewSelectionTest : public ::testing::Test {
 protected:
  QComboBox& Source() { return test::NamedChild<QComboBox>(form, "SourceCombo"); }
  QColor StripColor() {
    return test::NamedChild<QFrame>(form, "ColorStrip").palette().color(QPalette::Window);
  }
  bool OkEnabled() { return test::NamedChild<QAbstractButton>(form, "OkButton").isEnabled(); }

  TFormFDIViewSelection form;
};

TEST_F(FormFDIViewSelectionTest, OffersCountersWithInputCardsAndShowsTheChosenColour) {
  const std::vector<TFDIViewSessionFacts> sessions = {
      {0, 'A', "Maser", true, 0, 0x0000FF},
      {1, 'B', "Lab", true, 2, 0x00FF00},
      {2, 'C', "", false, 1, 0xFF0000},
      {3, 'D', "", true, 1, 0xFF0000},
  };
  form.UpdateSessionList(sessions);
  EXPECT_EQ(form.windowTitle().toStdString(), "New Digital Inputs Window");
  // A label is the letter, then ": " and the name; "D" has an empty name and shows the letter
  // alone.
  EXPECT_EQ(ComboTexts(Source()), (std::vector<std::string>{"B: Lab", "D"}));
  // The first listed row is chosen by default, and the result is the facts' first field, not the
  // combo row.
  EXPECT_EQ(form.ChosenSessionIndex(), 1);
  EXPECT_EQ(StripColor(), QColor(0, 255, 0));
  EXPECT_TRUE(OkEnabled());

  Source().setCurrentIndex(1);
  EXPECT_EQ(form.ChosenSessionIndex(), 3);
  // D's colour 0xFF0000 shows as blue, so the low byte is red and the high byte is blue.
  EXPECT_EQ(StripColor(), QColor(0, 0, 255));
}

TEST_F(FormFDIViewSelectionTest, WithoutFittingSessionStripIsButtonFaceAndOkDisabled) {
  const std::vector<TFDIViewSessionFacts> first = {{0, 'A', "", true, 1, 0x0000FF}};
  form.UpdateSessionList(first);
  const std::vector<TFDIViewSessionFacts> none = {{0, 'A', "", true, 0, 0x0000FF}};
  // The second update replaces the first list: the earlier fitting session does not stay.
  form.UpdateSessionList(none);
  EXPECT_EQ(Source().count(), 0);
  EXPECT_EQ(form.ChosenSessionIndex(), -1);
  // With no choice the strip falls back to the form's button colour.
  EXPECT_EQ(StripColor(), form.palette().color(QPalette::Button));
  EXPECT_FALSE(OkEnabled());
}

}  // namespace
}  // namespace zyn
