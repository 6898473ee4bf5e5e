#include "FileReplacement.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>

#include "Application/Log/Issue/File/IssueLog.h"
#include "Core/Utilities/Guid/Guid.h"
#include "Core/Utilities/Text/Hex.h"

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
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <csignal>
#endif

namespace kyr::log::issue::file {
namespace {

namespace fs = std::filesystem;
using NativeString = fs::path::string_type;
using NativeChar = NativeString::value_type;

constexpr std::size_t kBufferSize = std::size_t{1} << 16;

// The tag of a new file: ".~", the saving process's id and a random number as
// 16 hexadecimal digits, ".tmp".
constexpr std::string_view kTagStart = ".~";
constexpr std::string_view kTagEnd = ".tmp";
constexpr std::size_t kTagDigits = 16;
constexpr std::size_t kTagSize = kTagStart.size() + kTagDigits + kTagEnd.size();
// A target name up to this long keeps all of it in the new file's name; a
// longer one is shortened so that the new name is no longer than the target's
// (a name as long as the file system allows stays within it).
constexpr std::size_t kWholeNameUpTo = 64;
// Attempts at a name of one's own: a clash is one in 2^32 per attempt.
constexpr int kNameAttempts = 16;
// Links followed to the file they name, as many as POSIX systems follow.
constexpr int kMaxLinks = 40;

std::error_code lastError() {
#if defined(_WIN32)
    return {static_cast<int>(GetLastError()), std::system_category()};
#else
    return {errno, std::generic_category()};
#endif
}

[[noreturn]] void fail(std::string_view what, const fs::path& path, const std::error_code& code) {
    throw IssueLogError(
        IssueLogError::Kind::System,
        "issue log " + displayName(path) + ": " + std::string(what) + ": " + code.message(), path,
        {}, code);
}

/// The file that `path` names, through any symbolic links: the file to replace,
/// so that a link to the log stays a link.
fs::path linkTarget(const fs::path& path) {
    fs::path file = path;
    for (int i = 0; i < kMaxLinks; ++i) {
        std::error_code error;
        if (!fs::is_symlink(fs::symlink_status(file, error))) {
            break;
        }
        const fs::path link = fs::read_symlink(file, error);
        if (error) {
            break;
        }
        file = link.is_absolute() ? link : file.parent_path() / link;
    }
    return file;
}

bool startsSequence(const NativeString& text, std::size_t at) noexcept {
    const auto unit =
        static_cast<std::uint32_t>(static_cast<std::make_unsigned_t<NativeChar>>(text[at]));
    if constexpr (sizeof(NativeChar) == 1) {
        return (unit & 0xC0U) != 0x80U;  // no UTF-8 continuation byte
    } else {
        return unit < 0xDC00U || unit > 0xDFFFU;  // no low surrogate
    }
}

/// What a new file's name begins with, for a target of this name: the name
/// itself, or its beginning where it is long, cut where a character begins.
NativeString tagPrefix(const NativeString& name) {
    if (name.size() <= kWholeNameUpTo) {
        return name;
    }
    std::size_t length = name.size() - kTagSize;
    while (length > 0 && !startsSequence(name, length)) {
        --length;
    }
    return name.substr(0, length);
}

std::uint32_t processId() noexcept {
#if defined(_WIN32)
    return static_cast<std::uint32_t>(GetCurrentProcessId());
#else
    return static_cast<std::uint32_t>(getpid());
#endif
}

NativeString temporaryName(const NativeString& prefix) {
    const std::uint64_t tag = (std::uint64_t{processId()} << 32U) | kyr::createGuid().Data1;
    NativeString name = prefix;
    name.append(kTagStart.begin(), kTagStart.end());
    hex::appendNumber(name, tag, kTagDigits, hex::Case::Lower);
    name.append(kTagEnd.begin(), kTagEnd.end());
    return name;
}

bool matches(const NativeString& text, std::size_t at, std::string_view ascii) noexcept {
    for (std::size_t i = 0; i < ascii.size(); ++i) {
        if (text[at + i] != static_cast<NativeChar>(ascii[i])) {
            return false;
        }
    }
    return true;
}

/// Whether `name` is the name of a new file for a target whose names begin
/// with `prefix`; gives the process id in it.
bool isTemporaryName(const NativeString& name, const NativeString& prefix, std::uint32_t& process) {
    if (name.size() != prefix.size() + kTagSize || name.compare(0, prefix.size(), prefix) != 0 ||
        !matches(name, prefix.size(), kTagStart) ||
        !matches(name, name.size() - kTagEnd.size(), kTagEnd)) {
        return false;
    }
    std::uint64_t tag = 0;
    for (std::size_t i = prefix.size() + kTagStart.size(); i < name.size() - kTagEnd.size(); ++i) {
        // Lower case only, as temporaryName writes them: a name with capitals
        // is some other file.
        const int digit = hex::digitValue(hex::codeUnit(name[i]), hex::Case::Lower);
        if (digit < 0) {
            return false;
        }
        tag = (tag << 4U) | static_cast<std::uint64_t>(digit);
    }
    process = static_cast<std::uint32_t>(tag >> 32U);
    return true;
}

#if defined(_WIN32)

/// Whether the process may still be saving: it runs, or it cannot be asked.
bool processMayRun(std::uint32_t process) {
    if (process == processId()) {
        return true;  // another thread's save, perhaps
    }
    HANDLE handle = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(process));
    if (handle == nullptr) {
        return GetLastError() == ERROR_ACCESS_DENIED;
    }
    const bool running = WaitForSingleObject(handle, 0) == WAIT_TIMEOUT;
    CloseHandle(handle);
    return running;
}

/// Removes the new file of a replacement that was killed. The process that
/// wrote it has ended; a file that some process still holds open (the saver
/// shares nothing) is not removed by the system either.
void removeIfAbandoned(const fs::path& file, std::uint32_t process) {
    if (!processMayRun(process)) {
        DeleteFileW(file.c_str());
    }
}

#else

bool sameFile(const struct stat& a, const struct stat& b) noexcept {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

/// Whether the process may still be saving: it runs (stopped included), or it
/// cannot be asked.
bool processMayRun(std::uint32_t process) noexcept {
    if (process == processId()) {
        return true;  // another thread's save, perhaps
    }
    return ::kill(static_cast<pid_t>(process), 0) == 0 || errno == EPERM;
}

/// Removes the new file of a replacement that was killed: one whose process
/// has ended and that no process holds the lock of. A live replacement holds
/// the lock from just after its file has its name until it is renamed; the
/// process id in the name covers the moment in between, and the lock a process
/// id that a later process took over.
void removeIfAbandoned(const fs::path& file, std::uint32_t process) {
    if (processMayRun(process)) {
        return;
    }
    // Without following a link, and without waiting on a FIFO of that name.
    int handle = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (handle < 0) {
        handle = ::open(file.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    }
    if (handle < 0) {
        return;
    }
    struct stat held {};
    struct stat named {};
    if (::fstat(handle, &held) == 0 && S_ISREG(held.st_mode) &&
        ::flock(handle, LOCK_EX | LOCK_NB) == 0 && ::lstat(file.c_str(), &named) == 0 &&
        sameFile(held, named)) {
        ::unlink(file.c_str());
    }
    ::close(handle);
}

#endif

/// Removes what replacements of this target that were killed left beside it.
void removeAbandoned(const fs::path& folder, const NativeString& prefix) {
    std::error_code error;
    fs::directory_iterator entries(folder.empty() ? fs::path(".") : folder, error);
    for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
        std::uint32_t process = 0;
        if (isTemporaryName(entries->path().filename().native(), prefix, process)) {
            removeIfAbandoned(entries->path(), process);
        }
    }
}

}  // namespace

std::string displayName(const fs::path& path) {
    const std::u8string text = path.u8string();
    std::string name(1, '"');
    name.append(text.begin(), text.end());
    name += '"';
    return name;
}

FileReplacement::FileReplacement(const fs::path& target)
    : given_(target), target_(linkTarget(target)) {
    buffer_.resize(kBufferSize);
    const NativeString prefix = tagPrefix(target_.filename().native());
    removeAbandoned(target_.parent_path(), prefix);
    for (int attempt = 1;; ++attempt) {
        temporary_ = target_.parent_path() / temporaryName(prefix);
#if defined(_WIN32)
        // Shared with nobody: no other process opens or removes it meanwhile.
        HANDLE handle = CreateFileW(temporary_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            const std::error_code error = lastError();
            if (GetLastError() == ERROR_FILE_EXISTS && attempt < kNameAttempts) {
                continue;
            }
            fail("cannot create a new file beside it", given_, error);
        }
        handle_ = handle;
        break;
#else
        handle_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (handle_ < 0) {
            if (errno == EEXIST && attempt < kNameAttempts) {
                continue;
            }
            fail("cannot create a new file beside it", given_, lastError());
        }
        // Held until the rename. A file system without locks gives no lock,
        // and then no other save removes the file either.
        while (::flock(handle_, LOCK_EX) != 0 && errno == EINTR) {
        }
        // Between the creation and the lock another save may have taken the
        // file for abandoned and removed it: then take another name.
        struct stat held {};
        struct stat named {};
        if (::fstat(handle_, &held) == 0 &&
            (::lstat(temporary_.c_str(), &named) != 0 || !sameFile(held, named))) {
            closeHandle();
            if (attempt < kNameAttempts) {
                continue;
            }
            fail("cannot create a new file beside it", given_,
                 std::make_error_code(std::errc::file_exists));
        }
        break;
#endif
    }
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
    if (!!writeError_) {
        return false;
    }
    while (count != 0) {
#if defined(_WIN32)
        const DWORD chunk = count > (DWORD{1} << 30) ? (DWORD{1} << 30) : static_cast<DWORD>(count);
        DWORD written = 0;
        if (WriteFile(handle_, data, chunk, &written, nullptr) == 0) {
            writeError_ = lastError();
            return false;
        }
#else
        const ssize_t written = ::write(handle_, data, count);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            writeError_ = lastError();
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
    if (!drain()) {
        fail("cannot write the new file", given_, writeError_);
    }
#if defined(_WIN32)
    if (FlushFileBuffers(handle_) == 0) {
        fail("cannot flush the new file to the disk", given_, lastError());
    }
    const BOOL closed = CloseHandle(handle_);
    handle_ = nullptr;
    if (closed == 0) {
        fail("cannot close the new file", given_, lastError());
    }
    if (MoveFileExW(temporary_.c_str(), target_.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0) {
        fail("cannot replace it with the new file", given_, lastError());
    }
    committed_ = true;
#else
    // A log that is replaced keeps its mode, and its owner where this process
    // may give it (a user's own save always may).
    if (struct stat old{}; ::stat(target_.c_str(), &old) == 0) {
        if (::fchmod(handle_, old.st_mode & 07777) != 0) {
            fail("cannot give the new file the mode of the old one", given_, lastError());
        }
        if (::fchown(handle_, old.st_uid, old.st_gid) != 0) {
            // Not the caller's to mend: only a privileged process gives files away.
        }
    }
    if (::fsync(handle_) != 0) {
        fail("cannot flush the new file to the disk", given_, lastError());
    }
    const int closed = ::close(handle_);
    handle_ = -1;
    if (closed != 0) {
        fail("cannot close the new file", given_, lastError());
    }
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
        fail("cannot replace it with the new file", given_, lastError());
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
