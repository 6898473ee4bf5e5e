// Listeners and visitors that call back into the storage while they are
// called, arguments that refer into the storage's own issues, and holders that
// change a stored issue: the storage stays consistent, every change is
// announced once, no list changes under a listener, and (in debug builds) an
// issue found out of the order is reported.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Application/Log/Issue/Storage/Storage.h"
#include "Support/AssertCapture.h"
#include "Support/IssueBuilders.h"
#include "Support/RecordingStorageListener.h"

namespace {

using kyr::log::issue::ActionStartParams;
using kyr::log::issue::IssueInstance;
using kyr::log::issue::Storage;
using kyr::test::guid;
using kyr::test::issue;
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
        storage.registerListener(first);
        storage.registerListener(second);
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

}  // namespace
