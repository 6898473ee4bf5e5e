#pragma once

// StorageInterface is the read side of an issue store: list, filter and visit
// the stored issues and mark them read. The listings hand out shared pointers
// to the stored issues themselves, in the store's order, not copies. The
// library's own code reaches a store's read side only through this interface,
// so a class derived from Storage that overrides these operations is used
// there too.
//
// The shared pointers are not const, but of a stored issue the fields that
// order it (category, object list, message text, message Guid, priority) are
// read-only: the store's searches rely on them. The read flag changes only
// through updateIssuesReadState. A visitor's callback may change the store; a
// visit covers at most what was stored when it began.

#include <functional>
#include <memory>
#include <vector>

#include "Application/Log/Issue/KyrIssueExport.h"
#include "Application/Log/Issue/Model/IssueInstance.h"
#include "Core/Utilities/Guid/Guid.h"

namespace kyr::log::issue {

class IssueCollectCriteria;

class KYR_ISSUE_API StorageInterface {
public:
    virtual ~StorageInterface();

    /// Every stored issue, in the store's order.
    [[nodiscard]] virtual std::vector<std::shared_ptr<IssueInstance>> getAllIssues() const = 0;

    /// The stored issues whose category satisfies `criteria`, in the store's order.
    [[nodiscard]] virtual std::vector<std::shared_ptr<IssueInstance>> getIssuesSatisfyingCriteria(
        const IssueCollectCriteria& criteria) const = 0;

    /// Calls `callback` once for each stored issue of this action, in the
    /// store's order; throws std::bad_function_call if the callback is empty
    /// and an issue matches. The callback must not change the store.
    virtual void vForEachIssuesWithAction(const kyr::Guid& action,
                                          std::function<void(const IssueInstance&)>& callback) = 0;

    /// The same for the issues of one system instance.
    virtual void vForEachIssuesWithSystemInstance(
        const kyr::Guid& systemInstance, std::function<void(const IssueInstance&)>& callback) = 0;

    /// Sets the read flag of the given stored issues (found by identity) and
    /// announces the issues that changed.
    virtual void updateIssuesReadState(const std::vector<std::shared_ptr<IssueInstance>>& issues,
                                       bool isRead) = 0;
};

}  // namespace kyr::log::issue
