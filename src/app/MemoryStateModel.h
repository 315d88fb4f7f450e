#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/MemoryStats.h"

namespace zyn {

// How the memory state window draws one value.
enum class TMemoryCellColor { Normal, Green, Red };

struct TMemoryFigure {
  std::uint64_t Bytes = 0;
  TMemoryCellColor Color = TMemoryCellColor::Normal;
};

// One figure now, with its smallest and largest value since the first refresh.
struct TMemoryTrackedFigure {
  TMemoryFigure Current;
  TMemoryFigure Minimum;
  TMemoryFigure Maximum;
};

struct TMemoryStateRow {
  std::string_view Caption;
  TMemoryTrackedFigure Allocated;
  TMemoryTrackedFigure Reserved;
};

struct TMemoryRefreshChoice {
  std::string_view Caption;
  // 0 refreshes only on the "Refresh" button.
  int IntervalMs;
};

inline constexpr std::array<TMemoryRefreshChoice, 5> kMemoryRefreshChoices{{
    {"manual", 0},
    {"every minute", 60'000},
    {"every 10 minutes", 600'000},
    {"every 30 minutes", 1'800'000},
    {"every hour", 3'600'000},
}};

// "1.234.567 = 1.18 MB": the byte count grouped by ".", then the size in Bytes (up to 1024),
// KB (up to 1 MiB) or MB.
std::string MemoryByteCountText(std::uint64_t bytes);

// The rows "Heap", "Mapped" and "All" of the memory state window and their colours.
class TMemoryStateModel {
 public:
  static constexpr std::size_t kHeapRow = 0;
  static constexpr std::size_t kMappedRow = 1;
  static constexpr std::size_t kAllRow = 2;

  TMemoryStateModel();

  void Refresh(const TMemoryStats& sample);

  bool HasSample() const { return FHasSample; }
  const std::array<TMemoryStateRow, 3>& Rows() const { return FRows; }

 private:
  std::array<TMemoryStateRow, 3> FRows;
  bool FHasSample = false;
};

}  // namespace zyn
