#pragma once

// Set-up that undoes itself at the end of a scope, however the scope ends:
// - ScopedBroadcastListener puts a listener (a storage, say) behind the
//   process-wide Broadcaster, installing that Broadcaster first if no receiver
//   is installed: the whole set-up of a host is one statement;
// - ScopedReceiver, ScopedInstanceClassification, ScopedTypeClassification
//   and ScopedCategoryNames install a receiver, a hook or the category names
//   for the scope and put back what was installed before;
// - ScopedReportQueue installs a ReportQueue in front of the host's target
//   and delivers what is left before it puts back what was installed before.
//
// An installer puts back the previous object only if what it installed is
// still installed (recognised by its address); if the host installed something
// else meanwhile, it leaves that alone and only lets go of the previous object,
// which it held. None of them can be copied or moved. Nothing is locked: like
// the setters they call, they run where the host serialises its set-up.

#include <memory>

#include "Application/Log/Issue/Broadcaster/CategoryNamesInterface.h"
#include "Application/Log/Issue/Broadcaster/IssueInstanceClassificationInterface.h"
#include "Application/Log/Issue/Broadcaster/IssueTypeClassificationInterface.h"
#include "Application/Log/Issue/Broadcaster/ListenerInterface.h"
#include "Application/Log/Issue/KyrIssueExport.h"
#include "Application/Log/Issue/Queue/ReportQueue.h"
#include "Core/Utilities/Template/ScopedListenerRegistration.h"

namespace kyr::log::issue {

/// Registers a listener with the process-wide Broadcaster for its lifetime.
class KYR_ISSUE_API ScopedBroadcastListener {
public:
    /// Installs a Broadcaster when no receiver is installed (as
    /// BroadcasterInstance::createIfNoneSet does), then registers `listener`
    /// with the installed receiver if that is a Broadcaster. An empty
    /// listener, or one registered there already, is not registered. When the
    /// installed receiver is no Broadcaster, that is reported once (kind 0)
    /// and nothing is registered; nothing is thrown for it.
    explicit ScopedBroadcastListener(std::weak_ptr<ListenerInterface> listener);
    /// Unregisters the listener from the very Broadcaster it registered with,
    /// if that one still lives (installed or not). The Broadcaster stays
    /// installed.
    ~ScopedBroadcastListener();

    ScopedBroadcastListener(const ScopedBroadcastListener&) = delete;
    ScopedBroadcastListener& operator=(const ScopedBroadcastListener&) = delete;

    /// Whether it registered the listener, and its Broadcaster still lives.
    [[nodiscard]] bool isRegistered() const noexcept;

private:
    kyr::ScopedListenerRegistration<ListenerInterface> registration_;
};

/// Installs the process-wide receiver for its lifetime.
class KYR_ISSUE_API ScopedReceiver {
public:
    /// Installs `receiver` (empty uninstalls) and holds the previous one.
    explicit ScopedReceiver(std::unique_ptr<ListenerInterface> receiver);
    /// Puts the previous receiver back if `receiver` is still installed
    /// (then `receiver` is destroyed); otherwise destroys the previous one.
    ~ScopedReceiver();

    ScopedReceiver(const ScopedReceiver&) = delete;
    ScopedReceiver& operator=(const ScopedReceiver&) = delete;

private:
    const ListenerInterface* installed_;
    std::unique_ptr<ListenerInterface> previous_;
};

/// Installs a new ReportQueue that forwards to `target` as the process-wide
/// receiver for its lifetime, so that worker threads report through it.
class KYR_ISSUE_API ScopedReportQueue {
public:
    /// Installs the queue and holds the receiver installed before.
    explicit ScopedReportQueue(std::shared_ptr<ListenerInterface> target);
    /// Delivers what is left, puts the previous receiver back, delivers what
    /// came meanwhile, then destroys the queue. A delivery that throws is
    /// reported (kind 0) and what it did not forward is dropped. If the queue
    /// is no longer installed (the host replaced it, and so holds it), the
    /// installed receiver and that queue are left alone.
    ~ScopedReportQueue();

    ScopedReportQueue(const ScopedReportQueue&) = delete;
    ScopedReportQueue& operator=(const ScopedReportQueue&) = delete;

    /// The queue it installed, for the host's thread to deliver.
    [[nodiscard]] ReportQueue& queue() noexcept;

private:
    ReportQueue* queue_ = nullptr;
    std::unique_ptr<ListenerInterface> previous_;
};

/// Installs the IssueInstanceClassificationInterface hook for its lifetime.
class KYR_ISSUE_API ScopedInstanceClassification {
public:
    explicit ScopedInstanceClassification(
        std::unique_ptr<IssueInstanceClassificationInterface> hook);
    ~ScopedInstanceClassification();

    ScopedInstanceClassification(const ScopedInstanceClassification&) = delete;
    ScopedInstanceClassification& operator=(const ScopedInstanceClassification&) = delete;

private:
    const IssueInstanceClassificationInterface* installed_;
    std::unique_ptr<IssueInstanceClassificationInterface> previous_;
};

/// Installs the IssueTypeClassificationInterface hook for its lifetime.
class KYR_ISSUE_API ScopedTypeClassification {
public:
    explicit ScopedTypeClassification(std::unique_ptr<IssueTypeClassificationInterface> hook);
    ~ScopedTypeClassification();

    ScopedTypeClassification(const ScopedTypeClassification&) = delete;
    ScopedTypeClassification& operator=(const ScopedTypeClassification&) = delete;

private:
    const IssueTypeClassificationInterface* installed_;
    std::unique_ptr<IssueTypeClassificationInterface> previous_;
};

/// Sets the shared CategoryNamesInterface instance for its lifetime. It keeps
/// no share of what it set: the library's holder has that.
class KYR_ISSUE_API ScopedCategoryNames {
public:
    explicit ScopedCategoryNames(std::shared_ptr<CategoryNamesInterface> names);
    ~ScopedCategoryNames();

    ScopedCategoryNames(const ScopedCategoryNames&) = delete;
    ScopedCategoryNames& operator=(const ScopedCategoryNames&) = delete;

private:
    std::weak_ptr<CategoryNamesInterface> installed_;
    const CategoryNamesInterface* installedAddress_;
    std::shared_ptr<CategoryNamesInterface> previous_;
};

}  // namespace kyr::log::issue
