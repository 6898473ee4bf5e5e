/*
 * Writes a call down as the text shown among a run's steps, and decides which operations may still
 * run from inside callbacks when those are switched off. The text starts with the operation's
 * name, goes on with the arguments that Side::run would read for that operation, and ends with a
 * note if the call catches its own exceptions. A call that carries another one in `inner` is
 * written by recursion, with the inner call in parentheses. Nothing here keeps state or reaches a
 * storage: the text depends on the call alone, not on what happened when it was made.
 */
#include "Fuzz/StorageFuzz/Operations.h"

#include <string>

#include "Support/StorageComparison.h"

namespace kyr::test::storagefuzz {

// Each name is the beginning of a phrase that describe(const Call&) completes, which is why some
// end in "listener" or "a background of". The switch has no default, so a compiler that warns
// about unhandled enumerators can point out a new Op here.
const char* nameOf(Op op) {
    switch (op) {
        case Op::Add:
            return "addIssue";
        case Op::RemoveFromActionAndSystem:
            return "removeIssuesFromActionAndSystem";
        case Op::RemoveFromSystemInstance:
            return "removeIssuesFromSystemInstance";
        case Op::RemoveFromObject:
            return "removeIssuesFromObject";
        case Op::RemoveFromCategory:
            return "removeIssuesFromCategory";
        case Op::RemoveIssue:
            return "removeIssue";
        case Op::RemoveInstances:
            return "removeIssueInstances";
        case Op::RemoveAll:
            return "removeAllIssues";
        case Op::ActionStart:
            return "actionStart";
        case Op::ActionStop:
            return "actionStop";
        case Op::BatchStart:
            return "removeSeveralIssuesStart";
        case Op::BatchStop:
            return "removeSeveralIssuesStop";
        case Op::Mark:
            return "updateIssuesReadState";
        case Op::Query:
            return "getAllIssues, getIssuesSatisfyingCriteria, countIssues, getIssuesOfObject";
        case Op::VisitAction:
            return "vForEachIssuesWithAction";
        case Op::VisitSystemInstance:
            return "vForEachIssuesWithSystemInstance";
        case Op::RegisterNew:
            return "register a new listener";
        case Op::RegisterAgain:
            return "register again listener";
        case Op::Unregister:
            return "unregister listener";
        case Op::Drop:
            return "unregister and drop listener";
        case Op::Abandon:
            return "drop without unregistering listener";
        case Op::Fail:
            return "throw";
        case Op::FailReport:
            return "the assertion handler fails its next report";
        case Op::Arm:
            return "arm listener";
        case Op::ArmReport:
            return "arm the assertion handler for its next report";
        case Op::Fill:
            return "addIssue, again and again: a background of";
        case Op::Restore:
            return "restoreIssues";
        case Op::ReportAgain:
            return "addIssue of nearly every stored issue of an action again";
    }
    // Reached only by a value outside the enumerators, since each of them returns above.
    return "?";
}

/// Whether the call may run from inside an announcement or a visit with the
/// callbacks switched off: it leaves the storage as it is.
bool leavesStorage(Op op) {
    // An operation that is not listed counts as changing the storage. With kCallbacks false,
    // Side::visit then skips it as a visit's inner call, so a new Op stays out of callbacks until
    // it is added here.
    switch (op) {
        case Op::Query:
        case Op::RegisterNew:
        case Op::RegisterAgain:
        case Op::Unregister:
        case Op::Drop:
        case Op::Abandon:
        case Op::Fail:
        case Op::FailReport:
        case Op::ArmReport:
            return true;
        default:
            return false;
    }
}

// --- describing ------------------------------------------------------------------

const char* nameOf(Heard kind) {
    switch (kind) {
        case Heard::IssueAdded:
            return "issueAdded";
        case Heard::IssuesRemoved:
            return "issuesRemoved";
        case Heard::IssuesReadStateUpdated:
            return "issuesReadStateUpdated";
        case Heard::ActionStarted:
            return "actionStarted";
        case Heard::ActionStopped:
            return "actionStopped";
        case Heard::IssuesObjectsChanged:
            return "issuesObjectsChanged";
    }
    return "?";
}

// The cases mirror the argument choice in Side::run, and a change to one needs the same change in
// the other. For example, a RemoveFromObject with `struck` o33 and no `ofAction` gives
// "removeIssuesFromObject o33 of any action". With `fromGiven` set the call's own arguments are
// left out, although Side::run falls back on them when it finds no usable issue.
std::string describe(const Call& call) {
    std::ostringstream out;
    out << nameOf(call.op);
    // A pick of 0 is left out because it means the first announced issue. Other picks are written
    // as they were read; Side::run reduces them by the number of issues announced at that moment.
    const auto given = [&] {
        out << " of the given issue";
        if (call.pick != 0) {
            out << " (pick " << call.pick << ")";
        }
    };
    switch (call.op) {
        case Op::Add:
            if (call.fromGiven) {
                given();
            } else {
                out << " " << describe(call.value);
            }
            break;
        case Op::RemoveFromActionAndSystem:
            if (call.fromGiven) {
                given();
            } else {
                out << " a" << call.action.Data1 << " s" << call.instance.Data1;
            }
            break;
        case Op::RemoveFromSystemInstance:
            if (call.fromGiven) {
                given();
            } else {
                out << " s" << call.instance.Data1;
            }
            break;
        case Op::RemoveFromObject:
            if (call.fromGiven) {
                given();
            } else {
                out << " o" << call.struck.objectGuid.Data1;
            }
            // Written for both branches above, because Side::run passes `ofAction` along whether
            // or not the object comes from the given issue. The parentheses are needed: << binds
            // tighter than the conditional operator.
            out << (call.ofAction ? " of a" + std::to_string(call.ofAction->Data1)
                                  : std::string(" of any action"));
            break;
        case Op::RemoveFromCategory:
            if (call.fromGiven) {
                given();
            } else {
                // The category is dereferenced without a check, here and in Side::run, so a call
                // of this kind must carry one.
                out << " " << describe(*call.value.category);
            }
            break;
        case Op::RemoveIssue:
            if (call.fromGiven) {
                given();
            } else {
                out << " " << describe(*call.value.category) << " "
                    << describe(call.value.associatedObjects);
            }
            break;
        case Op::RemoveInstances:
            // Not an either-or as in the cases above: Side::run puts the given issues first and
            // appends the call's own values to them.
            if (call.fromGiven) {
                out << " the given issues and";
            }
            for (const IssueInstance& value : call.values) {
                out << " " << describe(value);
            }
            break;
        case Op::Restore:
            for (const IssueInstance& value : call.values) {
                out << " " << describe(value) << (value.isRead ? " read" : "");
            }
            break;
        case Op::ActionStart:
            // Only the presence of a Guid set is written, not its contents, as in "actionStart a2
            // keeping with a Guid set".
            out << " a" << call.parameters.actionGuid.Data1
                << (call.parameters.keepIssuesNotReAdded ? " keeping" : "")
                << (call.parameters.guidSet.empty() ? "" : " with a Guid set");
            break;
        case Op::ActionStop:
            out << " a" << call.action.Data1;
            break;
        case Op::Mark:
            out << (call.isRead ? " to read:" : " to unread:");
            if (call.fromGiven) {
                out << " the given issues";
            } else {
                // The order of the entries matters, since "again" stands for whatever entry
                // Side::run put in the list just before it.
                for (const Given& entry : call.records) {
                    switch (entry.kind) {
                        case Given::Kind::Record:
                            // `back` is written unreduced, and 0 is the latest pair. Which pair it
                            // reaches depends on how many exist when the call is made.
                            out << " the record paired " << entry.back << " before the latest";
                            break;
                        case Given::Kind::Again:
                            out << " again";
                            break;
                        case Given::Kind::Null:
                            out << " null";
                            break;
                        case Given::Kind::Foreign:
                            out << " foreign " << describe(entry.foreign);
                            break;
                    }
                }
            }
            break;
        case Op::Query: {
            const IssueCollectCriteria& c = call.criteria;
            out << ", criteria";
            out << describe(c);
            // The struck object is the argument of the last query in the operation's name,
            // getIssuesOfObject; the criteria belong to the others that take any.
            out << "; object o" << call.struck.objectGuid.Data1;
            break;
        }
        case Op::VisitAction:
        case Op::VisitSystemInstance:
            if (call.fromGiven) {
                given();
            } else if (call.op == Op::VisitAction) {
                out << " a" << call.action.Data1;
            } else {
                out << " s" << call.instance.Data1;
            }
            // An empty callback rules out an inner call, so `inner` is looked at only without one.
            // `reactAt` counts from 0: "at visit 0" is the first issue visited.
            if (call.emptyCallback) {
                out << " with an empty callback";
            } else if (call.inner) {
                out << ", at visit " << call.reactAt << ": (" << describe(*call.inner) << ")";
            }
            break;
        case Op::RegisterAgain:
        case Op::Unregister:
        case Op::Drop:
        case Op::Abandon:
            // kSelf is tested first because it is a marker, not a number to reduce. Any other
            // number is written as read, and Side::numberOf takes it round the listeners made by
            // then.
            if (call.listener == kSelf) {
                out << " itself";
            } else {
                out << " " << call.listener;
            }
            break;
        case Op::Arm:
            // The plan is dereferenced unchecked, so an Arm or ArmReport must have `inner` set.
            // Plans may nest, and the recursion ends at a call that has none.
            out << " " << call.listener << " for its next " << nameOf(call.trigger) << ": ("
                << describe(*call.inner) << ")";
            break;
        case Op::ArmReport:
            out << ": (" << describe(*call.inner) << ")";
            break;
        case Op::ReportAgain:
            // With a pick of 4, the 4th, 8th and 12th stored issues of the action are left out and
            // the others are reported again.
            out << " a" << call.action.Data1 << ", all but every " << call.pick << "th";
            break;
        case Op::Fill:
            // Only the number of values and where their alphabets begin are written, as listing
            // each value would bury the other steps.
            out << " " << call.values.size() << " issues, objects from o" << kBackgroundObjects
                << ", system instances from s" << kBackgroundInstances << ", mostly of action a"
                << kBackgroundAction;
            break;
        // These take no arguments worth writing. They are listed instead of covered by a default,
        // so that an unhandled Op can still draw a compiler warning.
        case Op::RemoveAll:
        case Op::BatchStart:
        case Op::BatchStop:
        case Op::RegisterNew:
        case Op::Fail:
        case Op::FailReport:
            break;
    }
    // Stands after the switch so that it applies to any operation, and to an inner call within its
    // own parentheses.
    if (call.swallow) {
        out << ", catching what it throws";
    }
    return out.str();
}

}  // namespace kyr::test::storagefuzz
