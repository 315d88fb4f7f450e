#pragma once

#include <cstdint>
#include <vector>

namespace zyn {

// The persistence memory of one channel of a graph: for every x column of the plot, one bit
// per y pixel row that was ever drawn there. Exists only for channels with persistence on.
class TPersistColumns {
 public:
  // Empties the memory and gives it `columns` x `rows` bits (0 x 0 frees it).
  void Resize(int columns, int rows);
  void Clear();
  // Marks the pixels y0..y1 (either order, clipped to the rows) of column x.
  void Mark(int x, int y0, int y1);
  bool Test(int x, int y) const;
  bool IsEmpty() const { return FEmpty; }
  int Columns() const { return FColumns; }
  int Rows() const { return FRows; }

 private:
  std::size_t WordsPerColumn() const { return (static_cast<std::size_t>(FRows) + 63) / 64; }

  int FColumns = 0;
  int FRows = 0;
  bool FEmpty = true;
  std::vector<std::uint64_t> FBits;
};

}  // namespace zyn
