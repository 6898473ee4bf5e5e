#pragma once

// The reports the host hands to people outside the application: the issues as
// issues.csv, which spreadsheet programs open, and as issues.sarif, which tools
// that collect analysis results read, both with the plant's names for its
// actions, categories, systems and objects, and with the triage: what is new
// since the baseline and what was waived.

#include <filesystem>
#include <memory>
#include <vector>

#include <KyrIssueFile.h>

#include "PlantModel.h"

namespace demo {

/// Writes issues.csv and issues.sarif of `issues` into `folder`, which it
/// creates if need be, with the triage as it stands at `now`; prints one line
/// saying what it wrote or why it could not, and returns whether both were
/// written.
bool writeReports(const std::filesystem::path& folder, const PlantModel& model,
                  const std::vector<std::shared_ptr<kyr::log::issue::IssueInstance>>& issues,
                  const kyr::log::issue::Triage& triage, const kyr::datetime::DateTime& now);

}  // namespace demo
