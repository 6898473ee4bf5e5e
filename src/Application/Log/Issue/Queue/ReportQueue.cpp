/*
 * Takes reports from many threads and forwards them to one listener, on whichever thread calls
 * deliver(). A report becomes a Call in the calling thread's buffer of the Intake; if that makes
 * something deliverable and the pending flag was down, the handler runs on the reporting thread. A
 * delivery takes the flag down, collects from the Intake, lets the Schedule pick the jobs and
 * forward them, and then ends, which may make the handler due again. Deliveries exclude one
 * another, and the Schedule is touched only while one runs or when the queue is destroyed.
 */
#include "Application/Log/Issue/Queue/ReportQueue.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <utility>
#include <vector>

#include "Application/Log/Issue/Queue/Call.h"
#include "Application/Log/Issue/Queue/Intake.h"
#include "Application/Log/Issue/Queue/Schedule.h"
#include "Application/Log/Issue/Storage/ActionStartParams.h"
#include "Core/Utilities/Concurrency/Mutex.h"
#include "Platform/KyrAssert/Assert.h"

namespace kyr::log::issue {
namespace {

using queue::Call;
using queue::Intake;
using queue::Schedule;

// One installed handler with the number of its calls in progress. It is shared, so a thread still
// inside the function keeps it alive after setOnPending() has replaced it.
struct HandlerSlot {
    explicit HandlerSlot(std::function<void()> function) : handler(std::move(function)) {}
    std::function<void()> handler;
    std::atomic<int> running{0};
};

// The innermost handler now running on this thread, null outside of one; setOnPending() compares
// with it so as not to wait for itself.
thread_local const HandlerSlot* handlerOfThisThread;

constexpr std::string_view kReportUnit = "Application/Log/Issue/Broadcaster/ReportQueue";
// deliverFor() looks at the clock only after a slice of this many calls.
constexpr std::size_t kSliceOfDeliverFor = 64;
void reportFault(std::string_view description, std::string_view function,
                 const kyr::assert::ReportSite& report) {
    report(0, description, function);
}

// Ends a delivery also when the target throws: the partial unit's share is
// counted, the units that wait are known to the intake, the flag for the
// handler says whether deliverable calls are left.
class Delivery {
public:
    Delivery(Intake& intake, Schedule& schedule) : intake_(intake), schedule_(schedule) {}
    Delivery(const Delivery&) = delete;
    Delivery& operator=(const Delivery&) = delete;
    Delivery(Delivery&&) = delete;
    Delivery& operator=(Delivery&&) = delete;
    ~Delivery() {
        if (!ended_) {
            end();
        }
    }

    void collected(std::uint64_t completedBefore) { completedBefore_ = completedBefore; }
    void sliced() { sliced_ = true; }
    /// Whether the handler is due, for a unit that completed meanwhile.
    bool end() {
        // Set first, so that end() runs once, whether deliver() or the destructor gets to it.
        ended_ = true;
        // The schedule has to be done with before endDelivery(): after that, another thread may
        // begin a delivery and use the same schedule.
        schedule_.settle();
        return intake_.endDelivery(schedule_.blocked(), completedBefore_, sliced_);
    }

private:
    Intake& intake_;
    Schedule& schedule_;
    std::uint64_t completedBefore_ = 0;
    bool sliced_ = false;
    bool ended_ = false;
};

}  // namespace

struct ReportQueue::Impl {
    explicit Impl(std::shared_ptr<ListenerInterface> receiver) : target(std::move(receiver)) {}

    void report(const std::optional<kyr::Guid>& action, Call&& call);
    void actionStart(const ActionStartParams& parameters);
    void actionStop(const kyr::Guid& action);
    void notifyIf(bool deliverable);
    void runHandler() KYR_EXCLUDES(handlerMutex);
    std::size_t deliver(std::size_t maxCalls);

    // May be null; a delivery then drops the calls it takes and returns 0.
    std::shared_ptr<ListenerInterface> target;
    Intake intake;
    // Refers to the intake, so it is declared after it and destroyed before it.
    Schedule schedule{intake};  // the delivering thread's
    kyr::Mutex handlerMutex;
    std::shared_ptr<HandlerSlot> handler KYR_GUARDED_BY(handlerMutex);
};

void ReportQueue::Impl::report(const std::optional<kyr::Guid>& action, Call&& call) {
    notifyIf(intake.report(intake.callingThread(), action, std::move(call)));
}

void ReportQueue::Impl::actionStart(const ActionStartParams& parameters) {
    // The outcome also carries spent calls, which are destroyed when this function returns, on
    // this thread and with no lock of the intake held.
    const queue::RunOutcome outcome = intake.actionStart(intake.callingThread(), parameters);
    if (outcome.secondRun) {
        // Two runs of one check: the later one to complete replaces what the
        // earlier reported, which the host rarely means.
        KYR_REPORT_SITE(kReportUnit)
        (1,
         "A run of this action is already open on another thread; the later run will replace "
         "what the earlier one reported. Start one run and report into it from the other "
         "threads.",
         "kyr::log::issue::ReportQueue::actionStart");
    }
    notifyIf(outcome.deliverable);
}

void ReportQueue::Impl::actionStop(const kyr::Guid& action) {
    const queue::RunOutcome outcome = intake.actionStop(intake.callingThread(), action);
    notifyIf(outcome.deliverable);
}

// Runs the handler once per raising of the flag: of three deliverable reports in a row with no
// delivery between them, the first raises it and runs the handler, the other two find it up and
// return. The intake's locks are released by now, so the handler may call back into the queue.
void ReportQueue::Impl::notifyIf(bool deliverable) {
    if (deliverable && intake.raisePending()) {
        runHandler();
    }
}

void ReportQueue::Impl::runHandler() {
    std::shared_ptr<HandlerSlot> slot;
    {
        const kyr::LockGuard lock(handlerMutex);
        slot = handler;
        if (slot) {
            // Counted under the lock that setOnPending() swaps under: either it sees this call in
            // the count and waits, or this thread already got the new slot.
            slot->running.fetch_add(1, std::memory_order_acq_rel);
        }
    }
    if (!slot) {
        return;
    }
    // Leaves the slot also when the handler throws. It is destroyed before `slot`, whose reference
    // keeps the counter alive through notify_all(). The outer pointer is restored because handlers
    // nest: one that delivers can make the handler due again on the same thread.
    struct Leave {
        HandlerSlot& slot;
        const HandlerSlot* outer;
        ~Leave() {
            handlerOfThisThread = outer;
            slot.running.fetch_sub(1, std::memory_order_acq_rel);
            slot.running.notify_all();
        }
    } leave{*slot, handlerOfThisThread};
    handlerOfThisThread = slot.get();
    slot->handler();
}

std::size_t ReportQueue::Impl::deliver(std::size_t maxCalls) {
    // The limit is tested first, since beginning a delivery takes the pending flag down. A zero
    // result can also mean that another thread is delivering.
    if (maxCalls == 0 || !intake.beginDelivery()) {
        return 0;
    }
    std::size_t count = 0;
    bool due = false;
    {
        Delivery delivery(intake, schedule);
        queue::Collected collected = intake.collect();
        delivery.collected(collected.completedBefore);
        schedule.take(std::move(collected));
        while (queue::Job* job = schedule.next()) {
            // False means the limit was reached within the job: it is not finished, and the
            // delivery is marked as having left deliverable calls.
            if (!schedule.forward(*job, target.get(), maxCalls, count)) {
                delivery.sliced();
                break;
            }
            schedule.finish();
        }
        // Ended before the handler runs, so that a handler calling deliver() can begin a delivery
        // of its own.
        due = delivery.end();
    }
    if (due) {
        // The delivery raised the flag already: the handler runs all the same.
        runHandler();
    }
    if (!target) {
        if (count != 0) {
            reportFault("Report queue has no target; its calls are dropped.",
                        "kyr::log::issue::ReportQueue::deliver", KYR_REPORT_SITE(kReportUnit));
        }
        return 0;
    }
    return count;
}

ReportQueue::ReportQueue(std::shared_ptr<ListenerInterface> target)
    : impl_(std::make_unique<Impl>(std::move(target))) {}

ReportQueue::~ReportQueue() {
    // Calls can wait in two places: in the intake, not yet collected, or in the schedule,
    // collected by an earlier delivery but not forwarded.
    if (impl_->intake.holdsCalls() || impl_->schedule.holdsCalls()) {
        reportFault("Report queue destroyed with calls it has not forwarded; they are dropped.",
                    "kyr::log::issue::ReportQueue::~ReportQueue", KYR_REPORT_SITE(kReportUnit));
    }
}

void ReportQueue::addIssue(const IssueInstance& issue) {
    const std::optional<kyr::Guid> action =
        issue.category ? std::optional<kyr::Guid>(issue.category->actionGuid) : std::nullopt;
    impl_->report(action, queue::AddIssueCall{issue});
}

void ReportQueue::addIssue(IssueInstance&& issue) {
    // Read before the issue is moved from below.
    const std::optional<kyr::Guid> action =
        issue.category ? std::optional<kyr::Guid>(issue.category->actionGuid) : std::nullopt;
    impl_->report(action, queue::AddIssueCall{std::move(issue)});
}

void ReportQueue::removeIssuesFromActionAndSystem(const kyr::Guid& action,
                                                  const kyr::Guid& systemInstance) {
    impl_->report(action, queue::RemoveActionAndSystemCall{action, systemInstance});
}

void ReportQueue::removeIssuesFromSystemInstance(const kyr::Guid& systemInstance) {
    impl_->report(std::nullopt, queue::RemoveSystemInstanceCall{systemInstance});
}

void ReportQueue::removeIssuesFromObject(const ObjectIdentifier& object,
                                         const std::optional<kyr::Guid>& action) {
    impl_->report(action, queue::RemoveObjectCall{object, action});
}

void ReportQueue::removeIssuesFromCategory(const Category& category) {
    impl_->report(std::nullopt, queue::RemoveCategoryCall{category});
}

void ReportQueue::removeIssue(const Category& category,
                              const std::vector<ObjectIdentifier>& objects) {
    impl_->report(std::nullopt, queue::RemoveIssueCall{category, objects});
}

void ReportQueue::removeIssueInstances(const std::vector<IssueInstance>& issues) {
    impl_->report(std::nullopt, queue::RemoveInstancesCall{issues});
}

void ReportQueue::removeAllIssues() {
    impl_->report(std::nullopt, queue::RemoveAllCall{});
}

void ReportQueue::actionStart(const ActionStartParams& parameters) {
    impl_->actionStart(parameters);
}

void ReportQueue::actionStop(const kyr::Guid& action) {
    impl_->actionStop(action);
}

// The batch belongs to the calling thread's buffer, so start and stop must come from the same
// thread.
void ReportQueue::removeSeveralIssuesStart() {
    impl_->notifyIf(impl_->intake.batchStart(impl_->intake.callingThread()));
}

void ReportQueue::removeSeveralIssuesStop() {
    impl_->notifyIf(impl_->intake.batchStop(impl_->intake.callingThread()));
}

std::size_t ReportQueue::deliver() {
    // The largest size_t, in effect no limit.
    return impl_->deliver(static_cast<std::size_t>(-1));
}

std::size_t ReportQueue::deliver(std::size_t maxCalls) {
    return impl_->deliver(maxCalls);
}

// A positive budget forwards at least one slice if calls are deliverable, and can be overrun by
// the length of a slice. With 150 deliverable calls and time enough, the slices return 64, 64 and
// 22, and the short third one ends the loop.
std::size_t ReportQueue::deliverFor(std::chrono::steady_clock::duration budget) {
    if (budget <= std::chrono::steady_clock::duration::zero()) {
        return 0;
    }
    const auto began = std::chrono::steady_clock::now();
    std::size_t forwarded = 0;
    for (;;) {
        const std::size_t slice = impl_->deliver(kSliceOfDeliverFor);
        forwarded += slice;
        // A short slice found nothing more to deliver.
        if (slice < kSliceOfDeliverFor || std::chrono::steady_clock::now() - began >= budget) {
            return forwarded;
        }
    }
}

// An open run or batch keeps the queue from being idle even with no call pending. The two reads
// are separate, so with other threads reporting the answer may be outdated on return.
bool ReportQueue::idle() const {
    return !impl_->intake.anyOpen() && pendingCalls() == 0;
}

std::size_t ReportQueue::pendingCalls() const {
    return impl_->intake.pendingCalls();
}

// An empty function removes the handler. On return the previous one no longer runs on another
// thread, so what it refers to may be destroyed; the caller must therefore hold no lock that the
// handler takes.
void ReportQueue::setOnPending(std::function<void()> handler) {
    std::shared_ptr<HandlerSlot> next =
        handler ? std::make_shared<HandlerSlot>(std::move(handler)) : nullptr;
    std::shared_ptr<HandlerSlot> previous;
    {
        const kyr::LockGuard lock(impl_->handlerMutex);
        previous = std::exchange(impl_->handler, std::move(next));
    }
    if (previous) {
        // Waits for the calls of the previous handler on other threads; one on
        // this thread (a handler that replaces itself) is not waited for.
        const int own = handlerOfThisThread == previous.get() ? 1 : 0;
        // Waits outside handlerMutex, which runHandler() needs. wait() gets the value just loaded,
        // so a call that ends in between makes it return at once. If the handler replaces itself
        // in its only running call, both numbers are 1 and there is no wait.
        for (int running = previous->running.load(std::memory_order_acquire); running > own;
             running = previous->running.load(std::memory_order_acquire)) {
            previous->running.wait(running, std::memory_order_acquire);
        }
    }
}

}  // namespace kyr::log::issue
