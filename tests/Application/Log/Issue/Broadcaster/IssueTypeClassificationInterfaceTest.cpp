/*
 * Exercises the static entry points of the type classification hook. With no hook installed
 * getType answers nothing; with one installed it passes each question on and returns the answer
 * unchanged. The setter trades the new hook for the old one, and ownership of the old one goes to
 * the caller. The hooks are strict mocks, so a question they do not expect fails the test.
 */
#include "Application/Log/Issue/Broadcaster/IssueTypeClassificationInterface.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "Support/IssueBuilders.h"
#include "Support/RoutingFixture.h"
#include "Support/RoutingMocks.h"

namespace {

using kyr::log::issue::Category;
using kyr::log::issue::IssueTypeClassificationInterface;
using kyr::test::guid;
using kyr::test::TypeClassificationMock;
using ::testing::Return;
using ::testing::StrictMock;

using Classification = IssueTypeClassificationInterface;

class IssueTypeClassificationInterfaceTest : public kyr::test::RoutingFixture {};

TEST_F(IssueTypeClassificationInterfaceTest, WithoutHookGetTypeIsEmpty) {
    EXPECT_EQ(Classification::getType(guid(0)), std::nullopt);
    EXPECT_EQ(Classification::getType(guid(5)), std::nullopt);
}

TEST_F(IssueTypeClassificationInterfaceTest, GetTypeAsksTheHookEveryTimeAndPassesItsAnswerOn) {
    auto& hook = installTypeHook<StrictMock<TypeClassificationMock>>();
    const auto unusual = static_cast<Category::Type>(-40);
    // Three different answers for the same Guid: if the first one were cached, the second and
    // third expectations below would fail.
    EXPECT_CALL(hook, getTypeImpl(guid(4)))
        .WillOnce(Return(unusual))
        .WillOnce(Return(std::nullopt))
        .WillOnce(Return(Category::Type::Warning));

    EXPECT_EQ(Classification::getType(guid(4)), unusual);
    EXPECT_EQ(Classification::getType(guid(4)), std::nullopt);
    EXPECT_EQ(Classification::getType(guid(4)), Category::Type::Warning);
}

TEST_F(IssueTypeClassificationInterfaceTest, SetHandsThePreviousHookBackAlive) {
    using MortalHook = StrictMock<kyr::test::Mortal<TypeClassificationMock>>;
    auto first = std::make_unique<MortalHook>();
    MortalHook* const firstAddress = first.get();
    auto second = std::make_unique<MortalHook>();
    MortalHook* const secondAddress = second.get();

    EXPECT_EQ(Classification::issueTypeClassificationInterfaceSet(std::move(first)), nullptr);
    auto previous = Classification::issueTypeClassificationInterfaceSet(std::move(second));
    EXPECT_EQ(previous.get(), firstAddress);
    // Placed only now, so a destroyed() call made earlier, for example inside the setter, would
    // fail the strict mock.
    EXPECT_CALL(*firstAddress, destroyed());
    previous.reset();

    previous = Classification::issueTypeClassificationInterfaceSet(nullptr);
    EXPECT_EQ(previous.get(), secondAddress);
    EXPECT_EQ(Classification::getType(guid(1)), std::nullopt);  // the strict hook is not asked
    // previous still owns the second hook and lets it go when the test body ends, which is when
    // this expectation is met.
    EXPECT_CALL(*secondAddress, destroyed());
}

}  // namespace
