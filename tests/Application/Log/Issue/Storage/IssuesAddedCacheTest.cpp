/*
 * Checks the record that one run of an action keeps of the issues reported to it. IssuesAddedCache
 * copies the start parameters, then vAddIssue takes in issues of its own action in order of first
 * report. Issues of another action are passed over silently, repeats are dropped with a report,
 * and an issue without a category is refused. Which changes make an issue a repeat and which make
 * it a new record is settled by two tables. As a value, a copied cache records independently of
 * its source.
 */
#include "Application/Log/Issue/Storage/IssuesAddedCache.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Support/AssertCapture.h"
#include "Support/IssueBuilders.h"

namespace {

using kyr::log::issue::ActionStartParams;
using kyr::log::issue::IssueInstance;
using kyr::log::issue::IssuesAddedCache;
using kyr::test::guid;
using kyr::test::issue;
using kyr::test::objects;

constexpr std::uint32_t kAction = 7;

// The parameters are a temporary that is gone once this returns, so what the getters answer later
// must be the cache's own copy. The keep flag is true and the set has two Guids, so that losing
// either would show.
IssuesAddedCache cacheFor(std::uint32_t action) {
    return IssuesAddedCache(ActionStartParams{guid(action), {guid(1), guid(2)}, true});
}

std::vector<std::string> texts(const IssuesAddedCache& cache) {
    std::vector<std::string> result;
    for (const auto& record : cache.issuesAdded()) {
        result.push_back(record.message.text);
    }
    return result;
}

TEST(IssuesAddedCacheTest, CopiesTheStartParameters) {
    const IssuesAddedCache cache = cacheFor(kAction);
    EXPECT_EQ(cache.actionGuid(), guid(kAction));
    EXPECT_EQ(cache.guidSet(), (std::set<kyr::Guid>{guid(1), guid(2)}));
    EXPECT_TRUE(cache.keepIssuesNotReAdded());
    EXPECT_TRUE(cache.issuesAdded().empty());
}

TEST(IssuesAddedCacheTest, RecordsDistinctIssuesInOrderOfFirstReport) {
    const kyr::test::AssertCapture capture;
    IssuesAddedCache cache = cacheFor(kAction);
    // "b" is reported before "a", so a record sorted by text would come out the wrong way round.
    const IssueInstance second = issue({.action = kAction}, {}, "b");
    cache.vAddIssue(second);
    cache.vAddIssue(issue({.action = kAction}, {}, "a"));

    EXPECT_EQ(texts(cache), (std::vector<std::string>{"b", "a"}));
    // A record is a copy that shares the reported issue's category.
    EXPECT_EQ(cache.issuesAdded()[0].category.get(), second.category.get());
    EXPECT_TRUE(capture.reports().empty());
}

TEST(IssuesAddedCacheTest, IssueOfAnotherActionIsIgnoredSilently) {
    const kyr::test::AssertCapture capture;
    IssuesAddedCache cache = cacheFor(kAction);
    // Action 8 against a cache for action 7. Nothing is reported, as passing over another action's
    // issue is not an error at this level.
    cache.vAddIssue(issue({.action = kAction + 1}, {}));
    EXPECT_TRUE(cache.issuesAdded().empty());
    EXPECT_TRUE(capture.reports().empty());
}

TEST(IssuesAddedCacheTest, RepeatedReportIsFlaggedAndNotRecorded) {
    // The last two numbers are the message Guid and the priority, both of which count when issues
    // are compared.
    const IssueInstance first = issue({.action = kAction, .category = 3}, objects({1}), "t", 4, 1);
    struct Repeat {
        const char* why;
        // A plain function pointer is enough, since the lambdas in the table capture nothing.
        void (*change)(IssueInstance&);
    };
    const Repeat repeats[] = {
        {"identical", [](IssueInstance&) {}},
        {"time stamp", [](IssueInstance& i) { i.timeStamp = kyr::datetime::DateTime(9.0); }},
        {"read flag", [](IssueInstance& i) { i.isRead = true; }},
        {"callbacks",
         [](IssueInstance& i) {
             i.message.callbacks = {{"cb", [] {}}};
         }},
        {"extra flag", [](IssueInstance& i) { i.message.extraFlag = true; }},
        {"category type",
         [](IssueInstance& i) {
             // A new category object with the same action and category Guids but another type: the
             // type does not make the issue a different one.
             i.category = kyr::test::sharedCategory({.action = kAction, .category = 3, .type = 2});
         }},
    };
    for (const auto& repeat : repeats) {
        SCOPED_TRACE(repeat.why);
        const kyr::test::AssertCapture capture;
        // Cache and capture are made anew for each row, so one record and one report are expected
        // every time.
        IssuesAddedCache cache = cacheFor(kAction);
        cache.vAddIssue(first);
        // Starts as an exact copy, so the row's change is the one difference between the two
        // reports.
        IssueInstance again = first;
        repeat.change(again);
        cache.vAddIssue(again);

        ASSERT_EQ(cache.issuesAdded().size(), 1U);
        EXPECT_FALSE(cache.issuesAdded()[0].isRead);  // the first record stays as it was
        ASSERT_EQ(capture.reports().size(), 1U);
        const auto& report = capture.reports()[0];
        EXPECT_EQ(report.kind, 0);
        EXPECT_EQ(report.description, "Adding duplicate of previously added message");
        EXPECT_EQ(report.functionName, "kyr::log::issue::IssuesAddedCache::vAddIssue");
        EXPECT_EQ(report.sourceFile, "Application/Log/Issue/Storage/IssuesAddedCache");
    }
}

TEST(IssuesAddedCacheTest, UnequalReportIsANewRecord) {
    const IssueInstance first = issue({.action = kAction, .category = 3}, objects({1}), "t", 4, 1);
    // Each entry departs from the first issue in one respect, and no two entries are equal to each
    // other, so none may be taken for a repeat of an earlier one.
    const IssueInstance others[] = {
        issue({.action = kAction, .category = 3}, objects({1}), "t", 4, 2),     // priority
        issue({.action = kAction, .category = 3}, objects({1}), "t", 5, 1),     // message Guid
        issue({.action = kAction, .category = 3}, objects({1}), "u", 4, 1),     // text
        issue({.action = kAction, .category = 9}, objects({1}), "t", 4, 1),     // category Guid
        issue({.action = kAction, .category = 3}, objects({1, 2}), "t", 4, 1),  // objects
        issue({.action = kAction, .category = 3}, {}, "t", 4, 1),               // no objects
    };
    const kyr::test::AssertCapture capture;
    IssuesAddedCache cache = cacheFor(kAction);
    cache.vAddIssue(first);
    for (const auto& other : others) {
        cache.vAddIssue(other);
    }
    // One first issue and six others make seven records.
    EXPECT_EQ(cache.issuesAdded().size(), 1U + std::size(others));
    EXPECT_TRUE(capture.reports().empty());
}

TEST(IssuesAddedCacheTest, RepeatUnderTheNilActionIsDroppedWithoutReport) {
    const kyr::test::AssertCapture capture;
    // Default parameters leave the action Guid nil, which the issues below match. The repeat is
    // still dropped, but here without the report that it causes under action 7.
    IssuesAddedCache cache(ActionStartParams{});
    cache.vAddIssue(issue({}, {}, "t"));
    cache.vAddIssue(issue({}, {}, "t"));
    EXPECT_EQ(cache.issuesAdded().size(), 1U);
    EXPECT_TRUE(capture.reports().empty());
}

TEST(IssuesAddedCacheTest, IssueWithoutCategoryIsReportedAndNotRecorded) {
    const kyr::test::AssertCapture capture;
    IssuesAddedCache cache = cacheFor(kAction);
    cache.vAddIssue(IssueInstance{});
    EXPECT_TRUE(cache.issuesAdded().empty());
    ASSERT_EQ(capture.reports().size(), 1U);
    EXPECT_EQ(capture.reports()[0].description, "Missing issue");
    EXPECT_EQ(capture.reports()[0].functionName, "kyr::log::issue::IssuesAddedCache::vAddIssue");
    EXPECT_EQ(capture.reports()[0].kind, 0);

    // The refusal must not hang on the assert being enabled: the call has to return before it
    // reads the null category.
    kyr::assert::Assert::setEnabled(false);
    cache.vAddIssue(IssueInstance{});  // no report, still no crash
    // Still one, from the first attempt.
    EXPECT_EQ(capture.reports().size(), 1U);
}

TEST(IssuesAddedCacheTest, CopiesAndMovesAsAValue) {
    IssuesAddedCache cache = cacheFor(kAction);
    cache.vAddIssue(issue({.action = kAction}, {}, "a"));
    IssuesAddedCache copy = cache;
    // Added to the copy alone; the source must keep its single record "a", which shows that the
    // two share no list.
    copy.vAddIssue(issue({.action = kAction}, {}, "b"));
    EXPECT_EQ(texts(cache), (std::vector<std::string>{"a"}));
    EXPECT_EQ(texts(copy), (std::vector<std::string>{"a", "b"}));

    const IssuesAddedCache moved = std::move(copy);
    EXPECT_EQ(texts(moved), (std::vector<std::string>{"a", "b"}));
    // The start parameters move along with the records. The moved-from copy is not read again.
    EXPECT_EQ(moved.guidSet().size(), 2U);
}

}  // namespace
