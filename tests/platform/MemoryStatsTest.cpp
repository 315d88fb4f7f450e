/*
 * Checks that the heap and mapped figures from ReadMemoryStats follow real malloc and free calls.
 * The test is skipped under sanitizers.
 */
#include "platform/MemoryStats.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace zyn {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// True under an address or thread sanitizer of GCC or Clang. Their allocators replace malloc, so
// the figures would not follow this test's blocks.
constexpr bool kAllocatorReplaced = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kAllocatorReplaced = true;
#else
constexpr bool kAllocatorReplaced = false;
#endif
#else
constexpr bool kAllocatorReplaced = false;
#endif

// Keeps the compiler from dropping an allocation that is never read.
void* volatile gKeptBlock = nullptr;

TEST(MemoryStatsTest, HeapAndMappedBlocksShowInTheFigures) {
  if (kAllocatorReplaced) GTEST_SKIP() << "a sanitizer's allocator keeps no glibc figures";
  constexpr std::size_t kSmall = 4096;
  constexpr std::size_t kLarge = 64u << 20;  // far above the mapping threshold

  void* small = std::malloc(kSmall);
  std::memset(small, 1, kSmall);
  gKeptBlock = small;
  const TMemoryStats withSmall = ReadMemoryStats();
  EXPECT_GE(withSmall.HeapAllocated, kSmall);
  EXPECT_GE(withSmall.HeapReserved, withSmall.HeapAllocated);

  void* large = std::malloc(kLarge);
  gKeptBlock = large;
  const TMemoryStats withLarge = ReadMemoryStats();
  // A 64 MiB block gets a mapping of its own, so Mapped grows by at least its size. Freeing it
  // gives the mapping back, so Mapped falls again.
  EXPECT_GE(withLarge.Mapped, withSmall.Mapped + kLarge);

  std::free(large);
  EXPECT_LT(ReadMemoryStats().Mapped, withLarge.Mapped);
  std::free(small);
  gKeptBlock = nullptr;
}

}  // namespace
}  // namespace zyn
