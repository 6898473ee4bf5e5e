/*
 * Turns one call on the issue receiver into the same call on the registered listeners: each
 * forwarding method hands broadcast a pointer to the ListenerInterface method of its own name and
 * passes its arguments on unchanged. Nothing is filtered or classified here, so an issue must
 * already carry its overrides and time stamp when it arrives, as the free function addIssue sees
 * to.
 */
#include "Application/Log/Issue/Broadcaster/Broadcaster.h"

namespace kyr::log::issue {

Broadcaster::~Broadcaster() = default;

void Broadcaster::addIssue(const IssueInstance& issue) {
    broadcast(&ListenerInterface::addIssue, issue);
}

void Broadcaster::removeIssuesFromActionAndSystem(const kyr::Guid& action,
                                                  const kyr::Guid& systemInstance) {
    broadcast(&ListenerInterface::removeIssuesFromActionAndSystem, action, systemInstance);
}

void Broadcaster::removeIssuesFromSystemInstance(const kyr::Guid& systemInstance) {
    broadcast(&ListenerInterface::removeIssuesFromSystemInstance, systemInstance);
}

// An empty action travels on as it is, so a listener has to tell "no action given" from a given
// Guid.
void Broadcaster::removeIssuesFromObject(const ObjectIdentifier& object,
                                         const std::optional<kyr::Guid>& action) {
    broadcast(&ListenerInterface::removeIssuesFromObject, object, action);
}

void Broadcaster::removeIssuesFromCategory(const Category& category) {
    broadcast(&ListenerInterface::removeIssuesFromCategory, category);
}

void Broadcaster::removeIssue(const Category& category,
                              const std::vector<ObjectIdentifier>& objects) {
    broadcast(&ListenerInterface::removeIssue, category, objects);
}

void Broadcaster::removeIssueInstances(const std::vector<IssueInstance>& issues) {
    broadcast(&ListenerInterface::removeIssueInstances, issues);
}

void Broadcaster::removeAllIssues() {
    broadcast(&ListenerInterface::removeAllIssues);
}

void Broadcaster::actionStart(const ActionStartParams& parameters) {
    broadcast(&ListenerInterface::actionStart, parameters);
}

void Broadcaster::actionStop(const kyr::Guid& action) {
    broadcast(&ListenerInterface::actionStop, action);
}

// No depth is counted and no missing stop is made up for: the caller has to pair each start with a
// stop itself.
void Broadcaster::removeSeveralIssuesStart() {
    broadcast(&ListenerInterface::removeSeveralIssuesStart);
}

void Broadcaster::removeSeveralIssuesStop() {
    broadcast(&ListenerInterface::removeSeveralIssuesStop);
}

}  // namespace kyr::log::issue
