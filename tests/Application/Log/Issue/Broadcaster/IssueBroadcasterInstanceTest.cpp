#include "Application/Log/Issue/Broadcaster/IssueBroadcasterInstance.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Application/Log/Issue/Broadcaster/Broadcaster.h"
#include "Application/Log/Issue/Broadcaster/IssueFunctions.h"
#include "Application/Log/Issue/Broadcaster/ScopedOperations.h"
#include "Application/Log/Issue/Queue/ReportQueue.h"
#include "Application/Log/Issue/Storage/Storage.h"
#include "Platform/KyrAssert/Assert.h"
#include "Support/CountDownLatch.h"
#include "Support/IssueBuilders.h"
#include "Support/ListenerCalls.h"
#include "Support/RoutingFixture.h"
#include "Support/RoutingMocks.h"

namespace {

using kyr::log::issue::Broadcaster;
using kyr::log::issue::BroadcasterInstance;
using kyr::log::issue::ListenerInterface;
using kyr::log::issue::ReportQueue;
using kyr::test::CountDownLatch;
using kyr::test::ListenerArguments;
using kyr::test::ListenerMock;
using kyr::test::Mortal;
using ::testing::StrictMock;

using MortalReceiver = StrictMock<Mortal<ListenerMock>>;

class IssueBroadcasterInstanceTest : public kyr::test::RoutingFixture {};

TEST_F(IssueBroadcasterInstanceTest, FallbackFlagsEachIssueOperationUnderItsOwnName) {
    // The backquoted part is how MSVC spells an unnamed namespace. Reported names are compared as
    // text, so they must match it character for character.
    const std::string prefix = "kyr::log::issue::`anonymous-namespace'::DummyIssueBroadcaster::";
    // In slot order; the two batch markers are dropped silently.
    const std::vector<std::string> reported = {
        "addIssue",
        "removeIssuesFromActionAndSystem",
        "removeIssuesFromSystemInstance",
        "removeIssuesFromObject",
        "removeIssuesFromCategory",
        "removeIssue",
        "removeIssueInstances",
        "removeAllIssues",
        "actionStart",
        "actionStop",
        "",
        "",
    };
    const ListenerArguments arguments;
    const auto calls = kyr::test::allListenerCalls();
    // The loop uses one index for both lists, so an operation added without an entry above stops
    // the test here.
    ASSERT_EQ(calls.size(), reported.size());

    for (std::size_t slot = 0; slot < calls.size(); ++slot) {
        SCOPED_TRACE(calls[slot].operation);
        // Cleared for each slot, so that the count of one report below covers this call alone.
        asserts.clear();

        calls[slot].call(BroadcasterInstance::get(), arguments);

        // An empty name marks an operation from which no report is expected.
        if (reported[slot].empty()) {
            EXPECT_TRUE(asserts.reports().empty());
            continue;
        }
        ASSERT_EQ(asserts.reports().size(), 1U);
        const auto& report = asserts.reports()[0];
        EXPECT_EQ(report.kind, 0);
        EXPECT_EQ(report.description, "Issue broadcaster instance not set.");
        EXPECT_EQ(report.functionName, prefix + reported[slot]);
        EXPECT_EQ(report.sourceFile, "Application/Log/Issue/Broadcaster/IssueBroadcasterInstance");
        EXPECT_GT(report.line, 0);
    }
}

TEST_F(IssueBroadcasterInstanceTest, FallbackIsSilentWithAssertionsDisabled) {
    kyr::assert::Assert::setEnabled(false);
    const ListenerArguments arguments;
    for (const auto& call : kyr::test::allListenerCalls()) {
        call.call(BroadcasterInstance::get(), arguments);
    }
    EXPECT_TRUE(asserts.reports().empty());
}

TEST_F(IssueBroadcasterInstanceTest, SetInstallsAndHandsThePreviousReceiverBackAlive) {
    auto first = std::make_unique<MortalReceiver>();
    // Taken before the move, which leaves first empty.
    MortalReceiver* const firstAddress = first.get();
    auto second = std::make_unique<MortalReceiver>();
    MortalReceiver* const secondAddress = second.get();

    // The fallback is not handed out as a previous receiver: the first installation returns null.
    EXPECT_EQ(BroadcasterInstance::set(std::move(first)), nullptr);
    EXPECT_EQ(&BroadcasterInstance::get(), firstAddress);

    // A strict mock: a destruction before the expectation below fails the test.
    auto previous = BroadcasterInstance::set(std::move(second));
    EXPECT_EQ(previous.get(), firstAddress);
    EXPECT_EQ(&BroadcasterInstance::get(), secondAddress);
    EXPECT_CALL(*firstAddress, destroyed());
    previous.reset();

    // Installing null brings the fallback back, which the report of the next call proves.
    previous = BroadcasterInstance::set(nullptr);
    EXPECT_EQ(previous.get(), secondAddress);
    BroadcasterInstance::get().removeAllIssues();
    EXPECT_EQ(asserts.descriptions(),
              std::vector<std::string>{"Issue broadcaster instance not set."});
    // The receiver is still owned by previous and dies when the test's scope ends, after this
    // expectation is set.
    EXPECT_CALL(*secondAddress, destroyed());
}

TEST_F(IssueBroadcasterInstanceTest, CreateIfNoneSetInstallsOneBroadcasterWithoutListeners) {
    BroadcasterInstance::createIfNoneSet();
    auto& installed = dynamic_cast<Broadcaster&>(BroadcasterInstance::get());
    EXPECT_EQ(installed.listenerCount(), 0U);

    // Reaches nobody and flags nothing until listeners are registered.
    const ListenerArguments arguments;
    for (const auto& call : kyr::test::allListenerCalls()) {
        call.call(BroadcasterInstance::get(), arguments);
    }
    EXPECT_TRUE(asserts.reports().empty());

    const auto listener = std::make_shared<StrictMock<ListenerMock>>();
    EXPECT_TRUE(installed.registerListener(listener));
    BroadcasterInstance::createIfNoneSet();
    EXPECT_EQ(&BroadcasterInstance::get(), &installed);
    EXPECT_CALL(*listener, removeAllIssues());
    BroadcasterInstance::get().removeAllIssues();
}

TEST_F(IssueBroadcasterInstanceTest, CreateIfNoneSetKeepsAnInstalledReceiver) {
    auto receiver = std::make_unique<MortalReceiver>();
    MortalReceiver* const address = receiver.get();
    BroadcasterInstance::set(std::move(receiver));

    BroadcasterInstance::createIfNoneSet();

    EXPECT_EQ(&BroadcasterInstance::get(), address);
    EXPECT_CALL(*address, destroyed());  // when the fixture uninstalls it
}

TEST_F(IssueBroadcasterInstanceTest, GetFromSeveralThreadsWhileNobodyInstalls) {
    BroadcasterInstance::set(std::make_unique<Broadcaster>());
    const kyr::log::issue::ListenerInterface* installed = &BroadcasterInstance::get();
    // Sized before the threads start and never grown, so the references stay valid; each thread
    // writes to its own element and needs no lock.
    std::vector<const kyr::log::issue::ListenerInterface*> seen(8);
    {
        // A std::jthread joins when destroyed, so leaving this block waits for all the threads
        // before seen is read.
        std::vector<std::jthread> threads;
        for (auto& found : seen) {
            threads.emplace_back([&found] {
                for (int i = 0; i < 1000; ++i) {
                    found = &BroadcasterInstance::get();
                }
            });
        }
    }
    for (const auto* found : seen) {
        EXPECT_EQ(found, installed);
    }
    // Comes after the threads have ended, because the test covers concurrent get() calls only
    // while the receiver stays the same.
    BroadcasterInstance::set(nullptr);
}

// A receiver whose removeAllIssues waits for the test to let it return.
class BlockingReceiver final : public StrictMock<ListenerMock> {
public:
    BlockingReceiver() {
        EXPECT_CALL(*this, removeAllIssues()).WillOnce([this] {
            entered.count_down();
            leave.wait();
            returnedWhileSetWaited = !setReturned.load();
        });
    }

    CountDownLatch entered{1};
    CountDownLatch leave{1};
    std::atomic<bool> setReturned{false};
    bool returnedWhileSetWaited = false;
};

// A call under way on the receiver that set() replaces holds set() back: the
// host may destroy what set() returns. Calls that begin meanwhile use the new
// receiver.
TEST_F(IssueBroadcasterInstanceTest, SetReturnsThePreviousReceiverOnlyAfterTheCallsUnderWayOnIt) {
    auto& blocking = installReceiver<BlockingReceiver>();
    std::jthread reporter([] { kyr::log::issue::removeAllIssues(); });
    blocking.entered.wait();

    auto replacement = std::make_unique<StrictMock<ListenerMock>>();
    ListenerMock* const installed = replacement.get();
    EXPECT_CALL(*installed, removeAllIssues());
    std::unique_ptr<ListenerInterface> previous;
    std::jthread installer([&] {
        previous = BroadcasterInstance::set(std::move(replacement));
        blocking.setReturned = true;
    });
    while (&BroadcasterInstance::get() != installed) {
        std::this_thread::yield();
    }
    kyr::log::issue::removeAllIssues();
    // A set() that did not wait would be back by now.
    for (int round = 0; round < 50 && !blocking.setReturned; ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_FALSE(blocking.setReturned) << "set() returned while a call of its receiver ran";

    blocking.leave.count_down();
    installer.join();
    reporter.join();
    EXPECT_TRUE(blocking.returnedWhileSetWaited);
    EXPECT_EQ(previous.get(), &blocking);
    EXPECT_TRUE(asserts.reports().empty());
}

// A host that breaks the rule and replaces the receiver from inside one of its
// calls is not left waiting for itself: set() returns, and says so once.
TEST_F(IssueBroadcasterInstanceTest, SetFromInsideACallOfTheReceiverReturnsAndReports) {
    auto& receiver = installReceiver<StrictMock<ListenerMock>>();
    std::unique_ptr<ListenerInterface> previous;
    EXPECT_CALL(receiver, removeAllIssues()).WillOnce([&previous] {
        previous = BroadcasterInstance::set(nullptr);
        // Begun after set(), on this very thread: the fallback takes it.
        kyr::log::issue::removeAllIssues();
    });
    kyr::log::issue::removeAllIssues();
    EXPECT_EQ(previous.get(), &receiver);
    ASSERT_EQ(asserts.reports().size(), 2U);
    EXPECT_EQ(asserts.reports()[0].kind, 0);
    EXPECT_EQ(asserts.reports()[0].functionName, "kyr::log::issue::BroadcasterInstance::set");
    EXPECT_EQ(asserts.reports()[1].description, "Issue broadcaster instance not set.");
}

// Counts the reports by text; reports come from every thread at once.
class SharedReports {
public:
    SharedReports()
        : previous_(kyr::assert::Assert::setHandler([this](const kyr::assert::AssertInfo& info) {
              const std::lock_guard lock(mutex_);
              ++counts_[std::string(info.functionName)];
          })) {}
    ~SharedReports() { kyr::assert::Assert::setHandler(std::move(previous_)); }
    SharedReports(const SharedReports&) = delete;
    SharedReports& operator=(const SharedReports&) = delete;

    std::map<std::string, int> counts() {
        const std::lock_guard lock(mutex_);
        return counts_;
    }

private:
    std::mutex mutex_;
    std::map<std::string, int> counts_;
    kyr::assert::Assert::Handler previous_;
};

// Eight threads report, in process-wide runs of their own action and with the
// reporting functions, while the main thread replaces the receiver by new
// queues and uninstalls it, over and over; it delivers each queue that set()
// hands back into its storage and destroys it at once. No call may reach a
// queue after set() returned it (the sanitizers and memcheck see to that).
TEST_F(IssueBroadcasterInstanceTest, TheReceiverIsReplacedAndUninstalledWhileThreadsReport) {
    constexpr int kThreads = 8;
    constexpr int kRunsPerThread = 100;
    constexpr int kLeastReplacements = 40;
    const auto storage = std::make_shared<kyr::log::issue::Storage>();
    SharedReports reports;
    std::atomic<int> finished{0};
    int replacements = 0;
    {
        std::vector<std::jthread> threads;
        for (int at = 0; at != kThreads; ++at) {
            threads.emplace_back([&finished, at] {
                const auto action = static_cast<std::uint32_t>(100 + at);
                const auto reported = kyr::test::issue({.action = action, .category = action},
                                                       kyr::test::objects({action}));
                for (int run = 0; run != kRunsPerThread; ++run) {
                    {
                        const kyr::log::issue::ScopedActionRun scoped(
                            {kyr::test::guid(action), {kyr::test::guid(1)}, false});
                        kyr::log::issue::addIssue(reported);
                    }
                    kyr::log::issue::removeIssuesFromObject(kyr::test::object(action));
                }
                ++finished;
            });
        }
        // Bounded by the reports' count, not by time: while the threads report,
        // and a few times more.
        for (; replacements < kLeastReplacements || finished < kThreads; ++replacements) {
            std::unique_ptr<ListenerInterface> next;
            if (replacements % 4 != 3) {
                next = std::make_unique<ReportQueue>(storage);
            }
            const std::unique_ptr<ListenerInterface> previous =
                BroadcasterInstance::set(std::move(next));
            if (auto* queue = dynamic_cast<ReportQueue*>(previous.get())) {
                queue->deliver();
            }
        }
    }
    if (auto previous = BroadcasterInstance::set(nullptr)) {
        dynamic_cast<ReportQueue&>(*previous).deliver();
    }
    EXPECT_GE(replacements, kLeastReplacements);
    EXPECT_EQ(reports.counts().count("kyr::log::issue::BroadcasterInstance::set"), 0U);
}

}  // namespace
