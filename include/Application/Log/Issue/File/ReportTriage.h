#pragma once

// ReportTriage: what the host's users decided about the issues, for a report
// to show beside them: the waivers and the baseline of a Triage, and the time
// at which the waivers are judged (a waiver that expires at or before `now`
// no longer covers its issue).
//
// What a caller may rely on:
// - Without a triage (null, the default) a report is exactly what it is
//   without one, byte for byte.
// - The report only reads the triage, from the calling thread, while it is
//   written; the triage must outlive the call and stay unchanged meanwhile.
// - The CSV report adds the columns State, Waiver and Justification (see
//   CsvReport.h); the SARIF report adds suppressions, and with a baseline the
//   baseline's Guid, each result's baseline state and the baseline's absent
//   issues (see SarifReport.h).

#include "Application/Log/Issue/Triage/Triage.h"
#include "Platform/KyrDateTime/DateTime.h"

namespace kyr::log::issue {

struct ReportTriage {
    const Triage* triage = nullptr;
    kyr::datetime::DateTime now;
};

}  // namespace kyr::log::issue
