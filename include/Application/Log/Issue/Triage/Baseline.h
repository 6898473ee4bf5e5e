#pragma once

// A baseline is a snapshot of issues at a reference point (the last design
// review, the last release of the model). Comparing the current issues with it
// pairs them key by key: first each current issue with a baseline issue equal
// to it, which makes it Unchanged; then, of the same key, the current issues
// left with the baseline issues left, both in issue order, first with first,
// which makes them Updated. A current issue left over is New and a baseline
// issue left over is absent. So every current issue gets one state and every
// baseline issue is matched at most once, however many issues share a key.

#include <string>
#include <vector>

#include "Application/Log/Issue/Model/IssueInstance.h"
#include "Core/Utilities/Guid/Guid.h"
#include "Platform/KyrDateTime/DateTime.h"

namespace kyr::log::issue {

struct Baseline {
    kyr::Guid id{};
    std::string name;
    kyr::datetime::DateTime time;
    std::vector<IssueInstance> issues;
};

enum class BaselineState { New, Unchanged, Updated, Absent };

/// The outcome of a comparison: `states[i]` is the state of the i-th current
/// issue; `absent` holds the baseline issues that no current issue matched, in
/// the baseline's order.
struct BaselineComparison {
    std::vector<BaselineState> states;
    std::vector<IssueInstance> absent;
};

}  // namespace kyr::log::issue
