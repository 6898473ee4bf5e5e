/*
 * Checks the guards that install or register something process-wide for the length of a scope and
 * undo it at the end. The tests open a guard in an inner block, look at what is installed while it
 * lives, and look again after the block. Ownership is read from a shared log, into which numbered
 * objects write their number when destroyed, so a value such as {2, 3} tells both what died and in
 * which order. One test body runs over four installers through small adapter structs with the same
 * static functions. Failures that a guard cannot throw are looked for in the assert reports
 * captured by the fixture.
 */
#include "Application/Log/Issue/Broadcaster/ScopedInstallers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include "Application/Log/Issue/Broadcaster/Broadcaster.h"
#include "Application/Log/Issue/Broadcaster/IssueBroadcasterInstance.h"
#include "Support/IssueBuilders.h"
#include "Support/RoutingFixture.h"
#include "Support/RoutingMocks.h"

namespace {

using kyr::log::issue::Broadcaster;
using kyr::log::issue::BroadcasterInstance;
using kyr::log::issue::Category;
using kyr::log::issue::CategoryNamesInterface;
using kyr::log::issue::IssueInstanceClassificationInterface;
using kyr::log::issue::IssueTypeClassificationInterface;
using kyr::log::issue::ListenerInterface;
using kyr::log::issue::ScopedBroadcastListener;
using kyr::test::guid;
using kyr::test::ListenerMock;
using ::testing::_;
using ::testing::StrictMock;

// A copy would undo the same registration twice. As the guard cannot be moved either, the tests
// that must end one at a chosen point build it in place in a std::optional.
static_assert(!std::is_copy_constructible_v<ScopedBroadcastListener>);
static_assert(!std::is_move_constructible_v<ScopedBroadcastListener>);

// --- ScopedBroadcastListener -------------------------------------------------------

class ScopedBroadcastListenerTest : public kyr::test::RoutingFixture {
protected:
    // Gives nullptr when the installed receiver is of another kind. The pointer is not an owner,
    // so it may be used only while that Broadcaster lives.
    Broadcaster* installedBroadcaster() {
        return dynamic_cast<Broadcaster*>(&BroadcasterInstance::get());
    }

    // Strict, so a call without an expectation fails the test. The tests rely on this to show that
    // a listener is no longer reached.
    std::shared_ptr<StrictMock<ListenerMock>> listener =
        std::make_shared<StrictMock<ListenerMock>>();
};

TEST_F(ScopedBroadcastListenerTest, InstallsABroadcasterAndRegistersForItsScope) {
    const kyr::log::issue::IssueInstance reported =
        kyr::test::issue({.action = 1}, kyr::test::objects({2}));
    Broadcaster* broadcaster = nullptr;
    {
        // Nothing in this body installs a Broadcaster before this line; the one found below comes
        // from the guard's constructor.
        const ScopedBroadcastListener registration(listener);
        EXPECT_TRUE(registration.isRegistered());
        broadcaster = installedBroadcaster();
        ASSERT_NE(broadcaster, nullptr);
        // Without Times() this means exactly one call. The second addIssue, after the block, would
        // be one too many if the listener were still registered.
        EXPECT_CALL(*listener, addIssue(_));
        BroadcasterInstance::get().addIssue(reported);
    }
    // The Broadcaster stays, without the listener.
    EXPECT_EQ(installedBroadcaster(), broadcaster);
    EXPECT_EQ(broadcaster->listenerCount(), 0U);
    BroadcasterInstance::get().addIssue(reported);
    EXPECT_TRUE(asserts.reports().empty());
}

TEST_F(ScopedBroadcastListenerTest, JoinsTheBroadcasterInstalledAlready) {
    BroadcasterInstance::createIfNoneSet();
    Broadcaster* const broadcaster = installedBroadcaster();
    const auto first = std::make_shared<StrictMock<ListenerMock>>();
    // Registered by hand and before the guard, so it comes first in the order of calls expected
    // below, and no guard takes it out again.
    EXPECT_TRUE(broadcaster->registerListener(first));
    {
        const ScopedBroadcastListener registration(listener);
        EXPECT_EQ(installedBroadcaster(), broadcaster);
        EXPECT_EQ(broadcaster->listenerCount(), 2U);
        ::testing::InSequence order;
        EXPECT_CALL(*first, removeAllIssues());
        EXPECT_CALL(*listener, removeAllIssues());
        BroadcasterInstance::get().removeAllIssues();
    }
    // The guard removes its own entry and no other: the count goes from 1 to 2 and back to 1.
    EXPECT_EQ(broadcaster->listenerCount(), 1U);
    broadcaster->unregisterListener(first);
}

TEST_F(ScopedBroadcastListenerTest, AnotherKindOfReceiverIsReportedOnceAndLeftAlone) {
    auto& receiver = installReceiver<StrictMock<ListenerMock>>();
    {
        // The optional lets the constructor run inside EXPECT_NO_THROW and the object live on
        // after it; a plain local declared in the macro would end there.
        std::optional<ScopedBroadcastListener> registration;
        EXPECT_NO_THROW(registration.emplace(listener));
        EXPECT_FALSE(registration->isRegistered());
    }
    // Compares addresses: it must be the very same receiver object, not merely another one of its
    // kind.
    EXPECT_EQ(&BroadcasterInstance::get(), &receiver);
    // Read after the guard is gone, so the one report covers constructor and destructor together.
    // ASSERT stops here on an empty list, where front() would be undefined.
    ASSERT_EQ(asserts.reports().size(), 1U);
    const kyr::test::CapturedAssert& report = asserts.reports().front();
    EXPECT_EQ(report.kind, 0);
    EXPECT_EQ(report.description,
              "The installed receiver is not a Broadcaster; the listener was not registered.");
    EXPECT_EQ(report.functionName,
              "kyr::log::issue::ScopedBroadcastListener::ScopedBroadcastListener");
    EXPECT_EQ(report.sourceFile, "Application/Log/Issue/Broadcaster/ScopedInstallers");
}

TEST_F(ScopedBroadcastListenerTest, AnEmptyOrRepeatedListenerIsNotRegistered) {
    {
        // Braces are needed: with parentheses this line would declare a function instead of an
        // object.
        const ScopedBroadcastListener empty{std::weak_ptr<ListenerInterface>()};
        EXPECT_FALSE(empty.isRegistered());
    }
    // The guard above was given no listener and still left a Broadcaster behind, which the rest of
    // the test uses.
    Broadcaster* const broadcaster = installedBroadcaster();
    ASSERT_NE(broadcaster, nullptr);
    EXPECT_TRUE(broadcaster->registerListener(listener));
    {
        // A guard that did not register must not unregister either; otherwise its destructor would
        // remove the entry made by hand one line earlier.
        const ScopedBroadcastListener repeated(listener);
        EXPECT_FALSE(repeated.isRegistered());
    }
    // The host's own entry is still there.
    EXPECT_EQ(broadcaster->listenerCount(), 1U);
    broadcaster->unregisterListener(listener);
    EXPECT_TRUE(asserts.reports().empty());
}

TEST_F(ScopedBroadcastListenerTest, LeavesOnlyTheBroadcasterItJoinedAndOnlyWhileItLives) {
    // Held in an optional so that reset() can end the registration between two steps of the test.
    std::optional<ScopedBroadcastListener> joined(listener);
    // The host uninstalls that Broadcaster and installs another, with the
    // same listener registered by hand.
    std::unique_ptr<ListenerInterface> uninstalled = BroadcasterInstance::set(nullptr);
    // `uninstalled` owns this Broadcaster until the test ends, so the first one is still alive
    // when the guard leaves it.
    auto* const first = dynamic_cast<Broadcaster*>(uninstalled.get());
    ASSERT_NE(first, nullptr);
    BroadcasterInstance::createIfNoneSet();
    Broadcaster* const second = installedBroadcaster();
    EXPECT_TRUE(second->registerListener(listener));
    // The guard has to remember which Broadcaster it joined. If it asked for the installed one
    // here, it would remove the listener from `second` and the two counts below would be swapped.
    joined.reset();
    EXPECT_EQ(first->listenerCount(), 0U);
    EXPECT_EQ(second->listenerCount(), 1U);
    // Takes out the entry made by hand; with it still there the next guard would find its listener
    // repeated and not register.
    second->unregisterListener(listener);

    // The Broadcaster goes before the registration: afterwards the
    // registration holds nothing and touches nothing.
    joined.emplace(listener);
    ASSERT_TRUE(joined->isRegistered());
    // set() hands back the previous receiver, and reset() destroys it at once, while the
    // registration still exists.
    BroadcasterInstance::set(nullptr).reset();
    EXPECT_FALSE(joined->isRegistered());
    joined.reset();
    EXPECT_TRUE(asserts.reports().empty());
}

// --- the scoped installers ----------------------------------------------------------

/// The numbers of the installed objects that were destroyed, in order.
std::vector<int>& destroyed() {
    // Built on first use and shared by the four numbered classes. It keeps its entries between
    // tests, so whoever reads it has to clear it first.
    static std::vector<int> numbers;
    return numbers;
}

// Logs its number on destruction. Copying is deleted here and in the classes below, since a copy
// would log the same number a second time and blur who was destroyed.
class NumberedReceiver : public ListenerMock {
public:
    explicit NumberedReceiver(int n) : number(n) {}
    ~NumberedReceiver() override { destroyed().push_back(number); }
    NumberedReceiver(const NumberedReceiver&) = delete;
    NumberedReceiver& operator=(const NumberedReceiver&) = delete;
    int number;
};

// Tells its number as the category Guid it gives; the defaults answer the rest.
class NumberedInstanceHook : public kyr::log::issue::IssueInstanceClassificationDefaults {
public:
    explicit NumberedInstanceHook(int n) : number(n) {}
    ~NumberedInstanceHook() override { destroyed().push_back(number); }
    NumberedInstanceHook(const NumberedInstanceHook&) = delete;
    NumberedInstanceHook& operator=(const NumberedInstanceHook&) = delete;
    std::optional<kyr::Guid> getMessageGuidImpl(const kyr::Guid& /*messageGuid*/) const override {
        // Ignores the question and answers with the number, which InstanceHookKind::installed()
        // reads back from Data1.
        return guid(static_cast<std::uint32_t>(number));
    }
    int number;
};

// Uses the category type as a carrier for the number: the cast made here is undone in
// TypeHookKind::installed(), and the value is not used as a real type in between.
class NumberedTypeHook : public IssueTypeClassificationInterface {
public:
    explicit NumberedTypeHook(int n) : number(n) {}
    ~NumberedTypeHook() override { destroyed().push_back(number); }
    NumberedTypeHook(const NumberedTypeHook&) = delete;
    NumberedTypeHook& operator=(const NumberedTypeHook&) = delete;
    std::optional<Category::Type> getTypeImpl(const kyr::Guid& /*categoryGuid*/) const override {
        return static_cast<Category::Type>(number);
    }
    int number;
};

// Overrides nothing to carry its number; it is recognised by its class through a dynamic_cast.
class NumberedNames : public CategoryNamesInterface {
public:
    explicit NumberedNames(int n) : number(n) {}
    ~NumberedNames() override { destroyed().push_back(number); }
    NumberedNames(const NumberedNames&) = delete;
    NumberedNames& operator=(const NumberedNames&) = delete;
    int number;
};

// Per installer: how to make a numbered object, how the host installs one
// by hand, and the number of what is installed now (none when nothing is).
struct ReceiverKind {
    static constexpr const char* kName = "ScopedReceiver";
    using Installer = kyr::log::issue::ScopedReceiver;
    using Pointer = std::unique_ptr<ListenerInterface>;
    static Pointer make(int n) { return std::make_unique<NumberedReceiver>(n); }
    // Returns what was installed before, as the other kinds do. A caller that drops the result
    // destroys that object, if nobody else holds it.
    static Pointer set(Pointer receiver) { return BroadcasterInstance::set(std::move(receiver)); }
    static std::optional<int> installed() {
        // get() gives a reference even with nothing installed, so "none" shows as a failed cast,
        // not as a null result.
        const auto* receiver = dynamic_cast<const NumberedReceiver*>(&BroadcasterInstance::get());
        return receiver ? std::optional<int>(receiver->number) : std::nullopt;
    }
};

struct InstanceHookKind {
    static constexpr const char* kName = "ScopedInstanceClassification";
    using Installer = kyr::log::issue::ScopedInstanceClassification;
    using Pointer = std::unique_ptr<IssueInstanceClassificationInterface>;
    static Pointer make(int n) { return std::make_unique<NumberedInstanceHook>(n); }
    static Pointer set(Pointer hook) {
        return IssueInstanceClassificationInterface::issueInstanceClassificationInterfaceSet(
            std::move(hook));
    }
    static std::optional<int> installed() {
        // The installed hook is identified by its answer. With hook 2 installed the answer is
        // guid(2), whose Data1 gives 2; no answer means no numbered hook.
        const auto answer = IssueInstanceClassificationInterface::getMessageGuid(guid(0));
        return answer ? std::optional<int>(static_cast<int>(answer->Data1)) : std::nullopt;
    }
};

struct TypeHookKind {
    static constexpr const char* kName = "ScopedTypeClassification";
    using Installer = kyr::log::issue::ScopedTypeClassification;
    using Pointer = std::unique_ptr<IssueTypeClassificationInterface>;
    static Pointer make(int n) { return std::make_unique<NumberedTypeHook>(n); }
    static Pointer set(Pointer hook) {
        return IssueTypeClassificationInterface::issueTypeClassificationInterfaceSet(
            std::move(hook));
    }
    static std::optional<int> installed() {
        const auto answer = IssueTypeClassificationInterface::getType(guid(0));
        return answer ? std::optional<int>(static_cast<int>(*answer)) : std::nullopt;
    }
};

// The one kind held by shared_ptr rather than unique_ptr. The tests name the type through Pointer,
// so their bodies stay the same.
struct CategoryNamesKind {
    static constexpr const char* kName = "ScopedCategoryNames";
    using Installer = kyr::log::issue::ScopedCategoryNames;
    using Pointer = std::shared_ptr<CategoryNamesInterface>;
    static Pointer make(int n) { return std::make_shared<NumberedNames>(n); }
    static Pointer set(Pointer names) {
        return CategoryNamesInterface::setInstance(std::move(names));
    }
    static std::optional<int> installed() {
        // The raw pointer is still used after this statement, which relies on the installed
        // instance keeping the object alive.
        const auto* names =
            dynamic_cast<const NumberedNames*>(CategoryNamesInterface::getInstance().get());
        return names ? std::optional<int>(names->number) : std::nullopt;
    }
};

class ScopedInstallerTest : public kyr::test::RoutingFixture {
protected:
    /// Runs `check` once for each installer, from a clean record of what was
    /// destroyed.
    template <class Check>
    static void forEachInstaller(Check check) {
        // The four kinds use separate holders, so what one run leaves installed does not show in
        // the next.
        run<ReceiverKind>(check);
        run<InstanceHookKind>(check);
        run<TypeHookKind>(check);
        run<CategoryNamesKind>(check);
    }

private:
    template <class Kind, class Check>
    static void run(Check& check) {
        static_assert(!std::is_copy_constructible_v<typename Kind::Installer>);
        static_assert(!std::is_move_constructible_v<typename Kind::Installer>);
        SCOPED_TRACE(Kind::kName);
        // Needed per kind, because the run before has left its own numbers in the log.
        destroyed().clear();
        // Kind cannot be deduced from an argument, so it is passed explicitly to the lambda's call
        // operator; `template` is required because Check is itself a template parameter.
        check.template operator()<Kind>();
    }
};

TEST_F(ScopedInstallerTest, PutsBackWhatWasInstalledAlsoWhenTheScopeEndsByAnException) {
    forEachInstaller([]<class Kind>() {
        using Installer = typename Kind::Installer;
        Kind::set(Kind::make(1));
        {
            // The guard takes 1 out and keeps it while 2 is installed. At the end 1 goes back and
            // 2 is destroyed, so the log reads {2} without a 1.
            const Installer installed(Kind::make(2));
            EXPECT_EQ(Kind::installed(), 2);
        }
        EXPECT_EQ(Kind::installed(), 1);
        EXPECT_EQ(destroyed(), std::vector<int>{2});

        EXPECT_THROW(
            {
                const Installer installed(Kind::make(3));
                EXPECT_EQ(Kind::installed(), 3);
                throw std::runtime_error("the scope ends early");
            },
            std::runtime_error);
        EXPECT_EQ(Kind::installed(), 1);
        EXPECT_EQ(destroyed(), (std::vector<int>{2, 3}));
    });
}

TEST_F(ScopedInstallerTest, PutsBackNothingWhenNothingWasInstalled) {
    forEachInstaller([]<class Kind>() {
        using Installer = typename Kind::Installer;
        {
            const Installer installed(Kind::make(2));
            EXPECT_EQ(Kind::installed(), 2);
        }
        EXPECT_EQ(Kind::installed(), std::nullopt);
        // Installing nothing takes away what is installed, for the scope.
        Kind::set(Kind::make(1));
        {
            // An empty pointer is a valid thing to install. The guard holds 1 meanwhile, which is
            // why 1 is missing from the log at the end.
            const Installer installed{typename Kind::Pointer()};
            EXPECT_EQ(Kind::installed(), std::nullopt);
        }
        EXPECT_EQ(Kind::installed(), 1);
        EXPECT_EQ(destroyed(), std::vector<int>{2});
    });
}

TEST_F(ScopedInstallerTest, LeavesWhatTheHostInstalledMeanwhile) {
    forEachInstaller([]<class Kind>() {
        Kind::set(Kind::make(1));
        // Declared outside the block so that object 2 outlives the guard that installed it, and
        // its destruction can be told apart from that of 1.
        typename Kind::Pointer takenOut;
        {
            const typename Kind::Installer installed(Kind::make(2));
            // When the guard ends it finds 3 instead of its own 2. It leaves 3 in place and
            // destroys the 1 it was holding, so the log is {1}, then {1, 2} once takenOut is
            // reset.
            takenOut = Kind::set(Kind::make(3));
        }
        // The host's own stays; the one held back is let go.
        EXPECT_EQ(Kind::installed(), 3);
        EXPECT_EQ(destroyed(), std::vector<int>{1});
        takenOut.reset();
        EXPECT_EQ(destroyed(), (std::vector<int>{1, 2}));
    });
}

// --- ScopedReportQueue ---------------------------------------------------------------

static_assert(!std::is_copy_constructible_v<kyr::log::issue::ScopedReportQueue>);
static_assert(!std::is_move_constructible_v<kyr::log::issue::ScopedReportQueue>);

// Starts each test with receiver 1 installed, as the one that ScopedReportQueue has to put back.
class ScopedReportQueueTest : public kyr::test::RoutingFixture {
protected:
    ScopedReportQueueTest() {
        destroyed().clear();
        BroadcasterInstance::set(std::make_unique<NumberedReceiver>(1));
    }
    std::shared_ptr<StrictMock<ListenerMock>> target = std::make_shared<StrictMock<ListenerMock>>();
    const kyr::log::issue::IssueInstance reported =
        kyr::test::issue({.action = 1}, kyr::test::objects({2}));
};

TEST_F(ScopedReportQueueTest, DeliversWhatIsLeftThenPutsBackTheReceiverBefore) {
    ::testing::InSequence inOrder;
    // What the target reports back while it is delivered into reaches it too.
    EXPECT_CALL(*target, addIssue(_)).WillOnce([] {
        // Runs during the last delivery, when the queue must still be the installed receiver. Had
        // receiver 1 been put back already, this call would go there and the expectation below
        // would stay unmet.
        BroadcasterInstance::get().removeAllIssues();
    });
    EXPECT_CALL(*target, removeAllIssues());
    {
        kyr::log::issue::ScopedReportQueue scoped(target);
        EXPECT_EQ(&BroadcasterInstance::get(), &scoped.queue());
        BroadcasterInstance::get().addIssue(reported);
    }
    EXPECT_EQ(ReceiverKind::installed(), 1);
    // Receiver 1 was held and put back as the same object, not destroyed and replaced.
    EXPECT_TRUE(destroyed().empty());
    EXPECT_TRUE(asserts.reports().empty());
}

TEST_F(ScopedReportQueueTest, LeavesAQueueThatTheHostReplacedAlone) {
    std::unique_ptr<ListenerInterface> takenOut;
    kyr::log::issue::ReportQueue* queue = nullptr;
    {
        kyr::log::issue::ScopedReportQueue scoped(target);
        // Stays valid after the block because takenOut then owns the queue.
        queue = &scoped.queue();
        BroadcasterInstance::get().addIssue(reported);
        takenOut = BroadcasterInstance::set(std::make_unique<NumberedReceiver>(3));
    }
    // Nothing delivered: the queue is the host's now, with what it holds.
    EXPECT_EQ(ReceiverKind::installed(), 3);
    EXPECT_EQ(destroyed(), std::vector<int>{1});
    ASSERT_EQ(takenOut.get(), queue);
    // Set only now: a delivery by the guard at the end of the block would have hit the strict
    // target without an expectation.
    EXPECT_CALL(*target, addIssue(_));
    EXPECT_EQ(queue->deliver(), 1U);
}

TEST_F(ScopedReportQueueTest, AFailingLastDeliveryIsReportedAndTheReceiverStillPutBack) {
    // The second queued call has no expectation, so the strict target also checks that delivery
    // does not go on after the exception.
    EXPECT_CALL(*target, addIssue(_)).WillOnce([] { throw std::runtime_error("full"); });
    {
        kyr::log::issue::ScopedReportQueue scoped(target);
        BroadcasterInstance::get().addIssue(reported);
        BroadcasterInstance::get().removeAllIssues();  // dropped
    }
    EXPECT_EQ(ReceiverKind::installed(), 1);
    // Further reports may follow the first, so the test asks for at least one and checks the
    // first.
    ASSERT_FALSE(asserts.reports().empty());
    EXPECT_EQ(asserts.reports()[0].kind, 0);
    EXPECT_EQ(asserts.reports()[0].description,
              "The report queue's last delivery failed; what it did not forward is dropped.");
    EXPECT_EQ(asserts.reports()[0].functionName,
              "kyr::log::issue::ScopedReportQueue::~ScopedReportQueue");
}

}  // namespace
