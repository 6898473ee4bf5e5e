#include "Application/Log/Issue/Broadcaster/IssueFunctions.h"

#include <cstdint>
#include <optional>
#include <utility>

#include "Application/Log/Issue/Broadcaster/HelperFunctions_OverriddenMessageProperties.h"
#include "Application/Log/Issue/Broadcaster/IssueInstanceClassificationInterface.h"
#include "Application/Log/Issue/Broadcaster/ProcessWideCall.h"
#include "Application/Log/Issue/Queue/ReportQueue.h"
#include "Platform/KyrAssert/Assert.h"

namespace kyr::log::issue {

// Each call holds the process-wide receiver through a ProcessWideCall, so that
// a set() made meanwhile on another thread returns the receiver only after the
// call: a temporary one lives to the end of its statement, the call included.

void addIssue(const IssueInstance& issue) {
    if (!IssueInstanceClassificationInterface::boShouldBeAdded(issue.message.messageGuid)) {
        return;
    }
    // Every receiver compares issues by their category; one without it would
    // crash the first comparison, so it goes no further.
    if (const auto report = KYR_REPORT_SITE("Application/Log/Issue/Broadcaster/IssueFunctions");
        !issue.category) {
        report(0, "Issue category object must always be set.", "kyr::log::issue::addIssue");
        return;
    }
    IssueInstance classified =
        HelperFunctions_OverriddenMessageProperties::getIssueInstanceIncludingOverriddenProperties(
            issue);
    const detail::ProcessWideCall call;
    ListenerInterface& receiver = call.receiver();
    // A queue keeps the copy: handed over, it is not copied once more.
    if (auto* queue = dynamic_cast<ReportQueue*>(&receiver)) {
        queue->addIssue(std::move(classified));
        return;
    }
    receiver.addIssue(classified);
}

void removeIssuesFromActionAndSystem(const kyr::Guid& action, const kyr::Guid& systemInstance) {
    detail::ProcessWideCall().receiver().removeIssuesFromActionAndSystem(action, systemInstance);
}

void removeIssuesFromSystemInstance(const kyr::Guid& systemInstance) {
    detail::ProcessWideCall().receiver().removeIssuesFromSystemInstance(systemInstance);
}

void removeIssuesFromObject(const ObjectIdentifier& object) {
    detail::ProcessWideCall().receiver().removeIssuesFromObject(object, std::nullopt);
}

void removeIssuesFromActionAndObject(const kyr::Guid& action, const ObjectIdentifier& object) {
    detail::ProcessWideCall().receiver().removeIssuesFromObject(object, action);
}

void removeIssuesFromCategory(const Category& category) {
    detail::ProcessWideCall().receiver().removeIssuesFromCategory(category);
}

void removeIssue(const Category& category, const std::vector<ObjectIdentifier>& objects) {
    detail::ProcessWideCall().receiver().removeIssue(category, objects);
}

void removeIssueInstances(const std::vector<IssueInstance>& issues) {
    detail::ProcessWideCall().receiver().removeIssueInstances(issues);
}

void removeAllIssues() {
    detail::ProcessWideCall().receiver().removeAllIssues();
}

}  // namespace kyr::log::issue
