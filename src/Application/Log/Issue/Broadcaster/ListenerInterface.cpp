#include "Application/Log/Issue/Broadcaster/ListenerInterface.h"

namespace kyr::log::issue {

// Defined here so that the vtable and type identity live in this library alone.
ListenerInterface::~ListenerInterface() = default;

}  // namespace kyr::log::issue
