/*
 * Checks that an IssueReportItem answers each getter from the IssueInstance it was made from,
 * which it refers to and does not copy. The issue must therefore outlive the item, and later
 * changes to it show through. An issue with no category yields empty optionals for the category
 * Guids, with one assert report per getter while asserts are enabled.
 */
#include "Application/Log/Issue/ReportItem/IssueReportItem/IssueReportItem.h"

#include <gtest/gtest.h>

#include <type_traits>

#include "Support/AssertCapture.h"
#include "Support/IssueBuilders.h"

namespace {

using kyr::log::issue::IssueInstance;
using kyr::log::issue::IssueReportItem;
using kyr::test::guid;
using kyr::test::objects;

// The item refers to its issue: made from a temporary, it would refer to an
// issue destroyed at the end of the statement.
static_assert(std::is_constructible_v<IssueReportItem, const IssueInstance&>);
static_assert(std::is_constructible_v<IssueReportItem, IssueInstance&>);
static_assert(!std::is_constructible_v<IssueReportItem, IssueInstance&&>);
// A const rvalue also binds to a const lvalue reference, so rejecting only the non-const rvalue
// would let this case through.
static_assert(!std::is_constructible_v<IssueReportItem, const IssueInstance&&>);
static_assert(!std::is_constructible_v<IssueReportItem, IssueInstance>);

TEST(IssueReportItemTest, AnswersFromTheIssue) {
    const kyr::test::AssertCapture capture;
    IssueInstance issue =
        kyr::test::issue({.systemType = 1, .action = 2, .systemInstance = 3}, objects({5, 6}));
    // The value 44000.5 has an exact binary form, so the comparison with EXPECT_EQ further down
    // needs no tolerance.
    issue.timeStamp = kyr::datetime::DateTime(44000.5);
    const IssueReportItem item(issue);

    EXPECT_EQ(item.getAssociatedObjects(), objects({5, 6}));
    EXPECT_EQ(item.getSystemTypeGuid(), guid(1));
    EXPECT_EQ(item.getSystemInstanceGuid(), guid(3));
    ASSERT_TRUE(item.getTimeStamp().has_value());
    EXPECT_EQ(item.getTimeStamp()->value(), 44000.5);
    EXPECT_EQ(item.getModelName(), std::nullopt);
    // The description is empty both for an object the issue holds and for object 99, which it does
    // not hold.
    EXPECT_EQ(item.getProfessionDescription(issue.associatedObjects[0]), std::nullopt);
    EXPECT_EQ(item.getProfessionDescription(kyr::test::object(99)), std::nullopt);
    EXPECT_TRUE(capture.reports().empty());
}

TEST(IssueReportItemTest, NilAndUnsetValuesAreStillValues) {
    const IssueInstance issue = kyr::test::issue({}, {});
    const IssueReportItem item(issue);

    EXPECT_EQ(item.getSystemTypeGuid(), kyr::Guid{});  // holds nil, is not empty
    EXPECT_EQ(item.getSystemInstanceGuid(), kyr::Guid{});
    EXPECT_TRUE(item.getAssociatedObjects().empty());
    ASSERT_TRUE(item.getTimeStamp().has_value());  // never set: 0
    EXPECT_EQ(item.getTimeStamp()->value(), 0.0);
}

TEST(IssueReportItemTest, ReflectsTheIssueAsItIsNow) {
    IssueInstance issue = kyr::test::issue({}, objects({1, 2}));
    const IssueReportItem item(issue);
    // The list goes from {1, 2} to {2} after the item was made; an item holding its own copy would
    // still answer {1, 2}.
    issue.associatedObjects.erase(issue.associatedObjects.begin());  // as a storage shrinks it
    EXPECT_EQ(item.getAssociatedObjects(), objects({2}));
}

TEST(IssueReportItemTest, IssueWithoutCategoryIsReportedAndGivesNothing) {
    const IssueInstance issue;  // no category
    const IssueReportItem item(issue);
    {
        // Each block has a capture of its own, so the reports counted here do not mix with those
        // of the second block.
        const kyr::test::AssertCapture capture;
        EXPECT_EQ(item.getSystemTypeGuid(), std::nullopt);
        EXPECT_EQ(item.getSystemInstanceGuid(), std::nullopt);

        // Stops the test before the loop would index reports that are not there.
        ASSERT_EQ(capture.reports().size(), 2U);
        // Listed in the order of the two calls above, because report i is matched with name i.
        const char* functions[] = {"kyr::log::issue::IssueReportItem::getSystemTypeGuid",
                                   "kyr::log::issue::IssueReportItem::getSystemInstanceGuid"};
        for (std::size_t i = 0; i < 2; ++i) {
            const auto& report = capture.reports()[i];
            EXPECT_EQ(report.kind, 0);
            EXPECT_EQ(report.description, "Issue category object must always be set.");
            EXPECT_EQ(report.functionName, functions[i]);
            EXPECT_EQ(report.sourceFile,
                      "Application/Log/Issue/ReportItem/IssueReportItem/IssueReportItem");
            // Just a positive number is asked for, so moving code about in the source does not
            // break the test.
            EXPECT_GT(report.line, 0);
        }
    }
    {
        const kyr::test::AssertCapture capture;
        // With asserts disabled the getters must still notice the missing category and return
        // nullopt: the check may not depend on the report being made.
        kyr::assert::Assert::setEnabled(false);
        EXPECT_EQ(item.getSystemTypeGuid(), std::nullopt);
        EXPECT_EQ(item.getSystemInstanceGuid(), std::nullopt);
        EXPECT_TRUE(capture.reports().empty());
    }
}

}  // namespace
