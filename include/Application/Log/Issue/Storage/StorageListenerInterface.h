#pragma once

// StorageListenerInterface receives a storage's announcements of change. The
// host implements it and registers it with the storage by weak reference
// (storage.registerListener(listener)); it must unregister before it is
// destroyed. The arguments are valid only during the call: a listener that
// wants to keep an issue copies the shared pointer. A listener may call back
// into the storage that is calling it (Storage.h says what then holds).
//
// Besides the three announcements of change, a storage tells where its action
// runs begin and end (actionStarted, actionStopped), so that a view can
// refresh once per run instead of once per report; and which stored issues a
// removal by model object shortened (issuesObjectsChanged), so that a view of
// the selected object's issues stays current. These do nothing unless a
// listener overrides them, and a listener that does not sees the three
// announcements of change as ever.

#include <memory>
#include <string_view>
#include <vector>

#include "Application/Log/Issue/KyrIssueExport.h"
#include "Application/Log/Issue/Model/ActionStartParams.h"
#include "Application/Log/Issue/Model/IssueInstance.h"
#include "Core/Utilities/Guid/Guid.h"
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

    /// Sent by actionStart once the run is recorded.
    virtual void actionStarted(const ActionStartParams& params);

    /// Sent by actionStop when it stopped a run of `action` (not for a stop
    /// that was refused), after the issuesRemoved of the issues the run no
    /// longer reported; inside a batch, where that announcement waits for the
    /// end of the batch, still at the stop.
    virtual void actionStopped(const kyr::Guid& action);

    /// The stored issues whose object lists removeIssuesFromObject shortened
    /// and which stay stored, in the storage's order once the call's changes
    /// are made. Sent once per call that shortened such issues, after that
    /// call's issuesRemoved (inside a batch, where that announcement waits,
    /// at once); never with an empty list. An issue that a listener of that
    /// issuesRemoved took out is not listed.
    virtual void issuesObjectsChanged(const std::vector<std::shared_ptr<IssueInstance>>& issues);
};

}  // namespace kyr::log::issue

template <>
struct kyr::BroadcasterTraits<kyr::log::issue::StorageListenerInterface> {
    static constexpr std::string_view broadcastFunctionName =
        "kyr::Broadcaster<class kyr::log::issue::StorageListenerInterface>::broadcast";
};
