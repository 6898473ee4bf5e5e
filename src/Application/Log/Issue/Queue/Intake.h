#pragma once

// The queue's intake: what reporting threads hand in, grouped into units.
// Every operation takes the buffer of the calling thread (callingThread(); a
// test hands in buffers of its own to play several threads on one). A unit is
// a run or a batch with the calls that belong to it; it opens and closes under
// the intake's lock, while a report takes only its own buffer's lock. A
// delivery collects what the buffers hold: the units that completed, the calls
// that are units of their own, and the oldest open unit, whose calls so far
// may be forwarded in part. Which of them a delivery forwards, and when, is
// the Schedule's business.
//
// Locks, in the order they are taken: the intake's, a buffer's, the list of
// buffers that hold calls. The operations return whether the call made
// something deliverable that was not (see raisePending()).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "Application/Log/Issue/Queue/Call.h"
#include "Core/Utilities/Concurrency/Mutex.h"
#include "Core/Utilities/Guid/Guid.h"

namespace kyr::log::issue::queue {

struct ThreadBuffer;

/// A run or a batch, with the calls that belong to it.
struct Unit {
    bool batch = false;
    kyr::Guid action{};  // a run unit's action
    // The thread that opened it; gone once that thread has ended.
    std::weak_ptr<ThreadBuffer> owner;
    std::uint64_t openOrder = 0;
    // Changed under the intake's lock; `runs` also under the owner's lock, so
    // that the owner reads it under its own.
    int depth = 0;                   // a run unit's starts minus stops
    int openBatches = 0;             // batch starts minus stops inside it
    std::map<kyr::Guid, int> runs;   // a batch unit's open runs
    std::vector<kyr::Guid> actions;  // the actions started in it
    std::size_t forwardedInPart = 0;
    std::atomic<bool> closed{false};
    std::atomic<bool> front{false};  // the oldest open unit: its calls are deliverable
    // Reports being written into it by threads that hold no lock of the
    // intake; its closing waits for them, so that the closing call comes last.
    std::atomic<int> writers{0};
    std::atomic<std::uint64_t> nextStamp{0};
    // Owned by the delivering thread: the calls collected so far.
    std::vector<Entry> received;
};

/// What one thread put into the queue, and its own open units. Only a
/// delivery and the closing of a unit contend for its lock. The thread holds
/// it while it lives; the intake holds it while it holds calls.
struct ThreadBuffer : std::enable_shared_from_this<ThreadBuffer> {
    kyr::Mutex mutex;
    std::vector<Entry> entries KYR_GUARDED_BY(mutex);
    bool enlisted KYR_GUARDED_BY(mutex) = false;  // in the list of buffers that hold calls
    // Calls of its runs that were forwarded: the thread destroys them when it
    // next starts or stops a run, so that the delivering thread does not.
    std::vector<Entry> spent KYR_GUARDED_BY(mutex);
    // Innermost last; closed ones leave from the end.
    std::vector<std::shared_ptr<Unit>> units KYR_GUARDED_BY(mutex);
    std::map<kyr::Guid, std::shared_ptr<Unit>> runs KYR_GUARDED_BY(mutex);  // by action
    std::shared_ptr<Unit> batch KYR_GUARDED_BY(mutex);
    // The last look-up of another thread's unit of an action, valid while the
    // intake's table has the version it had then.
    std::optional<kyr::Guid> lookedUp KYR_GUARDED_BY(mutex);
    std::shared_ptr<Unit> found KYR_GUARDED_BY(mutex);
    std::uint64_t lookedUpVersion KYR_GUARDED_BY(mutex) = 0;
};

/// What a delivery takes from the intake.
struct Collected {
    // Units and single calls stamped below this had completed when the
    // delivery began.
    std::uint64_t completedBefore = 0;
    std::vector<std::pair<std::uint64_t, std::shared_ptr<Unit>>> units;  // with their completion
    std::vector<Entry> singles;        // calls that are units of their own, any order
    std::shared_ptr<Unit> front;       // the oldest open unit, if any
    std::uint64_t frontWatermark = 0;  // its calls stamped below this were made
};

/// What the start or stop of a run leaves to its caller.
struct RunOutcome {
    bool deliverable = false;
    bool secondRun = false;    // a start while another thread has a unit of its action open
    std::vector<Entry> spent;  // destroyed by the caller, with no lock held
};

class Intake {
public:
    Intake();

    /// The calling thread's buffer in this intake, made on its first call.
    /// The thread holds it until it ends, and may outlive the intake.
    ThreadBuffer& callingThread();

    // The reporting side: any thread, each with its own buffer.
    bool report(ThreadBuffer& buffer, const std::optional<kyr::Guid>& action, Call&& call)
        KYR_EXCLUDES(mutex_);
    RunOutcome actionStart(ThreadBuffer& buffer, const ActionStartParams& parameters)
        KYR_EXCLUDES(mutex_);
    RunOutcome actionStop(ThreadBuffer& buffer, const kyr::Guid& action) KYR_EXCLUDES(mutex_);
    bool batchStart(ThreadBuffer& buffer) KYR_EXCLUDES(mutex_);
    bool batchStop(ThreadBuffer& buffer) KYR_EXCLUDES(mutex_);

    /// Raises the pending flag; true when it was down, that is when the
    /// handler is due for a call that became deliverable.
    bool raisePending() {
        return !pending_.load(std::memory_order_acquire) &&
               !pending_.exchange(true, std::memory_order_acq_rel);
    }

    // The delivering side: one delivery at a time.
    /// False while another delivery runs; else the delivery begins, with the
    /// pending flag down, so that a call it does not take raises it again.
    bool beginDelivery();
    Collected collect() KYR_EXCLUDES(mutex_);
    /// Calls of `unit`, still open or complete since, that a delivery
    /// forwarded while it was open.
    void settle(Unit& unit, std::size_t forwarded) KYR_EXCLUDES(mutex_);
    void countForwarded() { forwardedCalls_.fetch_add(1, std::memory_order_relaxed); }
    /// Hands forwarded calls back to the thread that owns their unit, to be
    /// destroyed there, when it has none waiting; otherwise they stay.
    void giveBack(const Unit& unit, std::vector<Entry>& calls);
    /// Ends the delivery: a unit that completes with one of `blocked` actions
    /// waits. Returns whether the handler is due, for a unit that completed
    /// meanwhile; `sliced`, the delivery left deliverable calls.
    bool endDelivery(std::vector<kyr::Guid> blocked, std::uint64_t completedBefore, bool sliced)
        KYR_EXCLUDES(mutex_);

    bool anyOpen() const KYR_EXCLUDES(mutex_);
    std::size_t pendingCalls() const {
        const std::size_t forwarded = forwardedCalls_.load(std::memory_order_acquire);
        return completedCalls_.load(std::memory_order_acquire) - forwarded;
    }
    /// Whether calls wait that no delivery took yet.
    bool holdsCalls() const KYR_EXCLUDES(mutex_);

private:
    enum class Placed { Queued, Deliverable, LookUp, Closing };
    Placed place(ThreadBuffer& buffer, const std::optional<kyr::Guid>& action, Call& call,
                 bool lookedUpNow) KYR_EXCLUDES(mutex_);
    void lookUp(ThreadBuffer& buffer, const kyr::Guid& action) KYR_EXCLUDES(mutex_);
    bool append(ThreadBuffer& buffer, Unit* unit, Call&& call) KYR_REQUIRES(buffer.mutex);
    bool appendLocked(ThreadBuffer& buffer, Unit* unit, Call&& call) KYR_REQUIRES(mutex_);
    bool appendToInnermostOrAlone(ThreadBuffer& buffer, Call&& call) KYR_REQUIRES(mutex_);
    void enlist(ThreadBuffer& buffer) KYR_REQUIRES(buffer.mutex);
    std::shared_ptr<Unit> openUnit(ThreadBuffer& buffer, bool batch, const kyr::Guid& action)
        KYR_REQUIRES(mutex_) KYR_REQUIRES(buffer.mutex);
    bool closeUnit(ThreadBuffer& buffer, const std::shared_ptr<Unit>& unit, Call&& closing)
        KYR_REQUIRES(mutex_);
    void stopRunInBatch(const std::shared_ptr<Unit>& unit, const kyr::Guid& action)
        KYR_REQUIRES(mutex_);
    std::shared_ptr<Unit> lastOpenUnitOf(const kyr::Guid& action) const KYR_REQUIRES(mutex_);
    void changeTable(const std::shared_ptr<Unit>& unit, const kyr::Guid& action, bool add)
        KYR_REQUIRES(mutex_);
    void updateFront() KYR_REQUIRES(mutex_);

    const std::uint64_t id_;  // never reused: threads find their buffers by it
    // Expires with the intake: threads' slots of a destroyed one are swept.
    const std::shared_ptr<const int> alive_ = std::make_shared<const int>(0);

    // Taken when a unit opens or closes (and by a delivery, once, to look),
    // never per report.
    mutable kyr::Mutex mutex_;
    std::map<std::uint64_t, std::shared_ptr<Unit>> openUnits_ KYR_GUARDED_BY(mutex_);  // by opening
    std::uint64_t lastOpened_ KYR_GUARDED_BY(mutex_) = 0;
    std::shared_ptr<Unit> frontUnit_ KYR_GUARDED_BY(mutex_);
    // The open units of each action, in the order in which they opened.
    std::map<kyr::Guid, std::vector<std::shared_ptr<Unit>>> table_ KYR_GUARDED_BY(mutex_);
    std::atomic<std::uint64_t> tableVersion_{1};
    std::vector<std::pair<std::uint64_t, std::shared_ptr<Unit>>> completedUnits_
        KYR_GUARDED_BY(mutex_);
    std::vector<kyr::Guid> blocked_ KYR_GUARDED_BY(mutex_);  // a unit completing with one waits

    // The buffers that hold calls; a buffer enters once, when it takes its
    // first call after a delivery emptied it.
    mutable kyr::Mutex dirtyMutex_;
    std::vector<std::shared_ptr<ThreadBuffer>> dirty_ KYR_GUARDED_BY(dirtyMutex_);

    std::atomic<std::uint64_t> completion_{0};  // order of completion of units and single calls
    std::atomic<std::size_t> completedCalls_{0};
    std::atomic<std::size_t> forwardedCalls_{0};
    std::atomic<bool> pending_{false};
    std::atomic<bool> delivering_{false};
};

}  // namespace kyr::log::issue::queue
