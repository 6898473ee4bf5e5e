// broadcast allocates nothing: this executable replaces the global operator
// new and counts the allocations made around broadcasts.
//
// Not run on Windows: there a replaced operator new reaches only the
// executable's own allocations, not those made inside the library's DLL, where
// the fan-out broadcasts; the count would be nothing whatever it allocated.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "Application/Log/Issue/Broadcaster/Broadcaster.h"
#include "Application/Log/Issue/Storage/ActionStartParams.h"
#include "Core/Utilities/Template/Broadcaster.h"
#include "Core/Utilities/Template/ScopedListenerRegistration.h"
#include "Support/IssueBuilders.h"
#include "Support/ListenerCalls.h"
#include "Support/ReplacedOperatorNew.h"

namespace {

using kyr::log::issue::ActionStartParams;
using kyr::log::issue::Category;
using kyr::log::issue::IssueInstance;
using kyr::log::issue::ObjectIdentifier;

using kyr::test::AllocationWindow;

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
    EXPECT_EQ(kyr::test::replacedNew::count, 1U);
    sink.reset();
}

TEST(BroadcastAllocationTest, BroadcastingEveryOperationToSeveralListenersAllocatesNothing) {
    std::vector<std::shared_ptr<CountingListener>> listeners;
    kyr::log::issue::Broadcaster broadcaster;
    for (int i = 0; i < 4; ++i) {
        listeners.push_back(std::make_shared<CountingListener>());
        EXPECT_TRUE(broadcaster.registerListener(listeners.back()));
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
    EXPECT_EQ(kyr::test::replacedNew::count, 0U);
    for (const auto& listener : listeners) {
        EXPECT_EQ(listener->calls, made);
    }
}

class Probe {
public:
    virtual ~Probe() = default;
    virtual void call() = 0;
};

/// Unregisters itself whenever it is called, as a one-shot listener does.
class OneShot : public Probe {
public:
    explicit OneShot(kyr::Broadcaster<Probe>& broadcaster) : broadcaster_(broadcaster) {}
    void call() override {
        ++calls;
        broadcaster_.unregisterListener(self);
    }

    std::weak_ptr<Probe> self;
    int calls = 0;

private:
    kyr::Broadcaster<Probe>& broadcaster_;
};

// The entries unregistered during a walk leave the list once the walk ends:
// a listener that comes and goes forever keeps the list at its size.
TEST(BroadcastAllocationTest, AListenerThatUnregistersItselfOverAndOverLeavesTheListAtItsSize) {
    kyr::Broadcaster<Probe> broadcaster;
    const auto oneShot = std::make_shared<OneShot>(broadcaster);
    oneShot->self = oneShot;
    const auto cycle = [&] {
        EXPECT_TRUE(broadcaster.registerListener(oneShot));
        broadcaster.broadcast(&Probe::call);
    };
    cycle();  // the list's first room
    constexpr int kCycles = 100000;
    {
        const AllocationWindow window;
        for (int i = 0; i < kCycles; ++i) {
            cycle();
        }
    }
    EXPECT_EQ(kyr::test::replacedNew::count, 0U);
    EXPECT_EQ(oneShot->calls, kCycles + 1);
    EXPECT_EQ(broadcaster.listenerCount(), 0U);
}

// A broadcaster keeps its guards in a list that they carry themselves, so
// that its destructor can release them even when memory has run out.
TEST(BroadcastAllocationTest, ReleasingTheGuardsAtDestructionAllocatesNothing) {
    std::vector<std::shared_ptr<CountingListener>> listeners;
    std::vector<kyr::ScopedListenerRegistration<kyr::log::issue::ListenerInterface>> guards;
    guards.reserve(4);
    auto broadcaster = std::make_unique<kyr::log::issue::Broadcaster>();
    for (int i = 0; i < 4; ++i) {
        listeners.push_back(std::make_shared<CountingListener>());
        guards.emplace_back(*broadcaster, listeners.back());
    }
    {
        const AllocationWindow window;
        broadcaster.reset();
    }
    EXPECT_EQ(kyr::test::replacedNew::count, 0U);
    for (const auto& guard : guards) {
        EXPECT_FALSE(guard.isRegistered());
    }
}

}  // namespace
