#pragma once

// StorageListenerInterface receives a storage's announcements of change. The
// host implements it and registers it with the storage by weak reference
// (storage.registerListener(listener)); it must unregister before it is
// destroyed. The arguments are valid only during the call: a listener that
// wants to keep an issue copies the shared pointer. A listener must not change
// the storage that is calling it.

#include <memory>
#include <string_view>
#include <vector>

#include "Application/Log/Issue/KyrIssueExport.h"
#include "Application/Log/Issue/Model/IssueInstance.h"
#include "Core/Utilities/Template/Broadcaster.h"

namespace kyr::log::issue {

class KYR_ISSUE_API StorageListenerInterface {
public:
    virtual ~StorageListenerInterface();

    /// Sent once for every issue the storage receives: `issue` is the storage's
    /// own copy of it. `alreadyStored` is true when an equivalent issue was
    /// stored already; the announced copy is then not the one the storage keeps.
    virtual void issueAdded(const std::shared_ptr<IssueInstance>& issue, bool alreadyStored) = 0;

    /// The issues taken out of the storage, in the order in which they went.
    virtual void issuesRemoved(const std::vector<std::shared_ptr<IssueInstance>>& issues) = 0;

    /// Never sent by the storage. It keeps its place in the interface for other
    /// senders of announcements; listeners need not implement it.
    virtual void issuesUpdated(const std::vector<std::shared_ptr<IssueInstance>>& issues);

    /// The stored issues whose read flag changed to `isRead`; sent for every
    /// read-state update, also when nothing changed.
    virtual void issuesReadStateUpdated(const std::vector<std::shared_ptr<IssueInstance>>& issues,
                                        bool isRead) = 0;
};

}  // namespace kyr::log::issue

template <>
struct kyr::BroadcasterTraits<kyr::log::issue::StorageListenerInterface> {
    static constexpr std::string_view broadcastFunctionName =
        "kyr::Broadcaster<class kyr::log::issue::StorageListenerInterface>::broadcast";
};
