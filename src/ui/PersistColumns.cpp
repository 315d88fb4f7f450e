/*
 * Stores the persistence bitmap column by column. Each column takes WordsPerColumn 64-bit words,
 * with pixel row y at bit y%64 of word y/64. Mark sets bits, Test reads them, and FEmpty records
 * whether any mark was made since the last Resize or Clear.
 */
#include "ui/PersistColumns.h"

#include <algorithm>

namespace zyn {

void TPersistColumns::Resize(int columns, int rows) {
  FColumns = std::max(columns, 0);
  FRows = std::max(rows, 0);
  FBits.assign(static_cast<std::size_t>(FColumns) * WordsPerColumn(), 0);
  FEmpty = true;
}

void TPersistColumns::Clear() {
  std::fill(FBits.begin(), FBits.end(), 0);
  FEmpty = true;
}

void TPersistColumns::Mark(int x, int y0, int y1) {
  if (x < 0 || x >= FColumns || FRows == 0) return;
  // Example: with 240 rows, Mark(x, 300, -5) marks rows 0..239. A range lying wholly above the
  // rows still marks row 239.
  const int from = std::clamp(std::min(y0, y1), 0, FRows - 1);
  const int to = std::clamp(std::max(y0, y1), 0, FRows - 1);
  const std::size_t base = static_cast<std::size_t>(x) * WordsPerColumn();
  for (int y = from; y <= to; ++y) {
    FBits[base + static_cast<std::size_t>(y) / 64] |= std::uint64_t{1} << (y % 64);
  }
  FEmpty = false;
}

bool TPersistColumns::Test(int x, int y) const {
  if (x < 0 || x >= FColumns || y < 0 || y >= FRows) return false;
  const std::size_t base = static_cast<std::size_t>(x) * WordsPerColumn();
  return (FBits[base + static_cast<std::size_t>(y) / 64] >> (y % 64)) & 1U;
}

}  // namespace zyn
