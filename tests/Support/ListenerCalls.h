/*
 * Pairs a bundle of ready-made arguments with a table of named callables, so that a test can drive
 * a whole listener interface in one loop. The table holds no arguments and captures nothing: a
 * test builds the bundle, then hands it and a listener to each entry in turn. One table therefore
 * serves several listeners, and a test can compare what arrives with the fields it passed.
 */
#pragma once

// One argument object for every parameter of the twelve ListenerInterface
// operations, and one call of each operation with them, in slot order. Tests
// that check where a call lands, or that it reaches nobody, run the whole list.

#include <functional>
#include <optional>
#include <vector>

#include "Application/Log/Issue/Broadcaster/ListenerInterface.h"
#include "Application/Log/Issue/Model/Category.h"
#include "Application/Log/Issue/Model/IssueInstance.h"
#include "Application/Log/Issue/Model/ObjectIdentifier.h"
#include "Application/Log/Issue/Storage/ActionStartParams.h"
#include "Core/Utilities/Guid/Guid.h"
#include "Support/IssueBuilders.h"

namespace kyr::test {

struct ListenerArguments {
    kyr::log::issue::IssueInstance reported =
        kyr::test::issue({.action = 1, .category = 2}, kyr::test::objects({3}), "reported");
    // Passed to actionStop, while startParameters is built from guid(19). The two calls are not a
    // matching pair, so the list checks delivery and not a complete action run.
    kyr::Guid actionGuid = kyr::test::guid(11);
    kyr::Guid systemInstanceGuid = kyr::test::guid(12);
    kyr::log::issue::ObjectIdentifier objectId = kyr::test::object(13);
    std::optional<kyr::Guid> noAction;
    std::optional<kyr::Guid> givenAction = kyr::test::guid(14);
    kyr::log::issue::Category categoryValue = kyr::test::category({.action = 15, .category = 16});
    std::vector<kyr::log::issue::ObjectIdentifier> objectIds = kyr::test::objects({17, 18});
    // Two entries that differ in their text alone, so a listener can tell a lost or reordered
    // element.
    std::vector<kyr::log::issue::IssueInstance> withdrawn = {
        kyr::test::issue({.action = 1}, {}, "first"),
        kyr::test::issue({.action = 1}, {}, "second")};
    kyr::log::issue::ActionStartParams startParameters{
        kyr::test::guid(19), {kyr::test::guid(20)}, true};
};

struct ListenerCall {
    // A string literal in each entry, so the pointer stays valid after the list is gone.
    const char* operation;
    std::function<void(kyr::log::issue::ListenerInterface&, const ListenerArguments&)> call;
};

inline std::vector<ListenerCall> allListenerCalls() {
    using kyr::log::issue::ListenerInterface;
    using Arguments = ListenerArguments;
    // The order matters for the batch pair: removeSeveralIssuesStart comes before
    // removeSeveralIssuesStop, so a full pass does not leave a batch open.
    return {
        {"addIssue", [](ListenerInterface& l, const Arguments& a) { l.addIssue(a.reported); }},
        {"removeIssuesFromActionAndSystem",
         [](ListenerInterface& l, const Arguments& a) {
             // Both parameters are Guids, so the compiler accepts them swapped; the separate
             // numbers 11 and 12 make a swap visible.
             l.removeIssuesFromActionAndSystem(a.actionGuid, a.systemInstanceGuid);
         }},
        {"removeIssuesFromSystemInstance",
         [](ListenerInterface& l, const Arguments& a) {
             l.removeIssuesFromSystemInstance(a.systemInstanceGuid);
         }},
        {"removeIssuesFromObject",
         [](ListenerInterface& l, const Arguments& a) {
             // Covers the call with an action given; a test of the call without one has to pass
             // noAction itself.
             l.removeIssuesFromObject(a.objectId, a.givenAction);
         }},
        {"removeIssuesFromCategory",
         [](ListenerInterface& l, const Arguments& a) {
             l.removeIssuesFromCategory(a.categoryValue);
         }},
        {"removeIssue", [](ListenerInterface& l,
                           const Arguments& a) { l.removeIssue(a.categoryValue, a.objectIds); }},
        {"removeIssueInstances",
         [](ListenerInterface& l, const Arguments& a) { l.removeIssueInstances(a.withdrawn); }},
        {"removeAllIssues", [](ListenerInterface& l, const Arguments&) { l.removeAllIssues(); }},
        {"actionStart",
         [](ListenerInterface& l, const Arguments& a) { l.actionStart(a.startParameters); }},
        {"actionStop",
         [](ListenerInterface& l, const Arguments& a) { l.actionStop(a.actionGuid); }},
        {"removeSeveralIssuesStart",
         [](ListenerInterface& l, const Arguments&) { l.removeSeveralIssuesStart(); }},
        {"removeSeveralIssuesStop",
         [](ListenerInterface& l, const Arguments&) { l.removeSeveralIssuesStop(); }},
    };
}

}  // namespace kyr::test
