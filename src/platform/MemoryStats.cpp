/*
 * Fills the figures from glibc's mallinfo2: bytes in use, the arena's size and the mmapped bytes.
 */
#include "platform/MemoryStats.h"

#include <malloc.h>

namespace zyn {

TMemoryStats ReadMemoryStats() {
  const struct mallinfo2 info = mallinfo2();
  TMemoryStats stats;
  stats.HeapAllocated = info.uordblks;
  stats.HeapReserved = info.arena;
  stats.Mapped = info.hblkhd;
  return stats;
}

}  // namespace zyn
