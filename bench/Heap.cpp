// The program's global operator new and delete, which count while asked to:
// see Heap.h.

#include "Heap.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <new>

#ifdef __linux__
#include <malloc.h>
#endif

namespace heap {

// The operators below all go through allocate or release, which wrap malloc and free and, while
// counting is set, move shared totals by each block's usable size. A measurement begins with
// start(); the caller reads the totals and clears the flag. The totals are unsynchronised, so
// count only while one thread allocates.
bool counting = false;
std::ptrdiff_t liveBytes = 0;
std::ptrdiff_t peakBytes = 0;

void start() {
    liveBytes = 0;
    peakBytes = 0;
    counting = true;
}

#ifdef __linux__
namespace {

void* allocate(std::size_t size) {
    // malloc(0) may return null, which the check below would take for exhaustion.
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    if (counting) {
        liveBytes += static_cast<std::ptrdiff_t>(malloc_usable_size(block));
        // Adding 100, freeing 40, then adding 20 leaves 80 live and a peak of 100.
        peakBytes = std::max(peakBytes, liveBytes);
    }
    return block;
}

void release(void* block) noexcept {
    if (counting && block != nullptr) {
        // Must precede free: the size cannot be queried afterwards.
        liveBytes -= static_cast<std::ptrdiff_t>(malloc_usable_size(block));
    }
    std::free(block);
}

}  // namespace
#endif

}  // namespace heap

#ifdef __linux__
void* operator new(std::size_t size) {
    return heap::allocate(size);
}
void* operator new[](std::size_t size) {
    return heap::allocate(size);
}
// An exception leaving a noexcept function would terminate the program, so failure becomes null.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return heap::allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return heap::allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void operator delete(void* block) noexcept {
    heap::release(block);
}
void operator delete[](void* block) noexcept {
    heap::release(block);
}
// The passed size is ignored; release subtracts the usable size, matching what allocate added.
void operator delete(void* block, std::size_t) noexcept {
    heap::release(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    heap::release(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
    heap::release(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
    heap::release(block);
}
#endif
