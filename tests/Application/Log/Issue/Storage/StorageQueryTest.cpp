#include "Application/Log/Issue/Storage/Storage.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Support/IssueBuilders.h"
#include "Support/RecordingStorageListener.h"
#include "Support/StorageFixture.h"

namespace {

using kyr::log::issue::IssueCollectCriteria;
using kyr::log::issue::IssueInstance;
using kyr::log::issue::Storage;
using kyr::test::guid;
using kyr::test::issue;
using kyr::test::objects;
using Kind = kyr::test::StorageEvent::Kind;
using Type = kyr::log::issue::Category::Type;
using IssuePtr = std::shared_ptr<IssueInstance>;
using Issues = std::vector<IssuePtr>;
using Visitor = std::function<void(const IssueInstance&)>;

// Listed in set order. System types are 11 and 12, system instances 21 and 22.
class StorageQueryTest : public kyr::test::StorageFixture {
protected:
    void SetUp() override {
        records = fill({
            issue({.systemType = 11, .action = 1, .systemInstance = 21, .category = 1, .type = 1},
                  {}),
            issue({.systemType = 11, .action = 1, .systemInstance = 21, .category = 1, .type = 2},
                  objects({1})),
            issue({.systemType = 12, .action = 1, .systemInstance = 22, .category = 2, .type = 1},
                  {}),
            issue({.systemType = 21, .action = 2, .systemInstance = 11, .auxiliary = 5, .type = 2},
                  {}),
        });
        ASSERT_EQ(storage.getAllIssues(), records);
    }

    Issues pick(const std::vector<std::size_t>& indices) const {
        Issues result;
        for (const std::size_t index : indices) {
            result.push_back(records[index]);
        }
        return result;
    }

    Issues records;
};

TEST(StorageEmptyQueryTest, AnEmptyStorageListsNothing) {
    Storage storage;
    EXPECT_TRUE(storage.getAllIssues().empty());
    EXPECT_TRUE(storage.getIssuesSatisfyingCriteria(IssueCollectCriteria()).empty());
}

TEST_F(StorageQueryTest, ADefaultCriteriaListsEverything) {
    EXPECT_EQ(storage.getIssuesSatisfyingCriteria(IssueCollectCriteria()), records);
}

TEST_F(StorageQueryTest, CriteriaSelectInSetOrder) {
    struct Row {
        const char* why;
        std::function<void(IssueCollectCriteria&)> set;
        std::vector<std::size_t> expected;
    };
    const std::vector<Row> rows = {
        {"type", [](auto& c) { c.types = {Type::Warning}; }, {1, 3}},
        {"types",
         [](auto& c) {
             c.types = {Type::Error, Type::Warning};
         },
         {0, 1, 2, 3}},
        {"a type nobody has, whatever the Guids",
         [](auto& c) {
             c.types = {Type::Information};
             c.actionGuid = guid(1);
         },
         {}},
        {"action", [](auto& c) { c.actionGuid = guid(1); }, {0, 1, 2}},
        {"system type, not a system instance of that value",
         [](auto& c) { c.systemTypeGuid = guid(11); },
         {0, 1}},
        {"system instance, not a system type of that value",
         [](auto& c) { c.systemInstanceGuid = guid(21); },
         {0, 1}},
        {"auxiliary", [](auto& c) { c.auxiliaryGuid = guid(5); }, {3}},
        {"category", [](auto& c) { c.categoryGuid = guid(2); }, {2}},
        {"together",
         [](auto& c) {
             c.types = {Type::Error};
             c.actionGuid = guid(1);
             c.systemInstanceGuid = guid(21);
         },
         {0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        IssueCollectCriteria criteria;
        row.set(criteria);
        EXPECT_EQ(storage.getIssuesSatisfyingCriteria(criteria), pick(row.expected));
    }
}

TEST_F(StorageQueryTest, VisitsTheStoredIssuesOfOneActionOrSystemInstance) {
    struct Row {
        const char* why;
        bool byAction;
        std::uint32_t value;
        std::vector<std::size_t> expected;
    };
    const std::vector<Row> rows = {
        {"action", true, 1, {0, 1, 2}},
        {"another action", true, 2, {3}},
        {"an action without issues", true, 11, {}},
        {"system instance", false, 21, {0, 1}},
        {"system instance, not the system type", false, 11, {3}},
        {"a system instance without issues", false, 12, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        Issues visited;
        Visitor collect = [this, &visited](const IssueInstance& i) {
            for (const IssuePtr& record : records) {
                if (record.get() == &i) {
                    visited.push_back(record);
                }
            }
        };
        Visitor empty;
        if (row.byAction) {
            storage.vForEachIssuesWithAction(guid(row.value), collect);
        } else {
            storage.vForEachIssuesWithSystemInstance(guid(row.value), collect);
        }
        EXPECT_EQ(visited, pick(row.expected)) << "the stored records themselves, in set order";

        // An empty callback fails only when there is an issue to call it with.
        const auto visitEmpty = [&] {
            if (row.byAction) {
                storage.vForEachIssuesWithAction(guid(row.value), empty);
            } else {
                storage.vForEachIssuesWithSystemInstance(guid(row.value), empty);
            }
        };
        if (row.expected.empty()) {
            EXPECT_NO_THROW(visitEmpty());
        } else {
            EXPECT_THROW(visitEmpty(), std::bad_function_call);
        }
        EXPECT_EQ(storage.getAllIssues(), records);
    }
    EXPECT_TRUE(listener->events().empty());
}

// --- read state ------------------------------------------------------------------

TEST_F(StorageQueryTest, ReadStateIsSetByIdentityAndAnnouncedOnce) {
    const IssuePtr valueCopy = std::make_shared<IssueInstance>(*records[2]);
    storage.updateIssuesReadState({records[1], nullptr, records[3], records[1], valueCopy}, true);

    EXPECT_TRUE(records[1]->isRead);
    EXPECT_TRUE(records[3]->isRead);
    EXPECT_FALSE(records[0]->isRead);
    EXPECT_FALSE(records[2]->isRead) << "an equal value in another object is not the record";
    EXPECT_FALSE(valueCopy->isRead);
    ASSERT_EQ(listener->events().size(), 1U);
    const auto& event = listener->events().front();
    EXPECT_EQ(event.kind, Kind::IssuesReadStateUpdated);
    EXPECT_EQ(event.issues, (Issues{records[1], records[3]}));
    EXPECT_TRUE(event.flag);

    listener->clear();
    storage.updateIssuesReadState({records[3], records[0]}, false);
    ASSERT_EQ(listener->events().size(), 1U);
    EXPECT_EQ(listener->events().front().issues, Issues{records[3]});
    EXPECT_FALSE(listener->events().front().flag);
    EXPECT_FALSE(records[3]->isRead);
}

TEST_F(StorageQueryTest, ReadStateIsAnnouncedAlsoWhenNothingChanged) {
    struct Row {
        const char* why;
        Issues given;
        bool isRead;
    };
    const std::vector<Row> rows = {
        {"an empty list", {}, true},
        {"issues that are read already", {records[0]}, true},
        {"unread issues marked unread", {records[1], records[2]}, false},
        {"only null", {nullptr}, false},
    };
    records[0]->isRead = true;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        listener->clear();
        storage.updateIssuesReadState(row.given, row.isRead);
        ASSERT_EQ(listener->events().size(), 1U);
        EXPECT_EQ(listener->events().front().kind, Kind::IssuesReadStateUpdated);
        EXPECT_TRUE(listener->events().front().issues.empty());
        EXPECT_EQ(listener->events().front().flag, row.isRead);
    }
}

TEST_F(StorageQueryTest, IssuesTheStorageDoesNotHoldAreIgnored) {
    // A removed record, added again as a new record of the same value, and the
    // copy of a repeated report.
    const IssuePtr removed = records[0];
    storage.removeIssueInstances({*removed});
    storage.addIssue(*removed);
    storage.addIssue(*records[1]);
    const IssuePtr repeatCopy = listener->events().back().issues.front();
    listener->clear();

    storage.updateIssuesReadState({removed, repeatCopy}, true);
    EXPECT_FALSE(removed->isRead);
    EXPECT_FALSE(repeatCopy->isRead);
    for (const IssuePtr& record : storage.getAllIssues()) {
        EXPECT_FALSE(record->isRead);
    }
    ASSERT_EQ(listener->events().size(), 1U);
    EXPECT_TRUE(listener->events().front().issues.empty());
}

TEST_F(StorageQueryTest, AReadIssueStaysReadWhenReportedAgain) {
    storage.updateIssuesReadState({records[2]}, true);
    IssueInstance again = *records[2];
    again.isRead = false;
    storage.addIssue(again);
    EXPECT_TRUE(records[2]->isRead);
    EXPECT_EQ(storage.getAllIssues(), records);
}

}  // namespace
