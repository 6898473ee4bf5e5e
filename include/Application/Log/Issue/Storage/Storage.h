#pragma once

// Storage is the library's store of issues. It receives the issue operations as
// a ListenerInterface, keeps every current issue once in the issue order, tells
// the running actions about each reported issue, answers the read side of
// StorageInterface and announces every change to the StorageListenerInterface
// listeners registered with it (storage.registerListener(listener)).
//
// What a caller may rely on:
// - Each issue is stored once, as the storage's own shared copy; an equivalent
//   later report leaves the stored issue as it is (read flag and time stamp
//   included) and is announced with alreadyStored true.
// - Removals take effect at once; their announcement goes out when the
//   operation ends, or at removeSeveralIssuesStop while a batch is open, and an
//   empty issuesRemoved is never sent.
// - A failing allocation leaves no change that the listeners do not hear of; an
//   exception from a listener leaves what the operation changed in place.
// - Each listener hears of each removal once: when a listener throws from
//   issuesRemoved, the listeners before it and the one that threw are not told
//   again, and those after it are told before any later announcement of the
//   storage reaches them.
// - The storage's own code reaches its read side only through StorageInterface,
//   so a derived class that overrides those operations is used there too.
// - Destroying a storage announces nothing.
// - Of a stored issue, the fields that order it (category, object list,
//   message text, message Guid, priority) are read-only for every holder,
//   however it got its shared pointer: the storage's searches rely on them
//   (debug builds report an issue they find out of place). The read flag
//   changes only through updateIssuesReadState.
//
// Listeners and callbacks may call back into the storage. A listener may call
// any operation while an announcement reaches it, and register or unregister
// listeners, itself included: every list handed to listeners stays unchanged
// for the whole announcement, a change made from inside one is announced on
// its own, once, no empty issuesRemoved is sent, and removals that a failing
// listener kept from the listeners after it reach them ahead of newer
// announcements. actionStop ends
// the run it found, and only if that run is still running once its withdrawal
// has been announced. A visitor's callback may change the storage; the visit
// covers at most what was stored when it began. An argument that refers into
// the storage's own issues (storage.getAllIssues()[0]->associatedObjects[0],
// say) is read before anything changes. The assertion handler is a call-back
// too: it may call into the storage while a report is raised inside an
// operation, and may throw; the operation then goes on from what the handler
// left, or fails as a whole, and what listeners were told stays true (an issue
// announced as added is stored until it is announced as removed). A start
// whose actionStarted announcement throws takes its run off again.
//
// What a host must not do: destroy the storage from inside one of its own
// announcements or visits (post it for later instead), or unregister
// listeners, or destroy their registration guards, on another thread than the
// storage's.
//
// One thread at a time, checked: every operation (the queries, the visitors,
// registerListener and unregisterListener included) refuses a call made on
// another thread while a thread is inside an operation of the storage; a call
// back on the thread that is inside is allowed. The refused call changes
// nothing: it is reported (kind 0, kyr::kConcurrentCallText, the refused
// operation's function name) and throws kyr::ConcurrentCallError. The
// storage's own operations are refused exactly; registering and unregistering
// go through the fan-out's cheaper check, which two calls beginning at the
// very same instant may both pass. Checks on worker threads report through a
// ReportQueue, which the storage's thread delivers. A listener
// destroyed without unregistering is reported on every broadcast until it is
// unregistered. A stop whose withdrawal fails because a listener threw keeps
// its run, so the stop is refused as out of sync for the enclosing runs until
// the host stops that run again.
//
// Costs, for n stored issues: adding, and finding a given issue by value or by
// identity, take a search of the ordered issues (log n). The issues of one
// action, one category or one category and object list stand together in the
// order; the issues of one model object or one system instance are found
// through an index. So every removal, visit and query by such a key costs log n
// plus the issues it concerns. A run keeps no copies of what it reports:
// while a run of an action records, the storage lists the action's stored
// issues with those the run has not reported first, and each stored issue
// knows its place in that list. The list is made when a run starts while no
// run of its action runs, which costs a walk of the action's stored issues,
// and is dropped whole when that run stops; while no run records, the
// bookkeeping costs no memory. So a report costs log n, and an action's stop
// costs what it withdraws (log of that, to announce them in the storage's
// order), however many issues the run reported again. Where a run nests in a
// run of the same action, the outer run's records are copied when the inner
// one starts and the list set in order again, with a walk of the action's
// issues, when the inner one stops. A class derived from Storage is stopped
// through its read side and its removeIssueInstances, which costs a walk of
// the action's issues. Listing everything is linear.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "Application/Log/Issue/Broadcaster/ListenerInterface.h"
#include "Application/Log/Issue/Broadcaster/ScopedOperationsReceiver.h"
#include "Application/Log/Issue/KyrIssueExport.h"
#include "Application/Log/Issue/Model/ActionStartParams.h"
#include "Application/Log/Issue/Model/Category.h"
#include "Application/Log/Issue/Model/IssueInstance.h"
#include "Application/Log/Issue/Model/ObjectIdentifier.h"
#include "Application/Log/Issue/Model/Priority.h"
#include "Application/Log/Issue/Storage/Actions/Actions.h"
#include "Application/Log/Issue/Storage/IssueCollectCriteria.h"
#include "Application/Log/Issue/Storage/StorageInterface.h"
#include "Application/Log/Issue/Storage/StorageListenerInterface.h"
#include "Core/Utilities/Concurrency/OneThreadAtATime.h"
#include "Core/Utilities/Guid/Guid.h"
#include "Core/Utilities/Template/Broadcaster.h"

namespace kyr::log::issue {

/// What a status bar shows of the stored issues that satisfy a criteria.
struct IssueCounts {
    std::size_t total = 0;                         // stored issues satisfying the criteria
    std::size_t unread = 0;                        // of them, those whose isRead is false
    std::map<Category::Type, std::size_t> byType;  // keys with a count > 0 only
    std::map<Priority, std::size_t> byPriority;    // keys with a count > 0 only
};

/// What Storage::restoreIssues did with the issues it was given; the four
/// counts add up to their number.
struct RestoreResult {
    std::size_t stored;      // not stored before: stored as given
    std::size_t markedRead;  // equal to an unread stored issue and read in the log
    std::size_t unchanged;   // equal to a stored issue, nothing to take over
    std::size_t skipped;     // without a category: reported and left out
};

/// Orders shared issues as the issues they point to (the issue ordering, which
/// ignores the read flag, the time stamp, the callbacks, extraFlag and the
/// category's type). Both pointers must be non-null.
struct IssueInstancePtrLess {
    bool operator()(const std::shared_ptr<IssueInstance>& a,
                    const std::shared_ptr<IssueInstance>& b) const noexcept {
        return *a < *b;
    }
};

class KYR_ISSUE_API Storage : public StorageInterface,
                              public ListenerInterface,
                              public kyr::Broadcaster<StorageListenerInterface>,
                              public ScopedOperationsReceiver {
public:
    Storage();
    ~Storage() override;

    Storage(const Storage&) = delete;
    Storage& operator=(const Storage&) = delete;

    // ListenerInterface

    /// Stores a copy of `issue` unless an equivalent issue is stored, records
    /// the issue with its running action and announces issueAdded. An issue
    /// without a category is reported and refused.
    void addIssue(const IssueInstance& issue) override;
    void removeIssuesFromActionAndSystem(const kyr::Guid& action,
                                         const kyr::Guid& systemInstance) override;
    void removeIssuesFromSystemInstance(const kyr::Guid& systemInstance) override;
    /// Strikes the first entry of `object` from every issue (of `action`, when
    /// given) that names it among other objects, and removes the issues it was
    /// the only object of. A shortened issue that has become equivalent to
    /// another stored one leaves and is announced with the removed ones. The
    /// shortened issues that stay are announced after them, with
    /// issuesObjectsChanged.
    void removeIssuesFromObject(const ObjectIdentifier& object,
                                const std::optional<kyr::Guid>& action) override;
    void removeIssuesFromCategory(const Category& category) override;
    void removeIssue(const Category& category,
                     const std::vector<ObjectIdentifier>& objects) override;
    /// Removes, for each given value in turn, the stored issue equal to it.
    void removeIssueInstances(const std::vector<IssueInstance>& issues) override;
    void removeAllIssues() override;
    void actionStart(const ActionStartParams& parameters) override;
    void actionStop(const kyr::Guid& action) override;
    /// Opens a batch: removals still take effect at once, their announcement
    /// waits for removeSeveralIssuesStop. A flag, not a depth count.
    void removeSeveralIssuesStart() override;
    void removeSeveralIssuesStop() override;

    // StorageInterface

    std::vector<std::shared_ptr<IssueInstance>> getAllIssues() const override;
    std::vector<std::shared_ptr<IssueInstance>> getIssuesSatisfyingCriteria(
        const IssueCollectCriteria& criteria) const override;
    void vForEachIssuesWithAction(const kyr::Guid& action,
                                  std::function<void(const IssueInstance&)>& callback) override;
    void vForEachIssuesWithSystemInstance(
        const kyr::Guid& systemInstance,
        std::function<void(const IssueInstance&)>& callback) override;
    /// Sets the read flag of the given stored issues, found by identity, and
    /// announces those that changed, also when none did.
    void updateIssuesReadState(const std::vector<std::shared_ptr<IssueInstance>>& issues,
                               bool isRead) override;

    // Conveniences for hosts

    /// The visitors, for a callable passed as it is (a lambda, say). They call
    /// the overridable ones above. A derived class that overrides those hides
    /// these unless it says `using Storage::vForEachIssuesWithAction;`.
    void vForEachIssuesWithAction(const kyr::Guid& action,
                                  std::function<void(const IssueInstance&)>&& callback);
    void vForEachIssuesWithSystemInstance(const kyr::Guid& systemInstance,
                                          std::function<void(const IssueInstance&)>&& callback);

    /// The stored issues that name `object` (an associated object with the
    /// same objectGuid), each once, in the storage's order: what an "issues of
    /// the selected object" view shows. Costs log n plus the issues found.
    std::vector<std::shared_ptr<IssueInstance>> getIssuesOfObject(
        const ObjectIdentifier& object) const;

    /// How many stored issues satisfy `criteria`, how many of them are
    /// unread, and how many there are of each category type and priority.
    /// With no criteria it answers from counts kept up to date by every
    /// change, whatever the number of issues.
    IssueCounts countIssues(const IssueCollectCriteria& criteria = {}) const;

    /// Puts back issues kept from an earlier session (an issue log read from
    /// disk, say): stores each one as it is, its read flag and time stamp
    /// kept, and announces each one stored with issueAdded(issue, false). An
    /// issue equal to a stored one that the log marks read while the stored
    /// one is unread makes the stored one read, so that a log restored after
    /// a first check keeps the user's read flags; those are announced in one
    /// issuesReadStateUpdated(issues, true), in the storage's order, after the
    /// additions. A restore never clears a read flag, and takes nothing else
    /// (time stamp, callbacks) from an equal issue. One without a category is
    /// reported and skipped. Restoring is not reporting: no run records the
    /// issues. The next run of their action withdraws those it does not report
    /// again (unless it keeps them), and one that it reports again stays as
    /// stored, read flag and all. Each issue costs what addIssue costs.
    RestoreResult restoreIssues(const std::vector<IssueInstance>& issues);

    /// A restore given its issues one at a time, as they are read from a log:
    /// see below.
    class Restoration;

private:
    class IssueTable;
    class RunStack;
    /// A removal that a throwing listener kept from the listeners after it.
    struct OwedRemoval {
        std::shared_ptr<const std::vector<std::shared_ptr<IssueInstance>>> issues;
        std::vector<std::weak_ptr<StorageListenerInterface>> listeners;
        std::size_t next = 0;  // the first listener not yet told
    };
    /// An operation of the storage, from its entry to its return, on the
    /// thread that is inside.
    struct Inside {
        OneThreadAtATime<ThreadCheck::Exact>::Inside storage;
        OneThreadAtATime<ThreadCheck::Loose>::Inside fanOut;
    };

    Inside enter(const kyr::assert::ReportSite& site, std::string_view function) const;
    /// Stores one restored issue, or takes its read flag, as restoreIssues
    /// does for each of its issues; counts it in `result` and keeps a stored
    /// issue that it marked read in `markedRead`.
    /// `movable`, when given, is `issue` itself, whose fields the stored
    /// issue may take instead of copying them.
    void restoreIssue(const IssueInstance& issue, IssueInstance* movable, RestoreResult& result,
                      std::vector<std::shared_ptr<IssueInstance>>& markedRead);
    /// Tells the listeners that are owed a removal, before anything newer.
    void deliverOwedRemovals() {
        if (!owedRemovals_.empty()) {
            deliverOwed();
        }
    }
    void deliverOwed();

    void makeRoomForRemoval(std::size_t mostRemoved);
    /// Takes out the issues of one stretch of the order and announces them.
    template <class Iterator>
    void removeStretch(Iterator first, Iterator last);
    void announceRemovedIssues();
    void announceMarkedRead(std::vector<std::shared_ptr<IssueInstance>>& marked,
                            std::uint64_t changes);
    void oweRemoval(std::vector<std::shared_ptr<IssueInstance>>& announced,
                    std::vector<std::weak_ptr<StorageListenerInterface>>& rest) noexcept;
    void visit(const std::vector<std::shared_ptr<IssueInstance>>& visited,
               std::function<void(const IssueInstance&)>& callback);

    /// Withdraws what the stopping run of `action` did not report again,
    /// by identity: the table lists those first.
    void withdrawUnreported(const kyr::Guid& action);

    std::unique_ptr<IssueTable> issues_;
    std::unique_ptr<RunStack> runs_;
    std::vector<std::shared_ptr<IssueInstance>> pendingRemovedIssues_;
    bool removingSeveralIssues_ = false;
    std::list<OwedRemoval> owedRemovals_;
    OneThreadAtATime<ThreadCheck::Exact> calls_;
};

/// What restoreIssues does, one issue at a time, so that a reader of a log
/// can hand over each issue as it has it, and move it in rather than have it
/// copied: restore() stores each issue by
/// restoreIssues' rules and announces each one stored at once; finish() makes
/// the one issuesReadStateUpdated(issues, true) of the issues marked read, in
/// the storage's order, and gives the counts. restoreIssues itself is one
/// restoration, so both give the same content, announcements and counts.
///
/// While a restoration is open, the storage is inside an operation on the
/// thread that opened it: other threads are refused as in any operation,
/// while that thread, the listeners and the assertion handler may call in
/// between and from inside, as they may during restoreIssues (an issue marked
/// read that has left by then is not announced). The storage must outlive
/// the restoration, which is used and destroyed on the thread that opened it.
/// The destructor finishes a restoration that was not finished and throws
/// nothing: while an exception leaves its scope, a failed announcement gives
/// way to that exception; otherwise it is reported (kind 0, function
/// "kyr::log::issue::Storage::Restoration::~Restoration").
class KYR_ISSUE_API Storage::Restoration {
public:
    explicit Restoration(Storage& storage);
    ~Restoration();

    Restoration(const Restoration&) = delete;
    Restoration& operator=(const Restoration&) = delete;

    /// Stores `issue` as restoreIssues stores each of its issues. Once
    /// finished, a restoration refuses more: the issue is reported (kind 0)
    /// and not stored.
    void restore(const IssueInstance& issue);
    /// The same, the stored issue taking the fields of `issue` instead of a
    /// copy of them (what is left of `issue` is unspecified).
    void restore(IssueInstance&& issue);
    /// Announces the issues marked read, once, and gives what the restoration
    /// did. Called again, it announces nothing and gives the same counts.
    RestoreResult finish();

private:
    void take(const IssueInstance& issue, IssueInstance* movable);
    void announce();

    Storage& storage_;
    Inside inside_;
    RestoreResult result_{0, 0, 0, 0};
    // The stored issues that the log marks read, announced by finish(); marked
    // at once, so that a read issue given twice counts once.
    std::vector<std::shared_ptr<IssueInstance>> markedRead_;
    std::uint64_t changes_;
    int exceptionsAtStart_;
    bool finished_ = false;
};

}  // namespace kyr::log::issue
