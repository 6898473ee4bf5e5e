#pragma once

// The queue's copy of one issue operation: its arguments, kept until a
// delivery forwards them. forwardCall() makes the operation on a receiver;
// it handles every kind of call, so a kind added to Call without its
// forwarding does not compile.

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "Application/Log/Issue/Broadcaster/ListenerInterface.h"
#include "Application/Log/Issue/Model/Category.h"
#include "Application/Log/Issue/Model/IssueInstance.h"
#include "Application/Log/Issue/Model/ObjectIdentifier.h"
#include "Application/Log/Issue/Storage/ActionStartParams.h"
#include "Core/Utilities/Guid/Guid.h"

namespace kyr::log::issue::queue {

struct AddIssueCall {
    IssueInstance issue;
};
struct RemoveActionAndSystemCall {
    kyr::Guid action;
    kyr::Guid systemInstance;
};
struct RemoveSystemInstanceCall {
    kyr::Guid systemInstance;
};
struct RemoveObjectCall {
    ObjectIdentifier object;
    std::optional<kyr::Guid> action;
};
struct RemoveCategoryCall {
    Category category;
};
struct RemoveIssueCall {
    Category category;
    std::vector<ObjectIdentifier> objects;
};
struct RemoveInstancesCall {
    std::vector<IssueInstance> issues;
};
struct RemoveAllCall {};
struct ActionStartCall {
    ActionStartParams parameters;
};
struct ActionStopCall {
    kyr::Guid action;
};
struct BatchStartCall {};
struct BatchStopCall {};

using Call =
    std::variant<AddIssueCall, RemoveActionAndSystemCall, RemoveSystemInstanceCall,
                 RemoveObjectCall, RemoveCategoryCall, RemoveIssueCall, RemoveInstancesCall,
                 RemoveAllCall, ActionStartCall, ActionStopCall, BatchStartCall, BatchStopCall>;

/// Makes the call's operation on `target`; what the target throws passes on.
void forwardCall(ListenerInterface& target, const Call& call);

struct Unit;

/// A queued call with its place: `stamp` orders it within its unit, or, for a
/// call that is a unit of its own (`unit` null), among the completions.
struct Entry {
    Unit* unit;
    std::uint64_t stamp;
    Call call;
};

}  // namespace kyr::log::issue::queue
