#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/SourceCommands.h"

namespace zyn {

// What the send-command tool needs to know of one session.
struct TSendCommandSessionFacts {
  // The session's place in the session list.
  int SessionIndex = 0;
  char Letter = 'A';
  std::string FriendlyName;
  // Only counter sessions take raw device commands.
  bool Counter = false;
};

// What a key typed into the command field does.
enum class TSendCommandKeyClass {
  // A hexadecimal digit: goes into the text.
  Taken,
  // Enter, Escape and backspace: the field handles them as usual.
  Passed,
  // Anything else: dropped with a beep.
  Beep,
};

inline constexpr char kSendCommandKeyEnter = '\r';
inline constexpr char kSendCommandKeyEscape = '\x1b';
inline constexpr char kSendCommandKeyBackspace = '\b';

// The class of a key given as its character code (Enter '\r' or '\n', Escape 27, backspace 8).
TSendCommandKeyClass SendCommandKeyClassOf(char32_t key);

// What the send button hands to a session's SetCommand.
struct TSendCommandRequest {
  int SessionIndex = 0;
  TSourceCommand Command;
};

// The result of the send button: a request, or the text to show when nothing is sent (empty
// when there is nothing to say, e.g. no counter session).
struct TSendCommandOutcome {
  std::optional<TSendCommandRequest> Request;
  std::string Error;
};

// The expert tool that sends raw hexadecimal commands to a counter session.
class TSendCommandModel {
 public:
  static constexpr std::string_view kPresetCommand = "27A6724435";
  static constexpr std::string_view kCommandTextPrefix = "Test-Kommando: ";
  static constexpr std::string_view kInvalidCommandPrefix = "Invalid HEX command: ";

  // Offers the counter sessions among `sessions` in list order. The chosen session stays
  // chosen when it is still offered; otherwise the first one is.
  void UpdateSessions(std::span<const TSendCommandSessionFacts> sessions);

  // letter + ": " + friendly name, or the letter alone for a session without a name.
  const std::vector<std::string>& SessionTexts() const { return FSessionTexts; }
  // The session list and the command field are usable only with a counter session.
  bool Enabled() const { return !FSessionIndexes.empty(); }

  // The row of the chosen session in SessionTexts, -1 without one.
  int SelectedRow() const { return FSelectedRow; }
  // False (and nothing changes) for a row outside the list.
  bool SelectRow(int row);

  const std::string& CommandText() const { return FCommandText; }
  void SetCommandText(std::string text) { FCommandText = std::move(text); }

  // The send button: the command text as bytes for the chosen session. An empty text, an odd
  // count of digits or a character that is no hexadecimal digit sends nothing.
  TSendCommandOutcome Send() const;

 private:
  std::vector<std::string> FSessionTexts;
  std::vector<int> FSessionIndexes;
  int FSelectedRow = -1;
  std::string FCommandText{kPresetCommand};
};

}  // namespace zyn
