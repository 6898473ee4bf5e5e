#pragma once

// kyr::Guid, the 16-byte identifier shared by the whole application, laid out
// like the Windows GUID structure. Guids are equal when all parts are equal and
// ordered by Data1, Data2 and Data3 as numbers, then by the Data4 bytes as
// unsigned values: the order of their usual hexadecimal text forms, not the
// order of their bytes in memory. The all-zero Guid is the nil Guid.
// std::hash<kyr::Guid> lets a Guid key an unordered container. It is not
// seeded, and its values are easy to make collide: a container keyed by Guids
// from untrusted input (a model file, say) wants a keyed hash of its own.
//
// Text form: toString writes the registry form, always 38 characters with
// upper-case digits, "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}": Data1, Data2
// and Data3 as numbers, then Data4[0..1] and Data4[2..7], two digits a byte.
// appendTo appends the same characters to a string, for writers that build
// one text of many Guids.
// parseGuid reads that form, or the same 36 characters without the braces,
// with digits of either case, and nothing else: no spaces, signs or "0x", no
// single brace. It never throws, and parseGuid(toString(g)) == g for every g.
// It is constexpr, and the literal "{...}"_guid (namespace kyr::literals)
// reads a Guid at compile time: a literal whose text is no Guid does not
// compile, so a typo cannot turn into a garbage Guid at run time.
//
// createGuid makes a random Guid of version 4, variant 10xx (so never the nil
// Guid): in the text form the 13th digit is 4 and the 17th is 8, 9, A or B.
// The other 122 bits are fresh bytes of the operating system's random source
// for every call, so that two processes, or a child and its parent, do not
// make the same Guids, however the child was made (fork, _Fork, a raw clone;
// not only where fork handlers run). On Linux each thread draws from a pool of
// the kernel's random bytes, refilled whenever it was filled in another
// process: a page that the kernel zeroes in every child (MADV_WIPEONFORK)
// holds the mark of the process that filled it, and where the kernel cannot
// do that, the process id is compared for every Guid. On Windows every Guid
// comes from the system's generator. It may be called from several threads at
// once and takes no lock; it throws std::system_error only if the operating
// system refuses random bytes.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "Core/KyrCoreExport.h"
#include "Core/Utilities/Text/Hex.h"

namespace kyr {

struct Guid {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];

    friend constexpr bool operator==(const Guid& a, const Guid& b) noexcept {
        if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) {
            return false;
        }
        for (int i = 0; i < 8; ++i) {
            if (a.Data4[i] != b.Data4[i]) {
                return false;
            }
        }
        return true;
    }

    friend constexpr std::strong_ordering operator<=>(const Guid& a, const Guid& b) noexcept {
        if (a.Data1 != b.Data1) {
            return a.Data1 <=> b.Data1;
        }
        if (a.Data2 != b.Data2) {
            return a.Data2 <=> b.Data2;
        }
        if (a.Data3 != b.Data3) {
            return a.Data3 <=> b.Data3;
        }
        for (int i = 0; i < 8; ++i) {
            if (a.Data4[i] != b.Data4[i]) {
                return a.Data4[i] <=> b.Data4[i];
            }
        }
        return std::strong_ordering::equal;
    }
};

static_assert(sizeof(Guid) == 16);

/// True for the nil Guid, whose sixteen bytes are all zero.
[[nodiscard]] constexpr bool isNil(const Guid& guid) noexcept {
    return guid == Guid{};
}

/// The registry form, "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case.
[[nodiscard]] KYR_CORE_API std::string toString(const Guid& guid);

/// Appends the registry form, the 38 characters that toString gives, to
/// `out`, with no string in between: at most one allocation, none where `out`
/// has the room.
KYR_CORE_API void appendTo(std::string& out, const Guid& guid);

namespace detail {

/// The value of a hexadecimal digit of either case, or -1 for any other
/// character; hex::digitValue for a char.
constexpr int hexDigitValue(char c) noexcept {
    return hex::digitValue(hex::codeUnit(c));
}

/// Not constexpr, and defined nowhere: a Guid literal whose text is no Guid
/// calls it, which no constant expression may, so that the literal does not
/// compile. The compiler's message names this function.
void invalidGuidLiteral();

}  // namespace detail

/// The Guid that text writes in the registry form, with or without its braces,
/// digits of either case; std::nullopt for any other text.
[[nodiscard]] constexpr std::optional<Guid> parseGuid(std::string_view text) noexcept {
    constexpr std::size_t kUnbracedLength = 36;
    if (text.size() == kUnbracedLength + 2) {
        if (text.front() != '{' || text.back() != '}') {
            return std::nullopt;
        }
        text = text.substr(1, kUnbracedLength);
    } else if (text.size() != kUnbracedLength) {
        return std::nullopt;
    }
    // "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX": the hyphens, and where the two
    // digits of each byte start, in the order of the text; together they
    // cover every character.
    constexpr std::size_t kHyphens[4] = {8, 13, 18, 23};
    constexpr std::size_t kDigits[16] = {0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34};
    for (const std::size_t at : kHyphens) {
        if (text[at] != '-') {
            return std::nullopt;
        }
    }
    std::uint8_t bytes[16] = {};
    for (std::size_t i = 0; i < 16; ++i) {
        const int high = detail::hexDigitValue(text[kDigits[i]]);
        const int low = detail::hexDigitValue(text[kDigits[i] + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    // Data1, Data2 and Data3 stand most significant byte first, then Data4.
    Guid guid{};
    for (std::size_t i = 0; i < 4; ++i) {
        guid.Data1 = (guid.Data1 << 8) | bytes[i];
    }
    guid.Data2 = static_cast<std::uint16_t>((bytes[4] << 8) | bytes[5]);
    guid.Data3 = static_cast<std::uint16_t>((bytes[6] << 8) | bytes[7]);
    for (std::size_t i = 0; i < 8; ++i) {
        guid.Data4[i] = bytes[8 + i];
    }
    return guid;
}

/// A new random Guid of version 4, variant 10xx, from the operating system's
/// random source.
[[nodiscard]] KYR_CORE_API Guid createGuid();

namespace literals {

/// `"{6F1C2A9E-3B7D-4C2E-9A51-0D8E7F4B2C13}"_guid`: the Guid the text writes,
/// in either form that parseGuid reads. Text that is no Guid does not compile.
consteval Guid operator""_guid(const char* text, std::size_t length) {
    const std::optional<Guid> guid = parseGuid(std::string_view(text, length));
    if (!guid) {
        detail::invalidGuidLiteral();
    }
    return *guid;
}

}  // namespace literals

}  // namespace kyr

template <>
struct std::hash<kyr::Guid> {
    std::size_t operator()(const kyr::Guid& guid) const noexcept {
        // Mixes both halves, so that Guids that differ in a single part (as
        // generated and sequential ones do) spread over the whole range.
        std::uint64_t halves[2] = {};
        static_assert(sizeof halves == sizeof guid);
        std::memcpy(halves, &guid, sizeof halves);
        std::uint64_t mixed =
            (halves[0] ^ (halves[1] * 0x9E3779B97F4A7C15ULL)) * 0xBF58476D1CE4E5B9ULL;
        mixed ^= mixed >> 31;
        mixed *= 0x94D049BB133111EBULL;
        mixed ^= mixed >> 29;
        return static_cast<std::size_t>(mixed);
    }
};
