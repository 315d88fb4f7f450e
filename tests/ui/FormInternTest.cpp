/*
 * Checks the form that sends a hex command to a counter session. UpdateSessions lists counter
 * sessions only. The command field keeps hex digits and beeps at any other key. Send and Enter
 * turn each pair of hex digits into one byte and pass the session index, the bytes and a
 * "Test-Kommando: " text to the callback set by SetOnSend. Invalid text shows an error box
 * instead.
 */
#include "ui/FormIntern.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <string>
#include <vector>

#include "ui/support/NamedChild.h"
#include "ui/support/ScriptedUiFeedback.h"

namespace zyn {
namespace {

using ::testing::ElementsAre;

// One recorded call of the send callback; the defaulted == lets ElementsAre compare whole calls.
struct TSentCommand {
  int SessionIndex;
  std::string Bytes;
  std::string Text;
  bool operator==(const TSentCommand&) const = default;
};

// Sessions A (counter "Lab"), B (sensor) and C (counter without a name).
const std::vector<TSendCommandSessionFacts> kMixedSessions = {
    {0, 'A', "Lab", true}, {1, 'B', "Room", false}, {2, 'C', "", true}};

struct FormInternFixture : ::testing::Test {
  test::TScriptedUiFeedback Feedback;
  // Built after Feedback, because members are constructed in declaration order and the form keeps
  // a reference to it.
  TFormIntern Form{Feedback};
  std::vector<TSentCommand> Sent;

  FormInternFixture() {
    // Every send is recorded in Sent instead of reaching a device.
    Form.SetOnSend([this](int session, const std::string& bytes, const std::string& text) {
      Sent.push_back({session, bytes, text});
    });
  }
  QComboBox& Sources() { return test::NamedChild<QComboBox>(Form, "SourceBox"); }
  QLineEdit& Command() { return test::NamedChild<QLineEdit>(Form, "CommandEdit"); }
  QPushButton& SendButton() { return test::NamedChild<QPushButton>(Form, "SendButton"); }
};

TEST_F(FormInternFixture, OffersOnlyCounterSessionsAndSendsThePresetAsFiveBytes) {
  Form.UpdateSessions(kMixedSessions);
  ASSERT_EQ(Sources().count(), 2);
  EXPECT_EQ(Sources().itemText(0), "A: Lab");
  EXPECT_EQ(Sources().itemText(1), "C");
  // The field starts with a preset command.
  EXPECT_EQ(Command().text(), "27A6724435");

  SendButton().click();
  Sources().setCurrentIndex(1);
  SendButton().click();
  // Ten hex digits give five bytes: "27A6724435" becomes 0x27, 0xA6, 0x72, 0x44, 0x35.
  const std::string preset("\x27\xA6\x72\x44\x35", 5);
  EXPECT_THAT(Sent, ElementsAre(TSentCommand{0, preset, "Test-Kommando: 27A6724435"},
                                TSentCommand{2, preset, "Test-Kommando: 27A6724435"}));
  EXPECT_TRUE(Feedback.Shown().empty());
}

TEST_F(FormInternFixture, TheCommandFieldTakesHexDigitsAndBeepsAtEverythingElse) {
  Form.UpdateSessions(kMixedSessions);
  Command().clear();
  // "G" and the space are refused with one beep each; lowercase hex passes.
  QTest::keyClicks(&Command(), "0aG1 F");
  EXPECT_EQ(Command().text(), "0a1F");
  EXPECT_EQ(Feedback.Beeps(), 2);
  QTest::keyClick(&Command(), Qt::Key_Backspace);
  EXPECT_EQ(Command().text(), "0a1");
  EXPECT_EQ(Feedback.Beeps(), 2) << "backspace passes";
}

TEST_F(FormInternFixture, EnterInTheCommandFieldSends) {
  Form.UpdateSessions(kMixedSessions);
  // Shown and focused, so the Return key reaches the field and triggers the send.
  Form.show();
  Command().setFocus();
  Command().setText("0aff");
  QTest::keyClick(&Command(), Qt::Key_Return);
  EXPECT_THAT(Sent,
              ElementsAre(TSentCommand{0, std::string("\x0A\xFF", 2), "Test-Kommando: 0aff"}));
  EXPECT_EQ(Feedback.Beeps(), 0);
}

// A pasted text bypasses the key filter, so the send button checks again.
TEST_F(FormInternFixture, RefusesAnEmptyOddOrNonHexCommandWithItsBoxAndSendsNothing) {
  Form.UpdateSessions(kMixedSessions);
  // An odd digit count, an empty field and a non-hex digit each give one error box, and nothing is
  // sent.
  for (const char* text : {"123", "", "12G4"}) {
    Command().setText(text);
    SendButton().click();
  }
  EXPECT_TRUE(Sent.empty());
  EXPECT_THAT(Feedback.Texts("error"),
              ElementsAre("Invalid HEX command: 123",
                          "Invalid HEX command: ", "Invalid HEX command: 12G4"));
}

TEST_F(FormInternFixture, WithoutCounterSessionsEverythingIsDisabledUntilOneComes) {
  Form.UpdateSessions(std::vector<TSendCommandSessionFacts>{{1, 'B', "Room", false}});
  EXPECT_FALSE(Sources().isEnabled());
  EXPECT_FALSE(Command().isEnabled());
  EXPECT_FALSE(SendButton().isEnabled());
  // With no counter session, sending does nothing and shows no box.
  Form.SendCommand();
  EXPECT_TRUE(Sent.empty());
  EXPECT_TRUE(Feedback.Shown().empty());

  Form.UpdateSessions(kMixedSessions);
  Sources().setCurrentIndex(1);
  // C is still in the new list, so it stays selected at row 1 and the send goes to its index 2.
  Form.UpdateSessions(std::vector<TSendCommandSessionFacts>{kMixedSessions[0], kMixedSessions[2]});
  EXPECT_TRUE(SendButton().isEnabled());
  EXPECT_EQ(Sources().currentIndex(), 1) << "the chosen session stays chosen";
  SendButton().click();
  ASSERT_EQ(Sent.size(), 1u);
  EXPECT_EQ(Sent[0].SessionIndex, 2);
}

}  // namespace
}  // namespace zyn
