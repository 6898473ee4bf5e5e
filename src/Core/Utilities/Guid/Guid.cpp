#include "Core/Utilities/Guid/Guid.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <system_error>

#include "Core/Utilities/Text/Hex.h"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// windows.h first: bcrypt.h relies on its types.
#include <bcrypt.h>
#else
#include <sys/mman.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <new>
#endif

namespace kyr {
namespace {

// The sixteen bytes of a Guid in the order of its text form: Data1, Data2 and
// Data3 most significant byte first, then Data4.
using TextOrderBytes = std::uint8_t[16];

// Where the two digits of each byte start in the text form without braces,
// "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX"; the hyphens stand in between.
constexpr std::size_t kUnbracedLength = 36;
constexpr std::size_t kDigitOffsets[16] = {0,  2,  4,  6,  9,  11, 14, 16,
                                           19, 21, 24, 26, 28, 30, 32, 34};

void toBytes(const Guid& guid, TextOrderBytes& bytes) noexcept {
    for (int i = 0; i < 4; ++i) {
        bytes[i] = static_cast<std::uint8_t>(guid.Data1 >> (24 - 8 * i));
    }
    bytes[4] = static_cast<std::uint8_t>(guid.Data2 >> 8);
    bytes[5] = static_cast<std::uint8_t>(guid.Data2);
    bytes[6] = static_cast<std::uint8_t>(guid.Data3 >> 8);
    bytes[7] = static_cast<std::uint8_t>(guid.Data3);
    for (int i = 0; i < 8; ++i) {
        bytes[8 + i] = guid.Data4[i];
    }
}

Guid fromBytes(const TextOrderBytes& bytes) noexcept {
    Guid guid{};
    for (int i = 0; i < 4; ++i) {
        guid.Data1 = (guid.Data1 << 8) | bytes[i];
    }
    guid.Data2 = static_cast<std::uint16_t>((bytes[4] << 8) | bytes[5]);
    guid.Data3 = static_cast<std::uint16_t>((bytes[6] << 8) | bytes[7]);
    for (int i = 0; i < 8; ++i) {
        guid.Data4[i] = bytes[8 + i];
    }
    return guid;
}

#if defined(_WIN32)

// The system's preferred generator keeps its state per processor in user
// mode: asking it for every Guid is cheap and needs no state of our own.
void fillRandom(TextOrderBytes& out) {
    const NTSTATUS status =
        BCryptGenRandom(nullptr, out, sizeof out, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (!BCRYPT_SUCCESS(status)) {
        throw std::system_error(std::make_error_code(std::errc::io_error),
                                "BCryptGenRandom gave no random bytes");
    }
}

#else

void readSystemRandom(std::uint8_t* out, std::size_t size) {
    while (size > 0) {
        const ssize_t got = ::getrandom(out, size, 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw std::system_error(errno, std::generic_category(), "getrandom");
        }
        out += got;
        size -= static_cast<std::size_t>(got);
    }
}

// A system call for each Guid costs far more than the Guid, so every thread
// keeps a pool of the kernel's random bytes and hands them out in order. A
// child process must never hand out its parent's remaining bytes again,
// however it was made (fork, _Fork, a raw clone: not only where fork handlers
// run). So each pool remembers the mark of the process that filled it, and a
// pool filled under another mark is refilled before use.
//
// The mark lives in a page of its own that the kernel hands to every child
// zeroed (MADV_WIPEONFORK): the first Guid in a child finds no mark and draws
// a new one. Where the kernel cannot wipe a page on fork, the mark is the
// process id, asked of the kernel for every Guid.
//
// The pool is zero-initialised and trivially destructible: nothing is
// registered at thread exit, and the library can be unloaded. The page
// belongs to a function-local holder, unmapped when the library is unloaded.
constexpr std::size_t kPoolSize = 256;
static_assert(kPoolSize % sizeof(TextOrderBytes) == 0);

struct RandomPool {
    std::uint8_t bytes[kPoolSize];
    std::size_t remaining;
    std::uint64_t mark;
};

thread_local RandomPool pool;

class ProcessMark {
public:
    ProcessMark() {
#if defined(MADV_WIPEONFORK)
        size_ = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        void* page =
            ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (page == MAP_FAILED) {
            return;
        }
        if (::madvise(page, size_, MADV_WIPEONFORK) != 0) {
            ::munmap(page, size_);
            return;
        }
        page_ = page;
        word_ = ::new (page) std::atomic<std::uint64_t>(0);
#endif
    }
    ~ProcessMark() {
        if (page_ != nullptr) {
            ::munmap(page_, size_);
        }
    }
    ProcessMark(const ProcessMark&) = delete;
    ProcessMark& operator=(const ProcessMark&) = delete;

    /// A value that no other process of this one's line shares; never 0.
    std::uint64_t current() {
        if (word_ == nullptr) {
            // The top bit keeps a process id apart from a drawn mark of 0.
            return static_cast<std::uint64_t>(::getpid()) | (std::uint64_t{1} << 63);
        }
        std::uint64_t mark = word_->load(std::memory_order_acquire);
        if (mark == 0) {
            std::uint64_t drawn = 0;
            while (drawn == 0) {
                readSystemRandom(reinterpret_cast<std::uint8_t*>(&drawn), sizeof drawn);
            }
            // Two threads of a new child may draw at once: the first one's
            // mark holds for both.
            mark = word_->compare_exchange_strong(mark, drawn, std::memory_order_acq_rel) ? drawn
                                                                                          : mark;
        }
        return mark;
    }

private:
    void* page_ = nullptr;
    std::size_t size_ = 0;
    std::atomic<std::uint64_t>* word_ = nullptr;
};

void fillRandom(TextOrderBytes& out) {
    static ProcessMark processMark;
    const std::uint64_t mark = processMark.current();
    if (pool.remaining == 0 || pool.mark != mark) {
        readSystemRandom(pool.bytes, kPoolSize);
        pool.remaining = kPoolSize;
        pool.mark = mark;
    }
    std::memcpy(out, pool.bytes + (kPoolSize - pool.remaining), sizeof out);
    pool.remaining -= sizeof out;
}

#endif

}  // namespace

std::string toString(const Guid& guid) {
    std::string text;
    appendTo(text, guid);
    return text;
}

void appendTo(std::string& out, const Guid& guid) {
    // Built in place and appended at once: one check of the room, and no
    // string of its own.
    TextOrderBytes bytes;
    toBytes(guid, bytes);
    char text[kUnbracedLength + 2];
    std::memset(text, '-', sizeof text);
    text[0] = '{';
    text[sizeof text - 1] = '}';
    for (std::size_t i = 0; i < 16; ++i) {
        text[1 + kDigitOffsets[i]] = hex::digit(bytes[i] >> 4U, hex::Case::Upper);
        text[2 + kDigitOffsets[i]] = hex::digit(bytes[i], hex::Case::Upper);
    }
    out.append(text, sizeof text);
}

Guid createGuid() {
    TextOrderBytes bytes;
    fillRandom(bytes);
    // Version 4 in the high nibble of Data3, the 13th digit of the text form;
    // variant 10xx in the high bits of Data4[0], the 17th.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    return fromBytes(bytes);
}

}  // namespace kyr
