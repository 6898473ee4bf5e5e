#pragma once

// Storage::RunStack is the stack of a storage's running actions. Runs nest:
// each action's innermost run records its reports, which the issue table
// keeps in its list of the action's stored issues; a run under a run of the
// same action keeps its records as values until it records again. A run stops
// only as the innermost one; the checks and their reports are those of
// Actions.
//
// A stop ends the run it found, and only if that run is still running once its
// withdrawal has been announced: a listener may start and stop runs from
// inside that announcement, the stopping run included.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "Application/Log/Issue/Model/ActionStartParams.h"
#include "Application/Log/Issue/Storage/Storage.h"
#include "Core/Utilities/Guid/Guid.h"
#include "IssueTable.h"

namespace kyr::log::issue {

class Storage::RunStack {
public:
    struct Running {
        kyr::Guid action;
        bool keepIssuesNotReAdded;
        std::uint64_t id;
        // The stack position of the next run of the same action further down.
        std::size_t below;
        // While a run of the same action runs above: this run's records.
        std::vector<IssueTable::IssuePtr> records;
    };
    using Run = std::shared_ptr<Running>;

    /// Starts a run on top. Strong guarantee.
    Run start(const ActionStartParams& params, IssueTable& table);
    /// Takes `run` off the stack, wherever it stands, if it is still there.
    bool finish(const Run& run, IssueTable& table) noexcept;
    /// The innermost run, if it is a run of `action`; otherwise reports the
    /// stop as Actions does and gives null.
    Run stoppable(const kyr::Guid& action) const;

private:
    static constexpr std::size_t kNoRun = static_cast<std::size_t>(-1);

    void erase(std::size_t at, IssueTable& table) noexcept;

    std::vector<Run> runs_;
    std::unordered_map<kyr::Guid, std::size_t> innermost_;
    std::uint64_t lastId_ = 0;
};

}  // namespace kyr::log::issue
