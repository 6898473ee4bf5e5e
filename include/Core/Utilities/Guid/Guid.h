#pragma once

// kyr::Guid, the 16-byte identifier shared by the whole application, laid out
// like the Windows GUID structure. Guids are equal when all parts are equal and
// ordered by Data1, Data2 and Data3 as numbers, then by the Data4 bytes as
// unsigned values: the order of their usual hexadecimal text forms, not the
// order of their bytes in memory. The all-zero Guid is the nil Guid.

#include <compare>
#include <cstdint>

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
constexpr bool isNil(const Guid& guid) noexcept {
    return guid == Guid{};
}

}  // namespace kyr
