/*
 * Turns the stored issues into two report files in one folder. The folder is made first, then the
 * CSV export and the SARIF export run one after the other, both with the same issues, name lookup
 * and triage time. Each export goes through one helper that opens the file, runs the export and
 * turns a failure into a reason text, which is printed once at the end.
 */
#include "Reports.h"

#include <cstdio>
#include <exception>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>

#include "Checks.h"
#include "HostIds.h"

namespace demo {
namespace {

using namespace kyr::log::issue;

/// The plant's name for a Guid that a report shows, if it has one.
std::optional<std::string> plantName(const PlantModel& model, const kyr::Guid& guid) {
    const HostIds& ids = hostIds();
    if (guid == ids.checkConnections || guid == ids.checkNames) {
        return std::string(actionName(guid));
    }
    if (guid == ids.openConnection) {
        return "open connection";
    }
    if (guid == ids.sizeMismatch) {
        return "size mismatch";
    }
    if (guid == ids.naming) {
        return "naming";
    }
    // System types and instances are short lists, so a plain scan will do. Objects can number in
    // the millions and go through the model's own lookup instead.
    for (const SystemType& type : model.systemTypes) {
        if (type.guid == guid) {
            return type.name;
        }
    }
    for (const SystemInstance& system : model.systems) {
        if (system.guid == guid) {
            return system.name;
        }
    }
    if (const auto index = model.find(guid)) {
        return model.objects[*index].name;
    }
    // No name is a valid answer here: the Guid belongs to nothing in this plant.
    return std::nullopt;
}

/// Writes one report to `path`; false, with the reason, when it cannot.
template <class Export>
bool writeFile(const std::filesystem::path& path, Export write, std::string& reason) {
    // Binary mode keeps line ends exactly as the export writes them on every platform.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        reason = "cannot open " + path.string();
        return false;
    }
    // Only IssueLogError becomes a reason; another exception passes through to the caller.
    try {
        write(out);
    } catch (const IssueLogError& error) {
        reason = path.string() + ": " + error.what();
        return false;
    }
    // Buffered output may reach the disk only now, so the stream is closed before its state is
    // tested. A full disk can show up first at this point.
    out.close();
    if (!out) {
        reason = "cannot write " + path.string();
        return false;
    }
    return true;
}

}  // namespace

bool writeReports(const std::filesystem::path& folder, const PlantModel& model,
                  const std::vector<std::shared_ptr<IssueInstance>>& issues, const Triage& triage,
                  const kyr::datetime::DateTime& now) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    // The error code decides, not the return value, which is also false when the folder already
    // exists.
    if (error) {
        std::printf("  the reports could not be written: cannot make %s: %s\n",
                    folder.string().c_str(), error.message().c_str());
        return false;
    }
    // The lookup holds the model by reference, so it must not outlive this call.
    const ReportNames names{[&model](const kyr::Guid& guid) { return plantName(model, guid); }};
    const SarifTool tool{"kyr-issue-demo", KYRISSUE_VERSION, ""};
    const kyr::log::issue::ReportTriage against{&triage, now};
    std::string reason;
    // The && stops at the first failure: without issues.csv, issues.sarif is not tried, and the
    // reason is that of the file that failed.
    const bool written =
        writeFile(
            folder / "issues.csv",
            [&](std::ostream& out) {
                kyr::log::issue::exportIssuesCsv(out, issues, names, against);
            },
            reason) &&
        writeFile(
            folder / "issues.sarif",
            [&](std::ostream& out) {
                kyr::log::issue::exportIssuesSarif(out, issues, tool, names, against);
            },
            reason);
    if (!written) {
        std::printf("  the reports could not be written: %s\n", reason.c_str());
        return false;
    }
    std::printf("  reports of the issue log are written to %s: issues.csv and issues.sarif\n",
                folder.string().c_str());
    return true;
}

}  // namespace demo
