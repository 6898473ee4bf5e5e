#include "Application/Log/Issue/Broadcaster/IssueTypeClassificationInterface.h"

namespace kyr::log::issue {
namespace {

// Comes into being on first use; its destructor deletes the hook installed at
// unload.
std::unique_ptr<IssueTypeClassificationInterface>& installedHook() {
    static std::unique_ptr<IssueTypeClassificationInterface> hook;
    return hook;
}

}  // namespace

// Defined here so that the vtable and type identity live in this library alone.
IssueTypeClassificationInterface::~IssueTypeClassificationInterface() = default;

std::optional<Category::Type> IssueTypeClassificationInterface::getType(
    const kyr::Guid& categoryGuid) {
    const auto& hook = installedHook();
    return hook ? hook->getTypeImpl(categoryGuid) : std::nullopt;
}

std::unique_ptr<IssueTypeClassificationInterface>
IssueTypeClassificationInterface::issueTypeClassificationInterfaceSet(
    std::unique_ptr<IssueTypeClassificationInterface> hook) {
    installedHook().swap(hook);
    return hook;
}

}  // namespace kyr::log::issue
