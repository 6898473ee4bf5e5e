#pragma once

// BroadcasterInstance holds the one process-wide receiver of the issue
// operations: the reporting functions send every report and withdrawal to
// whatever get() returns at that moment. Until a receiver is installed, get()
// hands out a fallback that drops every call and flags each issue operation
// with "Issue broadcaster instance not set." (the two batch markers silently).
//
// The library owns the installed receiver. set() hands the previous one back
// to the caller, alive; the receiver installed at unload is destroyed with the
// library.
//
// Threads: the receiver may be replaced or uninstalled while other threads
// report. A call of a reporting function, or the opening or the closing call
// of a guard made without a receiver (ScopedOperations.h), that began on the
// previous receiver finishes on it: set() returns that receiver only once no
// such call is under way any more (it waits for them), so the host may destroy
// it as soon as set() returns. Calls that begin after set() use the new
// receiver, or the fallback. Reporting takes no lock that all threads share;
// set() and createIfNoneSet() take turns. Reports from several threads at once
// still need a receiver that takes them, a ReportQueue: a Storage or a
// Broadcaster takes calls on one thread at a time.
//
// get() hands out a plain reference, which no set() waits for: a host that
// keeps it across a set() manages that receiver's life itself. Ask anew for
// every call.
//
// set() must not be called from inside a call of the installed receiver (a
// listener of the installed storage, say): post it for later. If it is, it
// reports that (kind 0, function "kyr::log::issue::BroadcasterInstance::set"),
// waits for the calls of other threads only, and returns the receiver that the
// calling thread is still inside; destroying it then is the host's fault. A
// set() made while a call of another thread waits for this one deadlocks.

#include <memory>

#include "Application/Log/Issue/Broadcaster/ListenerInterface.h"
#include "Application/Log/Issue/KyrIssueExport.h"

namespace kyr::log::issue {

class KYR_ISSUE_API BroadcasterInstance {
public:
    BroadcasterInstance() = delete;

    /// The installed receiver, or the fallback while none is installed.
    [[nodiscard]] static ListenerInterface& get();

    /// Installs `receiver` (empty uninstalls) and returns the receiver installed
    /// before, possibly empty; letting the result go destroys it.
    static std::unique_ptr<ListenerInterface> set(std::unique_ptr<ListenerInterface> receiver);

    /// Installs a Broadcaster without listeners unless a receiver, of whatever
    /// type, is installed already. A ScopedBroadcastListener (ScopedInstallers.h)
    /// does this and registers a listener with it, in one statement; a
    /// ScopedReceiver installs a receiver for a scope.
    static void createIfNoneSet();

private:
    [[nodiscard]] static bool doesInstanceExist();
};

}  // namespace kyr::log::issue
