#include "Core/Utilities/Guid/Guid.h"

#include <cstddef>
#include <cstdint>
#include <system_error>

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
#include <pthread.h>
#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <cstring>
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
// forked child must not hand out its parent's remaining bytes again: the child
// handler moves the generation on, and a pool of an older generation is
// refilled before use.
//
// Both variables are zero-initialised and trivially destructible: no code runs
// when the library is loaded, nothing is registered at thread exit, and the
// library can be unloaded. The handler registered with pthread_atfork belongs
// to the library, and the C library drops it when the library is unloaded.
constexpr std::size_t kPoolSize = 256;
static_assert(kPoolSize % sizeof(TextOrderBytes) == 0);

struct RandomPool {
    std::uint8_t bytes[kPoolSize];
    std::size_t remaining;
    unsigned generation;
};

std::atomic<unsigned> forkGeneration;
thread_local RandomPool pool;

void onForkInChild() noexcept {
    forkGeneration.fetch_add(1, std::memory_order_relaxed);
}

void fillRandom(TextOrderBytes& out) {
    // Without the handler (the registration can only fail for want of
    // memory) a pool could outlive a fork: then every Guid asks the kernel.
    static const bool forkAware = pthread_atfork(nullptr, nullptr, &onForkInChild) == 0;
    if (!forkAware) {
        readSystemRandom(out, sizeof out);
        return;
    }
    const unsigned generation = forkGeneration.load(std::memory_order_relaxed);
    if (pool.remaining == 0 || pool.generation != generation) {
        readSystemRandom(pool.bytes, kPoolSize);
        pool.remaining = kPoolSize;
        pool.generation = generation;
    }
    std::memcpy(out, pool.bytes + (kPoolSize - pool.remaining), sizeof out);
    pool.remaining -= sizeof out;
}

#endif

}  // namespace

std::string toString(const Guid& guid) {
    constexpr char kDigits[] = "0123456789ABCDEF";
    TextOrderBytes bytes;
    toBytes(guid, bytes);
    std::string text(kUnbracedLength + 2, '-');
    text.front() = '{';
    text.back() = '}';
    for (std::size_t i = 0; i < 16; ++i) {
        text[1 + kDigitOffsets[i]] = kDigits[bytes[i] >> 4];
        text[2 + kDigitOffsets[i]] = kDigits[bytes[i] & 0x0F];
    }
    return text;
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
