/*
 * Drives Actions, which keeps a stack of running actions, against a fake read side and a recording
 * listener. A start pushes a run, an added issue is recorded in the innermost run of its action,
 * and a stop walks the stored issues of that action and hands those the run did not record to the
 * listener in one call. Starts and stops must nest; misuse appears as captured assert reports, so
 * tests check capture beside the withdrawals. A withdrawal does not remove anything from the fake
 * storage, so a later stop meets the same issues again.
 */
#include "Application/Log/Issue/Storage/Actions/Actions.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Application/Log/Issue/Storage/IssueCollectCriteria.h"
#include "Support/AssertCapture.h"
#include "Support/IssueBuilders.h"

namespace {

using kyr::log::issue::Actions;
using kyr::log::issue::ActionStartParams;
using kyr::log::issue::Category;
using kyr::log::issue::IssueCollectCriteria;
using kyr::log::issue::IssueInstance;
using kyr::log::issue::ObjectIdentifier;
using kyr::test::guid;
using kyr::test::issue;

// A read side over a plain list, standing in for a storage: it visits its
// issues of an action in list order and counts the walks.
class FakeStorage : public kyr::log::issue::StorageInterface {
public:
    std::vector<IssueInstance> issues;
    // Handed over by every walk after the issues of the action: a host's
    // storage may hold issues without a category.
    std::vector<IssueInstance> uncategorised;
    // Lets a test tell a stop that found nothing stale, which walks once, from a stop that never
    // consulted the storage.
    int walks = 0;

    std::vector<std::shared_ptr<IssueInstance>> getAllIssues() const override { return {}; }
    std::vector<std::shared_ptr<IssueInstance>> getIssuesSatisfyingCriteria(
        const IssueCollectCriteria&) const override {
        return {};
    }
    void vForEachIssuesWithAction(const kyr::Guid& action,
                                  std::function<void(const IssueInstance&)>& callback) override {
        ++walks;
        for (const auto& stored : issues) {
            // Reads the action through the category, so an issue without one must go into
            // uncategorised and not into issues.
            if (stored.category->actionGuid == action) {
                callback(stored);
            }
        }
        for (const auto& stored : uncategorised) {
            callback(stored);
        }
    }
    void vForEachIssuesWithSystemInstance(const kyr::Guid&,
                                          std::function<void(const IssueInstance&)>&) override {}
    void updateIssuesReadState(const std::vector<std::shared_ptr<IssueInstance>>&, bool) override {}
};

// Records every withdrawal by value; fails the test on any other operation.
class WithdrawalRecorder : public kyr::log::issue::ListenerInterface {
public:
    std::vector<std::vector<std::string>> withdrawals;  // texts, per call

    void removeIssueInstances(const std::vector<IssueInstance>& issues) override {
        std::vector<std::string> texts;
        for (const auto& i : issues) {
            texts.push_back(i.message.text);
        }
        // An empty list is recorded as well, so a call that withdrew nothing differs from no call
        // at all.
        withdrawals.push_back(texts);
    }
    // ADD_FAILURE marks the test as failed without ending it, so an unexpected call shows up along
    // with the later checks.
    void addIssue(const IssueInstance&) override { ADD_FAILURE(); }
    void removeIssuesFromActionAndSystem(const kyr::Guid&, const kyr::Guid&) override {
        ADD_FAILURE();
    }
    void removeIssuesFromSystemInstance(const kyr::Guid&) override { ADD_FAILURE(); }
    void removeIssuesFromObject(const ObjectIdentifier&, const std::optional<kyr::Guid>&) override {
        ADD_FAILURE();
    }
    void removeIssuesFromCategory(const Category&) override { ADD_FAILURE(); }
    void removeIssue(const Category&, const std::vector<ObjectIdentifier>&) override {
        ADD_FAILURE();
    }
    void removeAllIssues() override { ADD_FAILURE(); }
    void actionStart(const ActionStartParams&) override { ADD_FAILURE(); }
    void actionStop(const kyr::Guid&) override { ADD_FAILURE(); }
    void removeSeveralIssuesStart() override { ADD_FAILURE(); }
    void removeSeveralIssuesStop() override { ADD_FAILURE(); }
};

constexpr std::uint32_t kA = 1;
constexpr std::uint32_t kB = 2;

// keep set to true makes the stop leave issues alone that the run did not report again.
ActionStartParams start(std::uint32_t action, bool keep = false) {
    return ActionStartParams{guid(action), {}, keep};
}

class ActionsTest : public testing::Test {
protected:
    // Reports a new issue of `action` with `text`, as a storage would: stored
    // and told to the actions.
    void report(std::uint32_t action, const std::string& text) {
        // The same issue goes to both sides: the storage, which a stop walks, and the running
        // action, whose records the stop compares against. Tests that want only one side fill
        // storage.issues or call vAddIssue directly.
        IssueInstance reported = issue({.action = action}, {}, text);
        storage.issues.push_back(reported);
        actions.vAddIssue(reported);
    }
    void stop(std::uint32_t action) { actions.vActionStop(guid(action), storage, listener); }

    // Declared first, so it is in place before actions is constructed and until after it is
    // destroyed.
    kyr::test::AssertCapture capture;
    FakeStorage storage;
    WithdrawalRecorder listener;
    Actions actions;
};

using Texts = std::vector<std::vector<std::string>>;

// The issue reported again is a separate copy that never enters the storage, so the stored "kept"
// survives through comparison by content. The issue of B is not stale either: the walk for A does
// not visit it.
TEST_F(ActionsTest, StopWithdrawsWhatTheRunDidNotReportAgain) {
    storage.issues = {issue({.action = kA}, {}, "kept"), issue({.action = kA}, {}, "stale"),
                      issue({.action = kB}, {}, "other action")};
    actions.vActionStart(start(kA));
    IssueInstance again = issue({.action = kA}, {}, "kept");
    again.isRead = true;  // read flag, time stamp and callbacks do not count
    again.timeStamp = kyr::datetime::DateTime(3.0);
    actions.vAddIssue(again);
    stop(kA);

    EXPECT_EQ(listener.withdrawals, (Texts{{"stale"}}));
    EXPECT_TRUE(capture.reports().empty());

    // The run is gone: a further stop has nothing to stop.
    stop(kA);
    EXPECT_EQ(capture.descriptions(), std::vector<std::string>{"Action was never started."});
}

TEST_F(ActionsTest, IssueReportedAgainWithAnotherPriorityCountsAsNew) {
    // The two versions differ just in the last argument, 0 against 5, and share the text "t". The
    // storage holds both at the stop, so a single withdrawal shows that the new one matched its
    // record and the old one did not.
    storage.issues = {issue({.action = kA}, {}, "t", 1, 0)};
    actions.vActionStart(start(kA));
    const IssueInstance changed = issue({.action = kA}, {}, "t", 1, 5);
    storage.issues.push_back(changed);
    actions.vAddIssue(changed);
    stop(kA);
    ASSERT_EQ(listener.withdrawals.size(), 1U);
    ASSERT_EQ(listener.withdrawals[0].size(), 1U);  // only the old one
}

TEST_F(ActionsTest, StopCallsTheListenerOnceAlsoWithNothingStale) {
    actions.vActionStart(start(kA));
    report(kA, "found again");
    stop(kA);
    // One call with an empty list, not zero calls.
    EXPECT_EQ(listener.withdrawals, (Texts{{}}));
    EXPECT_EQ(storage.walks, 1);
}

TEST_F(ActionsTest, KeepIssuesNotReAddedWithdrawsNothing) {
    storage.issues = {issue({.action = kA}, {}, "stale")};
    actions.vActionStart(start(kA, /*keep=*/true));
    stop(kA);
    // No listener call and no walk: with keep set, the stop skips the comparison altogether.
    EXPECT_TRUE(listener.withdrawals.empty());
    EXPECT_EQ(storage.walks, 0);

    stop(kA);  // the entry went all the same
    EXPECT_EQ(capture.descriptions(), std::vector<std::string>{"Action was never started."});
}

// Both lists are empty only if each issue landed in its own run. Had "of A" been recorded in the
// run of B, which is on top, the stop of A would have found it stale.
TEST_F(ActionsTest, IssueGoesToTheInnermostRunOfItsAction) {
    actions.vActionStart(start(kA));
    actions.vActionStart(start(kB));
    report(kA, "of A");  // passes over B
    report(kB, "of B");
    stop(kB);
    stop(kA);
    EXPECT_EQ(listener.withdrawals, (Texts{{}, {}}));
    EXPECT_TRUE(capture.reports().empty());
}

// The storage still holds "outer" and "inner" at the second stop, because the recorder does not
// delete. "outer" matches the outer run's record, which leaves "inner" as stale.
TEST_F(ActionsTest, NestedRunsOfOneActionRecordInTheInnerRunOnly) {
    actions.vActionStart(start(kA));
    report(kA, "outer");
    actions.vActionStart(start(kA));
    report(kA, "inner");
    // The inner run withdraws what it did not report, the outer run's issue too.
    stop(kA);
    EXPECT_EQ(listener.withdrawals, (Texts{{"outer"}}));

    // The outer run recorded only its own issue: the inner one is stale to it.
    stop(kA);
    EXPECT_EQ(listener.withdrawals, (Texts{{"outer"}, {"inner"}}));
}

TEST_F(ActionsTest, IssueOfNoRunningActionIsReportedWithKindOne) {
    // Clears the capture at its end, so each use counts the reports of one call alone. The size is
    // asserted first because the next line reads element 0.
    const auto expectOneReport = [&] {
        ASSERT_EQ(capture.reports().size(), 1U);
        const auto& report = capture.reports()[0];
        EXPECT_EQ(report.kind, 1);
        EXPECT_EQ(report.description, "No currently active action related to issue");
        EXPECT_EQ(report.functionName, "kyr::log::issue::Actions::vAddIssue");
        EXPECT_EQ(report.sourceFile, "Application/Log/Issue/Storage/Actions/Actions");
        EXPECT_GT(report.line, 0);
        capture.clear();
    };
    actions.vAddIssue(issue({.action = kA}, {}));  // nothing runs
    expectOneReport();
    actions.vActionStart(start(kB));
    actions.vAddIssue(issue({.action = kA}, {}));  // another action runs
    expectOneReport();
}

TEST_F(ActionsTest, IssueReportedWhileItsActionWasNotRunningGoesAtTheNextStop) {
    report(kA, "early");
    // Reporting with nothing running leaves an assert report, which is not the subject here. The
    // issue was stored but recorded in no run, so the next run of A finds it stale.
    capture.clear();
    actions.vActionStart(start(kA));
    stop(kA);
    EXPECT_EQ(listener.withdrawals, (Texts{{"early"}}));
}

TEST_F(ActionsTest, StopOutOfOrderChangesNothing) {
    storage.issues = {issue({.action = kA}, {}, "a"), issue({.action = kB}, {}, "b")};
    actions.vActionStart(start(kA));
    actions.vActionStart(start(kB));

    // A is running but not on top. The stop is reported and refused before the storage is walked,
    // and the stack stays as it was, so stopping B and then A still works without another report.
    stop(kA);  // B is innermost
    ASSERT_EQ(capture.reports().size(), 1U);
    EXPECT_EQ(capture.reports()[0].description,
              "Action start and stop is out of sync or action type is wrong.");
    EXPECT_EQ(capture.reports()[0].functionName, "kyr::log::issue::Actions::vActionStop");
    EXPECT_EQ(capture.reports()[0].kind, 0);
    EXPECT_TRUE(listener.withdrawals.empty());
    EXPECT_EQ(storage.walks, 0);

    stop(kB);
    stop(kA);
    EXPECT_EQ(listener.withdrawals, (Texts{{"b"}, {"a"}}));
    EXPECT_EQ(capture.reports().size(), 1U);
}

TEST_F(ActionsTest, StopWithNothingRunningIsReportedOnce) {
    stop(kA);
    ASSERT_EQ(capture.reports().size(), 1U);
    EXPECT_EQ(capture.reports()[0].description, "Action was never started.");
    EXPECT_EQ(capture.reports()[0].functionName, "kyr::log::issue::Actions::vActionStop");
    EXPECT_EQ(capture.reports()[0].sourceFile, "Application/Log/Issue/Storage/Actions/Actions");
    EXPECT_EQ(capture.reports()[0].kind, 0);
    EXPECT_TRUE(listener.withdrawals.empty());
}

TEST_F(ActionsTest, NilActionGuidRunsLikeAnyOther) {
    actions.vActionStart(start(0));
    report(0, "nil");
    report(0, "nil");  // repeat under the nil Guid: no report
    // The fixture stored the issue twice; dropping the second copy leaves one, as if the repeat
    // had been merged.
    storage.issues.pop_back();
    stop(0);
    EXPECT_EQ(listener.withdrawals, (Texts{{}}));
    EXPECT_TRUE(capture.reports().empty());
}

TEST_F(ActionsTest, FailedWithdrawalKeepsTheRunOnTheStack) {
    // Overrides only the withdrawal, so the other operations still fail the test if they are
    // called.
    class ThrowingListener : public WithdrawalRecorder {
    public:
        void removeIssueInstances(const std::vector<IssueInstance>&) override {
            throw std::runtime_error("listener failed");
        }
    } throwing;
    actions.vActionStart(start(kA));
    // The run may leave the stack only after the listener has returned. If it went earlier, the
    // stop below would report that the action was never started.
    EXPECT_THROW(actions.vActionStop(guid(kA), storage, throwing), std::runtime_error);
    stop(kA);  // still running, so this stop works
    EXPECT_EQ(listener.withdrawals, (Texts{{}}));
    EXPECT_TRUE(capture.reports().empty());
}

// One that the read side hands over can equal no record: it is stale, and
// the stop reads no category of it.
TEST_F(ActionsTest, IssueWithoutCategoryFromTheReadSideIsStale) {
    storage.issues = {issue({.action = kA}, {}, "kept"), issue({.action = kA}, {}, "stale")};
    // A default IssueInstance has no category. The fake hands it over after the issues of A, which
    // is why "no category" comes second in the withdrawal.
    storage.uncategorised.emplace_back();
    storage.uncategorised.back().message.text = "no category";
    actions.vActionStart(start(kA));
    actions.vAddIssue(storage.issues[0]);
    stop(kA);
    EXPECT_EQ(listener.withdrawals, (Texts{{"stale", "no category"}}));
    EXPECT_TRUE(capture.reports().empty());
}

TEST_F(ActionsTest, IssueWithoutCategoryIsRefused) {
    actions.vActionStart(start(kA));
    // Refused with kind 0 even though A is running; kind 1 is for an issue that has a category but
    // no running action.
    actions.vAddIssue(IssueInstance{});
    ASSERT_EQ(capture.reports().size(), 1U);
    EXPECT_EQ(capture.reports()[0].description, "Missing issue");
    EXPECT_EQ(capture.reports()[0].functionName, "kyr::log::issue::Actions::vAddIssue");
    EXPECT_EQ(capture.reports()[0].sourceFile, "Application/Log/Issue/Storage/Actions/Actions");
    EXPECT_EQ(capture.reports()[0].kind, 0);
}

}  // namespace
