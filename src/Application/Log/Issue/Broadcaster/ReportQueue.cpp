/*
 * Collects listener calls from many threads in per-thread buffers and replays them to one target
 * when `deliver` runs. Calls are grouped into units, a run of an action or a batch; completed
 * units and calls outside units are forwarded in order of completion, each unit's calls together.
 * The oldest open unit is the exception: its calls may go out before it closes. Where both locks
 * are held, the queue's lock is taken first and a buffer's second. The pending handler fires when
 * deliverable calls appear, and not again until a delivery has cleared the flag.
 */
#include "Application/Log/Issue/Broadcaster/ReportQueue.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "Application/Log/Issue/Storage/ActionStartParams.h"
#include "Platform/KyrAssert/Assert.h"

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
    ThreadBuffer* owner = nullptr;
    // Changed under the queue's lock; `runs` also under the owner's lock, so
    // that the owner reads it under its own.
    int depth = 0;                   // a run unit's starts minus stops
    int openBatches = 0;             // batch starts minus stops inside it
    std::map<kyr::Guid, int> runs;   // a batch unit's open runs
    // Holds each action once and keeps it after its stop, because `blocks` and `closeUnit` compare
    // the whole list with the actions that hold a completed unit back.
    std::vector<kyr::Guid> actions;  // the actions started in it
    std::size_t forwardedInPart = 0;
    // Goes from false to true once. The closing thread may not be the owner, so it only sets this
    // flag; the owner drops the unit from its own list in `prune`.
    std::atomic<bool> closed{false};
    std::atomic<bool> front{false};  // the oldest open unit: its calls are deliverable
    // Drawn under the lock of the buffer that receives the call. The calls of one unit may lie in
    // several threads' buffers, and the stamps restore their order.
    std::atomic<std::uint64_t> nextStamp{0};
    // Owned by the delivering thread.
    std::vector<Entry> received;
};

// The open units of each action, in the order in which they opened.
using Table = std::map<kyr::Guid, std::vector<std::shared_ptr<Unit>>>;

// What one thread put into the queue, and its own open units; guarded by its
// own lock, which only a delivery and the closing of a unit contend for.
struct ThreadBuffer {
    explicit ThreadBuffer(std::thread::id id) : thread(id) {}
    const std::thread::id thread;
    std::mutex mutex;
    std::vector<Entry> entries;
    // Calls of its runs that were forwarded: the thread destroys them when it
    // next starts or stops a run, so that the delivering thread does not.
    std::vector<Entry> spent;
    std::vector<std::shared_ptr<Unit>> units;  // innermost last
    std::shared_ptr<const Table> table;
    // Lower than the queue's first version, 1, so the first lookup by action always fetches a
    // table and `table` is not null when it is read.
    std::uint64_t tableVersion = 0;
};

// Shared between the queue and the threads inside the handler, so that the function outlives its
// own replacement. `running` counts those calls, and `setOnPending` waits on it.
struct HandlerSlot {
    explicit HandlerSlot(std::function<void()> function) : handler(std::move(function)) {}
    std::function<void()> handler;
    std::atomic<int> running{0};
};

// Each thread remembers its buffer in the last few queues it called. Zero-
// initialised and trivially destructible: nothing runs when the library is
// loaded or a thread ends, and the library stays unloadable. Queue ids are
// never reused, so an entry of a destroyed queue matches nothing.
struct CachedBuffer {
    std::uint64_t queue;
    ThreadBuffer* buffer;
};
struct BufferCache {
    std::array<CachedBuffer, 4> entries;
    std::size_t next;
};
thread_local BufferCache bufferCache;
thread_local const HandlerSlot* handlerOfThisThread;
// The first queue gets id 1, so the zeros of a fresh cache match no queue.
std::atomic<std::uint64_t> lastQueueId;

constexpr std::string_view kReportUnit = "Application/Log/Issue/Broadcaster/ReportQueue";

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

// The caller holds the buffer's lock. Without this step a closed unit could still be picked as the
// innermost one and receive a call after its closing call.
void prune(ThreadBuffer& buffer) {
    std::erase_if(buffer.units, [](const std::shared_ptr<Unit>& unit) {
        return unit->closed.load(std::memory_order_acquire);
    });
}

// The calling thread's open unit of the action: a run of it, or a batch with
// a run of it open.
std::shared_ptr<Unit> ownUnitOf(ThreadBuffer& buffer, const kyr::Guid& action) {
    const auto found = std::find_if(
        buffer.units.rbegin(), buffer.units.rend(), [&action](const std::shared_ptr<Unit>& unit) {
            if (unit->closed.load(std::memory_order_acquire)) {
                return false;
            }
            return unit->batch ? runDepth(*unit, action) != nullptr : unit->action == action;
        });
    return found == buffer.units.rend() ? nullptr : *found;
}

// A thread's copy of the table may be older than the queue's and still list closed units, so the
// flag is checked for each, from the last opened backwards.
std::shared_ptr<Unit> lastOpenUnitOf(const Table& table, const kyr::Guid& action) {
    const auto units = table.find(action);
    if (units == table.end()) {
        return nullptr;
    }
    const auto found = std::find_if(units->second.rbegin(), units->second.rend(),
                                    [](const std::shared_ptr<Unit>& unit) {
                                        return !unit->closed.load(std::memory_order_acquire);
                                    });
    return found == units->second.rend() ? nullptr : *found;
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
          id(lastQueueId.fetch_add(1, std::memory_order_relaxed) + 1),
          table(std::make_shared<const Table>()) {}

    ThreadBuffer& threadBuffer();
    template <class C>
    void queue(const std::optional<kyr::Guid>& action, C&& arguments);
    bool append(ThreadBuffer& buffer, Unit& unit, Call&& call);
    bool appendToInnermostOrAlone(ThreadBuffer& buffer, Call&& call);
    std::shared_ptr<Unit> openUnit(ThreadBuffer& buffer, bool batch, const kyr::Guid& action);
    bool closeUnit(ThreadBuffer& buffer, const std::shared_ptr<Unit>& unit, Call&& closing);
    void changeTable(const std::shared_ptr<Unit>& unit, const kyr::Guid& action, bool add);
    void updateFront();
    void notifyPending();

    void actionStart(const ActionStartParams& parameters);
    void actionStop(const kyr::Guid& action);
    void batchStart();
    void batchStop();

    std::size_t deliver(std::size_t maxCalls);
    bool runJob(std::size_t maxCalls, std::size_t& count);
    bool blocks(const Unit& unit) const;
    void forward(Entry& entry);
    bool holdsCalls();

    std::shared_ptr<ListenerInterface> target;
    const std::uint64_t id;

    // Taken when a unit opens or closes (and by a delivery, once, to look),
    // never per report.
    std::mutex mutex;
    std::deque<std::shared_ptr<Unit>> openUnits;  // in the order they opened
    std::shared_ptr<Unit> frontUnit;
    std::shared_ptr<const Table> table;  // replaced, never changed, so threads read copies
    std::atomic<std::uint64_t> tableVersion{1};
    // Stamped and appended under the queue's lock, hence in ascending order.
    std::vector<std::pair<std::uint64_t, std::shared_ptr<Unit>>> completedUnits;
    // Gains at most one buffer per thread id and loses none before the queue is destroyed, so the
    // raw pointers in the threads' caches and in `Unit::owner` stay valid as long as the queue
    // does.
    std::vector<std::unique_ptr<ThreadBuffer>> buffers;
    // A copy for `closeUnit`, which runs on any thread and may not read `partialRuns` and
    // `waiting`, since those belong to the delivering thread. Rewritten at the end of each
    // delivery.
    std::vector<kyr::Guid> blocked;  // a unit completing with one of these waits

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

// Finds the calling thread's buffer, in the usual case from the thread's cache without any lock.
// Otherwise it takes the queue's lock, so it must not be called with that lock held. A thread id
// may be used again after its thread has ended; the new thread then takes over the old one's
// buffer.
ThreadBuffer& ReportQueue::Impl::threadBuffer() {
    for (const CachedBuffer& cached : bufferCache.entries) {
        if (cached.queue == id) {
            return *cached.buffer;
        }
    }
    ThreadBuffer* found = nullptr;
    {
        const std::lock_guard lock(mutex);
        const std::thread::id self = std::this_thread::get_id();
        for (const auto& buffer : buffers) {
            if (buffer->thread == self) {
                found = buffer.get();
                break;
            }
        }
        if (found == nullptr) {
            buffers.push_back(std::make_unique<ThreadBuffer>(self));
            found = buffers.back().get();
        }
    }
    // The slots are overwritten in turn: a fifth queue used by the thread replaces the first. The
    // replaced queue is found again through the search under its lock.
    bufferCache.entries[bufferCache.next++ % bufferCache.entries.size()] = {id, found};
    return *found;
}

// Picks the unit a report belongs to, in this order: the thread's own open unit of the action, the
// last open unit of the action on any thread, the thread's innermost open unit, and else none. So
// a worker thread's report for an action that another thread started joins that thread's run.
// Without an action only the last two choices remain.
template <class C>
void ReportQueue::Impl::queue(const std::optional<kyr::Guid>& action, C&& arguments) {
    // The copy is made before any lock is taken.
    Call call(std::forward<C>(arguments));
    ThreadBuffer& buffer = threadBuffer();
    bool deliverable = false;
    for (;;) {
        std::unique_lock lock(buffer.mutex);
        prune(buffer);
        std::shared_ptr<Unit> unit;
        if (action) {
            unit = ownUnitOf(buffer, *action);
            if (!unit) {
                // Read before the table is copied. `changeTable` replaces the table first and
                // raises the version afterwards, so the copy is at least as new as the version
                // noted with it; at worst it is fetched once more than needed.
                const std::uint64_t version = tableVersion.load(std::memory_order_acquire);
                if (buffer.tableVersion != version) {
                    // Threads that open units hold the queue's lock while they take a buffer's.
                    // Asking for the queue's lock with this one held could leave two threads
                    // waiting for each other. Units may close while it is released, so the search
                    // then starts again.
                    lock.unlock();
                    std::shared_ptr<const Table> current;
                    {
                        const std::lock_guard setUp(mutex);
                        current = table;
                    }
                    lock.lock();
                    buffer.table = std::move(current);
                    buffer.tableVersion = version;
                    continue;
                }
                unit = lastOpenUnitOf(*buffer.table, *action);
            }
        }
        if (!unit && !buffer.units.empty()) {
            unit = buffer.units.back();
        }
        if (unit) {
            // The stamp is drawn and the entry stored under one hold of the buffer's lock.
            // `closeUnit` and `deliver` rely on this: once they have held that lock, every stamp
            // drawn there before is present as an entry.
            const std::uint64_t stamp = unit->nextStamp.fetch_add(1, std::memory_order_acq_rel);
            buffer.entries.push_back(Entry{unit.get(), stamp, std::move(call)});
            deliverable = unit->front.load(std::memory_order_acquire);
        } else {
            const std::uint64_t stamp = completion.fetch_add(1, std::memory_order_acq_rel);
            buffer.entries.push_back(Entry{nullptr, stamp, std::move(call)});
            completedCalls.fetch_add(1, std::memory_order_relaxed);
            deliverable = true;
        }
        break;
    }
    // No lock is held here any more, so the handler may itself report into the queue.
    if (deliverable) {
        notifyPending();
    }
}

// Called under the queue's lock, which keeps the unit from closing between the caller's choice and
// the push. The buffer is the calling thread's, whoever owns the unit.
bool ReportQueue::Impl::append(ThreadBuffer& buffer, Unit& unit, Call&& call) {
    const std::lock_guard lock(buffer.mutex);
    const std::uint64_t stamp = unit.nextStamp.fetch_add(1, std::memory_order_acq_rel);
    buffer.entries.push_back(Entry{&unit, stamp, std::move(call)});
    return unit.front.load(std::memory_order_acquire);
}

// For a stop that matches no open run or batch. It is still forwarded, but it changes no depth and
// closes nothing.
bool ReportQueue::Impl::appendToInnermostOrAlone(ThreadBuffer& buffer, Call&& call) {
    const std::lock_guard lock(buffer.mutex);
    prune(buffer);
    if (!buffer.units.empty()) {
        Unit& unit = *buffer.units.back();
        const std::uint64_t stamp = unit.nextStamp.fetch_add(1, std::memory_order_acq_rel);
        buffer.entries.push_back(Entry{&unit, stamp, std::move(call)});
        return unit.front.load(std::memory_order_acquire);
    }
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
    unit->owner = &buffer;
    if (batch) {
        unit->openBatches = 1;
    } else {
        unit->action = action;
        unit->depth = 1;
        unit->actions.push_back(action);
    }
    openUnits.push_back(unit);
    buffer.units.push_back(unit);
    // A new batch has no action yet; `actionStart` enters it in the table with the first run of
    // each action inside it.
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
    unit->closed.store(true, std::memory_order_release);
    // A thread that found the unit open before is done with it once its lock
    // has been free once; later ones find it closed and go elsewhere. So the
    // closing call comes last.
    for (const auto& other : buffers) {
        const std::lock_guard drain(other->mutex);
    }
    {
        const std::lock_guard lock(buffer.mutex);
        const std::uint64_t stamp = unit->nextStamp.fetch_add(1, std::memory_order_acq_rel);
        buffer.entries.push_back(Entry{unit.get(), stamp, std::move(closing)});
    }
    std::erase(openUnits, unit);
    // A batch may close with runs still open. Their table entries go with it, so that later
    // reports and stops of those actions no longer find this unit.
    if (unit->batch) {
        for (const auto& [action, depth] : unit->runs) {
            changeTable(unit, action, false);
        }
    } else {
        changeTable(unit, unit->action, false);
    }
    // Read before `updateFront`, which clears the flag once the unit has left `openUnits`.
    const bool wasFront = unit->front.load(std::memory_order_acquire);
    updateFront();
    // Stamps start at 0 without gaps and the closing call drew the last one, so the next stamp
    // equals the number of calls. Calls forwarded while the unit was open are left out: of 10
    // calls with 4 forwarded early, 6 are added.
    const auto total = static_cast<std::size_t>(unit->nextStamp.load(std::memory_order_acquire));
    completedCalls.fetch_add(total - unit->forwardedInPart, std::memory_order_relaxed);
    completedUnits.emplace_back(completion.fetch_add(1, std::memory_order_acq_rel), unit);
    const bool waits =
        std::any_of(unit->actions.begin(), unit->actions.end(), [this](const kyr::Guid& action) {
            return std::find(blocked.begin(), blocked.end(), action) != blocked.end();
        });
    // When the front unit closes, the next oldest takes its place with calls that raised no
    // notification so far, so this always counts as deliverable. Any other unit is announced
    // unless one of its actions is blocked; the delivery that lifts the block announces it then.
    return wasFront || !waits;
}

// Under the queue's lock.
void ReportQueue::Impl::changeTable(const std::shared_ptr<Unit>& unit, const kyr::Guid& action,
                                    bool add) {
    // Works on a copy because threads search their table without the queue's lock. Reports pay
    // only for one atomic load of the version, while each change pays for copying the whole map.
    auto next = std::make_shared<Table>(*table);
    if (add) {
        (*next)[action].push_back(unit);
    } else if (const auto found = next->find(action); found != next->end()) {
        std::erase(found->second, unit);
        if (found->second.empty()) {
            next->erase(found);
        }
    }
    table = std::move(next);
    tableVersion.fetch_add(1, std::memory_order_acq_rel);
}

// Under the queue's lock.
void ReportQueue::Impl::updateFront() {
    // At most one unit carries the `front` flag. The old flag is cleared before the new one is
    // set, and both happen under the queue's lock, so the flag always follows the head of
    // `openUnits` once this returns.
    std::shared_ptr<Unit> oldest = openUnits.empty() ? nullptr : openUnits.front();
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
    // The plain load comes first so that reports made while the flag is already set do not write
    // to the shared variable. Of several threads that see false, the exchange lets exactly one go
    // on to the handler.
    if (pending.load(std::memory_order_acquire) ||
        pending.exchange(true, std::memory_order_acq_rel)) {
        return;
    }
    std::shared_ptr<HandlerSlot> slot;
    {
        const std::lock_guard lock(handlerMutex);
        slot = handler;
        if (slot) {
            // Counted under the lock with which `setOnPending` swaps the slot. A replacement
            // therefore either finds this call in `running` and waits for it, or this call has
            // already picked up the new slot.
            slot->running.fetch_add(1, std::memory_order_acq_rel);
        }
    }
    if (!slot) {
        return;
    }
    // A handler may report into another queue and so run that queue's handler on the same thread.
    // The destructor puts the outer slot back and lowers the count even when the handler throws.
    struct Leave {
        HandlerSlot& slot;
        const HandlerSlot* outer;
        ~Leave() {
            handlerOfThisThread = outer;
            slot.running.fetch_sub(1, std::memory_order_acq_rel);
        }
    } leave{*slot, handlerOfThisThread};
    handlerOfThisThread = slot.get();
    slot->handler();
}

// The start joins the thread's open batch, deepens its open run of the same action, or opens a new
// run unit. Runs that other threads have open for the action are not joined: each thread's run is
// a unit of its own.
void ReportQueue::Impl::actionStart(const ActionStartParams& parameters) {
    Call call(ActionStartCall{parameters});
    ThreadBuffer& buffer = threadBuffer();
    const kyr::Guid& action = parameters.actionGuid;
    bool deliverable = false;
    std::vector<Entry> spent;  // destroyed last, with no lock held
    {
        const std::lock_guard setUp(mutex);
        const std::lock_guard lock(buffer.mutex);
        spent.swap(buffer.spent);
        prune(buffer);
        std::shared_ptr<Unit> unit;
        // A batch unit opens only on a thread without open units, and from then on takes in each
        // run that the thread starts. An open batch is therefore always the first and only unit in
        // the list.
        if (!buffer.units.empty() && buffer.units.front()->batch) {
            // Runs inside a batch belong to the batch.
            unit = buffer.units.front();
            if (++unit->runs[action] == 1) {
                changeTable(unit, action, true);
            }
            if (std::find(unit->actions.begin(), unit->actions.end(), action) ==
                unit->actions.end()) {
                unit->actions.push_back(action);
            }
        } else if ((unit = ownUnitOf(buffer, action))) {
            // Start, start, stop, stop of one action takes the depth through 1, 2, 1, 0, and only
            // the last stop closes the unit.
            ++unit->depth;
        } else {
            unit = openUnit(buffer, false, action);
        }
        const std::uint64_t stamp = unit->nextStamp.fetch_add(1, std::memory_order_acq_rel);
        buffer.entries.push_back(Entry{unit.get(), stamp, std::move(call)});
        deliverable = unit->front.load(std::memory_order_acquire);
    }
    if (deliverable) {
        notifyPending();
    }
}

// Counts the stop against the thread's own unit of the action or, failing that, against the last
// open one of any thread, so a run may stop on another thread than it started on. The call goes
// into the stopping thread's buffer, and its stamp puts it in the right place within the unit.
void ReportQueue::Impl::actionStop(const kyr::Guid& action) {
    Call call(ActionStopCall{action});
    ThreadBuffer& buffer = threadBuffer();
    bool deliverable = false;
    std::vector<Entry> spent;  // destroyed last, with no lock held
    {
        const std::lock_guard setUp(mutex);
        std::shared_ptr<Unit> unit;
        {
            // Held only for the search. `append` and `closeUnit` take the buffer's lock again, and
            // a std::mutex must not be locked twice by one thread.
            const std::lock_guard lock(buffer.mutex);
            spent.swap(buffer.spent);
            prune(buffer);
            unit = ownUnitOf(buffer, action);
        }
        if (!unit) {
            unit = lastOpenUnitOf(*table, action);
        }
        if (!unit) {
            deliverable = appendToInnermostOrAlone(buffer, std::move(call));
        } else if (unit->batch) {
            {
                // The batch may belong to another thread, which reads `runs` under its own
                // buffer's lock alone; the queue's lock would not keep it out. The action leaves
                // the table with its last stop, while the batch itself stays open.
                const std::lock_guard ownerLock(unit->owner->mutex);
                if (int* depth = runDepth(*unit, action); depth != nullptr && --*depth == 0) {
                    unit->runs.erase(action);
                    changeTable(unit, action, false);
                }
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

// Only a thread without open units gets a batch unit. Inside a run or another batch the start is
// merely counted and forwarded as a call of the innermost unit, so the batch does not complete on
// its own.
void ReportQueue::Impl::batchStart() {
    ThreadBuffer& buffer = threadBuffer();
    bool deliverable = false;
    {
        const std::lock_guard setUp(mutex);
        const std::lock_guard lock(buffer.mutex);
        prune(buffer);
        std::shared_ptr<Unit> unit;
        if (buffer.units.empty()) {
            unit = openUnit(buffer, true, {});
        } else {
            unit = buffer.units.back();
            ++unit->openBatches;
        }
        const std::uint64_t stamp = unit->nextStamp.fetch_add(1, std::memory_order_acq_rel);
        buffer.entries.push_back(Entry{unit.get(), stamp, Call(BatchStartCall{})});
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
            prune(buffer);
            // The stop goes where its batch started.
            const auto found = std::find_if(
                buffer.units.rbegin(), buffer.units.rend(),
                [](const std::shared_ptr<Unit>& open) { return open->openBatches > 0; });
            if (found != buffer.units.rend()) {
                unit = *found;
            }
        }
        // A batch unit closes with its outermost stop: start, start, stop, stop takes
        // `openBatches` through 1, 2, 1, 0. In a run the count may reach 0 as well, but the run
        // stays open until its action stops.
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

// Tells whether a completed unit must be held back. If the unit forwarded in part has a run of A
// open, a unit with A and B waits; a later unit with only B then waits too, or it would overtake
// the first one's calls for B.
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

// Forwards the job's calls; false when the slice ended first.
bool ReportQueue::Impl::runJob(std::size_t maxCalls, std::size_t& count) {
    if (!job) {
        return true;
    }
    while (job->next < job->calls.size()) {
        if (count >= maxCalls) {
            return false;
        }
        // `next` moves on before the call is forwarded. If the target throws, the job stays in
        // place and the next delivery continues with the call after it, so no call is forwarded
        // twice.
        Entry& entry = job->calls[job->next++];
        ++count;
        if (job->inPart) {
            ++partialForwarded;
            partialAccounted = job->unit;
            // Follows the runs the target has seen start but not stop. A positive depth makes
            // `blocks` hold back completed units with the same action.
            if (const auto* start = std::get_if<ActionStartCall>(&entry.call)) {
                ++partialRuns[start->parameters.actionGuid];
            } else if (const auto* stop = std::get_if<ActionStopCall>(&entry.call)) {
                --partialRuns[stop->action];
            }
        } else {
            forwardedCalls.fetch_add(1, std::memory_order_relaxed);
        }
        forward(entry);
    }
    // Copied because the job is destroyed before the value is needed.
    const bool endsPartial = job->endsPartial;
    // The calls go back to the thread that owns their run, which destroys
    // them; one block at a time, so that a thread that never starts or stops a
    // run holds no more than that.
    if (job->unit && job->unit->owner != nullptr) {
        const std::lock_guard lock(job->unit->owner->mutex);
        if (job->unit->owner->spent.empty()) {
            job->unit->owner->spent.swap(job->calls);
        }
    }
    job.reset();
    if (endsPartial) {
        // The units that waited for it follow it, in the order they completed.
        partial.reset();
        partialRuns.clear();
        // Taken from the back and put at the front, which keeps their order: waiting U1, U2 before
        // ready U3 becomes U1, U2, U3.
        while (!waiting.empty()) {
            ready.push_front(std::move(waiting.back()));
            waiting.pop_back();
        }
    }
    return true;
}

// Runs in four steps: look at the queue under its lock, empty the threads' buffers, sort what has
// completed into `ready`, and forward up to `maxCalls` calls. Only one delivery runs at a time; a
// second one, also one made by the target from within a call, returns 0 at once.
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
    std::vector<ThreadBuffer*> threads;
    {
        // `completion` and `completedUnits` are read under one lock, so each unit stamped below
        // `completedBefore` is in `units`. The watermark does the same for the front unit: calls
        // stamped below it are certain to be found in the buffers.
        const std::lock_guard setUp(mutex);
        completedBefore = completion.load(std::memory_order_acquire);
        units.swap(completedUnits);
        if (!openUnits.empty()) {
            front = openUnits.front();
            frontWatermark = front->nextStamp.load(std::memory_order_acquire);
        }
        threads.reserve(buffers.size());
        for (const auto& buffer : buffers) {
            threads.push_back(buffer.get());
        }
    }
    // Every call stamped before the look above is in its thread's buffer
    // once that thread's lock is free.
    std::vector<Entry> taken;
    for (ThreadBuffer* thread : threads) {
        {
            const std::lock_guard lock(thread->mutex);
            taken.swap(thread->entries);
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
    // Singles stamped at or after the look stay for the next delivery. With `completedBefore` at
    // 7, a single stamped 8 may already be here while a unit stamped 7, closed just after the
    // look, is not; forwarding the single now would put it ahead of that unit.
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
                {
                    const std::lock_guard setUp(queue.mutex);
                    if (queue.partialForwarded != 0) {
                        if (queue.partialAccounted->closed.load(std::memory_order_acquire)) {
                            queue.forwardedCalls.fetch_add(queue.partialForwarded,
                                                           std::memory_order_relaxed);
                        } else {
                            queue.partialAccounted->forwardedInPart += queue.partialForwarded;
                        }
                        queue.partialForwarded = 0;
                    }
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
                    // The counter has moved past the look, so a unit or single call completed that
                    // this delivery did not take into `ready`.
                    missed = queue.completion.load(std::memory_order_acquire) > completedBefore;
                }
                // When a slice ends early the flag is set without calling the handler. The caller
                // is expected to call `deliver` again, and reports made until then raise no
                // notification either.
                if (sliced) {
                    queue.pending.store(true, std::memory_order_seq_cst);
                } else if (missed) {
                    // A unit that completed meanwhile may have been held back for
                    // a unit that this delivery finished.
                    notify = !queue.pending.exchange(true, std::memory_order_acq_rel);
                }
                // Comes last: from here another thread may start a delivery and take over the
                // fields owned by the delivering thread. The release pairs with the exchange at
                // the start of `deliver` and makes their contents visible there.
                queue.delivering.store(false, std::memory_order_release);
            }
        } settle{*this, completedBefore, notify};
        bool& sliced = settle.sliced;

        // Finishes the block that an earlier delivery left, before anything new, so that no other
        // call lands in the middle of it.
        sliced = !runJob(maxCalls, count);
        while (!sliced && !ready.empty()) {
            Ready item = std::move(ready.front());
            ready.pop_front();
            // The unit forwarded in part has completed. Its earlier calls are already at the
            // target, so only the rest follows, and the units that waited for it are released.
            if (item.unit && item.unit == partial) {
                job = Job{inStampOrder(std::move(partial->received)), 0, partial, false, true};
            } else if (item.unit && partial && blocks(*item.unit)) {
                // Only units ever wait, so `held.unit` is never null where `waiting` is read.
                // Later units with other actions pass this one.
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
        // Reached only when `ready` is empty, so an open unit starts going out after everything
        // that completed before. If it has closed since the look, the next delivery finds it among
        // the completed units and treats it as the end of `partial`.
        if (!sliced && !partial && front) {
            partial = front;
        }
        if (!sliced && partial && partial == front) {
            std::vector<Entry> made = inStampOrder(std::move(partial->received));
            partial->received.clear();
            // Calls at or past the watermark may have gaps. With a watermark of 5, this delivery
            // may hold call 6 from one thread while call 5 reached another thread's buffer just
            // after it was emptied. Such calls go back into `received` until a later look covers
            // them.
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
    // Called after the block above has cleared `delivering`, so that a handler which calls
    // `deliver` directly is not turned away.
    if (notify) {
        notifyPending();
    }
    // Without a target the calls have run through the same steps and are gone. One fault is
    // reported for each delivery that took calls, and the result is 0 because nothing was
    // forwarded.
    if (!target) {
        if (count != 0) {
            reportFault("Report queue has no target; its calls are dropped.",
                        "kyr::log::issue::ReportQueue::deliver", KYR_REPORT_SITE(kReportUnit));
        }
        return 0;
    }
    return count;
}

// Reads the queue's and the delivery's fields without the queue's lock, so no other thread may use
// the queue at this point; the destructor is its one caller.
bool ReportQueue::Impl::holdsCalls() {
    if (!ready.empty() || !waiting.empty() || !singles.empty() || !completedUnits.empty() ||
        (job && job->next < job->calls.size())) {
        return true;
    }
    if (std::any_of(openUnits.begin(), openUnits.end(),
                    [](const std::shared_ptr<Unit>& unit) { return !unit->received.empty(); })) {
        return true;
    }
    return std::any_of(buffers.begin(), buffers.end(),
                       [](const std::unique_ptr<ThreadBuffer>& buffer) {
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

// The forwarded count is read first. In the other order, with 5 completed at the first read, two
// more calls could complete and all 7 be forwarded before the second, and the unsigned 5 - 7 would
// wrap to a huge number.
std::size_t ReportQueue::pendingCalls() const {
    const std::size_t forwarded = impl_->forwardedCalls.load(std::memory_order_acquire);
    return impl_->completedCalls.load(std::memory_order_acquire) - forwarded;
}

// An empty function removes the handler. When this returns, no other thread is still inside the
// previous one, so the caller may release what it uses. The caller must hold no lock that the
// previous handler needs, or the wait does not end.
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
        while (previous->running.load(std::memory_order_acquire) > own) {
            std::this_thread::yield();
        }
    }
}

}  // namespace kyr::log::issue
