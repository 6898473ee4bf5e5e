#pragma once

// BroadcasterInstance holds the one process-wide receiver of the issue
// operations: the reporting functions send every report and withdrawal to
// whatever get() returns at that moment. Until a receiver is installed, get()
// hands out a fallback that drops every call and flags each issue operation
// with "Issue broadcaster instance not set." (the two batch markers silently).
//
// The library owns the installed receiver. set() hands the previous one back
// to the caller, alive; the receiver installed at unload is destroyed with the
// library. The reference from get() is valid until the next set(); ask anew for
// every call. Nothing is locked: get() may be called from several threads at
// once while no thread calls set() or createIfNoneSet(); install and uninstall
// on one thread, before the threads that report start and after they stop.
// Reports from several threads at once need a receiver that takes them, a
// ReportQueue: a Storage or a Broadcaster takes calls on one thread at a time.
// Uninstalling or replacing the receiver from inside one of its own calls (a
// listener of the installed storage, say) destroys it under its caller and is
// not allowed: post it for later.

#include <memory>

#include "Application/Log/Issue/Broadcaster/ListenerInterface.h"
#include "Application/Log/Issue/KyrIssueExport.h"

namespace kyr::log::issue {

class KYR_ISSUE_API BroadcasterInstance {
public:
    BroadcasterInstance() = delete;

    /// The installed receiver, or the fallback while none is installed.
    static ListenerInterface& get();

    /// Installs `receiver` (empty uninstalls) and returns the receiver installed
    /// before, possibly empty; letting the result go destroys it.
    static std::unique_ptr<ListenerInterface> set(std::unique_ptr<ListenerInterface> receiver);

    /// Installs a Broadcaster without listeners unless a receiver, of whatever
    /// type, is installed already. A ScopedBroadcastListener (ScopedInstallers.h)
    /// does this and registers a listener with it, in one statement; a
    /// ScopedReceiver installs a receiver for a scope.
    static void createIfNoneSet();

private:
    static bool doesInstanceExist();
};

}  // namespace kyr::log::issue
