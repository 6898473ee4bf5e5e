/*
 * Checks that a Broadcaster passes each listener operation on to its registered listeners, in
 * order of registration and with the caller's own objects rather than copies. A table pairs the
 * expectation for an operation with the call that should meet it, and one test runs each row
 * against a new broadcaster with two strict mocks. Further tests cover a broadcaster without
 * listeners, its destruction while a listener lives on, and a listener that overrides a single
 * operation of ListenerDefaults. Where operations are called, an AssertCapture stands ahead of the
 * calls and must end up empty.
 */
#include "Application/Log/Issue/Broadcaster/Broadcaster.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string_view>

#include "Application/Log/Issue/Broadcaster/ListenerDefaults.h"
#include "Support/AssertCapture.h"
#include "Support/ListenerCalls.h"
#include "Support/RoutingMocks.h"

namespace {

using kyr::log::issue::Broadcaster;
using kyr::log::issue::ListenerDefaults;
using kyr::test::ListenerArguments;
using kyr::test::ListenerMock;
using ::testing::Ref;
using ::testing::StrictMock;

// One row of the table. Both functions must be given the same ListenerArguments object: expect
// records the addresses of its members, and call passes those members to the broadcaster.
struct Forwarding {
    const char* operation;
    std::function<void(ListenerMock&, const ListenerArguments&)> expect;
    std::function<void(Broadcaster&, const ListenerArguments&)> call;
};

// Every operation, with the expectation that a listener gets the caller's very
// objects.
std::vector<Forwarding> forwardings() {
    using Arguments = ListenerArguments;
    // Ref matches by address, so a broadcaster that forwarded an equal copy would fail. The
    // expectations have no Times clause, which in gMock means exactly one call: forwarding twice
    // fails as well.
    return {
        {"addIssue",
         [](ListenerMock& l, const Arguments& a) { EXPECT_CALL(l, addIssue(Ref(a.reported))); },
         [](Broadcaster& b, const Arguments& a) { b.addIssue(a.reported); }},
        {"removeIssuesFromActionAndSystem",
         [](ListenerMock& l, const Arguments& a) {
             // Matching by address also catches the two arguments being passed on in swapped
             // order, even if their values were equal.
             EXPECT_CALL(
                 l, removeIssuesFromActionAndSystem(Ref(a.actionGuid), Ref(a.systemInstanceGuid)));
         },
         [](Broadcaster& b, const Arguments& a) {
             b.removeIssuesFromActionAndSystem(a.actionGuid, a.systemInstanceGuid);
         }},
        {"removeIssuesFromSystemInstance",
         [](ListenerMock& l, const Arguments& a) {
             EXPECT_CALL(l, removeIssuesFromSystemInstance(Ref(a.systemInstanceGuid)));
         },
         [](Broadcaster& b, const Arguments& a) {
             b.removeIssuesFromSystemInstance(a.systemInstanceGuid);
         }},
        {"removeIssuesFromObject, empty action",
         [](ListenerMock& l, const Arguments& a) {
             // The empty action has to arrive as the caller's object too; an empty one made by the
             // broadcaster on the way would not match.
             EXPECT_CALL(l, removeIssuesFromObject(Ref(a.objectId), Ref(a.noAction)));
         },
         [](Broadcaster& b, const Arguments& a) {
             b.removeIssuesFromObject(a.objectId, a.noAction);
         }},
        {"removeIssuesFromObject, with action",
         [](ListenerMock& l, const Arguments& a) {
             EXPECT_CALL(l, removeIssuesFromObject(Ref(a.objectId), Ref(a.givenAction)));
         },
         [](Broadcaster& b, const Arguments& a) {
             b.removeIssuesFromObject(a.objectId, a.givenAction);
         }},
        {"removeIssuesFromCategory",
         [](ListenerMock& l, const Arguments& a) {
             EXPECT_CALL(l, removeIssuesFromCategory(Ref(a.categoryValue)));
         },
         [](Broadcaster& b, const Arguments& a) { b.removeIssuesFromCategory(a.categoryValue); }},
        {"removeIssue",
         [](ListenerMock& l, const Arguments& a) {
             EXPECT_CALL(l, removeIssue(Ref(a.categoryValue), Ref(a.objectIds)));
         },
         [](Broadcaster& b, const Arguments& a) { b.removeIssue(a.categoryValue, a.objectIds); }},
        {"removeIssueInstances",
         [](ListenerMock& l, const Arguments& a) {
             EXPECT_CALL(l, removeIssueInstances(Ref(a.withdrawn)));
         },
         [](Broadcaster& b, const Arguments& a) { b.removeIssueInstances(a.withdrawn); }},
        {"removeAllIssues",
         [](ListenerMock& l, const Arguments&) { EXPECT_CALL(l, removeAllIssues()); },
         [](Broadcaster& b, const Arguments&) { b.removeAllIssues(); }},
        {"actionStart",
         [](ListenerMock& l, const Arguments& a) {
             EXPECT_CALL(l, actionStart(Ref(a.startParameters)));
         },
         [](Broadcaster& b, const Arguments& a) { b.actionStart(a.startParameters); }},
        {"actionStop",
         [](ListenerMock& l, const Arguments& a) { EXPECT_CALL(l, actionStop(Ref(a.actionGuid))); },
         [](Broadcaster& b, const Arguments& a) { b.actionStop(a.actionGuid); }},
        {"removeSeveralIssuesStart",
         [](ListenerMock& l, const Arguments&) { EXPECT_CALL(l, removeSeveralIssuesStart()); },
         [](Broadcaster& b, const Arguments&) { b.removeSeveralIssuesStart(); }},
        {"removeSeveralIssuesStop",
         [](ListenerMock& l, const Arguments&) { EXPECT_CALL(l, removeSeveralIssuesStop()); },
         [](Broadcaster& b, const Arguments&) { b.removeSeveralIssuesStop(); }},
    };
}

TEST(BroadcasterForwardingTest, EveryOperationReachesEachListenerInOrderWithTheCallersObjects) {
    const kyr::test::AssertCapture asserts;
    const ListenerArguments arguments;
    // Each row gets its own broadcaster and mocks, so no registration or expectation carries over
    // to the next operation.
    for (const auto& row : forwardings()) {
        SCOPED_TRACE(row.operation);
        Broadcaster broadcaster;
        // Strict, so a call to any operation other than the row's fails the test instead of
        // passing with a warning.
        auto first = std::make_shared<StrictMock<ListenerMock>>();
        auto second = std::make_shared<StrictMock<ListenerMock>>();
        EXPECT_TRUE(broadcaster.registerListener(first));
        EXPECT_TRUE(broadcaster.registerListener(second));
        {
            // Expectations join the sequence when they are created, so the order still holds after
            // this block ends: first must be called before second.
            const ::testing::InSequence order;
            row.expect(*first, arguments);
            row.expect(*second, arguments);
        }

        row.call(broadcaster, arguments);

        ::testing::Mock::VerifyAndClearExpectations(first.get());
        ::testing::Mock::VerifyAndClearExpectations(second.get());
    }
    // Checked once after the loop, so it covers the reports of all rows.
    EXPECT_TRUE(asserts.reports().empty());
}

TEST(BroadcasterForwardingTest, WithoutListenersEveryOperationReturnsSilently) {
    const kyr::test::AssertCapture asserts;
    const ListenerArguments arguments;
    Broadcaster broadcaster;
    for (const auto& call : kyr::test::allListenerCalls()) {
        call.call(broadcaster, arguments);
    }
    EXPECT_TRUE(asserts.reports().empty());
}

// The strict mock has no expectations, so any call made to it during registration or destruction
// fails the test.
TEST(BroadcasterForwardingTest, DestroyingItLeavesItsListenersAliveAndUncalled) {
    const auto listener = std::make_shared<StrictMock<ListenerMock>>();
    auto broadcaster = std::make_unique<Broadcaster>();
    EXPECT_TRUE(broadcaster->registerListener(listener));

    broadcaster.reset();

    // Only the test's own pointer is left, which shows that the broadcaster gave up its share of
    // the listener.
    EXPECT_EQ(listener.use_count(), 1);
}

// --- a host's watcher of one operation ----------------------------------------

// Watches the start of removal batches; every other operation is left to
// ListenerDefaults.
class BatchWatcher final : public ListenerDefaults {
public:
    void removeSeveralIssuesStart() override { ++batches; }
    int batches = 0;
};

TEST(ListenerDefaultsTest, AWatcherOfOneOperationSeesThatOneAndIgnoresTheRest) {
    const kyr::test::AssertCapture asserts;
    const ListenerArguments arguments;
    for (const auto& call : kyr::test::allListenerCalls()) {
        SCOPED_TRACE(call.operation);
        Broadcaster broadcaster;
        const auto watcher = std::make_shared<BatchWatcher>();
        ASSERT_TRUE(broadcaster.registerListener(watcher));
        // Called directly, without a broadcaster, to show that the defaults themselves accept each
        // operation and report nothing.
        ListenerDefaults ignoring;

        call.call(broadcaster, arguments);
        call.call(ignoring, arguments);

        // The watcher is new in each round, so the count is 1 for removeSeveralIssuesStart and 0
        // for the others, removeSeveralIssuesStop included. The string_view makes this a
        // comparison of text, not of pointers.
        EXPECT_EQ(watcher->batches,
                  std::string_view(call.operation) == "removeSeveralIssuesStart" ? 1 : 0);
    }
    EXPECT_TRUE(asserts.reports().empty());
}

}  // namespace
