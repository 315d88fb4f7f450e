/*
 * Classifies keys typed into the command field and keeps the send-command tool's list of counter
 * sessions, its chosen row and its command text. UpdateSessions rebuilds two parallel vectors, the
 * row texts and the session indexes, and SelectRow and Send index both by the chosen row. Send
 * turns the hex text into bytes and pairs them with the chosen session's index.
 */
#include "app/SendCommandModel.h"

#include <algorithm>
#include <array>

#include "base/Hex.h"

namespace zyn {

namespace {

// Enter arrives as CR or LF, depending on where the key came from.
constexpr std::array<char32_t, 4> kSendCommandPassedKeys = {
    static_cast<char32_t>(kSendCommandKeyEnter), U'\n',
    static_cast<char32_t>(kSendCommandKeyEscape), static_cast<char32_t>(kSendCommandKeyBackspace)};

// Both letter cases count as hex digits, so the key filter takes "a" as it takes "A".
bool IsHexDigitKey(char32_t key) {
  return (key >= U'0' && key <= U'9') || (key >= U'A' && key <= U'F') ||
         (key >= U'a' && key <= U'f');
}

std::string SendCommandSessionText(const TSendCommandSessionFacts& session) {
  std::string text(1, session.Letter);
  if (!session.FriendlyName.empty()) text += ": " + session.FriendlyName;
  return text;
}

}  // namespace

// None of CR, LF, Escape or backspace is a hex digit, so the order of the two checks does not
// change the class a key gets.
TSendCommandKeyClass SendCommandKeyClassOf(char32_t key) {
  if (IsHexDigitKey(key)) return TSendCommandKeyClass::Taken;
  if (std::ranges::find(kSendCommandPassedKeys, key) != kSendCommandPassedKeys.end()) {
    return TSendCommandKeyClass::Passed;
  }
  return TSendCommandKeyClass::Beep;
}

void TSendCommandModel::UpdateSessions(std::span<const TSendCommandSessionFacts> sessions) {
  // The choice is kept as a session index rather than a row, because rows shift when counter
  // sessions come or go. It has to be read before the vectors are cleared.
  const int chosenSession = FSelectedRow >= 0 ? FSessionIndexes[FSelectedRow] : -1;
  FSessionTexts.clear();
  FSessionIndexes.clear();
  FSelectedRow = -1;
  for (const TSendCommandSessionFacts& session : sessions) {
    if (!session.Counter) continue;
    if (session.SessionIndex == chosenSession) {
      FSelectedRow = static_cast<int>(FSessionIndexes.size());
    }
    FSessionTexts.push_back(SendCommandSessionText(session));
    FSessionIndexes.push_back(session.SessionIndex);
  }
  // Example: if the chosen session is no longer a counter, no row matches and row 0 is chosen; an
  // empty list keeps -1, so Send does nothing.
  if (FSelectedRow < 0 && !FSessionIndexes.empty()) FSelectedRow = 0;
}

bool TSendCommandModel::SelectRow(int row) {
  if (row < 0 || row >= static_cast<int>(FSessionIndexes.size())) return false;
  FSelectedRow = row;
  return true;
}

TSendCommandOutcome TSendCommandModel::Send() const {
  TSendCommandOutcome outcome;
  if (FSelectedRow < 0) return outcome;
  std::optional<std::string> bytes = HexToBytes(FCommandText);
  // An empty text is refused whatever the conversion returns for it; the error shows the text
  // exactly as typed.
  if (FCommandText.empty() || !bytes) {
    outcome.Error = std::string(kInvalidCommandPrefix) + FCommandText;
    return outcome;
  }
  // The session index comes from the parallel vector at the chosen row, and the display text
  // carries the test prefix.
  outcome.Request = TSendCommandRequest{
      FSessionIndexes[FSelectedRow],
      TSourceCommand{std::move(*bytes), std::string(kCommandTextPrefix) + FCommandText}};
  return outcome;
}

}  // namespace zyn
