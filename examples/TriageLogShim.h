#pragma once

// TEMPORARY, for the examples only: the issue log and the reports with the
// triage, until KyrIssueFile writes the triage into the log itself and into
// its reports. Delete this file once it does, and point the namespace alias
// `issue_file` (examples/host-demo/Reports.h, examples/qt-panel/PanelSession.cpp)
// at kyr::log::issue instead: the calls are the library's, name for name.
//
// Meanwhile the triage is kept beside the log: LOG.triage holds the waivers
// and what the baseline is, LOG.baseline holds the baseline's issues as an
// issue log of their own. A log without them restores no triage. The reports
// are written as the library writes them today, without the triage.

#include <charconv>
#include <filesystem>
#include <fstream>
#include <istream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

#include <KyrIssueFile.h>

namespace triage_shim {

using kyr::log::issue::IssueInstance;
using kyr::log::issue::IssueLogError;
using kyr::log::issue::Triage;

/// What a report compares the issues with, and when.
struct ReportTriage {
    const Triage* triage = nullptr;
    kyr::datetime::DateTime now;
};

namespace detail {

inline std::filesystem::path triageFile(const std::filesystem::path& log) {
    return std::filesystem::path(log).concat(".triage");
}

inline std::filesystem::path baselineFile(const std::filesystem::path& log) {
    return std::filesystem::path(log).concat(".baseline");
}

constexpr const char* kHeader = "kyr-issue triage 1";

// A text on one line: backslashes, line feeds and carriage returns escaped.
inline std::string escaped(const std::string& text) {
    std::string line;
    for (const char c : text) {
        line += c == '\\' ? "\\\\" : c == '\n' ? "\\n" : c == '\r' ? "\\r" : std::string(1, c);
    }
    return line;
}

inline std::string unescaped(const std::string& line) {
    std::string text;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\\' && i + 1 < line.size()) {
            ++i;
            text += line[i] == 'n' ? '\n' : line[i] == 'r' ? '\r' : line[i];
        } else {
            text += line[i];
        }
    }
    return text;
}

// The day count bit for bit: the shortest text that reads back to it.
inline std::string number(double value) {
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

class Reader {
public:
    Reader(std::istream& in, std::filesystem::path path) : in_(in), path_(std::move(path)) {}

    std::string line() {
        std::string text;
        if (!std::getline(in_, text)) {
            fail();
        }
        return text;
    }
    std::string word() {
        std::string text;
        if (!(in_ >> text)) {
            fail();
        }
        return text;
    }
    long long integer() {
        const std::string text = word();
        long long value = 0;
        const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
        if (result.ec != std::errc{} || result.ptr != text.data() + text.size()) {
            fail();
        }
        return value;
    }
    double real() {
        const std::string text = word();
        double value = 0;
        const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
        if (result.ec != std::errc{} || result.ptr != text.data() + text.size()) {
            fail();
        }
        return value;
    }
    kyr::Guid guid() {
        const auto guid = kyr::parseGuid(word());
        if (!guid) {
            fail();
        }
        return *guid;
    }
    // The rest of the current line, which must be empty, and the next one.
    std::string nextLine() {
        line();
        return line();
    }
    [[noreturn]] void fail() const {
        throw IssueLogError(IssueLogError::Kind::Format,
                            path_.string() + ": the triage beside the issue log cannot be read",
                            path_);
    }

private:
    std::istream& in_;
    std::filesystem::path path_;
};

inline std::optional<Triage> loadTriage(const std::filesystem::path& log) {
    const std::filesystem::path path = triageFile(log);
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    Reader read(in, path);
    Triage triage;
    if (read.line() != kHeader) {
        read.fail();
    }
    if (read.word() != "waivers") {
        read.fail();
    }
    const long long waivers = read.integer();
    for (long long i = 0; i < waivers; ++i) {
        kyr::log::issue::Waiver waiver;
        waiver.key.systemTypeGuid = read.guid();
        waiver.key.actionGuid = read.guid();
        waiver.key.systemInstanceGuid = read.guid();
        waiver.key.auxiliaryGuid = read.guid();
        waiver.key.categoryGuid = read.guid();
        waiver.key.messageGuid = read.guid();
        const long long objects = read.integer();
        for (long long o = 0; o < objects; ++o) {
            waiver.key.objectGuids.push_back(read.guid());
        }
        waiver.status = static_cast<kyr::log::issue::WaiverStatus>(read.integer());
        waiver.coversChanges = read.integer() != 0;
        waiver.waivedPriority = static_cast<kyr::log::issue::Priority>(read.integer());
        waiver.time = kyr::datetime::DateTime(read.real());
        if (read.integer() != 0) {
            waiver.expires = kyr::datetime::DateTime(read.real());
        }
        waiver.justification = unescaped(read.nextLine());
        waiver.author = unescaped(read.line());
        waiver.waivedText = unescaped(read.line());
        triage.setWaiver(std::move(waiver));
    }
    if (read.word() != "baseline") {
        read.fail();
    }
    if (read.integer() != 0) {
        kyr::log::issue::Baseline baseline;
        baseline.id = read.guid();
        baseline.time = kyr::datetime::DateTime(read.real());
        baseline.name = unescaped(read.nextLine());
        baseline.issues = kyr::log::issue::loadIssueLog(baselineFile(log));
        triage.setBaseline(std::move(baseline));
    }
    return triage;
}

}  // namespace detail

/// saveIssueLog, and the triage beside it.
inline void saveIssueLog(const std::filesystem::path& path,
                         const std::vector<std::shared_ptr<IssueInstance>>& issues,
                         const Triage& triage) {
    kyr::log::issue::saveIssueLog(path, issues);
    std::ofstream out(detail::triageFile(path), std::ios::binary | std::ios::trunc);
    out << detail::kHeader << "\nwaivers " << triage.waivers().size() << "\n";
    for (const kyr::log::issue::Waiver& waiver : triage.waivers()) {
        const kyr::log::issue::IssueKey& key = waiver.key;
        for (const kyr::Guid& guid : {key.systemTypeGuid, key.actionGuid, key.systemInstanceGuid,
                                      key.auxiliaryGuid, key.categoryGuid, key.messageGuid}) {
            out << kyr::toString(guid) << ' ';
        }
        out << key.objectGuids.size();
        for (const kyr::Guid& guid : key.objectGuids) {
            out << ' ' << kyr::toString(guid);
        }
        out << ' ' << static_cast<int>(waiver.status) << ' ' << (waiver.coversChanges ? 1 : 0)
            << ' ' << static_cast<int>(waiver.waivedPriority) << ' '
            << detail::number(waiver.time.value()) << ' ' << (waiver.expires ? 1 : 0) << ' '
            << detail::number(waiver.expires ? waiver.expires->value() : 0.0) << '\n'
            << detail::escaped(waiver.justification) << '\n'
            << detail::escaped(waiver.author) << '\n'
            << detail::escaped(waiver.waivedText) << '\n';
    }
    const auto& baseline = triage.baseline();
    out << "baseline " << (baseline ? 1 : 0) << '\n';
    if (baseline) {
        out << kyr::toString(baseline->id) << ' ' << detail::number(baseline->time.value()) << '\n'
            << detail::escaped(baseline->name) << '\n';
        kyr::log::issue::saveIssueLog(detail::baselineFile(path), baseline->issues);
    } else {
        std::error_code ignored;
        std::filesystem::remove(detail::baselineFile(path), ignored);
    }
    out.close();
    if (!out) {
        throw IssueLogError(detail::triageFile(path).string() + ": cannot write the triage");
    }
}

/// restoreIssueLog, and the triage beside the log into `triage` when there is
/// one. A triage that cannot be read restores nothing.
inline kyr::log::issue::RestoreResult restoreIssueLog(const std::filesystem::path& path,
                                                      kyr::log::issue::Storage& storage,
                                                      Triage* triage = nullptr) {
    std::optional<Triage> read = triage != nullptr ? detail::loadTriage(path) : std::nullopt;
    const kyr::log::issue::RestoreResult restored =
        kyr::log::issue::restoreIssueLog(path, storage, triage);
    if (read) {
        *triage = std::move(*read);
    }
    return restored;
}

/// The reports as the library writes them today: without the triage.
inline void exportIssuesCsv(std::ostream& out,
                            const std::vector<std::shared_ptr<IssueInstance>>& issues,
                            const kyr::log::issue::ReportNames& names = {},
                            const ReportTriage& /*triage*/ = {}) {
    kyr::log::issue::exportIssuesCsv(out, issues, names);
}

inline void exportIssuesSarif(std::ostream& out,
                              const std::vector<std::shared_ptr<IssueInstance>>& issues,
                              const kyr::log::issue::SarifTool& tool,
                              const kyr::log::issue::ReportNames& names = {},
                              const ReportTriage& /*triage*/ = {}) {
    kyr::log::issue::exportIssuesSarif(out, issues, tool, names);
}

}  // namespace triage_shim
