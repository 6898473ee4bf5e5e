// The process has one set of holders, whichever module reports: a plug-in of
// its own (a second shared library linking the issue library) reports
// through the exported functions, and what it reports reaches the receiver
// and the hook that this executable installed.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Application/Log/Issue/Broadcaster/ListenerInterface.h"
#include "Support/RoutingFixture.h"
#include "Support/RoutingMocks.h"

// Defined in the plug-in.
extern "C" void kyrPluginReport(const kyr::Guid* messageGuid);
extern "C" const kyr::log::issue::ListenerInterface* kyrPluginReceiver();

namespace {

namespace issue = kyr::log::issue;
using ::testing::AllOf;
using ::testing::Field;
using ::testing::NiceMock;
using ::testing::Pointee;
using ::testing::Return;
using ::testing::StrictMock;

constexpr kyr::Guid kMessageGuid{9, 0, 0, {}};

class IssueBroadcasterInstanceModuleTest : public kyr::test::RoutingFixture {};

TEST_F(IssueBroadcasterInstanceModuleTest, APluginSeesTheReceiverThisExecutableInstalled) {
    auto& receiver = installReceiver<NiceMock<kyr::test::ListenerMock>>();
    EXPECT_EQ(kyrPluginReceiver(), &receiver);
}

TEST_F(IssueBroadcasterInstanceModuleTest, APluginsReportIsClassifiedAndReceivedHere) {
    auto& receiver = installReceiver<StrictMock<kyr::test::ListenerMock>>();
    auto& hook = installInstanceHook<NiceMock<kyr::test::InstanceClassificationMock>>();
    EXPECT_CALL(hook, boShouldBeAddedImpl(kMessageGuid)).WillOnce(Return(true));
    EXPECT_CALL(hook, getPriorityImpl(kMessageGuid)).WillRepeatedly(Return(issue::Priority::High));
    const auto asReported = Field(&issue::IssueInstance::message,
                                  Field(&issue::IssueMessage::text, "reported by the plug-in"));
    const auto raisedByTheHook =
        Field(&issue::IssueInstance::message,
              Field(&issue::IssueMessage::priority, issue::Priority::High));
    const auto withItsCategory =
        Field(&issue::IssueInstance::category,
              Pointee(Field(&issue::Category::type, issue::Category::Type::Warning)));
    EXPECT_CALL(receiver, addIssue(AllOf(asReported, raisedByTheHook, withItsCategory)));

    kyrPluginReport(&kMessageGuid);

    EXPECT_TRUE(asserts.reports().empty());
}

}  // namespace
