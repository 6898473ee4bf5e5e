#pragma once

// Guards that keep a host's paired calls in step when its code leaves a scope
// early, by return or by exception:
// - ScopedActionRun starts an action's run and stops it again;
// - ScopedRemovalBatch opens a batch of removals and closes it again.
// Each does the opening call in its constructor and the closing call in
// stop() or, if stop() was not called, in its destructor. stop() lets an
// exception of the closing call pass; the destructor lets none out: it reports
// it once through kyr::assert::Assert (kind 0) and goes on. Made without a
// receiver, a guard calls the process-wide one, which it asks for again when
// it closes, as hand-written host code would. Guards can be neither copied nor
// moved. Guards of the process-wide receiver may be used on several threads at
// once, each guard on its own thread, when that receiver is a ReportQueue: a
// worker's run is then one unit of the queue.

#include "Application/Log/Issue/Broadcaster/ListenerInterface.h"
#include "Application/Log/Issue/KyrIssueExport.h"
#include "Application/Log/Issue/Storage/ActionStartParams.h"
#include "Core/Utilities/Guid/Guid.h"

namespace kyr::log::issue {

class KYR_ISSUE_API ScopedActionRun {
public:
    /// Starts the run on BroadcasterInstance::get().
    explicit ScopedActionRun(const ActionStartParams& params);
    /// Starts the run on `receiver` (a Storage, say), which must outlive the guard.
    ScopedActionRun(ListenerInterface& receiver, const ActionStartParams& params);
    ~ScopedActionRun();

    ScopedActionRun(const ScopedActionRun&) = delete;
    ScopedActionRun& operator=(const ScopedActionRun&) = delete;

    /// Stops the run now (once; later calls do nothing) and lets the closing
    /// call's exception pass. The destructor then does nothing.
    void stop();

private:
    ListenerInterface* receiver_;  // null: the process-wide receiver
    kyr::Guid action_;
    bool open_ = true;
};

class KYR_ISSUE_API ScopedRemovalBatch {
public:
    /// Opens the batch on BroadcasterInstance::get().
    ScopedRemovalBatch();
    /// Opens the batch on `receiver`, which must outlive the guard.
    explicit ScopedRemovalBatch(ListenerInterface& receiver);
    ~ScopedRemovalBatch();

    ScopedRemovalBatch(const ScopedRemovalBatch&) = delete;
    ScopedRemovalBatch& operator=(const ScopedRemovalBatch&) = delete;

    /// Closes the batch now (once; later calls do nothing) and lets the
    /// closing call's exception pass. The destructor then does nothing.
    void stop();

private:
    ListenerInterface* receiver_;  // null: the process-wide receiver
    bool open_ = true;
};

}  // namespace kyr::log::issue
