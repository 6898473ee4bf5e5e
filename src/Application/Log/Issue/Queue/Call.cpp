/*
 * Replays a stored issue operation on a receiver: std::visit picks the lambda whose parameter type
 * matches the alternative held in the variant, and that lambda passes the stored arguments to the
 * listener method.
 */
#include "Application/Log/Issue/Queue/Call.h"

namespace kyr::log::issue::queue {
namespace {

// One overload per kind of call, and no catch-all: std::visit does not
// compile while a kind lacks its overload.
template <class... Forward>
struct Overloads : Forward... {
    using Forward::operator()...;
};
// Deduces the bases from the lambdas in the braces, whose closure types have no names to write
// out.
template <class... Forward>
Overloads(Forward...) -> Overloads<Forward...>;

}  // namespace

void forwardCall(ListenerInterface& target, const Call& call) {
    // Throws std::bad_variant_access if a failed assignment left `call` valueless.
    std::visit(
        Overloads{
            [&target](const AddIssueCall& c) { target.addIssue(c.issue); },
            [&target](const RemoveActionAndSystemCall& c) {
                // Both arguments are Guids, so swapping them would still compile.
                target.removeIssuesFromActionAndSystem(c.action, c.systemInstance);
            },
            [&target](const RemoveSystemInstanceCall& c) {
                target.removeIssuesFromSystemInstance(c.systemInstance);
            },
            [&target](const RemoveObjectCall& c) {
                // An empty `action` is passed on as an empty optional, not as a null Guid.
                target.removeIssuesFromObject(c.object, c.action);
            },
            [&target](const RemoveCategoryCall& c) { target.removeIssuesFromCategory(c.category); },
            [&target](const RemoveIssueCall& c) { target.removeIssue(c.category, c.objects); },
            [&target](const RemoveInstancesCall& c) { target.removeIssueInstances(c.issues); },
            [&target](const RemoveAllCall&) { target.removeAllIssues(); },
            [&target](const ActionStartCall& c) { target.actionStart(c.parameters); },
            [&target](const ActionStopCall& c) { target.actionStop(c.action); },
            [&target](const BatchStartCall&) { target.removeSeveralIssuesStart(); },
            [&target](const BatchStopCall&) { target.removeSeveralIssuesStop(); },
        },
        call);
}

}  // namespace kyr::log::issue::queue
