#pragma once

// Guards that keep a host's paired calls in step when its code leaves a scope
// early, by return or by exception:
// - ScopedActionRun starts an action's run and stops it again;
// - ScopedRemovalBatch opens a batch of removals and closes it again.
// Each does the opening call in its constructor and the closing call in
// stop() or, if stop() was not called, in its destructor. stop() lets an
// exception of the closing call pass; the destructor lets none out: it reports
// it once through kyr::assert::Assert (kind 0) and goes on. Guards can be
// neither copied nor moved.
//
// Which receiver a guard calls:
// - Made without a receiver, a guard calls the process-wide one, which it asks
//   for again when it closes, as hand-written host code would. Each of the two
//   calls holds that receiver as a reporting function does: a
//   BroadcasterInstance::set on another thread returns it only after the call.
//   Such guards may be used on several threads at once, each guard on its own
//   thread, when that receiver is a ReportQueue: a worker's run is then one
//   unit of the queue.
// - Given a receiver by reference: a Storage, a Broadcaster or a ReportQueue
//   that is destroyed before the guard stops releases the guard; any other
//   receiver must outlive it.
// - Given a receiver by weak_ptr: held weakly, and kept alive for the length
//   of each call. An expired (or empty) one at the opening is not called.
// A guard whose receiver was destroyed before it stopped calls nothing when it
// stops and reports that once (kind 0, in the name of stop(), whether stop()
// or the destructor closes).

#include <memory>

#include "Application/Log/Issue/Broadcaster/ListenerInterface.h"
#include "Application/Log/Issue/Broadcaster/ScopedOperationsReceiver.h"
#include "Application/Log/Issue/KyrIssueExport.h"
#include "Application/Log/Issue/Model/ActionStartParams.h"
#include "Core/Utilities/Guid/Guid.h"

namespace kyr::log::issue {

class KYR_ISSUE_API ScopedActionRun : private detail::ScopedOperationLink {
public:
    /// Starts the run on the process-wide receiver.
    explicit ScopedActionRun(const ActionStartParams& params);
    /// Starts the run on `receiver` (a Storage, say).
    ScopedActionRun(ListenerInterface& receiver, const ActionStartParams& params);
    /// Starts the run on `receiver` if it still lives.
    ScopedActionRun(std::weak_ptr<ListenerInterface> receiver, const ActionStartParams& params);
    ~ScopedActionRun();

    ScopedActionRun(const ScopedActionRun&) = delete;
    ScopedActionRun& operator=(const ScopedActionRun&) = delete;

    /// Stops the run now (once; later calls do nothing) and lets the closing
    /// call's exception pass. The destructor then does nothing.
    void stop();

private:
    void close();

    ListenerInterface* receiver_;  // null: the process-wide receiver, or weakReceiver_
    std::weak_ptr<ListenerInterface> weakReceiver_;
    kyr::Guid action_;
    bool weak_ = false;
    bool open_ = true;
};

class KYR_ISSUE_API ScopedRemovalBatch : private detail::ScopedOperationLink {
public:
    /// Opens the batch on the process-wide receiver.
    ScopedRemovalBatch();
    /// Opens the batch on `receiver`.
    explicit ScopedRemovalBatch(ListenerInterface& receiver);
    /// Opens the batch on `receiver` if it still lives.
    explicit ScopedRemovalBatch(std::weak_ptr<ListenerInterface> receiver);
    ~ScopedRemovalBatch();

    ScopedRemovalBatch(const ScopedRemovalBatch&) = delete;
    ScopedRemovalBatch& operator=(const ScopedRemovalBatch&) = delete;

    /// Closes the batch now (once; later calls do nothing) and lets the
    /// closing call's exception pass. The destructor then does nothing.
    void stop();

private:
    void close();

    ListenerInterface* receiver_;  // null: the process-wide receiver, or weakReceiver_
    std::weak_ptr<ListenerInterface> weakReceiver_;
    bool weak_ = false;
    bool open_ = true;
};

}  // namespace kyr::log::issue
