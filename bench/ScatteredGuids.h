#pragma once

// Fixed numbers and Guids that look random, as a host's Guids do, so that the
// order of the issues a benchmark makes has nothing to do with the order in
// which it makes them. The same arguments give the same Guid in every run.

#include <cstdint>
#include <cstring>

#include "Core/Utilities/Guid/Guid.h"

namespace kyr::bench {

inline std::uint64_t scatter(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
}

/// The Guid numbered `index` in the family `space`.
inline kyr::Guid guidOf(std::uint64_t space, std::uint64_t index) {
    const std::uint64_t halves[2] = {scatter(space * 0x100000001B3ULL + index),
                                     scatter(~(space * 0x100000001B3ULL + index))};
    kyr::Guid guid{};
    std::memcpy(&guid, halves, sizeof guid);
    return guid;
}

}  // namespace kyr::bench
