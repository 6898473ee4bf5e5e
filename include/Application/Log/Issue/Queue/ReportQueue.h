#pragma once

// ReportQueue carries reports from worker threads to the thread that owns the
// storage (the host's main thread). Installed as the process-wide receiver, or
// handed to the workers directly, it takes the twelve issue operations on any
// thread, copies their arguments and returns; the owner's thread calls
// deliver() to forward what was queued to the target, a Storage or a
// Broadcaster that lives on that thread. The target is only ever called from
// inside deliver().
//
// Units. The queue groups the calls into units so that runs reach the target
// well nested however the host spreads its work over threads:
// - an actionStart made on a thread that has no open unit of that action opens
//   a run unit of that thread. It holds that thread's later starts and stops of
//   the action (nested runs) and, from every thread, the calls about the
//   action: addIssue of an issue whose category names it, and the removals
//   that name it (removeIssuesFromActionAndSystem, removeIssuesFromObject with
//   that action). Such a call goes to its own thread's unit of the action if
//   there is one, otherwise to the open unit of that action opened last; an
//   actionStop made on a thread without a unit of its action likewise. A unit
//   is complete when its starts and stops balance;
// - a call that names no action with an open unit goes to the innermost open
//   unit of its own thread, if there is one (removeIssuesFromCategory and
//   removeIssue name no action: a category's action routes nothing);
// - a removeSeveralIssuesStart made on a thread with no open unit opens a
//   batch unit of that thread, complete at the stop that balances it; the
//   runs and batches that thread starts inside it belong to it. A
//   removeSeveralIssuesStop goes to the unit of its thread that holds the
//   innermost open batch start;
// - every other call is a unit of its own, complete at once.
// So a check that runs on one worker makes one unit, and so does a run that
// the main thread starts and stops while a pool of threads reports its issues;
// two threads that run the same check at once make two units.
//
// Delivery. deliver() forwards, on the calling thread, the units that were
// complete when it began, in the order in which they completed, each unit's
// calls in the order in which they were made (one thread's calls in that
// thread's order; calls that happen before others, by the host's own
// synchronisation, before them; calls made at the same time in either order).
// Calls of two complete units never interleave at the target. So that a long
// run shows progress, it also forwards the calls made so far in the oldest open
// unit; while that unit stays open no other open unit is forwarded in part,
// and complete units are forwarded whole, nested inside it at the target. A
// complete unit that starts an action whose run the unit forwarded in part has
// open (or an action of a unit already waiting) waits until that unit is
// complete and then follows it, in completion order, since a run nested in a
// run of its own action would withdraw what the outer run reported; a waiting
// unit holds back no unit of other actions. Runs of one action from two threads
// therefore reach the target one after the other, the later one replacing what
// the earlier one reported.
//
// What the target and its listeners report during deliver() (typically back
// through the process-wide receiver, this queue) waits for the next deliver().
// A deliver() made while another runs, on any thread, also from inside a
// forwarded call, forwards nothing and returns 0. What the target throws passes
// out of deliver(): the call that threw counts as forwarded, the calls after it
// stay queued, in order, ahead of everything newer. A call that the target
// refuses with kyr::ConcurrentCallError (it was used by another thread at that
// moment) did nothing there: it stays queued first, and the next delivery
// forwards it first. deliverFor(budget) delivers in slices of 64 calls until
// the budget is spent, for a GUI loop; idle() tells when nothing is queued and
// no unit is open. pendingCalls() counts the calls of complete units not yet
// forwarded, including those of a unit that waits for the unit forwarded in
// part; once all is forwarded it is 0.
//
// Runs of one check on two threads. A run unit that opens while another
// thread has a unit of the same action open is reported once when it opens
// (kind 1): the later run to complete replaces what the earlier reported, so a
// pool whose slices each start a run of the check keeps only one slice's
// issues. The way that loses nothing: one run on the thread that splits the
// check, the slices reporting into it, the run stopped once they are done.
//
// Threads. The twelve operations may be called from any number of threads at
// once, also while another thread is in deliver(). Each copies its arguments
// and returns at once; none calls the target. A report takes a lock of its own
// thread only (which deliver() takes once per delivery): workers never wait on
// one another per report. Starting and stopping a run or a batch briefly takes
// a lock shared by the queue. deliver(), deliverFor() run the target's
// operations on the calling thread, so only the thread that uses the target
// (a Storage, a Broadcaster: one thread at a time) may call them;
// pendingCalls(), idle() and setOnPending() may be called from any thread. The
// calls of a run, once forwarded, are destroyed by the thread that owns the
// run when it next starts or stops one (at most one delivery's worth per thread
// waits for that), so that the delivering thread spends its time on the
// target.
//
// Costs. A thread's buffer is given up when the thread ends (what it holds is
// delivered still; a run it left open stays open in the queue, and a later
// thread continues it only as any other thread would); a delivery looks only
// at the buffers that hold calls, and closing a unit waits only for the
// threads writing into it at that moment. So a call or a run costs the same
// however many threads called the queue, however many units other threads
// hold open, however many queues a thread reports into, and however deep a
// thread's runs are nested. A thread may outlive a queue it called and a queue
// may outlive the threads that called it. Neither the queue nor its target may
// be destroyed while a thread still calls it: the host stops its workers (or
// lets them finish) and delivers once more before it destroys the queue
// (ScopedReportQueue does that part).
//
// Never closed. A run or batch that is never stopped keeps its unit open; its
// calls reach the target only while it is the unit forwarded in part, and it
// holds back no unit completed after it (ScopedActionRun stops what it starts).
//
// Failures are reported through kyr::assert::Assert (kind 0, unit
// Application/Log/Issue/Broadcaster/ReportQueue):
// - destroying the queue forwards nothing; when it holds calls it has not
//   forwarded it reports "Report queue destroyed with calls it has not
//   forwarded; they are dropped." once and drops them;
// - with a null target, each deliver() that takes calls drops them, reports
//   "Report queue has no target; its calls are dropped." once and returns 0;
// - a second run of an action (above) is reported with kind 1.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Application/Log/Issue/Broadcaster/ListenerInterface.h"
#include "Application/Log/Issue/Broadcaster/ScopedOperationsReceiver.h"
#include "Application/Log/Issue/KyrIssueExport.h"
#include "Application/Log/Issue/Model/Category.h"
#include "Application/Log/Issue/Model/IssueInstance.h"
#include "Application/Log/Issue/Model/ObjectIdentifier.h"
#include "Core/Utilities/Guid/Guid.h"

namespace kyr::log::issue {

class KYR_ISSUE_API ReportQueue final : public ListenerInterface, public ScopedOperationsReceiver {
public:
    /// A queue that forwards to `target`. The target is called only from
    /// deliver(), on the thread that calls it.
    explicit ReportQueue(std::shared_ptr<ListenerInterface> target);
    /// Forwards nothing; reports once when it drops calls not forwarded.
    ~ReportQueue() override;

    ReportQueue(const ReportQueue&) = delete;
    ReportQueue& operator=(const ReportQueue&) = delete;
    ReportQueue(ReportQueue&&) = delete;
    ReportQueue& operator=(ReportQueue&&) = delete;

    // The twelve operations: callable from any thread; each copies its
    // arguments into the queue and returns, without calling the target.
    void addIssue(const IssueInstance& issue) override;
    void removeIssuesFromActionAndSystem(const kyr::Guid& action,
                                         const kyr::Guid& systemInstance) override;
    void removeIssuesFromSystemInstance(const kyr::Guid& systemInstance) override;
    void removeIssuesFromObject(const ObjectIdentifier& object,
                                const std::optional<kyr::Guid>& action) override;
    void removeIssuesFromCategory(const Category& category) override;
    void removeIssue(const Category& category,
                     const std::vector<ObjectIdentifier>& objects) override;
    void removeIssueInstances(const std::vector<IssueInstance>& issues) override;
    void removeAllIssues() override;
    void actionStart(const ActionStartParams& parameters) override;
    void actionStop(const kyr::Guid& action) override;
    void removeSeveralIssuesStart() override;
    void removeSeveralIssuesStop() override;

    /// addIssue of an issue that the caller hands over: queued without a
    /// copy. The reporting function addIssue hands its classified copy over
    /// this way when the process-wide receiver is a ReportQueue.
    void addIssue(IssueInstance&& issue);

    /// Forwards what is queued (see Delivery above) and returns the number of
    /// calls forwarded; 0 when another delivery runs. It runs the target's
    /// operations on the calling thread: only the thread that uses the target
    /// may call it. A call the target refuses with kyr::ConcurrentCallError
    /// passes that on and stays queued first.
    std::size_t deliver();

    /// The same, but returns once it has forwarded `maxCalls` calls, so that a
    /// GUI host delivers in slices between turns of its event loop. The next
    /// delivery first finishes the unit this one stopped in (it stays open at
    /// the target meanwhile, innermost). deliver(0) forwards nothing.
    std::size_t deliver(std::size_t maxCalls);

    /// Delivers in slices of at most 64 calls until `budget` is spent or
    /// nothing is deliverable, and returns the calls forwarded. A slice that
    /// has begun is finished, so it returns at most one slice after the
    /// budget; at once when nothing is deliverable; a budget of zero forwards
    /// nothing.
    std::size_t deliverFor(std::chrono::steady_clock::duration budget);

    /// Whether nothing is queued and no unit is open (while threads report, a
    /// moment's answer).
    [[nodiscard]] bool idle() const;

    /// Calls of complete units not yet forwarded, exactly (while threads
    /// report, a moment's count).
    [[nodiscard]] std::size_t pendingCalls() const;

    /// `handler` is called when a call becomes deliverable (the next deliver()
    /// would forward it: a call of a complete unit that does not wait, or of
    /// the oldest open unit) while the queue held nothing deliverable; calls
    /// already taken by a running deliver() are not held. It runs on the thread
    /// that made the call, with no lock of the queue held, and must return
    /// quickly: a host posts one event to its main loop there (Qt: a queued
    /// invocation; Win32: PostMessage), whose handler calls deliver(). After a
    /// deliver(maxCalls) that stopped with calls left, the queue holds
    /// deliverable calls, so the host posts the next slice itself. What the
    /// handler throws passes to the reporting call, whose report is queued
    /// already. The handler may be replaced or cleared (empty) at any time,
    /// also while threads report; once setOnPending returns, the previous
    /// handler runs on no other thread and is not called again (it waits for
    /// one running elsewhere without spinning).
    void setOnPending(std::function<void()> handler);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kyr::log::issue
