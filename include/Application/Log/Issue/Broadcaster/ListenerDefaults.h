#pragma once

// ListenerDefaults is a ListenerInterface whose twelve operations do nothing.
// A host that watches only some of the operations (a listener that counts the
// reported issues, say) derives from it and overrides just those; the others
// reach it and are ignored. Like every listener it is called on the thread
// that reports (or delivers a ReportQueue).

#include <optional>
#include <vector>

#include "Application/Log/Issue/Broadcaster/ListenerInterface.h"
#include "Application/Log/Issue/KyrIssueExport.h"
#include "Application/Log/Issue/Model/Category.h"
#include "Application/Log/Issue/Model/IssueInstance.h"
#include "Application/Log/Issue/Model/ObjectIdentifier.h"
#include "Core/Utilities/Guid/Guid.h"

namespace kyr::log::issue {

/// A listener that ignores every operation: derive from it and override what
/// the host watches.
class KYR_ISSUE_API ListenerDefaults : public ListenerInterface {
public:
    void addIssue(const IssueInstance& issue) override;
    void removeIssuesFromActionAndSystem(const kyr::Guid& action,
                                         const kyr::Guid& systemInstance) override;
    void removeIssuesFromSystemInstance(const kyr::Guid& systemInstance) override;
    void removeIssuesFromObject(const ObjectIdentifier& object,
                                const std::optional<kyr::Guid>& action) override;
    void removeIssuesFromCategory(const Category& category) override;
    void removeIssue(const Category& category,
                     const std::vector<ObjectIdentifier>& objects) override;
    void removeIssueInstances(const std::vector<IssueInstance>& issues) override;
    void removeAllIssues() override;
    void actionStart(const ActionStartParams& parameters) override;
    void actionStop(const kyr::Guid& action) override;
    void removeSeveralIssuesStart() override;
    void removeSeveralIssuesStop() override;
};

}  // namespace kyr::log::issue
