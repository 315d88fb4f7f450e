/*
 * Checks the log time format dialog, which is built with the log's decimal separator. SetForm and
 * GetForm carry the format string and the UTC and QDM radio choices both ways. OK refuses an empty
 * format, or a format containing "," while the separator is ".". A refusal beeps, shows an error
 * box titled like the dialog and keeps the dialog open. Cancel closes without any check.
 */
#include "ui/FormLogTimeFormat.h"

#include <gtest/gtest.h>

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <stdexcept>
#include <string>
#include <vector>

#include "ui/support/NamedChild.h"
#include "ui/support/ScriptedUiFeedback.h"

namespace zyn {
namespace {

std::string Text(const QString& text) {
  return text.toStdString();
}

TEST(FormLogTimeFormatTest, ShowsItsTextsAndDefaults) {
  test::TScriptedUiFeedback feedback;
  // Const, so the getters and child lookups are shown to work on a const dialog.
  const TFormLogTimeFormat dialog(feedback, ',');
  EXPECT_EQ(Text(dialog.windowTitle()), "Log Files: Time Format");
  const auto& format = test::NamedChild<QLineEdit>(dialog, "FormatString");
  EXPECT_EQ(Text(format.text()), "YYMMDD HHNNSS,ZZZ");
  EXPECT_EQ(Text(format.toolTip()), "NN=minutes, ZZZ=milliseconds");
  std::vector<std::string> labels;
  // findChildren returns every label, so this exact list also proves that no other label exists.
  for (const QLabel* label : dialog.findChildren<QLabel*>()) labels.push_back(Text(label->text()));
  EXPECT_EQ(labels, (std::vector<std::string>{"Format string", "NN=minutes, ZZZ=milliseconds"}));
  EXPECT_EQ(Text(test::NamedChild<QGroupBox>(dialog, "TimeZone").title()), "Time zone");
  EXPECT_EQ(Text(test::NamedChild<QGroupBox>(dialog, "TimeSource").title()), "Time source");
  EXPECT_EQ(Text(test::NamedChild<QRadioButton>(dialog, "TimeZoneLocal").text()), "Local");
  EXPECT_EQ(Text(test::NamedChild<QRadioButton>(dialog, "TimeZoneUTC").text()), "UTC+0");
  EXPECT_EQ(Text(test::NamedChild<QRadioButton>(dialog, "TimeSourcePC").text()), "PC Time");
  EXPECT_EQ(Text(test::NamedChild<QRadioButton>(dialog, "TimeSourceQDM").text()), "QDM Time");
  // By default the dialog chooses local time and PC time.
  EXPECT_FALSE(dialog.GetTimeZoneUTC());
  EXPECT_FALSE(dialog.GetTimeSourceQDM());
}

TEST(FormLogTimeFormatTest, TheSettersShowWhatTheGettersAndClicksGiveBack) {
  test::TScriptedUiFeedback feedback;
  TFormLogTimeFormat dialog(feedback, '.');
  // The four forms cover every pair of the two flags, so each radio is checked both ways.
  for (const TLogTimeFormatForm& form :
       {TLogTimeFormatForm{"hh:nn:ss", true, false}, TLogTimeFormatForm{"YYMMDD", false, true},
        TLogTimeFormatForm{"hh", true, true}, TLogTimeFormatForm{"nn", false, false}}) {
    dialog.SetForm(form);
    // GetForm returns what SetForm set, and the radios show the two flags.
    EXPECT_EQ(dialog.GetForm(), form);
    EXPECT_EQ(test::NamedChild<QRadioButton>(dialog, "TimeZoneUTC").isChecked(), form.TimeZoneUTC);
    EXPECT_EQ(test::NamedChild<QRadioButton>(dialog, "TimeSourceQDM").isChecked(),
              form.TimeSourceQDM);
  }
  dialog.show();
  test::NamedChild<QRadioButton>(dialog, "TimeZoneUTC").click();
  test::NamedChild<QRadioButton>(dialog, "TimeSourceQDM").click();
  auto& format = test::NamedChild<QLineEdit>(dialog, "FormatString");
  format.clear();
  QTest::keyClicks(&format, "hh.nn");
  // GetForm reads the widgets as the user left them, not a copy kept by SetForm.
  EXPECT_EQ(dialog.GetForm(), (TLogTimeFormatForm{"hh.nn", true, true}));
}

struct TOkCase {
  const char* Format;
  char Separator;
  // The message expected in the error box when OK refuses.
  const char* Error;  // empty: accepted
};

class FormLogTimeFormatOkTest : public ::testing::TestWithParam<TOkCase> {};

TEST_P(FormLogTimeFormatOkTest, OkRefusesWithABeepAndTheReasonAndStaysOpen) {
  const TOkCase& c = GetParam();
  test::TScriptedUiFeedback feedback;
  TFormLogTimeFormat dialog(feedback, c.Separator);
  dialog.show();
  dialog.SetTimeFormat(c.Format);
  test::NamedChild<QPushButton>(dialog, "OkButton").click();
  // A case counts as refused exactly when an error message is expected.
  const bool refused = std::string(c.Error).size() > 0;
  // A refused OK keeps the dialog open; an accepted one closes it.
  EXPECT_EQ(dialog.isVisible(), refused);
  EXPECT_EQ(dialog.result(), refused ? QDialog::Rejected : QDialog::Accepted);
  EXPECT_EQ(feedback.Beeps(), refused ? 1 : 0);
  if (refused) {
    ASSERT_EQ(feedback.Shown().size(), 1u);
    EXPECT_EQ(feedback.Shown()[0].Kind, "error");
    EXPECT_EQ(feedback.Shown()[0].Title, "Log Files: Time Format");
    EXPECT_EQ(feedback.Shown()[0].Text, c.Error);
  } else {
    EXPECT_TRUE(feedback.Shown().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, FormLogTimeFormatOkTest,
    ::testing::Values(TOkCase{"", ',', "Format string missing"},
                      TOkCase{"YYMMDD HHNNSS,ZZZ", '.',
                              "Time format must not contain \",\" while the log decimal "
                              "separator is \".\""},
                      TOkCase{"YYMMDD HHNNSS,ZZZ", ',', ""},
                      TOkCase{"YYMMDD HHNNSS.ZZZ", '.', ""}));

TEST(FormLogTimeFormatTest, ARefusedFormatCanBeMendedAndCancelReturnsRejected) {
  test::TScriptedUiFeedback feedback;
  TFormLogTimeFormat dialog(feedback, '.');
  dialog.show();
  // "hh,nn" holds a comma while the separator is ".", so the first OK is refused.
  dialog.SetTimeFormat("hh,nn");
  test::NamedChild<QPushButton>(dialog, "OkButton").click();
  ASSERT_TRUE(dialog.isVisible());
  dialog.SetTimeFormat("hh.nn");
  test::NamedChild<QPushButton>(dialog, "OkButton").click();
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(dialog.result(), QDialog::Accepted);

  // Shares feedback with the first dialog, so its one beep is the first dialog's refusal; Cancel
  // adds none even with an empty format.
  TFormLogTimeFormat cancelled(feedback, '.');
  cancelled.show();
  cancelled.SetTimeFormat("");
  test::NamedChild<QPushButton>(cancelled, "CancelButton").click();
  EXPECT_FALSE(cancelled.isVisible());
  EXPECT_EQ(cancelled.result(), QDialog::Rejected);
  EXPECT_EQ(feedback.Beeps(), 1) << "cancel checks nothing";
}

}  // namespace
}  // namespace zyn
