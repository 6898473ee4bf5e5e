/*
 * Exercises the issue storage from outside: each test feeds reports, action runs, batches or
 * removals into a Storage and checks the records left, the events a recording listener received
 * and the assertion reports captured meanwhile. A report is stored, noted with the running action
 * it belongs to and announced. When that action stops, its stored issues that the run did not
 * report are withdrawn through removeIssueInstances. Small Storage subclasses override that method
 * or the read side to show which virtual calls the storage makes on itself. Captures and listeners
 * accumulate, so a test clears them after its setup and before the step it measures.
 */
#include "Application/Log/Issue/Storage/Storage.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "Support/AssertCapture.h"
#include "Support/IssueBuilders.h"
#include "Support/RecordingStorageListener.h"
#include "Support/StorageFixture.h"

namespace {

using kyr::log::issue::ActionStartParams;
using kyr::log::issue::IssueInstance;
using kyr::log::issue::Storage;
using kyr::test::guid;
using kyr::test::issue;
using kyr::test::objects;
using kyr::test::StorageEvent;
using Kind = kyr::test::StorageEvent::Kind;
using IssuePtr = std::shared_ptr<IssueInstance>;
using Issues = std::vector<IssuePtr>;

// Tests create plain local storages, so construction must need no arguments. Copying is ruled out
// at compile time.
static_assert(std::is_default_constructible_v<Storage>);
static_assert(!std::is_copy_constructible_v<Storage>);
static_assert(!std::is_copy_assignable_v<Storage>);

// These texts are compared for equality with the captured descriptions, so a changed wording in
// the storage code must be repeated here.
constexpr const char* kNoAction = "No currently active action related to issue";
constexpr const char* kDuplicate = "Adding duplicate of previously added message";

// Builds the parameters of a run with the middle member left empty. With keep set, the stop of the
// run withdraws nothing.
ActionStartParams start(std::uint32_t action, bool keep = false) {
    return ActionStartParams{guid(action), {}, keep};
}

// --- adding -------------------------------------------------------------------

class StorageAddTest : public kyr::test::StorageFixture {};

// The category pointer is shared between the given issue and the record, while the issue object
// itself is a new one.
TEST_F(StorageAddTest, StoresItsOwnCopyAndAnnouncesIt) {
    IssueInstance given = issue({.action = 1}, objects({1, 2}), "text", 3, 4);
    given.isRead = true;
    given.timeStamp = kyr::datetime::DateTime(12.5);
    given.message.callbacks = {{"open", [] {}}};
    given.message.extraFlag = true;

    storage.addIssue(given);

    const Issues all = storage.getAllIssues();
    ASSERT_EQ(all.size(), 1U);
    const IssuePtr& copy = all.front();
    EXPECT_NE(copy.get(), &given);
    // Equality ignores the read flag, time stamp, callbacks and extraFlag, so this check alone
    // would pass if the copy had lost them. That is why each is checked separately below.
    EXPECT_EQ(*copy, given);
    EXPECT_EQ(copy->category.get(), given.category.get()) << "the category is shared";
    EXPECT_TRUE(copy->isRead);
    EXPECT_EQ(copy->timeStamp.value(), 12.5);
    ASSERT_EQ(copy->message.callbacks.size(), 1U);
    EXPECT_EQ(copy->message.callbacks.front().name, "open");
    EXPECT_TRUE(copy->message.extraFlag);

    ASSERT_EQ(listener->events().size(), 1U);
    const StorageEvent& added = listener->events().front();
    EXPECT_EQ(added.kind, Kind::IssueAdded);
    // The event carries the stored record itself, not a further copy, because this compares
    // pointers.
    EXPECT_EQ(added.issues, Issues{copy});
    EXPECT_FALSE(added.flag);
}

// The expected list shows the weight of the fields: the action decides first, then the objects,
// then the text. Text "b" with object 2 comes before text "a" with objects 2 and 1, and action 2
// comes last although it has no objects.
TEST_F(StorageAddTest, KeepsIssuesOnceInIssueOrder) {
    const std::vector<IssueInstance> inOrder = {
        issue({.action = 1}, objects({2}), "b"),
        issue({.action = 1}, objects({2, 1}), "a"),
        issue({.action = 1}, objects({3}), "a"),
        issue({.action = 2}, {}, "a"),
    };
    // Six additions in shuffled order, of which the last two repeat indexes 2 and 0, so four
    // records must remain.
    for (const std::size_t index : {2U, 0U, 3U, 1U, 2U, 0U}) {
        storage.addIssue(inOrder[index]);
    }
    const Issues all = storage.getAllIssues();
    ASSERT_EQ(all.size(), inOrder.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(*all[i], inOrder[i]) << "position " << i;
    }
}

// A report equivalent to a stored issue leaves the stored record as it is and
// still goes to the listeners, as a copy that the storage does not keep.
TEST_F(StorageAddTest, EquivalentIssueLeavesTheStoredOneUnchanged) {
    IssueInstance first = issue({.action = 1, .category = 5}, objects({1}));
    first.isRead = true;
    first.timeStamp = kyr::datetime::DateTime(1.0);
    first.message.callbacks = {{"first", {}}};

    // One change to a field that equality leaves out, so the changed issue still counts as the
    // same one. A field that takes part in equality does not belong in this table, as the second
    // report would then be stored as a new record.
    struct Variation {
        const char* why;
        std::function<void(IssueInstance&)> apply;
    };
    const std::vector<Variation> variations = {
        {"read flag", [](IssueInstance& i) { i.isRead = false; }},
        {"time stamp", [](IssueInstance& i) { i.timeStamp = kyr::datetime::DateTime(2.0); }},
        {"callbacks", [](IssueInstance& i) { i.message.callbacks.clear(); }},
        {"extraFlag", [](IssueInstance& i) { i.message.extraFlag = true; }},
        {"category type",
         [](IssueInstance& i) {
             i.category = kyr::test::sharedCategory({.action = 1, .category = 5, .type = 2});
         }},
    };
    for (const Variation& variation : variations) {
        SCOPED_TRACE(variation.why);
        Storage fresh;
        auto recorder = std::make_shared<kyr::test::RecordingStorageListener>();
        EXPECT_TRUE(fresh.registerListener(recorder));
        fresh.addIssue(first);
        // Holding the pointer lets the test prove that the very same record is still stored after
        // the repeat, not an equal replacement.
        const IssuePtr kept = fresh.getAllIssues().front();

        IssueInstance second = first;
        variation.apply(second);
        fresh.addIssue(second);

        EXPECT_EQ(fresh.getAllIssues(), Issues{kept});
        EXPECT_TRUE(kept->isRead);
        EXPECT_EQ(kept->timeStamp.value(), 1.0);
        ASSERT_EQ(kept->message.callbacks.size(), 1U);
        EXPECT_FALSE(kept->message.extraFlag);
        EXPECT_EQ(kept->category.get(), first.category.get());

        ASSERT_EQ(recorder->events().size(), 2U);
        const StorageEvent& repeat = recorder->events().back();
        EXPECT_EQ(repeat.kind, Kind::IssueAdded);
        // The flag tells a repeat from a first report: it is false when the issue was newly stored
        // and true here.
        EXPECT_TRUE(repeat.flag);
        ASSERT_EQ(repeat.issues.size(), 1U);
        EXPECT_NE(repeat.issues.front(), kept);
        // The announced copy carries the values of the second report, while the stored record
        // keeps those of the first. With the time stamp variation the listener sees 2.0 and the
        // record stays at 1.0.
        EXPECT_EQ(repeat.issues.front()->isRead, second.isRead);
        EXPECT_EQ(repeat.issues.front()->timeStamp.value(), second.timeStamp.value());

        // Only the listener holds the announced copy.
        const std::weak_ptr<IssueInstance> announced = repeat.issues.front();
        // The recorder's event owns the copy, so dropping the events must destroy it. A weak
        // pointer is used because a shared one would itself keep the copy alive.
        recorder->clear();
        EXPECT_TRUE(announced.expired());
        // The recorder is declared after the storage and so is destroyed before it. Unregistering
        // keeps the storage from being left with a dead listener.
        fresh.unregisterListener(recorder);
    }
}

// The running action hears of every report, also of one the storage already
// holds: the repeat is what the cache flags as a duplicate.
TEST_F(StorageAddTest, TellsTheActionsAboutEveryReport) {
    // With no run open, both reports miss their action, and the second is not treated as a
    // duplicate because there was no run to record the first.
    const IssueInstance value = issue({.action = 1}, {});
    storage.addIssue(value);
    storage.addIssue(value);
    ASSERT_EQ(asserts.reports().size(), 2U);
    for (const auto& report : asserts.reports()) {
        EXPECT_EQ(report.description, kNoAction);
        EXPECT_EQ(report.kind, 1);
        EXPECT_EQ(report.functionName, "kyr::log::issue::Actions::vAddIssue");
    }

    asserts.clear();
    // The issue is already stored when the run starts, yet its first report within the run is not
    // flagged. Duplicates are judged by what the run has recorded, so two reports give exactly one
    // message.
    storage.actionStart(start(1));
    storage.addIssue(value);
    storage.addIssue(value);
    EXPECT_EQ(asserts.descriptions(), std::vector<std::string>{kDuplicate});
}

// Announcing to nobody must not stop the issue from being stored or passed on to the actions.
TEST(StorageWithoutListenersTest, StoresAndTellsTheActions) {
    kyr::test::AssertCapture asserts;
    Storage storage;
    storage.addIssue(issue({.action = 4}, {}));
    EXPECT_EQ(storage.getAllIssues().size(), 1U);
    EXPECT_EQ(asserts.descriptions(), std::vector<std::string>{kNoAction});
}

TEST_F(StorageAddTest, RefusesAnIssueWithoutCategory) {
    // A run of the nil action is open, so that an issue wrongly passed on to the actions could be
    // recorded with it. The stop further down would then have something to show.
    storage.actionStart(start(0));
    IssueInstance broken = issue({}, objects({1}));
    broken.category.reset();

    storage.addIssue(broken);

    // The refusal comes before storing, announcing and recording, so none of the three may leave a
    // trace.
    EXPECT_TRUE(storage.getAllIssues().empty());
    EXPECT_TRUE(listener->events().empty());
    ASSERT_EQ(asserts.reports().size(), 1U) << "Actions is not told: no report of its own";
    const auto& report = asserts.reports().front();
    EXPECT_EQ(report.kind, 0);
    EXPECT_EQ(report.description, "Issue category object must always be set.");
    EXPECT_EQ(report.functionName, "kyr::log::issue::Storage::addIssue");
    EXPECT_EQ(report.sourceFile, "Application/Log/Issue/Storage/Storage");
    EXPECT_GT(report.line, 0);

    // Nothing recorded with the running nil action: the stop withdraws nothing
    // and its empty withdrawal announces nothing.
    storage.actionStop(guid(0));
    EXPECT_TRUE(listener->events().empty());

    // Refused silently when reports are off.
    kyr::assert::Assert::setEnabled(false);
    asserts.clear();
    storage.addIssue(broken);
    EXPECT_TRUE(asserts.reports().empty());
    // The refusal does not depend on the report: with reporting switched off the issue is still
    // kept out.
    EXPECT_TRUE(storage.getAllIssues().empty());
}

// The storage is destroyed with a run still open and a removal still waiting for the end of its
// batch. Neither may be sent to the listener by the destructor.
TEST(StorageLifetimeTest, DestroyingAStorageAnnouncesNothing) {
    kyr::test::AssertCapture asserts;
    auto recorder = std::make_shared<kyr::test::RecordingStorageListener>();
    auto storage = std::make_unique<Storage>();
    EXPECT_TRUE(storage->registerListener(recorder));
    storage->actionStart(start(1));
    storage->addIssue(issue({.action = 1}, {}));
    storage->removeSeveralIssuesStart();
    // The issue belongs to the nil system instance, so this takes it out of the storage. Its
    // announcement is held back because the batch is open.
    storage->removeIssuesFromSystemInstance(guid(0));
    recorder->clear();

    storage.reset();
    EXPECT_TRUE(recorder->events().empty());
}

// --- batches ------------------------------------------------------------------

class StorageBatchTest : public kyr::test::StorageFixture {
protected:
    // The issues differ only in their action, which puts the record of action n at index n - 1.
    // The tests count events from zero after this, so filling must leave the listener's event list
    // empty.
    void SetUp() override {
        records = fill({issue({.action = 1}, {}), issue({.action = 2}, {}),
                        issue({.action = 3}, {}), issue({.action = 4}, {})});
    }
    // Both the action and the system have to match. The issues made here name no system, which
    // corresponds to guid(0).
    void removeAction(std::uint32_t action) {
        storage.removeIssuesFromActionAndSystem(guid(action), guid(0));
    }

    Issues records;
};

// Removing 3 and then 1 leaves the records of 2 and 4 at once, while the listener hears nothing
// until the stop. It then gets a single event with records 2 and 0, not sorted back into issue
// order.
TEST_F(StorageBatchTest, RemovalsTakeEffectAtOnceAndAreAnnouncedAtTheStop) {
    storage.removeSeveralIssuesStart();
    removeAction(3);
    removeAction(1);
    EXPECT_EQ(storage.getAllIssues(), (Issues{records[1], records[3]}));
    EXPECT_TRUE(listener->events().empty());

    storage.removeSeveralIssuesStop();
    ASSERT_EQ(listener->events().size(), 1U);
    EXPECT_EQ(listener->events().front().kind, Kind::IssuesRemoved);
    EXPECT_EQ(listener->events().front().issues, (Issues{records[2], records[0]}))
        << "in removal order";
}

// Two starts are closed by one stop. A nested user of batches therefore ends the outer batch as
// well, and later removals are announced one by one.
TEST_F(StorageBatchTest, TheBatchIsAFlagNotACount) {
    storage.removeSeveralIssuesStart();
    storage.removeSeveralIssuesStart();
    removeAction(2);
    storage.removeSeveralIssuesStop();
    EXPECT_EQ(listener->removed(), Issues{records[1]});

    // Closed: the next removal goes out at once, and a further stop sends nothing.
    removeAction(4);
    EXPECT_EQ(listener->removed(), (Issues{records[1], records[3]}));
    storage.removeSeveralIssuesStop();
    // Two events in total: one from the batch and one from the removal after it. The extra stop
    // adds none.
    EXPECT_EQ(listener->events().size(), 2U);
}

// Covers four ways to end up with nothing: a stop without a start, a batch whose removal matched
// no issue, a direct removal that matched none, and an empty list of instances.
TEST_F(StorageBatchTest, NothingEmptyIsAnnounced) {
    storage.removeSeveralIssuesStop();
    storage.removeSeveralIssuesStart();
    removeAction(9);
    storage.removeSeveralIssuesStop();
    removeAction(9);
    storage.removeIssueInstances({});
    EXPECT_TRUE(listener->events().empty());
}

// Only removals are held back by a batch. A listener can thus hear of an addition or a changed
// read state before it hears of a removal that happened earlier.
TEST_F(StorageBatchTest, AddingAndReadStateAnnounceAtOnceInsideABatch) {
    storage.removeSeveralIssuesStart();
    removeAction(1);
    storage.addIssue(issue({.action = 5}, {}));
    storage.updateIssuesReadState({records[1]}, true);
    ASSERT_EQ(listener->events().size(), 2U);
    EXPECT_EQ(listener->events()[0].kind, Kind::IssueAdded);
    EXPECT_EQ(listener->events()[1].kind, Kind::IssuesReadStateUpdated);
    EXPECT_EQ(listener->events()[1].issues, Issues{records[1]});

    storage.removeSeveralIssuesStop();
    ASSERT_EQ(listener->events().size(), 3U);
    // The record of action 1 was removed first but is announced third, after the addition and the
    // read state.
    EXPECT_EQ(listener->events()[2].issues, Issues{records[0]});
}

// The rest is appended to the pending list in issue order. With 3 removed first, the event lists
// the records of 3, 1, 2 and 4.
TEST_F(StorageBatchTest, RemovingEverythingComesBehindWhatIsPending) {
    storage.removeSeveralIssuesStart();
    removeAction(3);
    storage.removeAllIssues();
    EXPECT_TRUE(storage.getAllIssues().empty());
    storage.removeSeveralIssuesStop();
    ASSERT_EQ(listener->events().size(), 1U);
    EXPECT_EQ(listener->events().front().issues,
              (Issues{records[2], records[0], records[1], records[3]}));
}

// --- actions through the storage ------------------------------------------------

// Counts the withdrawals that reach the storage as ListenerInterface calls.
class CountingStorage : public Storage {
public:
    // The list is noted before the base method handles it, so a withdrawal that removes nothing is
    // counted too.
    void removeIssueInstances(const std::vector<IssueInstance>& issues) override {
        withdrawals.push_back(issues);
        Storage::removeIssueInstances(issues);
    }
    // One entry for each call, even for an empty list. No entries means that no withdrawal was
    // made, while one empty entry means that a run ended with nothing stale.
    std::vector<std::vector<IssueInstance>> withdrawals;
};

// Uses a CountingStorage with one registered listener, so a test can compare what a stop withdrew
// with what was announced.
class StorageActionTest : public ::testing::Test {
protected:
    StorageActionTest() { EXPECT_TRUE(storage.registerListener(listener)); }

    // Searches by equality and returns the storage's own record, so that it can be compared by
    // pointer with the records in an event. The result is null if no equal issue is stored.
    IssuePtr stored(const IssueInstance& value) const {
        for (const IssuePtr& record : storage.getAllIssues()) {
            if (*record == value) {
                return record;
            }
        }
        return nullptr;
    }

    // Declared before the storage, so the capture is in place before the storage is built and
    // outlives it.
    kyr::test::AssertCapture asserts;
    std::shared_ptr<kyr::test::RecordingStorageListener> listener =
        std::make_shared<kyr::test::RecordingStorageListener>();
    CountingStorage storage;
};

// The first run reports both issues and withdraws an empty list. The second reports only one of
// them, so the other is stale and goes. The issue of action 2 stays, because a stop looks only at
// issues of its own action.
TEST_F(StorageActionTest, AStopWithdrawsWhatTheRunDidNotReportAgain) {
    const IssueInstance again = issue({.action = 1}, objects({1}));
    const IssueInstance stale = issue({.action = 1}, objects({2}));
    const IssueInstance otherAction = issue({.action = 2}, objects({3}));
    storage.actionStart(start(1));
    storage.addIssue(again);
    storage.addIssue(stale);
    storage.actionStop(guid(1));
    ASSERT_EQ(storage.withdrawals.size(), 1U);
    EXPECT_TRUE(storage.withdrawals.front().empty()) << "every issue was reported again";
    EXPECT_EQ(listener->count(Kind::IssuesRemoved), 0U);

    storage.addIssue(otherAction);
    // Taken before the stop, since the record can no longer be looked up once it has been
    // withdrawn.
    const IssuePtr staleRecord = stored(stale);
    storage.actionStart(start(1));
    storage.addIssue(again);
    listener->clear();
    storage.actionStop(guid(1));

    ASSERT_EQ(storage.withdrawals.size(), 2U);
    EXPECT_EQ(storage.withdrawals.back(), std::vector<IssueInstance>{stale});
    ASSERT_EQ(listener->events().size(), 1U);
    EXPECT_EQ(listener->events().front().issues, Issues{staleRecord});
    EXPECT_EQ(storage.getAllIssues().size(), 2U);
    EXPECT_NE(stored(again), nullptr);
    EXPECT_NE(stored(otherAction), nullptr);
}

// The stored issue is not reported during the run and would be withdrawn by an ordinary stop. With
// keep set, removeIssueInstances is not called at all, not even with an empty list.
TEST_F(StorageActionTest, KeepIssuesNotReAddedWithdrawsNothing) {
    storage.addIssue(issue({.action = 1}, {}));
    storage.actionStart(start(1, true));
    storage.actionStop(guid(1));
    EXPECT_TRUE(storage.withdrawals.empty());
    EXPECT_EQ(storage.getAllIssues().size(), 1U);

    // The run is gone: the next stop of the action finds none running.
    asserts.clear();
    storage.actionStop(guid(1));
    EXPECT_EQ(asserts.descriptions(), std::vector<std::string>{"Action was never started."});
}

// Reported again with fields outside the equality, an issue counts as found
// again; with another priority or text it is a new issue and the old one goes.
TEST_F(StorageActionTest, WhatCountsAsReportedAgain) {
    IssueInstance base = issue({.action = 1}, objects({1}), "text", 1, 0);
    // The field oldStays says whether the changed issue still equals the base. If so the stored
    // record vouches for both; if not, the two are separate records until the stop.
    struct Row {
        const char* why;
        std::function<void(IssueInstance&)> change;
        bool oldStays;
    };
    const std::vector<Row> rows = {
        {"new time stamp", [](IssueInstance& i) { i.timeStamp = kyr::datetime::DateTime(9); },
         true},
        {"read flag", [](IssueInstance& i) { i.isRead = true; }, true},
        {"callbacks",
         [](IssueInstance& i) {
             i.message.callbacks = {{"x", {}}};
         },
         true},
        {"other priority",
         [](IssueInstance& i) { i.message.priority = static_cast<kyr::log::issue::Priority>(5); },
         false},
        {"other text", [](IssueInstance& i) { i.message.text = "other"; }, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        CountingStorage fresh;
        // Added before the run starts, so the base is not recorded with it and only the repeat can
        // save it from withdrawal.
        fresh.addIssue(base);
        IssueInstance repeat = base;
        row.change(repeat);
        fresh.actionStart(start(1));
        fresh.addIssue(repeat);
        fresh.actionStop(guid(1));
        const Issues all = fresh.getAllIssues();
        if (row.oldStays) {
            ASSERT_EQ(all.size(), 1U);
            EXPECT_EQ(*all.front(), base);
        } else {
            // One record remains in both branches, so the count alone cannot tell them apart. For
            // priority 5, base and repeat are both stored until the stop, which withdraws the
            // base.
            ASSERT_EQ(all.size(), 1U);
            EXPECT_EQ(*all.front(), repeat);
        }
    }
}

// An issue goes to the innermost open run of its own action, not simply to the latest run. Runs
// are closed from the inside outwards.
TEST_F(StorageActionTest, NestedRunsRecordWithTheInnermostOfTheirAction) {
    const IssueInstance ofA = issue({.action = 1}, objects({1}));
    const IssueInstance earlierOfA = issue({.action = 1}, objects({2}));

    // A then B: an issue of A is recorded with A, passing over B.
    storage.actionStart(start(1));
    storage.actionStart(start(2));
    storage.addIssue(ofA);
    EXPECT_TRUE(asserts.reports().empty());
    storage.actionStop(guid(2));
    storage.actionStop(guid(1));
    // Had the issue been recorded with B or with no run, the stop of A would have withdrawn it.
    EXPECT_NE(stored(ofA), nullptr);

    // Two runs of A: the inner one withdraws what the outer one reported
    // before it started, as the inner run did not report it.
    storage.actionStart(start(1));
    storage.addIssue(ofA);
    storage.addIssue(earlierOfA);
    storage.actionStart(start(1));
    // This is the second report of the same issue, but the first within the inner run. Each run
    // keeps its own record, so no duplicate is reported.
    storage.addIssue(ofA);
    listener->clear();
    storage.actionStop(guid(1));
    EXPECT_EQ(listener->removed().size(), 1U);
    EXPECT_EQ(stored(earlierOfA), nullptr);
    EXPECT_NE(stored(ofA), nullptr);
    storage.actionStop(guid(1));
    // The outer run still has its own record of this issue from before the inner one started, so
    // its stop leaves it alone.
    EXPECT_NE(stored(ofA), nullptr);
    EXPECT_TRUE(asserts.reports().empty());
}

// Without an open run the issue is stored but recorded nowhere. A later run of the action that
// does not report it finds it stale, so being stored beforehand gives no protection.
TEST_F(StorageActionTest, AnIssueReportedOutsideItsRunGoesAtTheNextStop) {
    const IssueInstance outside = issue({.action = 1}, {});
    storage.addIssue(outside);
    EXPECT_EQ(asserts.descriptions(), std::vector<std::string>{kNoAction});
    storage.actionStart(start(1));
    storage.actionStop(guid(1));
    EXPECT_TRUE(storage.getAllIssues().empty());
    EXPECT_EQ(listener->removed().size(), 1U);
}

TEST_F(StorageActionTest, ContractViolationsAreReportedAndChangeNothing) {
    // Each set of steps must cause exactly one report. The description, kind and function name
    // identify the check that raised it.
    struct Row {
        const char* why;
        std::function<void(Storage&)> steps;
        const char* description;
        std::int32_t kind;
        const char* functionName;
    };
    const std::vector<Row> rows = {
        {"stop with nothing running", [](Storage& s) { s.actionStop(guid(1)); },
         "Action was never started.", 0, "kyr::log::issue::Actions::vActionStop"},
        {"stop of an outer run",
         [](Storage& s) {
             s.actionStart(start(1));
             s.actionStart(start(2));
             s.actionStop(guid(1));
         },
         "Action start and stop is out of sync or action type is wrong.", 0,
         "kyr::log::issue::Actions::vActionStop"},
        {"issue of an action that does not run",
         [](Storage& s) {
             s.actionStart(start(2));
             s.addIssue(issue({.action = 3}, objects({7})));
         },
         kNoAction, 1, "kyr::log::issue::Actions::vAddIssue"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        kyr::test::AssertCapture captured;
        CountingStorage fresh;
        fresh.addIssue(issue({.action = 1}, {}));
        fresh.addIssue(issue({.action = 2}, {}));
        // The two additions above happen outside any run and cause reports of their own, which
        // must not count towards the single one expected.
        captured.clear();

        row.steps(fresh);

        ASSERT_EQ(captured.reports().size(), 1U);
        const auto& report = captured.reports().front();
        EXPECT_EQ(report.description, row.description);
        EXPECT_EQ(report.kind, row.kind);
        EXPECT_EQ(report.functionName, row.functionName);
        EXPECT_EQ(report.sourceFile, "Application/Log/Issue/Storage/Actions/Actions");
        EXPECT_TRUE(fresh.withdrawals.empty());
        // The last row stores a third issue, for action 3, even though no run records it. The
        // other rows leave the count at two, hence the lower bound.
        EXPECT_GE(fresh.getAllIssues().size(), 2U);
    }
}

// The refused stop must drop neither run. The two stops after it then succeed in proper order,
// each withdrawing the one issue of its action, which makes two withdrawals and an empty storage.
TEST_F(StorageActionTest, AnOutOfOrderStopLeavesBothRunsRunning) {
    storage.addIssue(issue({.action = 1}, {}));
    storage.addIssue(issue({.action = 2}, {}));
    storage.actionStart(start(1));
    storage.actionStart(start(2));
    storage.actionStop(guid(1));
    storage.actionStop(guid(2));
    storage.actionStop(guid(1));
    EXPECT_EQ(storage.withdrawals.size(), 2U);
    EXPECT_TRUE(storage.getAllIssues().empty());
}

// Reporting the same issue twice in a run yields one duplicate report for action 7 and none for
// the nil action.
TEST_F(StorageActionTest, TheCacheFlagsRepeatsExceptUnderTheNilAction) {
    for (const std::uint32_t action : {7U, 0U}) {
        SCOPED_TRACE(action);
        kyr::test::AssertCapture captured;
        Storage fresh;
        fresh.actionStart(start(action));
        const IssueInstance value = issue({.action = action}, {});
        fresh.addIssue(value);
        fresh.addIssue(value);
        if (action == 0) {
            EXPECT_TRUE(captured.reports().empty());
        } else {
            ASSERT_EQ(captured.reports().size(), 1U);
            EXPECT_EQ(captured.reports().front().description, kDuplicate);
            EXPECT_EQ(captured.reports().front().kind, 0);
        }
    }
}

// --- the read side is reached through StorageInterface ---------------------------

// Hides the issues whose text is "hidden" from the walk and lists the issues
// in reverse order.
class FilteringStorage : public Storage {
public:
    // Wraps the callback instead of copying the issues. The wrapper is a named object because the
    // base method takes a non-const reference, and it refers to the caller's callback, so it may
    // be used only while this call lasts.
    void vForEachIssuesWithAction(const kyr::Guid& action,
                                  std::function<void(const IssueInstance&)>& callback) override {
        std::function<void(const IssueInstance&)> filtered = [&callback](const IssueInstance& i) {
            if (i.message.text != "hidden") {
                callback(i);
            }
        };
        Storage::vForEachIssuesWithAction(action, filtered);
    }
    // The reversed order makes it visible in an event whether the storage used this override or
    // its own listing.
    std::vector<std::shared_ptr<IssueInstance>> getAllIssues() const override {
        auto all = Storage::getAllIssues();
        return {all.rbegin(), all.rend()};
    }
};

TEST(StorageDerivedTest, OverriddenReadSideIsUsedByTheStorageItself) {
    kyr::test::AssertCapture asserts;
    auto recorder = std::make_shared<kyr::test::RecordingStorageListener>();
    FilteringStorage storage;
    EXPECT_TRUE(storage.registerListener(recorder));
    storage.addIssue(issue({.action = 1}, {}, "hidden"));
    storage.addIssue(issue({.action = 1}, {}, "shown"));
    storage.actionStart(start(1));
    recorder->clear();
    storage.actionStop(guid(1));
    // Neither issue was reported during the run, so both would be stale. The stop learns of stored
    // issues through the overridden walk and therefore misses the hidden one.
    ASSERT_EQ(recorder->removed().size(), 1U);
    EXPECT_EQ(recorder->removed().front()->message.text, "shown");

    storage.addIssue(issue({.action = 2}, {}, "a"));
    const Issues listed = storage.getAllIssues();
    recorder->clear();
    storage.removeAllIssues();
    // The hidden issue and the one of action 2 are removed in the reversed order of the override,
    // which shows that removeAllIssues goes through getAllIssues.
    EXPECT_EQ(recorder->removed(), listed);
    // The qualified call bypasses the override and looks at the real records.
    EXPECT_TRUE(storage.Storage::getAllIssues().empty());
}

// Hands over, in every walk of an action, an issue without a category after
// the stored ones, as a host's own storage might, and keeps the issues each
// withdrawal is given.
class UncategorisedWalkStorage : public Storage {
public:
    using Storage::vForEachIssuesWithAction;
    void vForEachIssuesWithAction(const kyr::Guid& action,
                                  std::function<void(const IssueInstance&)>& callback) override {
        // The stored issues are walked first, so the one without a category comes last in the
        // withdrawal list checked below.
        Storage::vForEachIssuesWithAction(action, callback);
        IssueInstance uncategorised;
        uncategorised.message.text = "no category";
        callback(uncategorised);
    }
    // Keeps the list as the stop handed it over, including an entry that matches no stored record
    // and so does not appear in the removal event.
    void removeIssueInstances(const std::vector<IssueInstance>& issues) override {
        withdrawals.push_back(issues);
        Storage::removeIssueInstances(issues);
    }
    std::vector<std::vector<IssueInstance>> withdrawals;
};

// Such an issue can equal no record of the run: the stop counts it among the
// stale ones without reading its category, and withdraws the rest as usual.
TEST(StorageDerivedTest, AStopTakesAnIssueWithoutCategoryFromTheReadSideForStale) {
    kyr::test::AssertCapture asserts;
    auto recorder = std::make_shared<kyr::test::RecordingStorageListener>();
    UncategorisedWalkStorage storage;
    ASSERT_TRUE(storage.registerListener(recorder));
    const IssueInstance kept = issue({.action = 1}, {}, "kept");
    storage.addIssue(kept);
    storage.addIssue(issue({.action = 1}, {}, "stale"));
    // In issue order the text "kept" precedes "stale", so index 0 is the record that must survive
    // and index 1 the one that must go.
    const Issues records = storage.getAllIssues();
    storage.actionStart(start(1));
    storage.addIssue(kept);
    asserts.clear();
    recorder->clear();
    storage.actionStop(guid(1));
    ASSERT_EQ(storage.withdrawals.size(), 1U);
    std::vector<std::string> texts;
    for (const IssueInstance& withdrawn : storage.withdrawals.front()) {
        texts.push_back(withdrawn.message.text);
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"stale", "no category"}));
    // The stop passes on two issues, but only the stored one is announced. The one without a
    // category is passed over without a report.
    EXPECT_EQ(recorder->removed(), Issues{records[1]});
    EXPECT_EQ(storage.getAllIssues(), Issues{records[0]});
    EXPECT_TRUE(asserts.reports().empty());
}

// --- failing listeners ------------------------------------------------------------

class StorageListenerFailureTest : public kyr::test::StorageFixture {
protected:
    // The fixture's own listener is told before this one. The tests depend on that order when they
    // make the first listener fail and look at what the second received.
    StorageListenerFailureTest() { EXPECT_TRUE(storage.registerListener(second)); }

    std::shared_ptr<kyr::test::RecordingStorageListener> second =
        std::make_shared<kyr::test::RecordingStorageListener>();
};

// Storing and recording come before the announcement, so an exception from a listener leaves both
// done. The caller sees the exception although the issue was accepted.
TEST_F(StorageListenerFailureTest, AFailedAddStaysStoredAndRecorded) {
    const IssueInstance value = issue({.action = 1}, {});
    storage.actionStart(start(1));
    listener->failNext(Kind::IssueAdded);
    EXPECT_THROW(storage.addIssue(value), kyr::test::ListenerFailure);
    EXPECT_TRUE(second->events().empty()) << "listeners after the failing one are skipped";
    ASSERT_EQ(storage.getAllIssues().size(), 1U);

    // If the failed addition had not been recorded with the run, this stop would withdraw the
    // issue as stale.
    storage.actionStop(guid(1));
    EXPECT_EQ(storage.getAllIssues().size(), 1U) << "the run recorded it";
    EXPECT_TRUE(asserts.reports().empty());
}

// Listener 2 of 3 throws from issuesRemoved: listener 1 and listener 2 had the
// removal, listener 3 gets it before anything newer, and nobody gets it twice.
TEST_F(StorageListenerFailureTest, ARemovalReachesEachListenerOnce) {
    const auto third = std::make_shared<kyr::test::RecordingStorageListener>();
    EXPECT_TRUE(storage.registerListener(third));
    const Issues records =
        fill({issue({.action = 1}, {}), issue({.action = 2}, {}), issue({.action = 3}, {})});
    // Filling the storage announced additions to these two as well. Without clearing them, the
    // exact event lists compared below would not match.
    second->clear();
    third->clear();

    second->failNext(Kind::IssuesRemoved);
    EXPECT_THROW(storage.removeIssuesFromActionAndSystem(guid(1), guid(0)),
                 kyr::test::ListenerFailure);
    // The removal itself is complete although its announcement was cut short by the exception.
    EXPECT_EQ(storage.getAllIssues(), (Issues{records[1], records[2]}));
    EXPECT_EQ(listener->removed(), Issues{records[0]});
    EXPECT_TRUE(third->events().empty());

    // This announcement first delivers the outstanding removal to the third listener and only then
    // the addition, so that listener sees both changes in the order they happened.
    storage.addIssue(issue({.action = 4}, {}));
    // Action 4 sorts behind the remaining actions 2 and 3, so the new record is the last one.
    const auto added = storage.getAllIssues().back();
    const std::vector<StorageEvent> told = {{Kind::IssuesRemoved, {records[0]}, false},
                                            {Kind::IssueAdded, {added}, false}};
    EXPECT_EQ(third->events(), told);
    EXPECT_EQ(listener->events(), told) << "told once, not again";
    // The throwing call leaves no event in the recorder, yet the listener counts as told, so it
    // sees only the addition.
    EXPECT_EQ(second->events(), (std::vector<StorageEvent>{told[1]}));

    // A newer removal goes out on its own, to everyone.
    listener->clear();
    second->clear();
    third->clear();
    storage.removeIssuesFromActionAndSystem(guid(3), guid(0));
    for (const auto& each : {listener, second, third}) {
        EXPECT_EQ(each->removed(), Issues{records[2]});
    }

    // A failing batch stop likewise: the one after the thrower gets it, and a
    // second stop has nothing left to send.
    storage.removeSeveralIssuesStart();
    // Two records are left at this point, those of action 2 and action 4, and they form the
    // batch's single removal.
    storage.removeAllIssues();
    listener->clear();
    second->clear();
    third->clear();
    listener->failNext(Kind::IssuesRemoved);
    EXPECT_THROW(storage.removeSeveralIssuesStop(), kyr::test::ListenerFailure);
    storage.removeSeveralIssuesStop();
    // The failing listener is not told again by the second stop. The other two have each received
    // the removal once by the time that stop returns.
    EXPECT_TRUE(listener->events().empty());
    EXPECT_EQ(second->removed(), (Issues{records[1], added}));
    EXPECT_EQ(third->removed(), (Issues{records[1], added}));
    EXPECT_EQ(second->events().size(), 1u);
}

// The flags are changed before the listeners are told and are not rolled back when one of them
// throws.
TEST_F(StorageListenerFailureTest, AFailedReadStateAnnouncementKeepsTheFlags) {
    const Issues records = fill({issue({.action = 1}, {})});
    listener->failNext(Kind::IssuesReadStateUpdated);
    EXPECT_THROW(storage.updateIssuesReadState(records, true), kyr::test::ListenerFailure);
    EXPECT_TRUE(records.front()->isRead);
}

TEST_F(StorageListenerFailureTest, AnExpiredListenerIsReportedOncePerAnnouncement) {
    auto dying = std::make_shared<kyr::test::RecordingStorageListener>();
    EXPECT_TRUE(storage.registerListener(dying));
    // Registration does not keep a listener alive, so this destroys it while it is still
    // registered.
    dying.reset();

    storage.addIssue(issue({.action = 0}, {}));
    storage.removeAllIssues();
    std::size_t expired = 0;
    // Other kinds of report may have been captured too, so only those about the deleted listener
    // are counted.
    for (const auto& report : asserts.reports()) {
        if (report.description == "Listener got deleted without unregistering first") {
            ++expired;
            EXPECT_EQ(report.functionName,
                      "kyr::Broadcaster<class kyr::log::issue::StorageListenerInterface>::"
                      "broadcast");
        }
    }
    // One report for the addition and one for the removal: the dead entry is noticed again each
    // time. The living listeners still get both events.
    EXPECT_EQ(expired, 2U);
    EXPECT_EQ(listener->events().size(), 2U);
    EXPECT_EQ(second->events().size(), 2U);
}

// --- run boundaries ---------------------------------------------------------------

/// Writes each announcement as a line: where runs begin and end, and how many
/// issues each removal announced. On a run's start it may report an issue.
class BoundaryListener : public kyr::test::RecordingStorageListener {
public:
    // Replaces the recorder's own handling, so removals show up in the lines and not in its event
    // list. Only the number of issues is kept.
    void issuesRemoved(const Issues& issues) override {
        lines.push_back("removed " + std::to_string(issues.size()));
    }
    // The line is written before the callback runs, so anything the callback sets off is listed
    // after the start.
    void actionStarted(const ActionStartParams& params) override {
        lines.push_back("started " + std::to_string(params.actionGuid.Data1));
        if (onStart) {
            onStart();
        }
    }
    void actionStopped(const kyr::Guid& action) override {
        lines.push_back("stopped " + std::to_string(action.Data1));
    }
    std::vector<std::string> lines;
    // Called on each start while set. When empty, a start only writes its line.
    std::function<void()> onStart;
};

TEST(StorageRunBoundaryTest, RunsAreAnnouncedWhereTheyBeginAndEnd) {
    using Lines = std::vector<std::string>;
    // The steps run on a storage that already holds one issue of action 1. The expected lines and
    // report texts must match in content and in order.
    struct Case {
        const char* name;
        std::function<void(Storage&)> steps;
        Lines expected;
        Lines reports;
    };
    const std::vector<Case> cases = {
        {"a stop announces after withdrawing the stale issues",
         [](Storage& s) {
             s.actionStart({guid(1), {}, false});
             s.actionStop(guid(1));
         },
         {"started 1", "removed 1", "stopped 1"},
         {}},
        {"a run that keeps its issues",
         [](Storage& s) {
             s.actionStart({guid(1), {}, true});
             s.actionStop(guid(1));
         },
         {"started 1", "stopped 1"},
         {}},
        {"inside a batch the stop is announced at once, the withdrawal at the batch's end",
         [](Storage& s) {
             s.removeSeveralIssuesStart();
             s.actionStart({guid(1), {}, false});
             s.actionStop(guid(1));
             s.removeSeveralIssuesStop();
         },
         {"started 1", "stopped 1", "removed 1"},
         {}},
        {"refused stops announce nothing",
         [](Storage& s) {
             s.actionStop(guid(1));
             s.actionStart({guid(2), {}, false});
             s.actionStop(guid(1));
         },
         {"started 2"},
         {"Action was never started.",
          "Action start and stop is out of sync or action type is wrong."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kyr::test::AssertCapture asserts;
        Storage storage;
        // Added outside any run and before the listener is registered. It is what an ordinary run
        // of action 1 finds stale, hence "removed 1", and the report it causes is cleared next.
        storage.addIssue(issue({.action = 1}, objects({1})));
        asserts.clear();
        auto listener = std::make_shared<BoundaryListener>();
        EXPECT_TRUE(storage.registerListener(listener));
        c.steps(storage);
        EXPECT_EQ(listener->lines, c.expected);
        EXPECT_EQ(asserts.descriptions(), c.reports);
    }
}

// The run must be open before its start is announced. Otherwise the listener's report would find
// no running action, cause a report and be withdrawn as stale at the stop.
TEST(StorageRunBoundaryTest, TheStartIsAnnouncedOnceTheRunIsRecorded) {
    const kyr::test::AssertCapture asserts;
    Storage storage;
    auto listener = std::make_shared<BoundaryListener>();
    EXPECT_TRUE(storage.registerListener(listener));
    // A listener that reports at the start of a run reports into that run.
    listener->onStart = [&storage] { storage.addIssue(issue({.action = 1}, objects({1}))); };

    storage.actionStart({guid(1), {}, false});
    listener->onStart = nullptr;
    storage.actionStop(guid(1));

    EXPECT_TRUE(asserts.reports().empty());
    EXPECT_EQ(storage.getAllIssues().size(), 1U) << "recorded with the run, so not withdrawn";
}

// The reports of a listener that died without unregistering come with the
// announcements of change; the runs' boundaries add none.
TEST(StorageRunBoundaryTest, BoundariesReportNoDeadListener) {
    const kyr::test::AssertCapture asserts;
    Storage storage;
    // The only owner is the temporary pointer, so the listener is gone as soon as this statement
    // ends and the storage is left with a dead entry.
    EXPECT_TRUE(storage.registerListener(std::make_shared<BoundaryListener>()));
    // With keep set, the stop makes no withdrawal, so the start and the stop are the only things
    // to announce.
    storage.actionStart({guid(1), {}, true});
    storage.actionStop(guid(1));
    EXPECT_TRUE(asserts.reports().empty());
}

}  // namespace
