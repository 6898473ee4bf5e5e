// The storage's two open-addressing tables, each behind a small adapter so
// that one typed suite runs over both: the object and system-instance index
// (GuidIndex, a multimap from Guids to handles, with erasure by tombstones)
// and the run records' set (detail::RecordSet, distinct records in the order
// they were added). Each runs with a hash that sends every key to the first
// slot, one that sends every key to the last slot, so that every probe chain
// wraps around the table's end, and the keyed hash they use for real.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Application/Log/Issue/Storage/GuidIndex.h"
#include "Application/Log/Issue/Storage/IssuesAddedCache.h"
#include "Core/Utilities/Guid/Guid.h"
#include "Core/Utilities/Guid/SeededGuidHash.h"
#include "Support/IssueBuilders.h"

namespace {

using kyr::test::guid;

/// Every key in one probe chain from the table's first slot.
struct FirstSlotHash {
    std::size_t operator()(const kyr::Guid&) const noexcept { return 0; }
};
/// Every key in one probe chain from the table's last slot, so that the chain
/// runs on from slot 0.
struct LastSlotHash {
    std::size_t operator()(const kyr::Guid&) const noexcept {
        return std::numeric_limits<std::size_t>::max();
    }
};

/// GuidIndex filing values under Guids, one entry per insert.
template <class Hash>
class GuidIndexTable {
public:
    static constexpr bool kMultimap = true;

    bool insert(const kyr::Guid& key, int value) {
        index_.reserve(1, 1);
        index_.insert(key, Handle{key, value}, Index::kNone, 0);
        return true;
    }
    /// Erases one entry of `value` under `key`, if there is one.
    bool erase(const kyr::Guid& key, int value) {
        std::uint32_t found = Index::kNone;
        index_.forEachPosition(key, [&](std::uint32_t at) {
            if (index_[at].handle.value == value) {
                found = at;
            }
        });
        if (found == Index::kNone) {
            return false;
        }
        index_.erase(found);
        return true;
    }
    std::multiset<int> valuesOf(const kyr::Guid& key) const {
        std::multiset<int> values;
        index_.forEach(key, [&](const auto& entry) {
            EXPECT_EQ(entry.handle.key, key) << "an entry of another key";
            values.insert(entry.handle.value);
        });
        return values;
    }
    std::size_t size() const { return index_.entries(); }
    void clear() { index_.clear(); }

private:
    struct Handle {
        kyr::Guid key;
        int value;
    };
    struct IsKeyOf {
        template <class Entry>
        bool operator()(const kyr::Guid& key, const Entry& entry) const noexcept {
            return entry.handle.key == key;
        }
    };
    using Index = kyr::log::issue::GuidIndex<Handle, IsKeyOf, Hash>;
    Index index_;
};

/// RecordSet of (Guid, value) records, hashed by their Guid alone, so that
/// records of one Guid collide whatever the hash.
template <class Hash>
class RecordSetTable {
public:
    static constexpr bool kMultimap = false;

    bool insert(const kyr::Guid& key, int value) { return set_.insert(Record{key, value}); }
    std::multiset<int> valuesOf(const kyr::Guid& key) const {
        std::multiset<int> values;
        for (int value = 0; value < kValues; ++value) {
            if (set_.contains(Record{key, value})) {
                values.insert(value);
            }
        }
        return values;
    }
    std::size_t size() const { return set_.records().size(); }
    /// The records in the order they were added.
    std::vector<std::pair<kyr::Guid, int>> records() const {
        std::vector<std::pair<kyr::Guid, int>> result;
        for (const Record& record : set_.records()) {
            result.emplace_back(record.key, record.value);
        }
        return result;
    }

    // valuesOf() looks for these values only.
    static constexpr int kValues = 8;

private:
    struct Record {
        kyr::Guid key;
        int value;
        friend bool operator==(const Record&, const Record&) = default;
    };
    struct ByKey {
        std::size_t operator()(const Record& record) const noexcept { return Hash{}(record.key); }
    };
    kyr::log::issue::detail::RecordSet<Record, ByKey> set_;
};

template <class Table>
class HashTableTest : public ::testing::Test {
protected:
    Table table;
};

using Tables = ::testing::Types<GuidIndexTable<FirstSlotHash>, GuidIndexTable<LastSlotHash>,
                                GuidIndexTable<kyr::SeededGuidHash>, RecordSetTable<FirstSlotHash>,
                                RecordSetTable<LastSlotHash>, RecordSetTable<kyr::SeededGuidHash>>;

class TableNames {
public:
    template <class Table>
    static std::string GetName(int) {
        const std::string table = Table::kMultimap ? "GuidIndex" : "RecordSet";
        if constexpr (std::is_same_v<Table, GuidIndexTable<FirstSlotHash>> ||
                      std::is_same_v<Table, RecordSetTable<FirstSlotHash>>) {
            return table + "FirstSlot";
        } else if constexpr (std::is_same_v<Table, GuidIndexTable<LastSlotHash>> ||
                             std::is_same_v<Table, RecordSetTable<LastSlotHash>>) {
            return table + "LastSlot";
        } else {
            return table + "Seeded";
        }
    }
};
TYPED_TEST_SUITE(HashTableTest, Tables, TableNames);

/// Erasure, which only the multimap has.
template <class Table>
class HashTableErasureTest : public HashTableTest<Table> {};
using GuidIndexTables =
    ::testing::Types<GuidIndexTable<FirstSlotHash>, GuidIndexTable<LastSlotHash>,
                     GuidIndexTable<kyr::SeededGuidHash>>;
TYPED_TEST_SUITE(HashTableErasureTest, GuidIndexTables, TableNames);

// --- finding and growing -----------------------------------------------------------

// Far more keys than the first table holds, so that it grows several times,
// each time with every key in one chain under the constant hashes.
TYPED_TEST(HashTableTest, EveryKeyStaysFoundWhileTheTableGrows) {
    constexpr std::uint32_t kKeys = 300;
    for (std::uint32_t n = 1; n <= kKeys; ++n) {
        ASSERT_TRUE(this->table.insert(guid(n), static_cast<int>(n % 5)));
        EXPECT_EQ(this->table.size(), n);
        // The newest, the oldest and one in between, and a key not filed,
        // whose probe runs the whole chain.
        for (const std::uint32_t sought : {n, 1U, (n + 1) / 2}) {
            EXPECT_EQ(this->table.valuesOf(guid(sought)),
                      std::multiset<int>{static_cast<int>(sought % 5)})
                << "key " << sought << " after " << n;
        }
        EXPECT_TRUE(this->table.valuesOf(guid(kKeys + n)).empty());
    }
    for (std::uint32_t n = 1; n <= kKeys; ++n) {
        EXPECT_EQ(this->table.valuesOf(guid(n)), std::multiset<int>{static_cast<int>(n % 5)});
    }
}

// Under one key, a multimap files every value; a set keeps a record once.
TYPED_TEST(HashTableTest, RepeatedKeysAndRepeatedEntries) {
    for (const std::uint32_t n : {7U, 8U, 9U}) {
        ASSERT_TRUE(this->table.insert(guid(n), 1));
        ASSERT_TRUE(this->table.insert(guid(n), 2));
    }
    const bool again = this->table.insert(guid(8), 2);
    EXPECT_EQ(again, TypeParam::kMultimap);
    const std::multiset<int> expected =
        TypeParam::kMultimap ? std::multiset<int>{1, 2, 2} : std::multiset<int>{1, 2};
    EXPECT_EQ(this->table.valuesOf(guid(8)), expected);
    EXPECT_EQ(this->table.valuesOf(guid(7)), (std::multiset<int>{1, 2}));
    EXPECT_EQ(this->table.valuesOf(guid(9)), (std::multiset<int>{1, 2}));
    EXPECT_EQ(this->table.size(), TypeParam::kMultimap ? 7U : 6U);
}

// --- erasing: tombstones, and how they go again -------------------------------------

// Keys 1..8 in one chain (under the constant hashes). Erasing keys from its
// front and middle leaves tombstones that the keys behind are still found
// across; erasing the chain's last key frees its slot and the tombstones
// right before it, and new keys take the tombstones left. The last key's
// erasure frees the tombstones in front of it, across the table's end under
// LastSlotHash.
TYPED_TEST(HashTableErasureTest, ErasingInsideAChainKeepsTheKeysBehindIt) {
    std::set<std::uint32_t> filed;
    for (std::uint32_t n = 1; n <= 8; ++n) {
        ASSERT_TRUE(this->table.insert(guid(n), 0));
        filed.insert(n);
    }
    const auto expectFiled = [&](const char* when) {
        SCOPED_TRACE(when);
        for (std::uint32_t n = 1; n <= 12; ++n) {
            EXPECT_EQ(this->table.valuesOf(guid(n)).size(), filed.count(n)) << "key " << n;
        }
        EXPECT_EQ(this->table.size(), filed.size());
    };
    for (const std::uint32_t n : {2U, 3U, 6U, 7U, 1U}) {
        ASSERT_TRUE(this->table.erase(guid(n), 0));
        filed.erase(n);
        expectFiled("after erasing from the middle");
    }
    ASSERT_FALSE(this->table.erase(guid(2), 0)) << "erased twice";
    ASSERT_TRUE(this->table.erase(guid(8), 0));
    filed.erase(8);
    expectFiled("after erasing the chain's last key");
    // New keys take the tombstones; the keys behind stay found.
    for (std::uint32_t n = 9; n <= 12; ++n) {
        ASSERT_TRUE(this->table.insert(guid(n), 0));
        filed.insert(n);
        expectFiled("after filing a new key");
    }
    // A key that left and comes back heads one list again.
    ASSERT_TRUE(this->table.insert(guid(3), 0));
    ASSERT_TRUE(this->table.insert(guid(3), 1));
    EXPECT_EQ(this->table.valuesOf(guid(3)), (std::multiset<int>{0, 1}));
    ASSERT_TRUE(this->table.erase(guid(3), 1));
    filed.insert(3);
    expectFiled("after a key came back");
    // Emptied: two keys from the front, then the rest from the end
    // backwards, so that the last erasure frees the tombstones at the front.
    for (const std::uint32_t n : {9U, 10U, 3U, 12U, 5U, 4U, 11U}) {
        ASSERT_TRUE(this->table.erase(guid(n), 0));
        filed.erase(n);
        expectFiled("while emptying");
    }
}

// Keys that come and go for ever, a few filed at any time: the tombstones
// must be taken again or cleared, or every probe would end up running round a
// table with no free slot.
TYPED_TEST(HashTableErasureTest, KeysThatComeAndGoLeaveNoTableFullOfTombstones) {
    constexpr std::uint32_t kLive = 5;
    for (std::uint32_t n = 1; n <= 4000; ++n) {
        ASSERT_TRUE(this->table.insert(guid(n), 0));
        if (n > kLive) {
            // The oldest goes.
            ASSERT_TRUE(this->table.erase(guid(n - kLive), 0));
        }
        ASSERT_EQ(this->table.size(), std::min(n, kLive));
    }
    for (std::uint32_t n = 4000 - kLive + 1; n <= 4000; ++n) {
        EXPECT_EQ(this->table.valuesOf(guid(n)).size(), 1U);
    }
    this->table.clear();
    EXPECT_EQ(this->table.size(), 0U);
    EXPECT_TRUE(this->table.valuesOf(guid(4000)).empty());
    ASSERT_TRUE(this->table.insert(guid(4000), 3));
    EXPECT_EQ(this->table.valuesOf(guid(4000)), std::multiset<int>{3});
}

// --- against a model ---------------------------------------------------------------

// Random inserts (and erasures, for the multimap) over a few dozen keys, so
// that keys collide, chains form and break, and the table grows and is built
// anew; after every step the key it touched must hold what the model holds.
TYPED_TEST(HashTableTest, AgreesWithAModelUnderRandomChanges) {
    for (const unsigned seed : {1U, 2U, 3U}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        TypeParam table;
        std::unordered_multimap<kyr::Guid, int> model;
        std::vector<std::pair<kyr::Guid, int>> order;  // the set's records, as added
        std::mt19937 random(seed);
        std::uniform_int_distribution<std::uint32_t> keyOf(1, 40);
        std::uniform_int_distribution<int> valueOf(0, 3);
        std::uniform_int_distribution<int> eraseOne(0, 2);
        const auto modelValues = [&model](const kyr::Guid& key) {
            std::multiset<int> values;
            const auto [first, last] = model.equal_range(key);
            for (auto at = first; at != last; ++at) {
                values.insert(at->second);
            }
            return values;
        };
        for (int step = 0; step < 3000; ++step) {
            const kyr::Guid key = guid(keyOf(random));
            const int value = valueOf(random);
            const auto [first, last] = model.equal_range(key);
            auto held =
                std::find_if(first, last, [value](const auto& e) { return e.second == value; });
            if constexpr (TypeParam::kMultimap) {
                if (eraseOne(random) == 0) {
                    ASSERT_EQ(table.erase(key, value), held != last) << "step " << step;
                    if (held != last) {
                        model.erase(held);
                    }
                } else {
                    ASSERT_TRUE(table.insert(key, value));
                    model.emplace(key, value);
                }
            } else {
                ASSERT_EQ(table.insert(key, value), held == last) << "step " << step;
                if (held == last) {
                    model.emplace(key, value);
                    order.emplace_back(key, value);
                }
            }
            ASSERT_EQ(table.valuesOf(key), modelValues(key)) << "step " << step;
            ASSERT_EQ(table.size(), model.size()) << "step " << step;
        }
        for (std::uint32_t n = 1; n <= 41; ++n) {
            EXPECT_EQ(table.valuesOf(guid(n)), modelValues(guid(n))) << "key " << n;
        }
        if constexpr (!TypeParam::kMultimap) {
            EXPECT_EQ(table.records(), order) << "the records in the order they were added";
        }
    }
}

}  // namespace
