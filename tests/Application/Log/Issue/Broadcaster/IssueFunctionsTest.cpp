/*
 * Checks the free functions through which issues are reported and withdrawn. A withdrawal goes
 * straight to the installed receiver with the caller's arguments, and no hook is asked. addIssue
 * takes a longer path: the instance hook may refuse the message, then the category must be
 * present, then a classified copy is made and the receiver gets that copy. The failure tests stop
 * this path at each stage and check that the later stages leave no trace, neither a call on a
 * strict mock nor an extra assertion report.
 */
#include "Application/Log/Issue/Broadcaster/IssueFunctions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Support/IssueBuilders.h"
#include "Support/ListenerCalls.h"
#include "Support/RoutingFixture.h"
#include "Support/RoutingMocks.h"

namespace {

namespace issue = kyr::log::issue;
using issue::Category;
using issue::IssueInstance;
using issue::Priority;
using kyr::test::guid;
using kyr::test::InstanceClassificationMock;
using kyr::test::ListenerArguments;
using kyr::test::ListenerMock;
using kyr::test::TypeClassificationMock;
using ::testing::_;
using ::testing::Eq;
using ::testing::Optional;
using ::testing::Ref;
using ::testing::Return;
using ::testing::StrictMock;

// Matches the 9 that reported() passes as message Guid; the hooks are asked with it.
constexpr kyr::Guid kMessageGuid = guid(9);

class IssueFunctionsTest : public kyr::test::RoutingFixture {
protected:
    static IssueInstance reported() {
        IssueInstance result =
            kyr::test::issue({1, 2, 3, 4, 5, 6}, kyr::test::objects({7}), "text", 9, 1);
        // Starts out as read, so that the copy's cleared flag is a visible change.
        result.isRead = true;
        return result;
    }
};

TEST_F(IssueFunctionsTest, WithdrawalsReachTheReceiverUnchangedWithoutAskingAHook) {
    // A row pairs the call expected on the receiver with the call that should cause it. Both are
    // given the same arguments object, which is what lets the expectations compare addresses.
    struct Row {
        const char* function;
        std::function<void(ListenerMock&, const ListenerArguments&)> expect;
        std::function<void(const ListenerArguments&)> call;
    };
    using Arguments = ListenerArguments;
    const Row rows[] = {
        {"removeIssuesFromActionAndSystem",
         [](ListenerMock& r, const Arguments& a) {
             // Ref matches by address, so passing on a copy fails here even if its value is equal.
             EXPECT_CALL(
                 r, removeIssuesFromActionAndSystem(Ref(a.actionGuid), Ref(a.systemInstanceGuid)));
         },
         [](const Arguments& a) {
             issue::removeIssuesFromActionAndSystem(a.actionGuid, a.systemInstanceGuid);
         }},
        {"removeIssuesFromSystemInstance",
         [](ListenerMock& r, const Arguments& a) {
             EXPECT_CALL(r, removeIssuesFromSystemInstance(Ref(a.systemInstanceGuid)));
         },
         [](const Arguments& a) { issue::removeIssuesFromSystemInstance(a.systemInstanceGuid); }},
        {"removeIssuesFromObject",
         [](ListenerMock& r, const Arguments& a) {
             // The function takes no action; the receiver must be told so with an empty optional
             // and not with some default Guid.
             EXPECT_CALL(r, removeIssuesFromObject(Ref(a.objectId), Eq(std::nullopt)));
         },
         [](const Arguments& a) { issue::removeIssuesFromObject(a.objectId); }},
        {"removeIssuesFromActionAndObject: the object first, then the action",
         [](ListenerMock& r, const Arguments& a) {
             // The function takes the action first, the receiver takes the object first. The
             // action arrives wrapped in an optional, so it is compared by value, while the object
             // must still be the caller's own.
             EXPECT_CALL(r, removeIssuesFromObject(Ref(a.objectId), Optional(a.actionGuid)));
         },
         [](const Arguments& a) {
             issue::removeIssuesFromActionAndObject(a.actionGuid, a.objectId);
         }},
        {"removeIssuesFromCategory",
         [](ListenerMock& r, const Arguments& a) {
             EXPECT_CALL(r, removeIssuesFromCategory(Ref(a.categoryValue)));
         },
         [](const Arguments& a) { issue::removeIssuesFromCategory(a.categoryValue); }},
        {"removeIssue",
         [](ListenerMock& r, const Arguments& a) {
             EXPECT_CALL(r, removeIssue(Ref(a.categoryValue), Ref(a.objectIds)));
         },
         [](const Arguments& a) { issue::removeIssue(a.categoryValue, a.objectIds); }},
        {"removeIssueInstances",
         [](ListenerMock& r, const Arguments& a) {
             EXPECT_CALL(r, removeIssueInstances(Ref(a.withdrawn)));
         },
         [](const Arguments& a) { issue::removeIssueInstances(a.withdrawn); }},
        {"removeAllIssues",
         [](ListenerMock& r, const Arguments&) { EXPECT_CALL(r, removeAllIssues()); },
         [](const Arguments&) { issue::removeAllIssues(); }},
    };
    // Strict hooks without expectations: any question fails the test.
    installInstanceHook<StrictMock<InstanceClassificationMock>>();
    installTypeHook<StrictMock<TypeClassificationMock>>();
    auto& receiver = installReceiver<StrictMock<ListenerMock>>();
    const ListenerArguments arguments;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.function);
        // The expectation has to precede the call. The mock is verified and cleared at the end of
        // each row, so a missing call is reported under that row's trace and cannot be made up for
        // by a later one.
        row.expect(receiver, arguments);
        row.call(arguments);
        ::testing::Mock::VerifyAndClearExpectations(&receiver);
    }
    EXPECT_TRUE(asserts.reports().empty());
}

TEST_F(IssueFunctionsTest, AddIssueWithoutHooksHandsTheReceiverAnUnreadFreshCopy) {
    auto& receiver = installReceiver<StrictMock<ListenerMock>>();
    const IssueInstance source = reported();
    // Read before the call to give a lower bound for the copy's time stamp.
    kyr::datetime::DateTime before;
    before.vSetNow();
    // The checks run inside the call, because the receiver is given a reference that need not stay
    // valid once addIssue returns.
    EXPECT_CALL(receiver, addIssue(_)).WillOnce([&](const IssueInstance& copy) {
        EXPECT_NE(&copy, &source);
        EXPECT_EQ(copy, source);
        // With no override the copy shares the source's category object instead of getting one of
        // its own.
        EXPECT_EQ(copy.category.get(), source.category.get());
        EXPECT_FALSE(copy.isRead);
        EXPECT_GE(copy.timeStamp.value(), before.value());
    });

    issue::addIssue(source);

    EXPECT_TRUE(asserts.reports().empty());
}

TEST_F(IssueFunctionsTest, AddIssueAsksEachHookOnceInOrderAndSendsTheClassifiedCopy) {
    auto& instanceHook = installInstanceHook<StrictMock<InstanceClassificationMock>>();
    auto& typeHook = installTypeHook<StrictMock<TypeClassificationMock>>();
    auto& receiver = installReceiver<StrictMock<ListenerMock>>();
    const auto overridingType = static_cast<Category::Type>(40);
    const auto overridingPriority = static_cast<Priority>(-2);
    {
        // Orders the expectations created in this block across all three mocks, so a receiver
        // called before the last question fails the test.
        const ::testing::InSequence order;
        EXPECT_CALL(instanceHook, boShouldBeAddedImpl(kMessageGuid)).WillOnce(Return(true));
        EXPECT_CALL(instanceHook, getMessageGuidImpl(kMessageGuid)).WillOnce(Return(guid(50)));
        // The answer just given is used at once: the type is asked with guid(50), not with the
        // source category's guid(5). The priority that follows is asked with the message's own
        // guid(9) again.
        EXPECT_CALL(typeHook, getTypeImpl(guid(50))).WillOnce(Return(overridingType));
        EXPECT_CALL(instanceHook, getPriorityImpl(kMessageGuid))
            .WillOnce(Return(overridingPriority));
        EXPECT_CALL(receiver, addIssue(_)).WillOnce([&](const IssueInstance& copy) {
            EXPECT_EQ(copy.category->categoryGuid, guid(50));
            EXPECT_EQ(copy.category->type, overridingType);
            EXPECT_EQ(copy.message.priority, overridingPriority);
            // The overriding Guid shows up in the category only; the message the receiver gets
            // still carries guid(9).
            EXPECT_EQ(copy.message.messageGuid, kMessageGuid);
        });
    }

    issue::addIssue(reported());
}

TEST_F(IssueFunctionsTest, RefusedMessageHasNoEffectAtAll) {
    struct Row {
        const char* why;
        bool receiverInstalled;
        bool withCategory;
    };
    // The last two rows would each raise an assertion if addIssue went on after the refusal: one
    // for the missing receiver, one for the missing category. Their empty report lists show that
    // the refusal is acted on first.
    const Row rows[] = {
        {"to an installed receiver", true, true},
        {"to the fallback", false, true},
        {"without a category", true, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        auto& instanceHook = installInstanceHook<StrictMock<InstanceClassificationMock>>();
        installTypeHook<StrictMock<TypeClassificationMock>>();
        // Removes the receiver that the previous row installed; without this the fallback row
        // would run against the mock of the first row.
        BroadcasterInstance::set(nullptr);
        if (row.receiverInstalled) {
            installReceiver<StrictMock<ListenerMock>>();
        }
        // The single question allowed: the strict mocks fail the test if a refused message is
        // still classified.
        EXPECT_CALL(instanceHook, boShouldBeAddedImpl(kMessageGuid)).WillOnce(Return(false));
        IssueInstance refused = reported();
        if (!row.withCategory) {
            refused.category.reset();
        }

        issue::addIssue(refused);

        EXPECT_TRUE(asserts.reports().empty());
    }
}

TEST_F(IssueFunctionsTest, AddIssueWithoutCategoryIsReportedOnceAndReachesNobody) {
    for (const bool receiverInstalled : {true, false}) {
        SCOPED_TRACE(receiverInstalled ? "receiver installed" : "fallback");
        asserts.clear();
        auto& instanceHook = installInstanceHook<StrictMock<InstanceClassificationMock>>();
        installTypeHook<StrictMock<TypeClassificationMock>>();
        // The second pass needs the fallback, so the receiver of the first pass is taken out here.
        BroadcasterInstance::set(nullptr);
        if (receiverInstalled) {
            installReceiver<StrictMock<ListenerMock>>();
        }
        // The hook is asked although the category is missing, and accepting the message is what
        // lets the check for the category be reached.
        EXPECT_CALL(instanceHook, boShouldBeAddedImpl(kMessageGuid)).WillOnce(Return(true));
        IssueInstance broken = reported();
        broken.category.reset();

        issue::addIssue(broken);

        // One report in both passes: if the issue travelled on in the second pass, the fallback
        // would add another about the missing receiver.
        ASSERT_EQ(asserts.reports().size(), 1U);
        const auto& report = asserts.reports()[0];
        EXPECT_EQ(report.kind, 0);
        EXPECT_EQ(report.description, "Issue category object must always be set.");
        // addIssue reports under its own name. The function that makes the classified copy has the
        // same description but names itself, so this shows that the copying was never begun.
        EXPECT_EQ(report.functionName, "kyr::log::issue::addIssue");
        EXPECT_EQ(report.sourceFile, "Application/Log/Issue/Broadcaster/IssueFunctions");
        EXPECT_GT(report.line, 0);
    }
}

TEST_F(IssueFunctionsTest, AddIssueWithoutReceiverReachesTheFallback) {
    // No hook is installed, so the message is accepted, and the category is set; the missing
    // receiver is the one thing left to report.
    issue::addIssue(reported());

    ASSERT_EQ(asserts.reports().size(), 1U);
    EXPECT_EQ(asserts.reports()[0].description, "Issue broadcaster instance not set.");
    EXPECT_EQ(asserts.reports()[0].functionName,
              "kyr::log::issue::`anonymous-namespace'::DummyIssueBroadcaster::addIssue");
}

}  // namespace
