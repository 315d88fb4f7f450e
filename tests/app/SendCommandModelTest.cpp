/*
 * Tests the send-command model. The model offers only sessions flagged as counters, keeps one
 * chosen row, turns a hexadecimal text into bytes on Send, and classes typed keys. UpdateSessions
 * has to come first, because rows index the filtered list and not the sessions themselves. In
 * these cases Send returns either a request for the chosen session or an error that names the
 * text, but not both.
 */
#include "app/SendCommandModel.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

namespace zyn {
namespace {

using ::testing::ElementsAre;

// The fourth field decides whether a session is offered. A and C are offered and B is not, so row
// 0 is A and row 1 is C. C's empty name checks the caption that has only a letter.
const std::vector<TSendCommandSessionFacts> kMixedSessions = {
    {0, 'A', "Lab counter", true},
    {1, 'B', "Humidity", false},
    {2, 'C', "", true},
};

TEST(SendCommandModelTest, OffersCounterSessionsOnlyWithLetterAndName) {
  TSendCommandModel model;
  model.UpdateSessions(kMixedSessions);
  // When the name is empty the caption is the letter alone, with no colon.
  EXPECT_THAT(model.SessionTexts(), ElementsAre("A: Lab counter", "C"));
  EXPECT_TRUE(model.Enabled());
  // The first offered session is chosen at once, and the command text starts with a preset.
  EXPECT_EQ(model.SelectedRow(), 0);
  EXPECT_EQ(model.CommandText(), "27A6724435");
}

TEST(SendCommandModelTest, PresetSendsFiveBytesToTheChosenSession) {
  TSendCommandModel model;
  model.UpdateSessions(kMixedSessions);
  ASSERT_TRUE(model.SelectRow(1));
  const TSendCommandOutcome outcome = model.Send();
  ASSERT_TRUE(outcome.Request.has_value());
  // Row 1 is C, whose session index is 2, so the request carries the session index and not the
  // row.
  EXPECT_EQ(outcome.Request->SessionIndex, 2);
  EXPECT_EQ(outcome.Request->Command.Cmd, std::string("\x27\xA6\x72\x44\x35", 5));
  // The request text is a fixed prefix followed by the text exactly as typed.
  EXPECT_EQ(outcome.Request->Command.Text, "Test-Kommando: 27A6724435");
  EXPECT_EQ(outcome.Error, "");
}

TEST(SendCommandModelTest, LowerCaseDigitsSendTheSameBytesAndKeepTheTypedText) {
  TSendCommandModel model;
  model.UpdateSessions(kMixedSessions);
  model.SetCommandText("0a");
  const TSendCommandOutcome outcome = model.Send();
  ASSERT_TRUE(outcome.Request.has_value());
  // The text keeps its case but the bytes do not: "0a" and "0A" both give the single byte 10.
  EXPECT_EQ(outcome.Request->Command.Cmd, std::string("\x0A", 1));
  EXPECT_EQ(outcome.Request->Command.Text, "Test-Kommando: 0a");
}

class SendCommandRefusalTest : public ::testing::TestWithParam<const char*> {};

TEST_P(SendCommandRefusalTest, SendsNothingAndNamesTheText) {
  TSendCommandModel model;
  model.UpdateSessions(kMixedSessions);
  model.SetCommandText(GetParam());
  const TSendCommandOutcome outcome = model.Send();
  EXPECT_FALSE(outcome.Request.has_value());
  // The error repeats the refused text, so for the empty text it ends right after the colon and
  // blank.
  EXPECT_EQ(outcome.Error, std::string("Invalid HEX command: ") + GetParam());
}

// Odd counts, empty text and pasted text that is no hexadecimal.
INSTANTIATE_TEST_SUITE_P(Texts, SendCommandRefusalTest,
                         ::testing::Values("123", "", "1", "27 A6", "0x27", "GG"));

TEST(SendCommandModelTest, WithoutCounterSessionEverythingIsOffAndNothingIsSent) {
  TSendCommandModel model;
  const std::vector<TSendCommandSessionFacts> sensorsOnly = {{0, 'A', "Humidity", false}};
  model.UpdateSessions(sensorsOnly);
  EXPECT_TRUE(model.SessionTexts().empty());
  EXPECT_FALSE(model.Enabled());
  EXPECT_EQ(model.SelectedRow(), -1);
  EXPECT_FALSE(model.SelectRow(0));
  const TSendCommandOutcome outcome = model.Send();
  EXPECT_FALSE(outcome.Request.has_value());
  // With no session to send to, Send gives neither a request nor an error.
  EXPECT_EQ(outcome.Error, "");
}

TEST(SendCommandModelTest, ChosenSessionStaysChosenAcrossUpdates) {
  TSendCommandModel model;
  model.UpdateSessions(kMixedSessions);
  ASSERT_TRUE(model.SelectRow(1));
  // A new session in front of C: the choice follows C, not the row number.
  const std::vector<TSendCommandSessionFacts> grown = {
      {0, 'A', "Lab counter", true}, {1, 'B', "New", true}, {2, 'C', "", true}};
  model.UpdateSessions(grown);
  // Row 1 pointed at C. After B is inserted in front of it, C is row 2.
  EXPECT_EQ(model.SelectedRow(), 2);
  // C gone: the first session is chosen.
  model.UpdateSessions(std::span(grown).first(2));
  // When C disappears the choice falls back to row 0. A row that is out of range is refused and
  // leaves the choice where it was.
  EXPECT_EQ(model.SelectedRow(), 0);
  EXPECT_FALSE(model.SelectRow(2));
  EXPECT_EQ(model.SelectedRow(), 0);
}

TEST(SendCommandModelTest, KeyClasses) {
  struct KeyCase {
    char32_t Key;
    TSendCommandKeyClass Expected;
  };
  const KeyCase cases[] = {
      {U'0', TSendCommandKeyClass::Taken},   {U'9', TSendCommandKeyClass::Taken},
      {U'A', TSendCommandKeyClass::Taken},   {U'f', TSendCommandKeyClass::Taken},
      {U'\r', TSendCommandKeyClass::Passed}, {U'\n', TSendCommandKeyClass::Passed},
      {27, TSendCommandKeyClass::Passed},    {8, TSendCommandKeyClass::Passed},
      {U'G', TSendCommandKeyClass::Beep},    {U'g', TSendCommandKeyClass::Beep},
      {U' ', TSendCommandKeyClass::Beep},    {U'x', TSendCommandKeyClass::Beep},
      {U'/', TSendCommandKeyClass::Beep},    {U':', TSendCommandKeyClass::Beep},
      {U'@', TSendCommandKeyClass::Beep},    {U'`', TSendCommandKeyClass::Beep},
      {127, TSendCommandKeyClass::Beep},     {U'\t', TSendCommandKeyClass::Beep},
      {U'ä', TSendCommandKeyClass::Beep},    {0, TSendCommandKeyClass::Beep},
  };
  for (const KeyCase& c : cases) {
    // Hex digits of either case are taken. Carriage return, line feed, escape (27) and backspace
    // (8) pass through. Everything else beeps, including tab, delete, NUL and a non-ASCII letter.
    // '/', ':', '@', '`' and 'G' sit just outside the digit ranges and check their edges.
    EXPECT_EQ(SendCommandKeyClassOf(c.Key), c.Expected) << static_cast<unsigned>(c.Key);
  }
}

}  // namespace
}  // namespace zyn
