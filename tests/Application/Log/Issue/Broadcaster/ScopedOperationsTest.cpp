/*
 * Runs the two scope guards against strict mocks and checks that the closing call is made once,
 * whichever way the scope is left. A table of Guard entries hides the difference between the
 * classes behind callables, so one test body serves both, with a given receiver or with the
 * process-wide one. Expectations go onto the mock before a scope is run and are verified and
 * cleared after it, because the mock outlives the scope. Failures that cannot leave a destructor
 * are read from the recorded assertion reports instead, which must be cleared before a later step
 * expects none.
 */
#include "Application/Log/Issue/Broadcaster/ScopedOperations.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "Application/Log/Issue/Broadcaster/IssueBroadcasterInstance.h"
#include "Platform/KyrAssert/Assert.h"
#include "Support/IssueBuilders.h"
#include "Support/RoutingFixture.h"
#include "Support/RoutingMocks.h"

namespace {

using kyr::log::issue::ActionStartParams;
using kyr::log::issue::ScopedActionRun;
using kyr::log::issue::ScopedRemovalBatch;
using kyr::test::guid;
using kyr::test::ListenerMock;
using ::testing::_;
using ::testing::InSequence;
using ::testing::StrictMock;
using ::testing::Throw;

// A copied or moved-to guard would be a second object whose destructor closes the same run again.
static_assert(!std::is_copy_constructible_v<ScopedActionRun> &&
              !std::is_move_constructible_v<ScopedActionRun>);
static_assert(!std::is_copy_constructible_v<ScopedRemovalBatch> &&
              !std::is_move_constructible_v<ScopedRemovalBatch>);

// The closing expectations below name guid(7) literally, so the first Guid here cannot change
// without them. The last value is not compared by expectStart.
const ActionStartParams kRun{guid(7), {guid(8)}, false};

// The two guards, each in both forms (the process-wide receiver, a given
// one), described by the calls they make.
struct Guard {
    const char* name;
    std::function<void(ListenerMock&)> expectOpen;
    std::function<void(ListenerMock&)> expectClose;
    // Stands in for expectClose, not beside it: each of the two sets its own expectation for the
    // single closing call.
    std::function<void(ListenerMock&)> closeThrows;
    // A null receiver selects the process-wide form. The body runs while the guard is alive and is
    // handed a callable for its stop(); the guard is destroyed before this returns or lets an
    // exception out.
    std::function<void(ListenerMock*, const std::function<void(std::function<void()>)>&)> scope;
    // Must match the function name in the assertion report made when the close fails during
    // destruction.
    const char* destructor;
};

std::vector<Guard> guards() {
    const auto expectStart = [](ListenerMock& r) {
        // Accepts any argument and compares inside the action, so a wrong field shows up as a
        // failed comparison of that field.
        EXPECT_CALL(r, actionStart(_)).WillOnce([](const ActionStartParams& p) {
            EXPECT_EQ(p.actionGuid, kRun.actionGuid);
            EXPECT_EQ(p.guidSet, kRun.guidSet);
        });
    };
    // Without Times() an expectation stands for exactly one call, so a second close fails the test
    // just as a missing one does.
    const auto expectStop = [](ListenerMock& r) { EXPECT_CALL(r, actionStop(guid(7))); };
    const auto stopThrows = [](ListenerMock& r) {
        // WillOnce also limits the count to one. A destructor that tried again after a throwing
        // stop() would exceed it.
        EXPECT_CALL(r, actionStop(guid(7))).WillOnce(Throw(std::runtime_error("stop failed")));
    };
    const auto expectBatchStart = [](ListenerMock& r) {
        EXPECT_CALL(r, removeSeveralIssuesStart());
    };
    const auto expectBatchStop = [](ListenerMock& r) { EXPECT_CALL(r, removeSeveralIssuesStop()); };
    const auto batchStopThrows = [](ListenerMock& r) {
        EXPECT_CALL(r, removeSeveralIssuesStop())
            .WillOnce(Throw(std::runtime_error("stop failed")));
    };
    // `body` gets the guard's stop() to call, or not.
    return {
        {"ScopedActionRun", expectStart, expectStop, stopThrows,
         [](ListenerMock* given, const auto& body) {
             if (given != nullptr) {
                 // The guard lives until the end of this branch. The callable passed to the body
                 // refers to it, so the body must not keep that callable for later.
                 ScopedActionRun run(*given, kRun);
                 body([&run] { run.stop(); });
             } else {
                 ScopedActionRun run(kRun);
                 body([&run] { run.stop(); });
             }
         },
         "kyr::log::issue::ScopedActionRun::~ScopedActionRun"},
        {"ScopedRemovalBatch", expectBatchStart, expectBatchStop, batchStopThrows,
         [](ListenerMock* given, const auto& body) {
             if (given != nullptr) {
                 ScopedRemovalBatch batch(*given);
                 body([&batch] { batch.stop(); });
             } else {
                 ScopedRemovalBatch batch;
                 body([&batch] { batch.stop(); });
             }
         },
         "kyr::log::issue::ScopedRemovalBatch::~ScopedRemovalBatch"},
    };
}

class ScopedOperationsTest : public kyr::test::RoutingFixture {
protected:
    /// The receiver the guard talks to: the process-wide one, or a given one.
    ListenerMock& receiverFor(bool processWide) {
        return processWide ? installReceiver<StrictMock<ListenerMock>>() : given_;
    }

private:
    // Shared by the steps and guards of one test, so expectations left from one step would disturb
    // the next unless they are cleared.
    StrictMock<ListenerMock> given_;
};

TEST_F(ScopedOperationsTest, TheClosingCallIsMadeOnceOnEveryWayOut) {
    for (const Guard& guard : guards()) {
        for (const bool processWide : {true, false}) {
            SCOPED_TRACE(std::string(guard.name) + (processWide ? ", process-wide" : ", given"));
            ListenerMock& receiver = receiverFor(processWide);
            // Null makes scope() construct the guard without a receiver, while the expectations
            // still go onto the installed mock.
            ListenerMock* const given = processWide ? nullptr : &receiver;

            // Left normally: the destructor closes.
            {
                // Expectations created while this object lives are bound to their order, and stay
                // bound after the block ends. Without it a close before the opening would pass.
                const InSequence inOrder;
                guard.expectOpen(receiver);
                guard.expectClose(receiver);
            }
            guard.scope(given, [](const auto&) {});
            ::testing::Mock::VerifyAndClearExpectations(&receiver);

            // Closed by stop(), twice: once, and the destructor does nothing.
            guard.expectOpen(receiver);
            guard.expectClose(receiver);
            // The single closing call is used up by the first stop(), so both the second stop()
            // and the destructor have to stay silent.
            guard.scope(given, [](const auto& stop) {
                stop();
                stop();
            });
            ::testing::Mock::VerifyAndClearExpectations(&receiver);

            // Left by an exception of the host's code: closed on the way out.
            guard.expectOpen(receiver);
            guard.expectClose(receiver);
            // The exception must come out with its own type although the guard makes its closing
            // call while the stack unwinds.
            EXPECT_THROW(guard.scope(given, [](const auto&) { throw std::logic_error("check"); }),
                         std::logic_error);
            ::testing::Mock::VerifyAndClearExpectations(&receiver);
            // None of the three closes failed, so there was nothing to report.
            EXPECT_TRUE(asserts.reports().empty());
        }
    }
}

TEST_F(ScopedOperationsTest, AFailingCloseGoesOutOfStopAndIsReportedOnceByTheDestructor) {
    for (const Guard& guard : guards()) {
        SCOPED_TRACE(guard.name);
        ListenerMock& receiver = receiverFor(false);

        guard.expectOpen(receiver);
        guard.closeThrows(receiver);
        // A caller of stop() can handle the failure, so it gets the exception itself and no report
        // is made.
        EXPECT_THROW(guard.scope(&receiver, [](const auto& stop) { stop(); }), std::runtime_error);
        EXPECT_TRUE(asserts.reports().empty()) << "after stop() the destructor does nothing";
        ::testing::Mock::VerifyAndClearExpectations(&receiver);

        guard.expectOpen(receiver);
        guard.closeThrows(receiver);
        // Here nobody calls stop(), so the destructor meets the failure. Destructors are noexcept
        // by default, and an exception leaving one would end the program.
        EXPECT_NO_THROW(guard.scope(&receiver, [](const auto&) {}));
        // Stops the test on a wrong count, because the lines below index the first report.
        ASSERT_EQ(asserts.reports().size(), 1U);
        EXPECT_EQ(asserts.reports()[0].kind, 0);
        EXPECT_EQ(asserts.reports()[0].functionName, guard.destructor);
        EXPECT_THAT(asserts.reports()[0].description, ::testing::HasSubstr("stop failed"));
        ::testing::Mock::VerifyAndClearExpectations(&receiver);
        // The next guard expects an empty list after its stop() step, so this report must not
        // carry over.
        asserts.clear();
    }
}

// As hand-written host code would: the process-wide receiver is asked for
// again when the run stops.
TEST_F(ScopedOperationsTest, TheProcessWideReceiverIsAskedForAgainAtTheClose) {
    // Two strict mocks tell the receivers apart: a guard that remembered the one found at
    // construction would send actionStop to the first mock, which does not expect it.
    auto& before = installReceiver<StrictMock<ListenerMock>>();
    EXPECT_CALL(before, actionStart(_));
    ScopedActionRun run(kRun);
    auto& after = installReceiver<StrictMock<ListenerMock>>();
    EXPECT_CALL(after, actionStop(guid(7)));
    run.stop();
}

// Whatever the close throws, and even when the report itself fails, nothing
// leaves the destructor.
TEST_F(ScopedOperationsTest, NoExceptionOfAnyKindLeavesTheDestructor) {
    StrictMock<ListenerMock> receiver;
    EXPECT_CALL(receiver, actionStart(_)).Times(2);
    // An int is not derived from std::exception and has no what() text, which is why the report
    // below carries a fixed description. The count of two covers the two scopes of this test.
    EXPECT_CALL(receiver, actionStop(guid(7))).Times(2).WillRepeatedly(Throw(42));
    { const ScopedActionRun run(receiver, kRun); }
    ASSERT_EQ(asserts.reports().size(), 1U);
    EXPECT_EQ(asserts.reports()[0].description,
              "Closing call failed with an exception of unknown type.");

    // Makes reporting fail too. The earlier handler is kept so that it can be put back at the end.
    const auto previous =
        kyr::assert::Assert::setHandler([](const kyr::assert::AssertInfo&) { throw 0; });
    // Two exceptions arise in turn, 42 from the close and 0 from the handler, and neither may get
    // out. A failed EXPECT does not leave the test, so the handler is restored either way.
    EXPECT_NO_THROW({ const ScopedActionRun run(receiver, kRun); });
    kyr::assert::Assert::setHandler(previous);
}

}  // namespace
