/*
 * Each mock overrides its interface's virtual functions, so calls made through an interface
 * pointer land on the expectations a test has set. All are default-constructible, as the
 * installers in RoutingFixture need, and so is Mortal around any of them. Expectations must be set
 * before the calls they describe, and gmock checks them when the mock is destroyed.
 */
#pragma once

// gmock stand-ins for what the host plugs into the routing layer: a receiver
// of the twelve issue operations and the two classification hooks. Mortal<M>
// adds a `destroyed` call to a mock's destructor, so that a test can say when a
// handed-over object may, and may not, die.

#include <gmock/gmock.h>

#include <optional>
#include <vector>

#include "Application/Log/Issue/Broadcaster/IssueInstanceClassificationInterface.h"
#include "Application/Log/Issue/Broadcaster/IssueTypeClassificationInterface.h"
#include "Application/Log/Issue/Broadcaster/ListenerInterface.h"
#include "Application/Log/Issue/Model/Category.h"
#include "Application/Log/Issue/Model/IssueInstance.h"
#include "Application/Log/Issue/Model/ObjectIdentifier.h"
#include "Application/Log/Issue/Model/Priority.h"
#include "Application/Log/Issue/Storage/ActionStartParams.h"
#include "Core/Utilities/Guid/Guid.h"

namespace kyr::test {

// Every method carries override, so a signature changed in the interface stops the build here
// instead of leaving an expectation that is never met.
class ListenerMock : public kyr::log::issue::ListenerInterface {
public:
    MOCK_METHOD(void, addIssue, (const kyr::log::issue::IssueInstance& issue), (override));
    MOCK_METHOD(void, removeIssuesFromActionAndSystem,
                (const kyr::Guid& action, const kyr::Guid& systemInstance), (override));
    MOCK_METHOD(void, removeIssuesFromSystemInstance, (const kyr::Guid& systemInstance),
                (override));
    MOCK_METHOD(void, removeIssuesFromObject,
                (const kyr::log::issue::ObjectIdentifier& object,
                 const std::optional<kyr::Guid>& action),
                (override));
    MOCK_METHOD(void, removeIssuesFromCategory, (const kyr::log::issue::Category& category),
                (override));
    MOCK_METHOD(void, removeIssue,
                (const kyr::log::issue::Category& category,
                 const std::vector<kyr::log::issue::ObjectIdentifier>& objects),
                (override));
    MOCK_METHOD(void, removeIssueInstances,
                (const std::vector<kyr::log::issue::IssueInstance>& issues), (override));
    MOCK_METHOD(void, removeAllIssues, (), (override));
    MOCK_METHOD(void, actionStart, (const kyr::log::issue::ActionStartParams& parameters),
                (override));
    MOCK_METHOD(void, actionStop, (const kyr::Guid& action), (override));
    MOCK_METHOD(void, removeSeveralIssuesStart, (), (override));
    MOCK_METHOD(void, removeSeveralIssuesStop, (), (override));
};

class InstanceClassificationMock : public kyr::log::issue::IssueInstanceClassificationInterface {
public:
    // Without an action set by the test, gmock returns a default-constructed value, here an empty
    // optional.
    MOCK_METHOD(std::optional<kyr::log::issue::Priority>, getPriorityImpl,
                (const kyr::Guid& messageGuid), (const, override));
    // The unconfigured default here is false, so a test that needs true must set it.
    MOCK_METHOD(bool, boShouldBeAddedImpl, (const kyr::Guid& messageGuid), (const, override));
    MOCK_METHOD(std::optional<kyr::Guid>, getMessageGuidImpl, (const kyr::Guid& messageGuid),
                (const, override));
};

class TypeClassificationMock : public kyr::log::issue::IssueTypeClassificationInterface {
public:
    // Const belongs to the overridden signature; without it, override would not compile.
    MOCK_METHOD(std::optional<kyr::log::issue::Category::Type>, getTypeImpl,
                (const kyr::Guid& categoryGuid), (const, override));
};

// The override on the destructor requires Mock to have a virtual one, so deleting through an
// interface pointer reaches it too.
template <class Mock>
class Mortal : public Mock {
public:
    // Called from the destructor body, while this mocker and the Mock base are still alive, so the
    // call can still be matched and ordered against the others.
    MOCK_METHOD(void, destroyed, ());
    ~Mortal() override { destroyed(); }
};

}  // namespace kyr::test
