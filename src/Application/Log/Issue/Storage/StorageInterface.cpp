#include "Application/Log/Issue/Storage/StorageInterface.h"

namespace kyr::log::issue {

// Defined here so that the vtable and type identity live in this library alone.
StorageInterface::~StorageInterface() = default;

}  // namespace kyr::log::issue
