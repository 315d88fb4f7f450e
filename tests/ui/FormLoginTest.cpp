/*
 * Drives the remote-login password dialog through its named child widgets and checks its caption,
 * prompt text, key filtering, refusal messages and result. The dialog sends beeps and message
 * boxes to the fixture's TScriptedUiFeedback, and the tests read them back from it. Each test
 * relies on Init having run first: the fixture calls it once, and tests that reuse the form call
 * it again to begin a fresh run.
 */
#include "ui/FormLogin.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <string>
#include <vector>

#include "ui/support/NamedChild.h"
#include "ui/support/ScriptedUiFeedback.h"

namespace zyn {
namespace {

// Looks the edit up by object name on every call, so the helpers still work after Init.
QLineEdit& EditOf(QWidget& form) {
  return test::NamedChild<QLineEdit>(form, "PasswordEdit");
}

void ClickOk(QDialog& form) {
  test::NamedChild<QAbstractButton>(form, "OkButton").click();
}

class FormLoginTest : public ::testing::Test {
 protected:
  // Init has to run before any test reads widgets or types into them.
  FormLoginTest() { form.Init(); }

  test::TScriptedUiFeedback feedback;
  // Declared after feedback, so the feedback object exists when the form is constructed with it.
  TFormLogin form{feedback};
};

TEST_F(FormLoginTest, ShowsCaptionAndThePromptLines) {
  EXPECT_EQ(form.windowTitle(), "Remote login");
  EXPECT_EQ(test::NamedChild<QLabel>(form, "PromptLine1").text(),
            "Please enter password for remote login at your QV ");
  EXPECT_EQ(test::NamedChild<QLabel>(form, "PromptLine2").text(), "device");
  EXPECT_EQ(test::NamedChild<QLabel>(form, "PromptLine3").text(), "(8 hex digits):");
}

// Text typed as key events goes through the key filter. Text set with setText skips it, which the
// later tests use to get invalid text as far as the Ok check.
TEST_F(FormLoginTest, TakesHexDigitsAndBackspaceAndBeepsAtOtherKeys) {
  struct TCase {
    const char* Typed;
    const char* Shown;
    int Beeps;
  };
  // Worked cases: in "1g2 3-x." the five keys g, space, '-', 'x' and '.' are refused with one beep
  // each, leaving "123". In "123456789A" the input stops at eight digits, and the extra keys give
  // no beep.
  const std::vector<TCase> cases = {
      {"09afAF", "09afAF", 0},
      {"1g2 3-x.", "123", 5},
      {"123456789A", "12345678", 0},
  };
  for (const TCase& c : cases) {
    form.Init();
    feedback.Clear();
    QTest::keyClicks(&EditOf(form), c.Typed);
    EXPECT_EQ(EditOf(form).text().toStdString(), c.Shown) << c.Typed;
    EXPECT_EQ(feedback.Beeps(), c.Beeps) << c.Typed;
  }
  // This acts on the last case's "12345678". Feedback was cleared for that case, so zero beeps
  // also shows that Backspace itself gives no beep.
  QTest::keyClick(&EditOf(form), Qt::Key_Backspace);
  EXPECT_EQ(EditOf(form).text(), "1234567");
  EXPECT_EQ(feedback.Beeps(), 0);
}

// Ok is clicked twice. The first click has an empty edit and gives "missing"; the second has
// pasted non-hex text and gives "invalid". Neither closes the dialog or yields a password, and the
// message box carries the dialog's caption.
TEST_F(FormLoginTest, RefusedInputKeepsTheDialogOpenWithItsReason) {
  form.show();
  ClickOk(form);
  EditOf(form).setText("12G4");  // pasted, not typed
  ClickOk(form);
  EXPECT_TRUE(form.isVisible());
  EXPECT_FALSE(form.Password().has_value());
  EXPECT_EQ(feedback.Texts("error"),
            (std::vector<std::string>{"Password input missing", "Invalid hexadecimal input 12G4"}));
  ASSERT_FALSE(feedback.Shown().empty());
  EXPECT_EQ(feedback.Shown().front().Title, "Remote login");
}

TEST_F(FormLoginTest, OkGivesThePasswordAndANewRunStartsEmpty) {
  form.show();
  EditOf(form).setText("DEADbeef");
  ClickOk(form);
  EXPECT_EQ(form.result(), QDialog::Accepted);
  ASSERT_TRUE(form.Password().has_value());
  EXPECT_EQ(*form.Password(), 0xDEADBEEFU);
  EXPECT_TRUE(feedback.Texts("error").empty());

  // Init with facts clears the earlier accepted password and prefills the edit with the given
  // text.
  form.Init(TLoginFacts{"0A"});
  EXPECT_FALSE(form.Password().has_value());
  EXPECT_EQ(EditOf(form).text(), "0A");
}

// Return in the edit works like Ok, and "1" parses as hex 1. Escape rejects, and the fresh Init
// ensures no earlier password is left.
TEST_F(FormLoginTest, EnterConfirmsAndEscapeCancels) {
  form.show();
  EditOf(form).setText("1");
  QTest::keyClick(&EditOf(form), Qt::Key_Return);
  EXPECT_EQ(form.result(), QDialog::Accepted);
  EXPECT_EQ(form.Password(), std::optional<std::uint32_t>(1U));

  form.Init();
  form.show();
  QTest::keyClick(&EditOf(form), Qt::Key_Escape);
  EXPECT_EQ(form.result(), QDialog::Rejected);
  EXPECT_FALSE(form.Password().has_value());
}

}  // namespace
}  // namespace zyn
