// Uses the installed issue log library as a host does: only KyrIssueFile.h and
// the KyrIssue::File target (or pkg-config's KyrIssueFile), with no JSON
// library in sight. Saves a storage's issues, loads them into a new storage
// with their read flags, writes both reports of them, and checks that a bad
// file is refused. Exits with 0
// when everything answered as expected.

#include <KyrIssueFile.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace {

using namespace kyr::log::issue;

bool check(bool ok, const char* what) {
    if (!ok) {
        std::printf("file consumer: FAILED: %s\n", what);
    }
    return ok;
}

}  // namespace

int main() {
    kyr::assert::Assert::setEnabled(false);
    const auto folder = std::filesystem::temp_directory_path() /
                        ("kyr-file-consumer-" + kyr::toString(kyr::createGuid()).substr(1, 8));
    std::filesystem::create_directories(folder);
    const auto path = folder / "issues.json";

    Storage session;
    IssueInstance issue;
    issue.category = makeSharedCategory(
        Category({1, 0, 0, {}}, {2, 0, 0, {}}, {3, 0, 0, {}}, {}, {}, Category::Type::Error));
    issue.message.text = "Pump P-101 runs dry";
    issue.timeStamp.vSetNow();
    session.addIssue(issue);
    session.updateIssuesReadState(session.getAllIssues(), true);
    saveIssueLog(path, session.getAllIssues());

    Storage next;
    next.restoreIssues(loadIssueLog(path));
    const auto restored = next.getAllIssues();
    bool ok = check(restored.size() == 1, "one issue restored");
    ok &= check(!restored.empty() && restored[0]->isRead, "its read flag kept");
    ok &= check(!restored.empty() && restored[0]->timeStamp.value() == issue.timeStamp.value(),
                "its time stamp kept");

    // The reports, with a name from the host.
    const ReportNames names{[](const kyr::Guid& guid) -> std::optional<std::string> {
        if (guid == kyr::Guid{2, 0, 0, {}}) {
            return "check pumps";
        }
        return std::nullopt;
    }};
    std::ostringstream csv;
    exportIssuesCsv(csv, restored, names);
    ok &= check(csv.str().find(",Pump P-101 runs dry,check pumps,") != std::string::npos,
                "the CSV report has the issue's row");
    std::ostringstream sarif;
    exportIssuesSarif(sarif, restored, {"file-consumer", KYRISSUE_VERSION, ""}, names);
    ok &= check(sarif.str().find("\"level\":\"error\"") != std::string::npos,
                "the SARIF report has the issue's result");

    // With the users' triage: the issue waived.
    Triage triage;
    if (!restored.empty()) {
        triage.waive(*restored[0], "by design", "designer", issue.timeStamp);
    }
    std::ostringstream waived;
    exportIssuesSarif(waived, restored, {"file-consumer", KYRISSUE_VERSION, ""}, names,
                      ReportTriage{&triage, issue.timeStamp});
    ok &= check(waived.str().find("\"status\":\"accepted\"") != std::string::npos,
                "the SARIF report has the waiver's suppression");

    std::ofstream(path, std::ios::binary) << "{\"format\": \"something else\"}";
    try {
        (void)loadIssueLog(path);
        ok &= check(false, "a bad file is refused");
    } catch (const IssueLogError& error) {
        ok &= check(std::string(error.what()).find("/format") != std::string::npos,
                    "the error names the place");
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);

    std::printf("file consumer of KyrIssue %s: %s\n", KYRISSUE_VERSION, ok ? "ok" : "FAILED");
    return ok ? 0 : 1;
}
