#include "app/DigitalInputNameModel.h"

#include <cstddef>
#include <utility>

#include "alarms/MailMessage.h"

namespace zyn {

bool TDigitalInputNameModel::SelectBoard(int board) {
  if (board < 1 || board > kDigitalInputBoardCount) return false;
  FSelectedBoard = board;
  return true;
}

int TDigitalInputNameModel::BitOf(int grid, int row) {
  if (grid < 0 || grid >= kGridCount || row < 0 || row >= kRowsPerGrid) return -1;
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
  for (int board = 1; board <= kDigitalInputBoardCount; ++board) {
    for (int bit = 0; bit < kDigitalInputsPerBoard; ++bit) {
      const std::string& name =
          FNames[static_cast<std::size_t>(board - 1)][static_cast<std::size_t>(bit)];
      const std::string error = CheckHeaderField(name, kNameField);
      if (error.empty()) continue;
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
