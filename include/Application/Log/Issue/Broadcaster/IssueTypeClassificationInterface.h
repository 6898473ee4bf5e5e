#pragma once

// IssueTypeClassificationInterface is the host's hook that may override the
// type of a reported issue's category, keyed by the category Guid the issue
// ends up with. The host implements getTypeImpl and installs one hook for the
// whole process; the library owns it and deletes it through the virtual
// destructor.
//
// getType asks the installed hook on every call and passes its answer through
// unchanged; with no hook installed it answers an empty optional. Nothing is
// locked. The hook is called on the reporting thread, possibly from several
// threads at once (a host that reports through a ReportQueue), so getTypeImpl
// must allow that. Install or replace the hook only while no thread reports.

#include <memory>
#include <optional>

#include "Application/Log/Issue/KyrIssueExport.h"
#include "Application/Log/Issue/Model/Category.h"
#include "Core/Utilities/Guid/Guid.h"

namespace kyr::log::issue {

class KYR_ISSUE_API IssueTypeClassificationInterface {
public:
    /// The type to give the issue's category, or empty to keep the category's own.
    [[nodiscard]] virtual std::optional<Category::Type> getTypeImpl(
        const kyr::Guid& categoryGuid) const = 0;
    virtual ~IssueTypeClassificationInterface();

    [[nodiscard]] static std::optional<Category::Type> getType(const kyr::Guid& categoryGuid);

    /// Installs `hook` (empty uninstalls) and returns the hook installed before.
    /// ScopedTypeClassification (ScopedInstallers.h) installs one for a scope.
    static std::unique_ptr<IssueTypeClassificationInterface> issueTypeClassificationInterfaceSet(
        std::unique_ptr<IssueTypeClassificationInterface> hook);
};

}  // namespace kyr::log::issue
