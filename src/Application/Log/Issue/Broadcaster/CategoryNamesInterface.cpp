#include "Application/Log/Issue/Broadcaster/CategoryNamesInterface.h"

namespace kyr::log::issue {
namespace {

// Comes into being on first use; its destructor gives up the library's share
// at unload.
std::shared_ptr<CategoryNamesInterface>& heldInstance() {
    static std::shared_ptr<CategoryNamesInterface> instance;
    return instance;
}

}  // namespace

// Defined here so that the vtable and type identity live in this library alone.
CategoryNamesInterface::~CategoryNamesInterface() = default;

std::shared_ptr<CategoryNamesInterface>& CategoryNamesInterface::getInstance() {
    return heldInstance();
}

std::shared_ptr<CategoryNamesInterface> CategoryNamesInterface::setInstance(
    std::shared_ptr<CategoryNamesInterface> instance) {
    heldInstance().swap(instance);
    return instance;
}

}  // namespace kyr::log::issue
