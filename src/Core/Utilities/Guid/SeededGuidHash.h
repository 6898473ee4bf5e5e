#pragma once

// A hash of Guids keyed once per process with bytes of the operating system's
// random source (SipHash-1-3), for hash tables whose Guids come from data that
// somebody else wrote: no list of Guids crafted in advance, as a model file or
// an issue log could hold, makes such a table probe far. std::hash<kyr::Guid>
// is not keyed: anybody can make its values collide.
//
// Private to the libraries: each one that includes it keys its own copy, so a
// value is meaningful only inside the process and the library that made it,
// never on disk or across a module boundary. Safe to call from any thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Core/Utilities/Guid/Guid.h"

namespace kyr {

/// The keyed hash of `guid`. Never throws; without a random source the key is
/// taken from the clocks, so it still varies from run to run.
inline std::size_t seededHash(const kyr::Guid& guid) noexcept {
    struct Key {
        std::uint64_t k0;
        std::uint64_t k1;
    };
    static const Key key = [] {
        Key made{0x0123456789ABCDEFULL, 0xFEDCBA9876543210ULL};
        try {
            const kyr::Guid random[2] = {kyr::createGuid(), kyr::createGuid()};
            std::memcpy(&made.k0, &random[0], sizeof made.k0);
            std::memcpy(&made.k1, &random[1].Data4, sizeof made.k1);
        } catch (...) {
            made.k0 ^= static_cast<std::uint64_t>(
                std::chrono::steady_clock::now().time_since_epoch().count());
            made.k1 ^= static_cast<std::uint64_t>(
                std::chrono::system_clock::now().time_since_epoch().count());
        }
        return made;
    }();
    const auto rotate = [](std::uint64_t x, int bits) { return (x << bits) | (x >> (64 - bits)); };
    std::uint64_t v0 = key.k0 ^ 0x736F6D6570736575ULL;
    std::uint64_t v1 = key.k1 ^ 0x646F72616E646F6DULL;
    std::uint64_t v2 = key.k0 ^ 0x6C7967656E657261ULL;
    std::uint64_t v3 = key.k1 ^ 0x7465646279746573ULL;
    const auto round = [&] {
        v0 += v1;
        v1 = rotate(v1, 13) ^ v0;
        v0 = rotate(v0, 32);
        v2 += v3;
        v3 = rotate(v3, 16) ^ v2;
        v0 += v3;
        v3 = rotate(v3, 21) ^ v0;
        v2 += v1;
        v1 = rotate(v1, 17) ^ v2;
        v2 = rotate(v2, 32);
    };
    std::uint64_t words[3] = {0, 0, std::uint64_t{sizeof guid} << 56};
    static_assert(sizeof guid == 2 * sizeof words[0]);
    std::memcpy(words, &guid, sizeof guid);
    for (const std::uint64_t word : words) {
        v3 ^= word;
        round();
        v0 ^= word;
    }
    v2 ^= 0xFF;
    round();
    round();
    round();
    return static_cast<std::size_t>(v0 ^ v1 ^ v2 ^ v3);
}

/// seededHash() as a hasher, for std::unordered_map and the like, and for the
/// hash tables that take their hash as a template argument.
struct SeededGuidHash {
    std::size_t operator()(const kyr::Guid& guid) const noexcept { return seededHash(guid); }
};

}  // namespace kyr
