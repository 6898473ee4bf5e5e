// Fails each allocation of a storage operation in turn, through a replaced
// global operator new, and checks that a failed operation leaves the storage as
// it was and announces nothing: no change that no listener hears of.
//
// Not run on Windows: there a replaced operator new reaches only the
// executable's own allocations, not those made inside the library's DLL, so
// no allocation of a storage operation would fail.

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "Application/Log/Issue/Storage/Storage.h"
#include "Support/AssertCapture.h"
#include "Support/IssueBuilders.h"
#include "Support/RecordingStorageListener.h"
#include "Support/ReplacedOperatorNew.h"

namespace {

using kyr::log::issue::ActionStartParams;
using kyr::log::issue::IssueInstance;
using kyr::log::issue::ObjectIdentifier;
using kyr::log::issue::Storage;
using kyr::test::guid;
using kyr::test::issue;
using kyr::test::objects;
using Kind = kyr::test::StorageEvent::Kind;
using IssuePtr = std::shared_ptr<IssueInstance>;
using Issues = std::vector<IssuePtr>;

/// Allocations made while it lives are never failed.
class Unfailing {
public:
    Unfailing() : previous_(kyr::test::replacedNew::watching) {
        kyr::test::replacedNew::watching = false;
    }
    ~Unfailing() { kyr::test::replacedNew::watching = previous_; }
    Unfailing(const Unfailing&) = delete;
    Unfailing& operator=(const Unfailing&) = delete;

private:
    bool previous_;
};

/// Records like its base; its own allocations are not the operation's.
class UnfailingRecorder : public kyr::test::RecordingStorageListener {
public:
    void issueAdded(const IssuePtr& issue, bool alreadyStored) override {
        const Unfailing unfailing;
        RecordingStorageListener::issueAdded(issue, alreadyStored);
    }
    void issuesRemoved(const Issues& issues) override {
        const Unfailing unfailing;
        RecordingStorageListener::issuesRemoved(issues);
    }
    void issuesReadStateUpdated(const Issues& issues, bool isRead) override {
        const Unfailing unfailing;
        RecordingStorageListener::issuesReadStateUpdated(issues, isRead);
    }
};

struct Scene {
    std::shared_ptr<UnfailingRecorder> listener = std::make_shared<UnfailingRecorder>();
    std::unique_ptr<Storage> storage = std::make_unique<Storage>();
    Issues records;  // as the set-up leaves them, in set order

    void fill(const std::vector<IssueInstance>& issues) {
        for (const IssueInstance& value : issues) {
            storage->addIssue(value);
        }
        records = storage->getAllIssues();
    }
};

/// What a listener could tell apart: which records, with which objects and flags.
struct Seen {
    IssuePtr record;
    std::vector<ObjectIdentifier> objects;
    bool isRead;

    friend bool operator==(const Seen& a, const Seen& b) {
        return a.record == b.record && a.objects == b.objects && a.isRead == b.isRead;
    }
};

std::vector<Seen> seen(const Storage& storage) {
    std::vector<Seen> result;
    for (const IssuePtr& record : storage.getAllIssues()) {
        result.push_back({record, record->associatedObjects, record->isRead});
    }
    return result;
}

/// Whether the storage's kept counts of everything agree with its issues.
bool countsAgree(const Storage& storage) {
    kyr::log::issue::IssueCounts expected;
    for (const IssuePtr& record : storage.getAllIssues()) {
        ++expected.total;
        expected.unread += record->isRead ? 0 : 1;
        ++expected.byType[record->category->type];
        ++expected.byPriority[record->message.priority];
    }
    const kyr::log::issue::IssueCounts counted = storage.countIssues();
    return counted.total == expected.total && counted.unread == expected.unread &&
           counted.byType == expected.byType && counted.byPriority == expected.byPriority;
}

struct Case {
    const char* name;
    std::function<void(Scene&)> setUp;
    std::function<void(Scene&)> operation;
    std::function<void(Scene&)> afterSuccess;
    /// Further checks after a failure, e.g. of what an open batch still holds.
    std::function<void(Scene&)> afterFailure;
    /// The operation cannot do without memory (a new record, a list to fill).
    bool mustAllocate = false;
};

void failEachAllocationInTurn(const Case& c) {
    SCOPED_TRACE(c.name);
    // The set-ups report issues of actions that do not run; keep that quiet.
    const kyr::test::AssertCapture asserts;
    for (std::size_t failAt = 1;; ++failAt) {
        SCOPED_TRACE("failing allocation " + std::to_string(failAt));
        Scene scene;
        EXPECT_TRUE(scene.storage->registerListener(scene.listener));
        c.setUp(scene);
        scene.listener->clear();
        const std::vector<Seen> before = seen(*scene.storage);

        bool failed = false;
        kyr::test::replacedNew::count = 0;
        kyr::test::replacedNew::failAt = failAt;
        kyr::test::replacedNew::watching = true;
        try {
            c.operation(scene);
        } catch (const std::bad_alloc&) {
            failed = true;
        }
        kyr::test::replacedNew::watching = false;

        if (!failed) {
            if (c.mustAllocate) {
                EXPECT_GT(failAt, 1U) << "no allocation was failed";
            }
            EXPECT_TRUE(countsAgree(*scene.storage));
            c.afterSuccess(scene);
            scene.storage->unregisterListener(scene.listener);
            return;
        }
        EXPECT_TRUE(seen(*scene.storage) == before) << "the storage changed";
        EXPECT_TRUE(countsAgree(*scene.storage)) << "the counts changed";
        EXPECT_TRUE(scene.listener->events().empty()) << "a failed operation announced";
        if (c.afterFailure) {
            c.afterFailure(scene);
        }
        scene.storage->unregisterListener(scene.listener);
        ASSERT_LT(failAt, 10000U);
    }
}

IssueInstance bulky(std::uint32_t action, std::initializer_list<std::uint32_t> objectNumbers) {
    IssueInstance value = issue({.action = action}, objects(objectNumbers),
                                "a text too long for any small-string buffer");
    value.message.callbacks = {{"a callback name longer than a small buffer", [] {}}};
    return value;
}

// --- adding ---------------------------------------------------------------------

TEST(StorageAllocationTest, AddingIsUndoneWhenItsActionCannotRecordIt) {
    const IssueInstance fresh = bulky(1, {7, 8});
    failEachAllocationInTurn({
        "a new issue with its running action",
        [](Scene& s) {
            s.storage->actionStart(ActionStartParams{guid(1), {}, false});
            s.fill({bulky(1, {1})});
        },
        [&fresh](Scene& s) { s.storage->addIssue(fresh); },
        [&fresh](Scene& s) {
            ASSERT_EQ(s.storage->getAllIssues().size(), 2U);
            ASSERT_EQ(s.listener->events().size(), 1U);
            EXPECT_FALSE(s.listener->events().front().flag);
            EXPECT_EQ(*s.listener->events().front().issues.front(), fresh);
            s.storage->actionStop(guid(1));
            EXPECT_EQ(s.storage->getAllIssues().size(), 2U) << "both recorded with the run";
        },
        // The failed report never reached the run: at the stop only the issue
        // reported before stays.
        [](Scene& s) {
            s.storage->actionStop(guid(1));
            EXPECT_EQ(s.storage->getAllIssues(), s.records);
        },
        true,
    });
}

TEST(StorageAllocationTest, AFailedRepeatLeavesTheStoredIssueAlone) {
    const IssueInstance value = bulky(1, {3});
    failEachAllocationInTurn({
        "an equivalent issue with its running action",
        [&value](Scene& s) {
            s.fill({value});
            s.storage->actionStart(ActionStartParams{guid(1), {}, false});
        },
        [&value](Scene& s) { s.storage->addIssue(value); },
        [](Scene& s) {
            ASSERT_EQ(s.listener->events().size(), 1U);
            EXPECT_TRUE(s.listener->events().front().flag);
            s.storage->actionStop(guid(1));
            EXPECT_EQ(s.storage->getAllIssues(), s.records) << "recorded with the run";
        },
        {},
        true,
    });
}

// A report that failed for lack of memory never reached the run: reported
// again, the issue is new to it (no report of a repeat, nothing read of what
// the failure destroyed), is announced as added, and stays at the stop, which
// withdraws just what the run did not report.
TEST(StorageAllocationTest, AReportThatFailedIsNewToTheRunWhenRetried) {
    const IssueInstance fresh = bulky(1, {7, 8});
    const auto retry = [&fresh](Scene& s) {
        const kyr::test::AssertCapture retried;
        s.storage->addIssue(fresh);
        EXPECT_TRUE(retried.reports().empty()) << "the run took the retry for a repeat";
        ASSERT_EQ(s.listener->events().size(), 1U);
        EXPECT_FALSE(s.listener->events().front().flag) << "announced as stored already";
        ASSERT_EQ(s.storage->getAllIssues().size(), 3U);
        s.listener->clear();
        s.storage->actionStop(guid(1));
        EXPECT_EQ(s.listener->removed(), Issues{s.records[1]});
        EXPECT_EQ(s.storage->getAllIssues().size(), 2U);
        EXPECT_TRUE(retried.reports().empty());
    };
    failEachAllocationInTurn({
        "a new issue with its running action",
        [](Scene& s) {
            s.fill({bulky(1, {1}), bulky(1, {2})});
            s.storage->actionStart(ActionStartParams{guid(1), {}, false});
            s.storage->addIssue(*s.records[0]);
        },
        [&fresh](Scene& s) { s.storage->addIssue(fresh); },
        [](Scene&) {},
        retry,
        true,
    });
    failEachAllocationInTurn({
        "a new issue with a run nested in a run of the same action",
        [](Scene& s) {
            s.fill({bulky(1, {1}), bulky(1, {2})});
            s.storage->actionStart(ActionStartParams{guid(1), {}, false});
            s.storage->addIssue(*s.records[0]);
            s.storage->actionStart(ActionStartParams{guid(1), {}, false});
            s.storage->addIssue(*s.records[0]);
        },
        [&fresh](Scene& s) { s.storage->addIssue(fresh); },
        [](Scene&) {},
        [&retry, &fresh](Scene& s) {
            retry(s);
            // The outer run reported the first issue only.
            s.listener->clear();
            s.storage->actionStop(guid(1));
            ASSERT_EQ(s.listener->removed().size(), 1U);
            EXPECT_EQ(*s.listener->removed().front(), fresh);
            EXPECT_EQ(s.storage->getAllIssues(), Issues{s.records[0]});
        },
        true,
    });
}

// The ninth distinct object, system instance and run record each outgrow the
// room that eight left: the indexes of the storage and of the run have to grow
// while the issue is added, and a failure there must leave them all in step.
TEST(StorageAllocationTest, AnIssueThatOutgrowsEveryIndexIsAddedWholeOrNotAtAll) {
    // The ninth is also the first of its type and priority, which the counts
    // have no key for yet.
    const auto numbered = [](std::uint32_t n) {
        const bool ninth = n == 9;
        return issue({.action = 1, .systemInstance = 300 + n, .type = ninth ? 3 : 1},
                     objects({100 + n, 200 + n}), "a text too long for any small-string buffer", 1,
                     ninth ? 1 : 0);
    };
    const IssueInstance ninth = numbered(9);
    failEachAllocationInTurn({
        "a ninth issue with new objects, a new system instance, in a run",
        [&numbered](Scene& s) {
            s.storage->actionStart(ActionStartParams{guid(1), {}, false});
            std::vector<IssueInstance> eight;
            for (std::uint32_t n = 1; n <= 8; ++n) {
                eight.push_back(numbered(n));
            }
            s.fill(eight);
        },
        [&ninth](Scene& s) { s.storage->addIssue(ninth); },
        [](Scene& s) {
            const IssuePtr added = s.listener->events().front().issues.front();
            s.listener->clear();
            s.storage->removeIssuesFromObject(kyr::test::object(109), std::nullopt);
            EXPECT_EQ(added->associatedObjects, objects({209}));
            s.storage->removeIssuesFromSystemInstance(guid(309));
            EXPECT_EQ(s.listener->removed(), Issues{added});
            s.storage->actionStop(guid(1));
            EXPECT_EQ(s.storage->getAllIssues(), s.records) << "all eight recorded with the run";
        },
        // Nothing of the ninth issue is left in any index: neither its objects
        // nor its system instance lead anywhere, and the run knows only eight.
        [](Scene& s) {
            s.storage->removeIssuesFromObject(kyr::test::object(109), std::nullopt);
            s.storage->removeIssuesFromSystemInstance(guid(309));
            EXPECT_TRUE(s.listener->events().empty());
            s.storage->removeIssuesFromObject(kyr::test::object(104), std::nullopt);
            s.storage->removeIssuesFromSystemInstance(guid(304));
            EXPECT_EQ(s.listener->removed(), Issues{s.records[3]});
            s.listener->clear();
            s.storage->actionStop(guid(1));
            EXPECT_TRUE(s.listener->events().empty()) << "the seven others were recorded";
        },
        true,
    });
}

// --- read state -------------------------------------------------------------------

TEST(StorageAllocationTest, ReadStateChangesNothingItCannotAnnounce) {
    failEachAllocationInTurn({
        "three issues marked read",
        [](Scene& s) {
            s.fill({bulky(1, {1}), bulky(1, {2}), bulky(1, {3})});
        },
        [](Scene& s) {
            s.storage->updateIssuesReadState({s.records[2], s.records[0], s.records[1]}, true);
        },
        [](Scene& s) {
            ASSERT_EQ(s.listener->events().size(), 1U);
            EXPECT_EQ(s.listener->events().front().issues,
                      (Issues{s.records[2], s.records[0], s.records[1]}));
            for (const IssuePtr& record : s.records) {
                EXPECT_TRUE(record->isRead);
            }
        },
        {},
        true,
    });
}

// --- removals -----------------------------------------------------------------------

// A batch is open with one issue pending, and issues added since: a failed
// removal must neither lose nor duplicate what the stop announces.
void openBatchWithOnePending(Scene& s) {
    s.fill({issue({.action = 1}, objects({1})), issue({.action = 1}, objects({1, 2})),
            issue({.action = 2}, objects({1})), issue({.action = 3}, {})});
    s.storage->removeSeveralIssuesStart();
    s.storage->removeIssuesFromActionAndSystem(guid(3), guid(0));
    for (std::uint32_t n = 10; n < 20; ++n) {
        s.storage->addIssue(issue({.action = 4}, objects({n})));
    }
}

void expectTheStopAnnounces(Scene& s, const Issues& expected) {
    s.listener->clear();
    s.storage->removeSeveralIssuesStop();
    ASSERT_EQ(s.listener->events().size(), 1U);
    EXPECT_EQ(s.listener->events().front().issues, expected);
}

TEST(StorageAllocationTest, ARemovalThatFailsTakesNothingOut) {
    const std::vector<Case> cases = {
        {"by predicate, in a batch", openBatchWithOnePending,
         [](Scene& s) { s.storage->removeIssuesFromActionAndSystem(guid(1), guid(0)); },
         [](Scene& s) {
             expectTheStopAnnounces(s, {s.records[3], s.records[0], s.records[1]});
         },
         [](Scene& s) { expectTheStopAnnounces(s, {s.records[3]}); }},
        {"by system instance, in a batch", openBatchWithOnePending,
         [](Scene& s) { s.storage->removeIssuesFromSystemInstance(guid(0)); },
         [](Scene& s) {
             s.listener->clear();
             s.storage->removeSeveralIssuesStop();
             ASSERT_EQ(s.listener->events().size(), 1U);
             EXPECT_EQ(s.listener->events().front().issues.size(), 14U);
             EXPECT_EQ(s.listener->events().front().issues.front(), s.records[3]);
             EXPECT_TRUE(s.storage->getAllIssues().empty());
         },
         [](Scene& s) { expectTheStopAnnounces(s, {s.records[3]}); }},
        {"by model object, shortening one issue, in a batch", openBatchWithOnePending,
         [](Scene& s) { s.storage->removeIssuesFromObject(kyr::test::object(1), std::nullopt); },
         [](Scene& s) {
             EXPECT_EQ(s.records[1]->associatedObjects, objects({2}));
             expectTheStopAnnounces(s, {s.records[3], s.records[0], s.records[2]});
         },
         [](Scene& s) { expectTheStopAnnounces(s, {s.records[3]}); }},
        {"by model object, with a collision",
         [](Scene& s) {
             s.fill({issue({.category = 1}, objects({1, 2})), issue({.category = 1}, objects({2})),
                     issue({.category = 2}, objects({1}))});
         },
         [](Scene& s) { s.storage->removeIssuesFromObject(kyr::test::object(1), std::nullopt); },
         [](Scene& s) {
             EXPECT_EQ(s.listener->removed(), (Issues{s.records[2], s.records[0]}));
             EXPECT_EQ(s.storage->getAllIssues(), Issues{s.records[1]});
         },
         {}},
        {"by value, in a batch", openBatchWithOnePending,
         [](Scene& s) {
             s.storage->removeIssueInstances({*s.records[2], *s.records[0]});
         },
         [](Scene& s) {
             expectTheStopAnnounces(s, {s.records[3], s.records[2], s.records[0]});
         },
         [](Scene& s) { expectTheStopAnnounces(s, {s.records[3]}); }},
        {"everything, in a batch", openBatchWithOnePending,
         [](Scene& s) { s.storage->removeAllIssues(); },
         [](Scene& s) {
             s.listener->clear();
             s.storage->removeSeveralIssuesStop();
             ASSERT_EQ(s.listener->events().size(), 1U);
             EXPECT_EQ(s.listener->events().front().issues.size(), 14U);
             EXPECT_EQ(s.listener->events().front().issues.front(), s.records[3]);
         },
         [](Scene& s) { expectTheStopAnnounces(s, {s.records[3]}); }},
    };
    for (const Case& c : cases) {
        failEachAllocationInTurn(c);
    }
}

// The stale issues are gathered before anything is withdrawn; when that fails
// the run stays on the stack and can still be stopped.
TEST(StorageAllocationTest, AFailedStopKeepsTheRunRunning) {
    failEachAllocationInTurn({
        "a stop withdrawing the issues not reported again",
        [](Scene& s) {
            s.fill({bulky(1, {1}), bulky(1, {2}), bulky(1, {3})});
            s.storage->actionStart(ActionStartParams{guid(1), {}, false});
            s.storage->addIssue(*s.records[1]);
        },
        [](Scene& s) { s.storage->actionStop(guid(1)); },
        [](Scene& s) {
            EXPECT_EQ(s.listener->removed(), (Issues{s.records[0], s.records[2]}));
            EXPECT_EQ(s.storage->getAllIssues(), Issues{s.records[1]});
        },
        [](Scene& s) {
            const kyr::test::AssertCapture asserts;
            s.storage->actionStop(guid(1));
            EXPECT_TRUE(asserts.reports().empty());
            EXPECT_EQ(s.listener->removed(), (Issues{s.records[0], s.records[2]}));
        },
        true,
    });
}

// What a run has reported stays its record when that fails: a nested start
// that cannot keep the outer run's records starts nothing, and a removal by
// object that cannot keep what a shortened issue was reported as shortens
// nothing. The outer run's stop then withdraws just what it did not report.
TEST(StorageAllocationTest, AFailureLeavesTheRunsRecordsAsTheyWere) {
    const auto reportedOneOfThree = [](Scene& s) {
        s.fill({bulky(1, {1, 2}), bulky(1, {3}), bulky(1, {4})});
        s.storage->actionStart(ActionStartParams{guid(1), {}, false});
        s.storage->addIssue(*s.records[0]);
        s.storage->addIssue(*s.records[1]);
        s.listener->clear();
    };
    const auto stopWithdrawsTheUnreported = [](Scene& s) {
        s.storage->actionStop(guid(1));
        EXPECT_EQ(s.listener->removed(), Issues{s.records[2]});
        EXPECT_EQ(s.storage->getAllIssues(), (Issues{s.records[0], s.records[1]}));
    };
    failEachAllocationInTurn({
        "a run nested in a run of the same action",
        reportedOneOfThree,
        [](Scene& s) {
            s.storage->actionStart(ActionStartParams{guid(1), {}, false});
        },
        [](Scene& s) {
            const kyr::test::AssertCapture asserts;
            s.storage->addIssue(*s.records[0]);
            s.storage->addIssue(*s.records[2]);
            s.storage->actionStop(guid(1));
            EXPECT_EQ(s.listener->removed(), Issues{s.records[1]});
            s.listener->clear();
            s.storage->actionStop(guid(1));
            EXPECT_EQ(s.listener->removed(), Issues{s.records[2]})
                << "the outer run reported the first issue, not the last";
            EXPECT_TRUE(asserts.reports().empty());
        },
        stopWithdrawsTheUnreported,
        true,
    });
    failEachAllocationInTurn({
        "a removal by object that shortens a reported issue",
        reportedOneOfThree,
        [](Scene& s) { s.storage->removeIssuesFromObject(objects({1})[0], std::nullopt); },
        [](Scene& s) {
            ASSERT_EQ(s.records[0]->associatedObjects, objects({2}));
            s.listener->clear();
            s.storage->actionStop(guid(1));
            EXPECT_EQ(s.storage->getAllIssues(), Issues{s.records[1]})
                << "the shortened issue was reported with its longer list";
        },
        stopWithdrawsTheUnreported,
        true,
    });
}

// Both the stack and the table of innermost runs take a new run, or neither.
TEST(StorageAllocationTest, AFailedStartStartsNoRun) {
    failEachAllocationInTurn({
        "a run of a second action on top of a first",
        [](Scene& s) {
            s.storage->actionStart(ActionStartParams{guid(1), {}, false});
            s.fill({bulky(1, {1})});
        },
        [](Scene& s) {
            s.storage->actionStart(ActionStartParams{guid(2), {}, false});
        },
        [](Scene& s) {
            const kyr::test::AssertCapture asserts;
            s.storage->addIssue(bulky(2, {2}));
            s.storage->actionStop(guid(2));
            s.storage->actionStop(guid(1));
            EXPECT_TRUE(asserts.reports().empty());
            EXPECT_EQ(s.storage->getAllIssues().size(), 2U) << "each run recorded its issue";
        },
        [](Scene& s) {
            const kyr::test::AssertCapture asserts;
            s.storage->addIssue(bulky(2, {2}));
            EXPECT_EQ(asserts.reports().size(), 1U) << "no run of action 2";
            s.storage->actionStop(guid(2));
            EXPECT_EQ(asserts.reports().size(), 2U) << "the innermost run is of action 1";
            s.storage->actionStop(guid(1));
            EXPECT_EQ(asserts.reports().size(), 2U);
            EXPECT_TRUE(s.listener->removed().empty()) << "the run of action 1 recorded its issue";
        },
        true,
    });
}

}  // namespace
