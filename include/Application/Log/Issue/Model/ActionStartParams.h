#pragma once

// ActionStartParams is what the host hands over when an action starts: the
// action's Guid, a set of Guids that the library carries along for the host,
// and whether stopping the action keeps the issues that its run did not
// report again.

#include <set>

#include "Core/Utilities/Guid/Guid.h"

namespace kyr::log::issue {

struct ActionStartParams {
    kyr::Guid actionGuid{};
    std::set<kyr::Guid> guidSet;
    bool keepIssuesNotReAdded = false;
};

}  // namespace kyr::log::issue
