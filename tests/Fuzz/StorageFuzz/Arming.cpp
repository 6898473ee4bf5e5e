// What reaches a side from inside its storage's operations: an announcement
// at a listener and a report at the assertion handler. Each is noted and
// checked for the promises it keeps; then a listener armed for that kind of
// announcement, or the handler armed for its next report, makes its one call
// (or throws) from inside it.

#include "Fuzz/StorageFuzz/Sides.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace kyr::test::storagefuzz {

std::optional<Heard> Listener::triggerOf(Event::What what) {
    switch (what) {
        case Event::What::IssueAdded:
            return Heard::IssueAdded;
        case Event::What::IssuesRemoved:
            return Heard::IssuesRemoved;
        case Event::What::IssuesReadStateUpdated:
            return Heard::IssuesReadStateUpdated;
        case Event::What::ActionStarted:
            return Heard::ActionStarted;
        case Event::What::ActionStopped:
            return Heard::ActionStopped;
        case Event::What::IssuesObjectsChanged:
            return Heard::IssuesObjectsChanged;
        default:
            return std::nullopt;
    }
}

void Listener::hear(Event::What what, const Issues& issues, bool flag,
                    const ActionStartParams& parameters) {
    Event event = eventOf(what);
    event.listener = number_;
    event.flag = flag;
    event.issues = issues;
    event.parameters = parameters;
    event.snapshots.reserve(issues.size());
    for (const IssuePtr& issue : issues) {
        event.snapshots.push_back(issue ? snapshotOf(*issue) : Snapshot{});
    }
    if ((what == Event::What::IssuesRemoved || what == Event::What::IssuesObjectsChanged) &&
        issues.empty()) {
        side_.violate(std::string("an empty ") + nameOf(what) + " went to listener " +
                      std::to_string(number_));
    }
    if (what == Event::What::IssuesUpdated) {
        side_.violate("issuesUpdated went to listener " + std::to_string(number_));
    }
    if (!side_.registered[number_]) {
        side_.violate(std::string(nameOf(what)) + " went to listener " + std::to_string(number_) +
                      ", which has no entry");
    }
    const Issues before = issues;
    side_.note(std::move(event));
    if (what == Event::What::ActionStopped) {
        side_.heardStopped(parameters.actionGuid);
    }

    const std::optional<Heard> trigger = triggerOf(what);
    const auto plan = std::find_if(plans_.begin(), plans_.end(),
                                   [&](const Plan& p) { return p.trigger == trigger; });
    if (plan == plans_.end()) {
        return;
    }
    // Taken out before it runs: the announcements it sets off find the
    // plans after it.
    const Call call = std::move(plan->call);
    plans_.erase(plan);
    if (kCallbacks || leavesStorage(call.op)) {
        // However the call ends, the list must have stayed as it was.
        const auto check = [&] {
            if (issues != before) {
                side_.violate(std::string("the list of ") + nameOf(what) +
                              " changed while listener " + std::to_string(number_) + " was called");
            }
        };
        try {
            side_.perform(call, this, &issues, nullptr);
        } catch (...) {
            check();
            throw;
        }
        check();
    }
}

void Side::heard(const kyr::assert::AssertInfo& info) {
    Event event = eventOf(Event::What::Report);
    event.kind = info.kind;
    event.description = info.description;
    event.functionName = info.functionName;
    event.sourceFile = info.sourceFile;
    if (info.description == "Listener got deleted without unregistering first" && !hasDeadEntry()) {
        violate("a dead listener was reported where none has an entry");
    }
    note(std::move(event));
    if (const std::shared_ptr<const Call> plan = std::exchange(reportPlan, nullptr)) {
        // Taken out before it runs, like a listener's plan: the reports of
        // its own call find the handler unarmed.
        if (kCallbacks || leavesStorage(plan->op)) {
            perform(*plan, nullptr, nullptr, nullptr, true);
        }
    }
    if (failNextReport) {
        failNextReport = false;
        throw ReportFailure();
    }
}

}  // namespace kyr::test::storagefuzz
