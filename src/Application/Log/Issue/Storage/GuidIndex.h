#pragma once

// GuidIndex<Handle, IsKeyOf, Hash> files handles under Guids: for any Guid, the
// handles filed under it, in no particular order. It has no node per entry:
// the entries live in pages of an array and the Guids in one open-addressing
// table of list heads, so that filing a handle allocates nothing once room has
// been made with reserve(). Each entry also carries a link of the caller's own
// (`nextOfOwner`), with which the caller chains the entries that belong to one
// owner, and a number of the caller's own (`tag`).
//
// An entry does not hold its Guid: IsKeyOf tells from what the entry leads to
// (the object list of the issue of the handle, at `tag`) whether a Guid is
// its key, and it is asked only where the head of a list matches the hash of
// the Guid sought, which the head keeps in its `previous` link. So the index
// costs 24 bytes an entry and 4 a slot of its table.
//
// A key whose last entry leaves leaves a tombstone in its slot, which probes
// pass and new keys take, so that no head behind it is read or moved: an
// entry stands anywhere in memory, and in a large index each one read is a
// cache miss. Once the keys and tombstones together would fill the table past
// its limit, it is built anew, larger only if the keys alone call for it.
//
// Entries are named by their position, which stays valid until the entry is
// erased. insert() and erase() never throw, so that a caller can make room
// first and then change its own state and the index together.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "Core/Utilities/Guid/Guid.h"
#include "Core/Utilities/Guid/SeededGuidHash.h"

namespace kyr::log::issue {

template <class Handle, class IsKeyOf, class Hash = kyr::SeededGuidHash>
class GuidIndex {
public:
    static constexpr std::uint32_t kNone = 0xFFFFFFFFU;

    struct Entry {
        Handle handle;
        // Within the key's list; a head holds kHead and the low bits of its
        // key's hash instead, since it has no predecessor.
        std::uint32_t previous;
        std::uint32_t next;         // within the key's list; the free list for free entries
        std::uint32_t nextOfOwner;  // the caller's own chain
        std::uint32_t tag;          // the caller's own number, which IsKeyOf reads
    };

    /// Makes room for `entries` more entries under at most `keys` Guids not
    /// filed yet. May throw std::bad_alloc; the index is unchanged then.
    void reserve(std::size_t entries, std::size_t keys) {
        const std::size_t spare = free_ + pages_.size() * kPageSize - size_;
        if (spare < entries) {
            // Positions and the heads' hashes share the `previous` link.
            if (entries > kMaxEntries - (size_ - free_)) {
                throw std::bad_alloc();
            }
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
        // At most three quarters full, tombstones included, so that a probe
        // stays short.
        if (keys != 0 && (keys_ + tombstones_ + keys) * 4 > heads_.size() * 3) {
            if ((keys_ + keys) * 2 > heads_.size()) {
                // By half again, which keeps the table fuller on average than
                // doubling would, while a probe still stays short.
                rehash(std::max({kSmallTable, (keys_ + keys) * 4 / 3 + 1, heads_.size() / 2 * 3}));
            } else {
                // The keys fill no more than half of it: the tombstones go,
                // at least a quarter of the table's size of them since the
                // last build.
                rehash(heads_.size());
            }
        }
    }

    /// Files `handle` under `key`. Needs room made with reserve().
    std::uint32_t insert(const kyr::Guid& key, Handle handle, std::uint32_t nextOfOwner,
                         std::uint32_t tag) noexcept {
        std::uint32_t position = freeList_;
        if (position != kNone) {
            freeList_ = entry(position).next;
            --free_;
        } else {
            position = static_cast<std::uint32_t>(size_++);
        }
        const std::uint32_t hashed = headMark(hashOf(key));
        const std::size_t slot = insertSlotOf(key, hashed);
        entry(position) = Entry{handle, hashed, kNone, nextOfOwner, tag};
        if (heads_[slot] == kNone || heads_[slot] == kTombstone) {
            tombstones_ -= heads_[slot] == kTombstone ? 1 : 0;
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
        if ((erased.previous & kHead) == 0) {
            entry(erased.previous).next = erased.next;
        } else {
            // The head's slot is the one on its probe path that holds it.
            std::size_t slot = homeOf(erased.previous);
            while (heads_[slot] != position) {
                slot = following(slot);
            }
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
        return heads_.empty() ? kNone : heads_[slotOf(key, headMark(hashOf(key)))];
    }

    /// Calls `visit` with every entry filed under `key`.
    template <class Visit>
    void forEach(const kyr::Guid& key, Visit&& visit) const {
        forEachPosition(key, [&](std::uint32_t at) { visit(entry(at)); });
    }

    /// Calls `visit` with the position of every entry filed under `key`.
    template <class Visit>
    void forEachPosition(const kyr::Guid& key, Visit&& visit) const {
        for (std::uint32_t at = first(key); at != kNone;) {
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
        tombstones_ = 0;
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
    // Marks the `previous` link of a head, whose other bits are its hash's.
    static constexpr std::uint32_t kHead = 0x80000000U;
    // A slot whose key left; positions stay below kHead, so no entry has it.
    static constexpr std::uint32_t kTombstone = kNone - 1;
    // Positions stay below kHead, and so does the table's size.
    static constexpr std::size_t kMaxEntries = kHead - 1;

    Entry& entry(std::uint32_t position) noexcept {
        return pages_[position / kPageSize][position % kPageSize];
    }
    const Entry& entry(std::uint32_t position) const noexcept {
        return pages_[position / kPageSize][position % kPageSize];
    }

    static std::uint32_t hashOf(const kyr::Guid& key) noexcept {
        return static_cast<std::uint32_t>(Hash{}(key));
    }
    static std::uint32_t headMark(std::uint32_t hash) noexcept { return hash | kHead; }

    /// The slot that holds the head of `key`'s list, or the free slot that
    /// ends its probe path; `hashed` is headMark() of its hash. The table
    /// always has a free slot.
    std::size_t slotOf(const kyr::Guid& key, std::uint32_t hashed) const noexcept {
        std::size_t slot = homeOf(hashed);
        while (heads_[slot] != kNone) {
            if (heads_[slot] != kTombstone) {
                const Entry& head = entry(heads_[slot]);
                if (head.previous == hashed && IsKeyOf{}(key, head)) {
                    break;
                }
            }
            slot = following(slot);
        }
        return slot;
    }
    /// The slot that holds the head of `key`'s list, or else the slot where
    /// it goes: the first tombstone on its path, or the free slot.
    std::size_t insertSlotOf(const kyr::Guid& key, std::uint32_t hashed) const noexcept {
        const std::size_t slot = slotOf(key, hashed);
        if (heads_[slot] != kNone || tombstones_ == 0) {
            return slot;
        }
        std::size_t at = homeOf(hashed);
        while (heads_[at] != kTombstone && at != slot) {
            at = following(at);
        }
        return at;
    }

    /// The first slot a key's head may take, from headMark() of its hash: the
    /// hash scaled to the table, which need not be a power of two.
    std::size_t homeOf(std::uint32_t hashed) const noexcept {
        return static_cast<std::size_t>((std::uint64_t{hashed & ~kHead} * heads_.size()) >> 31);
    }
    std::size_t following(std::size_t slot) const noexcept {
        return slot + 1 == heads_.size() ? 0 : slot + 1;
    }

    /// Builds the table anew with `size` slots, without tombstones.
    void rehash(std::size_t size) {
        if (size > kHead) {
            throw std::bad_alloc();
        }
        std::vector<std::uint32_t> grown(size, kNone);
        grown.swap(heads_);
        tombstones_ = 0;
        for (const std::uint32_t head : grown) {
            if (head != kNone && head != kTombstone) {
                // Every head's key differs from the others': the first free
                // slot on its path is its own.
                std::size_t slot = homeOf(entry(head).previous);
                while (heads_[slot] != kNone) {
                    slot = following(slot);
                }
                heads_[slot] = head;
            }
        }
    }

    /// Empties `slot`, whose key leaves. A tombstone stays unless the slot
    /// ends no probe path that goes on behind it: when the slot behind is
    /// free, this one and the tombstones right before it are free too.
    void removeSlot(std::size_t slot) noexcept {
        --keys_;
        if (heads_[following(slot)] != kNone) {
            heads_[slot] = kTombstone;
            ++tombstones_;
            return;
        }
        heads_[slot] = kNone;
        for (std::size_t at = slot == 0 ? heads_.size() - 1 : slot - 1; heads_[at] == kTombstone;
             at = at == 0 ? heads_.size() - 1 : at - 1) {
            heads_[at] = kNone;
            --tombstones_;
        }
    }

    std::vector<std::unique_ptr<Entry[]>> pages_;
    std::size_t size_ = 0;  // entries ever used since the last clear(), free ones included
    std::uint32_t freeList_ = kNone;
    std::size_t free_ = 0;
    std::vector<std::uint32_t> heads_;
    std::size_t keys_ = 0;
    std::size_t tombstones_ = 0;
};

}  // namespace kyr::log::issue
