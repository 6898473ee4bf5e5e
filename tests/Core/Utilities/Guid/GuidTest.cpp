#include "Core/Utilities/Guid/Guid.h"

#include <gtest/gtest.h>

#include <compare>
#include <type_traits>

#include "Support/Ordering.h"

namespace {

using kyr::Guid;

static_assert(sizeof(Guid) == 16);
static_assert(std::is_aggregate_v<Guid>);

struct OrderedPair {
    const char* why;
    Guid lesser;
    Guid greater;
};

// Each row: lesser < greater under the Guid order.
const OrderedPair kOrderedPairs[] = {
    {"Data1 compared as a number, not as its memory bytes", {1, 0, 0, {}}, {256, 0, 0, {}}},
    {"Data1 decides before Data2", {1, 0xFFFF, 0, {}}, {2, 0, 0, {}}},
    {"Data1 unsigned", {0x7FFFFFFF, 0, 0, {}}, {0x80000000, 0, 0, {}}},
    {"Data2 compared as a number", {0, 1, 0, {}}, {0, 256, 0, {}}},
    {"Data2 unsigned", {0, 0x7FFF, 0, {}}, {0, 0x8000, 0, {}}},
    {"Data2 decides before Data3", {0, 1, 0xFFFF, {}}, {0, 2, 0, {}}},
    {"Data3 compared as a number", {0, 0, 1, {}}, {0, 0, 256, {}}},
    {"Data3 decides before Data4", {0, 0, 1, {0xFF}}, {0, 0, 2, {0}}},
    {"Data4 bytes unsigned", {0, 0, 0, {0x7F}}, {0, 0, 0, {0x80}}},
    {"first differing Data4 byte decides", {0, 0, 0, {1, 0xFF}}, {0, 0, 0, {2, 0}}},
    {"last Data4 byte counts",
     {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}},
     {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 2}}},
    {"nil before every other Guid", {}, {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}}},
};

TEST(GuidTest, OrderedPairs) {
    for (const auto& row : kOrderedPairs) {
        SCOPED_TRACE(row.why);
        kyr::test::expectOrdered(row.lesser, row.greater);
        EXPECT_EQ(row.lesser <=> row.greater, std::strong_ordering::less);
        EXPECT_EQ(row.greater <=> row.lesser, std::strong_ordering::greater);
    }
}

TEST(GuidTest, EqualWhenAllPartsAreEqual) {
    const Guid a{0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};
    const Guid b = a;
    kyr::test::expectEquivalent(a, b);
    EXPECT_EQ(a <=> b, std::strong_ordering::equal);
}

TEST(GuidTest, NilGuid) {
    EXPECT_TRUE(kyr::isNil(Guid{}));
    EXPECT_FALSE(kyr::isNil(Guid{0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}}));
    EXPECT_FALSE(kyr::isNil(Guid{1, 0, 0, {}}));
}

TEST(GuidTest, ComparisonsAreConstantExpressions) {
    constexpr Guid a{1, 2, 3, {4}};
    constexpr Guid b{1, 2, 3, {5}};
    static_assert(a < b && a != b && !(a == b));
    static_assert((a <=> b) == std::strong_ordering::less);
}

}  // namespace
