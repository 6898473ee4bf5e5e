/*
 * Checks the process-wide place that holds the receiver of issue operations: how it behaves while
 * empty, how set() swaps receivers and how createIfNoneSet() fills it. get() returns a usable
 * object even when nothing is installed; that fallback raises an assertion for issue operations
 * instead of delivering them. set() takes ownership and returns the previous receiver, so the
 * tests keep raw addresses to recognise who is installed and who comes back.
 */
#include "Application/Log/Issue/Broadcaster/IssueBroadcasterInstance.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Application/Log/Issue/Broadcaster/Broadcaster.h"
#include "Support/ListenerCalls.h"
#include "Support/RoutingFixture.h"
#include "Support/RoutingMocks.h"

namespace {

using kyr::log::issue::Broadcaster;
using kyr::log::issue::BroadcasterInstance;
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
    // A cast to a reference throws std::bad_cast if something other than a Broadcaster was
    // installed, which fails the test.
    auto& installed = dynamic_cast<Broadcaster&>(BroadcasterInstance::get());
    EXPECT_EQ(installed.listenerCount(), 0U);

    // Reaches nobody and flags nothing until listeners are registered.
    const ListenerArguments arguments;
    for (const auto& call : kyr::test::allListenerCalls()) {
        call.call(BroadcasterInstance::get(), arguments);
    }
    EXPECT_TRUE(asserts.reports().empty());

    const auto listener = std::make_shared<StrictMock<ListenerMock>>();
    installed.registerListener(listener);
    // The second call must leave the first broadcaster in place. The same address and the listener
    // that still hears removeAllIssues show that nothing was replaced.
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

}  // namespace
