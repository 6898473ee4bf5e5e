/*
 * Checks that ObjectIdentifier takes its equality and order from the object Guid alone, while the
 * remainder bytes are still carried along by a copy. The same rule is then checked through
 * std::vector, whose comparison works element by element.
 */
#include "Application/Log/Issue/Model/ObjectIdentifier.h"

#include <gtest/gtest.h>

#include <vector>

#include "Support/IssueBuilders.h"
#include "Support/Ordering.h"

namespace {

using kyr::log::issue::ObjectIdentifier;
using kyr::test::object;
using kyr::test::objects;

TEST(ObjectIdentifierTest, ComparedByObjectGuidAlone) {
    ObjectIdentifier a = object(1);
    ObjectIdentifier b = object(1);
    a.remainder.fill(0x11);
    b.remainder.fill(0xEE);
    kyr::test::expectEquivalent(a, b);

    kyr::test::expectOrdered(object(1), object(2));
    // Catches a comparison that looks at the remainder before the Guid: 0xFF bytes here must not
    // outweigh object 1 against object 2.
    ObjectIdentifier lesserWithGreaterRemainder = object(1);
    lesserWithGreaterRemainder.remainder.fill(0xFF);
    kyr::test::expectOrdered(lesserWithGreaterRemainder, object(2));
}

TEST(ObjectIdentifierTest, CopyKeepsTheRemainder) {
    ObjectIdentifier original = object(3);
    for (std::size_t i = 0; i < original.remainder.size(); ++i) {
        // The bytes run 1, 2, 3 and so on, so a remainder that was cleared or shifted by the copy
        // would differ.
        original.remainder[i] = static_cast<std::uint8_t>(i + 1);
    }
    const ObjectIdentifier copy = original;
    EXPECT_EQ(copy.remainder, original.remainder);
}

struct ListPair {
    const char* why;
    std::vector<ObjectIdentifier> lesser;
    std::vector<ObjectIdentifier> greater;
};

TEST(ObjectIdentifierTest, ListsOrderLexicographically) {
    const ListPair rows[] = {
        {"empty before any non-empty list", {}, objects({0})},
        {"proper prefix is the lesser", objects({1}), objects({1, 2})},
        {"[A, B] against [B] by A against B alone", objects({1, 2}), objects({2})},
        {"first differing element decides", objects({1, 2, 9}), objects({1, 3, 0})},
        {"same objects, other order, are unequal", objects({1, 2}), objects({2, 1})},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        kyr::test::expectOrdered(row.lesser, row.greater);
    }
}

TEST(ObjectIdentifierTest, ListsWithEqualGuidsAreEqual) {
    auto a = objects({1, 2});
    auto b = objects({1, 2});
    // Only the last element differs, and only in its remainder, so the comparison must get past
    // the equal first element to meet it.
    b[1].remainder.fill(7);
    kyr::test::expectEquivalent(a, b);
    kyr::test::expectEquivalent(std::vector<ObjectIdentifier>{}, std::vector<ObjectIdentifier>{});
}

}  // namespace
