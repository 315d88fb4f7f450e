/*
 * Holds the edited digital input names of four boards of 32 inputs and checks them on "Ok".
 * SelectBoard chooses the board that Name and SetName act on. BitOf maps a grid and row of the
 * dialog to an input bit. Edits stay in the one name table across board changes until Ok validates
 * the whole table.
 */
#include "app/DigitalInputNameModel.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "alarms/MailMessage.h"
#include "data/QV_ChannelData.h"

namespace zyn {

namespace {

// The names of a board are stored as one list, like a channel table's.
std::string DigitalInputNameError(std::string_view name) {
  // The header field check runs first, and the channel list check runs only when that one passed.
  // Only one reason is reported.
  std::string error = CheckHeaderField(name, TDigitalInputNameModel::kNameField);
  if (error.empty() && !FitsChannelList(name)) {
    error = "Invalid character in " + std::string(TDigitalInputNameModel::kNameField);
  }
  return error;
}

}  // namespace

bool TDigitalInputNameModel::SelectBoard(int board) {
  // This guard keeps FSelectedBoard within 1..4, which Name and SetName rely on when they index
  // FNames with board - 1.
  if (board < 1 || board > kDigitalInputBoardCount) return false;
  FSelectedBoard = board;
  return true;
}

int TDigitalInputNameModel::BitOf(int grid, int row) {
  if (grid < 0 || grid >= kGridCount || row < 0 || row >= kRowsPerGrid) return -1;
  // Grid 2, row 3 gives bit 2 * 8 + 3 = 19.
  return grid * kRowsPerGrid + row;
}

std::string TDigitalInputNameModel::Name(int grid, int row) const {
  const int bit = BitOf(grid, row);
  if (bit < 0) return {};
  return FNames[static_cast<std::size_t>(FSelectedBoard - 1)][static_cast<std::size_t>(bit)];
}

bool TDigitalInputNameModel::SetName(int grid, int row, std::string name) {
  const int bit = BitOf(grid, row);
  if (bit < 0) return false;
  FNames[static_cast<std::size_t>(FSelectedBoard - 1)][static_cast<std::size_t>(bit)] =
      std::move(name);
  return true;
}

TDigitalInputNameResult TDigitalInputNameModel::Ok() const {
  TDigitalInputNameResult result;
  // The scan runs from board 1, bit 0 upward and stops at the first refused name. On a refusal,
  // Names stays default-constructed and only the error fields are set.
  for (int board = 1; board <= kDigitalInputBoardCount; ++board) {
    for (int bit = 0; bit < kDigitalInputsPerBoard; ++bit) {
      const std::string& name =
          FNames[static_cast<std::size_t>(board - 1)][static_cast<std::size_t>(bit)];
      const std::string error = DigitalInputNameError(name);
      if (error.empty()) continue;
      // For example, board 2 bit 5 gives "FDI 2 Bit 5: " followed by the reason.
      result.Error = "FDI " + std::to_string(board) + " Bit " + std::to_string(bit) + ": " + error;
      result.ErrorBoard = board;
      result.ErrorBit = bit;
      return result;
    }
  }
  result.Names = FNames;
  return result;
}

}  // namespace zyn
