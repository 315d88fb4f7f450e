#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "data/ColorLuma.h"

namespace zyn {

// What the choice of a digital-inputs window needs to know of one session.
struct TFDIViewSessionFacts {
  // The session's place in the session list.
  int SessionIndex = 0;
  char Letter = 'A';
  std::string FriendlyName;
  // Only counter sessions carry digital input cards.
  bool Counter = false;
  // The digital input cards the session's device transmits.
  int FDICardCount = 0;
  // The session colour.
  TColor Color = 0;
};

// "New Digital Inputs Window": offers the counter sessions whose device transmits digital input
// cards and shows the chosen one's colour.
class TFDIViewSelectionModel {
 public:
  static constexpr std::string_view kCaption = "New Digital Inputs Window";

  // Offers the fitting sessions among `sessions` in list order; the first one is chosen.
  void UpdateSessionList(std::span<const TFDIViewSessionFacts> sessions);

  // letter + ": " + friendly name, or the letter alone for a session without a name.
  const std::vector<std::string>& SessionTexts() const { return FSessionTexts; }
  // The row of the chosen session in SessionTexts, -1 without one.
  int SelectedRow() const { return FSelectedRow; }
  // False (and nothing changes) for a row outside the list.
  bool SelectRow(int row);

  // The session index of the chosen session, -1 without one; "Ok" opens a window only for one.
  int ChosenSessionIndex() const;
  bool OkEnabled() const { return FSelectedRow >= 0; }
  // The chosen session's colour; nothing means the window's button face colour.
  std::optional<TColor> StripColor() const;

 private:
  struct TOffered {
    int SessionIndex = 0;
    TColor Color = 0;
  };

  std::vector<std::string> FSessionTexts;
  std::vector<TOffered> FOffered;
  int FSelectedRow = -1;
};

}  // namespace zyn
