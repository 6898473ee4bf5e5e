// The one use of a broadcaster across threads that its weak_ptr entries make
// safe: one thread broadcasts while other threads let go of the listeners'
// last owners. The listeners are registered before the other threads start,
// and nobody registers or unregisters while they run.
//
// Each step of a broadcast either takes a share of its listener, which then
// lives until its call returns (and, if its owner let go meanwhile, is
// destroyed on the broadcasting thread), or finds it gone and reports it. The
// listeners keep their counts in plain members, written by the broadcasting
// thread and read by the destructor on whichever thread it runs: only the
// hand-over of the ownership orders the two, which is what ThreadSanitizer (and
// AddressSanitizer, for a call after the destruction) watch here.

#include "Core/Utilities/Template/Broadcaster.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "Core/Utilities/Concurrency/ConcurrentCallError.h"
#include "Core/Utilities/Concurrency/OneThreadAtATime.h"
#include "Core/Utilities/Template/ScopedListenerRegistration.h"
#include "Support/AssertCapture.h"
#include "Support/CountDownLatch.h"

namespace {

class RoundListener {
public:
    virtual ~RoundListener() = default;
    virtual void onRound(int round) = 0;
};

/// What a listener saw, written by its destructor.
struct Tally {
    bool destroyed = false;
    int calls = 0;
    int lastRound = -1;
    int roundsMissed = 0;
    std::thread::id destroyedOn;
};

/// For a listener whose owner lets go while it is being called: the call
/// waits until the owner let go, then carries on with the listener's members.
struct Handover {
    std::atomic<bool> inCall{false};
    std::atomic<bool> dropped{false};
};

class CountingListener : public RoundListener {
public:
    CountingListener(Tally& tally, int& calledInRound, std::atomic<int>& destroyed,
                     Handover* handover)
        : tally_(tally),
          calledInRound_(calledInRound),
          destroyed_(destroyed),
          handover_(handover) {}
    ~CountingListener() override {
        tally_ = Tally{true, calls_, lastRound_, roundsMissed_, std::this_thread::get_id()};
        destroyed_.fetch_add(1);
    }
    CountingListener(const CountingListener&) = delete;
    CountingListener& operator=(const CountingListener&) = delete;

    void onRound(int round) override {
        if (handover_ != nullptr && !handover_->inCall.exchange(true)) {
            while (!handover_->dropped.load()) {
                std::this_thread::yield();
            }
        }
        // A live listener has been called in every round before this one.
        if (round != lastRound_ + 1) {
            ++roundsMissed_;
        }
        ++calls_;
        lastRound_ = round;
        ++calledInRound_;
    }

private:
    Tally& tally_;
    int& calledInRound_;  // the broadcasting thread's
    std::atomic<int>& destroyed_;
    Handover* handover_;
    int calls_ = 0;
    int lastRound_ = -1;
    int roundsMissed_ = 0;
};

using RoundBroadcaster = kyr::Broadcaster<RoundListener>;

// The last owners let go at moments of their threads' own, and every fourth
// listener's exactly while it is being called: that one is destroyed on the
// broadcasting thread when its call returns.
TEST(BroadcasterThreadTest, BroadcastsWhileOtherThreadsDropTheLastOwners) {
    constexpr int kThreads = 4;
    constexpr int kPerThread = 64;
    constexpr int kListeners = kThreads * kPerThread;
    const auto handedOver = [](int i) { return i % 4 == 3; };

    kyr::test::AssertCapture asserts;
    std::vector<Tally> tallies(kListeners);
    std::vector<Handover> handovers(kListeners);
    int calledInRound = 0;
    std::atomic<int> destroyed{0};
    RoundBroadcaster broadcaster;
    // Listener i belongs to thread i % kThreads: the threads' drops interleave
    // along the list.
    struct Owned {
        std::shared_ptr<RoundListener> listener;
        Handover* handover;
    };
    std::vector<std::vector<Owned>> owners(kThreads);
    for (int i = 0; i < kListeners; ++i) {
        Handover* handover = handedOver(i) ? &handovers[i] : nullptr;
        auto listener =
            std::make_shared<CountingListener>(tallies[i], calledInRound, destroyed, handover);
        ASSERT_TRUE(broadcaster.registerListener(listener));
        owners[i % kThreads].push_back({std::move(listener), handover});
    }

    std::atomic<int> started{0};
    std::atomic<bool> go{false};
    std::atomic<int> dropping{kThreads};
    std::vector<std::thread> threads;
    for (auto& owned : owners) {
        threads.emplace_back([&started, &go, &dropping, owned = std::move(owned)]() mutable {
            started.fetch_add(1);
            while (!go.load()) {
                std::this_thread::yield();
            }
            for (Owned& one : owned) {
                if (one.handover != nullptr) {
                    while (!one.handover->inCall.load()) {
                        std::this_thread::yield();
                    }
                }
                one.listener.reset();
                if (one.handover != nullptr) {
                    one.handover->dropped.store(true);
                }
                std::this_thread::yield();
            }
            dropping.fetch_sub(1);
        });
    }
    while (started.load() != kThreads) {
        std::this_thread::yield();
    }

    // Every round accounts for every entry once: called, or reported dead.
    int rounds = 0;
    int roundsAmiss = 0;
    long long calls = 0;
    go.store(true);
    do {
        calledInRound = 0;
        broadcaster.broadcast(&RoundListener::onRound, rounds);
        const auto reported = static_cast<int>(asserts.reports().size());
        asserts.clear();
        if (calledInRound + reported != kListeners) {
            ++roundsAmiss;
        }
        calls += calledInRound;
        ++rounds;
    } while (dropping.load() != 0);
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(roundsAmiss, 0) << "of " << rounds << " rounds";

    ASSERT_EQ(destroyed.load(), kListeners);
    long long callsCounted = 0;
    for (int i = 0; i < kListeners; ++i) {
        const Tally& tally = tallies[i];
        ASSERT_TRUE(tally.destroyed) << "listener " << i;
        // Called in the rounds 0 to lastRound, each once, and in none after.
        EXPECT_EQ(tally.roundsMissed, 0) << "listener " << i;
        EXPECT_EQ(tally.calls, tally.lastRound + 1) << "listener " << i;
        if (handedOver(i)) {
            EXPECT_GE(tally.calls, 1) << "listener " << i;
            EXPECT_EQ(tally.destroyedOn, std::this_thread::get_id()) << "listener " << i;
        }
        callsCounted += tally.calls;
    }
    EXPECT_EQ(callsCounted, calls);

    // All owners gone: nobody is called, every entry is reported and kept.
    calledInRound = 0;
    broadcaster.broadcast(&RoundListener::onRound, rounds);
    EXPECT_EQ(calledInRound, 0);
    EXPECT_EQ(asserts.reports().size(), static_cast<std::size_t>(kListeners));
    for (const auto& report : asserts.reports()) {
        EXPECT_EQ(report.description, "Listener got deleted without unregistering first");
    }
    EXPECT_EQ(broadcaster.listenerCount(), static_cast<std::size_t>(kListeners));
}

}  // namespace

// --- one thread at a time, checked ------------------------------------------------
//
// A listener holds one thread inside a broadcast (blocked on a latch) while
// the main thread calls: each of the three operations is refused, reported
// under its own name, and changes nothing; the thread inside may register and
// broadcast from its listener.

namespace {

class HoldingListener : public RoundListener {
public:
    explicit HoldingListener(RoundBroadcaster& broadcaster) : broadcaster_(broadcaster) {}
    void onRound(int round) override {
        ++calls;
        if (round == 1) {
            // Calls back on the thread inside are allowed.
            calledBack = broadcaster_.registerListener(late);
            broadcaster_.broadcast(&RoundListener::onRound, 2);
            inside.count_down();
            release.wait();
        }
    }

    struct Late : RoundListener {
        void onRound(int) override { ++calls; }
        int calls = 0;
    };

    std::shared_ptr<Late> late = std::make_shared<Late>();
    kyr::test::CountDownLatch inside{1};
    kyr::test::CountDownLatch release{1};
    int calls = 0;
    bool calledBack = false;

private:
    RoundBroadcaster& broadcaster_;
};

TEST(BroadcasterThreadTest, CallsFromAnotherThreadAreRefusedWhileOneIsInside) {
    RoundBroadcaster broadcaster;
    const auto holding = std::make_shared<HoldingListener>(broadcaster);
    const auto stranger = std::make_shared<HoldingListener::Late>();
    EXPECT_TRUE(broadcaster.registerListener(holding));

    kyr::test::AssertCapture asserts;
    std::thread inside([&] { broadcaster.broadcast(&RoundListener::onRound, 1); });
    holding->inside.wait();
    const struct {
        const char* function;
        std::function<void()> call;
    } table[] = {
        {"kyr::Broadcaster::registerListener",
         [&] { (void)broadcaster.registerListener(stranger); }},
        {"kyr::Broadcaster::unregisterListener",
         [&] { broadcaster.unregisterListener(std::weak_ptr<RoundListener>(holding)); }},
        {"kyr::Broadcaster::broadcast", [&] { broadcaster.broadcast(&RoundListener::onRound, 3); }},
    };
    for (const auto& refused : table) {
        SCOPED_TRACE(refused.function);
        asserts.clear();
        EXPECT_THROW(refused.call(), kyr::ConcurrentCallError);
        ASSERT_EQ(asserts.reports().size(), 1u);
        EXPECT_EQ(asserts.reports()[0].kind, 0);
        EXPECT_EQ(asserts.reports()[0].description, kyr::kConcurrentCallText);
        EXPECT_EQ(asserts.reports()[0].functionName, refused.function);
    }
    holding->release.count_down();
    inside.join();

    EXPECT_TRUE(holding->calledBack);
    EXPECT_EQ(holding->calls, 2) << "rounds 1 and 2; the refused round 3 reached nobody";
    EXPECT_EQ(holding->late->calls, 1) << "registered from inside, called by round 2";
    EXPECT_EQ(stranger.use_count(), 1) << "the refused registration kept no entry";
    EXPECT_EQ(broadcaster.listenerCount(), 2u);
    // Free again for any thread once the broadcast has returned.
    EXPECT_TRUE(broadcaster.registerListener(stranger));
}

TEST(BroadcasterThreadTest, AGuardDestroyedOnAnotherThreadDuringABroadcastDoesNotTerminate) {
    RoundBroadcaster broadcaster;
    const auto holding = std::make_shared<HoldingListener>(broadcaster);
    EXPECT_TRUE(broadcaster.registerListener(holding));
    const auto panel = std::make_shared<HoldingListener::Late>();
    auto guard = std::make_unique<kyr::ScopedListenerRegistration<RoundListener>>(
        broadcaster, std::weak_ptr<RoundListener>(panel));

    kyr::test::AssertCapture asserts;
    std::thread inside([&] { broadcaster.broadcast(&RoundListener::onRound, 1); });
    holding->inside.wait();
    guard.reset();  // refused; the destructor catches it
    ASSERT_EQ(asserts.reports().size(), 1u);
    EXPECT_EQ(asserts.reports()[0].functionName, "kyr::Broadcaster::unregisterListener");
    holding->release.count_down();
    inside.join();
    // The entry stays behind, the guard is gone from the broadcaster's list:
    // destroying the broadcaster touches no freed guard.
    EXPECT_EQ(broadcaster.listenerCount(), 3u);
}

}  // namespace
