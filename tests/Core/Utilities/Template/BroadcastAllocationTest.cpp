// broadcast allocates nothing. This executable replaces the global operator new
// and delete (every form, so that under ASan no block is freed by an allocator
// other than the one that made it) and counts allocations while a flag is set.

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "Application/Log/Issue/Broadcaster/Broadcaster.h"
#include "Application/Log/Issue/Storage/ActionStartParams.h"
#include "Support/IssueBuilders.h"
#include "Support/ListenerCalls.h"

namespace {

std::atomic<bool> counting{false};
std::atomic<int> allocations{0};

void* allocate(std::size_t size) {
    if (counting) {
        ++allocations;
    }
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return block;
}

void* allocate(std::size_t size, std::align_val_t alignment) {
    if (counting) {
        ++allocations;
    }
    const auto align = static_cast<std::size_t>(alignment);
    const std::size_t rounded = size == 0 ? align : (size + align - 1) / align * align;
    void* block = std::aligned_alloc(align, rounded);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return block;
}

template <class... Alignment>
void* allocateNoThrow(std::size_t size, Alignment... alignment) noexcept {
    try {
        return allocate(size, alignment...);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace

void* operator new(std::size_t size) {
    return allocate(size);
}
void* operator new[](std::size_t size) {
    return allocate(size);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    return allocate(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return allocate(size, alignment);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return allocateNoThrow(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return allocateNoThrow(size);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return allocateNoThrow(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return allocateNoThrow(size, alignment);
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
    std::free(block);
}
void operator delete[](void* block, std::align_val_t) noexcept {
    std::free(block);
}
void operator delete(void* block, std::size_t, std::align_val_t) noexcept {
    std::free(block);
}
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept {
    std::free(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
    std::free(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
    std::free(block);
}
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept {
    std::free(block);
}
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept {
    std::free(block);
}

namespace {

using kyr::log::issue::ActionStartParams;
using kyr::log::issue::Category;
using kyr::log::issue::IssueInstance;
using kyr::log::issue::ObjectIdentifier;

// Counts the allocations made while it lives.
class AllocationWindow {
public:
    AllocationWindow() {
        allocations = 0;
        counting = true;
    }
    ~AllocationWindow() { counting = false; }
    AllocationWindow(const AllocationWindow&) = delete;
    AllocationWindow& operator=(const AllocationWindow&) = delete;
};

class CountingListener : public kyr::log::issue::ListenerInterface {
public:
    void addIssue(const IssueInstance&) override { ++calls; }
    void removeIssuesFromActionAndSystem(const kyr::Guid&, const kyr::Guid&) override { ++calls; }
    void removeIssuesFromSystemInstance(const kyr::Guid&) override { ++calls; }
    void removeIssuesFromObject(const ObjectIdentifier&, const std::optional<kyr::Guid>&) override {
        ++calls;
    }
    void removeIssuesFromCategory(const Category&) override { ++calls; }
    void removeIssue(const Category&, const std::vector<ObjectIdentifier>&) override { ++calls; }
    void removeIssueInstances(const std::vector<IssueInstance>&) override { ++calls; }
    void removeAllIssues() override { ++calls; }
    void actionStart(const ActionStartParams&) override { ++calls; }
    void actionStop(const kyr::Guid&) override { ++calls; }
    void removeSeveralIssuesStart() override { ++calls; }
    void removeSeveralIssuesStop() override { ++calls; }

    int calls = 0;
};

std::unique_ptr<int> sink;

TEST(BroadcastAllocationTest, TheCounterSeesAnAllocationInsideTheWindow) {
    {
        const AllocationWindow window;
        sink = std::make_unique<int>(1);  // escapes, so it cannot be left out
    }
    EXPECT_EQ(allocations, 1);
    sink.reset();
}

TEST(BroadcastAllocationTest, BroadcastingEveryOperationToSeveralListenersAllocatesNothing) {
    std::vector<std::shared_ptr<CountingListener>> listeners;
    kyr::log::issue::Broadcaster broadcaster;
    for (int i = 0; i < 4; ++i) {
        listeners.push_back(std::make_shared<CountingListener>());
        broadcaster.registerListener(listeners.back());
    }
    const kyr::test::ListenerArguments arguments;
    const auto calls = kyr::test::allListenerCalls();
    int made = 0;
    {
        const AllocationWindow window;
        for (const auto& call : calls) {
            call.call(broadcaster, arguments);
            ++made;
        }
        broadcaster.removeIssuesFromObject(arguments.objectId, arguments.noAction);
        ++made;
    }
    EXPECT_EQ(allocations, 0);
    for (const auto& listener : listeners) {
        EXPECT_EQ(listener->calls, made);
    }
}

}  // namespace
