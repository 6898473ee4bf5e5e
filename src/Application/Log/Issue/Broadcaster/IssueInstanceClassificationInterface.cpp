/*
 * Routes queries about a message guid to one replaceable hook, kept in a function-local static,
 * and gives fixed answers while none is installed. The Impl methods of
 * IssueInstanceClassificationDefaults return the same answers. Query and setter use the slot
 * without a lock, so a hook must not be replaced while a query runs.
 */
#include "Application/Log/Issue/Broadcaster/IssueInstanceClassificationInterface.h"

namespace kyr::log::issue {
namespace {

// Comes into being on first use; its destructor deletes the hook installed at
// unload.
std::unique_ptr<IssueInstanceClassificationInterface>& installedHook() {
    static std::unique_ptr<IssueInstanceClassificationInterface> hook;
    return hook;
}

}  // namespace

// Defined here so that the vtable and type identity live in this library alone.
IssueInstanceClassificationInterface::~IssueInstanceClassificationInterface() = default;

std::optional<Priority> IssueInstanceClassificationInterface::getPriority(
    const kyr::Guid& messageGuid) {
    const auto& hook = installedHook();
    return hook ? hook->getPriorityImpl(messageGuid) : std::nullopt;
}

bool IssueInstanceClassificationInterface::boShouldBeAdded(const kyr::Guid& messageGuid) {
    const auto& hook = installedHook();
    // Without a hook every message is added.
    return hook ? hook->boShouldBeAddedImpl(messageGuid) : true;
}

std::optional<kyr::Guid> IssueInstanceClassificationInterface::getMessageGuid(
    const kyr::Guid& messageGuid) {
    const auto& hook = installedHook();
    return hook ? hook->getMessageGuidImpl(messageGuid) : std::nullopt;
}

std::unique_ptr<IssueInstanceClassificationInterface>
IssueInstanceClassificationInterface::issueInstanceClassificationInterfaceSet(
    std::unique_ptr<IssueInstanceClassificationInterface> hook) {
    // After the swap the parameter holds the previous hook, so the caller gets ownership of it and
    // can put it back later. A null argument uninstalls the hook, and null comes back when none
    // was installed.
    installedHook().swap(hook);
    return hook;
}

std::optional<Priority> IssueInstanceClassificationDefaults::getPriorityImpl(
    const kyr::Guid& /*messageGuid*/) const {
    return std::nullopt;
}

bool IssueInstanceClassificationDefaults::boShouldBeAddedImpl(
    const kyr::Guid& /*messageGuid*/) const {
    return true;
}

std::optional<kyr::Guid> IssueInstanceClassificationDefaults::getMessageGuidImpl(
    const kyr::Guid& /*messageGuid*/) const {
    return std::nullopt;
}

}  // namespace kyr::log::issue
