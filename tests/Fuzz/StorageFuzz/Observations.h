#pragma once

// What the fuzz target sees a side's storage do, one observation at a time:
// announcements, reports, visits, answers, what a call threw. The two sides'
// lists of observations are what the comparison compares.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "Fuzz/StorageFuzz/Operations.h"

namespace kyr::test::storagefuzz {

// --- what a side observes --------------------------------------------------------

class ListenerFailure : public std::runtime_error {
public:
    ListenerFailure() : std::runtime_error("listener failed") {}
};

/// One thing a side observed, in the order of its happening.
struct Event {
    enum class What : std::uint8_t {
        IssueAdded,
        IssuesRemoved,
        IssuesUpdated,
        IssuesReadStateUpdated,
        ActionStarted,
        ActionStopped,
        IssuesObjectsChanged,
        Report,
        Counted,
        Visited,
        Listed,
        Answered,
        Caught,
        Calls,
        Restored,
    };

    What what = What::Listed;
    /// The listener that heard an announcement.
    std::uint32_t listener = 0;
    /// alreadyStored, the new read flag, or what a registration answered.
    bool flag = false;
    /// Announced, listed, or the visited record (null when it is not stored).
    Issues issues;
    /// What could still change in them, as it was at the time.
    std::vector<Snapshot> snapshots;
    /// What actionStarted announced; the action of actionStopped.
    ActionStartParams parameters;
    /// What countIssues answered.
    kyr::log::issue::IssueCounts counts;
    /// What restoreIssues answered.
    kyr::log::issue::RestoreResult restored{0, 0, 0, 0};
    /// A report; the texts are constants of static lifetime.
    std::int32_t kind = 0;
    std::string_view description;
    std::string_view functionName;
    std::string_view sourceFile;
    /// What a call that catches what it throws caught.
    Outcome outcome = Outcome::Returned;
    /// For the written-down steps only: how deep in announcements and visits
    /// it happened, and what a call from there was.
    std::size_t depth = 0;
    std::string text;
};

Event eventOf(Event::What what);
const char* nameOf(Event::What what);
bool isAnnouncement(Event::What what);
std::string describe(const Event& event);

}  // namespace kyr::test::storagefuzz
