/*
 * Checks how a Storage is read: filtering by criteria, visiting by action or system instance,
 * marking as read, counting, and looking up the issues of an object. Most tests share a fixture
 * that stores four known records and give their expectations as indices into them, often in tables
 * of rows run one after another. Issue lists are compared as shared pointers, so a match means the
 * same record objects in the same order, not merely equal values. The object lookups use storages
 * of their own, change them step by step and compare the answers with a plain walk or a counting
 * model.
 */
#include "Application/Log/Issue/Storage/Storage.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "Support/AssertCapture.h"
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
        // The last record swaps the values of the first two: 11 is their system type but its
        // system instance, and 21 the reverse. A query that mixed up the two fields would
        // therefore return the wrong records rather than none.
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
        // The indices used in the tests count in set order, so the fill order has to match it. A
        // fatal failure here keeps the test body from running on wrong indices.
        ASSERT_EQ(storage.getAllIssues(), records);
    }

    // Turns expected indices into the record pointers themselves. Indices are not range-checked,
    // so they must stay between 0 and 3.
    Issues pick(const std::vector<std::size_t>& indices) const {
        Issues result;
        for (const std::size_t index : indices) {
            result.push_back(records[index]);
        }
        return result;
    }

    // Shares ownership with the storage, so a record can still be inspected after the storage has
    // dropped it.
    Issues records;
};

// Needs a bare storage, because the fixture's SetUp would already have put four records in.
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
    // Fields that are set narrow the result together, while several types widen it. In the last
    // row Error leaves records 0 and 2, action 1 keeps both, and system instance 21 leaves only 0.
    // The row with both types expects 0, 1, 2, 3, although the types alternate, so results are not
    // grouped by type.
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
        // Built anew for each row, so that no field set by one row restricts the next.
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
    // The rows without matches use values that occur in another field: 11 is a system type and a
    // system instance but no action, and 12 is a system type only.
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
        // Matches by address, so a visitor handed a temporary copy of an issue would collect
        // nothing and the comparison below would fail.
        Visitor collect = [this, &visited](const IssueInstance& i) {
            for (const IssuePtr& record : records) {
                if (record.get() == &i) {
                    visited.push_back(record);
                }
            }
        };
        // Calling a std::function without a target throws std::bad_function_call, which shows
        // whether the storage called it at all.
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
        // The exception passed through the storage in the middle of a visit; its contents must be
        // the same afterwards.
        EXPECT_EQ(storage.getAllIssues(), records);
    }
    // Visiting is a pure read, so neither the completed visits nor those that threw may reach the
    // listener.
    EXPECT_TRUE(listener->events().empty());
}

// --- read state ------------------------------------------------------------------

TEST_F(StorageQueryTest, ReadStateIsSetByIdentityAndAnnouncedOnce) {
    const IssuePtr valueCopy = std::make_shared<IssueInstance>(*records[2]);
    // Mixes the awkward inputs in one call: a null pointer, a record given twice, and a pointer to
    // an equal issue the storage does not own. Only records 1 and 3 may change.
    storage.updateIssuesReadState({records[1], nullptr, records[3], records[1], valueCopy}, true);

    EXPECT_TRUE(records[1]->isRead);
    EXPECT_TRUE(records[3]->isRead);
    EXPECT_FALSE(records[0]->isRead);
    EXPECT_FALSE(records[2]->isRead) << "an equal value in another object is not the record";
    EXPECT_FALSE(valueCopy->isRead);
    // One call makes one event, however many issues change, and the record given twice is listed
    // once.
    ASSERT_EQ(listener->events().size(), 1U);
    const auto& event = listener->events().front();
    EXPECT_EQ(event.kind, Kind::IssuesReadStateUpdated);
    EXPECT_EQ(event.issues, (Issues{records[1], records[3]}));
    EXPECT_TRUE(event.flag);

    listener->clear();
    // Record 0 is still unread, so marking it unread changes nothing and only record 3 is
    // announced.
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
    // No row changes a record, so each expects one event with an empty list whose flag repeats the
    // requested state.
    const std::vector<Row> rows = {
        {"an empty list", {}, true},
        {"issues that are read already", {records[0]}, true},
        {"unread issues marked unread", {records[1], records[2]}, false},
        {"only null", {nullptr}, false},
    };
    // Set directly on the shared record, which the storage sees without a call, so that the second
    // row finds it read already.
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
    // Removal goes by value and the following add takes a value too, so the storage ends up with a
    // new object while the old pointer refers to a record it no longer holds.
    storage.removeIssueInstances({*removed});
    storage.addIssue(*removed);
    storage.addIssue(*records[1]);
    // Has to be taken before the listener is cleared, since it comes from the event of the
    // repeated report.
    const IssuePtr repeatCopy = listener->events().back().issues.front();
    listener->clear();

    storage.updateIssuesReadState({removed, repeatCopy}, true);
    EXPECT_FALSE(removed->isRead);
    EXPECT_FALSE(repeatCopy->isRead);
    // Walks the current contents instead of the fixture's list, which still has the removed record
    // in place of the one added again.
    for (const IssuePtr& record : storage.getAllIssues()) {
        EXPECT_FALSE(record->isRead);
    }
    ASSERT_EQ(listener->events().size(), 1U);
    EXPECT_TRUE(listener->events().front().issues.empty());
}

TEST_F(StorageQueryTest, AReadIssueStaysReadWhenReportedAgain) {
    storage.updateIssuesReadState({records[2]}, true);
    IssueInstance again = *records[2];
    // The copy was taken after the record was marked read, so the flag is reset to make this look
    // like a fresh, unread report.
    again.isRead = false;
    storage.addIssue(again);
    EXPECT_TRUE(records[2]->isRead);
    // The repeat neither adds a record nor replaces the stored object.
    EXPECT_EQ(storage.getAllIssues(), records);
}

// --- conveniences for hosts --------------------------------------------------------

TEST_F(StorageQueryTest, VisitorsTakeALambdaAsItIs) {
    Issues visited;
    // Passes lambdas without wrapping them in a Visitor first. Action 1 yields records 0 to 2 and
    // system instance 11 yields record 3, so the two visits together fill the list in set order.
    storage.vForEachIssuesWithAction(
        guid(1), [&](const IssueInstance& issue) { visited.push_back(stored(issue)); });
    storage.vForEachIssuesWithSystemInstance(
        guid(11), [&](const IssueInstance& issue) { visited.push_back(stored(issue)); });
    EXPECT_EQ(visited, pick({0, 1, 2, 3}));
}

TEST_F(StorageQueryTest, CountsWhatTheCriteriaSelect) {
    storage.updateIssuesReadState({records[0], records[3]}, true);
    // A fifth issue with a type and a priority that no fixture record has, so both maps get a key
    // of their own for it.
    storage.addIssue(issue({.action = 3, .type = 7}, {}, "text", 1, -4));
    struct Case {
        const char* name;
        // Points at the criteria declared below, which must outlive the table.
        const IssueCollectCriteria* criteria;
        std::size_t total;
        std::size_t unread;
        std::map<Type, std::size_t> byType;
        std::map<kyr::log::issue::Priority, std::size_t> byPriority;
    };
    const IssueCollectCriteria everything;
    IssueCollectCriteria ofAction1;
    ofAction1.actionGuid = guid(1);
    IssueCollectCriteria errorsOfType12;
    errorsOfType12.types = {Type::Error};
    errorsOfType12.systemTypeGuid = guid(12);
    IssueCollectCriteria nothing;
    nothing.types = {static_cast<Type>(42)};
    const auto priority = [](int value) { return static_cast<kyr::log::issue::Priority>(value); };
    // Five issues less the read records 0 and 3 leave three unread. Action 1 covers records 0 to
    // 2, of which 0 is read, hence two unread.
    const std::vector<Case> cases = {
        {"everything",
         &everything,
         5,
         3,
         {{Type::Error, 2}, {Type::Warning, 2}, {static_cast<Type>(7), 1}},
         {{priority(-4), 1}, {priority(0), 4}}},
        {"one action",
         &ofAction1,
         3,
         2,
         {{Type::Error, 2}, {Type::Warning, 1}},
         {{priority(0), 3}}},
        {"errors of one system type",
         &errorsOfType12,
         1,
         1,
         {{Type::Error, 1}},
         {{priority(0), 1}}},
        {"no match", &nothing, 0, 0, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const kyr::log::issue::IssueCounts counts = storage.countIssues(*c.criteria);
        EXPECT_EQ(counts.total, c.total);
        EXPECT_EQ(counts.unread, c.unread);
        // Map equality also compares keys, so a type with no selected issue must be absent rather
        // than present with a zero.
        EXPECT_EQ(counts.byType, c.byType);
        EXPECT_EQ(counts.byPriority, c.byPriority);
    }
}

// Many issues about other objects, so that the object index is read rather
// than the whole storage walked; the query must follow every kind of change.
TEST(StorageObjectQueryTest, FollowsEveryKindOfChange) {
    const kyr::test::AssertCapture asserts;
    Storage storage;
    // These name objects 1000 to 1199, clear of the objects 1 to 4 queried below, so they add bulk
    // without ever being part of an expected result.
    for (std::uint32_t n = 0; n < 200; ++n) {
        storage.addIssue(issue({.action = 9, .systemInstance = 9}, objects({1000 + n})));
    }
    // Compares the lookup with a full walk for each of the four objects, including those that no
    // issue names at that point. It checks that both agree, not which issues a change removed.
    const auto expectIndexedAsWalked = [&storage](const char* step) {
        SCOPED_TRACE(step);
        for (std::uint32_t object = 1; object <= 4; ++object) {
            Issues walked;
            for (const IssuePtr& stored : storage.getAllIssues()) {
                for (const auto& named : stored->associatedObjects) {
                    if (named.objectGuid == guid(object)) {
                        walked.push_back(stored);
                        // An issue naming the object twice, such as the one about 1, 2, 1, must
                        // still be listed once.
                        break;
                    }
                }
            }
            EXPECT_EQ(storage.getIssuesOfObject(kyr::test::object(object)), walked)
                << "object " << object;
        }
    };
    // Each step works on what the earlier ones left, so their order matters. Dropping object 2
    // from the issue about 2 and 3, for example, leaves it about 3 alone, the same value as the
    // last issue added in the first step.
    const std::vector<std::pair<const char*, std::function<void()>>> steps = {
        {"added, an object named twice",
         [&] {
             storage.addIssue(issue({.action = 1, .systemInstance = 1}, objects({1, 2, 1})));
             storage.addIssue(issue({.action = 1, .systemInstance = 2}, objects({2, 3})));
             storage.addIssue(issue({.action = 2, .systemInstance = 1}, objects({3})));
             storage.addIssue(issue({.action = 2, .systemInstance = 2}, objects({4, 1})));
             storage.addIssue(issue({.action = 1, .systemInstance = 2}, objects({3})));
         }},
        {"shortened, with a collision",
         [&] { storage.removeIssuesFromObject(kyr::test::object(2), std::nullopt); }},
        {"shortened within one action",
         [&] { storage.removeIssuesFromObject(kyr::test::object(1), guid(1)); }},
        {"by value",
         [&] {
             storage.removeIssueInstances(
                 {issue({.action = 2, .systemInstance = 1}, objects({3}))});
         }},
        {"by category and objects",
         [&] {
             storage.removeIssue(kyr::test::category({.action = 2, .systemInstance = 2}),
                                 objects({4, 1}));
         }},
        {"by system instance, in a batch",
         [&] {
             // Added before the batch opens and under system instance 3, so that removing system
             // instance 1 passes it by and it is still there for the run of action 3 in the next
             // step.
             storage.addIssue(issue({.action = 3, .systemInstance = 3}, objects({4, 2})));
             storage.removeSeveralIssuesStart();
             storage.removeIssuesFromSystemInstance(guid(1));
             storage.removeSeveralIssuesStop();
         }},
        {"by a run's stop",
         [&] {
             storage.actionStart({guid(3), {}, false});
             storage.actionStop(guid(3));
         }},
        {"everything", [&] { storage.removeAllIssues(); }},
    };
    for (const auto& [name, change] : steps) {
        change();
        expectIndexedAsWalked(name);
    }
}

// Objects leave and new ones come, again and again, while the number named
// stays about the same: the index passes and reuses the slots of the objects
// that left, and is built anew when they pile up. An object that left and
// comes back is one more such case.
TEST(StorageObjectQueryTest, FindsObjectsThroughLongChurn) {
    const kyr::test::AssertCapture asserts;
    Storage storage;
    constexpr std::uint32_t kLive = 64;
    constexpr std::uint32_t kRounds = 3000;
    std::map<std::uint32_t, std::size_t> named;  // object: issues naming it
    const auto add = [&](std::uint32_t object, const char* text) {
        // The issues share one category and differ only in object and text. The model is updated
        // in the same place, so the two cannot drift apart on an add; removals have to erase from
        // it separately.
        storage.addIssue(issue({.action = 1, .systemInstance = 1}, objects({object}), text));
        ++named[object];
    };
    const auto expectFound = [&](std::uint32_t round) {
        SCOPED_TRACE(round);
        // Starts at object 1 and so also asks for the objects that have left, which must yield
        // nothing. The upper bound is the newest object added so far.
        for (std::uint32_t object = 1; object <= round + kLive; ++object) {
            const Issues found = storage.getIssuesOfObject(kyr::test::object(object));
            const auto model = named.find(object);
            ASSERT_EQ(found.size(), model == named.end() ? 0 : model->second) << object;
            for (const IssuePtr& stored : found) {
                // Looking at the first object is enough, because add gives each issue exactly one.
                ASSERT_EQ(stored->associatedObjects.front().objectGuid, guid(object));
            }
        }
    };
    for (std::uint32_t object = 1; object <= kLive; ++object) {
        add(object, "a");
    }
    // Moves a window of 64 objects along by one: round 1 drops object 1 and adds 65, so objects 2
    // to 65 remain.
    for (std::uint32_t round = 1; round <= kRounds; ++round) {
        storage.removeIssuesFromObject(kyr::test::object(round), std::nullopt);
        named.erase(round);
        add(round + kLive, "a");
        if (round % 7 == 0) {
            // Back at once, twice over, and gone again a little later.
            add(round, "a");
            // The different text makes this a second issue of the same object instead of a repeat,
            // so the model expects two.
            add(round, "b");
        }
        // Takes back the object that returned three rounds earlier: 7 comes back in round 7 and
        // leaves in round 10. Round 3 is excluded because it would refer to object 0, which was
        // never added.
        if (round % 7 == 3 && round > 3) {
            storage.removeIssuesFromObject(kyr::test::object(round - 3), std::nullopt);
            named.erase(round - 3);
        }
        // A full check asks for all objects so far, so it runs only now and then. Some checks meet
        // a returned object: in round 750, object 749 still has its two issues.
        if (round % 250 == 0) {
            expectFound(round);
        }
    }
    expectFound(kRounds);
}

}  // namespace
