#pragma once

// IssueReportItem presents one issue as an item of a report. It refers to the
// issue and copies nothing, so every answer reflects the issue's current state
// (an object list that the storage shortened shows in the next answer). The
// issue must outlive the item, so an item cannot be made from a temporary.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Application/Log/Issue/KyrIssueExport.h"
#include "Application/Log/Issue/Model/IssueInstance.h"
#include "Application/Log/Issue/Model/ObjectIdentifier.h"
#include "Core/Utilities/Guid/Guid.h"
#include "Platform/KyrDateTime/DateTime.h"

namespace kyr::log::issue {

class KYR_ISSUE_API IssueReportItem {
public:
    explicit IssueReportItem(const IssueInstance& issue) noexcept;
    /// A temporary would be destroyed while the item still refers to it.
    explicit IssueReportItem(const IssueInstance&& issue) = delete;
    virtual ~IssueReportItem();

    /// A copy of the issue's objects, in their order.
    [[nodiscard]] virtual std::vector<ObjectIdentifier> getAssociatedObjects() const;
    /// Always empty.
    [[nodiscard]] virtual std::optional<std::string> getModelName() const;
    /// Always empty, whatever the object.
    [[nodiscard]] virtual std::optional<std::string> getProfessionDescription(
        const ObjectIdentifier& object) const;
    /// The systemTypeGuid of the issue's category. An issue without a category
    /// is reported and gives an empty optional.
    [[nodiscard]] virtual std::optional<kyr::Guid> getSystemTypeGuid() const;
    /// The systemInstanceGuid of the issue's category. An issue without a
    /// category is reported and gives an empty optional.
    [[nodiscard]] virtual std::optional<kyr::Guid> getSystemInstanceGuid() const;
    /// The issue's time stamp, also one that was never set.
    [[nodiscard]] virtual std::optional<kyr::datetime::DateTime> getTimeStamp() const;

private:
    std::reference_wrapper<const IssueInstance> issue_;
};

}  // namespace kyr::log::issue
