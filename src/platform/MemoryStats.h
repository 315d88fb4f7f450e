#pragma once

#include <cstdint>

namespace zyn {

// The memory manager's figures of this process, in bytes.
struct TMemoryStats {
  // Bytes handed out from the main heap and the bytes the heap holds from the system.
  std::uint64_t HeapAllocated = 0;
  std::uint64_t HeapReserved = 0;
  // Large blocks mapped on their own; each is allocated and reserved at once.
  std::uint64_t Mapped = 0;
};

TMemoryStats ReadMemoryStats();

}  // namespace zyn
