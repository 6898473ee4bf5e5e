#pragma once

// IssueInstanceClassificationInterface is the host's hook that decides, per
// message Guid, whether a reported issue is logged at all, and may override its
// priority and the categoryGuid of its category. The host implements the
// ...Impl operations and installs one hook for the whole process; the library
// owns it and deletes it through the virtual destructor.
//
// The static queries ask the installed hook on every call (nothing is cached)
// and pass its answer through unchanged. With no hook installed they answer
// the defaults: boShouldBeAdded true, the others an empty optional. Nothing is
// locked. A hook is called on the reporting thread, and, when the host reports
// from several threads (through a ReportQueue), from several threads at once:
// its const ...Impl operations must allow that. Install or replace the hook
// only while no thread reports.
//
// IssueInstanceClassificationDefaults answers "no change" to all three
// questions, so that a hook that only hides one kind of message, say,
// overrides that one operation.

#include <memory>
#include <optional>

#include "Application/Log/Issue/KyrIssueExport.h"
#include "Application/Log/Issue/Model/Priority.h"
#include "Core/Utilities/Guid/Guid.h"

namespace kyr::log::issue {

class KYR_ISSUE_API IssueInstanceClassificationInterface {
public:
    /// The priority to give the issue, or empty to keep the issue's own.
    [[nodiscard]] virtual std::optional<Priority> getPriorityImpl(
        const kyr::Guid& messageGuid) const = 0;
    /// False means the issue is not logged.
    [[nodiscard]] virtual bool boShouldBeAddedImpl(const kyr::Guid& messageGuid) const = 0;
    /// The Guid that becomes the categoryGuid of the issue's category, or empty.
    [[nodiscard]] virtual std::optional<kyr::Guid> getMessageGuidImpl(
        const kyr::Guid& messageGuid) const = 0;
    virtual ~IssueInstanceClassificationInterface();

    [[nodiscard]] static std::optional<Priority> getPriority(const kyr::Guid& messageGuid);
    [[nodiscard]] static bool boShouldBeAdded(const kyr::Guid& messageGuid);
    [[nodiscard]] static std::optional<kyr::Guid> getMessageGuid(const kyr::Guid& messageGuid);

    /// Installs `hook` (empty uninstalls) and returns the hook installed before.
    /// ScopedInstanceClassification (ScopedInstallers.h) installs one for a
    /// scope.
    static std::unique_ptr<IssueInstanceClassificationInterface>
    issueInstanceClassificationInterfaceSet(
        std::unique_ptr<IssueInstanceClassificationInterface> hook);
};

/// A hook that changes nothing: it keeps the issue's own priority (an empty
/// optional), logs every issue (true) and keeps its category Guid (an empty
/// optional). Derive from it and override what the host's policy changes.
class KYR_ISSUE_API IssueInstanceClassificationDefaults
    : public IssueInstanceClassificationInterface {
public:
    std::optional<Priority> getPriorityImpl(const kyr::Guid& messageGuid) const override;
    bool boShouldBeAddedImpl(const kyr::Guid& messageGuid) const override;
    std::optional<kyr::Guid> getMessageGuidImpl(const kyr::Guid& messageGuid) const override;
};

}  // namespace kyr::log::issue
