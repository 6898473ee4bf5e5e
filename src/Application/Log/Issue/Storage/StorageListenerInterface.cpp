#include "Application/Log/Issue/Storage/StorageListenerInterface.h"

namespace kyr::log::issue {

// Defined here so that the vtable and type identity live in this library alone.
StorageListenerInterface::~StorageListenerInterface() = default;

void StorageListenerInterface::issuesUpdated(
    const std::vector<std::shared_ptr<IssueInstance>>& /*issues*/) {}

void StorageListenerInterface::actionStarted(const ActionStartParams& /*params*/) {}

void StorageListenerInterface::actionStopped(const kyr::Guid& /*action*/) {}

void StorageListenerInterface::issuesObjectsChanged(
    const std::vector<std::shared_ptr<IssueInstance>>& /*issues*/) {}

}  // namespace kyr::log::issue
