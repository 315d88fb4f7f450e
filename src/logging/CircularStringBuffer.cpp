#include "logging/CircularStringBuffer.h"

#include <algorithm>

namespace zyn {

namespace {

// The first storage holds four hundred report blocks. Sizes stay multiples of a block's ten
// strings, so a slot always takes the same string of a block and keeps storage that fits it.
constexpr std::size_t kFirstStorage = 4000;

}  // namespace

TCircularStringBuffer::TCircularStringBuffer(std::size_t capacity)
    : FSize(std::max<std::size_t>(capacity, 1)) {}

void TCircularStringBuffer::Grow() {
  std::rotate(FBuffer.begin(), FBuffer.begin() + static_cast<std::ptrdiff_t>(FFirstIndex),
              FBuffer.end());
  FFirstIndex = 0;
  FBuffer.resize(std::min(FSize, std::max(kFirstStorage, FBuffer.size() * 2)));
}

void TCircularStringBuffer::Add(std::string& value) {
  if (FAmount == FBuffer.size() && FBuffer.size() < FSize) Grow();
  if (FAmount == FBuffer.size()) {
    FBuffer[FFirstIndex].swap(value);
    FFirstIndex = (FFirstIndex + 1) % FBuffer.size();
  } else {
    FBuffer[Slot(FAmount)].swap(value);
    ++FAmount;
  }
  value.clear();
}

void TCircularStringBuffer::Clear() {
  std::vector<std::string>().swap(FBuffer);
  FFirstIndex = 0;
  FAmount = 0;
}

void TCircularStringBuffer::ClearOldest(std::size_t aCount) {
  const std::size_t count = std::min(aCount, FAmount);
  if (count == 0) return;
  FAmount -= count;
  // An emptied ring starts again at its first slots, whose storage is warm.
  FFirstIndex = FAmount == 0 ? 0 : Slot(count);
}

const std::string& TCircularStringBuffer::GetValue(std::ptrdiff_t index) const {
  if (index < 0 || static_cast<std::size_t>(index) >= FAmount) return FDefaultValue;
  return FBuffer[Slot(static_cast<std::size_t>(index))];
}

}  // namespace zyn
