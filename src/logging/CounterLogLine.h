#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "logging/CircularStringBuffer.h"
#include "logging/CounterLogLayout.h"

namespace zyn {

// Appends the columns of one part to a data line, cut from the part's block; without a block
// (or where a slot is too short) each field is a blank and dashes.
class TLineColumns {
 public:
  // `strings` and `position` give the block; `strings` null: no block.
  TLineColumns(std::string& line, const TPartLayout& layout, const TCircularStringBuffer* strings,
               std::ptrdiff_t position, std::string_view syncTime, bool syncTimeColumn);

  void SyncColumn();
  void FDIColumn(int card);
  void ColumnlessType();
  void Channel(const TColumnType& column, int channel);
  void TypeEnd(const TColumnType&) {}

 private:
  std::string_view Slot(int slot) const;
  void AppendPiece(std::string_view text, std::size_t offset, int width);

  std::string& FLine;
  const TPartLayout& FLayout;
  const TCircularStringBuffer* FStrings;
  std::ptrdiff_t FPosition;
  std::string_view FSyncTime;
  bool FSyncTimeColumn;
};

}  // namespace zyn
