// One thread at a time, checked: while a listener holds one thread inside the
// storage (blocked on a latch), every operation called from another thread is
// refused, reported under its own name and changes nothing; the thread inside
// may call back; once it has left, any thread may use the storage again.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Application/Log/Issue/Storage/Storage.h"
#include "Core/Utilities/Concurrency/ConcurrentCallError.h"
#include "Core/Utilities/Concurrency/OneThreadAtATime.h"
#include "Core/Utilities/Template/ScopedListenerRegistration.h"
#include "Support/AssertCapture.h"
#include "Support/CountDownLatch.h"
#include "Support/IssueBuilders.h"

namespace kyr::test {
namespace {

using kyr::log::issue::IssueInstance;
using kyr::log::issue::Storage;
using kyr::log::issue::StorageListenerInterface;
using Issues = std::vector<std::shared_ptr<IssueInstance>>;

// The table test names this run and system instance again as `guid(1)` and `guid(2)`, so `action`
// and `systemInstance` have to keep these values.
constexpr CategoryFields kFields{.systemType = 1, .action = 1, .systemInstance = 2};

/// Holds the thread that announces `blocking` inside the storage until
/// released, and counts every announcement it hears.
class BlockingListener : public StorageListenerInterface {
public:
    void issueAdded(const std::shared_ptr<IssueInstance>& issue, bool) override {
        ++heard;
        // Only this text blocks. The fixture's "a" and "b" go through the same listener on the
        // test's own thread, where a wait would never end because nobody could release it.
        if (issue->message.text == "blocking") {
            // A call back on the thread inside is allowed.
            unreadSeenInside = storage->countIssues().unread;
            // Announces itself before waiting, as the test thread releases only after it has seen
            // `inside` reach zero; the other way round both threads would wait for ever.
            // `unreadSeenInside` is written before this, while the storage is still occupied by
            // this thread.
            inside.count_down();
            release.wait();
        }
    }
    void issuesRemoved(const Issues&) override { ++heard; }
    void issuesUpdated(const Issues&) override { ++heard; }
    void issuesReadStateUpdated(const Issues&, bool) override { ++heard; }
    void issuesObjectsChanged(const Issues&) override { ++heard; }
    void actionStarted(const kyr::log::issue::ActionStartParams&) override { ++heard; }
    void actionStopped(const kyr::Guid&) override { ++heard; }

    // Dereferenced when "blocking" is announced, so it must be set on a listener that is
    // registered by then. Listeners that never hear that text may leave it null.
    Storage* storage = nullptr;
    CountDownLatch inside{1};
    CountDownLatch release{1};
    // A plain int, although the reporting thread increments it too: the tests read it only after
    // that thread has been joined.
    int heard = 0;
    std::size_t unreadSeenInside = 0;
};

class StorageThreadTest : public ::testing::Test {
protected:
    // Registers the listener, opens the run of `guid(1)` and only then adds "a" and "b", so that
    // both count as reported by that run. `stored` keeps the pointers for later comparison, and
    // `heard` goes back to 0 so that a test counts only the announcements it causes itself.
    StorageThreadTest() {
        listener->storage = &storage;
        EXPECT_TRUE(storage.registerListener(listener));
        storage.actionStart({guid(kFields.action), {}, false});
        storage.addIssue(issue(kFields, objects({3}), "a"));
        storage.addIssue(issue(kFields, objects({4}), "b"));
        stored = storage.getAllIssues();
        listener->heard = 0;
    }

    /// Runs `whileInside` while another thread is inside addIssue.
    void whileAnotherThreadIsInside(const std::function<void()>& whileInside) {
        // The thread enters addIssue and stays in the listener until the release below.
        // `whileInside` runs on the test's thread and has to return normally, since the release
        // and the join come after it; callbacks that expect an exception catch it themselves.
        // After the join the storage is free again.
        std::thread reporter(
            [this] { storage.addIssue(issue(kFields, objects({5}), "blocking")); });
        listener->inside.wait();
        whileInside();
        listener->release.count_down();
        reporter.join();
    }

    Storage storage;
    std::shared_ptr<BlockingListener> listener = std::make_shared<BlockingListener>();
    Issues stored;
};

// One row of the table: the qualified name that the report must carry, compared in full, and a
// call that would succeed or alter something if it were let in. The second argument is the
// fixture's `stored`.
struct Refused {
    const char* function;
    std::function<void(Storage&, const Issues&)> call;
};

TEST_F(StorageThreadTest, EveryOperationIsRefusedWhileAnotherThreadIsInside) {
    // Never registered before the table runs. Had the storage accepted it, `listenerCount()` would
    // be 2 at the end instead of 1.
    const auto other = std::make_shared<BlockingListener>();
    const std::vector<Refused> table = {
        {"kyr::log::issue::Storage::addIssue",
         [](Storage& s, const Issues&) { s.addIssue(issue(kFields, objects({9}), "new")); }},
        {"kyr::log::issue::Storage::removeIssuesFromActionAndSystem",
         [](Storage& s, const Issues&) { s.removeIssuesFromActionAndSystem(guid(1), guid(2)); }},
        {"kyr::log::issue::Storage::removeIssuesFromSystemInstance",
         [](Storage& s, const Issues&) { s.removeIssuesFromSystemInstance(guid(2)); }},
        {"kyr::log::issue::Storage::removeIssuesFromObject",
         [](Storage& s, const Issues&) { s.removeIssuesFromObject(object(3), std::nullopt); }},
        {"kyr::log::issue::Storage::removeIssuesFromCategory",
         [](Storage& s, const Issues&) { s.removeIssuesFromCategory(category(kFields)); }},
        {"kyr::log::issue::Storage::removeIssue",
         [](Storage& s, const Issues&) { s.removeIssue(category(kFields), objects({3})); }},
        {"kyr::log::issue::Storage::removeIssueInstances",
         [](Storage& s, const Issues& all) { s.removeIssueInstances({*all[0]}); }},
        {"kyr::log::issue::Storage::removeAllIssues",
         [](Storage& s, const Issues&) { s.removeAllIssues(); }},
        {"kyr::log::issue::Storage::actionStart",
         [](Storage& s, const Issues&) {
             // Uses a run other than the fixture's `guid(1)`, so that a start let through would
             // leave a second run open beside it.
             s.actionStart({guid(7), {}, false});
         }},
        {"kyr::log::issue::Storage::actionStop",
         [](Storage& s, const Issues&) { s.actionStop(guid(1)); }},
        {"kyr::log::issue::Storage::removeSeveralIssuesStart",
         [](Storage& s, const Issues&) { s.removeSeveralIssuesStart(); }},
        {"kyr::log::issue::Storage::removeSeveralIssuesStop",
         [](Storage& s, const Issues&) { s.removeSeveralIssuesStop(); }},
        {"kyr::log::issue::Storage::getAllIssues",
         [](Storage& s, const Issues&) { (void)s.getAllIssues(); }},
        {"kyr::log::issue::Storage::getIssuesSatisfyingCriteria",
         [](Storage& s, const Issues&) { (void)s.getIssuesSatisfyingCriteria({}); }},
        {"kyr::log::issue::Storage::countIssues",
         [](Storage& s, const Issues&) { (void)s.countIssues(); }},
        {"kyr::log::issue::Storage::getIssuesOfObject",
         [](Storage& s, const Issues&) { (void)s.getIssuesOfObject(object(3)); }},
        {"kyr::log::issue::Storage::vForEachIssuesWithAction",
         [](Storage& s, const Issues&) {
             s.vForEachIssuesWithAction(guid(1), [](const IssueInstance&) {});
         }},
        {"kyr::log::issue::Storage::vForEachIssuesWithSystemInstance",
         [](Storage& s, const Issues&) {
             s.vForEachIssuesWithSystemInstance(guid(2), [](const IssueInstance&) {});
         }},
        {"kyr::log::issue::Storage::updateIssuesReadState",
         [](Storage& s, const Issues& all) { s.updateIssuesReadState(all, true); }},
        {"kyr::log::issue::Storage::restoreIssues",
         [](Storage& s, const Issues& all) {
             // Works on a copy, because setting the flag through the pointer would change the very
             // object whose state is checked later. If the call were let in, the read flag and the
             // additional issue "kept" would show in the unread count and in the size.
             IssueInstance read = *all[0];
             read.isRead = true;
             (void)s.restoreIssues({read, issue(kFields, objects({8}), "kept")});
         }},
        {"kyr::log::issue::Storage::Restoration::Restoration",
         [](Storage& s, const Issues&) { const Storage::Restoration restoration(s); }},
        {"kyr::Broadcaster::registerListener",
         [other](Storage& s, const Issues&) { (void)s.registerListener(other); }},
        {"kyr::Broadcaster::unregisterListener",
         [this](Storage& s, const Issues&) {
             // Names the listener that really is registered, so an accepted call would bring
             // `listenerCount()` down to 0.
             s.unregisterListener(std::weak_ptr<StorageListenerInterface>(listener));
         }},
    };

    AssertCapture asserts;
    whileAnotherThreadIsInside([&] {
        for (const Refused& refused : table) {
            SCOPED_TRACE(refused.function);
            // Cleared for each row, so that the single report expected below can only come from
            // this row's call.
            asserts.clear();
            try {
                refused.call(storage, stored);
                ADD_FAILURE() << "not refused";
            } catch (const kyr::ConcurrentCallError& error) {
                EXPECT_EQ(std::string(error.what()), kyr::kConcurrentCallText);
            }
            // An assertion and not an expectation, because the next lines index the first report.
            // Its return leaves only the lambda, so the reporting thread is still released and
            // joined.
            ASSERT_EQ(asserts.reports().size(), 1u);
            EXPECT_EQ(asserts.reports()[0].kind, 0);
            EXPECT_EQ(asserts.reports()[0].description, kyr::kConcurrentCallText);
            EXPECT_EQ(asserts.reports()[0].functionName, refused.function);
        }
    });

    // Nothing changed: the stored issues and their flags, the listeners, the
    // run (still open: its stop withdraws what it did not report).
    const auto withoutBlocking = [this] {
        // Filters a local vector; the storage keeps its "blocking" issue. Since shared pointers
        // compare by address, equality with `stored` means the same two instances in the same
        // order.
        Issues all = storage.getAllIssues();
        std::erase_if(all, [](const auto& i) { return i->message.text == "blocking"; });
        return all;
    };
    EXPECT_EQ(storage.getAllIssues().size(), 3u);
    EXPECT_EQ(withoutBlocking(), stored);
    // The issues "a", "b" and "blocking": the new one is already counted while it is being
    // announced.
    EXPECT_EQ(listener->unreadSeenInside, 3u);
    // Still 3, so neither updateIssuesReadState nor restoreIssues marked anything as read.
    EXPECT_EQ(storage.countIssues().unread, 3u);
    EXPECT_EQ(listener->heard, 1) << "only the blocking issue was announced";
    EXPECT_EQ(storage.listenerCount(), 1u);
    // Drops the report of the table's last row, so that the check below sees only what actionStop
    // reports.
    asserts.clear();
    storage.actionStop(guid(1));
    EXPECT_EQ(storage.getAllIssues().size(), 3u) << "the run reported all three";
    EXPECT_TRUE(asserts.reports().empty()) << "no other run was started";
    storage.removeAllIssues();
    EXPECT_EQ(listener->heard, 3) << "actionStopped, then issuesRemoved: no batch was opened";
}

TEST_F(StorageThreadTest, AStorageLeftByAThrowingListenerServesAnyThread) {
    // Only the removal throws. `storage` stays null here, which does no harm as this test adds no
    // "blocking" issue.
    struct Throwing : BlockingListener {
        void issuesRemoved(const Issues&) override { throw std::runtime_error("listener"); }
    };
    const auto throwing = std::make_shared<Throwing>();
    EXPECT_TRUE(storage.registerListener(throwing));
    // The exception has to be caught on this thread, since one that leaves a thread's function
    // ends the program.
    std::thread other([this] { EXPECT_THROW(storage.removeAllIssues(), std::runtime_error); });
    other.join();
    // The refusal would throw here if the failed call had left its thread
    // inside.
    EXPECT_TRUE(storage.getAllIssues().empty());
    storage.addIssue(issue(kFields, objects({3}), "again"));
    EXPECT_EQ(storage.countIssues().total, 1u);
}

TEST_F(StorageThreadTest, AThrowingAssertionHandlerPassesOnAndTheStorageStaysUsable) {
    AssertCapture asserts;
    // The handler throws while the refusal is being reported, so its exception leaves
    // removeAllIssues on the test's thread.
    kyr::assert::Assert::setHandler(
        [](const kyr::assert::AssertInfo&) { throw std::runtime_error("handler"); });
    whileAnotherThreadIsInside(
        [&] { EXPECT_THROW(storage.removeAllIssues(), std::runtime_error); });
    // The set-up's two issues and "blocking": the refused removal took nothing, and this thread is
    // served again.
    EXPECT_EQ(storage.getAllIssues().size(), 3u);
}

TEST_F(StorageThreadTest, AGuardDestroyedOnAnotherThreadDuringAnAnnouncementDoesNotTerminate) {
    AssertCapture asserts;
    const auto panel = std::make_shared<BlockingListener>();
    panel->storage = &storage;
    panel->release.count_down();  // only the first listener holds the thread
    // Held by pointer so that the guard can be destroyed at a chosen moment, while the other
    // thread is inside.
    auto guard =
        std::make_unique<kyr::ScopedListenerRegistration<StorageListenerInterface>>(storage, panel);
    whileAnotherThreadIsInside([&] {
        guard.reset();  // refused inside, caught by the destructor
        ASSERT_EQ(asserts.reports().size(), 1u);
        EXPECT_EQ(asserts.reports()[0].functionName, "kyr::Broadcaster::unregisterListener");
    });
    // The entry stays: the guard let go of it, the storage still calls it.
    EXPECT_EQ(storage.listenerCount(), 2u);
    // The guard is gone and will not unregister any more, so this is done by hand; true confirms
    // that the entry was still there.
    EXPECT_TRUE(storage.unregisterListener(std::weak_ptr<StorageListenerInterface>(panel)));
}

}  // namespace
}  // namespace kyr::test
