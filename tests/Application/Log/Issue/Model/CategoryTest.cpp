/*
 * Checks how a Category is built, ordered, compared and shared. Its five Guids decide order and
 * equality, with actionGuid ahead of systemTypeGuid although the constructor takes them the other
 * way round, while the type counts in neither. The tests set small numbers in a CategoryFields,
 * turn them into a Category with the builders, and hand pairs to expectOrdered or
 * expectEquivalent. The last test covers sharing through a pointer to const.
 */
#include "Application/Log/Issue/Model/Category.h"

#include <gtest/gtest.h>

#include <memory>
#include <type_traits>

#include "Support/IssueBuilders.h"
#include "Support/Ordering.h"

namespace {

using kyr::log::issue::Category;
using kyr::test::CategoryFields;
using kyr::test::guid;

// With a fixed underlying type, every 32-bit value can be held by the enum, so casts such as the
// -6 below are well defined.
static_assert(std::is_same_v<std::underlying_type_t<Category::Type>, std::int32_t>);

TEST(CategoryTest, DefaultHasNilGuidsAndTypeZero) {
    const Category c;
    EXPECT_EQ(c.systemTypeGuid, kyr::Guid{});
    EXPECT_EQ(c.actionGuid, kyr::Guid{});
    EXPECT_EQ(c.systemInstanceGuid, kyr::Guid{});
    EXPECT_EQ(c.auxiliaryGuid, kyr::Guid{});
    EXPECT_EQ(c.categoryGuid, kyr::Guid{});
    EXPECT_EQ(static_cast<std::int32_t>(c.type), 0);
}

TEST(CategoryTest, ConstructedFromTheSixFieldsInFieldOrder) {
    // Five different numbers, so two swapped constructor arguments would show.
    const Category c(guid(1), guid(2), guid(3), guid(4), guid(5), static_cast<Category::Type>(-6));
    EXPECT_EQ(c.systemTypeGuid, guid(1));
    EXPECT_EQ(c.actionGuid, guid(2));
    EXPECT_EQ(c.systemInstanceGuid, guid(3));
    EXPECT_EQ(c.auxiliaryGuid, guid(4));
    EXPECT_EQ(c.categoryGuid, guid(5));
    EXPECT_EQ(static_cast<std::int32_t>(c.type), -6);
}

struct CategoryPair {
    const char* why;
    CategoryFields lesser;
    CategoryFields greater;
};

// In the first four rows a lower-ranking field points the other way: in the first, action 1 < 2
// must win over systemType 9 > 1. A comparison that takes the fields in another order fails there.
// The last row does the same with the type, 5 against -5.
TEST(CategoryTest, OrderedPairs) {
    const CategoryPair rows[] = {
        {"actionGuid decides first, before a greater systemTypeGuid",
         {.systemType = 9, .action = 1},
         {.systemType = 1, .action = 2}},
        {"then systemTypeGuid",
         {.systemType = 1, .systemInstance = 9},
         {.systemType = 2, .systemInstance = 1}},
        {"then systemInstanceGuid",
         {.systemInstance = 1, .auxiliary = 9},
         {.systemInstance = 2, .auxiliary = 1}},
        {"then auxiliaryGuid", {.auxiliary = 1, .category = 9}, {.auxiliary = 2, .category = 1}},
        {"then categoryGuid", {.category = 1}, {.category = 2}},
        {"type never decides", {.category = 1, .type = 5}, {.category = 2, .type = -5}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        kyr::test::expectOrdered(kyr::test::category(row.lesser), kyr::test::category(row.greater));
    }
}

TEST(CategoryTest, TypeTakesNoPartInEquality) {
    const CategoryFields fields{1, 2, 3, 4, 5, 0};
    CategoryFields otherType = fields;
    otherType.type = 42;
    kyr::test::expectEquivalent(kyr::test::category(fields), kyr::test::category(otherType));
}

TEST(CategoryTest, EachGuidTakesPartInEquality) {
    const CategoryFields base{1, 1, 1, 1, 1, 0};
    for (int field = 0; field < 5; ++field) {
        SCOPED_TRACE(field);
        CategoryFields other = base;
        // Pointers to the five Guid numbers let each round raise just one from 1 to 2. The changed
        // category must then be the greater, so leaving a field out of the comparison fails in its
        // round.
        std::uint32_t* fields[] = {&other.systemType, &other.action, &other.systemInstance,
                                   &other.auxiliary, &other.category};
        *fields[field] = 2;
        kyr::test::expectOrdered(kyr::test::category(base), kyr::test::category(other));
    }
}

TEST(CategoryTest, SharedCategoryIsOneImmutableObject) {
    const Category value(guid(1), guid(2), guid(3), guid(4), guid(5), Category::Type::Warning);
    const std::shared_ptr<const Category> shared = kyr::log::issue::makeSharedCategory(value);
    ASSERT_TRUE(shared);
    EXPECT_EQ(*shared, value);
    EXPECT_EQ(shared->type, Category::Type::Warning);
    // A count of one shows that no other owner, such as a cache, holds the object.
    EXPECT_EQ(shared.use_count(), 1);

    const auto copy = shared;
    EXPECT_EQ(copy.get(), shared.get());
    EXPECT_EQ(shared.use_count(), 2);
    static_assert(std::is_same_v<decltype(shared)::element_type, const Category>);

    // Also buildable in place from the six values (no parenthesised aggregate
    // initialisation needed).
    const auto inPlace = std::make_shared<const Category>(guid(1), guid(2), guid(3), guid(4),
                                                          guid(5), Category::Type::Error);
    // Equal although one is an Error and the other a Warning, because the type is not compared.
    EXPECT_EQ(*inPlace, value);
}

}  // namespace
