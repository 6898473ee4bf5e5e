// The issue log's reader fuzzed: every input either is refused with
// IssueLogError, whose text stays short, or gives issues and a triage that
// write back and read back equal in every field, and write back to the same
// bytes again, whether held by pointer or by value; a log read with its triage
// reads without it too, to the same issues. Restoring the same input from a
// file with restoreIssueLog refuses it with loadIssueLog's very error (with a
// triage to fill, loadIssueLogContents' error), or stores what loadIssueLog
// then restoreIssues store and fills the triage that loadIssueLogContents
// reads. Anything else (another exception, a crash, a sanitizer report, a long
// error text) is a fault.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Application/Log/Issue/File/IssueLog.h"
#include "Application/Log/Issue/Storage/Storage.h"
#include "Application/Log/Issue/Triage/Triage.h"

namespace {

using kyr::log::issue::IssueInstance;
using kyr::log::issue::Triage;
using kyr::log::issue::Waiver;

[[noreturn]] void differs(const char* what, std::size_t index,
                          const char* when = "after writing it back") {
    std::fprintf(stderr, "IssueLogFuzzTarget: issue %zu: %s differs %s\n", index, what, when);
    std::abort();
}

void compare(const IssueInstance& a, const IssueInstance& b, std::size_t index,
             const char* when = "after writing it back") {
    if (!(*a.category == *b.category) || a.category->type != b.category->type) {
        differs("the category", index, when);
    }
    if (a.associatedObjects.size() != b.associatedObjects.size()) {
        differs("the object count", index, when);
    }
    for (std::size_t i = 0; i < a.associatedObjects.size(); ++i) {
        if (a.associatedObjects[i].objectGuid != b.associatedObjects[i].objectGuid ||
            a.associatedObjects[i].remainder != b.associatedObjects[i].remainder) {
            differs("an object", index, when);
        }
    }
    if (a.message.text != b.message.text) {
        differs("the text", index, when);
    }
    if (a.message.messageGuid != b.message.messageGuid ||
        a.message.priority != b.message.priority || a.message.extraFlag != b.message.extraFlag ||
        a.isRead != b.isRead) {
        differs("the message", index, when);
    }
    if (std::bit_cast<std::uint64_t>(a.timeStamp.value()) !=
        std::bit_cast<std::uint64_t>(b.timeStamp.value())) {
        differs("the time stamp", index, when);
    }
}

[[noreturn]] void triageDiffers(const char* what, const char* when = "after writing it back") {
    std::fprintf(stderr, "IssueLogFuzzTarget: the triage: %s differs %s\n", what, when);
    std::abort();
}

bool sameTime(const kyr::datetime::DateTime& a, const kyr::datetime::DateTime& b) {
    return std::bit_cast<std::uint64_t>(a.value()) == std::bit_cast<std::uint64_t>(b.value());
}

void compare(const Triage& a, const Triage& b, const char* when = "after writing it back") {
    if (a.waivers().size() != b.waivers().size()) {
        triageDiffers("the waiver count", when);
    }
    for (std::size_t i = 0; i < a.waivers().size(); ++i) {
        const Waiver& x = a.waivers()[i];
        const Waiver& y = b.waivers()[i];
        if (!(x.key == y.key) || x.justification != y.justification || x.author != y.author ||
            !sameTime(x.time, y.time) || x.expires.has_value() != y.expires.has_value() ||
            (x.expires && !sameTime(*x.expires, *y.expires)) || x.status != y.status ||
            x.coversChanges != y.coversChanges || x.waivedText != y.waivedText ||
            x.waivedPriority != y.waivedPriority) {
            triageDiffers("a waiver", when);
        }
    }
    if (a.baseline().has_value() != b.baseline().has_value()) {
        triageDiffers("the baseline's presence", when);
    }
    if (!a.baseline()) {
        return;
    }
    const auto& x = *a.baseline();
    const auto& y = *b.baseline();
    if (x.id != y.id || x.name != y.name || !sameTime(x.time, y.time) ||
        x.issues.size() != y.issues.size()) {
        triageDiffers("the baseline", when);
    }
    for (std::size_t i = 0; i < x.issues.size(); ++i) {
        compare(x.issues[i], y.issues[i], i, "in the baseline");
    }
}

/// The document of the issues, and of the triage when given one.
std::string write(const std::vector<IssueInstance>& issues, const Triage* triage = nullptr) {
    std::vector<std::shared_ptr<IssueInstance>> shared;
    shared.reserve(issues.size());
    for (const IssueInstance& issue : issues) {
        shared.push_back(std::make_shared<IssueInstance>(issue));
    }
    std::ostringstream out;
    std::ostringstream byValue;
    if (triage != nullptr) {
        kyr::log::issue::writeIssueLog(out, shared, *triage);
        kyr::log::issue::writeIssueLog(byValue, issues, *triage);
    } else {
        kyr::log::issue::writeIssueLog(out, shared);
        kyr::log::issue::writeIssueLog(byValue, issues);
    }
    if (byValue.str() != out.str()) {
        differs("the document written from values", 0);
    }
    return out.str();
}

[[noreturn]] void disagree(const char* what) {
    std::fprintf(stderr, "IssueLogFuzzTarget: restoreIssueLog and loadIssueLog differ: %s\n", what);
    std::abort();
}

/// What a restore gave: its error, or the storage's issues, the counts and the
/// triage.
struct Restored {
    std::optional<kyr::log::issue::IssueLogError> error;
    std::vector<std::shared_ptr<IssueInstance>> issues;
    kyr::log::issue::RestoreResult result{0, 0, 0, 0};
    Triage triage;
};

template <class Restore>
Restored restoredBy(Restore restore) {
    Restored restored;
    kyr::log::issue::Storage storage;
    try {
        restored.result = restore(storage, restored.triage);
    } catch (const kyr::log::issue::IssueLogError& error) {
        restored.error = error;
        if (!storage.getAllIssues().empty()) {
            disagree("a refused log left issues in the storage");
        }
        return restored;
    }
    restored.issues = storage.getAllIssues();
    return restored;
}

/// The two restores agree in everything.
void compare(const Restored& expected, const Restored& actual) {
    if (expected.error.has_value() != actual.error.has_value()) {
        disagree(actual.error ? "only restoreIssueLog refused" : "only loading refused");
    }
    if (expected.error) {
        if (std::strcmp(expected.error->what(), actual.error->what()) != 0 ||
            expected.error->kind() != actual.error->kind() ||
            expected.error->pointer() != actual.error->pointer() ||
            expected.error->version() != actual.error->version()) {
            disagree("the error");
        }
        return;
    }
    if (expected.result.stored != actual.result.stored ||
        expected.result.markedRead != actual.result.markedRead ||
        expected.result.unchanged != actual.result.unchanged ||
        expected.result.skipped != actual.result.skipped ||
        expected.issues.size() != actual.issues.size()) {
        disagree("the counts");
    }
    for (std::size_t i = 0; i < expected.issues.size(); ++i) {
        compare(*expected.issues[i], *actual.issues[i], i, "restored by restoreIssueLog");
    }
    compare(expected.triage, actual.triage, "restored by restoreIssueLog");
}

/// restoreIssueLog reads the log its own way, and must agree with the reader
/// that loadIssueLog uses on every input.
void compareRestore(const std::string& document) {
    // One file per process, so that fuzzers run side by side do not meet.
    static const std::filesystem::path file =
        std::filesystem::temp_directory_path() /
        ("kyr-issue-log-fuzz-" + std::to_string(std::random_device{}()) + ".json");
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(document.data(), static_cast<std::streamsize>(document.size()));
    }
    using kyr::log::issue::Storage;
    const Restored expected = restoredBy([](Storage& storage, Triage& /*triage*/) {
        return storage.restoreIssues(kyr::log::issue::loadIssueLog(file));
    });
    const Restored actual = restoredBy([](Storage& storage, Triage& /*triage*/) {
        return kyr::log::issue::restoreIssueLog(file, storage);
    });
    const Restored expectedWithTriage = restoredBy([](Storage& storage, Triage& triage) {
        kyr::log::issue::IssueLogContents contents = kyr::log::issue::loadIssueLogContents(file);
        triage = std::move(contents.triage);
        return storage.restoreIssues(contents.issues);
    });
    const Restored actualWithTriage = restoredBy([](Storage& storage, Triage& triage) {
        return kyr::log::issue::restoreIssueLog(file, storage, &triage);
    });
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
    compare(expected, actual);
    compare(expectedWithTriage, actualWithTriage);
}

std::vector<IssueInstance> read(const std::string& document) {
    std::istringstream in(document);
    return kyr::log::issue::readIssueLog(in);
}

kyr::log::issue::IssueLogContents readContents(const std::string& document) {
    std::istringstream in(document);
    return kyr::log::issue::readIssueLogContents(in);
}

void checkShort(const kyr::log::issue::IssueLogError& error) {
    // Whatever the input, the text names the place and the fault in about a
    // kilobyte.
    if (std::strlen(error.what()) > 1200) {
        std::fprintf(stderr, "IssueLogFuzzTarget: an error text of %zu bytes\n",
                     std::strlen(error.what()));
        std::abort();
    }
}

/// The input read with its triage: refused, or read back as written.
void checkContents(const std::string& document) {
    kyr::log::issue::IssueLogContents contents;
    try {
        contents = readContents(document);
    } catch (const kyr::log::issue::IssueLogError& error) {
        checkShort(error);
        return;
    }
    // A reader that knows no triage reads the same issues.
    std::vector<IssueInstance> issues;
    try {
        issues = read(document);
    } catch (const kyr::log::issue::IssueLogError&) {
        differs("the log read without its triage", 0, "refused");
    }
    if (issues.size() != contents.issues.size()) {
        differs("the issue count without the triage", issues.size());
    }
    for (std::size_t i = 0; i < issues.size(); ++i) {
        compare(issues[i], contents.issues[i], i, "read without the triage");
    }
    const std::string written = write(contents.issues, &contents.triage);
    const kyr::log::issue::IssueLogContents again = readContents(written);
    if (again.issues.size() != contents.issues.size()) {
        differs("the issue count", contents.issues.size());
    }
    for (std::size_t i = 0; i < contents.issues.size(); ++i) {
        compare(contents.issues[i], again.issues[i], i);
    }
    compare(contents.triage, again.triage);
    if (write(again.issues, &again.triage) != written) {
        triageDiffers("the document");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string document(reinterpret_cast<const char*>(data), size);
    compareRestore(document);
    checkContents(document);
    std::vector<IssueInstance> issues;
    try {
        issues = read(document);
    } catch (const kyr::log::issue::IssueLogError& error) {
        checkShort(error);
        return 0;
    }
    const std::string written = write(issues);
    const std::vector<IssueInstance> again = read(written);
    if (again.size() != issues.size()) {
        differs("the issue count", issues.size());
    }
    for (std::size_t i = 0; i < issues.size(); ++i) {
        compare(issues[i], again[i], i);
    }
    if (write(again) != written) {
        differs("the document", 0);
    }
    return 0;
}
