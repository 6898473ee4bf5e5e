#include "Core/Utilities/Template/Broadcaster.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Application/Log/Issue/Broadcaster/ListenerInterface.h"
#include "Support/AssertCapture.h"
#include "Support/RoutingMocks.h"

namespace {

// Passed by reference all the way, so its address tells whether a listener got the caller's own
// object or a copy.
struct Payload {
    int value = 0;
};

// A listener interface of the test's own that names its broadcasts like the
// storage's listener interface does, through its own trait.
class StorageListenerStandIn {
public:
    virtual ~StorageListenerStandIn() = default;
    virtual void notify(const Payload& payload, int count) = 0;
};

}  // namespace

// The specialization must come before anything instantiates kyr::Broadcaster for this interface,
// and it cannot stand in the unnamed namespace, which does not enclose kyr. That is why the
// namespace is closed and opened again around it.
template <>
struct kyr::BroadcasterTraits<StorageListenerStandIn> {
    // Comes back as functionName in the reports on dead entries, where a test compares it word for
    // word.
    static constexpr std::string_view broadcastFunctionName =
        "kyr::Broadcaster<class kyr::log::issue::StorageListenerInterface>::broadcast";
};

namespace {

using Events = std::vector<std::string>;
using StandInBroadcaster = kyr::Broadcaster<StorageListenerStandIn>;

// Writes its name to the event list when notified and when destroyed, and
// keeps what its last notification carried.
class Recorder : public StorageListenerStandIn {
public:
    Recorder(std::string name, Events& events) : name_(std::move(name)), events_(events) {}
    ~Recorder() override { events_.push_back("~" + name_); }
    // A copy would write a second "~" event under the same name and upset the expected sequences.
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // The name is recorded before the hook runs, so a hook that throws leaves the bare name
    // without a "returns" event.
    void notify(const Payload& payload, int count) override {
        events_.push_back(name_);
        seenPayload = &payload;
        seenCount = count;
        if (duringNotify) {
            duringNotify();
            // Touches the object after the hook ran: a listener destroyed
            // too early shows here (under ASan as a use after free).
            events_.push_back(name_ + " returns");
        }
    }

    // Left empty, the call records the name alone.
    std::function<void()> duringNotify;
    // Only good for comparing addresses: several tests broadcast a temporary Payload that is gone
    // once the broadcast returns.
    const Payload* seenPayload = nullptr;
    int seenCount = 0;

private:
    std::string name_;
    Events& events_;
};

void notifyAll(StandInBroadcaster& broadcaster, const Payload& payload, int count = 0) {
    broadcaster.broadcast(&StorageListenerStandIn::notify, payload, count);
}

TEST(BroadcasterTest, ReachesListenersInRegistrationOrderWithTheCallersArguments) {
    const kyr::test::AssertCapture asserts;
    Events events;
    // Created in one order, registered in another: the list decides.
    auto third = std::make_shared<Recorder>("third", events);
    auto first = std::make_shared<Recorder>("first", events);
    auto second = std::make_shared<Recorder>("second", events);
    StandInBroadcaster broadcaster;
    for (const auto& listener : {first, second, third}) {
        ASSERT_TRUE(broadcaster.registerListener(listener));
    }
    const Payload payload{5};

    notifyAll(broadcaster, payload, 7);

    EXPECT_EQ(events, (Events{"first", "second", "third"}));
    for (const auto& listener : {first, second, third}) {
        // Equal addresses for all three listeners show that the payload was not copied on its way.
        EXPECT_EQ(listener->seenPayload, &payload);
        EXPECT_EQ(listener->seenCount, 7);
    }
    EXPECT_TRUE(asserts.reports().empty());
}

// An argument that has to be converted to the parameter type: it counts how
// often it is built.
struct Converted {
    // Implicit on purpose: the test passes a plain int where the listener takes a Converted.
    Converted(int v) : value(v) { ++built; }  // NOLINT(google-explicit-constructor)
    Converted(const Converted& other) : value(other.value) { ++built; }
    Converted& operator=(const Converted&) = delete;
    ~Converted() = default;
    int value;
    // Shared by all objects of the type and never reset by itself, so a test sets it to 0 just
    // before the broadcast it measures.
    static inline int built = 0;
};

class ConvertingListener {
public:
    virtual ~ConvertingListener() = default;
    virtual void take(const Converted& argument) = 0;
};

class ConvertedRecorder : public ConvertingListener {
public:
    void take(const Converted& argument) override { seen = &argument; }
    const Converted* seen = nullptr;
};

TEST(BroadcasterTest, AConvertedArgumentIsBuiltOnceForAllListeners) {
    auto first = std::make_shared<ConvertedRecorder>();
    auto second = std::make_shared<ConvertedRecorder>();
    kyr::Broadcaster<ConvertingListener> broadcaster;
    EXPECT_TRUE(broadcaster.registerListener(first));
    EXPECT_TRUE(broadcaster.registerListener(second));
    Converted::built = 0;

    broadcaster.broadcast(&ConvertingListener::take, 3);

    EXPECT_EQ(Converted::built, 1);
    ASSERT_NE(first->seen, nullptr);
    EXPECT_EQ(first->seen, second->seen);
}

TEST(BroadcasterTest, DeadEntriesAreReportedOnEveryBroadcastAndKept) {
    struct DeadEntry {
        const char* why;
        // Registers an entry that yields no listener; returns what must stay
        // alive meanwhile.
        std::function<std::shared_ptr<void>(StandInBroadcaster&, Events&)> add;
    };
    const DeadEntry rows[] = {
        {"listener destroyed without unregistering",
         [](StandInBroadcaster& broadcaster, Events& events) -> std::shared_ptr<void> {
             auto listener = std::make_shared<Recorder>("dead", events);
             EXPECT_TRUE(broadcaster.registerListener(listener));
             return nullptr;
         }},
        {"owner alive, stored pointer null",
         [](StandInBroadcaster& broadcaster, Events&) -> std::shared_ptr<void> {
             auto owner = std::make_shared<int>(0);
             EXPECT_TRUE(broadcaster.registerListener(
                 std::shared_ptr<StorageListenerStandIn>(owner, nullptr)));
             return owner;
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        kyr::test::AssertCapture asserts;
        Events events;
        auto before = std::make_shared<Recorder>("before", events);
        auto after = std::make_shared<Recorder>("after", events);
        StandInBroadcaster broadcaster;
        EXPECT_TRUE(broadcaster.registerListener(before));
        const auto keepAlive = row.add(broadcaster, events);
        EXPECT_TRUE(broadcaster.registerListener(after));
        events.clear();

        notifyAll(broadcaster, Payload{});
        notifyAll(broadcaster, Payload{});

        EXPECT_EQ(events, (Events{"before", "after", "before", "after"}));
        ASSERT_EQ(asserts.reports().size(), 2U);
        for (const auto& report : asserts.reports()) {
            EXPECT_EQ(report.kind, 0);
            EXPECT_EQ(report.description, "Listener got deleted without unregistering first");
            EXPECT_EQ(
                report.functionName,
                "kyr::Broadcaster<class kyr::log::issue::StorageListenerInterface>::broadcast");
            EXPECT_EQ(report.sourceFile, "Core/Utilities/Template/Broadcaster");
            EXPECT_GT(report.line, 0);
        }
        EXPECT_EQ(broadcaster.listenerCount(), 3U);

        asserts.clear();
        kyr::assert::Assert::setEnabled(false);
        notifyAll(broadcaster, Payload{});
        EXPECT_TRUE(asserts.reports().empty());
        EXPECT_EQ(events.size(), 6U);  // the live ones are still called
    }
}

TEST(BroadcasterTest, DeadIssueListenerIsReportedUnderItsInterfacesName) {
    const kyr::test::AssertCapture asserts;
    kyr::Broadcaster<kyr::log::issue::ListenerInterface> broadcaster;
    EXPECT_TRUE(broadcaster.registerListener(std::make_shared<kyr::test::ListenerMock>()));

    broadcaster.broadcast(&kyr::log::issue::ListenerInterface::removeAllIssues);

    ASSERT_EQ(asserts.reports().size(), 1U);
    EXPECT_EQ(asserts.reports()[0].functionName,
              "kyr::Broadcaster<class kyr::log::issue::ListenerInterface>::broadcast");
}

TEST(BroadcasterTest, ListenerReleasedDuringItsOwnCallDiesBeforeTheNextIsCalled) {
    const kyr::test::AssertCapture asserts;
    Events events;
    auto leaving = std::make_shared<Recorder>("leaving", events);
    auto next = std::make_shared<Recorder>("next", events);
    StandInBroadcaster broadcaster;
    EXPECT_TRUE(broadcaster.registerListener(leaving));
    EXPECT_TRUE(broadcaster.registerListener(next));
    std::weak_ptr<Recorder> watch = leaving;
    leaving->duringNotify = [&leaving] { leaving.reset(); };

    notifyAll(broadcaster, Payload{});

    EXPECT_EQ(events, (Events{"leaving", "leaving returns", "~leaving", "next"}));
    EXPECT_TRUE(watch.expired());
    EXPECT_TRUE(asserts.reports().empty());
}

TEST(BroadcasterTest, ExceptionFromAListenerLeavesTheBroadcast) {
    Events events;
    auto first = std::make_shared<Recorder>("first", events);
    auto throwing = std::make_shared<Recorder>("throwing", events);
    auto last = std::make_shared<Recorder>("last", events);
    StandInBroadcaster broadcaster;
    for (const auto& listener : {first, throwing, last}) {
        EXPECT_TRUE(broadcaster.registerListener(listener));
    }
    throwing->duringNotify = [] { throw std::runtime_error("listener failed"); };

    EXPECT_THROW(notifyAll(broadcaster, Payload{}), std::runtime_error);

    EXPECT_EQ(events, (Events{"first", "throwing"}));
    EXPECT_EQ(throwing.use_count(), 1);  // the broadcast's own hold was released
}

TEST(BroadcasterTest, RegistrationRefusesEmptyAndRepeatedListenersOnly) {
    Events events;
    auto listener = std::make_shared<Recorder>("listener", events);
    StandInBroadcaster broadcaster;

    // An empty pointer has no owner to identify it, unlike the null pointer with an owner and the
    // expired one further down, which are both accepted.
    EXPECT_FALSE(broadcaster.registerListener({}));
    EXPECT_EQ(broadcaster.listenerCount(), 0U);

    EXPECT_TRUE(broadcaster.registerListener(listener));
    EXPECT_FALSE(broadcaster.registerListener(listener));
    // Another pointer to the same owner is the same listener.
    EXPECT_FALSE(broadcaster.registerListener(
        std::shared_ptr<StorageListenerStandIn>(listener, listener.get())));
    EXPECT_EQ(broadcaster.listenerCount(), 1U);

    const auto owner = std::make_shared<int>(0);
    EXPECT_TRUE(
        broadcaster.registerListener(std::shared_ptr<StorageListenerStandIn>(owner, nullptr)));
    // The temporary dies here, yet the weak pointer still refers to its control block and so
    // counts as a listener of its own: 1 + 1 + 1 gives the 3 entries below.
    std::weak_ptr<StorageListenerStandIn> expired = std::make_shared<Recorder>("gone", events);
    EXPECT_TRUE(broadcaster.registerListener(expired));
    EXPECT_EQ(broadcaster.listenerCount(), 3U);
}

TEST(BroadcasterTest, UnregisterFindsTheEntryByOwnerAlsoAfterExpiry) {
    const kyr::test::AssertCapture asserts;
    Events events;
    auto kept = std::make_shared<Recorder>("kept", events);
    auto dropped = std::make_shared<Recorder>("dropped", events);
    auto dying = std::make_shared<Recorder>("dying", events);
    StandInBroadcaster broadcaster;
    for (const auto& listener : {kept, dropped, dying}) {
        EXPECT_TRUE(broadcaster.registerListener(listener));
    }
    const std::weak_ptr<StorageListenerStandIn> dyingEntry = dying;
    dying.reset();
    events.clear();

    EXPECT_TRUE(broadcaster.unregisterListener(dyingEntry));
    EXPECT_TRUE(broadcaster.unregisterListener(dropped));
    EXPECT_FALSE(broadcaster.unregisterListener(dropped));
    EXPECT_FALSE(broadcaster.unregisterListener({}));
    EXPECT_EQ(broadcaster.listenerCount(), 1U);

    notifyAll(broadcaster, Payload{});

    EXPECT_EQ(events, (Events{"kept"}));
    EXPECT_TRUE(asserts.reports().empty());
}

// --- listeners that change the list while they are called -----------------------

// A listener of a host's panel: it unregisters itself when it is destroyed.
class SelfUnregistering : public Recorder {
public:
    SelfUnregistering(std::string name, Events& events, StandInBroadcaster& broadcaster)
        : Recorder(std::move(name), events), broadcaster_(broadcaster) {}
    // By now the weak pointer has expired, but it still names the owner, which is enough to find
    // the entry. This runs before the base destructor writes the "~" event.
    ~SelfUnregistering() override { broadcaster_.unregisterListener(self); }
    SelfUnregistering(const SelfUnregistering&) = delete;
    SelfUnregistering& operator=(const SelfUnregistering&) = delete;

    // Set by the test after make_shared, because the constructor cannot know its owner yet. While
    // it is empty, the destructor unregisters nothing.
    std::weak_ptr<StorageListenerStandIn> self;

private:
    // Used in the destructor, so the broadcaster has to outlive the listener.
    StandInBroadcaster& broadcaster_;
};

struct ListChangeCase {
    const char* name;
    // What the panel does, once, while it is called; the list holds first,
    // panel (which unregisters itself when destroyed) and last.
    std::function<void(StandInBroadcaster&, std::shared_ptr<SelfUnregistering>& panel,
                       const std::shared_ptr<Recorder>& first,
                       const std::shared_ptr<Recorder>& last,
                       const std::shared_ptr<Recorder>& late)>
        duringPanel;
    Events firstBroadcast;
    // Expected from a second broadcast, in which the panel no longer repeats its action.
    Events secondBroadcast;
    // Entries left after both broadcasts, out of the three registered at the start.
    std::size_t countAfter;
};

TEST(BroadcasterTest, ListenersMayChangeTheListWhileTheyAreCalled) {
    const std::vector<ListChangeCase> cases = {
        {"the panel's last owner lets go during its call: it unregisters itself when destroyed",
         [](StandInBroadcaster&, auto& panel, auto&, auto&, auto&) { panel.reset(); },
         {"first", "panel", "panel returns", "~panel", "last"},
         {"first", "last"},
         2},
        {"a later entry is unregistered: it is not called",
         [](StandInBroadcaster& broadcaster, auto&, auto&, auto& last, auto&) {
             broadcaster.unregisterListener(last);
         },
         {"first", "panel", "panel returns"},
         {"first", "panel", "panel returns"},
         2},
        {"an earlier entry is unregistered: the walk goes on with the next",
         [](StandInBroadcaster& broadcaster, auto&, auto& first, auto&, auto&) {
             broadcaster.unregisterListener(first);
         },
         {"first", "panel", "panel returns", "last"},
         {"panel", "panel returns", "last"},
         2},
        {"an entry registered during the walk is first called by the next",
         [](StandInBroadcaster& broadcaster, auto&, auto&, auto&, auto& late) {
             EXPECT_TRUE(broadcaster.registerListener(late));
         },
         {"first", "panel", "panel returns", "last"},
         {"first", "panel", "panel returns", "last", "late"},
         4},
        {"the panel unregisters and registers again: a new entry at the end",
         [](StandInBroadcaster& broadcaster, auto& panel, auto&, auto&, auto&) {
             broadcaster.unregisterListener(panel);
             EXPECT_TRUE(broadcaster.registerListener(panel));
         },
         {"first", "panel", "panel returns", "last"},
         {"first", "last", "panel", "panel returns"},
         3},
        // An empty weak_ptr has no entry, not even the one an unregistering
        // during the walk has emptied and left in place.
        {"an empty weak_ptr is unregistered: nothing is",
         [](StandInBroadcaster& broadcaster, auto&, auto&, auto&, auto&) {
             EXPECT_FALSE(broadcaster.unregisterListener({}));
         },
         {"first", "panel", "panel returns", "last"},
         {"first", "panel", "panel returns", "last"},
         3},
        {"the panel unregisters itself, then an empty weak_ptr: only the panel leaves",
         [](StandInBroadcaster& broadcaster, auto& panel, auto&, auto&, auto&) {
             EXPECT_TRUE(broadcaster.unregisterListener(panel));
             EXPECT_FALSE(broadcaster.unregisterListener({}));
         },
         {"first", "panel", "panel returns", "last"},
         {"first", "last"},
         2},
        {"an earlier entry, then an empty weak_ptr: only the earlier one leaves",
         [](StandInBroadcaster& broadcaster, auto&, auto& first, auto&, auto&) {
             EXPECT_TRUE(broadcaster.unregisterListener(first));
             EXPECT_FALSE(broadcaster.unregisterListener({}));
             EXPECT_FALSE(broadcaster.unregisterListener({}));
         },
         {"first", "panel", "panel returns", "last"},
         {"panel", "panel returns", "last"},
         2},
        {"the panel unregisters itself and broadcasts again: the nested walk keeps the list",
         [](StandInBroadcaster& broadcaster, auto& panel, auto&, auto&, auto&) {
             broadcaster.unregisterListener(panel);
             notifyAll(broadcaster, Payload{});
         },
         {"first", "panel", "first", "last", "panel returns", "last"},
         {"first", "last"},
         2},
    };
    for (const ListChangeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const kyr::test::AssertCapture asserts;
        Events events;
        StandInBroadcaster broadcaster;
        auto first = std::make_shared<Recorder>("first", events);
        auto panel = std::make_shared<SelfUnregistering>("panel", events, broadcaster);
        panel->self = panel;
        auto last = std::make_shared<Recorder>("last", events);
        auto late = std::make_shared<Recorder>("late", events);
        EXPECT_TRUE(broadcaster.registerListener(first));
        EXPECT_TRUE(broadcaster.registerListener(panel));
        EXPECT_TRUE(broadcaster.registerListener(last));
        bool once = true;
        panel->duringNotify = [&] {
            if (std::exchange(once, false)) {
                c.duringPanel(broadcaster, panel, first, last, late);
            }
        };

        notifyAll(broadcaster, Payload{});
        EXPECT_EQ(events, c.firstBroadcast);
        events.clear();
        notifyAll(broadcaster, Payload{});
        EXPECT_EQ(events, c.secondBroadcast);
        EXPECT_EQ(broadcaster.listenerCount(), c.countAfter);
        EXPECT_TRUE(asserts.reports().empty()) << "no entry was reported dead";
        events.clear();
        if (panel) {
            panel->duringNotify = nullptr;
        }
    }
}

TEST(BroadcasterTest, TheListMayGrowWhileItIsWalked) {
    const kyr::test::AssertCapture asserts;
    Events events;
    StandInBroadcaster broadcaster;
    auto first = std::make_shared<Recorder>("first", events);
    auto second = std::make_shared<Recorder>("second", events);
    EXPECT_TRUE(broadcaster.registerListener(first));
    EXPECT_TRUE(broadcaster.registerListener(second));
    std::vector<std::shared_ptr<Recorder>> joined;
    first->duringNotify = [&] {
        while (joined.size() < 64) {
            joined.push_back(std::make_shared<Recorder>("joined", events));
            EXPECT_TRUE(broadcaster.registerListener(joined.back()));
        }
    };

    notifyAll(broadcaster, Payload{});
    EXPECT_EQ(events, (Events{"first", "first returns", "second"}));
    events.clear();
    notifyAll(broadcaster, Payload{});
    EXPECT_EQ(events.size(), 3U + 64U);
    EXPECT_EQ(broadcaster.listenerCount(), 66U);
    EXPECT_TRUE(asserts.reports().empty());
}

}  // namespace
