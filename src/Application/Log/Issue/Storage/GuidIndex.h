#pragma once

// GuidIndex<Handle> files handles under Guids: for any Guid, the handles filed
// under it, in no particular order. It has no node per entry: the entries live
// in pages of an array and the Guids in one open-addressing table of list
// heads, so that filing a handle allocates nothing once room has been made
// with reserve(). Each entry
// also carries a link of the caller's own (`nextOfOwner`), with which the
// caller chains the entries that belong to one owner.
//
// Entries are named by their position, which stays valid until the entry is
// erased. insert() and erase() never throw, so that a caller can make room
// first and then change its own state and the index together.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "Core/Utilities/Guid/Guid.h"

namespace kyr::log::issue {

/// A hash of Guids keyed once per process with bytes of the operating
/// system's random source (SipHash-1-3), so that no list of Guids crafted in
/// advance, as a model file could hold, makes the indexes probe far.
/// std::hash<kyr::Guid> is not keyed: anybody can make its values collide.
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
            // Without the random source, the key still varies from run to
            // run.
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

template <class Handle>
class GuidIndex {
public:
    static constexpr std::uint32_t kNone = 0xFFFFFFFFU;

    struct Entry {
        kyr::Guid key;
        Handle handle;
        std::uint32_t previous;     // within the key's list
        std::uint32_t next;         // within the key's list; the free list for free entries
        std::uint32_t nextOfOwner;  // the caller's own chain
    };

    /// Makes room for `entries` more entries under at most `keys` Guids not
    /// filed yet. May throw std::bad_alloc; the index is unchanged then.
    void reserve(std::size_t entries, std::size_t keys) {
        const std::size_t spare = free_ + pages_.size() * kPageSize - size_;
        if (spare < entries) {
            const std::size_t pagesNeeded = (size_ + entries - free_ + kPageSize - 1) / kPageSize;
            // Geometrically, so that many small additions copy the page array
            // a few times, not once each.
            if (pagesNeeded > pages_.capacity()) {
                pages_.reserve(std::max(pagesNeeded, pages_.capacity() * 2));
            }
            while (pages_.size() < pagesNeeded) {
                pages_.push_back(std::make_unique<Entry[]>(kPageSize));
            }
        }
        // At most three quarters full, so that a probe stays short.
        if (keys != 0 && (keys_ + keys) * 4 > heads_.size() * 3) {
            rehash((keys_ + keys) * 4 / 3 + 1);
        }
    }

    /// Files `handle` under `key`. Needs room made with reserve().
    std::uint32_t insert(const kyr::Guid& key, Handle handle, std::uint32_t nextOfOwner) noexcept {
        std::uint32_t position = freeList_;
        if (position != kNone) {
            freeList_ = entry(position).next;
            --free_;
        } else {
            position = static_cast<std::uint32_t>(size_++);
        }
        entry(position) = Entry{key, handle, kNone, kNone, nextOfOwner};
        const std::size_t slot = slotOf(key);
        if (heads_[slot] == kNone) {
            ++keys_;
        } else {
            entry(heads_[slot]).previous = position;
            entry(position).next = heads_[slot];
        }
        heads_[slot] = position;
        return position;
    }

    void erase(std::uint32_t position) noexcept {
        Entry& erased = entry(position);
        if (erased.next != kNone) {
            entry(erased.next).previous = erased.previous;
        }
        if (erased.previous != kNone) {
            entry(erased.previous).next = erased.next;
        } else {
            const std::size_t slot = slotOf(erased.key);
            if (erased.next != kNone) {
                heads_[slot] = erased.next;
            } else {
                removeSlot(slot);
            }
        }
        erased.next = freeList_;
        freeList_ = position;
        ++free_;
    }

    Entry& operator[](std::uint32_t position) noexcept { return entry(position); }
    const Entry& operator[](std::uint32_t position) const noexcept { return entry(position); }

    /// How many entries are filed, under all keys together.
    std::size_t entries() const noexcept { return size_ - free_; }

    /// The position of the first entry filed under `key`, or kNone; the
    /// others follow through Entry::next.
    std::uint32_t first(const kyr::Guid& key) const noexcept {
        return heads_.empty() ? kNone : heads_[slotOf(key)];
    }

    /// Calls `visit` with every entry filed under `key`.
    template <class Visit>
    void forEach(const kyr::Guid& key, Visit&& visit) const {
        forEachPosition(key, [&](std::uint32_t at) { visit(entry(at)); });
    }

    /// Calls `visit` with the position of every entry filed under `key`.
    template <class Visit>
    void forEachPosition(const kyr::Guid& key, Visit&& visit) const {
        if (heads_.empty()) {
            return;
        }
        for (std::uint32_t at = heads_[slotOf(key)]; at != kNone;) {
            const std::uint32_t next = entry(at).next;
            visit(at);
            at = next;
        }
    }

    /// Forgets every entry and gives back the room, unless it is no more than
    /// a page of entries and a small table, which a few entries filed and
    /// erased again and again reuse.
    void clear() noexcept {
        size_ = 0;
        freeList_ = kNone;
        free_ = 0;
        keys_ = 0;
        // A large index goes whole, which allocates nothing; a small one
        // stays for the next entries.
        if (pages_.size() > 1) {
            pages_ = std::vector<std::unique_ptr<Entry[]>>();
        }
        if (heads_.size() > kSmallTable) {
            heads_ = std::vector<std::uint32_t>();
        } else {
            std::fill(heads_.begin(), heads_.end(), kNone);
        }
    }

private:
    // Entries live in pages that never move, so that growing copies nothing
    // and leaves at most one page unused.
    static constexpr std::size_t kPageSize = 256;
    // The size of the first table, which clear() keeps.
    static constexpr std::size_t kSmallTable = 16;

    Entry& entry(std::uint32_t position) noexcept {
        return pages_[position / kPageSize][position % kPageSize];
    }
    const Entry& entry(std::uint32_t position) const noexcept {
        return pages_[position / kPageSize][position % kPageSize];
    }

    static std::size_t hashOf(const kyr::Guid& key) noexcept { return seededHash(key); }

    /// The slot that holds the head of `key`'s list, or the free slot where
    /// it would go. The table always has a free slot.
    std::size_t slotOf(const kyr::Guid& key) const noexcept {
        const std::size_t mask = heads_.size() - 1;
        std::size_t slot = hashOf(key) & mask;
        while (heads_[slot] != kNone && !(entry(heads_[slot]).key == key)) {
            slot = (slot + 1) & mask;
        }
        return slot;
    }

    void rehash(std::size_t atLeast) {
        std::size_t size = kSmallTable;
        while (size < atLeast) {
            size *= 2;
        }
        std::vector<std::uint32_t> grown(size, kNone);
        grown.swap(heads_);
        for (const std::uint32_t head : grown) {
            if (head != kNone) {
                heads_[slotOf(entry(head).key)] = head;
            }
        }
    }

    /// Empties `slot` and moves up the heads behind it that would no longer
    /// be found past the gap, so that probing needs no tombstones.
    void removeSlot(std::size_t slot) noexcept {
        const std::size_t mask = heads_.size() - 1;
        std::size_t gap = slot;
        for (std::size_t at = (gap + 1) & mask; heads_[at] != kNone; at = (at + 1) & mask) {
            const std::size_t home = hashOf(entry(heads_[at]).key) & mask;
            // The head at `at` may move into the gap unless its home lies
            // cyclically after the gap and at or before `at`.
            const bool staysPut =
                gap <= at ? (gap < home && home <= at) : (gap < home || home <= at);
            if (!staysPut) {
                heads_[gap] = heads_[at];
                gap = at;
            }
        }
        heads_[gap] = kNone;
        --keys_;
    }

    std::vector<std::unique_ptr<Entry[]>> pages_;
    std::size_t size_ = 0;  // entries ever used since the last clear(), free ones included
    std::uint32_t freeList_ = kNone;
    std::size_t free_ = 0;
    std::vector<std::uint32_t> heads_;
    std::size_t keys_ = 0;
};

}  // namespace kyr::log::issue
