#pragma once

// KyrIssueFile: the issue log on disk. Including this header declares what a
// host uses to keep its issues across a restart, and to hand them to people
// and tools as reports (link KyrIssue::File); it brings KyrIssue.h with it.

#include "KyrIssue.h"

#include "Application/Log/Issue/File/IssueLog.h"

// The reports: the issues as a CSV table for people and as a SARIF log for
// tools.
#include "Application/Log/Issue/File/CsvReport.h"
#include "Application/Log/Issue/File/ReportNames.h"
#include "Application/Log/Issue/File/ReportTriage.h"
#include "Application/Log/Issue/File/SarifReport.h"
