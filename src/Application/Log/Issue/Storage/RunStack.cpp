#include "RunStack.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "Platform/KyrAssert/Assert.h"

namespace kyr::log::issue {
namespace {

constexpr std::string_view kActionsUnit = "Application/Log/Issue/Storage/Actions/Actions";

}  // namespace

Storage::RunStack::Run Storage::RunStack::start(const ActionStartParams& params,
                                                IssueTable& table) {
    const kyr::Guid& action = params.actionGuid;
    auto run = std::make_shared<Running>(
        Running{action, params.keepIssuesNotReAdded, lastId_ + 1, kNoRun, {}});
    const auto outer = innermost_.find(action);
    // A run of the same action underneath stops recording: its records are
    // kept as values, since what it reported may change or leave meanwhile.
    std::vector<IssueTable::IssuePtr> outerRecords;
    if (outer != innermost_.end()) {
        outerRecords = table.recordsOf(action);
    }
    table.prepareRecording(action);
    const std::size_t at = runs_.size();
    std::pair<decltype(innermost_)::iterator, bool> emplaced;
    try {
        runs_.reserve(runs_.size() + 1);
        emplaced = innermost_.try_emplace(action, at);
    } catch (...) {
        table.abandonRecording(action);
        throw;
    }
    const auto [innermost, first] = emplaced;
    // Nothing fails from here on.
    ++lastId_;
    runs_.push_back(run);
    if (!first) {
        run->below = innermost->second;
        runs_[run->below]->records = std::move(outerRecords);
        innermost->second = at;
    }
    table.beginRecording(action, run->id);
    return run;
}

Storage::RunStack::Run Storage::RunStack::stoppable(const kyr::Guid& action) const {
    if (const auto report = KYR_REPORT_SITE(kActionsUnit); runs_.empty()) {
        report(0, "Action was never started.", "kyr::log::issue::Actions::vActionStop");
        return nullptr;
    }
    Run top = runs_.back();
    if (const auto report = KYR_REPORT_SITE(kActionsUnit); top->action != action) {
        report(0, "Action start and stop is out of sync or action type is wrong.",
               "kyr::log::issue::Actions::vActionStop");
        return nullptr;
    }
    return top;
}

bool Storage::RunStack::finish(const Run& run, IssueTable& table) noexcept {
    const auto found = std::find(runs_.rbegin(), runs_.rend(), run);
    if (found == runs_.rend()) {
        return false;
    }
    erase(static_cast<std::size_t>(std::distance(runs_.begin(), std::next(found).base())), table);
    return true;
}

void Storage::RunStack::erase(std::size_t at, IssueTable& table) noexcept {
    Running& erased = *runs_[at];
    const auto innermost = innermost_.find(erased.action);
    if (innermost->second == at) {
        // The run below of the same action, if any, records again.
        if (erased.below == kNoRun) {
            table.endRecording(erased.action);
        } else {
            Running& resumed = *runs_[erased.below];
            table.resumeRecording(erased.action, resumed.id, std::move(resumed.records));
            resumed.records = {};
        }
    }
    // The runs above move down by one; the one above of the same action, if
    // any, now rests on what the erased run rested on.
    for (std::size_t above = at + 1; above < runs_.size(); ++above) {
        Running& run = *runs_[above];
        if (run.below == at) {
            run.below = erased.below;
        } else if (run.below != kNoRun && run.below > at) {
            --run.below;
        }
    }
    if (innermost->second == at) {
        if (erased.below == kNoRun) {
            innermost_.erase(innermost);
        } else {
            innermost->second = erased.below;
        }
    }
    // Only a run stopped from inside its own withdrawal, under runs started
    // meanwhile, or a start whose announcement failed, leaves from below the
    // top.
    if (at + 1 != runs_.size()) {
        for (auto& [action, position] : innermost_) {
            if (position > at) {
                --position;
            }
        }
    }
    runs_.erase(runs_.begin() + static_cast<std::ptrdiff_t>(at));
}

}  // namespace kyr::log::issue
