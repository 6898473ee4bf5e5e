/*
 * Checks guards that make an opening call on a receiver when built and the matching closing call
 * once, from stop() or from the destructor. The first half drives both guards through a table of
 * functions, against strict mocks, and covers the normal end, explicit stops and exceptions. The
 * second half counts the calls that reach real receivers and destroys the receiver before its
 * guards, where the closing call must turn into one report. The fixture's captured assert reports
 * show what a guard could not throw or deliver.
 */
#include "Application/Log/Issue/Broadcaster/ScopedOperations.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "Application/Log/Issue/Broadcaster/Broadcaster.h"
#include "Application/Log/Issue/Broadcaster/IssueBroadcasterInstance.h"
#include "Application/Log/Issue/Broadcaster/ListenerDefaults.h"
#include "Application/Log/Issue/Queue/ReportQueue.h"
#include "Application/Log/Issue/Storage/Storage.h"
#include "Platform/KyrAssert/Assert.h"
#include "Support/IssueBuilders.h"
#include "Support/RoutingFixture.h"
#include "Support/RoutingMocks.h"

namespace {

using kyr::log::issue::ActionStartParams;
using kyr::log::issue::Broadcaster;
using kyr::log::issue::ListenerDefaults;
using kyr::log::issue::ListenerInterface;
using kyr::log::issue::ReportQueue;
using kyr::log::issue::ScopedActionRun;
using kyr::log::issue::ScopedRemovalBatch;
using kyr::log::issue::Storage;
using kyr::test::guid;
using kyr::test::ListenerMock;
using ::testing::_;
using ::testing::InSequence;
using ::testing::StrictMock;
using ::testing::Throw;

// A copied or moved guard would make a second closing call for one opening.
static_assert(!std::is_copy_constructible_v<ScopedActionRun> &&
              !std::is_move_constructible_v<ScopedActionRun>);
static_assert(!std::is_copy_constructible_v<ScopedRemovalBatch> &&
              !std::is_move_constructible_v<ScopedRemovalBatch>);

// Shared by the tests here: guid(7) has to come back in actionStop, and guid(8) has to arrive in
// the set passed to actionStart.
const ActionStartParams kRun{guid(7), {guid(8)}, false};

// The two guards, each in both forms (the process-wide receiver, a given
// one), described by the calls they make.
struct Guard {
    const char* name;
    // The three functions below set expectations on the mock and call nothing themselves, so they
    // must run before `scope`.
    std::function<void(ListenerMock&)> expectOpen;
    std::function<void(ListenerMock&)> expectClose;
    // Expects one closing call, like expectClose, but answers it with a runtime_error whose text
    // is "stop failed".
    std::function<void(ListenerMock&)> closeThrows;
    // Opens the guard, runs the given body and closes the guard on the way out. A null receiver
    // selects the constructor for the process-wide one. The body receives a function that calls
    // the guard's stop().
    std::function<void(ListenerMock*, const std::function<void(std::function<void()>)>&)> scope;
    // The function name expected in a report when the close fails during destruction.
    const char* destructor;
};

std::vector<Guard> guards() {
    const auto expectStart = [](ListenerMock& r) {
        // Matches any parameters and compares the fields in the action, so a mismatch names the
        // field that differs.
        EXPECT_CALL(r, actionStart(_)).WillOnce([](const ActionStartParams& p) {
            EXPECT_EQ(p.actionGuid, kRun.actionGuid);
            EXPECT_EQ(p.guidSet, kRun.guidSet);
        });
    };
    const auto expectStop = [](ListenerMock& r) { EXPECT_CALL(r, actionStop(guid(7))); };
    const auto stopThrows = [](ListenerMock& r) {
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
                 ScopedActionRun run(*given, kRun);
                 // Capturing by reference is enough, since the body runs and returns while the
                 // guard is still alive.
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
        // Both branches are lvalues of one type, so the result refers to the mock itself. The
        // process-wide branch installs a new mock per call, while given_ is reused, so its
        // expectations must be verified and cleared between steps.
        return processWide ? installReceiver<StrictMock<ListenerMock>>() : given_;
    }

private:
    StrictMock<ListenerMock> given_;
};

TEST_F(ScopedOperationsTest, TheClosingCallIsMadeOnceOnEveryWayOut) {
    for (const Guard& guard : guards()) {
        // Two guards in two forms, each left in three ways: twelve cases in total.
        for (const bool processWide : {true, false}) {
            SCOPED_TRACE(std::string(guard.name) + (processWide ? ", process-wide" : ", given"));
            ListenerMock& receiver = receiverFor(processWide);
            ListenerMock* const given = processWide ? nullptr : &receiver;

            // Left normally: the destructor closes.
            {
                // Covers only the two expectations made in this block; they keep their order after
                // the object is gone.
                const InSequence inOrder;
                guard.expectOpen(receiver);
                guard.expectClose(receiver);
            }
            guard.scope(given, [](const auto&) {});
            ::testing::Mock::VerifyAndClearExpectations(&receiver);

            // Closed by stop(), twice: once, and the destructor does nothing.
            guard.expectOpen(receiver);
            guard.expectClose(receiver);
            // The expectation allows one close, so a call from the second stop() or from the
            // destructor would fail the test.
            guard.scope(given, [](const auto& stop) {
                stop();
                stop();
            });
            ::testing::Mock::VerifyAndClearExpectations(&receiver);

            // Left by an exception of the host's code: closed on the way out.
            guard.expectOpen(receiver);
            guard.expectClose(receiver);
            // The destructor runs during unwinding, and the host's logic_error must still arrive
            // here unchanged.
            EXPECT_THROW(guard.scope(given, [](const auto&) { throw std::logic_error("check"); }),
                         std::logic_error);
            ::testing::Mock::VerifyAndClearExpectations(&receiver);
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
        // The exception leaves stop() and then passes the guard's destructor. The guard counts as
        // closed although its call failed: a second attempt would exceed the single expected call.
        EXPECT_THROW(guard.scope(&receiver, [](const auto& stop) { stop(); }), std::runtime_error);
        EXPECT_TRUE(asserts.reports().empty()) << "after stop() the destructor does nothing";
        ::testing::Mock::VerifyAndClearExpectations(&receiver);

        guard.expectOpen(receiver);
        guard.closeThrows(receiver);
        // Now the same failure happens in the destructor, which has to catch it and turn it into a
        // report.
        EXPECT_NO_THROW(guard.scope(&receiver, [](const auto&) {}));
        ASSERT_EQ(asserts.reports().size(), 1U);
        EXPECT_EQ(asserts.reports()[0].kind, 0);
        EXPECT_EQ(asserts.reports()[0].functionName, guard.destructor);
        // Looks for the exception's text within the description, without fixing the words around
        // it.
        EXPECT_THAT(asserts.reports()[0].description, ::testing::HasSubstr("stop failed"));
        ::testing::Mock::VerifyAndClearExpectations(&receiver);
        // Reports add up in the fixture; without this the next guard would fail its check for an
        // empty list.
        asserts.clear();
    }
}

// As hand-written host code would: the process-wide receiver is asked for
// again when the run stops.
TEST_F(ScopedOperationsTest, TheProcessWideReceiverIsAskedForAgainAtTheClose) {
    auto& before = installReceiver<StrictMock<ListenerMock>>();
    EXPECT_CALL(before, actionStart(_));
    ScopedActionRun run(kRun);
    // From here on `before` has no expectation left for actionStop. A guard that had kept the
    // first receiver would miss `after` and fail the test.
    auto& after = installReceiver<StrictMock<ListenerMock>>();
    EXPECT_CALL(after, actionStop(guid(7)));
    // Stopped explicitly, so the close happens while `after` is known to be the installed
    // receiver.
    run.stop();
}

// Whatever the close throws, and even when the report itself fails, nothing
// leaves the destructor.
TEST_F(ScopedOperationsTest, NoExceptionOfAnyKindLeavesTheDestructor) {
    StrictMock<ListenerMock> receiver;
    EXPECT_CALL(receiver, actionStart(_)).Times(2);
    // An int has no what() to quote, so the report falls back to the fixed text checked below. The
    // two calls belong to the two guards in this test.
    EXPECT_CALL(receiver, actionStop(guid(7))).Times(2).WillRepeatedly(Throw(42));
    { const ScopedActionRun run(receiver, kRun); }
    ASSERT_EQ(asserts.reports().size(), 1U);
    EXPECT_EQ(asserts.reports()[0].description,
              "Closing call failed with an exception of unknown type.");

    // This handler makes the report itself throw, so the guard faces a second exception while
    // dealing with the first.
    const auto previous =
        kyr::assert::Assert::setHandler([](const kyr::assert::AssertInfo&) { throw 0; });
    EXPECT_NO_THROW({ const ScopedActionRun run(receiver, kRun); });
    // Puts back the handler that was set before, so that the throwing one does not stay in place
    // after this test.
    kyr::assert::Assert::setHandler(previous);
}

// Counts the closing calls that reach it, whatever passed them on.
class CloseCounter final : public ListenerDefaults {
public:
    void actionStart(const ActionStartParams&) override { ++opens; }
    void actionStop(const kyr::Guid&) override { ++closes; }
    void removeSeveralIssuesStart() override { ++opens; }
    void removeSeveralIssuesStop() override { ++closes; }

    int opens = 0;
    int closes = 0;
};

// A Storage that counts a call and then passes it on, so the base class still does its own work
// for the guard.
class CountingStorage final : public Storage {
public:
    explicit CountingStorage(std::shared_ptr<CloseCounter> counter)
        : counter_(std::move(counter)) {}
    void actionStart(const ActionStartParams& parameters) override {
        ++counter_->opens;
        Storage::actionStart(parameters);
    }
    void removeSeveralIssuesStart() override {
        ++counter_->opens;
        Storage::removeSeveralIssuesStart();
    }
    void actionStop(const kyr::Guid& action) override {
        ++counter_->closes;
        Storage::actionStop(action);
    }
    void removeSeveralIssuesStop() override {
        ++counter_->closes;
        Storage::removeSeveralIssuesStop();
    }

private:
    // Kept outside the storage because the tests read the counts after the storage has been
    // destroyed.
    std::shared_ptr<CloseCounter> counter_;
};

// The receivers that release the guards given them, each with what counts the
// closing calls that reach it (for a queue, once delivered).
struct Receiver {
    const char* name;
    // The caller keeps its own share of the counter, so destroying the receiver leaves the counts
    // readable.
    std::function<std::unique_ptr<ListenerInterface>(std::shared_ptr<CloseCounter>)> make;
};

std::vector<Receiver> releasingReceivers() {
    return {
        {"Storage",
         [](std::shared_ptr<CloseCounter> counter) -> std::unique_ptr<ListenerInterface> {
             return std::make_unique<CountingStorage>(std::move(counter));
         }},
        {"Broadcaster",
         [](std::shared_ptr<CloseCounter> counter) -> std::unique_ptr<ListenerInterface> {
             auto broadcaster = std::make_unique<Broadcaster>();
             // EXPECT rather than ASSERT, because ASSERT returns without a value and does not
             // compile in a function that returns one.
             EXPECT_TRUE(broadcaster->registerListener(counter));
             return broadcaster;
         }},
        {"ReportQueue",
         [](std::shared_ptr<CloseCounter> counter) -> std::unique_ptr<ListenerInterface> {
             return std::make_unique<ReportQueue>(std::move(counter));
         }},
    };
}

// A queue holds its calls until deliver(), so the counter would still read 0. For the other
// receivers this does nothing.
void deliverIfQueue(ListenerInterface& receiver) {
    if (auto* queue = dynamic_cast<ReportQueue*>(&receiver)) {
        queue->deliver();
    }
}

// One guard of either kind, opened on a receiver given by reference or weakly.
class OpenGuard {
public:
    // Virtual because the tests destroy the guards through pointers to this base.
    virtual ~OpenGuard() = default;
    virtual void stop() = 0;
};

// Wraps a guard so that both kinds fit in one vector. The guard can be neither copied nor moved,
// so it is built in place from the forwarded arguments and the wrapper lives on the heap.
template <class Guard>
class OpenGuardOf final : public OpenGuard {
public:
    template <class... Args>
    explicit OpenGuardOf(Args&&... args) : guard_(std::forward<Args>(args)...) {}
    void stop() override { guard_.stop(); }

private:
    Guard guard_;
};

struct GuardKind {
    const char* name;
    std::function<std::unique_ptr<OpenGuard>(ListenerInterface&)> open;
    std::function<std::unique_ptr<OpenGuard>(std::weak_ptr<ListenerInterface>)> openWeakly;
    const char* gone;
    // The name reported for a receiver that is gone, also when the guard ends by its destructor
    // instead of an explicit stop().
    const char* stopFunction;
};

std::vector<GuardKind> guardKinds() {
    return {
        {"ScopedActionRun",
         [](ListenerInterface& r) -> std::unique_ptr<OpenGuard> {
             return std::make_unique<OpenGuardOf<ScopedActionRun>>(r, kRun);
         },
         [](std::weak_ptr<ListenerInterface> r) -> std::unique_ptr<OpenGuard> {
             return std::make_unique<OpenGuardOf<ScopedActionRun>>(std::move(r), kRun);
         },
         "The receiver of this run was destroyed before the run stopped.",
         "kyr::log::issue::ScopedActionRun::stop"},
        {"ScopedRemovalBatch",
         [](ListenerInterface& r) -> std::unique_ptr<OpenGuard> {
             return std::make_unique<OpenGuardOf<ScopedRemovalBatch>>(r);
         },
         [](std::weak_ptr<ListenerInterface> r) -> std::unique_ptr<OpenGuard> {
             return std::make_unique<OpenGuardOf<ScopedRemovalBatch>>(std::move(r));
         },
         "The receiver of this batch was destroyed before the batch stopped.",
         "kyr::log::issue::ScopedRemovalBatch::stop"},
    };
}

class GuardLifetimeTest : public kyr::test::RoutingFixture {
protected:
    /// The reports of guards whose receiver went first (a queue destroyed
    /// with calls not forwarded reports that too).
    std::size_t goneReports(const GuardKind& kind) const {
        std::size_t found = 0;
        for (const auto& report : asserts.reports()) {
            // Reports from other functions are skipped, not failed. Those that match must also
            // carry the expected kind and text.
            if (report.functionName == kind.stopFunction) {
                EXPECT_EQ(report.kind, 0);
                EXPECT_EQ(report.description, kind.gone);
                ++found;
            }
        }
        return found;
    }
};

// A host's panel whose guard is declared before the receiver: the receiver is
// destroyed first. Its guards then call nothing and report once each, however
// they stop; the guard stopped while the receiver lived reached it, and the
// list of the other guards stayed whole around it.
TEST_F(GuardLifetimeTest, GuardsThatOutliveTheirReceiverCallNothingAndReportOnce) {
    for (const Receiver& receiverKind : releasingReceivers()) {
        for (const GuardKind& kind : guardKinds()) {
            for (const bool explicitStop : {true, false}) {
                SCOPED_TRACE(std::string(receiverKind.name) + ", " + kind.name +
                             (explicitStop ? ", stop()" : ", destructor"));
                asserts.clear();
                const auto counter = std::make_shared<CloseCounter>();
                // Members are destroyed in reverse order, so `receiver` would go before `guards`.
                // The test does the same by hand further down to look at the state in between.
                struct Panel {
                    std::vector<std::unique_ptr<OpenGuard>> guards;
                    std::unique_ptr<ListenerInterface> receiver;
                } panel{{}, receiverKind.make(counter)};
                for (int at = 0; at != 3; ++at) {
                    panel.guards.push_back(kind.open(*panel.receiver));
                }
                // Stops the middle one of three, so that a guard with a neighbour on both sides
                // leaves first.
                panel.guards[1]->stop();
                // Leaves a null pointer in the slot, so the other two guards keep the indexes 0
                // and 2.
                panel.guards[1].reset();
                deliverIfQueue(*panel.receiver);
                // Three guards opened and one stopped give 3 and 1. For the queue these are the
                // four calls just delivered.
                EXPECT_EQ(counter->opens, 3);
                EXPECT_EQ(counter->closes, 1);

                panel.receiver.reset();
                if (explicitStop) {
                    panel.guards[0]->stop();
                    panel.guards[2]->stop();
                    // Checked before the guards are destroyed: the two explicit stops have
                    // reported already, and the destructors below must add nothing.
                    EXPECT_EQ(goneReports(kind), 2U);
                }
                panel.guards.clear();
                EXPECT_EQ(counter->closes, 1) << "a released guard calls nothing";
                // Reached on both paths: two reports come from the two stops, or from the two
                // destructors when stop() was not called.
                EXPECT_EQ(goneReports(kind), 2U) << "once per guard";
            }
        }
    }
}

// Held weakly, any receiver: an expired one at the stop, or already at the
// opening, is called no more and reported once; a living one is opened and
// closed as by reference.
TEST_F(GuardLifetimeTest, AWeaklyHeldReceiverIsCalledOnlyWhileItLives) {
    for (const GuardKind& kind : guardKinds()) {
        SCOPED_TRACE(kind.name);
        asserts.clear();
        auto receiver = std::make_shared<CloseCounter>();
        const std::weak_ptr<CloseCounter> watch = receiver;

        // The guard is a temporary: it opens, stops and is destroyed within this statement, so the
        // counts of 1 and 1 include its destructor.
        kind.openWeakly(receiver)->stop();
        EXPECT_EQ(receiver->opens, 1);
        EXPECT_EQ(receiver->closes, 1);
        EXPECT_TRUE(asserts.reports().empty());

        auto outlived = kind.openWeakly(receiver);
        // Releases the last share. Had the guard kept one of its own, the receiver would survive
        // here and `watch` would not expire.
        receiver.reset();
        ASSERT_TRUE(watch.expired()) << "the guard keeps no share between its calls";
        outlived->stop();
        // A second stop() and then the destructor follow the first; the three together may leave
        // one report.
        outlived->stop();
        outlived.reset();
        EXPECT_EQ(goneReports(kind), 1U);

        asserts.clear();
        { const auto neverLived = kind.openWeakly(std::weak_ptr<ListenerInterface>()); }
        // The pointer was empty from the start, so neither call could be made; the missed opening
        // and the missed close share one report.
        EXPECT_EQ(goneReports(kind), 1U);
    }
}

}  // namespace
