// The issue log's reader fuzzed: every input either is refused with
// IssueLogError, whose text stays short, or gives issues that write back and
// read back equal in every field, and write back to the same bytes again,
// whether held by pointer or by value. Restoring the same input from a file
// with restoreIssueLog refuses it with loadIssueLog's very error, or stores
// what loadIssueLog then restoreIssues store. Anything else (another
// exception, a crash, a sanitizer report, a long error text) is a fault.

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

namespace {

using kyr::log::issue::IssueInstance;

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

std::string write(const std::vector<IssueInstance>& issues) {
    std::vector<std::shared_ptr<IssueInstance>> shared;
    shared.reserve(issues.size());
    for (const IssueInstance& issue : issues) {
        shared.push_back(std::make_shared<IssueInstance>(issue));
    }
    std::ostringstream out;
    kyr::log::issue::writeIssueLog(out, shared);
    std::ostringstream byValue;
    kyr::log::issue::writeIssueLog(byValue, issues);
    if (byValue.str() != out.str()) {
        differs("the document written from values", 0);
    }
    return out.str();
}

[[noreturn]] void disagree(const char* what) {
    std::fprintf(stderr, "IssueLogFuzzTarget: restoreIssueLog and loadIssueLog differ: %s\n", what);
    std::abort();
}

/// What a restore gave: its error, or the storage's issues and the counts.
struct Restored {
    std::optional<kyr::log::issue::IssueLogError> error;
    std::vector<std::shared_ptr<IssueInstance>> issues;
    kyr::log::issue::RestoreResult result{0, 0, 0, 0};
};

template <class Restore>
Restored restoredBy(Restore restore) {
    Restored restored;
    kyr::log::issue::Storage storage;
    try {
        restored.result = restore(storage);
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
    const Restored expected = restoredBy([](kyr::log::issue::Storage& storage) {
        return storage.restoreIssues(kyr::log::issue::loadIssueLog(file));
    });
    const Restored actual = restoredBy([](kyr::log::issue::Storage& storage) {
        return kyr::log::issue::restoreIssueLog(file, storage);
    });
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
    if (expected.error.has_value() != actual.error.has_value()) {
        disagree(actual.error ? "only restoreIssueLog refused" : "only loadIssueLog refused");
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
}

std::vector<IssueInstance> read(const std::string& document) {
    std::istringstream in(document);
    return kyr::log::issue::readIssueLog(in);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string document(reinterpret_cast<const char*>(data), size);
    compareRestore(document);
    std::vector<IssueInstance> issues;
    try {
        issues = read(document);
    } catch (const kyr::log::issue::IssueLogError& error) {
        // Whatever the input, the text names the place and the fault in about
        // a kilobyte.
        if (std::strlen(error.what()) > 1200) {
            std::fprintf(stderr, "IssueLogFuzzTarget: an error text of %zu bytes\n",
                         std::strlen(error.what()));
            std::abort();
        }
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
