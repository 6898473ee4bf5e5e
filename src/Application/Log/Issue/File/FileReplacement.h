#pragma once

// Replaces a file in one step: what is written goes to a new file beside the
// target, which is flushed to the disk and then renamed over the target. Until
// commit() succeeds the target is untouched; a replacement destroyed without
// commit() removes its new file. Errors throw IssueLogError with the system's
// reason.

#include <cstddef>
#include <filesystem>
#include <streambuf>
#include <string>
#include <vector>

namespace kyr::log::issue::file {

class FileReplacement : public std::streambuf {
public:
    explicit FileReplacement(std::filesystem::path target);
    ~FileReplacement() override;

    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    /// Flushes what was written to the disk and renames the new file over
    /// the target.
    void commit();

    /// The first write error, which the stream on top only sees as a failed
    /// stream; empty while all went well.
    const std::string& writeError() const noexcept { return writeError_; }

protected:
    int_type overflow(int_type ch) override;
    std::streamsize xsputn(const char* data, std::streamsize count) override;
    int sync() override;

private:
    bool drain();
    bool writeAll(const char* data, std::size_t count);
    void closeHandle() noexcept;

    std::filesystem::path target_;
    std::filesystem::path temporary_;
    std::vector<char> buffer_;
    std::string writeError_;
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
