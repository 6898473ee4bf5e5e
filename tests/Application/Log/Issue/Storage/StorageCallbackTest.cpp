// Listeners and visitors that call back into the storage while they are
// called, arguments that refer into the storage's own issues, and holders that
// change a stored issue: the storage stays consistent, every change is
// announced once, no list changes under a listener, and (in debug builds) an
// issue found out of the order is reported.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Application/Log/Issue/Broadcaster/ScopedOperations.h"
#include "Application/Log/Issue/Storage/Storage.h"
#include "Platform/KyrAssert/Assert.h"
#include "Support/AssertCapture.h"
#include "Support/IssueBuilders.h"
#include "Support/RecordingStorageListener.h"

namespace {

using kyr::log::issue::ActionStartParams;
using kyr::log::issue::IssueInstance;
using kyr::log::issue::Storage;
using kyr::test::guid;
using kyr::test::issue;
using kyr::test::object;
using kyr::test::objects;
using IssuePtr = std::shared_ptr<IssueInstance>;
using Issues = std::vector<IssuePtr>;

/// Runs a hook of the test's own when an issuesRemoved reaches it, and keeps
/// what each of its calls was handed, both when the call began and when it
/// returned.
class CallingBackListener : public kyr::test::RecordingStorageListener {
public:
    void issuesRemoved(const Issues& issues) override {
        const Issues atStart = issues;
        if (onRemoved) {
            // Once: the hook's own removals come back here too.
            auto hook = std::move(onRemoved);
            onRemoved = nullptr;
            hook();
        }
        handed.push_back({atStart, issues});
        RecordingStorageListener::issuesRemoved(issues);
    }

    struct Handed {
        Issues atStart;
        Issues atReturn;
    };
    std::vector<Handed> handed;
    std::function<void()> onRemoved;
};

class StorageCallbackTest : public ::testing::Test {
protected:
    StorageCallbackTest() {
        EXPECT_TRUE(storage.registerListener(first));
        EXPECT_TRUE(storage.registerListener(second));
    }

    Issues fill(const std::vector<IssueInstance>& values) {
        for (const IssueInstance& value : values) {
            storage.addIssue(value);
        }
        Issues records;
        for (const IssueInstance& value : values) {
            for (const IssuePtr& stored : storage.getAllIssues()) {
                if (*stored == value) {
                    records.push_back(stored);
                }
            }
        }
        first->clear();
        second->clear();
        asserts.clear();
        return records;
    }

    kyr::test::AssertCapture asserts;
    std::shared_ptr<CallingBackListener> first = std::make_shared<CallingBackListener>();
    std::shared_ptr<CallingBackListener> second = std::make_shared<CallingBackListener>();
    Storage storage;
};

TEST_F(StorageCallbackTest, AWithdrawalFromInsideAnAnnouncementIsAnnouncedOnItsOwn) {
    const Issues records = fill({issue({.action = 1}, {}), issue({.action = 2}, {})});
    first->onRemoved = [this] { storage.removeIssuesFromActionAndSystem(guid(2), guid(0)); };

    storage.removeIssuesFromActionAndSystem(guid(1), guid(0));

    // The nested announcement reaches everybody while the first is under way;
    // the list of the first stays as it was for every listener, to the end.
    for (const auto& listener : {first, second}) {
        ASSERT_EQ(listener->handed.size(), 2U);
        EXPECT_EQ(listener->handed[0].atStart, Issues{records[1]});
        EXPECT_EQ(listener->handed[0].atReturn, Issues{records[1]});
        EXPECT_EQ(listener->handed[1].atStart, Issues{records[0]});
        EXPECT_EQ(listener->handed[1].atReturn, Issues{records[0]});
    }
    EXPECT_TRUE(storage.getAllIssues().empty());
    EXPECT_TRUE(asserts.reports().empty());
}

// The listener's batch is still open when the announcement that it was
// opened in returns: what it removed waits for the stop of that batch.
TEST_F(StorageCallbackTest, ABatchOpenedInsideAnAnnouncementKeepsItsRemovalsForItsStop) {
    const Issues records =
        fill({issue({.action = 1}, {}), issue({.action = 2}, {}), issue({.action = 3}, {})});
    first->onRemoved = [this] {
        storage.removeSeveralIssuesStart();
        storage.removeIssuesFromActionAndSystem(guid(2), guid(0));
    };

    storage.removeIssuesFromActionAndSystem(guid(1), guid(0));
    EXPECT_EQ(second->removed(), Issues{records[0]});
    storage.removeIssuesFromActionAndSystem(guid(3), guid(0));
    EXPECT_EQ(second->removed(), Issues{records[0]}) << "the batch is still open";

    storage.removeSeveralIssuesStop();
    for (const auto& listener : {first, second}) {
        ASSERT_EQ(listener->handed.size(), 2U);
        EXPECT_EQ(listener->handed[1].atStart, (Issues{records[1], records[2]}));
    }
    EXPECT_TRUE(storage.getAllIssues().empty());
}

TEST_F(StorageCallbackTest, WhatAFailingListenerLeftUndeliveredGoesAheadOfNewerRemovals) {
    const Issues records =
        fill({issue({.action = 1}, {}), issue({.action = 2}, {}), issue({.action = 3}, {})});
    // The first listener withdraws the second issue, which is announced at
    // once, then fails the announcement it was called with.
    first->onRemoved = [this] {
        storage.removeIssuesFromActionAndSystem(guid(2), guid(0));
        first->failNext(kyr::test::StorageEvent::Kind::IssuesRemoved);
    };

    EXPECT_THROW(storage.removeIssuesFromActionAndSystem(guid(1), guid(0)),
                 kyr::test::ListenerFailure);
    EXPECT_EQ(second->removed(), Issues{records[1]});

    storage.removeIssuesFromActionAndSystem(guid(3), guid(0));
    EXPECT_EQ(second->removed(), (Issues{records[1], records[0], records[2]}));
}

TEST_F(StorageCallbackTest, AStopRemovesTheRunItStoppedWhateverItsListenersStart) {
    fill({issue({.action = 1}, objects({1}))});
    storage.actionStart(ActionStartParams{guid(1), {}, false});
    // Withdrawing the stale issue starts another action's run.
    first->onRemoved = [this] { storage.actionStart(ActionStartParams{guid(2), {}, false}); };

    storage.actionStop(guid(1));
    storage.actionStop(guid(2));
    EXPECT_TRUE(asserts.reports().empty()) << "the run of action 2 was the innermost";
    storage.actionStop(guid(1));
    EXPECT_EQ(asserts.descriptions(), std::vector<std::string>{"Action was never started."});
}

TEST_F(StorageCallbackTest, AStopFromInsideTheWithdrawalOfTheSameStopEndsTheRunOnce) {
    fill({issue({.action = 1}, objects({1}))});
    storage.actionStart(ActionStartParams{guid(1), {}, false});
    first->onRemoved = [this] { storage.actionStop(guid(1)); };

    storage.actionStop(guid(1));

    EXPECT_TRUE(storage.getAllIssues().empty());
    EXPECT_TRUE(asserts.reports().empty()) << "the inner stop found the run still running";
    storage.actionStop(guid(1));
    EXPECT_EQ(asserts.descriptions(), std::vector<std::string>{"Action was never started."});
}

struct VisitCase {
    const char* name;
    std::function<void(Storage&, const kyr::Guid&, std::function<void(const IssueInstance&)>&)>
        visit;
};

TEST_F(StorageCallbackTest, AVisitCoversAtMostWhatWasStoredWhenItBegan) {
    const std::vector<VisitCase> visits = {
        {"by action", [](Storage& s, const kyr::Guid& g,
                         auto& callback) { s.vForEachIssuesWithAction(g, callback); }},
        {"by system instance",
         [](Storage& s, const kyr::Guid& g, auto& callback) {
             s.vForEachIssuesWithSystemInstance(g, callback);
         }},
    };
    for (const VisitCase& visit : visits) {
        SCOPED_TRACE(visit.name);
        const Issues records = fill({issue({.action = 1, .systemInstance = 1}, objects({1})),
                                     issue({.action = 1, .systemInstance = 1}, objects({2})),
                                     issue({.action = 1, .systemInstance = 1}, objects({3}))});

        // A callback that removes an issue still to come: it is passed over.
        std::vector<const IssueInstance*> visited;
        std::function<void(const IssueInstance&)> removing = [&](const IssueInstance& stored) {
            visited.push_back(&stored);
            if (visited.size() == 1) {
                storage.removeIssueInstances({*records[1]});
            }
        };
        visit.visit(storage, guid(1), removing);
        EXPECT_EQ(visited, (std::vector<const IssueInstance*>{records[0].get(), records[2].get()}));

        // A callback that adds issues of the same action and instance: the
        // visit ends with what was there.
        std::size_t calls = 0;
        std::uint32_t next = 10;
        std::function<void(const IssueInstance&)> adding = [&](const IssueInstance&) {
            ++calls;
            storage.addIssue(issue({.action = 1, .systemInstance = 1}, objects({next++})));
        };
        visit.visit(storage, guid(1), adding);
        EXPECT_EQ(calls, 2U);

        // A callback that empties the storage: nothing more is visited.
        calls = 0;
        std::function<void(const IssueInstance&)> emptying = [&](const IssueInstance&) {
            ++calls;
            storage.removeAllIssues();
        };
        visit.visit(storage, guid(1), emptying);
        EXPECT_EQ(calls, 1U);
        EXPECT_TRUE(storage.getAllIssues().empty());
    }
}

// "Delete the first object of this issue": the object is read before the
// operation changes anything, also when it is the entry that goes.
TEST_F(StorageCallbackTest, AnArgumentThatRefersIntoAStoredIssueIsReadFirst) {
    const Issues records =
        fill({issue({.category = 1}, objects({1, 2})), issue({.category = 1}, objects({1, 3})),
              issue({.category = 1}, objects({2, 4}))});
    ASSERT_EQ(storage.getAllIssues().front(), records[0]);

    storage.removeIssuesFromObject(storage.getAllIssues()[0]->associatedObjects[0], std::nullopt);

    EXPECT_EQ(storage.getAllIssues(), (Issues{records[0], records[2], records[1]}));
    EXPECT_EQ(records[0]->associatedObjects, objects({2}));
    EXPECT_EQ(records[1]->associatedObjects, objects({3}));
    EXPECT_EQ(records[2]->associatedObjects, objects({2, 4}));
}

TEST_F(StorageCallbackTest, DebugBuildsReportAStoredIssueWhoseOrderWasChangedInPlace) {
#ifdef NDEBUG
    GTEST_SKIP() << "release builds do not look";
#else
    const std::vector<std::string> outOfPlace = {
        "Stored issue is out of the issue order: a field of the order was changed in place."};
    const Issues records = fill({issue({}, {}, "a"), issue({}, {}, "b"), issue({}, {}, "c")});
    // The middle one now orders after the last one: it is still found (it is
    // the root of the tree), but not between its neighbours.
    records[1]->message.text = "d";

    storage.updateIssuesReadState({records[1]}, true);
    EXPECT_EQ(asserts.descriptions(), outOfPlace);
    EXPECT_EQ(asserts.reports().front().functionName,
              "kyr::log::issue::Storage::updateIssuesReadState");
    asserts.clear();

    storage.removeIssueInstances({*records[1]});
    EXPECT_EQ(asserts.descriptions(), outOfPlace);
    EXPECT_EQ(asserts.reports().front().functionName,
              "kyr::log::issue::Storage::removeIssueInstances");
#endif
}

// A holder that empties a stored issue's object list in place leaves an index
// that finds other issues still, and that never reads past the list.
TEST_F(StorageCallbackTest, AnObjectListEmptiedInPlaceLeavesTheOtherIssuesFound) {
    const Issues records = fill({issue({}, objects({1, 2}), "a"), issue({}, objects({2, 3}), "b")});
    records[0]->associatedObjects.clear();

    storage.addIssue(issue({}, objects({1, 3}), "c"));
    const Issues third = storage.getIssuesOfObject(kyr::test::object(3));
    ASSERT_EQ(third.size(), 2U);
    EXPECT_NE(std::find(third.begin(), third.end(), records[1]), third.end());
    storage.removeIssuesFromObject(kyr::test::object(2), std::nullopt);
    EXPECT_EQ(storage.getIssuesOfObject(kyr::test::object(3)).size(), 2U);
    storage.removeAllIssues();
    EXPECT_TRUE(storage.getAllIssues().empty());
}

// A shortened issue that a listener of the removal takes out is no news of a
// shortened issue any more.
TEST_F(StorageCallbackTest, AShortenedIssueTakenOutByAListenerOfTheRemovalIsNotListed) {
    const Issues records = fill({issue({}, objects({1})), issue({}, objects({1, 2}), "a"),
                                 issue({}, objects({1, 3}), "b")});
    first->recordObjectsChanged();
    second->recordObjectsChanged();
    first->onRemoved = [this, &records] { storage.removeIssueInstances({*records[1]}); };

    storage.removeIssuesFromObject(kyr::test::object(1), std::nullopt);

    const std::vector<kyr::test::StorageEvent>& heard = second->events();
    ASSERT_EQ(heard.size(), 3U);
    EXPECT_EQ(heard[0].issues, Issues{records[1]});  // the listener's removal, on its own
    EXPECT_EQ(heard[1].issues, Issues{records[0]});
    EXPECT_EQ(heard[2].kind, kyr::test::StorageEvent::Kind::IssuesObjectsChanged);
    EXPECT_EQ(heard[2].issues, Issues{records[2]});
}

// --- the assertion handler calling back ------------------------------------------

/// What a listener was told, kept as a set: an issue announced as added is
/// stored until it is announced as removed. Notes the first announcement that
/// contradicts what it was told before.
class MirrorListener : public kyr::log::issue::StorageListenerInterface {
public:
    void issueAdded(const IssuePtr& issue, bool alreadyStored) override {
        if (!alreadyStored && !told.insert(issue).second) {
            contradiction = "added twice";
        }
    }
    void issuesRemoved(const Issues& issues) override {
        for (const IssuePtr& issue : issues) {
            if (told.erase(issue) == 0) {
                contradiction = "removed without being added";
            }
        }
    }
    void issuesReadStateUpdated(const Issues& issues, bool) override {
        for (const IssuePtr& issue : issues) {
            if (told.count(issue) == 0) {
                contradiction = "read state of an issue not stored";
            }
        }
    }
    std::set<IssuePtr> told;
    std::string contradiction;
};

/// Runs a hook of the test's own when the first issueAdded reaches it.
class AddedHookListener : public kyr::test::RecordingStorageListener {
public:
    void issueAdded(const IssuePtr& issue, bool alreadyStored) override {
        RecordingStorageListener::issueAdded(issue, alreadyStored);
        if (onAdded) {
            std::exchange(onAdded, nullptr)();
        }
    }

    std::function<void()> onAdded;
};

// The storage leaves out the announcement of a repeated report when nobody
// listens, so a listener count that an empty weak_ptr had lowered would keep
// it from a listener that is still registered.
TEST(StorageListenerListTest, AnEmptyListenerUnregisteredDuringAnAnnouncementTakesNothingAway) {
    const kyr::test::AssertCapture asserts;  // reports of no running action, not looked at
    Storage storage;
    const auto leaving = std::make_shared<AddedHookListener>();
    const auto staying = std::make_shared<kyr::test::RecordingStorageListener>();
    ASSERT_TRUE(storage.registerListener(leaving));
    ASSERT_TRUE(storage.registerListener(staying));
    leaving->onAdded = [&] {
        EXPECT_TRUE(storage.unregisterListener(leaving));
        EXPECT_FALSE(storage.unregisterListener({}));
    };
    const IssueInstance reported = issue({.category = 2}, objects({3}));

    storage.addIssue(reported);
    EXPECT_EQ(storage.listenerCount(), 1U);
    storage.addIssue(reported);

    using Kind = kyr::test::StorageEvent::Kind;
    ASSERT_EQ(staying->events().size(), 2U);
    EXPECT_EQ(staying->events()[0].kind, Kind::IssueAdded);
    EXPECT_FALSE(staying->events()[0].flag);
    EXPECT_EQ(staying->events()[1].kind, Kind::IssueAdded);
    EXPECT_TRUE(staying->events()[1].flag) << "the repeated report, announced as already stored";
    EXPECT_EQ(leaving->events().size(), 1U);
}

class HandlerFailure : public std::runtime_error {
public:
    HandlerFailure() : std::runtime_error("the assertion handler failed") {}
};

// A host that shows the library's reports as issues calls back into the
// storage from its assertion handler, while the report is raised inside an
// operation, and may throw. The operation goes on from what the handler left,
// or fails as a whole, and what listeners were told stays true.
TEST(StorageAssertHandlerTest, AHandlerThatCallsBackLeavesWhatListenersWereToldTrue) {
    const IssueInstance reported = issue({.action = 1}, objects({1}), "reported");
    const IssueInstance other = issue({.action = 1}, objects({2}), "other");
    const IssueInstance unrelated = issue({.action = 2}, objects({3}), "unrelated");
    const struct {
        const char* what;
        std::function<void(Storage&)> callBack;
    } callBacks[] = {
        {"nothing", [](Storage&) {}},
        {"removes all", [](Storage& s) { s.removeAllIssues(); }},
        {"removes the object", [](Storage& s) { s.removeIssuesFromObject(object(1), {}); }},
        {"starts the run",
         [](Storage& s) {
             s.actionStart(ActionStartParams{guid(1), {}, false});
         }},
        {"stops the run", [](Storage& s) { s.actionStop(guid(1)); }},
        {"adds the issue", [&](Storage& s) { s.addIssue(reported); }},
        {"adds another", [&](Storage& s) { s.addIssue(other); }},
        {"marks all read", [](Storage& s) { s.updateIssuesReadState(s.getAllIssues(), true); }},
    };
    // The two reports that an addIssue raises: an issue of no running action,
    // and a repeated report in one run.
    for (const bool inRun : {false, true}) {
        for (const auto& callBack : callBacks) {
            for (const bool throws : {false, true}) {
                SCOPED_TRACE(std::string(inRun ? "repeated report, " : "no run, ") + callBack.what +
                             (throws ? ", then throws" : ""));
                kyr::test::AssertCapture asserts;
                Storage storage;
                const auto mirror = std::make_shared<MirrorListener>();
                EXPECT_TRUE(storage.registerListener(mirror));
                storage.addIssue(unrelated);
                if (inRun) {
                    storage.actionStart(ActionStartParams{guid(1), {}, true});
                    storage.addIssue(reported);
                }
                bool calledBack = false;
                kyr::assert::Assert::setHandler([&](const kyr::assert::AssertInfo&) {
                    if (calledBack) {
                        return;  // the call-back's own reports
                    }
                    calledBack = true;
                    callBack.callBack(storage);
                    if (throws) {
                        throw HandlerFailure();
                    }
                });

                if (throws) {
                    EXPECT_THROW(storage.addIssue(reported), HandlerFailure);
                } else {
                    storage.addIssue(reported);
                }

                EXPECT_TRUE(calledBack);
                EXPECT_EQ(mirror->contradiction, "");
                const Issues stored = storage.getAllIssues();
                EXPECT_EQ(std::set<IssuePtr>(stored.begin(), stored.end()), mirror->told);
                if (!throws) {
                    // Reported, so stored, whatever the handler did before.
                    EXPECT_TRUE(std::any_of(stored.begin(), stored.end(),
                                            [&](const IssuePtr& p) { return *p == reported; }));
                }
            }
        }
    }
}

// A start whose announcement fails leaves no run behind: a guard whose opening
// call threw has nothing to stop, and the enclosing run still stops in sync.
TEST(StorageAssertHandlerTest, AStartWhoseAnnouncementThrowsLeavesNoRun) {
    class FailingStart : public kyr::test::RecordingStorageListener {
    public:
        void actionStarted(const ActionStartParams& params) override {
            if (params.actionGuid == guid(2)) {
                throw kyr::test::ListenerFailure();
            }
        }
    };
    kyr::test::AssertCapture asserts;
    Storage storage;
    const auto listener = std::make_shared<FailingStart>();
    EXPECT_TRUE(storage.registerListener(listener));
    storage.addIssue(issue({.action = 1}, objects({1})));
    storage.actionStart(ActionStartParams{guid(1), {}, false});
    asserts.clear();

    EXPECT_THROW(kyr::log::issue::ScopedActionRun(storage, ActionStartParams{guid(2), {}, false}),
                 kyr::test::ListenerFailure);
    // An issue of the failed run's action has no run to go to.
    storage.addIssue(issue({.action = 2}, objects({2})));
    ASSERT_EQ(asserts.descriptions(),
              std::vector<std::string>{"No currently active action related to issue"});
    asserts.clear();

    storage.actionStop(guid(1));
    EXPECT_TRUE(asserts.reports().empty());
    EXPECT_EQ(listener->removed().size(), 1U);  // the run of action 1 withdrew its issue
}

}  // namespace
