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
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "Core/Utilities/Guid/Guid.h"

namespace kyr::log::issue {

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
            pages_.reserve(pagesNeeded);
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

    /// Forgets every entry and keeps the room.
    void clear() noexcept {
        size_ = 0;
        freeList_ = kNone;
        free_ = 0;
        std::fill(heads_.begin(), heads_.end(), kNone);
        keys_ = 0;
    }

private:
    // Entries live in pages that never move, so that growing copies nothing
    // and leaves at most one page unused.
    static constexpr std::size_t kPageSize = 256;

    Entry& entry(std::uint32_t position) noexcept {
        return pages_[position / kPageSize][position % kPageSize];
    }
    const Entry& entry(std::uint32_t position) const noexcept {
        return pages_[position / kPageSize][position % kPageSize];
    }

    static std::size_t hashOf(const kyr::Guid& key) noexcept { return std::hash<kyr::Guid>{}(key); }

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
        std::size_t size = 16;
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
