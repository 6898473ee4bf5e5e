// The issue log's reader fuzzed: every input either is refused with
// IssueLogError, whose text stays short, or gives issues that write back and
// read back equal in every field, and write back to the same bytes again,
// whether held by pointer or by value. Anything else (another exception, a
// crash, a sanitizer report, a long error text) is a fault.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Application/Log/Issue/File/IssueLog.h"

namespace {

using kyr::log::issue::IssueInstance;

[[noreturn]] void differs(const char* what, std::size_t index) {
    std::fprintf(stderr, "IssueLogFuzzTarget: issue %zu: %s differs after writing it back\n", index,
                 what);
    std::abort();
}

void compare(const IssueInstance& a, const IssueInstance& b, std::size_t index) {
    if (!(*a.category == *b.category) || a.category->type != b.category->type) {
        differs("the category", index);
    }
    if (a.associatedObjects.size() != b.associatedObjects.size()) {
        differs("the object count", index);
    }
    for (std::size_t i = 0; i < a.associatedObjects.size(); ++i) {
        if (a.associatedObjects[i].objectGuid != b.associatedObjects[i].objectGuid ||
            a.associatedObjects[i].remainder != b.associatedObjects[i].remainder) {
            differs("an object", index);
        }
    }
    if (a.message.text != b.message.text) {
        differs("the text", index);
    }
    if (a.message.messageGuid != b.message.messageGuid ||
        a.message.priority != b.message.priority || a.message.extraFlag != b.message.extraFlag ||
        a.isRead != b.isRead) {
        differs("the message", index);
    }
    if (std::bit_cast<std::uint64_t>(a.timeStamp.value()) !=
        std::bit_cast<std::uint64_t>(b.timeStamp.value())) {
        differs("the time stamp", index);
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

std::vector<IssueInstance> read(const std::string& document) {
    std::istringstream in(document);
    return kyr::log::issue::readIssueLog(in);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<IssueInstance> issues;
    try {
        issues = read(std::string(reinterpret_cast<const char*>(data), size));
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
