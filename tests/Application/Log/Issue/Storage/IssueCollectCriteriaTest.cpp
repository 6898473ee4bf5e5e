/*
 * Checks which categories a set of criteria lets through. Each test fills some fields of an
 * IssueCollectCriteria, asks isEmpty() and isSatisfiedBy(), and compares the answers with those
 * expected. A field left unset must not restrict anything, while the fields that are set must all
 * match at once. The tests share no state, since each builds its own criteria and categories.
 */
#include "Application/Log/Issue/Storage/IssueCollectCriteria.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

#include "Support/IssueBuilders.h"

namespace {

using kyr::log::issue::Category;
using kyr::log::issue::IssueCollectCriteria;
using kyr::test::guid;
using Type = kyr::log::issue::Category::Type;

TEST(IssueCollectCriteriaTest, AsConstructedItAcceptsEveryCategory) {
    const IssueCollectCriteria criteria;
    EXPECT_TRUE(criteria.isEmpty());
    EXPECT_TRUE(criteria.isSatisfiedBy(Category()));
    // The numbers follow the field order spelled out in the next test, so -9 is the type: with no
    // types asked for, even such a value must pass.
    EXPECT_TRUE(criteria.isSatisfiedBy(kyr::test::category({1, 2, 3, 4, 5, -9})));
}

// Each Guid field is matched against the category's Guid of the same name,
// never against another field that holds the value asked for.
TEST(IssueCollectCriteriaTest, EachFieldAloneAndTogether) {
    // Five different Guid numbers, so that a criterion compared with the wrong field cannot match
    // by accident.
    const Category tested = kyr::test::category({.systemType = 11,
                                                 .action = 12,
                                                 .systemInstance = 13,
                                                 .auxiliary = 14,
                                                 .category = 15,
                                                 .type = 2});
    // Differs from the action's Guid in its last byte only, so a comparison that stops early would
    // wrongly accept it.
    kyr::Guid nearlyTheAction = guid(12);
    nearlyTheAction.Data4[7] = 1;

    const auto setEverything = [](IssueCollectCriteria& c) {
        c.types = {Type::Warning};
        c.actionGuid = guid(12);
        c.systemTypeGuid = guid(11);
        c.systemInstanceGuid = guid(13);
        c.auxiliaryGuid = guid(14);
        c.categoryGuid = guid(15);
    };

    struct Row {
        const char* why;
        // Applied to newly constructed criteria; whatever it leaves alone stays unset.
        std::function<void(IssueCollectCriteria&)> set;
        bool satisfied;
    };
    const std::vector<Row> rows = {
        {"its type", [](auto& c) { c.types = {Type::Warning}; }, true},
        {"a set with its type",
         [](auto& c) {
             // One matching member is enough: the types in the set are alternatives, unlike the
             // fields, which must all match.
             c.types = {Type::Error, Type::Warning};
         },
         true},
        {"a set without its type",
         [](auto& c) {
             c.types = {Type::Error, Type::Information};
         },
         false},
        {"an unnamed type", [](auto& c) { c.types = {static_cast<Type>(-7)}; }, false},
        {"action", [](auto& c) { c.actionGuid = guid(12); }, true},
        {"action: the system type's value", [](auto& c) { c.actionGuid = guid(11); }, false},
        {"action: one byte off", [&](auto& c) { c.actionGuid = nearlyTheAction; }, false},
        {"system type", [](auto& c) { c.systemTypeGuid = guid(11); }, true},
        {"system type: the system instance's value", [](auto& c) { c.systemTypeGuid = guid(13); },
         false},
        {"system instance", [](auto& c) { c.systemInstanceGuid = guid(13); }, true},
        {"system instance: the system type's value",
         [](auto& c) { c.systemInstanceGuid = guid(11); }, false},
        {"auxiliary", [](auto& c) { c.auxiliaryGuid = guid(14); }, true},
        {"auxiliary: the category's value", [](auto& c) { c.auxiliaryGuid = guid(15); }, false},
        {"category", [](auto& c) { c.categoryGuid = guid(15); }, true},
        {"category: the auxiliary value", [](auto& c) { c.categoryGuid = guid(14); }, false},
        {"everything", setEverything, true},
        {"every Guid, but another type",
         [&](auto& c) {
             // The full match comes first and one field is then overwritten; in the reverse order
             // setEverything would restore the matching type and the row would be satisfied.
             setEverything(c);
             c.types = {Type::Error};
         },
         false},
        {"everything but the category Guid",
         [&](auto& c) {
             setEverything(c);
             c.categoryGuid = guid(16);
         },
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        // Built anew for each row, or fields set by earlier rows would still restrict later ones.
        IssueCollectCriteria criteria;
        row.set(criteria);
        EXPECT_EQ(criteria.isSatisfiedBy(tested), row.satisfied);
        EXPECT_FALSE(criteria.isEmpty()) << "every row asks for something";
    }
}

// A field that holds a value counts, whatever the value: a criterion for the
// nil Guid selects the categories whose Guid is nil, not every category.
TEST(IssueCollectCriteriaTest, AFieldHoldingTheNilGuidIsNotEmpty) {
    // Pointers to members let one loop body set each Guid field in turn, alone.
    const std::vector<std::optional<kyr::Guid> IssueCollectCriteria::*> fields = {
        &IssueCollectCriteria::actionGuid, &IssueCollectCriteria::systemTypeGuid,
        &IssueCollectCriteria::systemInstanceGuid, &IssueCollectCriteria::auxiliaryGuid,
        &IssueCollectCriteria::categoryGuid};
    for (const auto field : fields) {
        IssueCollectCriteria criteria;
        criteria.*field = kyr::Guid{};
        EXPECT_FALSE(criteria.isEmpty());
        // Guids 1 to 5 differ from the nil Guid, so a nil criterion mistaken for an unset one
        // would show up here as a match.
        EXPECT_FALSE(criteria.isSatisfiedBy(kyr::test::category({1, 2, 3, 4, 5, 0})));
    }
}

}  // namespace
