/*
 * Builds the choice list for a new digital inputs window from session facts. Only counter sessions
 * with at least one card are kept, as display texts plus a parallel list of session index and
 * colour, and the first one is chosen.
 */
#include "app/FDIViewSelectionModel.h"

namespace zyn {

namespace {

bool FDIViewSessionOffered(const TFDIViewSessionFacts& session) {
  return session.Counter && session.FDICardCount > 0;
}

std::string FDIViewSessionText(const TFDIViewSessionFacts& session) {
  std::string text(1, session.Letter);
  // Letter 'B' with name "Lab" gives "B: Lab", and with no name just "B".
  if (!session.FriendlyName.empty()) text += ": " + session.FriendlyName;
  return text;
}

}  // namespace

void TFDIViewSelectionModel::UpdateSessionList(std::span<const TFDIViewSessionFacts> sessions) {
  FSessionTexts.clear();
  FOffered.clear();
  for (const TFDIViewSessionFacts& session : sessions) {
    if (!FDIViewSessionOffered(session)) continue;
    FSessionTexts.push_back(FDIViewSessionText(session));
    FOffered.push_back({.SessionIndex = session.SessionIndex, .Color = session.Color});
  }
  // Rebuilding drops the earlier choice.
  FSelectedRow = FOffered.empty() ? -1 : 0;
}

bool TFDIViewSelectionModel::SelectRow(int row) {
  if (row < 0 || row >= static_cast<int>(FOffered.size())) return false;
  FSelectedRow = row;
  return true;
}

int TFDIViewSelectionModel::ChosenSessionIndex() const {
  return FSelectedRow >= 0 ? FOffered[FSelectedRow].SessionIndex : -1;
}

std::optional<TColor> TFDIViewSelectionModel::StripColor() const {
  // Without a chosen row there is no colour, and the window falls back to its button face colour.
  if (FSelectedRow < 0) return std::nullopt;
  return FOffered[FSelectedRow].Color;
}

}  // namespace zyn
