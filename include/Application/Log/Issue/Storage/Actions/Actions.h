#pragma once

// Actions knows which actions of a storage are running. Runs nest on a stack:
// each reported issue is recorded with the innermost running run of its action
// Guid, and a run stops only as the innermost one. Stopping a run withdraws,
// through the storage's own removeIssueInstances, every stored issue of the
// action that the run did not report again, unless the run was started with
// keepIssuesNotReAdded. Contract violations (an issue of no running action, a
// stop of a run that is not the innermost) are reported and change nothing.

#include <vector>

#include "Application/Log/Issue/Broadcaster/ListenerInterface.h"
#include "Application/Log/Issue/KyrIssueExport.h"
#include "Application/Log/Issue/Model/IssueInstance.h"
#include "Application/Log/Issue/Storage/ActionStartParams.h"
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

    /// Stops the innermost run, which must be of `actionGuid`, and withdraws
    /// through `listener` the issues of `storage` that the run did not report
    /// again. If the withdrawal throws, the run stays on the stack.
    void vActionStop(const kyr::Guid& actionGuid, StorageInterface& storage,
                     ListenerInterface& listener);

private:
    struct RunningAction {
        kyr::Guid actionGuid;
        IssuesAddedCache cache;
    };

    static std::vector<IssueInstance> findIssuesThatHaventBeenReAdded(IssuesAddedCache& cache,
                                                                      StorageInterface& storage);

    std::vector<RunningAction> runningActions_;
};

}  // namespace kyr::log::issue
