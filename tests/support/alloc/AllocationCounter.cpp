/*
 * Replaces the global operator new and delete. Each allocation through these forms bumps a
 * per-thread counter and a process-wide atomic counter before it takes memory from malloc or
 * aligned_alloc. ThreadAllocations and ProcessAllocations read those counters, and each delete
 * form hands the memory back to free.
 */
#include "support/alloc/AllocationCounter.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>

namespace {

thread_local std::size_t tAllocations = 0;
std::atomic<std::size_t> gAllocations{0};

void* CountedAllocation(std::size_t size) {
  ++tAllocations;
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  // A zero-byte request asks malloc for one byte, so it still gets a distinct pointer.
  if (void* memory = std::malloc(std::max<std::size_t>(size, 1))) return memory;
  throw std::bad_alloc();
}

void* CountedAlignedAllocation(std::size_t size, std::align_val_t alignment) {
  ++tAllocations;
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  const auto align = static_cast<std::size_t>(alignment);
  // aligned_alloc wants a size that is a multiple of the alignment, so a size of 20 at alignment
  // 16 becomes 32.
  const std::size_t rounded = (std::max<std::size_t>(size, 1) + align - 1) / align * align;
  if (void* memory = std::aligned_alloc(align, rounded)) return memory;
  throw std::bad_alloc();
}

}  // namespace

namespace zyn::test {

std::size_t ThreadAllocations() {
  return tAllocations;
}

std::size_t ProcessAllocations() {
  return gAllocations.load(std::memory_order_relaxed);
}

}  // namespace zyn::test

// The library's array, nothrow and sized forms all end in these.
void* operator new(std::size_t size) {
  return CountedAllocation(size);
}

void* operator new(std::size_t size, std::align_val_t alignment) {
  return CountedAlignedAllocation(size, alignment);
}

void operator delete(void* memory) noexcept {
  std::free(memory);
}

void operator delete(void* memory, std::size_t) noexcept {
  std::free(memory);
}

void operator delete(void* memory, std::align_val_t) noexcept {
  std::free(memory);
}

void operator delete(void* memory, std::size_t, std::align_val_t) noexcept {
  std::free(memory);
}
