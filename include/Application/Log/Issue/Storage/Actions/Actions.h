#pragma once

// Actions knows which actions of a storage are running. Runs nest on a stack:
// each reported issue is recorded with the innermost running run of its action
// Guid, and a run stops only as the innermost one. Stopping a run withdraws,
// through the storage's own removeIssueInstances, every stored issue of the
// action that the run did not report again, unless the run was started with
// keepIssuesNotReAdded. Contract violations (an issue of no running action, a
// stop of a run that is not the innermost) are reported and change nothing.
//
// A stop ends the run it found, and only if that run is still running once
// its withdrawal has been announced: a listener may start and stop runs from
// inside that announcement, the stopping run included.

#include <cstddef>
#include <memory>
#include <unordered_map>
#include <vector>

#include "Application/Log/Issue/Broadcaster/ListenerInterface.h"
#include "Application/Log/Issue/KyrIssueExport.h"
#include "Application/Log/Issue/Model/ActionStartParams.h"
#include "Application/Log/Issue/Model/IssueInstance.h"
#include "Application/Log/Issue/Storage/IssuesAddedCache.h"
#include "Application/Log/Issue/Storage/StorageInterface.h"
#include "Core/Utilities/Guid/Guid.h"

namespace kyr::log::issue {

class KYR_ISSUE_API Actions {
public:
    /// Starts a further run on top of the stack; the same Guid may run nested.
    void vActionStart(const ActionStartParams& params);

    /// Records `issue` with the innermost running run of its action Guid.
    void vAddIssue(const IssueInstance& issue);

    /// As vAddIssue, and tells whether a record was made. What it reports (an
    /// issue of no running action, a repeated report) is raised only when it
    /// records nothing, so a storage that records first and stores after
    /// changes nothing while the assertion handler runs.
    bool recordIssue(const IssueInstance& issue);

    /// Takes back the record that the latest recordIssue of `issue` made, when
    /// the issue could not be stored after all. Nothing may have been recorded
    /// since.
    void forgetRecord(const IssueInstance& issue) noexcept;

    /// Names one run for as long as somebody holds it.
    using Run = std::shared_ptr<const void>;

    /// As vActionStart, and names the run it started.
    Run startRun(const ActionStartParams& params);

    /// Takes `run` off the stack, wherever it stands now, if it is still
    /// there: for a start whose announcement failed.
    void cancelRun(const Run& run) noexcept;

    /// Stops the innermost run, which must be of `actionGuid`, and withdraws
    /// through `listener` the issues of `storage` that the run did not report
    /// again. If the withdrawal throws, the run stays on the stack; if the run
    /// was stopped meanwhile (from inside the withdrawal), nothing more is
    /// removed.
    void vActionStop(const kyr::Guid& actionGuid, StorageInterface& storage,
                     ListenerInterface& listener);

    /// As vActionStop, and tells whether this very call ended a run (not a
    /// refused stop, nor one whose run was ended meanwhile from inside its
    /// withdrawal).
    bool stopRun(const kyr::Guid& actionGuid, StorageInterface& storage,
                 ListenerInterface& listener);

private:
    static constexpr std::size_t kNoRun = static_cast<std::size_t>(-1);

    struct RunningAction {
        kyr::Guid actionGuid;
        IssuesAddedCache cache;
        // The stack position of the next run of the same action further down.
        std::size_t below = kNoRun;
    };

    /// The innermost run of `actionGuid`, or null.
    std::shared_ptr<RunningAction> innermostOf(const kyr::Guid& actionGuid) const;

    /// Takes the run at stack position `at` off the stack.
    void eraseRun(std::size_t at) noexcept;

    static std::vector<IssueInstance> findIssuesThatHaventBeenReAdded(IssuesAddedCache& cache,
                                                                      StorageInterface& storage);

    // Shared, so that a stop keeps its run, and can tell it apart from runs
    // started since, while the withdrawal's announcement runs.
    std::vector<std::shared_ptr<RunningAction>> runningActions_;
    // The stack position of each running action's innermost run.
    std::unordered_map<kyr::Guid, std::size_t> innermost_;
};

}  // namespace kyr::log::issue
