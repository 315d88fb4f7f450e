/*
 * Keeps the figures for the memory state window. Refresh splits each TMemoryStats sample into
 * three rows (heap, mapped, and their sum), and each row tracks an allocated and a reserved figure
 * with its current value, minimum and maximum. The first refresh only seeds the figures. Every
 * later one compares against the previous value and colours the cells. MemoryByteCountText formats
 * one byte count for a cell.
 */
#include "app/MemoryStateModel.h"

#include "base/NumberFormat.h"

namespace zyn {
namespace {

constexpr std::uint64_t kKibibyte = 1024;
constexpr std::uint64_t kMebibyte = 1024 * 1024;

struct TMemoryRowSample {
  std::uint64_t Allocated;
  std::uint64_t Reserved;
};

// The order matches kHeapRow, kMappedRow and kAllRow. The third entry is the sum of the first two:
// heap 10/16 with mapped 4 gives 14/20.
std::array<TMemoryRowSample, 3> MemoryRowSamples(const TMemoryStats& sample) {
  // A mapped block is reserved for exactly what it holds.
  return {{{sample.HeapAllocated, sample.HeapReserved},
           {sample.Mapped, sample.Mapped},
           {sample.HeapAllocated + sample.Mapped, sample.HeapReserved + sample.Mapped}}};
}

// There is no previous value to compare against yet, so minimum and maximum both start at the
// first value and nothing is coloured.
void StartTrackedFigure(TMemoryTrackedFigure& figure, std::uint64_t bytes) {
  figure.Current = {bytes, TMemoryCellColor::Normal};
  figure.Minimum = figure.Current;
  figure.Maximum = figure.Current;
}

TMemoryCellColor CurrentFigureColor(std::uint64_t previous, std::uint64_t bytes) {
  if (bytes < previous) return TMemoryCellColor::Green;
  if (bytes > previous) return TMemoryCellColor::Red;
  return TMemoryCellColor::Normal;
}

// A bound is marked when the value moved onto it in this refresh: a new bound, or a return
// to an old one. A value that stays put marks nothing, so a quiet program shows no red.
void UpdateTrackedFigure(TMemoryTrackedFigure& figure, std::uint64_t bytes) {
  const std::uint64_t previous = figure.Current.Bytes;
  const bool moved = bytes != previous;
  figure.Current = {bytes, CurrentFigureColor(previous, bytes)};
  // Example: minimum 95, maximum 120, current 100, and 90 arrives. Current turns Green, the
  // minimum drops to 90 and turns Red, and the maximum turns Normal.
  if (bytes < figure.Minimum.Bytes) figure.Minimum.Bytes = bytes;
  if (bytes > figure.Maximum.Bytes) figure.Maximum.Bytes = bytes;
  figure.Minimum.Color =
      moved && bytes == figure.Minimum.Bytes ? TMemoryCellColor::Red : TMemoryCellColor::Normal;
  figure.Maximum.Color =
      moved && bytes == figure.Maximum.Bytes ? TMemoryCellColor::Red : TMemoryCellColor::Normal;
}

}  // namespace

std::string MemoryByteCountText(std::uint64_t bytes) {
  std::string text;
  AppendThousands(text, static_cast<double>(bytes), 0, TFormatSettings{'.', '.'});
  text += " = ";
  // The bounds are inclusive: 1024 still prints in Bytes, and exactly 1048576 prints in KB.
  if (bytes <= kKibibyte) {
    text += std::to_string(bytes);
    text += " Bytes";
  } else if (bytes <= kMebibyte) {
    AppendFixed(text, static_cast<double>(bytes) / kKibibyte, 0, 2);
    text += " KB";
  } else {
    AppendFixed(text, static_cast<double>(bytes) / kMebibyte, 0, 2);
    text += " MB";
  }
  return text;
}

TMemoryStateModel::TMemoryStateModel() {
  FRows[kHeapRow].Caption = "Heap";
  FRows[kMappedRow].Caption = "Mapped";
  FRows[kAllRow].Caption = "All";
}

void TMemoryStateModel::Refresh(const TMemoryStats& sample) {
  const std::array<TMemoryRowSample, 3> samples = MemoryRowSamples(sample);
  for (std::size_t row = 0; row < FRows.size(); ++row) {
    if (FHasSample) {
      UpdateTrackedFigure(FRows[row].Allocated, samples[row].Allocated);
      UpdateTrackedFigure(FRows[row].Reserved, samples[row].Reserved);
    } else {
      StartTrackedFigure(FRows[row].Allocated, samples[row].Allocated);
      StartTrackedFigure(FRows[row].Reserved, samples[row].Reserved);
    }
  }
  FHasSample = true;
}

}  // namespace zyn
