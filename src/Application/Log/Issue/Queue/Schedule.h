#pragma once

// The queue's schedule: which of the collected calls a delivery forwards, in
// which order, on the delivering thread alone. Complete units go in the order
// in which they completed, each whole, in its own calls' order; the oldest
// open unit (the partial unit) is forwarded in part, what it made so far,
// after the complete ones. A complete unit that starts an action the partial
// unit has open at the target, or an action of a unit already waiting, waits
// until the partial unit is complete and then follows it, the waiting units in
// the order in which they completed. A delivery that stops after a number of
// calls (a slice) leaves its job unfinished; the next one finishes it first.
//
// Use, per delivery: take() what the intake collected, then, while next()
// gives a job, forward() it and finish() it; settle() and blocked() at the end,
// also when the target threw.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "Application/Log/Issue/Broadcaster/ListenerInterface.h"
#include "Application/Log/Issue/Queue/Call.h"
#include "Application/Log/Issue/Queue/Intake.h"
#include "Core/Utilities/Guid/Guid.h"

namespace kyr::log::issue::queue {

/// Calls to forward one after the other: a complete unit, a single call, or
/// the partial unit's calls so far.
struct Job {
    std::vector<Entry> calls;
    std::size_t next = 0;
    std::shared_ptr<Unit> unit;  // null: a single call
    bool inPart = false;         // calls of the partial unit while it is open
    bool endsPartial = false;    // the rest of the partial unit, complete now
};

class Schedule {
public:
    explicit Schedule(Intake& intake) : intake_(intake) {}

    /// Complete units and single calls that completed before the delivery
    /// began join the line, in the order in which they completed.
    void take(Collected collected);
    /// The job to forward now, or null when nothing more is deliverable in
    /// this delivery.
    Job* next();
    /// Forwards the job's calls to `target` (none when null) until `count`
    /// reaches `maxCalls`; false when calls are left. The call that the target
    /// throws from counts as forwarded, except a kyr::ConcurrentCallError:
    /// that call did nothing and stays first.
    bool forward(Job& job, ListenerInterface* target, std::size_t maxCalls, std::size_t& count);
    /// After forward() forwarded the job whole.
    void finish();
    /// Hands the count of the partial unit's forwarded calls to the intake.
    void settle();
    /// The actions whose complete units wait now.
    std::vector<kyr::Guid> blocked() const;
    /// Whether calls wait here that were not forwarded.
    bool holdsCalls() const;

private:
    struct Ready {
        std::uint64_t stamp;
        std::shared_ptr<Unit> unit;  // null: `single`
        std::optional<Entry> single;
    };
    bool blocks(const Unit& unit) const;
    Job* partialJob();
    void account(const Entry& entry, Job& job, std::size_t& count);

    Intake& intake_;
    std::deque<Ready> ready_;     // complete units not yet forwarded, in order of completion
    std::deque<Ready> waiting_;   // complete units that wait for the partial unit
    std::vector<Entry> singles_;  // single calls, also those that completed too late
    std::shared_ptr<Unit> partial_;
    std::map<kyr::Guid, int> partialRuns_;  // the runs the partial unit has open at the target
    std::optional<Job> job_;
    std::shared_ptr<Unit> front_;  // this delivery's oldest open unit, until looked at
    std::uint64_t frontWatermark_ = 0;
    std::shared_ptr<Unit> partialAccounted_;
    std::size_t partialForwarded_ = 0;
};

}  // namespace kyr::log::issue::queue
