#pragma once

// Replaces the global operator new and delete, every form, for the test
// executable whose source file includes this header. Include it in one source
// file of one executable only: the replacements are ordinary definitions.
//
// While `watching` is set, every allocation is counted, and the allocation
// whose number is `failAt` (counting from 1; 0 fails none) throws
// std::bad_alloc. Every block is freed by the allocator that made it, which
// keeps AddressSanitizer content.

#include <cstddef>
#include <cstdlib>
#include <new>

#ifdef _WIN32
#include <malloc.h>
#endif

namespace kyr::test::replacedNew {

// Plain globals, constant-initialised before anything can allocate.
inline bool watching = false;
inline std::size_t count = 0;
inline std::size_t failAt = 0;

inline void* allocate(std::size_t size) {
    if (watching && ++count == failAt) {
        throw std::bad_alloc();
    }
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return block;
}

inline void* allocate(std::size_t size, std::align_val_t alignment) {
    if (watching && ++count == failAt) {
        throw std::bad_alloc();
    }
    const auto align = static_cast<std::size_t>(alignment);
    const std::size_t rounded = size == 0 ? align : (size + align - 1) / align * align;
#ifdef _WIN32
    // The Windows runtime has no aligned_alloc; its aligned blocks need their own free.
    void* block = _aligned_malloc(rounded, align);
#else
    void* block = std::aligned_alloc(align, rounded);
#endif
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return block;
}

inline void freeAligned(void* block) noexcept {
#ifdef _WIN32
    _aligned_free(block);
#else
    std::free(block);
#endif
}

template <class... Alignment>
void* allocateNoThrow(std::size_t size, Alignment... alignment) noexcept {
    try {
        return allocate(size, alignment...);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace kyr::test::replacedNew

namespace kyr::test {

/// Counts the allocations made while it lives, and fails the one numbered
/// `failAt` (0: none).
class AllocationWindow {
public:
    explicit AllocationWindow(std::size_t failAt = 0) {
        replacedNew::count = 0;
        replacedNew::failAt = failAt;
        replacedNew::watching = true;
    }
    ~AllocationWindow() { replacedNew::watching = false; }
    AllocationWindow(const AllocationWindow&) = delete;
    AllocationWindow& operator=(const AllocationWindow&) = delete;

    static std::size_t count() { return replacedNew::count; }
};

}  // namespace kyr::test

void* operator new(std::size_t size) {
    return kyr::test::replacedNew::allocate(size);
}
void* operator new[](std::size_t size) {
    return kyr::test::replacedNew::allocate(size);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    return kyr::test::replacedNew::allocate(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return kyr::test::replacedNew::allocate(size, alignment);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return kyr::test::replacedNew::allocateNoThrow(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return kyr::test::replacedNew::allocateNoThrow(size);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return kyr::test::replacedNew::allocateNoThrow(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return kyr::test::replacedNew::allocateNoThrow(size, alignment);
}

void operator delete(void* block) noexcept {
    std::free(block);
}
void operator delete[](void* block) noexcept {
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    std::free(block);
}
void operator delete(void* block, std::align_val_t) noexcept {
    kyr::test::replacedNew::freeAligned(block);
}
void operator delete[](void* block, std::align_val_t) noexcept {
    kyr::test::replacedNew::freeAligned(block);
}
void operator delete(void* block, std::size_t, std::align_val_t) noexcept {
    kyr::test::replacedNew::freeAligned(block);
}
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept {
    kyr::test::replacedNew::freeAligned(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
    std::free(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
    std::free(block);
}
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept {
    kyr::test::replacedNew::freeAligned(block);
}
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept {
    kyr::test::replacedNew::freeAligned(block);
}
