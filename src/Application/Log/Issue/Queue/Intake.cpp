#include "Application/Log/Issue/Queue/Intake.h"

#include <algorithm>
#include <thread>
#include <unordered_map>

#if defined(_WIN32)
#include <memory>
#include <new>
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace kyr::log::issue::queue {
namespace {

// Each thread keeps its buffer of every queue it called, found by the queue's
// id (ids are never reused). A buffer outlives its queue while the thread
// holds it, and a queue holds the buffers of ended threads that still hold
// calls, so either may end first; entries of destroyed queues are swept as
// the map grows. Constructed on a thread's first call of a queue only.
struct QueueSlot {
    std::weak_ptr<const int> queueAlive;
    std::shared_ptr<ThreadBuffer> buffer;
};
struct ThreadState {
    std::uint64_t lastQueue = 0;
    ThreadBuffer* last = nullptr;
    std::unordered_map<std::uint64_t, QueueSlot> slots;
    std::size_t sweepAt = 16;
};
#if defined(_WIN32)
// The MinGW-w64 runtime keeps thread_local variables in blocks that it may free
// at thread exit before it runs their destructors, so a thread's state lives on
// the heap, owned by a fiber-local slot whose callback destroys it when the
// thread ends. The slot is given back when the library is unloaded.
void NTAPI destroyThreadState(void* state) {
    const std::unique_ptr<ThreadState> owned(static_cast<ThreadState*>(state));
}
class ThreadStateSlot {
public:
    ThreadStateSlot() : index_(FlsAlloc(&destroyThreadState)) {}
    ~ThreadStateSlot() {
        if (index_ != FLS_OUT_OF_INDEXES) {
            FlsFree(index_);
        }
    }
    ThreadStateSlot(const ThreadStateSlot&) = delete;
    ThreadStateSlot& operator=(const ThreadStateSlot&) = delete;
    // Hands `state` to the slot of the calling thread.
    ThreadState* adopt(std::unique_ptr<ThreadState> state) const {
        if (index_ == FLS_OUT_OF_INDEXES || FlsSetValue(index_, state.get()) == FALSE) {
            throw std::bad_alloc();
        }
        return state.release();
    }

private:
    DWORD index_;
};
ThreadState& threadState() {
    // Trivially destructible: nothing of it is left for the runtime to free.
    thread_local ThreadState* state = nullptr;
    if (state == nullptr) {
        static const ThreadStateSlot slot;
        state = slot.adopt(std::make_unique<ThreadState>());
    }
    return *state;
}
#else
ThreadState& threadState() {
    thread_local ThreadState state;
    return state;
}
#endif
std::atomic<std::uint64_t> lastQueueId;

int* runDepth(Unit& unit, const kyr::Guid& action) {
    const auto found = unit.runs.find(action);
    return found == unit.runs.end() ? nullptr : &found->second;
}

// Units closed by any thread leave from the end, so the end is the innermost
// open one.
Unit* innermost(ThreadBuffer& buffer) KYR_REQUIRES(buffer.mutex) {
    while (!buffer.units.empty() && buffer.units.back()->closed.load(std::memory_order_acquire)) {
        buffer.units.pop_back();
    }
    return buffer.units.empty() ? nullptr : buffer.units.back().get();
}

// The calling thread's open unit of the action: a run of it, or a batch with
// a run of it open.
std::shared_ptr<Unit> ownUnitOf(ThreadBuffer& buffer, const kyr::Guid& action)
    KYR_REQUIRES(buffer.mutex) {
    if (buffer.batch) {
        if (!buffer.batch->closed.load(std::memory_order_acquire)) {
            return runDepth(*buffer.batch, action) != nullptr ? buffer.batch : nullptr;
        }
        buffer.batch.reset();
    }
    const auto found = buffer.runs.find(action);
    if (found == buffer.runs.end()) {
        return nullptr;
    }
    if (found->second->closed.load(std::memory_order_acquire)) {
        buffer.runs.erase(found);
        return nullptr;
    }
    return found->second;
}

// The unit of its own that a closed unit's thread lets go of now, not when it
// next looks.
void release(ThreadBuffer& owner, const std::shared_ptr<Unit>& unit) KYR_REQUIRES(owner.mutex) {
    if (owner.batch == unit) {
        owner.batch.reset();
    }
    if (const auto found = owner.runs.find(unit->action);
        !unit->batch && found != owner.runs.end() && found->second == unit) {
        owner.runs.erase(found);
    }
    innermost(owner);
}

// One run of a batch unit ends; the table forgets the batch for the action
// once its last run there has.
bool endRunInBatch(Unit& unit, const kyr::Guid& action) {
    int* depth = runDepth(unit, action);
    if (depth == nullptr || --*depth != 0) {
        return false;
    }
    unit.runs.erase(action);
    return true;
}

// Hands each of one thread's calls to its unit, or to `singles`, and leaves
// `taken` empty.
void sortOut(std::vector<Entry>& taken, std::vector<Entry>& singles) {
    // Mostly all of one thread's calls belong to its own run: they move as
    // one block.
    Unit* first = taken.empty() ? nullptr : taken.front().unit;
    if (first != nullptr && first->received.empty() &&
        std::all_of(taken.begin(), taken.end(),
                    [first](const Entry& entry) { return entry.unit == first; })) {
        first->received.swap(taken);
        return;
    }
    for (Entry& entry : taken) {
        if (entry.unit != nullptr) {
            entry.unit->received.push_back(std::move(entry));
        } else {
            singles.push_back(std::move(entry));
        }
    }
    taken.clear();
}

}  // namespace

// --- threads ---------------------------------------------------------------

Intake::Intake() : id_(lastQueueId.fetch_add(1, std::memory_order_relaxed) + 1) {}

ThreadBuffer& Intake::callingThread() {
    ThreadState& state = threadState();
    if (state.lastQueue == id_) {
        return *state.last;
    }
    auto found = state.slots.find(id_);
    if (found == state.slots.end()) {
        if (state.slots.size() >= state.sweepAt) {
            std::erase_if(state.slots,
                          [](const auto& slot) { return slot.second.queueAlive.expired(); });
            state.sweepAt = std::max<std::size_t>(16, 2 * state.slots.size());
        }
        found = state.slots.emplace(id_, QueueSlot{alive_, std::make_shared<ThreadBuffer>()}).first;
    }
    state.lastQueue = id_;
    state.last = found->second.buffer.get();
    return *state.last;
}

// --- reports ---------------------------------------------------------------

bool Intake::report(ThreadBuffer& buffer, const std::optional<kyr::Guid>& action, Call&& call) {
    bool lookedUpNow = false;
    for (;;) {
        switch (place(buffer, action, call, lookedUpNow)) {
            case Placed::Queued:
                return false;
            case Placed::Deliverable:
                return true;
            case Placed::LookUp:
                lookUp(buffer, *action);
                lookedUpNow = true;
                break;
            case Placed::Closing: {
                // Its closing holds the intake's lock until the tables say so.
                const kyr::LockGuard closing(mutex_);
                lookedUpNow = false;
                break;
            }
        }
    }
}

// Queues the call in the unit it belongs to, under the buffer's lock only;
// moves from `call` only when it is queued.
Intake::Placed Intake::place(ThreadBuffer& buffer, const std::optional<kyr::Guid>& action,
                             Call& call, bool lookedUpNow) {
    const kyr::LockGuard lock(buffer.mutex);
    Unit* unit = nullptr;
    if (action) {
        if (const std::shared_ptr<Unit> own = ownUnitOf(buffer, *action)) {
            unit = own.get();  // the buffer holds it
        } else if (!lookedUpNow &&
                   (buffer.lookedUp != *action ||
                    buffer.lookedUpVersion != tableVersion_.load(std::memory_order_acquire) ||
                    (buffer.found && buffer.found->closed.load(std::memory_order_acquire)))) {
            return Placed::LookUp;
        } else {
            unit = buffer.found.get();
        }
    }
    if (unit == nullptr) {
        unit = innermost(buffer);
    }
    if (unit == nullptr) {
        return append(buffer, nullptr, std::move(call)) ? Placed::Deliverable : Placed::Queued;
    }
    unit->writers.fetch_add(1, std::memory_order_seq_cst);
    if (unit->closed.load(std::memory_order_seq_cst)) {
        unit->writers.fetch_sub(1, std::memory_order_release);
        return Placed::Closing;
    }
    const bool deliverable = append(buffer, unit, std::move(call));
    unit->writers.fetch_sub(1, std::memory_order_release);
    return deliverable ? Placed::Deliverable : Placed::Queued;
}

// Another thread's unit of the action, the one opened last.
void Intake::lookUp(ThreadBuffer& buffer, const kyr::Guid& action) {
    std::shared_ptr<Unit> current;
    std::uint64_t version = 0;
    {
        const kyr::LockGuard setUp(mutex_);
        current = lastOpenUnitOf(action);
        version = tableVersion_.load(std::memory_order_acquire);
    }
    const kyr::LockGuard lock(buffer.mutex);
    buffer.lookedUp = action;
    buffer.found = std::move(current);
    buffer.lookedUpVersion = version;
}

// Every call enters the queue here: stamped within its unit, or, with no unit,
// as a unit of its own, complete at once. Returns whether it is deliverable.
bool Intake::append(ThreadBuffer& buffer, Unit* unit, Call&& call) {
    // Before the stamp: a delivery that saw the stamp finds the buffer.
    enlist(buffer);
    if (unit == nullptr) {
        const std::uint64_t stamp = completion_.fetch_add(1, std::memory_order_acq_rel);
        buffer.entries.push_back(Entry{nullptr, stamp, std::move(call)});
        completedCalls_.fetch_add(1, std::memory_order_relaxed);
        return true;
    }
    const std::uint64_t stamp = unit->nextStamp.fetch_add(1, std::memory_order_acq_rel);
    buffer.entries.push_back(Entry{unit, stamp, std::move(call)});
    return unit->front.load(std::memory_order_acquire);
}

// The intake's lock keeps the unit open.
bool Intake::appendLocked(ThreadBuffer& buffer, Unit* unit, Call&& call) {
    const kyr::LockGuard lock(buffer.mutex);
    return append(buffer, unit, std::move(call));
}

bool Intake::appendToInnermostOrAlone(ThreadBuffer& buffer, Call&& call) {
    const kyr::LockGuard lock(buffer.mutex);
    return append(buffer, innermost(buffer), std::move(call));
}

void Intake::enlist(ThreadBuffer& buffer) {
    if (!buffer.enlisted) {
        buffer.enlisted = true;
        const kyr::LockGuard lock(dirtyMutex_);
        dirty_.push_back(buffer.shared_from_this());
    }
}

// --- runs and batches --------------------------------------------------------

RunOutcome Intake::actionStart(ThreadBuffer& buffer, const ActionStartParams& parameters) {
    Call call(ActionStartCall{parameters});
    const kyr::Guid& action = parameters.actionGuid;
    RunOutcome outcome;
    const kyr::LockGuard setUp(mutex_);
    const kyr::LockGuard lock(buffer.mutex);
    outcome.spent.swap(buffer.spent);
    std::shared_ptr<Unit> unit;
    if (buffer.batch && !buffer.batch->closed.load(std::memory_order_acquire)) {
        // Runs inside a batch belong to the batch.
        unit = buffer.batch;
        if (++unit->runs[action] == 1) {
            changeTable(unit, action, true);
        }
        if (std::find(unit->actions.begin(), unit->actions.end(), action) == unit->actions.end()) {
            unit->actions.push_back(action);
        }
    } else if ((unit = ownUnitOf(buffer, action))) {
        ++unit->depth;
    } else {
        // This thread has none: an open unit of the action is another's.
        outcome.secondRun = lastOpenUnitOf(action) != nullptr;
        unit = openUnit(buffer, false, action);
    }
    outcome.deliverable = append(buffer, unit.get(), std::move(call));
    return outcome;
}

RunOutcome Intake::actionStop(ThreadBuffer& buffer, const kyr::Guid& action) {
    Call call(ActionStopCall{action});
    RunOutcome outcome;
    const kyr::LockGuard setUp(mutex_);
    std::shared_ptr<Unit> unit;
    {
        const kyr::LockGuard lock(buffer.mutex);
        outcome.spent.swap(buffer.spent);
        unit = ownUnitOf(buffer, action);
    }
    if (!unit) {
        unit = lastOpenUnitOf(action);
    }
    if (!unit) {
        outcome.deliverable = appendToInnermostOrAlone(buffer, std::move(call));
    } else if (unit->batch) {
        stopRunInBatch(unit, action);
        outcome.deliverable = appendLocked(buffer, unit.get(), std::move(call));
    } else if (--unit->depth == 0) {
        outcome.deliverable = closeUnit(buffer, unit, std::move(call));
    } else {
        outcome.deliverable = appendLocked(buffer, unit.get(), std::move(call));
    }
    return outcome;
}

// The owner reads a batch's runs under its own lock.
void Intake::stopRunInBatch(const std::shared_ptr<Unit>& unit, const kyr::Guid& action) {
    bool ended = false;
    if (const std::shared_ptr<ThreadBuffer> owner = unit->owner.lock()) {
        const kyr::LockGuard lock(owner->mutex);
        ended = endRunInBatch(*unit, action);
    } else {
        ended = endRunInBatch(*unit, action);
    }
    if (ended) {
        changeTable(unit, action, false);
    }
}

bool Intake::batchStart(ThreadBuffer& buffer) {
    const kyr::LockGuard setUp(mutex_);
    const kyr::LockGuard lock(buffer.mutex);
    Unit* unit = innermost(buffer);
    if (unit == nullptr) {
        unit = openUnit(buffer, true, {}).get();
    } else {
        ++unit->openBatches;
    }
    return append(buffer, unit, Call(BatchStartCall{}));
}

bool Intake::batchStop(ThreadBuffer& buffer) {
    const kyr::LockGuard setUp(mutex_);
    std::shared_ptr<Unit> unit;
    {
        const kyr::LockGuard lock(buffer.mutex);
        innermost(buffer);
        // The stop goes where its batch started.
        const auto found = std::find_if(
            buffer.units.rbegin(), buffer.units.rend(), [](const std::shared_ptr<Unit>& open) {
                return open->openBatches > 0 && !open->closed.load(std::memory_order_acquire);
            });
        if (found != buffer.units.rend()) {
            unit = *found;
        }
    }
    if (!unit) {
        return appendToInnermostOrAlone(buffer, Call(BatchStopCall{}));
    }
    if (--unit->openBatches == 0 && unit->batch) {
        return closeUnit(buffer, unit, Call(BatchStopCall{}));
    }
    return appendLocked(buffer, unit.get(), Call(BatchStopCall{}));
}

std::shared_ptr<Unit> Intake::openUnit(ThreadBuffer& buffer, bool batch, const kyr::Guid& action) {
    auto unit = std::make_shared<Unit>();
    unit->batch = batch;
    unit->owner = buffer.weak_from_this();
    unit->openOrder = ++lastOpened_;
    if (batch) {
        unit->openBatches = 1;
        buffer.batch = unit;
    } else {
        unit->action = action;
        unit->depth = 1;
        unit->actions.push_back(action);
        buffer.runs[action] = unit;
    }
    openUnits_.emplace(unit->openOrder, unit);
    buffer.units.push_back(unit);
    if (!batch) {
        changeTable(unit, action, true);
    }
    updateFront();
    return unit;
}

// Returns whether the completed unit is deliverable: it was the front, or no
// unit forwarded in part holds it back.
bool Intake::closeUnit(ThreadBuffer& buffer, const std::shared_ptr<Unit>& unit, Call&& closing) {
    unit->closed.store(true, std::memory_order_seq_cst);
    // A thread that found the unit open is writing into it; later ones find it
    // closed and go elsewhere. So the closing call comes last.
    while (unit->writers.load(std::memory_order_seq_cst) != 0) {
        std::this_thread::yield();
    }
    appendLocked(buffer, unit.get(), std::move(closing));
    openUnits_.erase(unit->openOrder);
    if (unit->batch) {
        for (const auto& [action, depth] : unit->runs) {
            changeTable(unit, action, false);
        }
    } else {
        changeTable(unit, unit->action, false);
    }
    if (const std::shared_ptr<ThreadBuffer> owner = unit->owner.lock()) {
        const kyr::LockGuard lock(owner->mutex);
        release(*owner, unit);
    }
    const bool wasFront = unit->front.load(std::memory_order_acquire);
    updateFront();
    const auto total = static_cast<std::size_t>(unit->nextStamp.load(std::memory_order_acquire));
    completedCalls_.fetch_add(total - unit->forwardedInPart, std::memory_order_relaxed);
    completedUnits_.emplace_back(completion_.fetch_add(1, std::memory_order_acq_rel), unit);
    // A loop, not a lambda: the lock analysis sees the lock held here.
    bool waits = false;
    for (const kyr::Guid& action : unit->actions) {
        waits = waits || std::find(blocked_.begin(), blocked_.end(), action) != blocked_.end();
    }
    return wasFront || !waits;
}

// The units in the table are open: every closing holds the intake's lock.
std::shared_ptr<Unit> Intake::lastOpenUnitOf(const kyr::Guid& action) const {
    const auto units = table_.find(action);
    return units == table_.end() || units->second.empty() ? nullptr : units->second.back();
}

void Intake::changeTable(const std::shared_ptr<Unit>& unit, const kyr::Guid& action, bool add) {
    if (add) {
        table_[action].push_back(unit);
    } else if (const auto found = table_.find(action); found != table_.end()) {
        std::erase(found->second, unit);
        if (found->second.empty()) {
            table_.erase(found);
        }
    }
    tableVersion_.fetch_add(1, std::memory_order_acq_rel);
}

void Intake::updateFront() {
    std::shared_ptr<Unit> oldest = openUnits_.empty() ? nullptr : openUnits_.begin()->second;
    if (oldest == frontUnit_) {
        return;
    }
    if (frontUnit_) {
        frontUnit_->front.store(false, std::memory_order_release);
    }
    if (oldest) {
        oldest->front.store(true, std::memory_order_release);
    }
    frontUnit_ = std::move(oldest);
}

// --- deliveries --------------------------------------------------------------

bool Intake::beginDelivery() {
    if (delivering_.exchange(true, std::memory_order_acq_rel)) {
        return false;
    }
    pending_.store(false, std::memory_order_seq_cst);
    return true;
}

Collected Intake::collect() {
    Collected collected;
    {
        const kyr::LockGuard setUp(mutex_);
        collected.completedBefore = completion_.load(std::memory_order_acquire);
        collected.units.swap(completedUnits_);
        if (!openUnits_.empty()) {
            collected.front = openUnits_.begin()->second;
            collected.frontWatermark = collected.front->nextStamp.load(std::memory_order_acquire);
        }
    }
    // A call enlists its buffer before it takes its stamp, so every call
    // stamped before the look above is in a listed buffer once that buffer's
    // lock is free. Buffers that hold nothing are not looked at.
    std::vector<std::shared_ptr<ThreadBuffer>> threads;
    {
        const kyr::LockGuard lock(dirtyMutex_);
        threads.swap(dirty_);
    }
    std::vector<Entry> taken;
    for (const std::shared_ptr<ThreadBuffer>& thread : threads) {
        {
            const kyr::LockGuard lock(thread->mutex);
            taken.swap(thread->entries);
            thread->enlisted = false;
        }
        sortOut(taken, collected.singles);
    }
    return collected;
}

void Intake::settle(Unit& unit, std::size_t forwarded) {
    const kyr::LockGuard setUp(mutex_);
    if (unit.closed.load(std::memory_order_acquire)) {
        forwardedCalls_.fetch_add(forwarded, std::memory_order_relaxed);
    } else {
        unit.forwardedInPart += forwarded;
    }
}

void Intake::giveBack(const Unit& unit, std::vector<Entry>& calls) {
    if (const std::shared_ptr<ThreadBuffer> owner = unit.owner.lock()) {
        const kyr::LockGuard lock(owner->mutex);
        if (owner->spent.empty()) {
            owner->spent.swap(calls);
        }
    }
}

bool Intake::endDelivery(std::vector<kyr::Guid> blocked, std::uint64_t completedBefore,
                         bool sliced) {
    bool missed = false;
    {
        const kyr::LockGuard setUp(mutex_);
        blocked_ = std::move(blocked);
        missed = completion_.load(std::memory_order_acquire) > completedBefore;
    }
    bool due = false;
    if (sliced) {
        pending_.store(true, std::memory_order_seq_cst);
    } else if (missed) {
        // A unit that completed meanwhile may have been held back for a unit
        // that this delivery finished.
        due = !pending_.exchange(true, std::memory_order_acq_rel);
    }
    delivering_.store(false, std::memory_order_release);
    return due;
}

bool Intake::anyOpen() const {
    const kyr::LockGuard setUp(mutex_);
    return !openUnits_.empty();
}

bool Intake::holdsCalls() const {
    std::vector<std::shared_ptr<ThreadBuffer>> buffers;
    {
        const kyr::LockGuard setUp(mutex_);
        if (!completedUnits_.empty() ||
            std::any_of(openUnits_.begin(), openUnits_.end(),
                        [](const auto& open) { return !open.second->received.empty(); })) {
            return true;
        }
    }
    {
        const kyr::LockGuard lock(dirtyMutex_);
        buffers = dirty_;
    }
    return std::any_of(buffers.begin(), buffers.end(),
                       [](const std::shared_ptr<ThreadBuffer>& buffer) {
                           const kyr::LockGuard lock(buffer->mutex);
                           return !buffer->entries.empty();
                       });
}

}  // namespace kyr::log::issue::queue
