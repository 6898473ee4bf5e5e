/*
 * Buffers what a std::ostream writes and passes it to a new file through the system's own calls.
 * Characters gather in buffer_; overflow, xsputn and sync empty it through drain, and writeAll
 * hands the bytes to the system and keeps the first error in writeError_, after which nothing more
 * is written. commit drains, flushes, closes and renames in that order, and a failure at one of
 * these steps throws and leaves committed_ false. The destructor then closes what is still open
 * and removes the new file.
 */
#include "FileReplacement.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <system_error>
#include <utility>

#include "Application/Log/Issue/File/IssueLog.h"
#include "Core/Utilities/Guid/Guid.h"

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kyr::log::issue::file {
namespace {

constexpr std::size_t kBufferSize = std::size_t{1} << 16;

// Call it right after the failed call, before anything else can change the thread's error code.
std::string systemReason() {
#if defined(_WIN32)
    return std::error_code(static_cast<int>(GetLastError()), std::system_category()).message();
#else
    return std::error_code(errno, std::generic_category()).message();
#endif
}

[[noreturn]] void fail(std::string_view what, const std::filesystem::path& path,
                       const std::string& reason) {
    throw IssueLogError("issue log " + displayName(path) + ": " + std::string(what) + ": " +
                        reason);
}

// A name that no other writer picks: two hosts saving beside each other, or a
// temporary file left by a crash, never collide with this one.
std::filesystem::path temporaryBeside(const std::filesystem::path& target) {
    std::string name = target.filename().string();
    std::string unique = kyr::toString(kyr::createGuid());
    // Takes the first and last characters off the Guid text; the name is then the target's own, a
    // dot, the rest of the Guid and .tmp.
    unique = unique.substr(1, unique.size() - 2);
    name += ".";
    name += unique;
    name += ".tmp";
    // Staying in the target's folder keeps both names on one file system, which the rename in
    // commit needs.
    return target.parent_path() / name;
}

}  // namespace

std::string displayName(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    std::string name(1, '"');
    name.append(text.begin(), text.end());
    name += '"';
    return name;
}

FileReplacement::FileReplacement(std::filesystem::path target)
    : target_(std::move(target)), temporary_(temporaryBeside(target_)) {
    buffer_.resize(kBufferSize);
#if defined(_WIN32)
    HANDLE handle = CreateFileW(temporary_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        fail("cannot create a new file beside it", target_, systemReason());
    }
    handle_ = handle;
#else
    // O_EXCL makes the call fail if the name exists, so no other file is overwritten; the umask
    // narrows the 0666.
    handle_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (handle_ < 0) {
        fail("cannot create a new file beside it", target_, systemReason());
    }
#endif
    setp(buffer_.data(), buffer_.data() + buffer_.size());
}

FileReplacement::~FileReplacement() {
    if (!committed_) {
        // Closed first, because Windows does not delete a file that is open without sharing.
        closeHandle();
        std::error_code ignored;
        std::filesystem::remove(temporary_, ignored);
    }
}

void FileReplacement::closeHandle() noexcept {
#if defined(_WIN32)
    if (handle_ != nullptr) {
        CloseHandle(handle_);
        handle_ = nullptr;
    }
#else
    if (handle_ >= 0) {
        ::close(handle_);
        handle_ = -1;
    }
#endif
}

bool FileReplacement::writeAll(const char* data, std::size_t count) {
    if (!writeError_.empty()) {
        return false;
    }
    while (count != 0) {
#if defined(_WIN32)
        // WriteFile takes a 32-bit count, so large data goes out in pieces of at most 1 GiB: 2.5
        // GiB take at least three calls.
        const DWORD chunk = count > (DWORD{1} << 30) ? (DWORD{1} << 30) : static_cast<DWORD>(count);
        DWORD written = 0;
        if (WriteFile(handle_, data, chunk, &written, nullptr) == 0) {
            writeError_ = systemReason();
            return false;
        }
#else
        const ssize_t written = ::write(handle_, data, count);
        if (written < 0) {
            // A signal came before any byte was written, so the same range is tried again.
            if (errno == EINTR) {
                continue;
            }
            writeError_ = systemReason();
            return false;
        }
#endif
        data += written;
        count -= static_cast<std::size_t>(written);
    }
    return true;
}

bool FileReplacement::drain() {
    // Counted before setp moves pptr back to the start. The buffer is empty afterwards even if the
    // write fails.
    const auto count = static_cast<std::size_t>(pptr() - pbase());
    setp(buffer_.data(), buffer_.data() + buffer_.size());
    return writeAll(buffer_.data(), count);
}

FileReplacement::int_type FileReplacement::overflow(int_type ch) {
    if (!drain()) {
        return traits_type::eof();
    }
    // drain has emptied the buffer, so there is room for `ch`; called with eof, this function only
    // drains.
    if (!traits_type::eq_int_type(ch, traits_type::eof())) {
        *pptr() = traits_type::to_char_type(ch);
        pbump(1);
    }
    return traits_type::not_eof(ch);
}

std::streamsize FileReplacement::xsputn(const char* data, std::streamsize count) {
    const auto room = static_cast<std::streamsize>(epptr() - pptr());
    if (count <= room) {
        std::memcpy(pptr(), data, static_cast<std::size_t>(count));
        pbump(static_cast<int>(count));
        return count;
    }
    // Data that does not fit goes straight to the file, after the buffered bytes so that the order
    // is kept. With 40 bytes of room, 100 bytes cause a drain and then a direct write.
    if (!drain() || !writeAll(data, static_cast<std::size_t>(count))) {
        return 0;
    }
    return count;
}

int FileReplacement::sync() {
    return drain() ? 0 : -1;
}

void FileReplacement::commit() {
    // Fails for an earlier write error too, even with an empty buffer, since writeAll looks at
    // writeError_ first.
    if (!drain()) {
        fail("cannot write the new file", target_, writeError_);
    }
#if defined(_WIN32)
    if (FlushFileBuffers(handle_) == 0) {
        fail("cannot flush the new file to the disk", target_, systemReason());
    }
    const BOOL closed = CloseHandle(handle_);
    handle_ = nullptr;
    if (closed == 0) {
        fail("cannot close the new file", target_, systemReason());
    }
    if (MoveFileExW(temporary_.c_str(), target_.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0) {
        fail("cannot replace it with the new file", target_, systemReason());
    }
    committed_ = true;
#else
    if (::fsync(handle_) != 0) {
        fail("cannot flush the new file to the disk", target_, systemReason());
    }
    const int closed = ::close(handle_);
    // Forgotten before the result is looked at, so that the destructor cannot close the descriptor
    // a second time.
    handle_ = -1;
    if (closed != 0) {
        fail("cannot close the new file", target_, systemReason());
    }
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
        fail("cannot replace it with the new file", target_, systemReason());
    }
    committed_ = true;
    // The rename itself reaches the disk with the directory. The new log is in
    // place whatever happens here, so a failure is not the caller's.
    const std::filesystem::path directory =
        target_.parent_path().empty() ? std::filesystem::path(".") : target_.parent_path();
    if (const int folder = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
#endif
}

}  // namespace kyr::log::issue::file
