#pragma once

// The heap accounting of the benchmarks (Heap.cpp, linked into each program
// that measures memory): while `counting`
// is set, the program's global operator new and delete count the bytes of the
// blocks they hand out, as the C library sizes them (malloc_usable_size: the
// request rounded up, without the allocator's own header). On Linux the
// replacement serves the allocations made inside the shared library too.
// Over-aligned forms are left to the standard library: no type of the storage
// is over-aligned. Elsewhere nothing is counted.

#include <cstddef>

namespace heap {

extern bool counting;
// Signed: a block made before counting began may be freed while it runs.
extern std::ptrdiff_t liveBytes;
// The most that liveBytes reached while counting.
extern std::ptrdiff_t peakBytes;

/// Counts from nothing: live and peak bytes set to 0, counting on.
void start();

#ifdef __linux__
constexpr bool kCounts = true;
#else
constexpr bool kCounts = false;
#endif

}  // namespace heap
