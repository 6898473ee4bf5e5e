#pragma once

// ListenerInterface receives the twelve issue operations: every report and
// withdrawal of issues travels through the library as one call of one of them.
// The process-wide receiver is a ListenerInterface (a Storage, a Broadcaster
// that fans the calls out, or a host's own implementation).

#include <optional>
#include <string_view>
#include <vector>

#include "Application/Log/Issue/KyrIssueExport.h"
#include "Application/Log/Issue/Model/Category.h"
#include "Application/Log/Issue/Model/IssueInstance.h"
#include "Application/Log/Issue/Model/ObjectIdentifier.h"
#include "Core/Utilities/Guid/Guid.h"
#include "Core/Utilities/Template/Broadcaster.h"

namespace kyr::log::issue {

struct ActionStartParams;

class KYR_ISSUE_API ListenerInterface {
public:
    virtual ~ListenerInterface();

    /// One reported issue.
    virtual void addIssue(const IssueInstance& issue) = 0;
    /// Withdraws the issues of this action and this system instance.
    virtual void removeIssuesFromActionAndSystem(const kyr::Guid& action,
                                                 const kyr::Guid& systemInstance) = 0;
    /// Withdraws the issues of this system instance.
    virtual void removeIssuesFromSystemInstance(const kyr::Guid& systemInstance) = 0;
    /// Strikes the object from the issues that name it (of the given action
    /// only, when one is given) and withdraws the issues it was the only
    /// object of.
    virtual void removeIssuesFromObject(const ObjectIdentifier& object,
                                        const std::optional<kyr::Guid>& action) = 0;
    /// Withdraws the issues of an equal category.
    virtual void removeIssuesFromCategory(const Category& category) = 0;
    /// Withdraws the issues of an equal category with exactly these objects.
    virtual void removeIssue(const Category& category,
                             const std::vector<ObjectIdentifier>& objects) = 0;
    /// Withdraws the issues equal to the given ones.
    virtual void removeIssueInstances(const std::vector<IssueInstance>& issues) = 0;
    /// Withdraws every issue.
    virtual void removeAllIssues() = 0;
    /// An action begins.
    virtual void actionStart(const ActionStartParams& parameters) = 0;
    /// The action ends; the issues its run did not report again are withdrawn.
    virtual void actionStop(const kyr::Guid& action) = 0;
    /// A batch of withdrawals begins.
    virtual void removeSeveralIssuesStart() = 0;
    /// The batch ends.
    virtual void removeSeveralIssuesStop() = 0;
};

}  // namespace kyr::log::issue

template <>
struct kyr::BroadcasterTraits<kyr::log::issue::ListenerInterface> {
    static constexpr std::string_view broadcastFunctionName =
        "kyr::Broadcaster<class kyr::log::issue::ListenerInterface>::broadcast";
};
