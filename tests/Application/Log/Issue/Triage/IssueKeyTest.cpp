/*
 * Checks that an IssueKey is built from the Guids of an issue alone and that its fingerprint tells
 * keys apart. Fixed keys are compared with written-out fingerprints, then variants of one base key
 * are fingerprinted into a set that accepts no repeats. The last two tests go through
 * IssueKey::of, from a built issue to its key, with the category present and missing.
 */
#include "Application/Log/Issue/Triage/IssueKey.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>

#include "Support/AssertCapture.h"
#include "Support/IssueBuilders.h"

namespace {

using kyr::log::issue::IssueInstance;
using kyr::log::issue::IssueKey;
using namespace kyr::literals;
using kyr::test::guid;

// Fills the five category Guids with 1 to 5 and the message Guid with 8, so only the object list
// varies. The order and repeats of the numbers are kept: {7, 6} gives another key than {6, 7}.
IssueKey numbered(std::initializer_list<std::uint32_t> objects) {
    IssueKey key{guid(1), guid(2), guid(3), guid(4), guid(5), {}, guid(8)};
    for (const auto n : objects) {
        key.objectGuids.push_back(guid(n));
    }
    return key;
}

// Released fingerprints may never change: these are written out by hand, as
// the format document works them out, so that a change of algorithm fails.
TEST(IssueKeyTest, FingerprintsOfFixedKeysStayAsReleased) {
    const struct {
        const char* name;
        IssueKey key;
        const char* fingerprint;
    } cases[] = {
        {"nil key", IssueKey{}, "d679863b0b3dd84a132eeeaa93cc20cf"},
        {"numbered", numbered({6, 7}), "cf39f7032b643b5f980897502a93dc6b"},
        {"objects swapped", numbered({7, 6}), "77e239b03c56dfda24fc0ca742cdfaa2"},
        {"registry Guids",
         IssueKey{"{6B29FC40-CA47-1067-B31D-00DD010662DA}"_guid,
                  "{3F2504E0-4F89-11D3-9A0C-0305E82C3301}"_guid,
                  {},
                  {},
                  "{6B29FC40-CA47-1067-B31D-00DD010662DA}"_guid,
                  {"{3F2504E0-4F89-11D3-9A0C-0305E82C3301}"_guid,
                   "{3F2504E0-4F89-11D3-9A0C-0305E82C3301}"_guid,
                   "{6B29FC40-CA47-1067-B31D-00DD010662DA}"_guid},
                  guid(255)},
         "9caaaf942dbdbc6400c1710823cbd14a"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.key.fingerprint(), c.fingerprint) << c.name;
    }
}

TEST(IssueKeyTest, KeysThatDifferInAnyGuidHaveDifferentFingerprints) {
    const IssueKey base = numbered({6, 7});
    std::unordered_set<std::string> seen = {base.fingerprint()};
    std::vector<IssueKey> variants;
    // Walks the six single Guid fields through pointers to members; 99 occurs nowhere in the base
    // key, so each variant made here differs from it in exactly one field.
    for (kyr::Guid IssueKey::*member :
         {&IssueKey::systemTypeGuid, &IssueKey::actionGuid, &IssueKey::systemInstanceGuid,
          &IssueKey::auxiliaryGuid, &IssueKey::categoryGuid, &IssueKey::messageGuid}) {
        IssueKey changed = base;
        changed.*member = guid(99);
        variants.push_back(changed);
    }
    variants.push_back(numbered({6}));
    variants.push_back(numbered({6, 7, 7}));
    variants.push_back(numbered({}));
    // A Guid moved between the object list and the fields beside it.
    IssueKey moved = numbered({6});
    moved.messageGuid = guid(7);
    variants.push_back(moved);
    for (const IssueKey& key : variants) {
        EXPECT_FALSE(key == base);
        // insert yields false for a fingerprint seen before, so each variant is compared with the
        // base and also with the variants before it.
        EXPECT_TRUE(seen.insert(key.fingerprint()).second) << key.fingerprint();
    }
}

TEST(IssueKeyTest, OfTakesTheGuidsAndNothingElse) {
    IssueInstance issue =
        kyr::test::issue({1, 2, 3, 4, 5, 2}, kyr::test::objects({6, 7}), "text", 8);
    issue.associatedObjects[0].remainder[0] = 42;
    const IssueKey key = IssueKey::of(issue);
    EXPECT_EQ(key, numbered({6, 7}));

    IssueInstance reworded = issue;
    reworded.message.text = "other text";
    reworded.message.priority = kyr::log::issue::Priority::High;
    reworded.isRead = true;
    reworded.timeStamp = kyr::datetime::DateTime(1.0);
    reworded.associatedObjects[0].remainder[0] = 7;
    // Only the sixth number of the category goes from 2 to 3; the first five, which end up in the
    // key, stay.
    reworded.category = kyr::test::sharedCategory({1, 2, 3, 4, 5, 3});
    EXPECT_EQ(IssueKey::of(reworded), key);
    EXPECT_EQ(std::hash<IssueKey>{}(IssueKey::of(reworded)), std::hash<IssueKey>{}(key));
}

TEST(IssueKeyTest, AnIssueWithoutCategoryIsReportedAndGivesNilCategoryGuids) {
    kyr::test::AssertCapture reports;
    IssueInstance issue = kyr::test::issue({1, 2, 3, 4, 5}, kyr::test::objects({6}), "text", 8);
    issue.category.reset();
    const IssueKey key = IssueKey::of(issue);
    // The five Guids that come from the category are nil, while object 6 and message 8 are still
    // taken from the issue.
    EXPECT_EQ(key, (IssueKey{{}, {}, {}, {}, {}, {guid(6)}, guid(8)}));
    ASSERT_EQ(reports.reports().size(), 1U);
    EXPECT_EQ(reports.reports()[0].kind, 0);
    EXPECT_EQ(reports.reports()[0].description, "Issue category object must always be set.");
    EXPECT_EQ(reports.reports()[0].functionName, "kyr::log::issue::IssueKey::of");
}

}  // namespace
