#include "Application/Log/Issue/Broadcaster/ListenerDefaults.h"

// Defined here, not inline, so that the vtable and type identity of the class
// live in this library alone, as the interface's do.

namespace kyr::log::issue {

void ListenerDefaults::addIssue(const IssueInstance& /*issue*/) {}

void ListenerDefaults::removeIssuesFromActionAndSystem(const kyr::Guid& /*action*/,
                                                       const kyr::Guid& /*systemInstance*/) {}

void ListenerDefaults::removeIssuesFromSystemInstance(const kyr::Guid& /*systemInstance*/) {}

void ListenerDefaults::removeIssuesFromObject(const ObjectIdentifier& /*object*/,
                                              const std::optional<kyr::Guid>& /*action*/) {}

void ListenerDefaults::removeIssuesFromCategory(const Category& /*category*/) {}

void ListenerDefaults::removeIssue(const Category& /*category*/,
                                   const std::vector<ObjectIdentifier>& /*objects*/) {}

void ListenerDefaults::removeIssueInstances(const std::vector<IssueInstance>& /*issues*/) {}

void ListenerDefaults::removeAllIssues() {}

void ListenerDefaults::actionStart(const ActionStartParams& /*parameters*/) {}

void ListenerDefaults::actionStop(const kyr::Guid& /*action*/) {}

void ListenerDefaults::removeSeveralIssuesStart() {}

void ListenerDefaults::removeSeveralIssuesStop() {}

}  // namespace kyr::log::issue
