#include "Application/Log/Issue/Broadcaster/ReportQueue.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "Application/Log/Issue/Model/ActionStartParams.h"
#include "Core/Utilities/Concurrency/ConcurrentCallError.h"
#include "Platform/KyrAssert/Assert.h"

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

namespace kyr::log::issue {
namespace {

// One queued call: the copy of its arguments.
struct AddIssueCall {
    IssueInstance issue;
};
struct RemoveActionAndSystemCall {
    kyr::Guid action;
    kyr::Guid systemInstance;
};
struct RemoveSystemInstanceCall {
    kyr::Guid systemInstance;
};
struct RemoveObjectCall {
    ObjectIdentifier object;
    std::optional<kyr::Guid> action;
};
struct RemoveCategoryCall {
    Category category;
};
struct RemoveIssueCall {
    Category category;
    std::vector<ObjectIdentifier> objects;
};
struct RemoveInstancesCall {
    std::vector<IssueInstance> issues;
};
struct RemoveAllCall {};
struct ActionStartCall {
    ActionStartParams parameters;
};
struct ActionStopCall {
    kyr::Guid action;
};
struct BatchStartCall {};
struct BatchStopCall {};

using Call =
    std::variant<AddIssueCall, RemoveActionAndSystemCall, RemoveSystemInstanceCall,
                 RemoveObjectCall, RemoveCategoryCall, RemoveIssueCall, RemoveInstancesCall,
                 RemoveAllCall, ActionStartCall, ActionStopCall, BatchStartCall, BatchStopCall>;

struct Unit;

// The raw pointer needs no ownership: an open unit is held by `openUnits`, a closed one by
// `completedUnits` and then by the delivery, which empties the buffers only after it has taken
// that list. In `spent` the pointer is no longer followed.
struct Entry {
    Unit* unit;           // null: a call that is a unit of its own
    std::uint64_t stamp;  // its place in its unit, or, alone, in the order of completion
    Call call;
};

struct ThreadBuffer;

// A run, a batch, with the calls that belong to it.
struct Unit {
    bool batch = false;
    kyr::Guid action{};  // a run unit's action
    // The thread that opened it; gone once that thread has ended.
    std::weak_ptr<ThreadBuffer> owner;
    std::uint64_t openOrder = 0;
    // Changed under the queue's lock; `runs` also under the owner's lock, so
    // that the owner reads it under its own.
    int depth = 0;                   // a run unit's starts minus stops
    int openBatches = 0;             // batch starts minus stops inside it
    std::map<kyr::Guid, int> runs;   // a batch unit's open runs
    std::vector<kyr::Guid> actions;  // the actions started in it
    std::size_t forwardedInPart = 0;
    std::atomic<bool> closed{false};
    std::atomic<bool> front{false};  // the oldest open unit: its calls are deliverable
    // Reports being written into it by threads that hold no lock of the queue;
    // its closing waits for them, so that the closing call comes last.
    std::atomic<int> writers{0};
    // Drawn under the lock of the buffer that receives the call. The calls of one unit may lie in
    // several threads' buffers, and the stamps restore their order.
    std::atomic<std::uint64_t> nextStamp{0};
    // Owned by the delivering thread.
    std::vector<Entry> received;
};

// The open units of each action, in the order in which they opened.
using Table = std::map<kyr::Guid, std::vector<std::shared_ptr<Unit>>>;

// What one thread put into the queue, and its own open units; guarded by its
// own lock, which only a delivery and the closing of a unit contend for. The
// thread holds it while it lives; the queue holds it while it holds calls.
struct ThreadBuffer : std::enable_shared_from_this<ThreadBuffer> {
    std::mutex mutex;
    std::vector<Entry> entries;
    bool enlisted = false;  // in the queue's list of buffers that hold calls
    // Calls of its runs that were forwarded: the thread destroys them when it
    // next starts or stops a run, so that the delivering thread does not.
    std::vector<Entry> spent;
    std::vector<std::shared_ptr<Unit>> units;  // innermost last; closed ones leave from the end
    std::map<kyr::Guid, std::shared_ptr<Unit>> runs;  // its run units, by action
    std::shared_ptr<Unit> batch;                      // its batch unit
    // The last look-up of another thread's unit of an action, valid while the
    // queue's table has the version it had then.
    std::optional<kyr::Guid> lookedUp;
    std::shared_ptr<Unit> found;
    std::uint64_t lookedUpVersion = 0;
};

// Shared between the queue and the threads inside the handler, so that the function outlives its
// own replacement. `running` counts those calls, and `setOnPending` waits on it.
struct HandlerSlot {
    explicit HandlerSlot(std::function<void()> function) : handler(std::move(function)) {}
    std::function<void()> handler;
    std::atomic<int> running{0};
};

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
thread_local const HandlerSlot* handlerOfThisThread;
std::atomic<std::uint64_t> lastQueueId;

constexpr std::string_view kReportUnit = "Application/Log/Issue/Broadcaster/ReportQueue";
constexpr std::size_t kSliceOfDeliverFor = 64;

void reportFault(std::string_view description, std::string_view function,
                 const kyr::assert::ReportSite& report) {
    report(0, description, function);
}

// Null when the batch has no open run of the action. Entries are erased when they reach 0, so a
// depth that is found is at least 1.
int* runDepth(Unit& unit, const kyr::Guid& action) {
    const auto found = unit.runs.find(action);
    return found == unit.runs.end() ? nullptr : &found->second;
}

// Under the buffer's lock. Units closed by any thread leave from the end, so
// the end is the innermost open one.
Unit* innermost(ThreadBuffer& buffer) {
    while (!buffer.units.empty() && buffer.units.back()->closed.load(std::memory_order_acquire)) {
        buffer.units.pop_back();
    }
    return buffer.units.empty() ? nullptr : buffer.units.back().get();
}

// Under the buffer's lock: the calling thread's open unit of the action, a
// run of it or a batch with a run of it open.
std::shared_ptr<Unit> ownUnitOf(ThreadBuffer& buffer, const kyr::Guid& action) {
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

// Under the queue's lock, which every closing holds: the units in the table
// are open.
std::shared_ptr<Unit> lastOpenUnitOf(const Table& table, const kyr::Guid& action) {
    const auto units = table.find(action);
    return units == table.end() || units->second.empty() ? nullptr : units->second.back();
}

// Calls that one thread made are already in order, and the check spares them the sort. With
// several threads the buffers follow one another: 0, 1, 4 from one and 2, 3 from the next arrive
// as 0, 1, 4, 2, 3. Stamps are unique within a unit, so the sort need not be stable.
std::vector<Entry> inStampOrder(std::vector<Entry> entries) {
    const auto byStamp = [](const Entry& a, const Entry& b) { return a.stamp < b.stamp; };
    if (!std::is_sorted(entries.begin(), entries.end(), byStamp)) {
        std::sort(entries.begin(), entries.end(), byStamp);
    }
    return entries;
}

}  // namespace

struct ReportQueue::Impl {
    // `stamp` comes from `completion`, which completed units and calls without a unit share; that
    // gives both kinds one common order.
    struct Ready {
        std::uint64_t stamp;
        std::shared_ptr<Unit> unit;  // null: `single`
        std::optional<Entry> single;
    };
    // Calls being forwarded as one block. `next` is the resume point when a slice ends in the
    // middle, and `unit` is null for a call that stood alone.
    struct Job {
        std::vector<Entry> calls;
        std::size_t next = 0;
        std::shared_ptr<Unit> unit;
        bool inPart = false;       // calls of an open unit, forwarded in part
        bool endsPartial = false;  // the rest of the unit forwarded in part
    };

    explicit Impl(std::shared_ptr<ListenerInterface> receiver)
        : target(std::move(receiver)),
          id(lastQueueId.fetch_add(1, std::memory_order_relaxed) + 1) {}

    ThreadBuffer& threadBuffer();
    template <class C>
    void queue(const std::optional<kyr::Guid>& action, C&& arguments);
    void enlist(ThreadBuffer& buffer);
    void appendHeld(ThreadBuffer& buffer, Unit& unit, Call&& call);
    bool append(ThreadBuffer& buffer, Unit& unit, Call&& call);
    bool appendToInnermostOrAlone(ThreadBuffer& buffer, Call&& call);
    std::shared_ptr<Unit> openUnit(ThreadBuffer& buffer, bool batch, const kyr::Guid& action);
    bool closeUnit(ThreadBuffer& buffer, const std::shared_ptr<Unit>& unit, Call&& closing);
    void changeTable(const std::shared_ptr<Unit>& unit, const kyr::Guid& action, bool add);
    void updateFront();
    void notifyPending();
    /// Runs the handler for a change from nothing deliverable to something,
    /// once the caller has raised the pending flag itself.
    void runHandler();

    void actionStart(const ActionStartParams& parameters);
    void actionStop(const kyr::Guid& action);
    void batchStart();
    void batchStop();

    std::size_t deliver(std::size_t maxCalls);
    bool runJob(std::size_t maxCalls, std::size_t& count);
    void account(Entry& entry, std::size_t& count);
    void settlePartial();
    bool blocks(const Unit& unit) const;
    void forward(Entry& entry);
    bool holdsCalls();

    std::shared_ptr<ListenerInterface> target;
    const std::uint64_t id;
    // Expires with the queue: threads' slots of a destroyed queue are swept.
    const std::shared_ptr<const int> alive = std::make_shared<const int>(0);

    // Taken when a unit opens or closes (and by a delivery, once, to look),
    // never per report.
    std::mutex mutex;
    std::map<std::uint64_t, std::shared_ptr<Unit>> openUnits;  // by the order they opened
    std::uint64_t lastOpened = 0;
    std::shared_ptr<Unit> frontUnit;
    Table table;
    std::atomic<std::uint64_t> tableVersion{1};
    std::vector<std::pair<std::uint64_t, std::shared_ptr<Unit>>> completedUnits;
    // A copy for `closeUnit`, which runs on any thread and may not read `partialRuns` and
    // `waiting`, since those belong to the delivering thread. Rewritten at the end of each
    // delivery.
    std::vector<kyr::Guid> blocked;  // a unit completing with one of these waits

    // The buffers that hold calls; a buffer enters once, when it takes its
    // first call after a delivery emptied it.
    std::mutex dirtyMutex;
    std::vector<std::shared_ptr<ThreadBuffer>> dirty;

    std::atomic<std::uint64_t> completion{0};  // order of completion of units and single calls
    // Counts calls that stood alone and calls of closed units. The calls of a unit still open are
    // not in it, even when they are deliverable.
    std::atomic<std::size_t> completedCalls{0};
    std::atomic<std::size_t> forwardedCalls{0};
    // True from the first deliverable call until the next delivery starts; while it is true no
    // handler is called.
    std::atomic<bool> pending{false};
    std::atomic<bool> delivering{false};

    std::mutex handlerMutex;
    std::shared_ptr<HandlerSlot> handler;

    // Owned by the delivering thread.
    std::deque<Ready> ready;    // complete units not yet forwarded, in order of completion
    std::deque<Ready> waiting;  // complete units that wait for the unit forwarded in part
    // Calls without a unit that a delivery took but could not place yet, because they were stamped
    // after it looked at the queue.
    std::vector<Entry> singles;
    std::shared_ptr<Unit> partial;
    std::map<kyr::Guid, int> partialRuns;  // runs the partial unit has open at the target
    // Survives a delivery whose slice ended or whose target threw; the next delivery resumes it
    // before anything else.
    std::optional<Job> job;
    std::shared_ptr<Unit> partialAccounted;
    std::size_t partialForwarded = 0;
};

ThreadBuffer& ReportQueue::Impl::threadBuffer() {
    ThreadState& state = threadState();
    if (state.lastQueue == id) {
        return *state.last;
    }
    auto found = state.slots.find(id);
    if (found == state.slots.end()) {
        if (state.slots.size() >= state.sweepAt) {
            std::erase_if(state.slots,
                          [](const auto& slot) { return slot.second.queueAlive.expired(); });
            state.sweepAt = std::max<std::size_t>(16, 2 * state.slots.size());
        }
        found = state.slots.emplace(id, QueueSlot{alive, std::make_shared<ThreadBuffer>()}).first;
    }
    state.lastQueue = id;
    state.last = found->second.buffer.get();
    return *state.last;
}

// Under the buffer's lock, before the call takes its stamp: a delivery that
// saw the stamp finds the buffer.
void ReportQueue::Impl::enlist(ThreadBuffer& buffer) {
    if (!buffer.enlisted) {
        buffer.enlisted = true;
        const std::lock_guard lock(dirtyMutex);
        dirty.push_back(buffer.shared_from_this());
    }
}

template <class C>
void ReportQueue::Impl::queue(const std::optional<kyr::Guid>& action, C&& arguments) {
    // The copy is made before any lock is taken.
    Call call(std::forward<C>(arguments));
    ThreadBuffer& buffer = threadBuffer();
    bool deliverable = false;
    for (;;) {
        std::unique_lock lock(buffer.mutex);
        Unit* unit = nullptr;
        if (action) {
            if (const std::shared_ptr<Unit> own = ownUnitOf(buffer, *action)) {
                unit = own.get();  // the buffer holds it
            } else {
                if (buffer.lookedUp != *action ||
                    buffer.lookedUpVersion != tableVersion.load(std::memory_order_acquire) ||
                    (buffer.found && buffer.found->closed.load(std::memory_order_acquire))) {
                    lock.unlock();
                    std::shared_ptr<Unit> current;
                    std::uint64_t version = 0;
                    {
                        const std::lock_guard setUp(mutex);
                        current = lastOpenUnitOf(table, *action);
                        version = tableVersion.load(std::memory_order_acquire);
                    }
                    lock.lock();
                    buffer.lookedUp = *action;
                    buffer.found = std::move(current);
                    buffer.lookedUpVersion = version;
                }
                unit = buffer.found.get();
            }
        }
        if (unit == nullptr) {
            unit = innermost(buffer);
        }
        if (unit != nullptr) {
            unit->writers.fetch_add(1, std::memory_order_seq_cst);
            if (unit->closed.load(std::memory_order_seq_cst)) {
                unit->writers.fetch_sub(1, std::memory_order_release);
                lock.unlock();
                // Its closing holds the queue's lock until the tables say so.
                { const std::lock_guard closing(mutex); }
                continue;
            }
            enlist(buffer);
            const std::uint64_t stamp = unit->nextStamp.fetch_add(1, std::memory_order_acq_rel);
            buffer.entries.push_back(Entry{unit, stamp, std::move(call)});
            deliverable = unit->front.load(std::memory_order_acquire);
            unit->writers.fetch_sub(1, std::memory_order_release);
        } else {
            enlist(buffer);
            const std::uint64_t stamp = completion.fetch_add(1, std::memory_order_acq_rel);
            buffer.entries.push_back(Entry{nullptr, stamp, std::move(call)});
            completedCalls.fetch_add(1, std::memory_order_relaxed);
            deliverable = true;
        }
        break;
    }
    if (deliverable) {
        notifyPending();
    }
}

// Under the queue's lock, which keeps the unit open.
bool ReportQueue::Impl::append(ThreadBuffer& buffer, Unit& unit, Call&& call) {
    const std::lock_guard lock(buffer.mutex);
    enlist(buffer);
    const std::uint64_t stamp = unit.nextStamp.fetch_add(1, std::memory_order_acq_rel);
    buffer.entries.push_back(Entry{&unit, stamp, std::move(call)});
    return unit.front.load(std::memory_order_acquire);
}

// Under the buffer's lock.
void ReportQueue::Impl::appendHeld(ThreadBuffer& buffer, Unit& unit, Call&& call) {
    enlist(buffer);
    const std::uint64_t stamp = unit.nextStamp.fetch_add(1, std::memory_order_acq_rel);
    buffer.entries.push_back(Entry{&unit, stamp, std::move(call)});
}

// Under the queue's lock.
bool ReportQueue::Impl::appendToInnermostOrAlone(ThreadBuffer& buffer, Call&& call) {
    const std::lock_guard lock(buffer.mutex);
    if (Unit* unit = innermost(buffer)) {
        appendHeld(buffer, *unit, std::move(call));
        return unit->front.load(std::memory_order_acquire);
    }
    enlist(buffer);
    const std::uint64_t stamp = completion.fetch_add(1, std::memory_order_acq_rel);
    buffer.entries.push_back(Entry{nullptr, stamp, std::move(call)});
    completedCalls.fetch_add(1, std::memory_order_relaxed);
    return true;
}

// Under the queue's lock and the buffer's.
std::shared_ptr<Unit> ReportQueue::Impl::openUnit(ThreadBuffer& buffer, bool batch,
                                                  const kyr::Guid& action) {
    auto unit = std::make_shared<Unit>();
    unit->batch = batch;
    unit->owner = buffer.weak_from_this();
    unit->openOrder = ++lastOpened;
    if (batch) {
        unit->openBatches = 1;
        buffer.batch = unit;
    } else {
        unit->action = action;
        unit->depth = 1;
        unit->actions.push_back(action);
        buffer.runs[action] = unit;
    }
    openUnits.emplace(unit->openOrder, unit);
    buffer.units.push_back(unit);
    if (!batch) {
        changeTable(unit, action, true);
    }
    updateFront();
    return unit;
}

// Under the queue's lock, with no buffer's lock held. Returns whether the
// completed unit is deliverable.
bool ReportQueue::Impl::closeUnit(ThreadBuffer& buffer, const std::shared_ptr<Unit>& unit,
                                  Call&& closing) {
    unit->closed.store(true, std::memory_order_seq_cst);
    // A thread that found the unit open is writing into it; later ones find it
    // closed and go elsewhere. So the closing call comes last.
    while (unit->writers.load(std::memory_order_seq_cst) != 0) {
        std::this_thread::yield();
    }
    {
        const std::lock_guard lock(buffer.mutex);
        appendHeld(buffer, *unit, std::move(closing));
    }
    openUnits.erase(unit->openOrder);
    if (unit->batch) {
        for (const auto& [action, depth] : unit->runs) {
            changeTable(unit, action, false);
        }
    } else {
        changeTable(unit, unit->action, false);
    }
    // Its thread lets go of it now, not when it next looks.
    if (const std::shared_ptr<ThreadBuffer> owner = unit->owner.lock()) {
        const std::lock_guard lock(owner->mutex);
        if (owner->batch == unit) {
            owner->batch.reset();
        }
        if (const auto found = owner->runs.find(unit->action);
            !unit->batch && found != owner->runs.end() && found->second == unit) {
            owner->runs.erase(found);
        }
        innermost(*owner);
    }
    const bool wasFront = unit->front.load(std::memory_order_acquire);
    updateFront();
    const auto total = static_cast<std::size_t>(unit->nextStamp.load(std::memory_order_acquire));
    completedCalls.fetch_add(total - unit->forwardedInPart, std::memory_order_relaxed);
    completedUnits.emplace_back(completion.fetch_add(1, std::memory_order_acq_rel), unit);
    const bool waits =
        std::any_of(unit->actions.begin(), unit->actions.end(), [this](const kyr::Guid& action) {
            return std::find(blocked.begin(), blocked.end(), action) != blocked.end();
        });
    return wasFront || !waits;
}

// Under the queue's lock.
void ReportQueue::Impl::changeTable(const std::shared_ptr<Unit>& unit, const kyr::Guid& action,
                                    bool add) {
    if (add) {
        table[action].push_back(unit);
    } else if (const auto found = table.find(action); found != table.end()) {
        std::erase(found->second, unit);
        if (found->second.empty()) {
            table.erase(found);
        }
    }
    tableVersion.fetch_add(1, std::memory_order_acq_rel);
}

// Under the queue's lock.
void ReportQueue::Impl::updateFront() {
    std::shared_ptr<Unit> oldest = openUnits.empty() ? nullptr : openUnits.begin()->second;
    if (oldest == frontUnit) {
        return;
    }
    if (frontUnit) {
        frontUnit->front.store(false, std::memory_order_release);
    }
    if (oldest) {
        oldest->front.store(true, std::memory_order_release);
    }
    frontUnit = std::move(oldest);
}

void ReportQueue::Impl::notifyPending() {
    if (pending.load(std::memory_order_acquire) ||
        pending.exchange(true, std::memory_order_acq_rel)) {
        return;
    }
    runHandler();
}

void ReportQueue::Impl::runHandler() {
    std::shared_ptr<HandlerSlot> slot;
    {
        const std::lock_guard lock(handlerMutex);
        slot = handler;
        if (slot) {
            slot->running.fetch_add(1, std::memory_order_acq_rel);
        }
    }
    if (!slot) {
        return;
    }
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

void ReportQueue::Impl::actionStart(const ActionStartParams& parameters) {
    Call call(ActionStartCall{parameters});
    ThreadBuffer& buffer = threadBuffer();
    const kyr::Guid& action = parameters.actionGuid;
    bool deliverable = false;
    bool another = false;
    std::vector<Entry> spent;  // destroyed last, with no lock held
    {
        const std::lock_guard setUp(mutex);
        const std::lock_guard lock(buffer.mutex);
        spent.swap(buffer.spent);
        std::shared_ptr<Unit> unit;
        if (buffer.batch && !buffer.batch->closed.load(std::memory_order_acquire)) {
            // Runs inside a batch belong to the batch.
            unit = buffer.batch;
            if (++unit->runs[action] == 1) {
                changeTable(unit, action, true);
            }
            if (std::find(unit->actions.begin(), unit->actions.end(), action) ==
                unit->actions.end()) {
                unit->actions.push_back(action);
            }
        } else if ((unit = ownUnitOf(buffer, action))) {
            ++unit->depth;
        } else {
            // This thread has none: an open unit of the action is another's.
            another = lastOpenUnitOf(table, action) != nullptr;
            unit = openUnit(buffer, false, action);
        }
        appendHeld(buffer, *unit, std::move(call));
        deliverable = unit->front.load(std::memory_order_acquire);
    }
    if (another) {
        // Two runs of one check: the later one to complete replaces what the
        // earlier reported, which the host rarely means.
        KYR_REPORT_SITE(kReportUnit)
        (1,
         "A run of this action is already open on another thread; the later run will replace "
         "what the earlier one reported. Start one run and report into it from the other "
         "threads.",
         "kyr::log::issue::ReportQueue::actionStart");
    }
    if (deliverable) {
        notifyPending();
    }
}

void ReportQueue::Impl::actionStop(const kyr::Guid& action) {
    Call call(ActionStopCall{action});
    ThreadBuffer& buffer = threadBuffer();
    bool deliverable = false;
    std::vector<Entry> spent;  // destroyed last, with no lock held
    {
        const std::lock_guard setUp(mutex);
        std::shared_ptr<Unit> unit;
        {
            const std::lock_guard lock(buffer.mutex);
            spent.swap(buffer.spent);
            unit = ownUnitOf(buffer, action);
        }
        if (!unit) {
            unit = lastOpenUnitOf(table, action);
        }
        if (!unit) {
            deliverable = appendToInnermostOrAlone(buffer, std::move(call));
        } else if (unit->batch) {
            const std::shared_ptr<ThreadBuffer> owner = unit->owner.lock();
            std::unique_lock<std::mutex> ownerLock;
            if (owner) {
                ownerLock = std::unique_lock(owner->mutex);
            }
            if (int* depth = runDepth(*unit, action); depth != nullptr && --*depth == 0) {
                unit->runs.erase(action);
                changeTable(unit, action, false);
            }
            if (ownerLock) {
                ownerLock.unlock();
            }
            deliverable = append(buffer, *unit, std::move(call));
        } else if (--unit->depth == 0) {
            deliverable = closeUnit(buffer, unit, std::move(call));
        } else {
            deliverable = append(buffer, *unit, std::move(call));
        }
    }
    if (deliverable) {
        notifyPending();
    }
}

void ReportQueue::Impl::batchStart() {
    ThreadBuffer& buffer = threadBuffer();
    bool deliverable = false;
    {
        const std::lock_guard setUp(mutex);
        const std::lock_guard lock(buffer.mutex);
        Unit* unit = innermost(buffer);
        if (unit == nullptr) {
            unit = openUnit(buffer, true, {}).get();
        } else {
            ++unit->openBatches;
        }
        appendHeld(buffer, *unit, Call(BatchStartCall{}));
        deliverable = unit->front.load(std::memory_order_acquire);
    }
    if (deliverable) {
        notifyPending();
    }
}

void ReportQueue::Impl::batchStop() {
    ThreadBuffer& buffer = threadBuffer();
    bool deliverable = false;
    {
        const std::lock_guard setUp(mutex);
        std::shared_ptr<Unit> unit;
        {
            const std::lock_guard lock(buffer.mutex);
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
            deliverable = appendToInnermostOrAlone(buffer, Call(BatchStopCall{}));
        } else if (--unit->openBatches == 0 && unit->batch) {
            deliverable = closeUnit(buffer, unit, Call(BatchStopCall{}));
        } else {
            deliverable = append(buffer, *unit, Call(BatchStopCall{}));
        }
    }
    if (deliverable) {
        notifyPending();
    }
}
bool ReportQueue::Impl::blocks(const Unit& unit) const {
    return std::any_of(unit.actions.begin(), unit.actions.end(), [this](const kyr::Guid& action) {
        if (const auto found = partialRuns.find(action);
            found != partialRuns.end() && found->second > 0) {
            return true;
        }
        return std::any_of(waiting.begin(), waiting.end(), [&action](const Ready& held) {
            return std::find(held.unit->actions.begin(), held.unit->actions.end(), action) !=
                   held.unit->actions.end();
        });
    });
}

// With no target the call is dropped here, after `runJob` has already counted it.
void ReportQueue::Impl::forward(Entry& entry) {
    if (!target) {
        return;
    }
    ListenerInterface& receiver = *target;
    std::visit(
        [&receiver](const auto& call) {
            using T = std::decay_t<decltype(call)>;
            if constexpr (std::is_same_v<T, AddIssueCall>) {
                receiver.addIssue(call.issue);
            } else if constexpr (std::is_same_v<T, RemoveActionAndSystemCall>) {
                receiver.removeIssuesFromActionAndSystem(call.action, call.systemInstance);
            } else if constexpr (std::is_same_v<T, RemoveSystemInstanceCall>) {
                receiver.removeIssuesFromSystemInstance(call.systemInstance);
            } else if constexpr (std::is_same_v<T, RemoveObjectCall>) {
                receiver.removeIssuesFromObject(call.object, call.action);
            } else if constexpr (std::is_same_v<T, RemoveCategoryCall>) {
                receiver.removeIssuesFromCategory(call.category);
            } else if constexpr (std::is_same_v<T, RemoveIssueCall>) {
                receiver.removeIssue(call.category, call.objects);
            } else if constexpr (std::is_same_v<T, RemoveInstancesCall>) {
                receiver.removeIssueInstances(call.issues);
            } else if constexpr (std::is_same_v<T, RemoveAllCall>) {
                receiver.removeAllIssues();
            } else if constexpr (std::is_same_v<T, ActionStartCall>) {
                receiver.actionStart(call.parameters);
            } else if constexpr (std::is_same_v<T, ActionStopCall>) {
                receiver.actionStop(call.action);
            } else if constexpr (std::is_same_v<T, BatchStartCall>) {
                receiver.removeSeveralIssuesStart();
            } else {
                // Takes whatever type no branch above names, so a call type added to `Call`
                // without a branch of its own would compile and be forwarded as a batch stop.
                receiver.removeSeveralIssuesStop();
            }
        },
        entry.call);
}

// Counts a call forwarded: a call of the unit forwarded in part counts once
// the unit's share is settled.
void ReportQueue::Impl::account(Entry& entry, std::size_t& count) {
    ++job->next;
    ++count;
    if (job->inPart) {
        ++partialForwarded;
        partialAccounted = job->unit;
        if (const auto* start = std::get_if<ActionStartCall>(&entry.call)) {
            ++partialRuns[start->parameters.actionGuid];
        } else if (const auto* stop = std::get_if<ActionStopCall>(&entry.call)) {
            --partialRuns[stop->action];
        }
    } else {
        forwardedCalls.fetch_add(1, std::memory_order_relaxed);
    }
}

// Calls forwarded from an open unit count as forwarded when it completes
// (its completion adds only what was not forwarded yet); from a complete one,
// at once.
void ReportQueue::Impl::settlePartial() {
    if (partialForwarded == 0) {
        return;
    }
    const std::lock_guard setUp(mutex);
    if (partialAccounted->closed.load(std::memory_order_acquire)) {
        forwardedCalls.fetch_add(partialForwarded, std::memory_order_relaxed);
    } else {
        partialAccounted->forwardedInPart += partialForwarded;
    }
    partialForwarded = 0;
    partialAccounted.reset();
}

// Forwards the job's calls; false when the slice ended first.
bool ReportQueue::Impl::runJob(std::size_t maxCalls, std::size_t& count) {
    if (!job) {
        return true;
    }
    if (job->inPart && partialAccounted && partialAccounted != job->unit) {
        settlePartial();
    }
    while (job->next < job->calls.size()) {
        if (count >= maxCalls) {
            return false;
        }
        Entry& entry = job->calls[job->next];
        try {
            forward(entry);
        } catch (const kyr::ConcurrentCallError&) {
            // The target took nothing: the call stays first in line.
            throw;
        } catch (...) {
            account(entry, count);
            throw;
        }
        account(entry, count);
    }
    const bool endsPartial = job->endsPartial;
    // The calls go back to the thread that owns their run, which destroys
    // them; one block at a time, so that a thread that never starts or stops a
    // run holds no more than that. An ended thread's are destroyed here.
    if (job->unit) {
        if (const std::shared_ptr<ThreadBuffer> owner = job->unit->owner.lock()) {
            const std::lock_guard lock(owner->mutex);
            if (owner->spent.empty()) {
                owner->spent.swap(job->calls);
            }
        }
    }
    job.reset();
    if (endsPartial) {
        // The units that waited for it follow it, in the order they completed.
        partial.reset();
        partialRuns.clear();
        while (!waiting.empty()) {
            ready.push_front(std::move(waiting.back()));
            waiting.pop_back();
        }
    }
    return true;
}

std::size_t ReportQueue::Impl::deliver(std::size_t maxCalls) {
    if (maxCalls == 0 || delivering.exchange(true, std::memory_order_acq_rel)) {
        return 0;
    }
    // Cleared first: a call that this delivery does not take fires the
    // handler again.
    pending.store(false, std::memory_order_seq_cst);

    std::uint64_t completedBefore = 0;
    std::shared_ptr<Unit> front;
    std::uint64_t frontWatermark = 0;
    std::vector<std::pair<std::uint64_t, std::shared_ptr<Unit>>> units;
    {
        const std::lock_guard setUp(mutex);
        completedBefore = completion.load(std::memory_order_acquire);
        units.swap(completedUnits);
        if (!openUnits.empty()) {
            front = openUnits.begin()->second;
            frontWatermark = front->nextStamp.load(std::memory_order_acquire);
        }
    }
    // A call enlists its buffer before it takes its stamp, so every call
    // stamped before the look above is in a listed buffer once that buffer's
    // lock is free. Buffers that hold nothing are not looked at.
    std::vector<std::shared_ptr<ThreadBuffer>> threads;
    {
        const std::lock_guard lock(dirtyMutex);
        threads.swap(dirty);
    }
    std::vector<Entry> taken;
    for (const std::shared_ptr<ThreadBuffer>& thread : threads) {
        {
            const std::lock_guard lock(thread->mutex);
            taken.swap(thread->entries);
            thread->enlisted = false;
        }
        // Mostly all of one thread's calls belong to its own run: they move as
        // one block.
        if (!taken.empty() && taken.front().unit != nullptr &&
            taken.front().unit->received.empty() &&
            std::all_of(taken.begin(), taken.end(), [&taken](const Entry& entry) {
                return entry.unit == taken.front().unit;
            })) {
            taken.front().unit->received.swap(taken);
            continue;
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
    singles = inStampOrder(std::move(singles));
    const auto later = std::find_if(singles.begin(), singles.end(), [&](const Entry& entry) {
        return entry.stamp >= completedBefore;
    });
    std::vector<Ready> fresh;
    fresh.reserve(units.size() + static_cast<std::size_t>(later - singles.begin()));
    for (auto& [stamp, unit] : units) {
        fresh.push_back(Ready{stamp, std::move(unit), std::nullopt});
    }
    for (auto single = singles.begin(); single != later; ++single) {
        fresh.push_back(Ready{single->stamp, nullptr, std::move(*single)});
    }
    singles.erase(singles.begin(), later);
    std::sort(fresh.begin(), fresh.end(),
              [](const Ready& a, const Ready& b) { return a.stamp < b.stamp; });
    for (Ready& item : fresh) {
        ready.push_back(std::move(item));
    }

    std::size_t count = 0;
    bool notify = false;
    {
        // Bookkeeping that holds also when the target throws.
        struct Settle {
            Impl& queue;
            std::uint64_t completedBefore;
            bool& notify;
            bool sliced = false;
            ~Settle() {
                bool missed = false;
                queue.settlePartial();
                {
                    const std::lock_guard setUp(queue.mutex);
                    queue.blocked.clear();
                    for (const auto& [action, depth] : queue.partialRuns) {
                        if (depth > 0) {
                            queue.blocked.push_back(action);
                        }
                    }
                    for (const Ready& held : queue.waiting) {
                        queue.blocked.insert(queue.blocked.end(), held.unit->actions.begin(),
                                             held.unit->actions.end());
                    }
                    missed = queue.completion.load(std::memory_order_acquire) > completedBefore;
                }
                if (sliced) {
                    queue.pending.store(true, std::memory_order_seq_cst);
                } else if (missed) {
                    // A unit that completed meanwhile may have been held back for
                    // a unit that this delivery finished.
                    notify = !queue.pending.exchange(true, std::memory_order_acq_rel);
                }
                queue.delivering.store(false, std::memory_order_release);
            }
        } settle{*this, completedBefore, notify};
        bool& sliced = settle.sliced;

        sliced = !runJob(maxCalls, count);
        while (!sliced && !ready.empty()) {
            Ready item = std::move(ready.front());
            ready.pop_front();
            if (item.unit && item.unit == partial) {
                job = Job{inStampOrder(std::move(partial->received)), 0, partial, false, true};
            } else if (item.unit && partial && blocks(*item.unit)) {
                waiting.push_back(std::move(item));
                continue;
            } else if (item.unit) {
                job = Job{inStampOrder(std::move(item.unit->received)), 0, item.unit, false, false};
            } else {
                std::vector<Entry> alone;
                alone.push_back(std::move(*item.single));
                job = Job{std::move(alone), 0, nullptr, false, false};
            }
            sliced = !runJob(maxCalls, count);
        }
        if (!sliced && !partial && front) {
            partial = front;
        }
        if (!sliced && partial && partial == front) {
            std::vector<Entry> made = inStampOrder(std::move(partial->received));
            partial->received.clear();
            const auto cut = std::find_if(made.begin(), made.end(), [&](const Entry& entry) {
                return entry.stamp >= frontWatermark;
            });
            std::vector<Entry> now(std::make_move_iterator(made.begin()),
                                   std::make_move_iterator(cut));
            partial->received.assign(std::make_move_iterator(cut),
                                     std::make_move_iterator(made.end()));
            if (!now.empty()) {
                job = Job{std::move(now), 0, partial, true, false};
                sliced = !runJob(maxCalls, count);
            }
        }
    }
    if (notify) {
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

bool ReportQueue::Impl::holdsCalls() {
    if (!ready.empty() || !waiting.empty() || !singles.empty() || !completedUnits.empty() ||
        (job && job->next < job->calls.size())) {
        return true;
    }
    if (std::any_of(openUnits.begin(), openUnits.end(),
                    [](const auto& open) { return !open.second->received.empty(); })) {
        return true;
    }
    return std::any_of(dirty.begin(), dirty.end(), [](const std::shared_ptr<ThreadBuffer>& buffer) {
        const std::lock_guard lock(buffer->mutex);
        return !buffer->entries.empty();
    });
}

ReportQueue::ReportQueue(std::shared_ptr<ListenerInterface> target)
    : impl_(std::make_unique<Impl>(std::move(target))) {}

ReportQueue::~ReportQueue() {
    if (impl_->holdsCalls()) {
        reportFault("Report queue destroyed with calls it has not forwarded; they are dropped.",
                    "kyr::log::issue::ReportQueue::~ReportQueue", KYR_REPORT_SITE(kReportUnit));
    }
}

void ReportQueue::addIssue(const IssueInstance& issue) {
    const std::optional<kyr::Guid> action =
        issue.category ? std::optional<kyr::Guid>(issue.category->actionGuid) : std::nullopt;
    impl_->queue(action, AddIssueCall{issue});
}

void ReportQueue::addIssue(IssueInstance&& issue) {
    // The action is copied out before the issue is moved from. An issue without a category has no
    // action and follows the thread's innermost unit.
    const std::optional<kyr::Guid> action =
        issue.category ? std::optional<kyr::Guid>(issue.category->actionGuid) : std::nullopt;
    impl_->queue(action, AddIssueCall{std::move(issue)});
}

void ReportQueue::removeIssuesFromActionAndSystem(const kyr::Guid& action,
                                                  const kyr::Guid& systemInstance) {
    impl_->queue(action, RemoveActionAndSystemCall{action, systemInstance});
}

// No action is passed on, so the call joins the calling thread's innermost open unit or stands
// alone, even if other threads have runs open. The category, instance and remove-all calls below
// do the same.
void ReportQueue::removeIssuesFromSystemInstance(const kyr::Guid& systemInstance) {
    impl_->queue(std::nullopt, RemoveSystemInstanceCall{systemInstance});
}

void ReportQueue::removeIssuesFromObject(const ObjectIdentifier& object,
                                         const std::optional<kyr::Guid>& action) {
    // With an action the removal follows that action's open unit like a report; without one it is
    // placed like the calls that name none.
    impl_->queue(action, RemoveObjectCall{object, action});
}

void ReportQueue::removeIssuesFromCategory(const Category& category) {
    impl_->queue(std::nullopt, RemoveCategoryCall{category});
}

void ReportQueue::removeIssue(const Category& category,
                              const std::vector<ObjectIdentifier>& objects) {
    impl_->queue(std::nullopt, RemoveIssueCall{category, objects});
}

void ReportQueue::removeIssueInstances(const std::vector<IssueInstance>& issues) {
    impl_->queue(std::nullopt, RemoveInstancesCall{issues});
}

void ReportQueue::removeAllIssues() {
    impl_->queue(std::nullopt, RemoveAllCall{});
}

void ReportQueue::actionStart(const ActionStartParams& parameters) {
    impl_->actionStart(parameters);
}

void ReportQueue::actionStop(const kyr::Guid& action) {
    impl_->actionStop(action);
}

void ReportQueue::removeSeveralIssuesStart() {
    impl_->batchStart();
}

void ReportQueue::removeSeveralIssuesStop() {
    impl_->batchStop();
}

std::size_t ReportQueue::deliver() {
    // The largest value of std::size_t, in effect no limit.
    return impl_->deliver(static_cast<std::size_t>(-1));
}

std::size_t ReportQueue::deliver(std::size_t maxCalls) {
    return impl_->deliver(maxCalls);
}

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

bool ReportQueue::idle() const {
    {
        const std::lock_guard setUp(impl_->mutex);
        if (!impl_->openUnits.empty()) {
            return false;
        }
    }
    return pendingCalls() == 0;
}

// The forwarded count is read first. In the other order, with 5 completed at the first read, two
// more calls could complete and all 7 be forwarded before the second, and the unsigned 5 - 7 would
// wrap to a huge number.
std::size_t ReportQueue::pendingCalls() const {
    const std::size_t forwarded = impl_->forwardedCalls.load(std::memory_order_acquire);
    return impl_->completedCalls.load(std::memory_order_acquire) - forwarded;
}

void ReportQueue::setOnPending(std::function<void()> handler) {
    std::shared_ptr<HandlerSlot> next =
        handler ? std::make_shared<HandlerSlot>(std::move(handler)) : nullptr;
    std::shared_ptr<HandlerSlot> previous;
    {
        const std::lock_guard lock(impl_->handlerMutex);
        previous = std::exchange(impl_->handler, std::move(next));
    }
    if (previous) {
        // Waits for the calls of the previous handler on other threads; one on
        // this thread (a handler that replaces itself) is not waited for.
        const int own = handlerOfThisThread == previous.get() ? 1 : 0;
        for (int running = previous->running.load(std::memory_order_acquire); running > own;
             running = previous->running.load(std::memory_order_acquire)) {
            previous->running.wait(running, std::memory_order_acquire);
        }
    }
}

}  // namespace kyr::log::issue
