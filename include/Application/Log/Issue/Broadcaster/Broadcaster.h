#pragma once

// Broadcaster is the fan-out receiver: a ListenerInterface that passes each of
// the twelve issue operations on to every listener registered with it, in
// registration order, with the caller's very argument objects. It filters,
// copies and reports nothing of its own; a listener that died without
// unregistering is skipped and reported by kyr::Broadcaster. Destroying it
// releases its weak references and neither destroys nor calls a listener.
//
// Because every listener gets the caller's own objects, an argument that
// refers into a receiver's own issues (a storage's, say) may change under the
// receivers after it, once the first has acted on it. Listeners may register
// and unregister listeners while an operation reaches them: one unregistered
// then is not called afterwards, one registered then is first called by the
// next operation.
//
// BroadcasterInstance::createIfNoneSet installs one as the process-wide
// receiver; the host registers its listeners with it through
// dynamic_cast<Broadcaster&>(BroadcasterInstance::get()), or in one statement
// with a ScopedBroadcastListener (ScopedInstallers.h), which installs it too
// and unregisters the listener at the end of its scope.
//
// One thread at a time: a host whose checks report from worker threads puts a
// ReportQueue in front of it and delivers the queue on the broadcaster's
// thread.

#include <optional>
#include <vector>

#include "Application/Log/Issue/Broadcaster/ListenerInterface.h"
#include "Application/Log/Issue/Broadcaster/ScopedOperationsReceiver.h"
#include "Application/Log/Issue/KyrIssueExport.h"
#include "Application/Log/Issue/Model/Category.h"
#include "Application/Log/Issue/Model/IssueInstance.h"
#include "Application/Log/Issue/Model/ObjectIdentifier.h"
#include "Core/Utilities/Guid/Guid.h"
#include "Core/Utilities/Template/Broadcaster.h"

namespace kyr::log::issue {

class KYR_ISSUE_API Broadcaster : public ListenerInterface,
                                  public kyr::Broadcaster<ListenerInterface>,
                                  public ScopedOperationsReceiver {
public:
    Broadcaster() = default;
    ~Broadcaster() override;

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
