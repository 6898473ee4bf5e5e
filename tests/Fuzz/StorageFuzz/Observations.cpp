/*
 * Builds the events that record what a side was seen to do, and puts them into words once a
 * difference has to be told. eventOf() starts an event, and code such as Listener::hear() fills in
 * the fields its kind needs. Run::compare() then matches two logs and calls describe() on the
 * entries that disagree. describe() takes the kind's name from nameOf(), asks isAnnouncement()
 * whether a listener belongs in the text, and ends with the issues as their snapshots show them.
 */
#include "Fuzz/StorageFuzz/Observations.h"

#include <string>

namespace kyr::test::storagefuzz {

// Fields a kind does not use keep their defaults. The comparison reads them whatever the kind, so
// they have to be equal on both sides.
Event eventOf(Event::What what) {
    Event event;
    event.what = what;
    return event;
}

// The switch has no default, so that a compiler can warn when a new kind lacks a name; the "?" is
// for a value outside the enumeration.
const char* nameOf(Event::What what) {
    switch (what) {
        case Event::What::IssueAdded:
            return "issueAdded";
        case Event::What::IssuesRemoved:
            return "issuesRemoved";
        case Event::What::IssuesUpdated:
            return "issuesUpdated";
        case Event::What::IssuesReadStateUpdated:
            return "issuesReadStateUpdated";
        case Event::What::ActionStarted:
            return "actionStarted";
        case Event::What::ActionStopped:
            return "actionStopped";
        case Event::What::IssuesObjectsChanged:
            return "issuesObjectsChanged";
        case Event::What::Counted:
            return "counted";
        case Event::What::Report:
            return "report";
        case Event::What::Visited:
            return "visited";
        case Event::What::Listed:
            return "listed";
        case Event::What::Answered:
            return "answered";
        case Event::What::Caught:
            return "caught";
        case Event::What::Calls:
            return "calls";
        case Event::What::Restored:
            return "restored";
    }
    return "?";
}

// IssuesUpdated counts too, although hear() treats its arrival as a broken promise: describe() can
// then still name the listener it reached.
bool isAnnouncement(Event::What what) {
    return what == Event::What::IssueAdded || what == Event::What::IssuesRemoved ||
           what == Event::What::IssuesUpdated || what == Event::What::IssuesReadStateUpdated ||
           what == Event::What::ActionStarted || what == Event::What::ActionStopped ||
           what == Event::What::IssuesObjectsChanged;
}

std::string describe(const Event& event) {
    std::ostringstream out;
    // Two spaces for each level of depth, so an event at depth 2 starts four columns in.
    out << std::string(2 * event.depth, ' ') << nameOf(event.what);
    if (isAnnouncement(event.what)) {
        out << " to listener " << event.listener << (event.flag ? " (true)" : " (false)");
    }
    switch (event.what) {
        case Event::What::Report:
            out << " '" << event.description << "' (" << event.functionName << ", "
                << event.sourceFile << ", kind " << event.kind << ")";
            break;
        case Event::What::Answered:
            out << (event.flag ? " true" : " false");
            break;
        case Event::What::Caught:
            out << ": the call " << nameOf(event.outcome);
            break;
        case Event::What::Calls:
            out << ": " << event.text;
            break;
        case Event::What::Restored:
            out << " " << event.restored.stored << " stored, " << event.restored.markedRead
                << " marked read, " << event.restored.unchanged << " unchanged, "
                << event.restored.skipped << " skipped";
            break;
        case Event::What::ActionStarted:
        case Event::What::ActionStopped:
            // Prints only the first field of the Guid, so two Guids that differ elsewhere read the
            // same here.
            out << " a" << event.parameters.actionGuid.Data1
                << (event.parameters.keepIssuesNotReAdded ? " keeping" : "")
                << (event.parameters.guidSet.empty() ? "" : " with a Guid set");
            break;
        case Event::What::Counted:
            out << " " << event.counts.total << " issues, " << event.counts.unread << " unread";
            for (const auto& [type, count] : event.counts.byType) {
                out << ", type" << static_cast<int>(type) << ": " << count;
            }
            for (const auto& [priority, count] : event.counts.byPriority) {
                out << ", p" << static_cast<int>(priority) << ": " << count;
            }
            break;
        default:
            break;
    }
    // Needs one snapshot per issue at the same index. hear() keeps to this by adding an empty
    // snapshot for a null issue, which is printed as "(not stored)".
    for (std::size_t i = 0; i < event.issues.size(); ++i) {
        out << (i == 0 ? " " : ", ")
            << (event.issues[i] ? describe(asSeen(*event.issues[i], event.snapshots[i]))
                                : std::string("(not stored)"));
    }
    return out.str();
}

}  // namespace kyr::test::storagefuzz
