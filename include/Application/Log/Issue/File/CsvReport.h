#pragma once

// The issues as a CSV table that spreadsheet programs open as they are: for
// handing the open issues of a model to a colleague, a customer or a meeting.
//
// What a caller may rely on:
// - RFC 4180: every row ends with CR LF; a field that holds a comma, a quote,
//   a CR or an LF is put in quotes, and a quote in it is doubled.
// - UTF-8 with a byte order mark, which spreadsheet programs need to take the
//   file for UTF-8. A text or name that is not valid UTF-8 is made valid:
//   each bad sequence shows as one U+FFFD. The report is for people; the
//   issue log is the form that keeps every byte.
// - A header row, then one row per issue in the given order, with the columns
//   Type (Error, Warning, Information or Unspecified, any other type as its
//   number), Priority (the number), Read (true or false), Time stamp
//   (YYYY-MM-DDThh:mm:ss.sssZ in UTC, to the nearest millisecond; empty for a
//   day count that no such time stamp writes: not finite, or outside the
//   years 0000 to 9999), Text, Action, Category, System type, System
//   instance, Objects (separated by "; ") and Message Guid. Action, category,
//   system type, system instance and objects show the names that `names`
//   gives, and registry texts otherwise (see ReportNames.h).
// - Control characters in a text or name (C0 but tab, CR and LF; NUL
//   included; DEL; C1) show as U+FFFD. The issue log keeps them byte for
//   byte.
// - A text or name that a spreadsheet would run as a formula, one that begins
//   with =, +, -, @, a tab or a CR (after the replacement above), is written
//   with a leading ' so that it shows as text. The numbers the report writes itself (type and
//   priority) are numbers, never formulas, and keep their sign.
// - With a triage (see ReportTriage.h), three columns follow the others:
//   State (new, unchanged or updated against the triage's baseline; empty
//   without a baseline), Waiver (what the waiver of the issue's key says about
//   it at the triage's time: covered, changed, expired or rejected; empty
//   where no waiver has the key) and Justification (that waiver's, whatever
//   it says; empty where there is none), the last written like a text. The
//   baseline's absent issues are no rows. Without a triage the report has
//   neither the columns nor anything else that differs.
// - An empty pointer or an issue without a category in the list is left out.
// - A stream that fails throws IssueLogError; the stream then holds the
//   beginning of the report.

#include <iosfwd>
#include <memory>
#include <vector>

#include "Application/Log/Issue/File/IssueLog.h"
#include "Application/Log/Issue/File/KyrIssueFileExport.h"
#include "Application/Log/Issue/File/ReportNames.h"
#include "Application/Log/Issue/File/ReportTriage.h"
#include "Application/Log/Issue/Model/IssueInstance.h"

namespace kyr::log::issue {

/// Writes `issues`, in their order, as a CSV table to `out`.
KYR_ISSUE_FILE_API void exportIssuesCsv(std::ostream& out,
                                        const std::vector<std::shared_ptr<IssueInstance>>& issues,
                                        const ReportNames& names = {},
                                        const ReportTriage& triage = {});
/// The same for issues held by value, such as a loaded log.
KYR_ISSUE_FILE_API void exportIssuesCsv(std::ostream& out, const std::vector<IssueInstance>& issues,
                                        const ReportNames& names = {},
                                        const ReportTriage& triage = {});

}  // namespace kyr::log::issue
