// Restoring kept issues: stored as they are, announced once each, recorded by
// no run, and withdrawn or kept by the next run of their action as reported
// issues are.

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "Support/AssertCapture.h"
#include "Support/IssueBuilders.h"
#include "Support/RecordingStorageListener.h"
#include "Support/StorageFixture.h"

#include "Application/Log/Issue/Storage/Storage.h"
#include "Core/Utilities/Concurrency/ConcurrentCallError.h"

namespace kyr::test {
namespace {

using kyr::log::issue::IssueInstance;

constexpr CategoryFields kOfAction{.systemType = 1, .action = 7, .systemInstance = 2};

IssueInstance kept(const char* text, bool isRead, double dayCount) {
    IssueInstance result = issue(kOfAction, objects({3}), text);
    result.isRead = isRead;
    result.timeStamp = kyr::datetime::DateTime(dayCount);
    result.message.extraFlag = true;
    return result;
}

class StorageRestoreTest : public StorageFixture {};

TEST_F(StorageRestoreTest, StoresEachIssueAsItIsAndAnnouncesIt) {
    std::vector<IssueInstance> issues{kept("b", true, 45000.25), kept("a", false, -1.5)};
    fill({issue(kOfAction, objects({3}), "c")});

    storage.restoreIssues(issues);

    const auto all = storage.getAllIssues();
    ASSERT_EQ(all.size(), 3u);
    for (const IssueInstance& value : issues) {
        SCOPED_TRACE(value.message.text);
        const IssuePtr record = stored(value);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->isRead, value.isRead);
        EXPECT_EQ(std::bit_cast<std::uint64_t>(record->timeStamp.value()),
                  std::bit_cast<std::uint64_t>(value.timeStamp.value()));
        EXPECT_TRUE(record->message.extraFlag);
        EXPECT_EQ(record->category, value.category);  // shared, not copied
    }
    // One issueAdded per stored issue, in the given order, never "already stored".
    ASSERT_EQ(listener->events().size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(listener->events()[i].kind, StorageEvent::Kind::IssueAdded);
        EXPECT_FALSE(listener->events()[i].flag);
        EXPECT_EQ(listener->events()[i].issues.at(0), stored(issues[i]));
    }
    // No run is open, and restoring is not reporting: nothing is said about it.
    EXPECT_TRUE(asserts.reports().empty());
}

// The host's mistake: the log restored after a first check instead of before.
// The check's issues are stored unread; the log's read flags must win.
// The first listener withdraws what is restored at once; the listeners after
// it are still told of the whole issue, not of what the table let go.
TEST(StorageRestoreCallBackTest, AnIssueTheFirstListenerTakesOutIsAnnouncedWholeToTheNext) {
    class Withdrawing : public kyr::log::issue::StorageListenerInterface {
    public:
        explicit Withdrawing(kyr::log::issue::Storage& storage) : storage_(storage) {}
        void issueAdded(const std::shared_ptr<IssueInstance>& issue,
                        bool /*alreadyStored*/) override {
            storage_.removeIssueInstances({*issue});
        }
        void issuesRemoved(const std::vector<std::shared_ptr<IssueInstance>>& /*issues*/) override {
        }
        void issuesReadStateUpdated(const std::vector<std::shared_ptr<IssueInstance>>& /*issues*/,
                                    bool /*isRead*/) override {}

    private:
        kyr::log::issue::Storage& storage_;
    };
    kyr::log::issue::Storage storage;
    const auto withdrawing = std::make_shared<Withdrawing>(storage);
    const auto recording = std::make_shared<RecordingStorageListener>();
    EXPECT_TRUE(storage.registerListener(withdrawing));
    EXPECT_TRUE(storage.registerListener(recording));

    const auto result = storage.restoreIssues({kept("restored", true, 45000.0)});

    EXPECT_EQ(result.stored, 1U);
    EXPECT_TRUE(storage.getAllIssues().empty());
    // The withdrawal, made inside the first listener's call, reaches the
    // second listener before the addition does.
    ASSERT_EQ(recording->events().size(), 2U);
    EXPECT_EQ(recording->events()[0].kind, StorageEvent::Kind::IssuesRemoved);
    const auto& added = recording->events()[1];
    ASSERT_EQ(added.kind, StorageEvent::Kind::IssueAdded);
    EXPECT_EQ(added.issues.at(0)->message.text, "restored");
    EXPECT_TRUE(added.issues.at(0)->isRead);
}

TEST_F(StorageRestoreTest, ARestoreAfterAFirstRunTakesOverTheLogsReadFlags) {
    const auto records =
        fill({issue(kOfAction, objects({3}), "a"), issue(kOfAction, objects({3}), "b"),
              issue(kOfAction, objects({3}), "c")});
    records[1]->isRead = false;
    IssueInstance broken = kept("x", true, 1.0);
    broken.category.reset();

    // The log's order is not the storage's: c before a.
    const kyr::log::issue::RestoreResult result =
        storage.restoreIssues({kept("c", true, 5.0), kept("b", false, 5.0), kept("d", true, 5.0),
                               kept("a", true, 5.0), kept("c", true, 6.0), broken});

    EXPECT_EQ(result.stored, 1u);
    EXPECT_EQ(result.markedRead, 2u);
    EXPECT_EQ(result.unchanged, 2u);  // b unread in the log, and c given twice
    EXPECT_EQ(result.skipped, 1u);
    EXPECT_TRUE(records[0]->isRead);
    EXPECT_FALSE(records[1]->isRead);
    EXPECT_TRUE(records[2]->isRead);
    EXPECT_EQ(storage.countIssues().unread, 1u);
    // Only the flag is taken over: the stored issue keeps its time stamp.
    EXPECT_NE(records[0]->timeStamp.value(), 5.0);

    // The addition first, then one announcement of the marked issues, in the
    // storage's order.
    ASSERT_EQ(listener->events().size(), 2u);
    EXPECT_EQ(listener->events()[0].kind, StorageEvent::Kind::IssueAdded);
    EXPECT_EQ(listener->events()[0].issues.at(0), stored(kept("d", true, 5.0)));
    EXPECT_EQ(listener->events()[1].kind, StorageEvent::Kind::IssuesReadStateUpdated);
    EXPECT_TRUE(listener->events()[1].flag);
    EXPECT_EQ(listener->events()[1].issues, (Issues{records[0], records[2]}));
}

TEST_F(StorageRestoreTest, ARestoreNeverClearsAReadFlag) {
    const auto records = fill({issue(kOfAction, objects({3}), "a")});
    storage.updateIssuesReadState(records, true);
    listener->clear();

    const kyr::log::issue::RestoreResult result = storage.restoreIssues({kept("a", false, 1.0)});

    EXPECT_TRUE(records[0]->isRead);
    EXPECT_EQ(result.unchanged, 1u);
    EXPECT_EQ(result.stored + result.markedRead + result.skipped, 0u);
    EXPECT_TRUE(listener->events().empty()) << "nothing changed, nothing is announced";
}

TEST_F(StorageRestoreTest, TheFirstOfTwoEqualNewIssuesIsStored) {
    const kyr::log::issue::RestoreResult result =
        storage.restoreIssues({kept("b", false, 2.0), kept("b", true, 3.0)});

    const IssuePtr b = stored(kept("b", true, 2.0));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->timeStamp.value(), 2.0);
    // The later, read one marks the first read, as a log restored twice would.
    EXPECT_TRUE(b->isRead);
    EXPECT_EQ(result.stored, 1u);
    EXPECT_EQ(result.markedRead, 1u);
}

TEST_F(StorageRestoreTest, AnIssueWithoutACategoryIsReportedAndSkipped) {
    IssueInstance broken = kept("x", true, 1.0);
    broken.category.reset();

    storage.restoreIssues({broken, kept("a", true, 1.0)});

    EXPECT_EQ(storage.getAllIssues().size(), 1u);
    ASSERT_EQ(asserts.reports().size(), 1u);
    const CapturedAssert& report = asserts.reports()[0];
    EXPECT_EQ(report.kind, 0);
    EXPECT_EQ(report.description, "Issue category object must always be set.");
    EXPECT_EQ(report.functionName, "kyr::log::issue::Storage::restoreIssues");
    EXPECT_EQ(report.sourceFile, "Application/Log/Issue/Storage/Storage");
}

TEST_F(StorageRestoreTest, TheNextRunKeepsWhatItReportsAgainAndWithdrawsTheRest) {
    storage.restoreIssues({kept("again", true, 1.0), kept("gone", true, 1.0)});
    const IssuePtr again = stored(kept("again", true, 1.0));
    listener->clear();

    storage.actionStart({guid(kOfAction.action), {}, false});
    IssueInstance reported = issue(kOfAction, objects({3}), "again");
    storage.addIssue(reported);  // unread, as a report is
    storage.actionStop(guid(kOfAction.action));

    const auto all = storage.getAllIssues();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0], again);  // the restored record, read flag and all
    EXPECT_TRUE(all[0]->isRead);
    ASSERT_EQ(listener->events().size(), 2u);
    EXPECT_TRUE(listener->events()[0].flag);  // reported again: already stored
    EXPECT_EQ(listener->events()[1].kind, StorageEvent::Kind::IssuesRemoved);
    EXPECT_EQ(listener->events()[1].issues.at(0)->message.text, "gone");
}

TEST_F(StorageRestoreTest, ARunOpenWhileRestoringDoesNotRecordTheIssues) {
    storage.actionStart({guid(kOfAction.action), {}, false});
    storage.restoreIssues({kept("restored", false, 1.0)});
    storage.addIssue(issue(kOfAction, objects({3}), "reported"));
    storage.actionStop(guid(kOfAction.action));

    const auto all = storage.getAllIssues();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0]->message.text, "reported");
    EXPECT_TRUE(asserts.reports().empty());
}

// --- one issue at a time ----------------------------------------------------------

/// Runs a hook of the test's own on each issueAdded, after recording it.
class HookedListener : public RecordingStorageListener {
public:
    void issueAdded(const std::shared_ptr<IssueInstance>& issue, bool alreadyStored) override {
        RecordingStorageListener::issueAdded(issue, alreadyStored);
        if (hook) {
            hook();
        }
    }
    std::function<void()> hook;
};

TEST_F(StorageRestoreTest, ARestorationAnnouncesTheMarkedIssuesOnceWhenItFinishes) {
    const auto records =
        fill({issue(kOfAction, objects({3}), "a"), issue(kOfAction, objects({3}), "b"),
              issue(kOfAction, objects({3}), "c")});
    // A listener that calls back: on the last addition it takes "b" out, which
    // the restoration had marked read, and restores on its own.
    auto callingBack = std::make_shared<HookedListener>();
    EXPECT_TRUE(storage.registerListener(callingBack));
    callingBack->hook = [this, &callingBack] {
        if (callingBack->events().size() == 2) {
            storage.removeIssueInstances({kept("b", false, 1.0)});
            storage.restoreIssues({kept("inner", false, 1.0)});
        }
    };

    kyr::log::issue::Storage::Restoration restoration(storage);
    restoration.restore(kept("c", true, 5.0));
    restoration.restore(kept("new", false, 5.0));
    restoration.restore(kept("b", true, 5.0));
    restoration.restore(kept("a", true, 5.0));
    // Nothing is announced of the flags before the end, and from inside a
    // restoration the storage takes calls as from inside any operation.
    EXPECT_EQ(listener->count(StorageEvent::Kind::IssuesReadStateUpdated), 0u);
    EXPECT_TRUE(records[0]->isRead);
    restoration.restore(kept("last", false, 5.0));  // the listener calls back here
    EXPECT_EQ(storage.getAllIssues().size(), 5u);   // a, c, inner, last, new

    const kyr::log::issue::RestoreResult result = restoration.finish();
    EXPECT_EQ(result.stored, 2u);
    EXPECT_EQ(result.markedRead, 3u);
    EXPECT_EQ(result.unchanged + result.skipped, 0u);
    // One announcement, after the additions, in the storage's order, of the
    // marked issues still stored.
    ASSERT_EQ(listener->count(StorageEvent::Kind::IssuesReadStateUpdated), 1u);
    const StorageEvent& last = listener->events().back();
    EXPECT_EQ(last.kind, StorageEvent::Kind::IssuesReadStateUpdated);
    EXPECT_TRUE(last.flag);
    EXPECT_EQ(last.issues, (Issues{records[0], records[2]}));

    // Finished once: again, it announces nothing and gives the same counts;
    // it restores nothing more.
    listener->clear();
    asserts.clear();
    const kyr::log::issue::RestoreResult again = restoration.finish();
    EXPECT_EQ(again.markedRead, 3u);
    restoration.restore(kept("late", false, 5.0));
    EXPECT_EQ(stored(kept("late", false, 5.0)), nullptr);
    EXPECT_TRUE(listener->events().empty());
    ASSERT_EQ(asserts.reports().size(), 1u);
    EXPECT_EQ(asserts.reports()[0].functionName, "kyr::log::issue::Storage::Restoration::restore");
}

TEST_F(StorageRestoreTest, ARestorationThatIsNotFinishedAnnouncesWhenItEnds) {
    const auto records =
        fill({issue(kOfAction, objects({3}), "a"), issue(kOfAction, objects({3}), "b")});

    // Left without finish().
    {
        kyr::log::issue::Storage::Restoration restoration(storage);
        restoration.restore(kept("a", true, 1.0));
    }
    ASSERT_EQ(listener->events().size(), 1u);
    EXPECT_EQ(listener->events()[0].issues, (Issues{records[0]}));

    // Left by an exception: the flags marked before it are announced, and the
    // exception is the one that passes on.
    listener->clear();
    EXPECT_THROW(
        {
            kyr::log::issue::Storage::Restoration restoration(storage);
            restoration.restore(kept("b", true, 1.0));
            listener->failNext(StorageEvent::Kind::IssueAdded);
            restoration.restore(kept("new", false, 1.0));
        },
        ListenerFailure);
    ASSERT_EQ(listener->events().size(), 1u);
    EXPECT_EQ(listener->events()[0].issues, (Issues{records[1]}));
    EXPECT_TRUE(asserts.reports().empty());

    // An announcement that fails while nothing else does is reported, not
    // thrown from the destructor.
    storage.updateIssuesReadState({records[0]}, false);
    listener->clear();
    {
        kyr::log::issue::Storage::Restoration restoration(storage);
        restoration.restore(kept("a", true, 1.0));
        listener->failNext(StorageEvent::Kind::IssuesReadStateUpdated);
    }
    EXPECT_TRUE(records[0]->isRead);
    ASSERT_EQ(asserts.reports().size(), 1u);
    EXPECT_EQ(asserts.reports()[0].kind, 0);
    EXPECT_EQ(asserts.reports()[0].functionName,
              "kyr::log::issue::Storage::Restoration::~Restoration");
}

TEST_F(StorageRestoreTest, AnotherThreadIsRefusedWhileARestorationIsOpen) {
    kyr::log::issue::Storage::Restoration restoration(storage);
    restoration.restore(kept("a", false, 1.0));
    bool refused = false;
    std::thread other([this, &refused] {
        try {
            (void)storage.getAllIssues();
        } catch (const kyr::ConcurrentCallError&) {
            refused = true;
        }
    });
    other.join();
    EXPECT_TRUE(refused);
    (void)restoration.finish();
}

}  // namespace
}  // namespace kyr::test
