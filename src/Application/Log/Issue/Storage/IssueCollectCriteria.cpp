/*
 * Decides whether one category passes a filter. An unset Guid or an empty type set lets everything
 * through, while the criteria that are set must all match, so a filter with nothing set accepts
 * every category.
 */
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

}  // namespace kyr::log::issue
