/*
 * Checks the order, equality, copying and moving of an IssueInstance. Issues compare by category,
 * then associated objects, text, message Guid and priority; the remaining fields must not affect
 * the result. Pairs from orderedPairs() run through expectOrdered, and variations of one base
 * issue through expectEquivalent. The last tests follow ownership: a copy shares the category but
 * has its own lists, and a move takes over the buffers, which a growing vector relies on.
 */
#include "Application/Log/Issue/Model/IssueInstance.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

#include "Support/IssueBuilders.h"
#include "Support/Ordering.h"

namespace {

using kyr::log::issue::IssueInstance;
using kyr::log::issue::NamedCallback;
using kyr::log::issue::Priority;
using kyr::test::issue;
using kyr::test::objects;

static_assert(std::is_aggregate_v<IssueInstance>);
static_assert(std::is_aggregate_v<kyr::log::issue::IssueMessage>);
static_assert(std::is_aggregate_v<NamedCallback>);
// A vector that grows moves its elements only if the move cannot throw; otherwise it copies those
// that can be copied. A member with a throwing move would silently bring those copies back.
static_assert(std::is_nothrow_move_constructible_v<IssueInstance>);
static_assert(std::is_same_v<std::underlying_type_t<Priority>, std::int32_t>);

struct IssuePair {
    const char* why;
    IssueInstance lesser;
    IssueInstance greater;
};

std::vector<IssuePair> orderedPairs() {
    using namespace std::string_literals;
    // The arguments after the category fields are objects, text, message Guid and priority. Where
    // two fields compete, the lower-ranking one points the other way. The s suffix keeps embedded
    // zero bytes, at which a plain literal turned into a string would end. "\xC3" is 195 unsigned
    // but -61 as a signed char, so a signed comparison would put it before "\x41", which is 65.
    return {
        {"lesser category wins over greater objects and text",
         issue({.action = 1}, objects({9}), "z"), issue({.action = 2}, objects({1}), "a")},
        {"category order starts with actionGuid", issue({.systemType = 9, .action = 1}, {}),
         issue({.systemType = 1, .action = 2}, {})},
        {"with equal categories, [A] before [A, B] whatever the texts",
         issue({}, objects({1}), "z"), issue({}, objects({1, 2}), "a")},
        {"objects decide before text", issue({}, objects({1}), "z"), issue({}, objects({2}), "a")},
        {"a proper prefix of a text is the lesser", issue({}, {}, "ab"), issue({}, {}, "abc")},
        {"text bytes compare unsigned", issue({}, {}, "\x41"), issue({}, {}, "\xC3")},
        {"an embedded zero byte counts", issue({}, {}, "a\0b"s), issue({}, {}, "a\0c"s)},
        {"an embedded zero byte is not an end", issue({}, {}, "a"s), issue({}, {}, "a\0"s)},
        {"text decides before message Guid", issue({}, {}, "a", 9), issue({}, {}, "b", 1)},
        {"message Guid decides before priority", issue({}, {}, "t", 1, 5),
         issue({}, {}, "t", 2, -5)},
        {"priority compares signed", issue({}, {}, "t", 1, -1), issue({}, {}, "t", 1, 0)},
        {"priority, extremes", issue({}, {}, "t", 1, INT32_MIN), issue({}, {}, "t", 1, INT32_MAX)},
    };
}

TEST(IssueInstanceTest, OrderedPairs) {
    for (const auto& row : orderedPairs()) {
        SCOPED_TRACE(row.why);
        kyr::test::expectOrdered(row.lesser, row.greater);
    }
}

TEST(IssueInstanceTest, FieldsOutsideTheComparisonsDoNotCount) {
    const IssueInstance base = issue({1, 2, 3, 4, 5, 0}, objects({1, 2}), "text", 7, 1);

    // The lambdas capture nothing, so they convert to plain function pointers.
    struct Variation {
        const char* why;
        void (*apply)(IssueInstance&);
    };
    const Variation variations[] = {
        {"isRead", [](IssueInstance& i) { i.isRead = true; }},
        {"timeStamp", [](IssueInstance& i) { i.timeStamp = kyr::datetime::DateTime(4.5); }},
        {"callbacks",
         [](IssueInstance& i) {
             i.message.callbacks = {{"open", [] {}}, {"fix", {}}};
         }},
        {"extraFlag", [](IssueInstance& i) { i.message.extraFlag = true; }},
        {"category type",
         [](IssueInstance& i) {
             // Replaces the pointer instead of changing the category, which `base` shares and
             // which is const.
             i.category = kyr::test::sharedCategory({1, 2, 3, 4, 5, 9});
         }},
        {"category object, same value",
         [](IssueInstance& i) {
             // Another object with equal fields, so a comparison of the pointers instead of the
             // categories would fail here.
             i.category = kyr::test::sharedCategory({1, 2, 3, 4, 5, 0});
         }},
        {"object remainder", [](IssueInstance& i) { i.associatedObjects[0].remainder.fill(3); }},
    };
    for (const auto& variation : variations) {
        SCOPED_TRACE(variation.why);
        // A fresh copy each round keeps the variations from adding up, so a failure belongs to the
        // one named in the trace.
        IssueInstance changed = base;
        variation.apply(changed);
        kyr::test::expectEquivalent(base, changed);
    }
}

TEST(IssueInstanceTest, CopySharesTheCategoryAndCopiesTheRest) {
    IssueInstance original = issue({.action = 1}, objects({1, 2}), "text", 3, 1);
    int calls = 0;
    original.message.callbacks = {{"count", [&calls] { ++calls; }}};
    original.message.extraFlag = true;
    original.isRead = true;
    original.timeStamp = kyr::datetime::DateTime(12.5);

    const IssueInstance copy = original;  // NOLINT(performance-unnecessary-copy-initialization)

    EXPECT_EQ(copy, original);
    EXPECT_EQ(copy.category.get(), original.category.get());
    // Just the original and the copy: the builder keeps no reference of its own.
    EXPECT_EQ(original.category.use_count(), 2);
    EXPECT_NE(copy.associatedObjects.data(), original.associatedObjects.data());
    EXPECT_TRUE(copy.isRead);
    EXPECT_TRUE(copy.message.extraFlag);
    EXPECT_EQ(copy.timeStamp.value(), 12.5);
    ASSERT_EQ(copy.message.callbacks.size(), 1U);
    EXPECT_EQ(copy.message.callbacks[0].name, "count");
    // The copied callback still refers to the same local counter, so calling it through the copy
    // raises `calls` to 1.
    copy.message.callbacks[0].callback();
    EXPECT_EQ(calls, 1);
}

TEST(IssueInstanceTest, MoveLeavesListsAndTextEmptyAndKeepsTheRest) {
    IssueInstance source = issue({.action = 1}, objects({1}), "text", 3, -2);
    source.message.callbacks = {{"cb", [] {}}};
    source.isRead = true;
    source.message.extraFlag = true;
    source.timeStamp = kyr::datetime::DateTime(2.0);

    const IssueInstance target = std::move(source);

    EXPECT_EQ(target.message.text, "text");
    // NOLINTBEGIN(bugprone-use-after-move): the moved-from state is the point
    EXPECT_FALSE(source.category);
    EXPECT_TRUE(source.associatedObjects.empty());
    // The standard only promises that a moved-from string is valid, not that it is empty, so this
    // expects more than the language guarantees.
    EXPECT_TRUE(source.message.text.empty());
    EXPECT_TRUE(source.message.callbacks.empty());
    // Flags, Guid, priority and time stamp own no resources; moving them is copying them, so the
    // source keeps its values.
    EXPECT_TRUE(source.isRead);
    EXPECT_TRUE(source.message.extraFlag);
    EXPECT_EQ(source.message.messageGuid, kyr::test::guid(3));
    EXPECT_EQ(source.message.priority, static_cast<Priority>(-2));
    EXPECT_EQ(source.timeStamp.value(), 2.0);
    // NOLINTEND(bugprone-use-after-move)
}

TEST(IssueInstanceTest, GrowingVectorMovesRatherThanCopies) {
    std::vector<IssueInstance> issues;
    // Room for one element, so that the second push_back has to reallocate.
    issues.reserve(1);
    issues.push_back(issue({.action = 1}, objects({1}), std::string(100, 'x')));
    // A long text lives on the heap; a moved string keeps that buffer, a
    // copied one gets a new buffer.
    const char* buffer = issues[0].message.text.data();

    issues.push_back(issue({.action = 2}, {}, "more"));  // exceeds the capacity

    ASSERT_GT(issues.capacity(), 1U);
    // Only the address is compared, never what it points to: had the element been copied, the old
    // buffer would already be freed.
    EXPECT_EQ(issues[0].message.text.data(), buffer);
}

}  // namespace
