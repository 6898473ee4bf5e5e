/*
 * Checks the function that copies an issue while installed hooks may replace the category's Guid,
 * its type and the priority. The tests build an issue with source(), pass it through classify()
 * and compare the copy with the original, which must stay as it was. Hooks are installed as strict
 * mocks, so a question that a test does not expect makes it fail. A Clock created before the call
 * shows that the copy got a new time stamp.
 */
#include "Application/Log/Issue/Broadcaster/HelperFunctions_OverriddenMessageProperties.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

#include "Support/IssueBuilders.h"
#include "Support/RoutingFixture.h"
#include "Support/RoutingMocks.h"

namespace {

using kyr::datetime::DateTime;
using kyr::log::issue::Category;
using kyr::log::issue::IssueInstance;
using kyr::log::issue::Priority;
using kyr::test::guid;
using kyr::test::InstanceClassificationMock;
using kyr::test::TypeClassificationMock;
using ::testing::Return;
using ::testing::StrictMock;

// These three repeat numbers that source() passes to the builder: 9 for the message Guid, 5 and 6
// as the last two of the six category values. Change them together, or the expectations on the
// hooks no longer match.
constexpr kyr::Guid kMessageGuid = guid(9);
constexpr kyr::Guid kCategoryGuid = guid(5);
constexpr auto kSourceType = static_cast<Category::Type>(6);

class HelperFunctions_OverriddenMessagePropertiesTest : public kyr::test::RoutingFixture {
protected:
    static IssueInstance classify(const IssueInstance& source) {
        return kyr::log::issue::HelperFunctions_OverriddenMessageProperties::
            getIssueInstanceIncludingOverriddenProperties(source);
    }

    // An issue with every field set, read, and stamped long ago.
    IssueInstance source() {
        IssueInstance result =
            kyr::test::issue({1, 2, 3, 4, 5, 6}, kyr::test::objects({7, 8}), "text", 9, 1);
        result.associatedObjects[0].remainder.fill(0xAB);
        // The callback captures the fixture, so neither the issue nor a copy may call it once the
        // test object is gone. Counting the calls shows that a copy carries a working function and
        // not just its name.
        result.message.callbacks = {{"open", [this] { ++callbackCalls; }}};
        result.message.extraFlag = true;
        // The flag and the old time stamp are what the copy must not take over: it has to be
        // unread and stamped with the current time.
        result.isRead = true;
        result.timeStamp = DateTime(4.5);
        return result;
    }

    int callbackCalls = 0;
};

// The copy's time stamp lies between two readings of the clock around the call.
class Clock {
public:
    // Takes the first reading on construction, so a Clock has to exist before the call it
    // measures.
    Clock() { before_.vSetNow(); }
    void expectStampedDuringCall(const IssueInstance& copy) {
        DateTime after;
        after.vSetNow();
        // Both bounds are inclusive, because two readings in quick succession may give the same
        // value.
        EXPECT_LE(before_.value(), copy.timeStamp.value());
        EXPECT_LE(copy.timeStamp.value(), after.value());
    }

private:
    DateTime before_;
};

TEST_F(HelperFunctions_OverriddenMessagePropertiesTest,
       WithoutHooksTheCopySharesTheCategoryUnreadAndFreshlyStamped) {
    const IssueInstance original = source();
    Clock clock;

    const IssueInstance copy = classify(original);

    clock.expectStampedDuringCall(copy);
    EXPECT_EQ(copy.category.get(), original.category.get());
    // One share for the original and one for the copy; the call keeps none for itself.
    EXPECT_EQ(original.category.use_count(), 2);
    EXPECT_FALSE(copy.isRead);
    // Holds although isRead and timeStamp differ between the two, so the comparison leaves both
    // out and they need checks of their own.
    EXPECT_EQ(copy, original);  // objects, text, message Guid, priority
    EXPECT_EQ(copy.associatedObjects[0].remainder, original.associatedObjects[0].remainder);
    EXPECT_TRUE(copy.message.extraFlag);
    ASSERT_EQ(copy.message.callbacks.size(), 1U);
    EXPECT_EQ(copy.message.callbacks[0].name, "open");
    copy.message.callbacks[0].callback();
    EXPECT_EQ(callbackCalls, 1);
    // The source is left as it was.
    EXPECT_TRUE(original.isRead);
    EXPECT_EQ(original.timeStamp.value(), 4.5);
}

TEST_F(HelperFunctions_OverriddenMessagePropertiesTest,
       OverridesOfCategoryGuidAndTypeInEveryOrder) {
    struct Row {
        const char* why;
        std::optional<kyr::Guid> messageGuidOverride;
        std::optional<Category::Type> typeOverride;
        kyr::Guid expectedCategoryGuid;
        Category::Type expectedType;
    };
    // Differs from the source's type 6, so an override that gets lost shows up in the type check.
    const auto overridingType = static_cast<Category::Type>(40);
    const Row rows[] = {
        {"no override: the source's category object", std::nullopt, std::nullopt, kCategoryGuid,
         kSourceType},
        {"type only", std::nullopt, overridingType, kCategoryGuid, overridingType},
        {"message Guid only", guid(50), std::nullopt, guid(50), kSourceType},
        {"both, the type asked with the overriding Guid", guid(50), overridingType, guid(50),
         overridingType},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        // Each row gets new mocks, so no expectation carries over from the row before.
        auto& instanceHook = installInstanceHook<StrictMock<InstanceClassificationMock>>();
        auto& typeHook = installTypeHook<StrictMock<TypeClassificationMock>>();
        EXPECT_CALL(instanceHook, getMessageGuidImpl(kMessageGuid))
            .WillOnce(Return(row.messageGuidOverride));
        // The type is asked after the message Guid, because that answer decides the argument:
        // guid(50) in the rows that override it, otherwise the source category's guid(5).
        EXPECT_CALL(typeHook, getTypeImpl(row.messageGuidOverride.value_or(kCategoryGuid)))
            .WillOnce(Return(row.typeOverride));
        EXPECT_CALL(instanceHook, getPriorityImpl(kMessageGuid)).WillOnce(Return(std::nullopt));
        const IssueInstance original = source();

        const IssueInstance copy = classify(original);

        // One override is enough to require a category object of the copy's own. In the "type
        // only" row the Guid stays guid(5) but the type becomes 40, so the pointers must differ;
        // with no override they must be equal.
        const bool overridden = row.messageGuidOverride || row.typeOverride;
        EXPECT_EQ(copy.category.get() == original.category.get(), !overridden);
        const Category& category = *copy.category;
        EXPECT_EQ(category.systemTypeGuid, guid(1));
        EXPECT_EQ(category.actionGuid, guid(2));
        EXPECT_EQ(category.systemInstanceGuid, guid(3));
        EXPECT_EQ(category.auxiliaryGuid, guid(4));
        EXPECT_EQ(category.categoryGuid, row.expectedCategoryGuid);
        EXPECT_EQ(category.type, row.expectedType);
        // The Guid that the hook returns goes into the category, while the message itself keeps
        // guid(9).
        EXPECT_EQ(copy.message.messageGuid, kMessageGuid);
        // The source holds its category by pointer, so an override written into that object would
        // also change the original.
        EXPECT_EQ(original.category->categoryGuid, kCategoryGuid);
        EXPECT_EQ(original.category->type, kSourceType);
    }
}

TEST_F(HelperFunctions_OverriddenMessagePropertiesTest,
       PriorityIsAskedWithTheSourcesMessageGuidAndChangesTheCopyOnly) {
    auto& instanceHook = installInstanceHook<StrictMock<InstanceClassificationMock>>();
    EXPECT_CALL(instanceHook, getMessageGuidImpl(kMessageGuid)).WillOnce(Return(guid(50)));
    // Asked with guid(9) although the hook has just answered guid(50): the override does not
    // affect the later question about priority.
    EXPECT_CALL(instanceHook, getPriorityImpl(kMessageGuid))
        .WillOnce(Return(static_cast<Priority>(-3)));
    const IssueInstance original = source();

    const IssueInstance copy = classify(original);

    EXPECT_EQ(copy.message.priority, static_cast<Priority>(-3));
    EXPECT_EQ(original.message.priority, static_cast<Priority>(1));
}

TEST_F(HelperFunctions_OverriddenMessagePropertiesTest,
       SourceWithoutCategoryIsReportedAndCopiedWithoutAskingAHook) {
    // Strict hooks without expectations: any question fails the test.
    installInstanceHook<StrictMock<InstanceClassificationMock>>();
    installTypeHook<StrictMock<TypeClassificationMock>>();
    IssueInstance original = source();
    original.category.reset();
    Clock clock;

    const IssueInstance copy = classify(original);

    // Stops the test here if there is no report, since the next line reads the first element.
    ASSERT_EQ(asserts.reports().size(), 1U);
    const auto& report = asserts.reports()[0];
    EXPECT_EQ(report.kind, 0);
    EXPECT_EQ(report.description, "Issue category object must always be set.");
    EXPECT_EQ(report.functionName,
              "kyr::log::issue::HelperFunctions_OverriddenMessageProperties::"
              "getIssueInstanceIncludingOverriddenProperties");
    EXPECT_EQ(report.sourceFile,
              "Application/Log/Issue/Broadcaster/HelperFunctions_OverriddenMessageProperties");
    // Tests only that a line is given, so that edits to the source file do not break the test.
    EXPECT_GT(report.line, 0);
    EXPECT_FALSE(copy.category);
    EXPECT_FALSE(copy.isRead);
    clock.expectStampedDuringCall(copy);
    // The report does not cut the copying short: apart from the category, the content still
    // arrives.
    EXPECT_EQ(copy.associatedObjects, original.associatedObjects);
    EXPECT_EQ(copy.message.text, original.message.text);
    EXPECT_EQ(copy.message.messageGuid, kMessageGuid);
    EXPECT_EQ(copy.message.priority, original.message.priority);

    // Emptied first, so that the last check speaks for the second call alone, which must give the
    // same result without a report.
    asserts.clear();
    kyr::assert::Assert::setEnabled(false);
    EXPECT_FALSE(classify(original).category);
    EXPECT_TRUE(asserts.reports().empty());
}

}  // namespace
