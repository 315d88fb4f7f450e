#pragma once

#include <cstddef>

namespace zyn::test {

// Heap allocations made by the calling thread so far. A program that calls this links the
// counting operator new of AllocationCounter.cpp in place of the library's.
std::size_t ThreadAllocations();
// Heap allocations made by all threads of the process so far.
std::size_t ProcessAllocations();

}  // namespace zyn::test
