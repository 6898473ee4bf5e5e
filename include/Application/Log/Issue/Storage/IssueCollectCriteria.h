#pragma once

// IssueCollectCriteria filters issues by their category. A category satisfies
// the criteria when `types` is empty or holds its type, and each Guid field
// that holds a value equals the category's Guid of the same name. A criteria
// left as constructed is satisfied by every category.

#include <optional>
#include <set>

#include "Application/Log/Issue/KyrIssueExport.h"
#include "Application/Log/Issue/Model/Category.h"
#include "Core/Utilities/Guid/Guid.h"

namespace kyr::log::issue {

class KYR_ISSUE_API IssueCollectCriteria {
public:
    std::set<Category::Type> types;
    std::optional<kyr::Guid> actionGuid;
    std::optional<kyr::Guid> systemTypeGuid;
    std::optional<kyr::Guid> systemInstanceGuid;
    std::optional<kyr::Guid> auxiliaryGuid;
    std::optional<kyr::Guid> categoryGuid;

    [[nodiscard]] bool isSatisfiedBy(const Category& category) const;

    /// Whether every field is as constructed: no type and no Guid asked for,
    /// so that every category satisfies the criteria. A Guid field that holds
    /// a value makes the criteria non-empty whatever the value, the nil Guid
    /// included.
    [[nodiscard]] bool isEmpty() const noexcept;
};

}  // namespace kyr::log::issue
