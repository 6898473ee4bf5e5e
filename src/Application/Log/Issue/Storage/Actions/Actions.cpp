#include "Application/Log/Issue/Storage/Actions/Actions.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>

#include "Platform/KyrAssert/Assert.h"

namespace kyr::log::issue {
namespace {

constexpr std::string_view kUnit = "Application/Log/Issue/Storage/Actions/Actions";

}  // namespace

void Actions::vActionStart(const ActionStartParams& params) {
    runningActions_.push_back(std::make_shared<RunningAction>(
        RunningAction{params.actionGuid, IssuesAddedCache(params), kNoRun}));
    const std::size_t at = runningActions_.size() - 1;
    try {
        const auto [innermost, first] = innermost_.try_emplace(params.actionGuid, at);
        if (!first) {
            runningActions_.back()->below = innermost->second;
            innermost->second = at;
        }
    } catch (...) {
        runningActions_.pop_back();
        throw;
    }
}

void Actions::eraseRun(std::size_t at) noexcept {
    RunningAction& erased = *runningActions_[at];
    // The runs above move down by one; the one above of the same action, if
    // any, now rests on what the erased run rested on.
    for (std::size_t above = at + 1; above < runningActions_.size(); ++above) {
        RunningAction& run = *runningActions_[above];
        if (run.below == at) {
            run.below = erased.below;
        } else if (run.below != kNoRun && run.below > at) {
            --run.below;
        }
    }
    if (const auto innermost = innermost_.find(erased.actionGuid); innermost->second == at) {
        if (erased.below == kNoRun) {
            innermost_.erase(innermost);
        } else {
            innermost->second = erased.below;
        }
    }
    // Only a run stopped from inside its own withdrawal, under runs started
    // meanwhile, leaves from below the top.
    if (at + 1 != runningActions_.size()) {
        for (auto& [action, position] : innermost_) {
            if (position > at) {
                --position;
            }
        }
    }
    runningActions_.erase(runningActions_.begin() + static_cast<std::ptrdiff_t>(at));
}

std::shared_ptr<Actions::RunningAction> Actions::innermostOf(const kyr::Guid& actionGuid) const {
    // The innermost run of the action takes the issue; runs further down the
    // stack with the same Guid are not consulted.
    const auto innermost = innermost_.find(actionGuid);
    return innermost == innermost_.end() ? nullptr : runningActions_[innermost->second];
}

void Actions::vAddIssue(const IssueInstance& issue) {
    if (const auto report = KYR_REPORT_SITE(kUnit); !issue.category) {
        // Such an issue can belong to no action.
        report(0, "Missing issue", "kyr::log::issue::Actions::vAddIssue");
        return;
    }
    // Held here: the handler of a report may stop the run meanwhile.
    const std::shared_ptr<RunningAction> run = innermostOf(issue.category->actionGuid);
    if (const auto report = KYR_REPORT_SITE(kUnit); !run) {
        report(1, "No currently active action related to issue",
               "kyr::log::issue::Actions::vAddIssue");
        return;
    }
    run->cache.record(issue);
}

void Actions::vActionStop(const kyr::Guid& actionGuid, StorageInterface& storage,
                          ListenerInterface& listener) {
    if (const auto report = KYR_REPORT_SITE(kUnit); runningActions_.empty()) {
        report(0, "Action was never started.", "kyr::log::issue::Actions::vActionStop");
        return;
    }
    const std::shared_ptr<RunningAction> top = runningActions_.back();
    if (const auto report = KYR_REPORT_SITE(kUnit); top->actionGuid != actionGuid) {
        report(0, "Action start and stop is out of sync or action type is wrong.",
               "kyr::log::issue::Actions::vActionStop");
        return;
    }
    if (!top->cache.keepIssuesNotReAdded()) {
        // The list is complete before anything is withdrawn, so the storage is
        // never changed while it is walked.
        const std::vector<IssueInstance> stale =
            findIssuesThatHaventBeenReAdded(top->cache, storage);
        listener.removeIssueInstances(stale);
    }
    // The listeners of the withdrawal may have started runs on top of this
    // one, or stopped it already.
    const auto stopped = std::find(runningActions_.rbegin(), runningActions_.rend(), top);
    if (stopped == runningActions_.rend()) {
        return;
    }
    eraseRun(static_cast<std::size_t>(
        std::distance(runningActions_.begin(), std::next(stopped).base())));
}

std::vector<IssueInstance> Actions::findIssuesThatHaventBeenReAdded(IssuesAddedCache& cache,
                                                                    StorageInterface& storage) {
    std::vector<IssueInstance> stale;
    std::function<void(const IssueInstance&)> visitor = [&cache,
                                                         &stale](const IssueInstance& stored) {
        // An issue without a category (only a derived storage could hand one
        // over) equals no record.
        if (!stored.category || !cache.isRecorded(stored)) {
            stale.push_back(stored);
        }
    };
    storage.vForEachIssuesWithAction(cache.actionGuid(), visitor);
    return stale;
}

}  // namespace kyr::log::issue
