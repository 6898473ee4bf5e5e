/*
 * Replays scripted starts, stops, reports and deliveries through an Intake and a Schedule, then
 * checks which calls reach the target and which issues remain stored. Script turns a reporting
 * step into an Intake call on the chosen thread's buffer. A deliver step collects the buffers,
 * hands the result to the Schedule and forwards job by job to the Recorder, which writes a line
 * and then calls a real Storage. Script and Recorder append to one transcript, so its order is the
 * order of events. Table tests run Case rows through check(); the others drive a Script directly
 * to inspect counts or plant throws and hooks.
 */
#include "Application/Log/Issue/Queue/Schedule.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Application/Log/Issue/Queue/Intake.h"
#include "Application/Log/Issue/Storage/Storage.h"
#include "Core/Utilities/Concurrency/ConcurrentCallError.h"
#include "Support/AssertCapture.h"
#include "Support/IssueBuilders.h"

// The order in which a delivery forwards what the threads reported, played
// without threads: each scripted thread is a buffer of the intake's, as the
// queue keeps one per thread, so a script spells out exactly which thread did
// what, and when. A transcript records what reached the target ("start 1",
// "add 1 a"), "due" where the pending handler would run, and "--" at the end
// of each delivery; a storage behind the target shows what a host keeps.

namespace {

using kyr::log::issue::ActionStartParams;
using kyr::log::issue::Category;
using kyr::log::issue::IssueInstance;
using kyr::log::issue::ListenerInterface;
using kyr::log::issue::ObjectIdentifier;
using kyr::log::issue::Storage;
using kyr::test::guid;
namespace queue = kyr::log::issue::queue;

using Lines = std::vector<std::string>;
using Texts = std::set<std::string>;

// Issues built here share the category number 100 and object 1 and differ just in action and text,
// so the tests tell them apart by text.
IssueInstance report(std::uint32_t action, const std::string& text) {
    return kyr::test::issue({.action = action, .category = 100}, kyr::test::objects({1}), text);
}

// Writes each call into the transcript and passes it on to a storage; can be
// told to throw at one line, or to refuse it once as a busy storage does, and
// to run a step of the script when it receives a line.
class Recorder : public ListenerInterface {
public:
    explicit Recorder(Lines& transcript) : transcript_(transcript) {}

    // A real storage, so a forwarded stop withdraws what its run did not report again. Two
    // successive runs of action 1 that report "b" and then "c" leave "c" alone, which lets the
    // stored texts reveal a wrong order.
    std::shared_ptr<Storage> storage = std::make_shared<Storage>();
    // Compared after the line is written but before the storage is called: the transcript shows
    // the failed call, the storage never receives it.
    std::string throwAt;
    // Compared before anything is written, so a refused call leaves no trace and has to turn up
    // again in a later delivery.
    std::string refuseAt;
    std::string hookAt;
    std::function<void()> hook;

    // record() comes first in every override, so when it throws the storage call after it is
    // skipped. The action is read through the issue's category, so an issue sent through here must
    // have one.
    void addIssue(const IssueInstance& issue) override {
        record("add " + number(issue.category->actionGuid) + " " + issue.message.text);
        storage->addIssue(issue);
    }
    void removeIssuesFromActionAndSystem(const kyr::Guid& action,
                                         const kyr::Guid& systemInstance) override {
        record("removeActionAndSystem " + number(action));
        storage->removeIssuesFromActionAndSystem(action, systemInstance);
    }
    void removeIssuesFromSystemInstance(const kyr::Guid& systemInstance) override {
        record("removeSystemInstance");
        storage->removeIssuesFromSystemInstance(systemInstance);
    }
    void removeIssuesFromObject(const ObjectIdentifier& object,
                                const std::optional<kyr::Guid>& action) override {
        record("removeObject");
        storage->removeIssuesFromObject(object, action);
    }
    void removeIssuesFromCategory(const Category& category) override {
        record("removeCategory");
        storage->removeIssuesFromCategory(category);
    }
    void removeIssue(const Category& category,
                     const std::vector<ObjectIdentifier>& objects) override {
        record("removeIssue");
        storage->removeIssue(category, objects);
    }
    void removeIssueInstances(const std::vector<IssueInstance>& issues) override {
        record("removeInstances");
        storage->removeIssueInstances(issues);
    }
    void removeAllIssues() override {
        record("removeAll");
        storage->removeAllIssues();
    }
    void actionStart(const ActionStartParams& parameters) override {
        record("start " + number(parameters.actionGuid));
        storage->actionStart(parameters);
    }
    void actionStop(const kyr::Guid& action) override {
        record("stop " + number(action));
        storage->actionStop(action);
    }
    void removeSeveralIssuesStart() override {
        record("batch");
        storage->removeSeveralIssuesStart();
    }
    void removeSeveralIssuesStop() override {
        record("end batch");
        storage->removeSeveralIssuesStop();
    }

private:
    // Prints Data1 alone, where the scripts' guids carry their small action number: guid(2)
    // appears as 2.
    static std::string number(const kyr::Guid& g) { return std::to_string(g.Data1); }
    // Refusal, writing, hook and failure are tried in this order. Each trigger is cleared before
    // it acts, so it works once and a retry of the same call gets through.
    void record(const std::string& line) {
        if (line == refuseAt) {
            refuseAt.clear();
            throw kyr::ConcurrentCallError("refused");
        }
        transcript_.push_back(line);
        // The hook runs in the middle of the delivery, before the storage has received this call,
        // so the steps it plays meet an intake that is still delivering.
        if (line == hookAt && hook) {
            hookAt.clear();
            hook();
        }
        if (line == throwAt) {
            throwAt.clear();
            throw std::runtime_error("target failed");
        }
    }
    // Refers to the Script's transcript, which is declared before the recorder and therefore
    // outlives it.
    Lines& transcript_;
};

// --- the script ------------------------------------------------------------------

enum class Op { Start, Stop, Add, RemoveAll, Batch, EndBatch, Deliver };

// The builders below fill these fields by position, so reordering them changes what the builders
// set. Fields that an operation does not use keep their defaults.
struct Step {
    Op op;
    int thread = 0;
    std::uint32_t action = 0;
    const char* text = "";
    // The largest value stands for no limit: the delivery goes on until the schedule has no job to
    // give.
    std::size_t maxCalls = std::numeric_limits<std::size_t>::max();
};

Step start(int thread, std::uint32_t action) {
    return {Op::Start, thread, action};
}
Step stop(int thread, std::uint32_t action) {
    return {Op::Stop, thread, action};
}
Step add(int thread, std::uint32_t action, const char* text) {
    return {Op::Add, thread, action, text};
}
Step removeAll(int thread) {
    return {Op::RemoveAll, thread};
}
Step batch(int thread) {
    return {Op::Batch, thread};
}
Step endBatch(int thread) {
    return {Op::EndBatch, thread};
}
Step deliver(std::size_t maxCalls = std::numeric_limits<std::size_t>::max()) {
    // Thread 0, action 0 and the empty text are fillers needed to reach maxCalls by position.
    // play() looks the thread up even for a delivery, so the filler has to be a valid index.
    return {Op::Deliver, 0, 0, "", maxCalls};
}

// An intake and its schedule, up to four scripted threads, and the host's
// side of the pending handler and of a delivery, as the queue does them.
class Script {
public:
    Lines transcript;
    Recorder target{transcript};

    void play(const std::vector<Step>& steps) {
        for (const Step& step : steps) {
            play(step);
        }
    }

    void play(const Step& step) {
        // at() throws for an index outside 0 to 3, so a mistyped script fails instead of using a
        // buffer that does not exist.
        queue::ThreadBuffer& thread = *threads_.at(static_cast<std::size_t>(step.thread));
        switch (step.op) {
            case Op::Start:
                // The false lets the matching stop withdraw issues of the action that the run did
                // not report again; the expected stored texts depend on it.
                note(intake_.actionStart(thread, ActionStartParams{guid(step.action), {}, false})
                         .deliverable);
                break;
            case Op::Stop:
                note(intake_.actionStop(thread, guid(step.action)).deliverable);
                break;
            case Op::Add:
                // The action is passed beside the call because it decides where the call belongs:
                // it can join an open run of that action even when another thread holds it.
                note(intake_.report(thread, guid(step.action),
                                    queue::AddIssueCall{report(step.action, step.text)}));
                break;
            case Op::RemoveAll:
                // Without an action the call can join only a unit open on its own thread. If the
                // thread has none, the call is a complete unit at once.
                note(intake_.report(thread, std::nullopt, queue::RemoveAllCall{}));
                break;
            case Op::Batch:
                note(intake_.batchStart(thread));
                break;
            case Op::EndBatch:
                note(intake_.batchStop(thread));
                break;
            case Op::Deliver:
                deliverCalls(step.maxCalls);
                break;
        }
    }

    // What a delivery does: collect, schedule, forward; ended also when the
    // target throws.
    std::size_t deliverCalls(std::size_t maxCalls = std::numeric_limits<std::size_t>::max()) {
        // Refused while a delivery is already under way, as when a hook delivers again. Returning
        // before end() can run leaves the outer delivery open and adds no "--" of its own.
        if (!intake_.beginDelivery()) {
            return 0;
        }
        // One count runs across all jobs, so maxCalls limits the delivery and not each unit. With
        // a limit of 2, a unit of four calls gets two through and the other two are left for
        // later.
        std::size_t count = 0;
        bool sliced = false;
        // Closes the delivery on both ways out. settle() runs before blocked() is read, so the
        // intake decides from the settled state whether the handler is due again. That "due" is
        // written ahead of the closing "--".
        const auto end = [&] {
            schedule_.settle();
            if (intake_.endDelivery(schedule_.blocked(), completedBefore_, sliced)) {
                transcript.emplace_back("due");
            }
            transcript.emplace_back("--");
        };
        try {
            queue::Collected collected = intake_.collect();
            // Has to be read before the next line moves the collected data away; end() passes it
            // on to endDelivery().
            completedBefore_ = collected.completedBefore;
            schedule_.take(std::move(collected));
            // next() returns null once nothing more may go now, even if some units still wait.
            // finish() is reached only after forward() got through the whole job, so after a slice
            // or a throw the job stays and the next delivery resumes inside it.
            while (queue::Job* job = schedule_.next()) {
                if (!schedule_.forward(*job, &target, maxCalls, count)) {
                    sliced = true;
                    break;
                }
                schedule_.finish();
            }
        } catch (...) {
            // Without this the intake would still be in a delivery and beginDelivery() would turn
            // later ones away. The exception is then passed on so the caller can see it.
            end();
            throw;
        }
        end();
        return count;
    }

    std::size_t pendingCalls() const { return intake_.pendingCalls(); }
    // Both halves are needed: a run already forwarded in part has no pending calls, yet it is
    // still open.
    bool idle() const { return !intake_.anyOpen() && intake_.pendingCalls() == 0; }

    // Returned as a set, so neither the storage's order nor repeated texts affect a comparison.
    Texts stored() const {
        Texts texts;
        for (const auto& issue : target.storage->getAllIssues()) {
            texts.insert(issue->message.text);
        }
        return texts;
    }

private:
    // The handler runs when a call made something deliverable while nothing was.
    void note(bool deliverable) {
        // raisePending() is consulted only for a call that made something deliverable. Two
        // removeAll steps before a delivery therefore write a single "due": the second finds the
        // handler already pending.
        if (deliverable && intake_.raisePending()) {
            transcript.emplace_back("due");
        }
    }

    // Must stay declared ahead of schedule_, which is constructed from it. Members are destroyed
    // in reverse, so the intake also outlives the schedule.
    queue::Intake intake_;
    queue::Schedule schedule_{intake_};
    // Scripts here name threads 1 to 3; index 0 serves the deliver steps, which carry it as a
    // filler.
    std::array<std::shared_ptr<queue::ThreadBuffer>, 4> threads_{
        std::make_shared<queue::ThreadBuffer>(), std::make_shared<queue::ThreadBuffer>(),
        std::make_shared<queue::ThreadBuffer>(), std::make_shared<queue::ThreadBuffer>()};
    // A member and not a local, so that end() still has a value when collect() throws: the one
    // from the previous delivery, or zero.
    std::uint64_t completedBefore_ = 0;
};

struct Case {
    // Goes into the trace, so a failing row is reported by the rule it breaks.
    const char* rule;
    std::vector<Step> steps;
    Lines transcript;
    Texts stored;
};

void check(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        // Declared before the script and so destroyed after it. Both are new for each case, which
        // keeps open units and a pending handler from leaking into the next row.
        const kyr::test::AssertCapture capture;
        Script script;
        script.play(c.steps);
        EXPECT_EQ(script.transcript, c.transcript);
        EXPECT_EQ(script.stored(), c.stored);
    }
}

// --- units: which calls belong together ------------------------------------------

TEST(ScheduleUnitsTest, CallsReachTheTargetUnitByUnit) {
    // The stored texts follow from the order. In the nested-run row thread 2 starts first but
    // thread 1 completes first, so "first" is stored; thread 2's run then reports only "last" and
    // its stop withdraws "first". In the batch row "b" goes the same way, because the batch
    // completes later and its run of action 2 reports only "a".
    check({
        {"complete units go whole, in the order they completed; a lone call is a unit",
         {start(1, 1), start(2, 2), add(1, 1, "a"), add(2, 2, "b"), stop(2, 2), removeAll(3),
          add(1, 1, "c"), stop(1, 1), deliver()},
         {"due", "start 2", "add 2 b", "stop 2", "removeAll", "start 1", "add 1 a", "add 1 c",
          "stop 1", "--"},
         {"a", "c"}},
        {"a pool's calls about an action join the run of it that another thread holds",
         {start(1, 1), add(2, 1, "a"), add(3, 1, "b"), stop(1, 1), deliver()},
         {"due", "start 1", "add 1 a", "add 1 b", "stop 1", "--"},
         {"a", "b"}},
        {"a stop on a thread without a unit of its action closes the unit opened last",
         {start(1, 1), add(1, 1, "a"), stop(2, 1), add(1, 1, "late"), deliver()},
         {"due", "start 1", "add 1 a", "stop 1", "add 1 late", "--"},
         {"a", "late"}},
        {"a call that names no open action joins its thread's innermost unit",
         {start(1, 1), add(1, 1, "a"), removeAll(1), removeAll(2), stop(1, 1), deliver()},
         {"due", "removeAll", "start 1", "add 1 a", "removeAll", "stop 1", "--"},
         {}},
        {"a batch is one unit with the runs inside it, and the calls about them",
         {batch(1), start(1, 2), add(2, 2, "a"), stop(1, 2), start(2, 2), add(2, 2, "b"),
          stop(2, 2), endBatch(1), deliver()},
         {"due", "start 2", "add 2 b", "stop 2", "batch", "start 2", "add 2 a", "stop 2",
          "end batch", "--"},
         {"a"}},
        {"nested runs of one action on one thread close the unit at the outer stop, while "
         "another thread runs the action",
         {start(2, 1), start(1, 1), start(1, 1), add(1, 1, "first"), stop(1, 1), stop(1, 1),
          add(2, 1, "last"), stop(2, 1), deliver()},
         {"due", "start 1", "start 1", "add 1 first", "stop 1", "stop 1", "start 1", "add 1 last",
          "stop 1", "--"},
         {"last"}},
        {"a batch inside a run leaves the run's unit open, while another thread runs the "
         "action",
         {start(2, 1), start(1, 1), batch(1), endBatch(1), add(1, 1, "first"), stop(1, 1),
          add(2, 1, "last"), stop(2, 1), deliver()},
         {"due", "start 1", "batch", "end batch", "add 1 first", "stop 1", "start 1", "add 1 last",
          "stop 1", "--"},
         {"last"}},
        {"a run never stopped holds back nothing that completed after it",
         {start(1, 1), start(2, 2), add(2, 2, "b"), stop(2, 2), deliver()},
         {"due", "start 2", "add 2 b", "stop 2", "start 1", "--"},
         {"b"}},
    });
}

// --- the partial unit: a long run shows progress -----------------------------------

TEST(SchedulePartialUnitTest, TheOldestOpenUnitGoesInPartAndHoldsItsActionsRuns) {
    // A waiting unit is visible as a delivery that writes nothing but "--". It has to wait because
    // runs of one action would otherwise interleave at the target, and a stop would withdraw
    // issues of the wrong run. In the row with "a", "b" and "c" all under action 1, each run
    // withdraws its predecessor's issue, so only "c" stays.
    check({
        {"the oldest open unit goes in part, and on later deliveries what came since",
         {start(1, 1), add(1, 1, "a"), deliver(), add(1, 1, "b"), deliver(), stop(1, 1), deliver()},
         {"due", "start 1", "add 1 a", "--", "due", "add 1 b", "--", "due", "stop 1", "--"},
         {"a", "b"}},
        {"no other open unit goes in part",
         {start(1, 1), start(2, 2), add(2, 2, "b"), deliver()},
         {"due", "start 1", "--"},
         {}},
        {"complete units go whole, nested inside the partial unit",
         {start(1, 1), deliver(), start(2, 2), add(2, 2, "b"), stop(2, 2), deliver(), stop(1, 1),
          deliver()},
         {"due", "start 1", "--", "due", "start 2", "add 2 b", "stop 2", "--", "due", "stop 1",
          "--"},
         {"b"}},
        {"a run of the partial unit's action waits for it and follows it; other actions do not "
         "wait",
         {start(1, 1), add(1, 1, "a"), deliver(), start(2, 1), add(2, 1, "b"), stop(2, 1),
          start(3, 2), add(3, 2, "c"), stop(3, 2), deliver(), stop(1, 1), deliver()},
         {"due", "start 1", "add 1 a", "--", "due", "start 2", "add 2 c", "stop 2", "--", "due",
          "stop 1", "start 1", "add 1 b", "stop 1", "--"},
         {"b", "c"}},
        {"units that waited follow the partial unit in the order they completed",
         {start(1, 1), add(1, 1, "a"), deliver(), start(2, 1), add(2, 1, "b"), stop(2, 1),
          start(3, 1), add(3, 1, "c"), stop(3, 1), deliver(), stop(1, 1), deliver()},
         {"due", "start 1", "add 1 a", "--", "--", "due", "stop 1", "start 1", "add 1 b", "stop 1",
          "start 1", "add 1 c", "stop 1", "--"},
         {"c"}},
        {"a unit that starts an action of a waiting unit waits behind it (its completion "
         "makes the handler due early: the waiting units are known as of the last delivery)",
         {start(1, 1), deliver(), batch(2), start(2, 1), stop(2, 1), start(2, 2), add(2, 2, "b"),
          stop(2, 2), endBatch(2), start(3, 2), add(3, 2, "c"), stop(3, 2), deliver(), stop(1, 1),
          deliver()},
         {"due", "start 1", "--", "due", "--", "due", "stop 1", "batch", "start 1", "stop 1",
          "start 2", "add 2 b", "stop 2", "end batch", "start 2", "add 2 c", "stop 2", "--"},
         {"c"}},
    });
}

// --- slices ----------------------------------------------------------------------

TEST(ScheduleSliceTest, TheNextDeliveryFinishesTheUnitASliceStoppedIn) {
    // In the first row deliver(2) passes "start 1" and "add 1 a". The second deliver(2) spends its
    // two calls on "add 1 b" and "stop 1", although removeAll is complete by then. The last
    // delivery takes unit 2 and then removeAll, which empties the storage.
    check({
        {"a slice stops inside a complete unit; the next finishes it before newer units",
         {start(1, 1), add(1, 1, "a"), add(1, 1, "b"), stop(1, 1), start(2, 2), add(2, 2, "c"),
          stop(2, 2), deliver(2), removeAll(3), deliver(2), deliver()},
         {"due", "start 1", "add 1 a", "--", "add 1 b", "stop 1", "--", "start 2", "add 2 c",
          "stop 2", "removeAll", "--"},
         {}},
        {"a slice stops inside the partial unit; the next goes on from there",
         {start(1, 1), add(1, 1, "a"), add(1, 1, "b"), deliver(2), add(1, 1, "c"), deliver(),
          stop(1, 1), deliver()},
         {"due", "start 1", "add 1 a", "--", "add 1 b", "add 1 c", "--", "due", "stop 1", "--"},
         {"a", "b", "c"}},
    });
}

// --- the pending handler ---------------------------------------------------------

TEST(SchedulePendingTest, TheHandlerIsDueWhenSomethingBecomesDeliverableWhileNothingWas) {
    // Some rows end without a delivery on purpose: their last "due" is the result, and "b" is not
    // stored because it was never forwarded. In the waiting row the stop on thread 2 writes no
    // "due"; it comes with the stop on thread 1, which frees both units.
    check({
        {"once per change from nothing deliverable; again after a delivery",
         {removeAll(1), removeAll(2), deliver(), removeAll(1)},
         {"due", "removeAll", "removeAll", "--", "due"},
         {}},
        {"a unit that completes behind the open partial unit",
         {start(1, 1), deliver(), start(2, 2), add(2, 2, "b"), stop(2, 2)},
         {"due", "start 1", "--", "due"},
         {}},
        {"a unit that waits, once the unit it waits for completes",
         {start(1, 1), deliver(), start(2, 1), add(2, 1, "b"), stop(2, 1), stop(1, 1), deliver()},
         {"due", "start 1", "--", "due", "stop 1", "start 1", "add 1 b", "stop 1", "--"},
         {"b"}},
        {"after a slice that left calls, the host posts the next slice itself",
         {removeAll(1), removeAll(2), deliver(1), removeAll(3), deliver()},
         {"due", "removeAll", "--", "removeAll", "removeAll", "--"},
         {}},
    });
}

// A unit that completes during a delivery, behind the unit that the delivery
// finishes, waits at its completion; the end of the delivery makes the
// handler due, and the next delivery forwards it.
TEST(SchedulePendingTest, AUnitThatStoppedWaitingDuringADeliveryMakesTheHandlerDue) {
    const kyr::test::AssertCapture capture;
    Script script;
    // Leaves action 1 forwarded in part and then completed, so a single "stop 1" is all that the
    // next delivery finds.
    script.play({start(1, 1), deliver(), stop(1, 1)});
    // The unit played by the hook ends in a "stop 1" too. It does not set off the hook again,
    // since the recorder clears the trigger first.
    script.target.hookAt = "stop 1";
    script.target.hook = [&] { script.play({start(2, 1), add(2, 1, "b"), stop(2, 1)}); };
    // The second delivery begins after the first has ended, so it can take the unit that the hook
    // added.
    script.play({deliver(), deliver()});

    EXPECT_EQ(script.transcript, (Lines{"due", "start 1", "--", "due", "stop 1", "due", "--",
                                        "start 1", "add 1 b", "stop 1", "--"}));
    EXPECT_EQ(script.stored(), Texts{"b"});
}

// --- counts and failures ---------------------------------------------------------

TEST(ScheduleCountTest, PendingCallsCountsCompleteUnitsUntilForwardedAlsoWhileTheyWait) {
    const kyr::test::AssertCapture capture;
    Script script;
    script.play({start(1, 1), add(1, 1, "a"), deliver()});
    // The open run was forwarded in part, so nothing is pending, but it has not been stopped and
    // the script is not idle.
    EXPECT_EQ(script.pendingCalls(), 0U);
    EXPECT_FALSE(script.idle());

    // This delivery forwards nothing: the second run of action 1 is complete but must follow the
    // open one. Its start, add and stop remain counted.
    script.play({start(2, 1), add(2, 1, "b"), stop(2, 1), deliver()});
    EXPECT_EQ(script.pendingCalls(), 3U);  // waiting for the partial unit

    script.play(stop(1, 1));
    // The three waiting calls plus the stop that completes the first unit, whose start and add
    // went out earlier. The next delivery forwards all four.
    EXPECT_EQ(script.pendingCalls(), 4U);
    EXPECT_EQ(script.deliverCalls(), 4U);
    EXPECT_EQ(script.pendingCalls(), 0U);
    EXPECT_TRUE(script.idle());
}

// The unit has four calls and the trigger sits on the second. A failure uses that call up and
// leaves two; a refusal keeps it and leaves three.
TEST(ScheduleFailureTest, WhatTheTargetThrowsLeavesTheRestQueuedAheadOfNewerCalls) {
    struct Row {
        const char* what;
        // Selects which trigger of the recorder is armed: refuseAt when true, throwAt when false.
        bool refuse;
        Lines transcript;
    };
    const std::vector<Row> rows = {
        {"a failure: the call that threw counts as forwarded",
         false,
         {"due", "start 1", "add 1 a", "--", "due", "add 1 b", "stop 1", "removeAll", "--"}},
        {"a refusal: the call did nothing and comes first",
         true,
         {"due", "start 1", "--", "due", "add 1 a", "add 1 b", "stop 1", "removeAll", "--"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const kyr::test::AssertCapture capture;
        Script script;
        // After a delivery that threw, the next call makes the handler due.
        (row.refuse ? script.target.refuseAt : script.target.throwAt) = "add 1 a";
        script.play({start(1, 1), add(1, 1, "a"), add(1, 1, "b"), stop(1, 1)});
        // The exception must come through deliverCalls(), which still closes the delivery; that is
        // why "--" follows the last line in both transcripts.
        EXPECT_ANY_THROW(script.deliverCalls());
        EXPECT_EQ(script.pendingCalls(), row.refuse ? 3U : 2U);
        // removeAll comes from another thread and is complete at once, yet it has to go behind the
        // rest of the interrupted unit.
        script.play({removeAll(2), deliver()});
        EXPECT_EQ(script.transcript, row.transcript);
        EXPECT_EQ(script.pendingCalls(), 0U);
    }
}

// What the target reports while it is delivered to waits for the next
// delivery, and a delivery from inside it forwards nothing.
TEST(ScheduleFailureTest, CallsMadeDuringADeliveryWaitForTheNext) {
    const kyr::test::AssertCapture capture;
    Script script;
    script.target.hookAt = "removeAll";
    // Runs once, during the first delivery. The removeAll it plays reaches the target in the
    // second delivery without setting it off again.
    script.target.hook = [&] {
        script.play({removeAll(1), start(2, 2), stop(2, 2)});
        // The nested delivery is turned away by beginDelivery(), so it forwards nothing and leaves
        // no "--" in the transcript.
        EXPECT_EQ(script.deliverCalls(), 0U);
    };
    script.play({removeAll(1), deliver()});
    // The three calls the hook played: removeAll, "start 2" and "stop 2".
    EXPECT_EQ(script.deliverCalls(), 3U);
    EXPECT_EQ(script.transcript,
              (Lines{"due", "removeAll", "due", "--", "removeAll", "start 2", "stop 2", "--"}));
}

}  // namespace
