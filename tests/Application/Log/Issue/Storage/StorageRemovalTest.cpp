/*
 * Fills an issue storage, removes from it in one way after another, and checks what is left and
 * what a recording listener was told. The records read back are shared pointers, so comparing
 * lists of them checks identity: a survivor must be the same object, not an equal copy. The first
 * tests remove whole issues by predicate, by value or all at once. The next strike a model object
 * from the issues' object lists, which can move an issue, make it meet an equivalent, or remove
 * it. The last cover the separate announcement of shortened issues, which a listener has to ask
 * for.
 */
#include "Application/Log/Issue/Storage/Storage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Support/AssertCapture.h"
#include "Support/IssueBuilders.h"
#include "Support/RecordingStorageListener.h"
#include "Support/StorageFixture.h"

namespace {

using kyr::log::issue::Category;
using kyr::log::issue::IssueInstance;
using kyr::log::issue::ObjectIdentifier;
using kyr::log::issue::Storage;
using kyr::test::CategoryFields;
using kyr::test::guid;
using kyr::test::issue;
using kyr::test::object;
using kyr::test::objects;
using Kind = kyr::test::StorageEvent::Kind;
using IssuePtr = std::shared_ptr<IssueInstance>;
using Issues = std::vector<IssuePtr>;

// Comparing neighbours with a strict less-than also rules out two equivalent issues side by side.
// A list of none or one passes, as the loop starts at 1.
void expectStrictlyOrdered(const Issues& all) {
    for (std::size_t i = 1; i < all.size(); ++i) {
        EXPECT_TRUE(*all[i - 1] < *all[i]) << "positions " << i - 1 << " and " << i;
    }
}

/// An object identifier whose remainder is marked, to tell equal objects apart.
ObjectIdentifier marked(std::uint32_t n, std::uint8_t mark) {
    ObjectIdentifier id = object(n);
    // The objectGuid stays that of object(n), so the result still equals object(n); tests that
    // care about the mark have to look at the remainder itself.
    id.remainder[0] = mark;
    return id;
}

// --- removals by predicate, by value and of everything ---------------------------

// System types are 11 and 12, system instances 21 and 22, so that no Guid of
// one field matches another field by accident. Listed in set order.
const CategoryFields kFirst{.systemType = 11, .action = 1, .systemInstance = 21, .category = 1};
const CategoryFields kSecond{.systemType = 11, .action = 1, .systemInstance = 22, .category = 1};
// Type 3 is set here so that rows can ask for the same category with type 0 and show that the type
// plays no part in the match.
const CategoryFields kThird{
    .systemType = 12, .action = 1, .systemInstance = 21, .category = 1, .type = 3};
const CategoryFields kFourth{.systemType = 11, .action = 2, .systemInstance = 21, .category = 2};
// The auxiliary Guid is what one row changes to 0 to get a category that differs from this one in
// that field alone.
const CategoryFields kFifth{
    .systemType = 11, .action = 2, .systemInstance = 22, .auxiliary = 1, .category = 1};

// The positions in this list are the indexes that the rows name as removed, so inserting or
// reordering an entry means renumbering the rows. kThird appears twice, with [1] and [2, 1], so
// that removal by category takes two issues and removal by category and objects takes one.
std::vector<IssueInstance> tableIssues() {
    return {
        issue(kFirst, objects({1})), issue(kSecond, objects({1, 2})),
        issue(kThird, objects({1})), issue(kThird, objects({2, 1})),
        issue(kFourth, {}),          issue(kFifth, objects({2})),
    };
}

// Changes a copy in three fields that must not count when an issue is looked up by value. If one
// of them did, the row that passes values[5] through here would no longer remove issue 5.
IssueInstance withReadFlagAndTime(IssueInstance value) {
    value.isRead = true;
    value.timeStamp = kyr::datetime::DateTime(77.0);
    value.message.callbacks = {{"other", {}}};
    return value;
}

IssueInstance withoutCategory() {
    IssueInstance value = issue({}, {});
    value.category.reset();
    return value;
}

// The fields come in by value, so setting the type leaves the shared constants as they are.
Category typed(CategoryFields fields, std::int32_t type) {
    fields.type = type;
    return kyr::test::category(fields);
}

TEST(StorageRemovalTest, EachRemovalTakesOutExactlyItsIssues) {
    const std::vector<IssueInstance> values = tableIssues();
    struct Row {
        const char* why;
        std::function<void(Storage&)> remove;
        std::vector<std::size_t> removed;  // in announcement order
    };
    // Each row runs against a fresh storage holding all six issues. In the first row, action 1
    // with system instance 21 fits issues 0, 2 and 3; issue 1 has instance 22, and issues 4 and 5
    // have action 2.
    const std::vector<Row> rows = {
        {"action and system instance",
         [](Storage& s) { s.removeIssuesFromActionAndSystem(guid(1), guid(21)); },
         {0, 2, 3}},
        {"action and system: the system type does not count",
         [](Storage& s) { s.removeIssuesFromActionAndSystem(guid(1), guid(12)); },
         {}},
        {"action and system: both must match",
         [](Storage& s) { s.removeIssuesFromActionAndSystem(guid(2), guid(22)); },
         {5}},
        {"system instance",
         [](Storage& s) { s.removeIssuesFromSystemInstance(guid(21)); },
         {0, 2, 3, 4}},
        {"system instance: the system type does not count",
         [](Storage& s) { s.removeIssuesFromSystemInstance(guid(11)); },
         {}},
        {"category, type not compared",
         [](Storage& s) { s.removeIssuesFromCategory(typed(kThird, 0)); },
         {2, 3}},
        {"category: every Guid counts, the auxiliary one too",
         [](Storage& s) {
             CategoryFields fields = kFifth;
             fields.auxiliary = 0;
             s.removeIssuesFromCategory(kyr::test::category(fields));
         },
         {}},
        {"category and objects",
         [](Storage& s) {
             // Issues 2 and 3 share this category, so the object list decides: [2, 1] is issue 3,
             // while [1] is issue 2 and stays.
             s.removeIssue(typed(kThird, 0), objects({2, 1}));
         },
         {3}},
        {"category and objects: another order is kept",
         [](Storage& s) {
             s.removeIssue(typed(kThird, 3), objects({1, 2}));
         },
         {}},
        {"category and objects: a stored issue with one object more is kept",
         [](Storage& s) { s.removeIssue(kyr::test::category(kSecond), objects({1})); },
         {}},
        {"category and an empty object list",
         [](Storage& s) { s.removeIssue(kyr::test::category(kFourth), {}); },
         {4}},
        {"by value, read flag, time stamp and callbacks not compared, in the given order",
         [&values](Storage& s) {
             // Issue 5 is named before issue 0, against the set order, so the expected {5, 0}
             // shows that the announcement follows the argument.
             s.removeIssueInstances({withReadFlagAndTime(values[5]), values[0]});
         },
         {5, 0}},
        {"by value: a value given twice removes one issue",
         [&values](Storage& s) {
             s.removeIssueInstances({values[1], values[1]});
         },
         {1}},
        {"by value: a value without a category is skipped",
         [&values](Storage& s) {
             s.removeIssueInstances({withoutCategory(), values[2]});
         },
         {2}},
        {"by value: another priority matches nothing",
         [](Storage& s) { s.removeIssueInstances({issue(kFirst, objects({1}), "text", 1, 3)}); },
         {}},
        {"everything, in set order", [](Storage& s) { s.removeAllIssues(); }, {0, 1, 2, 3, 4, 5}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        // Declared ahead of the storage, so it is destroyed after it and still captures while the
        // storage is being torn down.
        kyr::test::AssertCapture asserts;
        Storage storage;
        for (const IssueInstance& value : values) {
            storage.addIssue(value);
        }
        // Holding the records here keeps them alive after the removal, so that the removed ones
        // can still be compared and inspected below.
        const Issues records = storage.getAllIssues();
        ASSERT_EQ(records.size(), values.size());
        for (std::size_t i = 0; i < values.size(); ++i) {
            // The indexes in the rows mean something only while this holds, so a mismatch ends the
            // test instead of failing in every row.
            ASSERT_EQ(*records[i], values[i]) << "the table lists the issues in set order";
        }
        // Registered after the filling, so that the additions do not show up among its events.
        auto listener = std::make_shared<kyr::test::RecordingStorageListener>();
        EXPECT_TRUE(storage.registerListener(listener));

        row.remove(storage);

        Issues expectedRemoved;
        Issues expectedLeft;
        // Keeps the order of the row, which is the announcement order; the survivors below are
        // collected in set order instead.
        for (const std::size_t index : row.removed) {
            expectedRemoved.push_back(records[index]);
        }
        for (std::size_t i = 0; i < records.size(); ++i) {
            if (std::find(row.removed.begin(), row.removed.end(), i) == row.removed.end()) {
                expectedLeft.push_back(records[i]);
            }
        }
        EXPECT_EQ(storage.getAllIssues(), expectedLeft);
        if (expectedRemoved.empty()) {
            EXPECT_TRUE(listener->events().empty());
        } else {
            // However many issues a call removes, they come in a single event. The assertion on
            // the size has to precede front(), which needs a non-empty list.
            ASSERT_EQ(listener->events().size(), 1U);
            EXPECT_EQ(listener->events().front().kind, Kind::IssuesRemoved);
            EXPECT_EQ(listener->events().front().issues, expectedRemoved);
        }
        // Covers the removed records too: taking a whole issue out must not alter its object list.
        for (std::size_t i = 0; i < records.size(); ++i) {
            EXPECT_EQ(records[i]->associatedObjects, values[i].associatedObjects);
        }
        // The listener is destroyed before the storage, being declared later, so it is
        // unregistered first: a listener that dies while registered gets reported.
        storage.unregisterListener(listener);
    }
}

TEST(StorageRemovalTest, RemovingEverythingFromAnEmptyStorageSendsNothing) {
    Storage storage;
    auto listener = std::make_shared<kyr::test::RecordingStorageListener>();
    EXPECT_TRUE(storage.registerListener(listener));
    storage.removeAllIssues();
    EXPECT_TRUE(listener->events().empty());
}

// --- removal by model object --------------------------------------------------------

TEST(StorageRemoveFromObjectTest, StrikesTheFirstEntryOfTheObjectOnly) {
    // An after that holds an empty list differs from one that holds nothing: in the first case the
    // issue stays with no objects, in the second it has to be gone.
    struct Row {
        const char* why;
        std::vector<ObjectIdentifier> before;
        std::uint32_t object;
        std::optional<std::vector<ObjectIdentifier>> after;  // empty: the issue is removed
    };
    const std::vector<Row> rows = {
        {"the other object stays", objects({1, 2}), 1, objects({2})},
        {"the entries behind move up in order", objects({1, 2, 3}), 2, objects({1, 3})},
        {"of a repeated object the first entry goes",
         {marked(1, 1), marked(1, 2)},
         1,
         std::vector<ObjectIdentifier>{marked(1, 2)}},
        {"an empty list is not touched", {}, 1, std::vector<ObjectIdentifier>{}},
        {"a list without the object is not touched", objects({2, 3}), 1, objects({2, 3})},
        {"the only object: the issue goes", objects({1}), 1, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        Storage storage;
        auto listener = std::make_shared<kyr::test::RecordingStorageListener>();
        kyr::test::AssertCapture asserts;
        storage.addIssue(issue({.action = 1}, row.before));
        const IssuePtr record = storage.getAllIssues().front();
        EXPECT_TRUE(storage.registerListener(listener));

        // Only the objectGuid is compared, not the remainder.
        storage.removeIssuesFromObject(marked(row.object, 9), std::nullopt);

        // The record pointer is checked as well as the list, so shortening has to change the
        // stored issue in place. No event is expected here because this listener has not asked for
        // announcements of changed objects.
        if (row.after) {
            EXPECT_EQ(storage.getAllIssues(), Issues{record});
            ASSERT_EQ(record->associatedObjects.size(), row.after->size());
            // Guid and remainder are compared one by one, since comparing whole objects would not
            // notice which of two entries with the same Guid was struck.
            for (std::size_t i = 0; i < row.after->size(); ++i) {
                EXPECT_EQ(record->associatedObjects[i].objectGuid, (*row.after)[i].objectGuid);
                EXPECT_EQ(record->associatedObjects[i].remainder, (*row.after)[i].remainder);
            }
            EXPECT_TRUE(listener->events().empty());
        } else {
            EXPECT_TRUE(storage.getAllIssues().empty());
            EXPECT_EQ(listener->removed(), Issues{record});
            EXPECT_EQ(listener->events().size(), 1U);
        }
        storage.unregisterListener(listener);
    }
}

class StorageObjectTest : public kyr::test::StorageFixture {};

TEST_F(StorageObjectTest, AShortenedIssueTakesItsNewPlaceAsTheSameRecord) {
    // Striking object 1 turns [1, 3] into [3], which sorts behind [2], so the two records swap
    // places.
    const Issues records = fill({issue({}, objects({1, 3})), issue({}, objects({2}))});
    const IssuePtr shortened = records[0];

    storage.removeIssuesFromObject(object(1), std::nullopt);
    EXPECT_EQ(storage.getAllIssues(), (Issues{records[1], shortened}));
    EXPECT_EQ(shortened->associatedObjects, objects({3}));
    EXPECT_TRUE(listener->events().empty());

    // Findable under its new list.
    storage.removeIssue(kyr::test::category({}), objects({3}));
    // The lookup finds the record only if the storage has put it where [3] belongs; one left at
    // its old place could be missed.
    EXPECT_EQ(listener->removed(), Issues{shortened});
    EXPECT_EQ(storage.getAllIssues(), Issues{records[1]});
}

TEST_F(StorageObjectTest, AGivenActionLeavesOtherActionsAlone) {
    const Issues records =
        fill({issue({.action = 1}, objects({1, 2})), issue({.action = 2}, objects({1, 2})),
              issue({.action = 2}, objects({1})), issue({.action = 1}, objects({1}))});
    // Of the two issues of action 2, [1, 2] becomes [2] and [1] goes. The issues of action 1 hold
    // the same lists and must come through unchanged.
    storage.removeIssuesFromObject(object(1), guid(2));

    EXPECT_EQ(records[0]->associatedObjects, objects({1, 2}));
    EXPECT_EQ(records[1]->associatedObjects, objects({2}));
    EXPECT_EQ(listener->removed(), Issues{records[2]});
    const Issues all = storage.getAllIssues();
    EXPECT_EQ(all.size(), 3U);
    EXPECT_NE(std::find(all.begin(), all.end(), records[3]), all.end());
    expectStrictlyOrdered(all);
}

// A shortened issue that meets its equivalent leaves; the one in place stays.
// The leaving ones are announced behind the issues whose only object went.
TEST_F(StorageObjectTest, AShortenedIssueThatMeetsAStoredEquivalentLeaves) {
    const Issues records = fill({
        issue({.category = 1}, objects({1, 2})),  // shortens to [2]
        issue({.category = 1}, objects({2})),     // in place, walked later
        issue({.category = 2}, objects({3})),     // in place, walked earlier
        issue({.category = 2}, objects({3, 1})),  // shortens to [3]
        issue({.category = 3}, objects({1})),     // only object, walked last
    });
    // Which issue is walked earlier or later depends on the set order, so the notes in the list
    // above hold only if the storage agrees with it.
    ASSERT_EQ(storage.getAllIssues(), records);

    storage.removeIssuesFromObject(object(1), std::nullopt);

    ASSERT_EQ(listener->events().size(), 1U);
    // Issue 4 is walked last yet announced first, because its only object went. Issues 0 and 3
    // follow in walk order, having met [2] and [3].
    EXPECT_EQ(listener->events().front().issues, (Issues{records[4], records[0], records[3]}));
    EXPECT_EQ(storage.getAllIssues(), (Issues{records[1], records[2]}));
    EXPECT_EQ(records[1]->associatedObjects, objects({2}));
    EXPECT_EQ(records[2]->associatedObjects, objects({3}));
}

TEST_F(StorageObjectTest, OfTwoShortenedEquivalentsTheOneWalkedFirstStays) {
    const Issues records = fill({
        issue({.category = 1}, objects({1, 2})),
        issue({.category = 1}, objects({2, 1})),
        issue({.category = 2}, objects({1, 3})),
        issue({.category = 2}, objects({3, 1})),
    });
    ASSERT_EQ(storage.getAllIssues(), records);

    storage.removeIssuesFromObject(object(1), std::nullopt);

    // In category 1 both [1, 2] and [2, 1] become [2], and in category 2 both lists become [3];
    // the second of each pair finds its place taken.
    EXPECT_EQ(listener->removed(), (Issues{records[1], records[3]}));
    EXPECT_EQ(storage.getAllIssues(), (Issues{records[0], records[2]}));
    EXPECT_EQ(records[0]->associatedObjects, objects({2}));
    EXPECT_EQ(records[2]->associatedObjects, objects({3}));
}

// Both issues move behind the other; each loses one entry, as the walk visits
// every issue once, wherever its new list puts it.
TEST_F(StorageObjectTest, EveryIssueIsVisitedOnce) {
    // [1, 1, 2] becomes [1, 2], which sorts behind [1, 1, 3]. A walk that simply went on through
    // the reordered set would come to it again and strike the second 1 too, leaving [2].
    const Issues records =
        fill({issue({}, {marked(1, 1), marked(1, 2), object(2)}), issue({}, objects({1, 1, 3}))});
    ASSERT_EQ(storage.getAllIssues(), records);
    storage.removeIssuesFromObject(object(1), std::nullopt);
    EXPECT_EQ(records[0]->associatedObjects, objects({1, 2}));
    // Mark 2 remains, so it was the first of the two entries that went.
    EXPECT_EQ(records[0]->associatedObjects[0].remainder[0], 2);
    EXPECT_EQ(records[1]->associatedObjects, objects({1, 3}));
    EXPECT_EQ(storage.getAllIssues(), records);
    EXPECT_TRUE(listener->events().empty());
}

// [A] goes as A was its only object, and [A, A] keeps [A]: the two do not
// collide, since the first has left before the second takes its place.
TEST_F(StorageObjectTest, AnIssueRemovedInTheSameWalkLeavesItsPlaceFree) {
    const Issues records = fill({issue({}, objects({1})), issue({}, objects({1, 1}))});
    // If the place of [1] were still taken when [1, 1] shrinks to [1], the second issue would
    // leave as well and the storage would end up empty.
    storage.removeIssuesFromObject(object(1), std::nullopt);
    EXPECT_EQ(listener->removed(), Issues{records[0]});
    EXPECT_EQ(storage.getAllIssues(), Issues{records[1]});
    EXPECT_EQ(records[1]->associatedObjects, objects({1}));
}

TEST_F(StorageObjectTest, InsideABatchTheAnnouncementWaits) {
    const Issues records =
        fill({issue({}, objects({1})), issue({}, objects({1, 2})), issue({}, objects({2}))});
    // Between start and stop the storage itself changes at once; only the removal event is held
    // back. Here [1] loses its only object and [1, 2] shrinks to [2], which is already stored, so
    // both leave.
    storage.removeSeveralIssuesStart();
    storage.removeIssuesFromObject(object(1), std::nullopt);
    EXPECT_TRUE(listener->events().empty());
    EXPECT_EQ(storage.getAllIssues(), Issues{records[2]});
    storage.removeSeveralIssuesStop();
    EXPECT_EQ(listener->removed(), (Issues{records[0], records[1]}));
}

// --- the announcement of shortened issues -------------------------------------------

class StorageObjectsChangedTest : public kyr::test::StorageFixture {
protected:
    // Without this call the listener records removals but no changes of objects, as the plain
    // listener in the next test shows.
    StorageObjectsChangedTest() { listener->recordObjectsChanged(); }
};

// What stays of the shortened issues is announced once, in its new order and
// after the removal; a listener that does not take the announcement, and a
// listener that died, make no difference to the rest.
TEST_F(StorageObjectsChangedTest, ShortenedIssuesAreAnnouncedOnceInTheirNewOrder) {
    const Issues records = fill({
        issue({}, objects({1})),     // its only object: removed
        issue({}, objects({1, 5})),  // shortens to [5]
        issue({}, objects({2, 1})),  // shortens to [2], now ahead of [5]
        issue({}, objects({3})),     // in place
        issue({}, objects({3, 1})),  // shortens to [3] and meets it: removed
    });
    ASSERT_EQ(storage.getAllIssues(), records);
    const auto plain = std::make_shared<kyr::test::RecordingStorageListener>();
    EXPECT_TRUE(storage.registerListener(plain));
    // The storage does not keep its listeners alive: this one has no other owner and is gone when
    // the statement ends.
    EXPECT_TRUE(storage.registerListener(std::make_shared<kyr::test::RecordingStorageListener>()));

    storage.removeIssuesFromObject(object(1), std::nullopt);

    ASSERT_EQ(listener->events().size(), 2U);
    EXPECT_EQ(listener->events()[0].kind, Kind::IssuesRemoved);
    EXPECT_EQ(listener->events()[0].issues, (Issues{records[0], records[4]}));
    EXPECT_EQ(listener->events()[1].kind, Kind::IssuesObjectsChanged);
    // Issue 1 was ahead of issue 2 before, but [2] sorts before [5]. Issue 4 is missing since it
    // left on meeting [3], and is in the removal event instead.
    EXPECT_EQ(listener->events()[1].issues, (Issues{records[2], records[1]}));
    EXPECT_EQ(storage.getAllIssues(), (Issues{records[2], records[3], records[1]}));
    ASSERT_EQ(plain->events().size(), 1U);
    EXPECT_EQ(plain->events()[0].issues, listener->events()[0].issues);
    // The dead listener is reported by the removal alone.
    EXPECT_EQ(asserts.descriptions(),
              std::vector<std::string>{"Listener got deleted without unregistering first"});
}

TEST_F(StorageObjectsChangedTest, NothingIsAnnouncedWhenNothingStoredWasShortened) {
    struct Row {
        const char* why;
        std::vector<IssueInstance> stored;
        std::optional<std::uint32_t> action;
    };
    // The two issues with the single object 1 differ in their text, so both are stored and both
    // go. In the last row the issue belongs to action 2 while action 3 is asked for, so its list
    // stays whole.
    const std::vector<Row> rows = {
        {"no issue names the object", {issue({}, objects({2, 3}))}, std::nullopt},
        {"the object was the only one",
         {issue({}, objects({1})), issue({}, objects({1}), "b")},
         std::nullopt},
        {"the shortened issue met its equivalent",
         {issue({}, objects({2})), issue({}, objects({2, 1}))},
         std::nullopt},
        {"another action's issue", {issue({.action = 2}, objects({1, 2}))}, 3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        // Clears what the previous row left. The removal events this may record do no harm, as
        // only the changes of objects are counted below.
        storage.removeAllIssues();
        fill(row.stored);
        storage.removeIssuesFromObject(
            object(1), row.action ? std::optional<kyr::Guid>(guid(*row.action)) : std::nullopt);
        EXPECT_EQ(listener->count(Kind::IssuesObjectsChanged), 0U);
    }
}

TEST_F(StorageObjectsChangedTest, InsideABatchItIsSentAtOnce) {
    const Issues records = fill({issue({}, objects({1})), issue({}, objects({1, 2}))});
    storage.removeSeveralIssuesStart();
    storage.removeIssuesFromObject(object(1), std::nullopt);
    // Outside a batch the removal is announced before the change; inside one the order turns
    // round, because the removal of issue 0 waits for the stop while the change to issue 1 does
    // not.
    ASSERT_EQ(listener->events().size(), 1U);
    EXPECT_EQ(listener->events()[0].kind, Kind::IssuesObjectsChanged);
    EXPECT_EQ(listener->events()[0].issues, Issues{records[1]});
    storage.removeSeveralIssuesStop();
    ASSERT_EQ(listener->events().size(), 2U);
    EXPECT_EQ(listener->events()[1].kind, Kind::IssuesRemoved);
    EXPECT_EQ(listener->events()[1].issues, Issues{records[0]});
}

}  // namespace
