#pragma once

// Triage keeps what a host's users decided about the issues: the waivers of
// the deviations they accepted, and the baseline they compare with. It changes
// nothing in the storage: a waived issue is stored, queried, counted and
// announced as before, and the host asks the triage what to show.
//
// match() says what the waiver of an issue's key says about it at a time, at
// the cost of a hash lookup. compare() pairs current issues with the
// baseline's (see Baseline.h) in time proportional to both; its keys are hashed
// with a hash keyed once per process, so that crafted Guids cannot make it
// slow. count() counts both at once.
//
// A removal moves no other waiver: it leaves a blank, which waivers() and
// waiverOf() close before they hand out the vector or a pointer into it, so
// that removing many waivers one by one costs time proportional to their
// number.
//
// A Triage is a value: copyable and movable; a moved-from one is empty. Like
// the storage it is used by one thread at a time, its const members included,
// since those two may close blanks.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Application/Log/Issue/KyrIssueExport.h"
#include "Application/Log/Issue/Model/IssueInstance.h"
#include "Application/Log/Issue/Triage/Baseline.h"
#include "Application/Log/Issue/Triage/IssueKey.h"
#include "Application/Log/Issue/Triage/Waiver.h"
#include "Platform/KyrDateTime/DateTime.h"

namespace kyr::log::issue {

/// The states that compare() gives and the matches that match() gives,
/// counted over the same current issues.
struct TriageCounts {
    std::size_t newIssues = 0;
    std::size_t unchanged = 0;
    std::size_t updated = 0;
    std::size_t absent = 0;
    std::size_t covered = 0;
    std::size_t changed = 0;
    std::size_t expired = 0;
    std::size_t rejected = 0;

    friend bool operator==(const TriageCounts&, const TriageCounts&) = default;
};

class KYR_ISSUE_API Triage {
public:
    Triage();
    ~Triage();
    Triage(const Triage& other);
    Triage(Triage&& other) noexcept;
    Triage& operator=(const Triage& other);
    Triage& operator=(Triage&& other) noexcept;

    /// Waives the issue's key, Accepted, for the issue's text and priority;
    /// it replaces a waiver of the same key. An empty justification or an
    /// issue without a category is reported (kind 0) and changes nothing.
    void waive(const IssueInstance& issue, std::string justification, std::string author,
               const kyr::datetime::DateTime& time,
               std::optional<kyr::datetime::DateTime> expires = std::nullopt,
               bool coversChanges = false);

    /// Adds the waiver, or replaces the waiver of its key (a review that
    /// changes a status or a justification). An empty justification is
    /// reported (kind 0) and changes nothing.
    void setWaiver(Waiver waiver);

    /// Removes the waiver of the key; whether there was one.
    bool removeWaiver(const IssueKey& key);

    /// The waiver of the key, or null. Valid until the waivers change. A hash
    /// lookup; after removals, the waivers between the first blank and the
    /// one found move up first, so that none of them moves later.
    [[nodiscard]] const Waiver* waiverOf(const IssueKey& key) const;

    /// In the order in which their keys were waived: a replacement keeps its
    /// place, a key waived again after its waiver was removed goes last.
    /// The vector shows them as they stand at the call: after a change, ask
    /// again.
    [[nodiscard]] const std::vector<Waiver>& waivers() const;

    /// What the waiver of the issue's key says about it at `now`.
    [[nodiscard]] WaiverMatch match(const IssueInstance& issue,
                                    const kyr::datetime::DateTime& now) const;

    void setBaseline(Baseline baseline);
    void clearBaseline();
    [[nodiscard]] const std::optional<Baseline>& baseline() const;

    /// The state of every current issue against the baseline (all New without
    /// one), and the baseline issues left over. Empty pointers and issues
    /// without a category take no part in the pairing and are New; so is a
    /// baseline issue without a category absent.
    [[nodiscard]] BaselineComparison compare(
        const std::vector<std::shared_ptr<IssueInstance>>& current) const;

    /// The states of compare() and the matches of match() at `now` of the
    /// current issues that have a category, counted.
    [[nodiscard]] TriageCounts count(const std::vector<std::shared_ptr<IssueInstance>>& current,
                                     const kyr::datetime::DateTime& now) const;

private:
    struct WaiverIndex;

    // In waiving order. A removal leaves a blank in its place, so that it
    // moves nothing; the const accessors that hand out the vector or a
    // pointer into it close the blanks before it first, which is why it is
    // mutable.
    mutable std::vector<Waiver> waivers_;
    std::optional<Baseline> baseline_;
    // Where each key's waiver stands in waivers_, and where the blanks are;
    // null in a moved-from triage.
    std::unique_ptr<WaiverIndex> index_;
};

}  // namespace kyr::log::issue
