#pragma once

// The issues as a SARIF 2.1.0 log, the exchange format of analysis results,
// so that viewers and dashboards that collect such results show them.
//
// What a caller may rely on:
// - One run, with the tool as its driver (its version and information URI
//   left out where they are empty; an information URI must be absolute), and
//   one rule per distinct category Guid, in the order of its first issue:
//   its id is the Guid's registry text, so that ids are unique, and it has a
//   name only where `names` gives one.
// - One result per issue, in the given order: its rule (ruleId and
//   ruleIndex); the level error, warning or note for the types Error, Warning
//   and Information, and none for any other; the text as its message; one
//   location per object, each with one logical location (the object's name,
//   or its registry text, and the registry text as its fully qualified name);
//   and the properties priority (a number), isRead (true or false), timeStamp
//   (as in the CSV report: YYYY-MM-DDThh:mm:ss.sssZ in UTC, left out where
//   the day count writes none), action, systemType and systemInstance (names
//   or registry texts, see ReportNames.h).
// - Every result carries partialFingerprints with "kyrIssueKey/v1": its
//   issue's IssueKey::fingerprint(), so that tools that match results across
//   runs match the same finding whatever its text.
// - With a triage (see ReportTriage.h), every result carries suppressions:
//   none (an empty list) unless the waiver of its key covers it or was
//   rejected at the triage's time; then one, of kind external, with the
//   waiver's status (accepted, underReview or rejected), its justification,
//   and as properties its author, its time and, where it has one, when it
//   expires (as the time stamps; a time that writes none is left out). An
//   expired waiver and one of a changed issue give none, so that viewers
//   show the issue again.
// - With a baseline as well, the run carries baselineGuid (the baseline's id,
//   lower case without braces; left out for an id that SARIF does not take as
//   a Guid: make ids with kyr::createGuid()), every result a baselineState
//   (new, unchanged or updated, as Triage::compare gives it), and the
//   baseline's absent issues follow the current ones as results whose state
//   is absent, each with the suppressions its waiver gives and a rule of its
//   own category. Absent issues without a category are left out.
// - A text or name that is not valid UTF-8 is made valid: each bad sequence
//   shows as one U+FFFD. The report is for people and tools; the issue log
//   is the form that keeps every byte.
// - An empty pointer or an issue without a category in the list is left out.
// - A stream that fails throws IssueLogError; the stream then holds the
//   beginning of the report.

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "Application/Log/Issue/File/IssueLog.h"
#include "Application/Log/Issue/File/KyrIssueFileExport.h"
#include "Application/Log/Issue/File/ReportNames.h"
#include "Application/Log/Issue/File/ReportTriage.h"
#include "Application/Log/Issue/Model/IssueInstance.h"

namespace kyr::log::issue {

/// The program that found the issues, as the report names it.
struct SarifTool {
    std::string name;
    std::string version;
    std::string informationUri;
};

/// Writes `issues`, in their order, as a SARIF 2.1.0 log to `out`.
KYR_ISSUE_FILE_API void exportIssuesSarif(std::ostream& out,
                                          const std::vector<std::shared_ptr<IssueInstance>>& issues,
                                          const SarifTool& tool, const ReportNames& names = {},
                                          const ReportTriage& triage = {});
/// The same for issues held by value, such as a loaded log.
KYR_ISSUE_FILE_API void exportIssuesSarif(std::ostream& out,
                                          const std::vector<IssueInstance>& issues,
                                          const SarifTool& tool, const ReportNames& names = {},
                                          const ReportTriage& triage = {});

}  // namespace kyr::log::issue
