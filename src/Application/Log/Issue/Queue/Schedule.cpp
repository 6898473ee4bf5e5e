/*
 * Merges the units and single calls of each delivery into one line ordered by stamp, and turns the
 * front of that line into one job at a time. A job stays in `job_` from next() until finish(), so
 * a delivery cut short resumes at the same call. Forwarding the open unit's calls also counts, per
 * action, the runs they leave open, and next() holds back complete units by those counts. Once the
 * partial unit's last job is finished, the held units return to the front of the line.
 */
#include "Application/Log/Issue/Queue/Schedule.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "Core/Utilities/Concurrency/ConcurrentCallError.h"

namespace kyr::log::issue::queue {
namespace {

// The linear check leaves entries already in order untouched; otherwise entries with equal stamps
// may end in either order, since std::sort is not stable.
std::vector<Entry> inStampOrder(std::vector<Entry> entries) {
    const auto byStamp = [](const Entry& a, const Entry& b) { return a.stamp < b.stamp; };
    if (!std::is_sorted(entries.begin(), entries.end(), byStamp)) {
        std::sort(entries.begin(), entries.end(), byStamp);
    }
    return entries;
}

bool startsAny(const Unit& unit, const kyr::Guid& action) {
    return std::find(unit.actions.begin(), unit.actions.end(), action) != unit.actions.end();
}

}  // namespace

void Schedule::take(Collected collected) {
    front_ = std::move(collected.front);
    frontWatermark_ = collected.frontWatermark;
    std::move(collected.singles.begin(), collected.singles.end(), std::back_inserter(singles_));
    singles_ = inStampOrder(std::move(singles_));
    // The singles are sorted, so this splits them cleanly: with `completedBefore` 10, stamps 4 and
    // 9 go now, while 10 and 12 stay in `singles_` for a later take().
    const auto later = std::find_if(singles_.begin(), singles_.end(), [&](const Entry& entry) {
        return entry.stamp >= collected.completedBefore;
    });
    std::vector<Ready> fresh;
    fresh.reserve(collected.units.size() + static_cast<std::size_t>(later - singles_.begin()));
    for (auto& [stamp, unit] : collected.units) {
        fresh.push_back(Ready{stamp, std::move(unit), std::nullopt});
    }
    for (auto single = singles_.begin(); single != later; ++single) {
        fresh.push_back(Ready{single->stamp, nullptr, std::move(*single)});
    }
    singles_.erase(singles_.begin(), later);
    std::sort(fresh.begin(), fresh.end(),
              [](const Ready& a, const Ready& b) { return a.stamp < b.stamp; });
    // Appended without sorting the whole line again, so what an earlier delivery left over keeps
    // its place ahead.
    std::move(fresh.begin(), fresh.end(), std::back_inserter(ready_));
}

Job* Schedule::next() {
    // A job that forward() left unfinished comes back with its `next` intact, before anything else
    // is looked at.
    if (job_) {
        return &*job_;
    }
    while (!ready_.empty()) {
        Ready item = std::move(ready_.front());
        ready_.pop_front();
        if (!item.unit) {
            std::vector<Entry> alone;
            alone.push_back(std::move(*item.single));
            job_ = Job{std::move(alone), 0, nullptr, false, false};
        } else if (item.unit == partial_) {
            job_ = Job{inStampOrder(std::move(partial_->received)), 0, partial_, false, true};
        } else if (partial_ && blocks(*item.unit)) {
            waiting_.push_back(std::move(item));
            continue;
        } else {
            job_ = Job{inStampOrder(std::move(item.unit->received)), 0, item.unit, false, false};
        }
        return &*job_;
    }
    return partialJob();
}

// What the oldest open unit made before the delivery began, once per
// delivery; it becomes the partial unit unless one is open at the target.
Job* Schedule::partialJob() {
    // Taking `front_` out makes a second call in the same delivery return null, which ends the
    // caller's loop.
    const std::shared_ptr<Unit> front = std::exchange(front_, nullptr);
    if (!front) {
        return nullptr;
    }
    if (!partial_) {
        partial_ = front;
    }
    if (partial_ != front) {
        return nullptr;
    }
    std::vector<Entry> made = inStampOrder(std::move(partial_->received));
    partial_->received.clear();
    // With a watermark of 10, stamps 4 and 7 form the job and 12 goes back to `received`. The tail
    // must be moved out before the erase below destroys it.
    const auto cut = std::find_if(made.begin(), made.end(), [this](const Entry& entry) {
        return entry.stamp >= frontWatermark_;
    });
    partial_->received.assign(std::make_move_iterator(cut), std::make_move_iterator(made.end()));
    made.erase(cut, made.end());
    if (made.empty()) {
        return nullptr;
    }
    job_ = Job{std::move(made), 0, partial_, true, false};
    return &*job_;
}

bool Schedule::forward(Job& job, ListenerInterface* target, std::size_t maxCalls,
                       std::size_t& count) {
    // The pending count belongs to one unit only, so it is handed over before calls of another
    // partial unit add to it.
    if (job.inPart && partialAccounted_ && partialAccounted_ != job.unit) {
        settle();
    }
    while (job.next < job.calls.size()) {
        // Tested before each call, and `count` runs on across jobs: with `maxCalls` 100 and
        // `count` at 30, a job of 250 calls stops with `next` at 70.
        if (count >= maxCalls) {
            return false;
        }
        const Entry& entry = job.calls[job.next];
        try {
            if (target != nullptr) {
                forwardCall(*target, entry.call);
            }
        } catch (const kyr::ConcurrentCallError&) {
            // The target took nothing: the call stays first in line.
            throw;
        } catch (...) {
            account(entry, job, count);
            throw;
        }
        account(entry, job, count);
    }
    return true;
}

// A call of the partial unit counts as forwarded once the unit's share is
// settled; one of a complete unit, at once.
void Schedule::account(const Entry& entry, Job& job, std::size_t& count) {
    ++job.next;
    ++count;
    if (!job.inPart) {
        intake_.countForwarded();
        return;
    }
    ++partialForwarded_;
    partialAccounted_ = job.unit;
    // Runs of one action may nest: two starts and one stop leave 1, so the action still counts as
    // open. At 0 the key stays in the map, which is why readers test for more than 0.
    if (const auto* start = std::get_if<ActionStartCall>(&entry.call)) {
        ++partialRuns_[start->parameters.actionGuid];
    } else if (const auto* stop = std::get_if<ActionStopCall>(&entry.call)) {
        --partialRuns_[stop->action];
    }
}

void Schedule::finish() {
    // The calls go back to the thread that owns their run, which destroys
    // them; one block at a time, so that a thread that never starts or stops a
    // run holds no more than that. An ended thread's are destroyed here.
    if (job_->unit) {
        intake_.giveBack(*job_->unit, job_->calls);
    }
    // Copied first, because the reset destroys the job that holds it.
    const bool endsPartial = job_->endsPartial;
    job_.reset();
    if (endsPartial) {
        // The units that waited for it follow it, in the order they completed.
        partial_.reset();
        partialRuns_.clear();
        // Moving from the back of one queue to the front of the other keeps the order: A, B
        // waiting before C ready gives A, B, C.
        while (!waiting_.empty()) {
            ready_.push_front(std::move(waiting_.back()));
            waiting_.pop_back();
        }
    }
}

void Schedule::settle() {
    if (partialForwarded_ == 0) {
        return;
    }
    // Uses `partialAccounted_` rather than `partial_`, which finish() may already have reset.
    intake_.settle(*partialAccounted_, partialForwarded_);
    partialForwarded_ = 0;
    partialAccounted_.reset();
}

std::vector<kyr::Guid> Schedule::blocked() const {
    std::vector<kyr::Guid> actions;
    for (const auto& [action, depth] : partialRuns_) {
        if (depth > 0) {
            actions.push_back(action);
        }
    }
    // Only units are ever put in `waiting_`, so `unit` is not null here. An action may be listed
    // more than once.
    for (const Ready& held : waiting_) {
        actions.insert(actions.end(), held.unit->actions.begin(), held.unit->actions.end());
    }
    return actions;
}

// Checking the waiting units too keeps each action's order: if A is open and a unit with A and B
// waits, a later unit with only B must wait as well.
bool Schedule::blocks(const Unit& unit) const {
    return std::any_of(unit.actions.begin(), unit.actions.end(), [this](const kyr::Guid& action) {
        if (const auto found = partialRuns_.find(action);
            found != partialRuns_.end() && found->second > 0) {
            return true;
        }
        return std::any_of(waiting_.begin(), waiting_.end(),
                           [&action](const Ready& held) { return startsAny(*held.unit, action); });
    });
}

bool Schedule::holdsCalls() const {
    return !ready_.empty() || !waiting_.empty() || !singles_.empty() ||
           (job_ && job_->next < job_->calls.size());
}

}  // namespace kyr::log::issue::queue
