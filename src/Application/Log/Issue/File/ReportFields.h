#pragma once

// What the CSV and the SARIF report share (and the issue log, its UTF-8
// check): texts made valid UTF-8, Guids
// shown by name or registry text, types by name and time stamps in ISO 8601,
// and what the triage says about each issue. Each function appends to a
// string, so that a report builds its rows without a string per field.

#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Application/Log/Issue/File/ReportNames.h"
#include "Application/Log/Issue/File/ReportTriage.h"
#include "Application/Log/Issue/Model/Category.h"
#include "Application/Log/Issue/Model/IssueInstance.h"
#include "Application/Log/Issue/Triage/Baseline.h"
#include "Application/Log/Issue/Triage/Triage.h"
#include "Application/Log/Issue/Triage/Waiver.h"
#include "Core/Utilities/Guid/Guid.h"
#include "Platform/KyrDateTime/DateTime.h"

namespace kyr::log::issue::report {

/// Whether `text` is well-formed UTF-8 as RFC 3629 defines it: no overlong
/// forms, no surrogates, nothing above U+10FFFF; exactly what a JSON string
/// can carry. The issue log tells by it which texts it must write as bytes.
bool isWellFormedUtf8(std::string_view text) noexcept;

/// Appends `text`, with each ill-formed sequence (each maximal subpart of
/// one, as the Unicode standard counts them) replaced by U+FFFD.
void appendValidUtf8(std::string& out, std::string_view text);

/// The enumerator's name, or the number for any other type.
void appendType(std::string& out, Category::Type type);

/// YYYY-MM-DDThh:mm:ss.sssZ in UTC, to the nearest millisecond, for a day
/// count since 1899-12-30 00:00 UTC. Appends nothing and returns false for a
/// day count that is not finite or falls outside the years 0000 to 9999.
bool appendTimeStamp(std::string& out, double dayCount);

/// Shows Guids by the names that the host gives, by registry text otherwise.
class GuidNames {
public:
    explicit GuidNames(const ReportNames& names) : names_(names) {}

    /// Appends the name of `guid`, or its registry text where the host gives
    /// no name.
    void append(std::string& out, const kyr::Guid& guid) const;
    /// Appends the name of `guid` and returns true, or returns false where the
    /// host gives none.
    bool appendName(std::string& out, const kyr::Guid& guid) const;

private:
    const ReportNames& names_;
};

/// The issues of a list, whether held by pointer or by value, so that each
/// writer has one implementation for both; an empty pointer stays empty.
std::vector<const IssueInstance*> issuesOf(const std::vector<std::shared_ptr<IssueInstance>>& list);
std::vector<const IssueInstance*> issuesOf(const std::vector<IssueInstance>& list);

/// The triage of a report's issues, worked out once before the report is
/// written: the baseline state of each issue of the list (by its place in the
/// list) and the baseline's absent issues, where the triage has a baseline.
struct TriageView {
    const Triage* triage = nullptr;
    kyr::datetime::DateTime now;
    bool hasBaseline = false;
    std::vector<BaselineState> states;
    std::vector<IssueInstance> absent;
};

TriageView triageOf(const std::vector<std::shared_ptr<IssueInstance>>& list,
                    const ReportTriage& triage);
TriageView triageOf(const std::vector<IssueInstance>& list, const ReportTriage& triage);

/// "new", "unchanged", "updated" or "absent".
const char* stateName(BaselineState state) noexcept;
/// "covered", "changed", "expired", "rejected", or "" for None.
const char* matchName(WaiverMatch match) noexcept;

/// Throws IssueLogError when `out` has failed.
void checkStream(const std::ostream& out);

}  // namespace kyr::log::issue::report
