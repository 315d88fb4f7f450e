#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace zyn {

// A ring of strings that grows on demand up to its capacity. Strings come in by swapping, so a
// caller that reuses what it gets back fills the ring without allocating once it is warm.
// The ring has no lock of its own: its owner's lock covers every call.
class TCircularStringBuffer {
 public:
  static constexpr std::size_t kCapacity = 500000;

  explicit TCircularStringBuffer(std::size_t capacity = kCapacity);

  // Stores `value` as the newest string; when full, the oldest is overwritten. `value` comes
  // back empty, with the storage of the string it replaced.
  void Add(std::string& value);
  // Forgets every string and frees the storage.
  void Clear();
  // Drops up to aCount of the oldest strings.
  void ClearOldest(std::size_t aCount);
  // Counted from the oldest; an empty string outside 0..Count()-1.
  const std::string& GetValue(std::ptrdiff_t index) const;
  std::size_t Count() const { return FAmount; }
  std::size_t AvailableSpace() const { return FSize - FAmount; }
  std::size_t Size() const { return FSize; }

 private:
  void Grow();
  std::size_t Slot(std::size_t index) const { return (FFirstIndex + index) % FBuffer.size(); }

  std::vector<std::string> FBuffer;
  std::size_t FSize;
  std::size_t FFirstIndex = 0;
  std::size_t FAmount = 0;
  const std::string FDefaultValue;
};

}  // namespace zyn
