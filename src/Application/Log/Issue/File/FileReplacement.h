#pragma once

// Replaces a file in one step: what is written goes to a new file beside the
// target, which is flushed to the disk and then renamed over the target. Until
// commit() succeeds the target is untouched; a replacement destroyed without
// commit() removes its new file. Errors throw IssueLogError with the system's
// reason.
//
// A target that is a symbolic link stands for the file the link names: that
// file is replaced and the link stays. A replaced file keeps its permissions
// (on POSIX its mode, and its owner where the process may keep it).
//
// The new file's name is the target's, shortened where it is long so that it
// is never longer than the target's own, followed by a tag of its own. While a
// replacement lives, its new file is held (on POSIX by an advisory lock on it,
// on Windows by the handle that shares nothing and by the process id in the
// name), so that a later replacement of the same target removes the new files
// of replacements that were killed, and only those.

#include <cstddef>
#include <filesystem>
#include <streambuf>
#include <string>
#include <system_error>
#include <vector>

namespace kyr::log::issue::file {

class FileReplacement : public std::streambuf {
public:
    explicit FileReplacement(const std::filesystem::path& target);
    ~FileReplacement() override;

    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    /// Flushes what was written to the disk and renames the new file over
    /// the target.
    void commit();

    /// The first write error, which the stream on top only sees as a failed
    /// stream; empty while all went well.
    const std::error_code& writeError() const noexcept { return writeError_; }

protected:
    int_type overflow(int_type ch) override;
    std::streamsize xsputn(const char* data, std::streamsize count) override;
    int sync() override;

private:
    bool drain();
    bool writeAll(const char* data, std::size_t count);
    void closeHandle() noexcept;
    void create();

    std::filesystem::path given_;   // as the caller named it, for messages
    std::filesystem::path target_;  // the file replaced: what a link names
    std::filesystem::path temporary_;
    std::vector<char> buffer_;
    std::error_code writeError_;
#if defined(_WIN32)
    void* handle_ = nullptr;
#else
    int handle_ = -1;
#endif
    bool committed_ = false;
};

/// "<path>" as UTF-8, for messages.
std::string displayName(const std::filesystem::path& path);

}  // namespace kyr::log::issue::file
