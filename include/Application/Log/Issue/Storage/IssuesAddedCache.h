#pragma once

// IssuesAddedCache is the record of one run of an action: the parameters it
// was started with and every distinct issue of that action reported during the
// run, in the order of first report. When the action stops, the stored issues
// of the action that are not among these records are the ones its run no
// longer found. A repeated report of an equal issue is not recorded again; it
// is flagged, except under the nil action Guid.

#include <cstdint>
#include <set>
#include <vector>

#include "Application/Log/Issue/Model/IssueInstance.h"
#include "Application/Log/Issue/Storage/ActionStartParams.h"
#include "Core/Utilities/Guid/Guid.h"
#include "Platform/KyrAssert/Assert.h"

namespace kyr::log::issue {

class IssuesAddedCache {
public:
    explicit IssuesAddedCache(const ActionStartParams& params)
        : actionGuid_(params.actionGuid),
          guidSet_(params.guidSet),
          keepIssuesNotReAdded_(params.keepIssuesNotReAdded) {}

    /// Records `issue` when it belongs to this action and no equal issue is
    /// recorded yet. Issues of other actions are ignored silently.
    void vAddIssue(const IssueInstance& issue) {
        if (const std::int32_t line = __LINE__; !issue.category) {
            if (kyr::assert::Assert::isEnabled()) {
                kyr::assert::Assert::addAssert(
                    {0, "Missing issue", "kyr::log::issue::IssuesAddedCache::vAddIssue",
                     "Application/Log/Issue/Storage/IssuesAddedCache", line});
            }
            return;
        }
        if (issue.category->actionGuid != actionGuid_) {
            return;
        }
        for (const IssueInstance& record : issuesAdded_) {
            if (const std::int32_t line = __LINE__; record == issue) {
                if (!kyr::isNil(actionGuid_) && kyr::assert::Assert::isEnabled()) {
                    kyr::assert::Assert::addAssert(
                        {0, "Adding duplicate of previously added message",
                         "kyr::log::issue::IssuesAddedCache::vAddIssue",
                         "Application/Log/Issue/Storage/IssuesAddedCache", line});
                }
                return;
            }
        }
        issuesAdded_.push_back(issue);
    }

    const kyr::Guid& actionGuid() const noexcept { return actionGuid_; }
    const std::set<kyr::Guid>& guidSet() const noexcept { return guidSet_; }
    const std::vector<IssueInstance>& issuesAdded() const noexcept { return issuesAdded_; }
    bool keepIssuesNotReAdded() const noexcept { return keepIssuesNotReAdded_; }

private:
    kyr::Guid actionGuid_;
    std::set<kyr::Guid> guidSet_;
    std::vector<IssueInstance> issuesAdded_;
    bool keepIssuesNotReAdded_;
};

}  // namespace kyr::log::issue
