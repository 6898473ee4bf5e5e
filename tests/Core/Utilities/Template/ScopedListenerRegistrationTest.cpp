#include "Core/Utilities/Template/ScopedListenerRegistration.h"

#include <gtest/gtest.h>

#include <memory>
#include <type_traits>
#include <utility>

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
    broadcaster.registerListener(counter);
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

}  // namespace
