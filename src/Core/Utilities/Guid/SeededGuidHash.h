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
#include <string_view>

#include "Core/Utilities/Guid/Guid.h"

namespace kyr {

/// SipHash-1-3 over 64-bit words, under a key drawn once per process from the
/// operating system's random source (from the clocks when it has none, so that
/// it still varies from run to run). word() and guid() add words; finish()
/// adds a last word and gives the hash of all of them, leaving the state as it
/// was, so that one pass can hash a prefix and go on.
class SeededHasher {
public:
    SeededHasher() noexcept {
        const Key& key = processKey();
        v0_ = key.k0 ^ 0x736F6D6570736575ULL;
        v1_ = key.k1 ^ 0x646F72616E646F6DULL;
        v2_ = key.k0 ^ 0x6C7967656E657261ULL;
        v3_ = key.k1 ^ 0x7465646279746573ULL;
    }

    void word(std::uint64_t word) noexcept {
        v3_ ^= word;
        round();
        v0_ ^= word;
    }

    void guid(const kyr::Guid& guid) noexcept {
        std::uint64_t halves[2];
        static_assert(sizeof halves == sizeof guid);
        std::memcpy(halves, &guid, sizeof guid);
        word(halves[0]);
        word(halves[1]);
    }

    /// The length, then the bytes, eight to a word, the last one padded with
    /// zeros.
    void bytes(std::string_view text) noexcept {
        word(text.size());
        std::size_t at = 0;
        for (; at + 8 <= text.size(); at += 8) {
            std::uint64_t chunk = 0;
            std::memcpy(&chunk, text.data() + at, 8);
            word(chunk);
        }
        if (at < text.size()) {
            std::uint64_t chunk = 0;
            std::memcpy(&chunk, text.data() + at, text.size() - at);
            word(chunk);
        }
    }

    [[nodiscard]] std::uint64_t finish(std::uint64_t last) const noexcept {
        SeededHasher copy = *this;
        copy.word(last);
        copy.v2_ ^= 0xFF;
        copy.round();
        copy.round();
        copy.round();
        return copy.v0_ ^ copy.v1_ ^ copy.v2_ ^ copy.v3_;
    }

private:
    struct Key {
        std::uint64_t k0;
        std::uint64_t k1;
    };

    static const Key& processKey() noexcept {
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
        return key;
    }

    static constexpr std::uint64_t rotate(std::uint64_t x, int bits) noexcept {
        return (x << bits) | (x >> (64 - bits));
    }

    void round() noexcept {
        v0_ += v1_;
        v1_ = rotate(v1_, 13) ^ v0_;
        v0_ = rotate(v0_, 32);
        v2_ += v3_;
        v3_ = rotate(v3_, 16) ^ v2_;
        v0_ += v3_;
        v3_ = rotate(v3_, 21) ^ v0_;
        v2_ += v1_;
        v1_ = rotate(v1_, 17) ^ v2_;
        v2_ = rotate(v2_, 32);
    }

    std::uint64_t v0_;
    std::uint64_t v1_;
    std::uint64_t v2_;
    std::uint64_t v3_;
};

/// The keyed hash of `guid`: its two words and its length. Never throws.
inline std::size_t seededHash(const kyr::Guid& guid) noexcept {
    SeededHasher hasher;
    hasher.guid(guid);
    return static_cast<std::size_t>(hasher.finish(std::uint64_t{sizeof guid} << 56));
}

/// seededHash() as a hasher, for std::unordered_map and the like, and for the
/// hash tables that take their hash as a template argument.
struct SeededGuidHash {
    std::size_t operator()(const kyr::Guid& guid) const noexcept { return seededHash(guid); }
};

}  // namespace kyr
