#pragma once

// The issue log on disk: the stored issues written to one JSON document and
// read back, so that a host keeps its issues, and the read flags its user set,
// across a restart (restoreIssueLog puts them back into a storage straight
// from the file; Storage::restoreIssues puts back what loadIssueLog read). The
// same document may keep the host's triage too: its waivers and its baseline.
//
// What a caller may rely on:
// - Every field of an issue reads back exactly as it was written: the
//   category's five Guids and type, the objects with their remainders, the
//   text byte for byte (also when it is not UTF-8 or holds NUL bytes), the
//   message Guid, any priority, extraFlag, the read flag and the time stamp's
//   day count bit for bit. Callbacks are code and are not written: a restored
//   issue has none. Every field of a waiver and of the baseline reads back
//   exactly too.
// - The issues are written in the given order, and the same issues and the
//   same triage always give the same bytes.
// - Reading is strict: a document that is not a complete issue log of
//   version 1 throws IssueLogError, which names the file, the place in the
//   document as a JSON pointer and what is wrong there, and nothing is
//   returned; readIssueLogContents and loadIssueLogContents are as strict
//   about the triage. readIssueLog and loadIssueLog skip the triage unread, as
//   a reader that knows none does. Members that version 1 does not know are
//   ignored; a member given twice in any object, and a document nested deeper
//   than 64 levels, are refused. Reading costs memory in proportion to what was read, and an
//   error's text stays short (about 1 KB at most) whatever the document.
// - saveIssueLog replaces the file in one step: a crash or a power loss at
//   any moment leaves the old log or the new one, whole. When it fails, the
//   file is as it was and no temporary file is left behind. The temporary
//   files of saves that were killed are removed by the next save of the same
//   log; a save under way in another process keeps its own. A path that is a
//   symbolic link replaces the file the link names, and the link stays; a log
//   that is replaced keeps its permissions (on POSIX, its mode). The temporary
//   file's name is no longer than the log's own, or short.
//
// The format is described in doc/issue-log-format.md. None of these functions
// keeps state; they may be called from several threads at once on different
// files and streams.

#include <filesystem>
#include <iosfwd>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "Application/Log/Issue/File/KyrIssueFileExport.h"
#include "Application/Log/Issue/Model/IssueInstance.h"
#include "Application/Log/Issue/Storage/Storage.h"
#include "Application/Log/Issue/Triage/Triage.h"

namespace kyr::log::issue {

/// What the functions below throw when a log cannot be read or written. Its
/// text says what went wrong for a person; its fields say it for the host, so
/// that it can tell a log written by a newer release from a damaged one.
class KYR_ISSUE_FILE_API IssueLogError : public std::runtime_error {
public:
    enum class Kind {
        /// The system refused (code() says why), a failed stream included.
        System,
        /// Not JSON, or truncated.
        Syntax,
        /// Not an issue log: another format, a member missing or of the wrong
        /// type (a version that is no integer included), nested too deep, or
        /// larger than a log may be.
        Format,
        /// A version other than 1 (version() gives it).
        Version,
        /// A wrong value at pointer(): a bad Guid text, a number too large for
        /// its field, an index out of range, an unknown type name, a member
        /// given twice; or, when writing, an issue that cannot be written.
        Value,
    };

    /// A failure of kind System without a code.
    explicit IssueLogError(const std::string& message);
    IssueLogError(Kind kind, const std::string& message, std::filesystem::path path = {},
                  std::string pointer = {}, std::error_code code = {}, int version = 0);
    IssueLogError(const IssueLogError&) noexcept = default;
    IssueLogError& operator=(const IssueLogError&) noexcept = default;
    ~IssueLogError() override;

    [[nodiscard]] Kind kind() const noexcept;
    /// The file; empty for a stream.
    [[nodiscard]] const std::filesystem::path& path() const noexcept;
    /// The place in the document as a JSON pointer, whole; empty where there
    /// is none. (The text shows a long one shortened.)
    [[nodiscard]] const std::string& pointer() const noexcept;
    /// The system's reason, for System; empty otherwise.
    [[nodiscard]] std::error_code code() const noexcept;
    /// The version found, for Version (saturated to the range of int); 0
    /// otherwise.
    [[nodiscard]] int version() const noexcept;

private:
    struct Details;
    // Shared, so that copying an exception cannot throw.
    std::shared_ptr<const Details> details_;
};

/// Writes `issues`, in their order, as one issue log document. An empty
/// pointer or an issue without a category throws IssueLogError before
/// anything is written; a stream that fails throws it too.
KYR_ISSUE_FILE_API void writeIssueLog(std::ostream& out,
                                      const std::vector<std::shared_ptr<IssueInstance>>& issues);
/// The same for issues held by value, such as a loaded log: the same bytes
/// for the same issues.
KYR_ISSUE_FILE_API void writeIssueLog(std::ostream& out, const std::vector<IssueInstance>& issues);

/// The same with the triage: its waivers and its baseline are written into the
/// same document (an empty triage writes the bytes of the overload above). A
/// baseline issue without a category throws IssueLogError as an issue does.
KYR_ISSUE_FILE_API void writeIssueLog(std::ostream& out,
                                      const std::vector<std::shared_ptr<IssueInstance>>& issues,
                                      const Triage& triage);
KYR_ISSUE_FILE_API void writeIssueLog(std::ostream& out, const std::vector<IssueInstance>& issues,
                                      const Triage& triage);

/// Reads one issue log document, in the order written. Issues with equal
/// categories share one category object. A triage in the log is skipped
/// unread.
[[nodiscard]] KYR_ISSUE_FILE_API std::vector<IssueInstance> readIssueLog(std::istream& in);

/// What one log holds: its issues and its triage (empty when the log has
/// none).
struct IssueLogContents {
    std::vector<IssueInstance> issues;
    Triage triage;
};

/// Reads one issue log document with its triage, as strictly as the issues:
/// a fault in the triage refuses the whole log. Issues of the log and of its
/// baseline with equal categories share one category object.
[[nodiscard]] KYR_ISSUE_FILE_API IssueLogContents readIssueLogContents(std::istream& in);

/// Writes `issues` to a new file beside `path`, flushes it to the disk and
/// renames it over `path`. On failure `path` is left as it was, the new file
/// is removed and IssueLogError gives the system's reason.
KYR_ISSUE_FILE_API void saveIssueLog(const std::filesystem::path& path,
                                     const std::vector<std::shared_ptr<IssueInstance>>& issues);
/// The same for issues held by value.
KYR_ISSUE_FILE_API void saveIssueLog(const std::filesystem::path& path,
                                     const std::vector<IssueInstance>& issues);

/// The same with the triage, saved as writeIssueLog writes it.
KYR_ISSUE_FILE_API void saveIssueLog(const std::filesystem::path& path,
                                     const std::vector<std::shared_ptr<IssueInstance>>& issues,
                                     const Triage& triage);
KYR_ISSUE_FILE_API void saveIssueLog(const std::filesystem::path& path,
                                     const std::vector<IssueInstance>& issues,
                                     const Triage& triage);

/// Reads the issue log in `path`; its errors name the file.
[[nodiscard]] KYR_ISSUE_FILE_API std::vector<IssueInstance> loadIssueLog(
    const std::filesystem::path& path);

/// Reads the issue log in `path` with its triage, as readIssueLogContents
/// does; its errors name the file.
[[nodiscard]] KYR_ISSUE_FILE_API IssueLogContents
loadIssueLogContents(const std::filesystem::path& path);

/// Restores the issue log in `path` into `storage`: the storage's content, its
/// announcements and the result are those of
/// storage.restoreIssues(loadIssueLog(path)), and its errors are loadIssueLog's.
/// The whole file is read before anything is restored, so a bad log throws
/// IssueLogError and changes nothing. Each issue is built as it is read, in
/// the form that the storage keeps, and moved into the storage: the heap peaks
/// at little more than the storage holding the issues, not at the log held
/// twice. The file is opened once (a save that replaces the log meanwhile
/// leaves it alone); a file that changes in place while it is read may be
/// refused with IssueLogError (System), and then nothing is restored.
/// `triage`, when given, is replaced by the log's triage (an empty one when
/// the log has none), and its errors are loadIssueLogContents': a fault in the
/// triage then refuses the whole log, and neither the storage nor `triage`
/// changes. Without it, the triage of the log is skipped unread. The storage
/// is inside an operation from the first restored issue to the end, as with
/// restoreIssues.
KYR_ISSUE_FILE_API RestoreResult restoreIssueLog(const std::filesystem::path& path,
                                                 Storage& storage, Triage* triage = nullptr);

}  // namespace kyr::log::issue
