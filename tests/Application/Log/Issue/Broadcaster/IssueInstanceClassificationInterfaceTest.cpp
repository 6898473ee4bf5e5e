/*
 * Checks the hook that can refuse a message, change its priority or replace its Guid. Static
 * queries pass each question to the installed hook, or answer with defaults when there is none:
 * add the message and override nothing. Installing a hook hands over ownership and returns the
 * previous one. The last test calls hook objects directly, without installing them, to show that a
 * class derived from the defaults needs to override only what it changes.
 */
#include "Application/Log/Issue/Broadcaster/IssueInstanceClassificationInterface.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "Support/IssueBuilders.h"
#include "Support/RoutingFixture.h"
#include "Support/RoutingMocks.h"

namespace {

using kyr::log::issue::IssueInstanceClassificationInterface;
using kyr::log::issue::Priority;
using kyr::test::guid;
using kyr::test::InstanceClassificationMock;
using ::testing::Return;
using ::testing::StrictMock;

using Classification = IssueInstanceClassificationInterface;

class IssueInstanceClassificationInterfaceTest : public kyr::test::RoutingFixture {};

TEST_F(IssueInstanceClassificationInterfaceTest, WithoutHookTheQueriesGiveTheDefaults) {
    const kyr::Guid guids[] = {
        guid(0), guid(1), {0xFFFFFFFF, 0xFFFF, 0xFFFF, {0xFF, 0, 0, 0, 0, 0, 0, 1}}};
    for (const auto& messageGuid : guids) {
        // Data1 is enough to tell the three Guids apart in a failure message.
        SCOPED_TRACE(messageGuid.Data1);
        EXPECT_TRUE(Classification::boShouldBeAdded(messageGuid));
        EXPECT_EQ(Classification::getPriority(messageGuid), std::nullopt);
        EXPECT_EQ(Classification::getMessageGuid(messageGuid), std::nullopt);
    }
}

TEST_F(IssueInstanceClassificationInterfaceTest, QueriesAskTheHookEveryTimeAndPassItsAnswerOn) {
    auto& hook = installInstanceHook<StrictMock<InstanceClassificationMock>>();
    // The same Guid gets two different answers in turn, false and then true, so a remembered first
    // answer would fail the second query.
    EXPECT_CALL(hook, boShouldBeAddedImpl(guid(1))).WillOnce(Return(false)).WillOnce(Return(true));
    EXPECT_CALL(hook, getPriorityImpl(guid(2)))
        .WillOnce(Return(static_cast<Priority>(-7)))
        .WillOnce(Return(std::nullopt));
    EXPECT_CALL(hook, getMessageGuidImpl(guid(3)))
        .WillOnce(Return(guid(30)))
        .WillOnce(Return(std::nullopt));

    EXPECT_FALSE(Classification::boShouldBeAdded(guid(1)));
    EXPECT_TRUE(Classification::boShouldBeAdded(guid(1)));
    // The negative value comes back as the hook gave it, neither clamped nor taken for a missing
    // answer.
    EXPECT_EQ(Classification::getPriority(guid(2)), static_cast<Priority>(-7));
    EXPECT_EQ(Classification::getPriority(guid(2)), std::nullopt);
    EXPECT_EQ(Classification::getMessageGuid(guid(3)), guid(30));
    EXPECT_EQ(Classification::getMessageGuid(guid(3)), std::nullopt);
}

TEST_F(IssueInstanceClassificationInterfaceTest, SetHandsThePreviousHookBackAlive) {
    using MortalHook = StrictMock<kyr::test::Mortal<InstanceClassificationMock>>;
    auto first = std::make_unique<MortalHook>();
    MortalHook* const firstAddress = first.get();
    auto second = std::make_unique<MortalHook>();
    MortalHook* const secondAddress = second.get();

    // Null shows that no hook was installed before; the built-in defaults are not handed out as
    // one.
    EXPECT_EQ(Classification::issueInstanceClassificationInterfaceSet(std::move(first)), nullptr);
    auto previous = Classification::issueInstanceClassificationInterfaceSet(std::move(second));
    EXPECT_EQ(previous.get(), firstAddress);
    // Set just before the reset: a strict mock destroyed any earlier, for instance while being
    // replaced, would fail the test.
    EXPECT_CALL(*firstAddress, destroyed());
    previous.reset();

    previous = Classification::issueInstanceClassificationInterfaceSet(nullptr);
    EXPECT_EQ(previous.get(), secondAddress);
    // Defaults again: the strict hook would fail if it were asked.
    EXPECT_TRUE(Classification::boShouldBeAdded(guid(1)));
    EXPECT_EQ(Classification::getPriority(guid(1)), std::nullopt);
    // The hook now belongs to previous and is destroyed at the end of the test, when this
    // expectation is met.
    EXPECT_CALL(*secondAddress, destroyed());
}

// A hook with defaults: one that only hides one kind of message overrides
// that one operation.
class HidesOneMessage : public kyr::log::issue::IssueInstanceClassificationDefaults {
public:
    bool boShouldBeAddedImpl(const kyr::Guid& messageGuid) const override {
        return messageGuid != guid(7);
    }
};

TEST(IssueInstanceClassificationDefaultsTest, AHookOverridesOnlyWhatItChanges) {
    const HidesOneMessage hook;
    EXPECT_FALSE(hook.boShouldBeAddedImpl(guid(7)));
    EXPECT_TRUE(hook.boShouldBeAddedImpl(guid(8)));
    // The defaults can be used as a hook on their own, so the class leaves no operation abstract.
    const kyr::log::issue::IssueInstanceClassificationDefaults defaults;
    // guid(7) is the one that the hook hides, yet its other two answers stay empty just as for
    // guid(8), and the plain defaults accept both.
    for (const kyr::Guid& messageGuid : {guid(7), guid(8)}) {
        EXPECT_EQ(hook.getPriorityImpl(messageGuid), std::nullopt);
        EXPECT_EQ(hook.getMessageGuidImpl(messageGuid), std::nullopt);
        EXPECT_TRUE(defaults.boShouldBeAddedImpl(messageGuid));
    }
}

}  // namespace
