#include "Core/Utilities/Template/ScopedListenerRegistration.h"

#include <gtest/gtest.h>

#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "Application/Log/Issue/Storage/Storage.h"
#include "Support/RecordingStorageListener.h"

namespace {

class Listener {
public:
    virtual ~Listener() = default;
    virtual void hear() = 0;
};

class Counter : public Listener {
public:
    void hear() override { ++heard; }
    int heard = 0;
};

using Registration = kyr::ScopedListenerRegistration<Listener>;

static_assert(!std::is_copy_constructible_v<Registration>);
static_assert(std::is_nothrow_move_constructible_v<Registration>);
static_assert(std::is_nothrow_move_assignable_v<Registration>);

class ScopedListenerRegistrationTest : public ::testing::Test {
protected:
    /// How often the counter hears one broadcast.
    int heardOnce() {
        const int before = counter->heard;
        broadcaster.broadcast(&Listener::hear);
        return counter->heard - before;
    }

    kyr::Broadcaster<Listener> broadcaster;
    std::shared_ptr<Counter> counter = std::make_shared<Counter>();
};

TEST_F(ScopedListenerRegistrationTest, RegistersForItsScope) {
    {
        const Registration registration(broadcaster, counter);
        EXPECT_TRUE(registration.isRegistered());
        EXPECT_EQ(heardOnce(), 1);
    }
    EXPECT_EQ(broadcaster.listenerCount(), 0U);
    EXPECT_EQ(heardOnce(), 0);
}

TEST_F(ScopedListenerRegistrationTest, ResetUnregistersAtOnceAndOnlyOnce) {
    Registration registration(broadcaster, counter);
    registration.reset();
    EXPECT_FALSE(registration.isRegistered());
    EXPECT_EQ(broadcaster.listenerCount(), 0U);
    // Registered again by hand: the reset registration does not take it away.
    EXPECT_TRUE(broadcaster.registerListener(counter));
    registration.reset();
    EXPECT_EQ(broadcaster.listenerCount(), 1U);
}

TEST_F(ScopedListenerRegistrationTest, ARefusedRegistrationLeavesTheExistingEntryAlone) {
    const Registration first(broadcaster, counter);
    {
        const Registration repeated(broadcaster, counter);
        EXPECT_FALSE(repeated.isRegistered());
        const Registration empty(broadcaster, std::weak_ptr<Listener>());
        EXPECT_FALSE(empty.isRegistered());
    }
    EXPECT_EQ(broadcaster.listenerCount(), 1U);
    EXPECT_EQ(heardOnce(), 1);
}

TEST_F(ScopedListenerRegistrationTest, AMoveHandsTheRegistrationOn) {
    Registration held;
    EXPECT_FALSE(held.isRegistered());
    {
        Registration made(broadcaster, counter);
        held = std::move(made);
        EXPECT_FALSE(made.isRegistered());  // NOLINT(bugprone-use-after-move): moved-from state
    }
    EXPECT_TRUE(held.isRegistered());
    EXPECT_EQ(heardOnce(), 1);

    Registration moved(std::move(held));
    EXPECT_TRUE(moved.isRegistered());
    EXPECT_EQ(heardOnce(), 1);

    // Assigning over a registration unregisters what it held.
    const auto other = std::make_shared<Counter>();
    moved = Registration(broadcaster, other);
    EXPECT_EQ(heardOnce(), 0);
    EXPECT_EQ(broadcaster.listenerCount(), 1U);
}

// A guard made without a template argument, from a storage and a pointer to
// a derived listener, holds that very listener's registration.
TEST(ScopedListenerRegistrationDeductionTest, AGuardWithoutTemplateArgumentRegistersTheListener) {
    kyr::log::issue::Storage storage;
    const auto recorder = std::make_shared<kyr::test::RecordingStorageListener>();
    {
        const kyr::ScopedListenerRegistration registration(storage, recorder);
        static_assert(
            std::is_same_v<decltype(registration), const kyr::ScopedListenerRegistration<
                                                       kyr::log::issue::StorageListenerInterface>>);
        EXPECT_TRUE(registration.isRegistered());
        storage.updateIssuesReadState({}, true);  // announced also when nothing changed
        EXPECT_EQ(storage.listenerCount(), 1U);
    }
    storage.updateIssuesReadState({}, true);
    EXPECT_EQ(storage.listenerCount(), 0U);
    EXPECT_EQ(recorder->events().size(), 1U) << "one announcement, while the guard lived";
}

// A guard that outlives its broadcaster must not touch it: the broadcasters
// here live on the heap, where AddressSanitizer and memcheck see every access
// to them once they are gone.
TEST(ScopedListenerRegistrationLifetimeTest, GuardsOutlivingTheirBroadcasterAreReleased) {
    const auto a = std::make_shared<Counter>();
    const auto b = std::make_shared<Counter>();
    const auto c = std::make_shared<Counter>();
    Registration first;
    Registration moved;
    Registration left;
    auto broadcaster = std::make_unique<kyr::Broadcaster<Listener>>();
    first = Registration(*broadcaster, a);
    {
        // Moved twice, so that its place in the broadcaster's list of guards
        // is handed on, between the others.
        Registration made(*broadcaster, b);
        Registration passedOn(std::move(made));
        moved = std::move(passedOn);
    }
    left = Registration(*broadcaster, c);
    left.reset();
    const Registration refused(*broadcaster, a);

    broadcaster.reset();
    EXPECT_FALSE(first.isRegistered());
    EXPECT_FALSE(moved.isRegistered());
    EXPECT_FALSE(left.isRegistered());
    EXPECT_FALSE(refused.isRegistered());
    first.reset();  // unregisters from nothing
    Registration takenOver(std::move(moved));
    EXPECT_FALSE(takenOver.isRegistered());
    // The destructors at the end unregister nothing either.
}

// The trap of a host's panel: its guard is declared before the storage it
// listens to, so the storage goes first.
TEST(ScopedListenerRegistrationLifetimeTest, APanelsGuardMayOutliveTheStorage) {
    struct Panel {
        kyr::ScopedListenerRegistration<kyr::log::issue::StorageListenerInterface> registration;
        std::unique_ptr<kyr::log::issue::Storage> storage =
            std::make_unique<kyr::log::issue::Storage>();
    };
    const auto listener = std::make_shared<kyr::test::RecordingStorageListener>();
    {
        Panel panel;
        panel.registration = {*panel.storage, listener};
        EXPECT_TRUE(panel.registration.isRegistered());
        panel.storage->removeAllIssues();
    }
    {
        Panel panel;
        panel.registration = {*panel.storage, listener};
        panel.storage.reset();
        EXPECT_FALSE(panel.registration.isRegistered());
    }
    EXPECT_TRUE(listener->events().empty());
}

}  // namespace
