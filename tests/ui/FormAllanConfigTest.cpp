/*
 * Tests the Allan decay dialog. A stored decay from 0 to 99 is shown as given, and anything else
 * is shown as 98. The edit refuses non-digit keys with a beep, and OK or Enter accepts only a
 * whole number from 0 to 99. On refusal the dialog beeps, stays open and keeps the previous decay.
 * Beeps are counted by the scripted feedback handed to the dialog.
 */
#include "ui/FormAllanConfig.h"

#include <gtest/gtest.h>

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "ui/support/ScriptedUiFeedback.h"

namespace zyn {
namespace {

TEST(FormAllanConfigTest, ShowsItsTextsAndTheStoredDecayWhenInRange) {
  test::TScriptedUiFeedback feedback;
  const TFormAllanConfig dialog(nullptr, 7, &feedback);
  EXPECT_EQ(dialog.windowTitle().toStdString(), "Configure Allan Calculation");
  EXPECT_EQ(dialog.findChild<QGroupBox*>()->title().toStdString(), "Decay");
  std::vector<std::string> labels;
  for (const QLabel* label : dialog.findChildren<QLabel*>()) {
    labels.push_back(label->text().toStdString());
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"Input value between 0 and 99", "0: no decay"}));
  EXPECT_EQ(dialog.DecayEdit()->text().toStdString(), "7");
  // -1, 100 and 1000 all lie outside 0 to 99, and each shows 98.
  for (const int outside : {-1, 100, 1000}) {
    const TFormAllanConfig other(nullptr, outside, &feedback);
    EXPECT_EQ(other.DecayEdit()->text().toStdString(), "98") << outside;
  }
}

TEST(FormAllanConfigTest, TheEditTakesDigitsBackspaceAndEnterOnly) {
  test::TScriptedUiFeedback feedback;
  TFormAllanConfig dialog(nullptr, 5, &feedback);
  QLineEdit& edit = *dialog.DecayEdit();
  edit.end(false);
  // Of the eight keys only 1 and 2 are digits, so there are six beeps. Typing at the end of "5"
  // gives "512".
  QTest::keyClicks(&edit, "1a-.,x 2");
  EXPECT_EQ(edit.text().toStdString(), "512");
  EXPECT_EQ(feedback.Beeps(), 6);
  // Backspace is allowed without a beep.
  QTest::keyClick(&edit, Qt::Key_Backspace);
  EXPECT_EQ(edit.text().toStdString(), "51");
  EXPECT_EQ(feedback.Beeps(), 6);
}

// One OK case: the typed text, whether OK accepts it, and the Decay expected afterwards.
struct TOkCase {
  const char* Text;
  bool Accepted;
  int Decay;
};

class FormAllanConfigOkTest : public ::testing::TestWithParam<TOkCase> {};

TEST_P(FormAllanConfigOkTest, OkTakesOnlyZeroToNinetyNine) {
  const TOkCase& c = GetParam();
  test::TScriptedUiFeedback feedback;
  TFormAllanConfig dialog(nullptr, 50, &feedback);
  dialog.show();
  dialog.DecayEdit()->setText(c.Text);
  dialog.OkButton()->click();
  EXPECT_EQ(dialog.result(), c.Accepted ? QDialog::Accepted : QDialog::Rejected);
  EXPECT_EQ(dialog.isVisible(), !c.Accepted) << "a refused entry keeps the dialog open";
  EXPECT_EQ(feedback.Beeps(), c.Accepted ? 0 : 1);
  EXPECT_EQ(dialog.Decay(), c.Decay);
}

// "042" is accepted as 42. The refused texts keep the starting 50: "100" is above range, the empty
// text has no number, and the 20-digit text exceeds even the 64-bit range.
INSTANTIATE_TEST_SUITE_P(Entries, FormAllanConfigOkTest,
                         ::testing::Values(TOkCase{"0", true, 0}, TOkCase{"99", true, 99},
                                           TOkCase{"042", true, 42}, TOkCase{"100", false, 50},
                                           TOkCase{"", false, 50},
                                           TOkCase{"99999999999999999999", false, 50}));

TEST(FormAllanConfigTest, EnterInTheEditActsAsOk) {
  test::TScriptedUiFeedback feedback;
  TFormAllanConfig dialog(nullptr, 50, &feedback);
  dialog.show();
  dialog.DecayEdit()->setText("12");
  // Return in the edit accepts just as the OK button does.
  QTest::keyClick(dialog.DecayEdit(), Qt::Key_Return);
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(dialog.Decay(), 12);
}

}  // namespace
}  // namespace zyn
