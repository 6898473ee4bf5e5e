#pragma once

// The issue log on disk: the stored issues written to one JSON document and
// read back, so that a host keeps its issues, and the read flags its user set,
// across a restart (Storage::restoreIssues puts them back).
//
// What a caller may rely on:
// - Every field of an issue reads back exactly as it was written: the
//   category's five Guids and type, the objects with their remainders, the
//   text byte for byte (also when it is not UTF-8 or holds NUL bytes), the
//   message Guid, any priority, extraFlag, the read flag and the time stamp's
//   day count bit for bit. Callbacks are code and are not written: a restored
//   issue has none.
// - The issues are written in the given order, and the same issues always
//   give the same bytes.
// - Reading is strict: a document that is not a complete issue log of
//   version 1 throws IssueLogError, which names the file, the place in the
//   document as a JSON pointer and what is wrong there, and nothing is
//   returned. Members that version 1 does not know are ignored.
// - saveIssueLog replaces the file in one step: a crash or a power loss at
//   any moment leaves the old log or the new one, whole. When it fails, the
//   file is as it was and no temporary file is left behind.
//
// The format is described in doc/issue-log-format.md. None of these functions
// keeps state; they may be called from several threads at once on different
// files and streams.

#include <filesystem>
#include <iosfwd>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Application/Log/Issue/File/KyrIssueFileExport.h"
#include "Application/Log/Issue/Model/IssueInstance.h"

namespace kyr::log::issue {

/// What the functions below throw when a log cannot be read or written.
class KYR_ISSUE_FILE_API IssueLogError : public std::runtime_error {
public:
    explicit IssueLogError(const std::string& message);
    IssueLogError(const IssueLogError&) = default;
    IssueLogError& operator=(const IssueLogError&) = default;
    ~IssueLogError() override;
};

/// Writes `issues`, in their order, as one issue log document. An empty
/// pointer or an issue without a category throws IssueLogError before
/// anything is written; a stream that fails throws it too.
KYR_ISSUE_FILE_API void writeIssueLog(std::ostream& out,
                                      const std::vector<std::shared_ptr<IssueInstance>>& issues);

/// Reads one issue log document, in the order written. Issues with equal
/// categories share one category object.
KYR_ISSUE_FILE_API std::vector<IssueInstance> readIssueLog(std::istream& in);

/// Writes `issues` to a new file beside `path`, flushes it to the disk and
/// renames it over `path`. On failure `path` is left as it was, the new file
/// is removed and IssueLogError gives the system's reason.
KYR_ISSUE_FILE_API void saveIssueLog(const std::filesystem::path& path,
                                     const std::vector<std::shared_ptr<IssueInstance>>& issues);

/// Reads the issue log in `path`; its errors name the file.
KYR_ISSUE_FILE_API std::vector<IssueInstance> loadIssueLog(const std::filesystem::path& path);

}  // namespace kyr::log::issue
