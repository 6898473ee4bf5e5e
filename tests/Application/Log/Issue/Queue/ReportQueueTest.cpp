#include "Application/Log/Issue/Queue/ReportQueue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Application/Log/Issue/Broadcaster/IssueBroadcasterInstance.h"
#include "Application/Log/Issue/Broadcaster/IssueFunctions.h"
#include "Application/Log/Issue/Broadcaster/IssueInstanceClassificationInterface.h"
#include "Application/Log/Issue/Broadcaster/ScopedOperations.h"
#include "Application/Log/Issue/Storage/ActionStartParams.h"
#include "Application/Log/Issue/Storage/Storage.h"
#include "Core/Utilities/Concurrency/ConcurrentCallError.h"
#include "Platform/KyrAssert/Assert.h"
#include "Support/AssertCapture.h"
#include "Support/CountDownLatch.h"
#include "Support/IssueBuilders.h"

namespace {

using kyr::log::issue::ActionStartParams;
using kyr::log::issue::Category;
using kyr::log::issue::IssueInstance;
using kyr::log::issue::ListenerInterface;
using kyr::log::issue::ObjectIdentifier;
using kyr::log::issue::ReportQueue;
using kyr::test::guid;

// --- fixture: a recording target and threads that take turns -----------------

// Writes each call it receives as one short line ("start 1", "add 1 a"),
// Guids by their number; can be told to throw at one line.
class RecordingTarget : public ListenerInterface {
public:
    std::vector<std::string> calls;
    std::string throwAt;
    std::string refuseAt;  // refused once, as a target used by two threads refuses
    std::function<void()> onCall;

    std::vector<std::string> take() { return std::exchange(calls, {}); }

    void addIssue(const IssueInstance& issue) override {
        record("add " + number(issue.category->actionGuid) + " " + issue.message.text);
    }
    void removeIssuesFromActionAndSystem(const kyr::Guid& action,
                                         const kyr::Guid& systemInstance) override {
        record("removeActionAndSystem " + number(action) + " " + number(systemInstance));
    }
    void removeIssuesFromSystemInstance(const kyr::Guid& systemInstance) override {
        record("removeSystemInstance " + number(systemInstance));
    }
    void removeIssuesFromObject(const ObjectIdentifier& object,
                                const std::optional<kyr::Guid>& action) override {
        record("removeObject " + number(object.objectGuid) +
               (action ? " " + number(*action) : std::string()));
    }
    void removeIssuesFromCategory(const Category& category) override {
        record("removeCategory " + number(category.categoryGuid));
    }
    void removeIssue(const Category& category,
                     const std::vector<ObjectIdentifier>& /*objects*/) override {
        record("removeIssue " + number(category.categoryGuid));
    }
    void removeIssueInstances(const std::vector<IssueInstance>& issues) override {
        record("removeInstances " + std::to_string(issues.size()));
    }
    void removeAllIssues() override { record("removeAll"); }
    void actionStart(const ActionStartParams& parameters) override {
        record("start " + number(parameters.actionGuid));
    }
    void actionStop(const kyr::Guid& action) override { record("stop " + number(action)); }
    void removeSeveralIssuesStart() override { record("batch"); }
    void removeSeveralIssuesStop() override { record("end batch"); }

private:
    static std::string number(const kyr::Guid& g) { return std::to_string(g.Data1); }
    void record(std::string line) {
        if (!refuseAt.empty() && line == refuseAt) {
            refuseAt.clear();
            throw kyr::ConcurrentCallError("refused");
        }
        calls.push_back(line);
        // A copy: the call-back may clear itself.
        if (const auto callBack = onCall) {
            callBack();
        }
        if (!throwAt.empty() && line == throwAt) {
            throwAt.clear();
            throw std::runtime_error("target failed");
        }
    }
};

// A thread that runs what it is given, one step at a time: run() returns once
// the step is done, so a test spells out the interleaving of several threads
// exactly, in the order of its lines.
class Worker {
public:
    Worker() : thread_([this](const std::stop_token& stop) { loop(stop); }) {}
    ~Worker() {
        {
            const std::lock_guard lock(mutex_);
            thread_.request_stop();
        }
        wake_.notify_all();
    }
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    void run(std::function<void()> step) {
        std::unique_lock lock(mutex_);
        step_ = std::move(step);
        const std::uint64_t mine = ++given_;
        wake_.notify_all();
        wake_.wait(lock, [&] { return done_ == mine; });
    }

private:
    void loop(const std::stop_token& stop) {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return step_ || stop.stop_requested(); });
            if (!step_) {
                return;
            }
            const std::function<void()> step = std::exchange(step_, nullptr);
            lock.unlock();
            step();
            lock.lock();
            ++done_;
            wake_.notify_all();
        }
    }
    std::mutex mutex_;
    std::condition_variable wake_;
    std::function<void()> step_;
    std::uint64_t given_ = 0;
    std::uint64_t done_ = 0;
    std::jthread thread_;
};

IssueInstance report(std::uint32_t action, const std::string& text) {
    return kyr::test::issue({.action = action, .category = 100}, kyr::test::objects({1}), text);
}

ActionStartParams run(std::uint32_t action) {
    return ActionStartParams{guid(action), {}, false};
}

using Lines = std::vector<std::string>;

class ReportQueueTest : public testing::Test {
protected:
    std::shared_ptr<RecordingTarget> target = std::make_shared<RecordingTarget>();
    ReportQueue queue{target};
    Worker first;
    Worker second;

    void start(Worker& worker, std::uint32_t action) {
        worker.run([&] { queue.actionStart(run(action)); });
    }
    void stop(Worker& worker, std::uint32_t action) {
        worker.run([&] { queue.actionStop(guid(action)); });
    }
    void add(Worker& worker, std::uint32_t action, const std::string& text) {
        worker.run([&] { queue.addIssue(report(action, text)); });
    }
    Lines delivered() {
        queue.deliver();
        return target->take();
    }
};

// --- units ---------------------------------------------------------------------

TEST_F(ReportQueueTest, RunsOfTwoWorkersReachTheTargetWholeInTheOrderTheyStopped) {
    start(first, 1);
    start(second, 2);
    add(first, 1, "a");
    add(second, 2, "b");
    stop(second, 2);
    add(first, 1, "c");
    stop(first, 1);

    EXPECT_EQ(delivered(),
              (Lines{"start 2", "add 2 b", "stop 2", "start 1", "add 1 a", "add 1 c", "stop 1"}));
    EXPECT_EQ(queue.deliver(), 0U);
}

TEST_F(ReportQueueTest, AMainThreadRunHoldsWhatAPoolReportsIntoIt) {
    queue.actionStart(run(1));
    constexpr int kThreads = 4;
    constexpr int kEach = 50;
    kyr::test::CountDownLatch go(kThreads);
    {
        std::vector<std::jthread> pool;
        for (int t = 0; t < kThreads; ++t) {
            pool.emplace_back([&, t] {
                go.arrive_and_wait();
                for (int i = 0; i < kEach; ++i) {
                    queue.addIssue(report(1, std::to_string(t) + "." + std::to_string(i)));
                }
            });
        }
    }
    // A report about another action, with no unit of its own, is a unit alone.
    add(first, 2, "alone");
    queue.actionStop(guid(1));

    const Lines lines = delivered();
    ASSERT_EQ(lines.size(), 1U + 2U + kThreads * kEach);
    EXPECT_EQ(lines[0], "add 2 alone");
    EXPECT_EQ(lines[1], "start 1");
    EXPECT_EQ(lines.back(), "stop 1");
    for (int t = 0; t < kThreads; ++t) {
        // One thread's reports keep their order.
        std::vector<std::string> own;
        std::copy_if(lines.begin(), lines.end(), std::back_inserter(own), [&](const auto& line) {
            return line.rfind("add 1 " + std::to_string(t) + ".", 0) == 0;
        });
        ASSERT_EQ(own.size(), static_cast<std::size_t>(kEach));
        for (int i = 0; i < kEach; ++i) {
            EXPECT_EQ(own[static_cast<std::size_t>(i)],
                      "add 1 " + std::to_string(t) + "." + std::to_string(i));
        }
    }
}

TEST_F(ReportQueueTest, TheSameCheckOnTwoThreadsMakesTwoRunsAndTheLaterReplacesTheEarlier) {
    start(first, 1);
    start(second, 1);
    add(first, 1, "first");
    add(second, 1, "second");
    stop(second, 1);
    stop(first, 1);
    EXPECT_EQ(delivered(),
              (Lines{"start 1", "add 1 second", "stop 1", "start 1", "add 1 first", "stop 1"}));

    // Into a storage: what the run that completed last reported stays.
    auto storage = std::make_shared<kyr::log::issue::Storage>();
    ReportQueue toStorage(storage);
    first.run([&] { toStorage.actionStart(run(1)); });
    second.run([&] { toStorage.actionStart(run(1)); });
    first.run([&] { toStorage.addIssue(report(1, "first")); });
    second.run([&] { toStorage.addIssue(report(1, "second")); });
    second.run([&] { toStorage.actionStop(guid(1)); });
    first.run([&] { toStorage.actionStop(guid(1)); });
    const kyr::test::AssertCapture capture;
    toStorage.deliver();
    EXPECT_TRUE(capture.reports().empty());
    ASSERT_EQ(storage->getAllIssues().size(), 1U);
    EXPECT_EQ(storage->getAllIssues()[0]->message.text, "first");
}

TEST_F(ReportQueueTest, ARunOpenedWhileAnotherThreadHasOneOfItsActionOpenIsReported) {
    // The handler may report back into the queue: no lock of it is held.
    const kyr::test::AssertCapture capture;
    std::vector<kyr::test::CapturedAssert> reports;
    const auto previous = kyr::assert::Assert::setHandler([&](const kyr::assert::AssertInfo& i) {
        reports.push_back({i.kind, std::string(i.description), std::string(i.functionName),
                           std::string(i.sourceFile), i.line});
        queue.removeAllIssues();
    });
    Worker third;
    start(first, 1);
    start(first, 1);   // nested, its own unit: not reported
    start(second, 2);  // another action: not reported
    start(second, 1);  // a pool's slices, each starting the check
    start(third, 1);
    stop(third, 1);
    stop(second, 1);
    stop(second, 2);
    stop(first, 1);
    stop(first, 1);
    start(second, 1);  // none open any more
    stop(second, 1);
    kyr::assert::Assert::setHandler(previous);

    ASSERT_EQ(reports.size(), 2U);
    for (const auto& reported : reports) {
        EXPECT_EQ(reported.kind, 1);
        EXPECT_EQ(reported.description,
                  "A run of this action is already open on another thread; the later run will "
                  "replace what the earlier one reported. Start one run and report into it from "
                  "the other threads.");
        EXPECT_EQ(reported.functionName, "kyr::log::issue::ReportQueue::actionStart");
    }
    // The runs behave as before: one after another, in the order they stopped
    // (what the handler reported joined the run it was told about).
    EXPECT_EQ(delivered(),
              (Lines{"start 1", "removeAll", "stop 1", "start 1", "removeAll", "stop 1", "start 2",
                     "stop 2", "start 1", "start 1", "stop 1", "stop 1", "start 1", "stop 1"}));
}

TEST_F(ReportQueueTest, CallsThatNameNoOpenActionJoinTheirThreadsInnermostUnit) {
    start(first, 1);
    start(first, 2);  // another action: a unit of its own, inside
    first.run([&] { queue.removeIssuesFromObject(kyr::test::object(7), std::nullopt); });
    first.run([&] { queue.removeIssuesFromCategory(kyr::test::category({.category = 8})); });
    add(first, 1, "outer");   // its own unit of action 1
    add(first, 3, "no run");  // no unit of action 3 anywhere: the innermost one
    // A thread without a unit: each call is a unit of its own.
    second.run([&] { queue.removeIssuesFromObject(kyr::test::object(9), std::nullopt); });
    stop(first, 2);
    stop(first, 1);

    EXPECT_EQ(delivered(), (Lines{"removeObject 9", "start 2", "removeObject 7", "removeCategory 8",
                                  "add 3 no run", "stop 2", "start 1", "add 1 outer", "stop 1"}));
}

TEST_F(ReportQueueTest, ABatchOnAWorkerIsOneUnitWithTheRunsInsideIt) {
    first.run([&] { queue.removeSeveralIssuesStart(); });
    start(first, 1);
    add(second, 1, "from the pool");  // the batch has the open run of action 1
    first.run([&] { queue.removeAllIssues(); });
    stop(first, 1);
    second.run([&] { queue.removeSeveralIssuesStart(); });  // a batch of its own
    second.run([&] { queue.removeSeveralIssuesStop(); });
    first.run([&] { queue.removeSeveralIssuesStop(); });

    EXPECT_EQ(delivered(), (Lines{"batch", "end batch", "batch", "start 1", "add 1 from the pool",
                                  "removeAll", "stop 1", "end batch"}));
}

TEST_F(ReportQueueTest, StopsAndNestedRunsFollowTheirUnit) {
    queue.actionStart(run(1));  // the main thread starts
    start(first, 1);            // a worker's own run of the same action
    stop(second, 1);            // a thread without a unit: the one opened last
    add(second, 1, "late");     // now the main thread's unit again
    queue.actionStart(run(1));  // nested
    queue.actionStop(guid(1));
    queue.actionStop(guid(1));
    queue.actionStop(guid(5));  // never started: its own unit, for the target to report

    EXPECT_EQ(delivered(), (Lines{"start 1", "stop 1", "start 1", "add 1 late", "start 1", "stop 1",
                                  "stop 1", "stop 5"}));
}

// --- delivery --------------------------------------------------------------------

TEST_F(ReportQueueTest, ALongRunShowsProgressAndARunOfItsActionWaitsForIt) {
    start(first, 1);
    add(first, 1, "a1");
    EXPECT_EQ(delivered(), (Lines{"start 1", "add 1 a1"}));
    EXPECT_EQ(delivered(), Lines{});

    add(first, 1, "a2");
    start(second, 1);  // the same action: waits once complete
    add(second, 1, "x");
    stop(second, 1);
    Worker third;
    start(third, 2);  // another action: forwarded whole, nested
    add(third, 2, "b");
    stop(third, 2);
    EXPECT_EQ(queue.pendingCalls(), 6U);
    EXPECT_EQ(delivered(), (Lines{"start 2", "add 2 b", "stop 2", "add 1 a2"}));
    EXPECT_EQ(queue.pendingCalls(), 3U);  // the waiting run

    stop(first, 1);
    EXPECT_EQ(delivered(), (Lines{"stop 1", "start 1", "add 1 x", "stop 1"}));
    EXPECT_EQ(queue.pendingCalls(), 0U);
}

TEST_F(ReportQueueTest, SlicesFinishTheUnitTheyStoppedInFirst) {
    start(first, 1);
    add(first, 1, "a1");
    add(first, 1, "a2");
    EXPECT_EQ(queue.deliver(2), 2U);
    EXPECT_EQ(target->take(), (Lines{"start 1", "add 1 a1"}));

    start(second, 2);
    add(second, 2, "b");
    stop(second, 2);
    EXPECT_EQ(queue.deliver(1), 1U);  // the rest of what the last slice took
    EXPECT_EQ(target->take(), Lines{"add 1 a2"});
    EXPECT_EQ(queue.deliver(2), 2U);  // stops inside the complete unit
    EXPECT_EQ(target->take(), (Lines{"start 2", "add 2 b"}));

    Worker third;
    start(third, 3);
    stop(third, 3);
    add(first, 1, "a3");
    EXPECT_EQ(queue.deliver(0), 0U);
    EXPECT_EQ(queue.deliver(2), 2U);
    EXPECT_EQ(target->take(), (Lines{"stop 2", "start 3"}));
    EXPECT_EQ(delivered(), (Lines{"stop 3", "add 1 a3"}));
}

TEST_F(ReportQueueTest, PendingCallsFallsToZeroOnceAllThatIsDeliverableIsForwarded) {
    start(first, 1);
    add(first, 1, "a1");
    add(first, 1, "a2");
    EXPECT_EQ(queue.deliver(2), 2U);  // stops inside the open run
    stop(first, 1);
    start(second, 2);  // the next open unit, forwarded in part
    add(second, 2, "b");
    queue.deliver();
    stop(second, 2);
    int deliveries = 0;
    while (queue.pendingCalls() != 0 && deliveries < 10) {
        queue.deliver();
        ++deliveries;
    }
    EXPECT_EQ(queue.pendingCalls(), 0U);
    EXPECT_TRUE(queue.idle());
    EXPECT_EQ(target->take(),
              (Lines{"start 1", "add 1 a1", "add 1 a2", "stop 1", "start 2", "add 2 b", "stop 2"}));
}

TEST_F(ReportQueueTest, IdleOnlyWithNothingQueuedAndNoUnitOpen) {
    EXPECT_TRUE(queue.idle());
    start(first, 1);
    queue.deliver();
    EXPECT_FALSE(queue.idle());  // open, though all it holds is forwarded
    stop(first, 1);
    EXPECT_FALSE(queue.idle());
    queue.deliver();
    EXPECT_TRUE(queue.idle());
    queue.removeAllIssues();
    EXPECT_FALSE(queue.idle());
    queue.deliver();
    EXPECT_TRUE(queue.idle());
}

TEST_F(ReportQueueTest, AnEventLoopDeliversWithABudgetUntilIdle) {
    using namespace std::chrono_literals;
    EXPECT_EQ(queue.deliverFor(1h), 0U);  // nothing deliverable: at once
    for (int i = 0; i < 150; ++i) {
        queue.removeAllIssues();
    }
    EXPECT_EQ(queue.deliverFor(0s), 0U);
    EXPECT_EQ(queue.deliverFor(1h), 150U);  // slices until nothing is left

    constexpr int kRuns = 20;
    constexpr int kReports = 100;
    std::atomic<bool> done = false;
    std::jthread worker([&] {
        for (int r = 0; r < kRuns; ++r) {
            queue.actionStart(run(1));
            for (int i = 0; i < kReports; ++i) {
                queue.addIssue(report(1, std::to_string(r) + "." + std::to_string(i)));
            }
            queue.actionStop(guid(1));
        }
        done = true;
    });
    std::size_t forwarded = 0;
    while (!done || !queue.idle()) {
        forwarded += queue.deliverFor(1ms);
        std::this_thread::yield();  // the loop's other work
    }
    worker.join();
    const Lines lines = target->take();
    EXPECT_EQ(forwarded, static_cast<std::size_t>(kRuns * (kReports + 2)));
    ASSERT_EQ(lines.size(), 150U + kRuns * (kReports + 2));
    EXPECT_EQ(lines[150], "start 1");
    EXPECT_EQ(lines.back(), "stop 1");
}

TEST_F(ReportQueueTest, WhatTheTargetThrowsLeavesTheRestQueuedInOrder) {
    start(first, 1);
    add(first, 1, "a");
    add(first, 1, "b");
    add(first, 1, "c");
    stop(first, 1);
    target->throwAt = "add 1 b";
    EXPECT_THROW(queue.deliver(), std::runtime_error);
    EXPECT_EQ(target->take(), (Lines{"start 1", "add 1 a", "add 1 b"}));

    start(second, 2);
    stop(second, 2);
    EXPECT_EQ(delivered(), (Lines{"add 1 c", "stop 1", "start 2", "stop 2"}));
}

TEST_F(ReportQueueTest, ACallTheTargetRefusesStaysFirstInLine) {
    // In a complete run, and in the open run forwarded in part.
    for (const bool complete : {true, false}) {
        SCOPED_TRACE(complete ? "complete" : "open");
        start(first, 1);
        add(first, 1, "a");
        add(first, 1, "b");
        add(first, 1, "c");
        if (complete) {
            stop(first, 1);
        }
        target->refuseAt = "add 1 b";
        EXPECT_THROW(queue.deliver(), kyr::ConcurrentCallError);
        EXPECT_EQ(target->take(), (Lines{"start 1", "add 1 a"}));
        EXPECT_EQ(queue.pendingCalls(), complete ? 3U : 0U);
        if (!complete) {
            EXPECT_EQ(delivered(), (Lines{"add 1 b", "add 1 c"}));
            stop(first, 1);
        }
        EXPECT_EQ(delivered(),
                  complete ? (Lines{"add 1 b", "add 1 c", "stop 1"}) : Lines{"stop 1"});
        EXPECT_TRUE(queue.idle());
    }
}

TEST_F(ReportQueueTest, ADeliveryDuringADeliveryForwardsNothing) {
    // From inside a forwarded call, on the delivering thread.
    std::size_t inner = 99;
    target->onCall = [&] {
        target->onCall = nullptr;
        inner = queue.deliver();
        queue.removeAllIssues();  // reported during delivery: waits for the next
    };
    add(first, 1, "a");
    add(first, 1, "b");
    EXPECT_EQ(queue.deliver(), 2U);
    EXPECT_EQ(inner, 0U);
    EXPECT_EQ(target->take(), (Lines{"add 1 a", "add 1 b"}));
    EXPECT_EQ(delivered(), Lines{"removeAll"});

    // From a second thread while the first is inside the target.
    kyr::test::CountDownLatch inside(1);
    kyr::test::CountDownLatch release(1);
    target->onCall = [&] {
        target->onCall = nullptr;
        inside.count_down();
        release.wait();
    };
    queue.removeAllIssues();
    std::jthread delivering([&] { queue.deliver(); });
    inside.wait();
    std::size_t fromSecond = 99;
    second.run([&] { fromSecond = queue.deliver(); });
    release.count_down();
    delivering.join();
    EXPECT_EQ(fromSecond, 0U);
}

TEST_F(ReportQueueTest, OnPendingFiresOncePerChangeFromNothingToDeliverable) {
    std::atomic<int> fired = 0;
    std::thread::id firedOn;
    queue.setOnPending([&] {
        ++fired;
        firedOn = std::this_thread::get_id();
    });

    queue.removeAllIssues();
    queue.removeAllIssues();
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(firedOn, std::this_thread::get_id());
    queue.deliver();

    start(first, 1);  // the oldest open unit: deliverable at once
    EXPECT_EQ(fired, 2);
    add(first, 1, "a");
    EXPECT_EQ(fired, 2);
    queue.deliver();
    start(second, 1);  // neither the oldest open unit
    add(second, 1, "x");
    stop(second, 1);  // nor deliverable when complete: it waits
    EXPECT_EQ(fired, 2);
    stop(first, 1);
    EXPECT_EQ(fired, 3);
    EXPECT_EQ(queue.deliver(2), 2U);  // a slice: what is left is still held
    add(first, 2, "alone");
    EXPECT_EQ(fired, 3);
    queue.deliver();

    queue.setOnPending(nullptr);
    queue.removeAllIssues();
    EXPECT_EQ(fired, 3);
    queue.deliver();
}

// A run that completes during the delivery that finishes the run of its action
// forwarded in part waits while it completes (and is not the oldest open
// unit); once that delivery ends it is deliverable, and the handler must hear
// of it, or a GUI host that delivers only when woken never forwards it.
TEST_F(ReportQueueTest, OnPendingFiresForARunThatStoppedWaitingDuringADelivery) {
    const kyr::test::AssertCapture capture;  // the second run of 1 is reported
    std::atomic<int> fired = 0;
    queue.setOnPending([&] { ++fired; });
    start(first, 1);
    add(first, 1, "a");
    EXPECT_EQ(delivered(), (Lines{"start 1", "add 1 a"}));  // forwarded in part
    queue.actionStart(run(2));  // open, and older than the next run of 1
    start(second, 1);
    add(second, 1, "b");
    stop(first, 1);
    fired = 0;
    target->onCall = [&] {
        if (target->calls.back() == "stop 1") {
            target->onCall = nullptr;
            stop(second, 1);  // completes while the first run's stop is forwarded
        }
    };
    EXPECT_EQ(delivered(), (Lines{"stop 1", "start 2"}));
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(delivered(), (Lines{"start 1", "add 1 b", "stop 1"}));
    queue.actionStop(guid(2));
    EXPECT_EQ(delivered(), (Lines{"stop 2"}));
}

TEST_F(ReportQueueTest, OnPendingCanBeReplacedWhileThreadsReport) {
    std::atomic<int> fired = 0;
    std::atomic<bool> done = false;
    std::jthread reporter([&] {
        for (int i = 0; i < 2000; ++i) {
            queue.removeAllIssues();
        }
        done = true;
    });
    std::size_t ownCalls = 0;
    while (!done) {
        queue.setOnPending([&] { ++fired; });
        queue.deliver();
        queue.setOnPending(nullptr);
        const int seen = fired;
        queue.removeAllIssues();
        ++ownCalls;
        EXPECT_EQ(fired, seen);  // cleared: the old handler is not called again
    }
    reporter.join();
    queue.deliver();
    EXPECT_EQ(target->take().size(), 2000U + ownCalls);
}

TEST_F(ReportQueueTest, ClearingOnPendingWaitsForAHandlerRunningOnAnotherThread) {
    kyr::test::CountDownLatch inside(1);
    kyr::test::CountDownLatch release(1);
    std::atomic<bool> handlerEnded = false;
    queue.setOnPending([&] {
        inside.count_down();
        release.wait();
        handlerEnded = true;
    });
    std::jthread reporter([&] { queue.removeAllIssues(); });
    inside.wait();
    std::atomic<bool> cleared = false;
    bool endedBeforeClearReturned = false;
    std::jthread clearing([&] {
        queue.setOnPending(nullptr);
        endedBeforeClearReturned = handlerEnded;
        cleared = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(cleared);
    release.count_down();
    clearing.join();
    EXPECT_TRUE(endedBeforeClearReturned);
}

// --- failures --------------------------------------------------------------------

// A host that delivers on a worker while its main thread reads the storage:
// the storage refuses the forwarded call, which stays queued, first in line,
// for the main thread's next delivery.
TEST(ReportQueueWithStorageTest, ADeliveryOnAWorkerWhileTheStorageIsBusyIsRefusedAndLosesNothing) {
    const kyr::test::AssertCapture capture;
    const auto storage = std::make_shared<kyr::log::issue::Storage>();
    storage->restoreIssues({report(2, "kept")});
    ReportQueue queue(storage);
    queue.actionStart(run(1));
    queue.addIssue(report(1, "a"));
    queue.actionStop(guid(1));

    kyr::test::CountDownLatch inside(1);
    kyr::test::CountDownLatch tried(1);
    std::thread worker([&] {
        inside.wait();
        EXPECT_THROW(queue.deliver(), kyr::ConcurrentCallError);
        tried.count_down();
    });
    storage->vForEachIssuesWithAction(guid(2), [&](const IssueInstance& /*issue*/) {
        inside.count_down();
        tried.wait();
    });
    worker.join();

    ASSERT_EQ(capture.reports().size(), 1U);
    EXPECT_EQ(capture.reports()[0].functionName, "kyr::log::issue::Storage::actionStart");
    EXPECT_EQ(storage->getAllIssues().size(), 1U);
    EXPECT_EQ(queue.pendingCalls(), 3U);
    EXPECT_EQ(queue.deliver(), 3U);
    EXPECT_EQ(storage->getAllIssues().size(), 2U);
    EXPECT_TRUE(queue.idle());
}

TEST(ReportQueueFailureTest, WithoutATargetEachDeliveryDropsAndReportsOnce) {
    const kyr::test::AssertCapture capture;
    ReportQueue queue(nullptr);
    queue.addIssue(report(1, "a"));
    queue.removeAllIssues();
    EXPECT_EQ(queue.deliver(), 0U);
    EXPECT_EQ(queue.deliver(), 0U);  // nothing taken, nothing reported
    ASSERT_EQ(capture.reports().size(), 1U);
    const auto& reported = capture.reports()[0];
    EXPECT_EQ(reported.kind, 0);
    EXPECT_EQ(reported.description, "Report queue has no target; its calls are dropped.");
    EXPECT_EQ(reported.functionName, "kyr::log::issue::ReportQueue::deliver");
    EXPECT_EQ(reported.sourceFile, "Application/Log/Issue/Broadcaster/ReportQueue");
    EXPECT_EQ(queue.pendingCalls(), 0U);
}

TEST(ReportQueueFailureTest, DestroyedHoldingCallsItReportsOnceAndForwardsNothing) {
    const kyr::test::AssertCapture capture;
    auto target = std::make_shared<RecordingTarget>();
    {
        ReportQueue queue(target);
        queue.actionStart(run(1));
        queue.deliver();  // all it holds is forwarded
    }
    EXPECT_TRUE(capture.reports().empty());
    {
        ReportQueue queue(target);
        queue.actionStart(run(1));
        queue.addIssue(report(1, "a"));
        queue.removeAllIssues();
    }
    EXPECT_EQ(target->take(), Lines{"start 1"});
    ASSERT_EQ(capture.reports().size(), 1U);
    EXPECT_EQ(capture.reports()[0].description,
              "Report queue destroyed with calls it has not forwarded; they are dropped.");
    EXPECT_EQ(capture.reports()[0].functionName, "kyr::log::issue::ReportQueue::~ReportQueue");
}

TEST(ReportQueueLifetimeTest, ThreadsAndQueuesMayEndInEitherOrder) {
    auto target = std::make_shared<RecordingTarget>();
    // Threads that end with calls queued hand them over.
    {
        ReportQueue queue(target);
        {
            std::vector<std::jthread> pool;
            for (int t = 0; t < 50; ++t) {
                pool.emplace_back([&queue] { queue.removeAllIssues(); });
            }
        }
        EXPECT_EQ(queue.deliver(), 50U);
        EXPECT_TRUE(queue.idle());
    }
    // Queues destroyed while a thread that called them lives: the thread's
    // later calls reach only the queue they are made on, whatever its address.
    Worker worker;
    for (int round = 0; round < 3; ++round) {
        auto queue = std::make_unique<ReportQueue>(target);
        worker.run([&] {
            queue->actionStart(run(1));
            queue->addIssue(report(1, std::to_string(round)));
            queue->actionStop(guid(1));
        });
        queue->deliver();
        queue.reset();
    }
    EXPECT_EQ(target->take().size(), 50U + 3 * 3);
    // A thread that ends holding a queue's run open leaves the run to the queue.
    ReportQueue queue(target);
    std::jthread([&] {
        queue.actionStart(run(2));
        queue.addIssue(report(2, "left open"));
    }).join();
    queue.actionStop(guid(2));  // the unit of action 2 opened last
    EXPECT_EQ(queue.deliver(), 3U);
    EXPECT_EQ(target->take(), (Lines{"start 2", "add 2 left open", "stop 2"}));
}

// --- stress: workers, a pool and the main thread delivering --------------------

// A hook that refuses nothing; asked on every reporting thread at once.
class Permissive : public kyr::log::issue::IssueInstanceClassificationInterface {
    std::optional<kyr::log::issue::Priority> getPriorityImpl(const kyr::Guid&) const override {
        return std::nullopt;
    }
    bool boShouldBeAddedImpl(const kyr::Guid&) const override { return true; }
    std::optional<kyr::Guid> getMessageGuidImpl(const kyr::Guid&) const override {
        return std::nullopt;
    }
};

TEST(ReportQueueStressTest, EveryActionKeepsWhatItsLastRunReported) {
    using namespace kyr::log::issue;
    constexpr std::uint32_t kWorkers = 8;
    constexpr std::uint32_t kRuns = 30;
    constexpr std::uint32_t kReports = 20;
    constexpr std::uint32_t kRounds = 6;  // runs of the main thread's action
    constexpr std::uint32_t kMainAction = 1000;

    std::mutex reportsMutex;
    std::vector<std::string> kindZero;
    auto previousHandler = kyr::assert::Assert::setHandler([&](const kyr::assert::AssertInfo& i) {
        const std::lock_guard lock(reportsMutex);
        if (i.kind == 0) {
            kindZero.emplace_back(i.description);
        }
    });
    auto storage = std::make_shared<Storage>();
    BroadcasterInstance::set(std::make_unique<ReportQueue>(storage));
    auto previousHook =
        IssueInstanceClassificationInterface::issueInstanceClassificationInterfaceSet(
            std::make_unique<Permissive>());
    auto& queue = dynamic_cast<ReportQueue&>(BroadcasterInstance::get());

    const auto issueOf = [](std::uint32_t action, std::uint32_t object) {
        return kyr::test::issue({.action = action, .category = 1}, kyr::test::objects({object}),
                                "t");
    };
    std::atomic<std::uint32_t> round = 0;  // the main thread's run open for the pool
    std::vector<std::unique_ptr<kyr::test::CountDownLatch>> served;
    for (std::uint32_t r = 0; r < kRounds; ++r) {
        served.push_back(std::make_unique<kyr::test::CountDownLatch>(kWorkers));
    }
    {
        std::vector<std::jthread> workers;
        for (std::uint32_t w = 0; w < kWorkers; ++w) {
            workers.emplace_back([&, w] {
                std::uint32_t runsDone = 0;
                std::uint32_t roundsServed = 0;
                while (runsDone < kRuns || roundsServed < kRounds) {
                    if (runsDone < kRuns) {
                        const ScopedActionRun checkRun(ActionStartParams{guid(w + 1), {}, false});
                        for (std::uint32_t i = 0; i < kReports; ++i) {
                            addIssue(issueOf(w + 1, runsDone * 1000 + i));
                        }
                        ++runsDone;
                    }
                    if (round.load() > roundsServed) {
                        for (std::uint32_t i = 0; i < kReports; ++i) {
                            addIssue(issueOf(kMainAction, roundsServed * 1000 + w * 100 + i));
                        }
                        served[roundsServed++]->count_down();
                    } else if (runsDone == kRuns) {
                        std::this_thread::yield();
                    }
                }
            });
        }
        for (std::uint32_t r = 0; r < kRounds; ++r) {
            queue.actionStart(ActionStartParams{guid(kMainAction), {}, false});
            round = r + 1;
            while (!served[r]->try_wait()) {
                queue.deliver();
            }
            queue.actionStop(guid(kMainAction));
            queue.deliver();
        }
    }
    while (queue.deliver() != 0) {
    }

    std::set<std::pair<std::uint32_t, std::uint32_t>> expected;
    for (std::uint32_t w = 0; w < kWorkers; ++w) {
        for (std::uint32_t i = 0; i < kReports; ++i) {
            expected.emplace(w + 1, (kRuns - 1) * 1000 + i);
            expected.emplace(kMainAction, (kRounds - 1) * 1000 + w * 100 + i);
        }
    }
    std::set<std::pair<std::uint32_t, std::uint32_t>> stored;
    for (const auto& held : storage->getAllIssues()) {
        stored.emplace(held->category->actionGuid.Data1,
                       held->associatedObjects.at(0).objectGuid.Data1);
    }
    EXPECT_EQ(stored, expected);
    EXPECT_EQ(queue.pendingCalls(), 0U);

    IssueInstanceClassificationInterface::issueInstanceClassificationInterfaceSet(
        std::move(previousHook));
    BroadcasterInstance::set(nullptr);
    kyr::assert::Assert::setHandler(std::move(previousHandler));
    EXPECT_EQ(kindZero, std::vector<std::string>{});
}

}  // namespace
