#pragma once

// A waiver records that a deviation was accepted on review, with the reason,
// who gave it and when, and possibly until when. It is keyed on the issue's
// IssueKey, so it holds across re-runs and restarts. Unless it covers changes,
// it covers only the text and priority that were waived: a deviation that
// changes ("DN 100 meets DN 50" where "DN 100 meets DN 80" was accepted) is
// shown again for review.
//
// WaiverMatch is what a waiver says about one issue at one time: None when no
// waiver has the issue's key; otherwise Rejected when the waiver's status is
// Rejected; else Expired when it expires at or before that time; else Changed
// when it does not cover changes and the issue's text or priority differs from
// the waived ones; else Covered. An UnderReview waiver covers, as viewers of
// SARIF hide a result unless its suppression was rejected.

#include <optional>
#include <string>

#include "Application/Log/Issue/Model/Priority.h"
#include "Application/Log/Issue/Triage/IssueKey.h"
#include "Platform/KyrDateTime/DateTime.h"

namespace kyr::log::issue {

/// The states of a suppression in SARIF.
enum class WaiverStatus { Accepted, UnderReview, Rejected };

struct Waiver {
    IssueKey key;
    std::string justification;
    std::string author;
    /// When it was given.
    kyr::datetime::DateTime time;
    /// No value: it never expires.
    std::optional<kyr::datetime::DateTime> expires;
    WaiverStatus status = WaiverStatus::Accepted;
    /// False: it covers only waivedText and waivedPriority.
    bool coversChanges = false;
    std::string waivedText;
    Priority waivedPriority{};
};

enum class WaiverMatch { None, Covered, Changed, Expired, Rejected };

}  // namespace kyr::log::issue
