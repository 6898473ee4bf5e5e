#include "Application/Log/Issue/Storage/IssueCollectCriteria.h"

namespace kyr::log::issue {
namespace {

bool accepts(const std::optional<kyr::Guid>& wanted, const kyr::Guid& actual) {
    return !wanted || *wanted == actual;
}

}  // namespace

bool IssueCollectCriteria::isSatisfiedBy(const Category& category) const {
    return (types.empty() || types.contains(category.type)) &&
           accepts(actionGuid, category.actionGuid) &&
           accepts(systemTypeGuid, category.systemTypeGuid) &&
           accepts(systemInstanceGuid, category.systemInstanceGuid) &&
           accepts(auxiliaryGuid, category.auxiliaryGuid) &&
           accepts(categoryGuid, category.categoryGuid);
}

bool IssueCollectCriteria::isEmpty() const noexcept {
    // One name per field: a field added to the class and not named here fails
    // to compile, so that a new criterion cannot be left out of this test.
    const auto& [wantedTypes, action, systemType, systemInstance, auxiliary, category] = *this;
    return wantedTypes.empty() && !action && !systemType && !systemInstance && !auxiliary &&
           !category;
}

}  // namespace kyr::log::issue
