#pragma once

#include <array>
#include <string>
#include <string_view>

namespace zyn {

inline constexpr int kDigitalInputBoardCount = 4;
inline constexpr int kDigitalInputsPerBoard = 32;

using TDigitalInputBoardNames = std::array<std::string, kDigitalInputsPerBoard>;
using TDigitalInputNames = std::array<TDigitalInputBoardNames, kDigitalInputBoardCount>;

// What the digital input names dialog is filled with: the names of boards 1..4 of a session.
struct TDigitalInputNameFacts {
  TDigitalInputNames Names;
};

// The result of "Ok": the names of boards 1..4, or the first refused name (its board and bit,
// so that the dialog can show it) while the dialog stays open.
struct TDigitalInputNameResult {
  TDigitalInputNames Names;
  std::string Error;
  int ErrorBoard = 0;
  int ErrorBit = -1;
};

// The rules of the digital input names dialog: a board chosen with " Select FDI: " and four grids
// of eight inputs each (bits 0-7, 8-15, 16-23, 24-31) for that board.
class TDigitalInputNameModel {
 public:
  static constexpr std::string_view kCaption = "Digital Input Names";
  static constexpr std::string_view kBoardGroupCaption = " Select FDI: ";
  static constexpr int kGridCount = 4;
  static constexpr int kRowsPerGrid = 8;
  static constexpr std::string_view kNameField = "Name";

  explicit TDigitalInputNameModel(const TDigitalInputNameFacts& facts) : FNames(facts.Names) {}

  int SelectedBoard() const { return FSelectedBoard; }
  // Board 1..4; false (nothing changes) for any other number. Edits of the board shown are
  // kept when another board is chosen.
  bool SelectBoard(int board);

  // The input shown in a grid (0..3) and row (0..7) of the selected board; -1 outside.
  static int BitOf(int grid, int row);
  // The name of that input on the selected board; empty outside the grids.
  std::string Name(int grid, int row) const;
  // An edit of a name cell of the selected board; false (nothing changes) outside the grids.
  bool SetName(int grid, int row, std::string name);

  // A name with a control character is refused: "FDI " + board + " Bit " + bit + ": Invalid
  // character in Name" for the first one (board by board, bit by bit); otherwise all names.
  TDigitalInputNameResult Ok() const;

 private:
  TDigitalInputNames FNames;
  int FSelectedBoard = 1;
};

}  // namespace zyn
