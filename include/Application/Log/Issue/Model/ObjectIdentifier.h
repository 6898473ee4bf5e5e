#pragma once

// ObjectIdentifier names one model object that an issue concerns. Only the
// objectGuid identifies it: equality and ordering look at nothing else. The
// remainder belongs to whoever makes the identifier; the library copies it
// with the identifier and never reads or compares it, and
// std::hash<ObjectIdentifier> hashes the objectGuid alone, like the equality.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "Core/Utilities/Guid/Guid.h"

namespace kyr::log::issue {

struct ObjectIdentifier {
    kyr::Guid objectGuid{};
    std::array<std::uint8_t, 20> remainder{};

    friend constexpr bool operator==(const ObjectIdentifier& a,
                                     const ObjectIdentifier& b) noexcept {
        return a.objectGuid == b.objectGuid;
    }
    friend constexpr bool operator<(const ObjectIdentifier& a, const ObjectIdentifier& b) noexcept {
        return a.objectGuid < b.objectGuid;
    }
};

static_assert(sizeof(ObjectIdentifier) == 36);

}  // namespace kyr::log::issue

template <>
struct std::hash<kyr::log::issue::ObjectIdentifier> {
    std::size_t operator()(const kyr::log::issue::ObjectIdentifier& object) const noexcept {
        return std::hash<kyr::Guid>{}(object.objectGuid);
    }
};
