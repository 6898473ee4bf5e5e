#include "Application/Log/Issue/Broadcaster/ScopedInstallers.h"

#include <cstdint>
#include <utility>

#include "Application/Log/Issue/Broadcaster/Broadcaster.h"
#include "Application/Log/Issue/Broadcaster/IssueBroadcasterInstance.h"
#include "Platform/KyrAssert/Assert.h"

namespace kyr::log::issue {
namespace {

/// Puts `previous` back through `install` if what is installed now is
/// `installed`; otherwise leaves what is installed and lets `previous` go.
/// The setters only exchange pointers, so looking at what is installed by
/// taking it out and putting it back changes nothing that anybody sees.
template <class Pointer, class Install>
void putBack(const void* installed, Pointer& previous, Install install) noexcept {
    Pointer current = install(Pointer());
    if (current.get() == installed) {
        // `current`, what this scope installed, goes at the end of this call,
        // after the previous object is back.
        install(std::move(previous));
    } else {
        install(std::move(current));
        previous.reset();
    }
}

}  // namespace

ScopedBroadcastListener::ScopedBroadcastListener(std::weak_ptr<ListenerInterface> listener) {
    BroadcasterInstance::createIfNoneSet();
    auto* const broadcaster = dynamic_cast<Broadcaster*>(&BroadcasterInstance::get());
    if (const auto report = KYR_REPORT_SITE("Application/Log/Issue/Broadcaster/ScopedInstallers");
        broadcaster == nullptr) {
        // A host that installed a receiver of its own cannot have meant to put
        // listeners behind the library's Broadcaster; it hears of it once.
        report(0, "The installed receiver is not a Broadcaster; the listener was not registered.",
               "kyr::log::issue::ScopedBroadcastListener::ScopedBroadcastListener");
        return;
    }
    registration_ =
        kyr::ScopedListenerRegistration<ListenerInterface>(*broadcaster, std::move(listener));
}

ScopedBroadcastListener::~ScopedBroadcastListener() = default;

bool ScopedBroadcastListener::isRegistered() const noexcept {
    return registration_.isRegistered();
}

ScopedReceiver::ScopedReceiver(std::unique_ptr<ListenerInterface> receiver)
    : installed_(receiver.get()), previous_(BroadcasterInstance::set(std::move(receiver))) {}

ScopedReceiver::~ScopedReceiver() {
    putBack(installed_, previous_, [](std::unique_ptr<ListenerInterface> receiver) {
        return BroadcasterInstance::set(std::move(receiver));
    });
}

namespace {

std::unique_ptr<ReportQueue> newQueue(std::shared_ptr<ListenerInterface> target,
                                      ReportQueue*& installed) {
    auto queue = std::make_unique<ReportQueue>(std::move(target));
    installed = queue.get();
    return queue;
}

// False when the delivery threw; that is reported.
bool deliverReporting(ReportQueue& queue) noexcept {
    try {
        queue.deliver();
        return true;
    } catch (...) {
        KYR_REPORT_SITE("Application/Log/Issue/Broadcaster/ScopedInstallers")
        (0, "The report queue's last delivery failed; what it did not forward is dropped.",
         "kyr::log::issue::ScopedReportQueue::~ScopedReportQueue");
        return false;
    }
}

}  // namespace

ScopedReportQueue::ScopedReportQueue(std::shared_ptr<ListenerInterface> target)
    : previous_(BroadcasterInstance::set(newQueue(std::move(target), queue_))) {}

ScopedReportQueue::~ScopedReportQueue() {
    if (&BroadcasterInstance::get() != queue_) {
        // The host replaced the queue and holds it now.
        previous_.reset();
        return;
    }
    // What the target reports while it is delivered into comes back to the
    // queue; what threads report during the exchange too: the second delivery
    // forwards both, once no call is under way on the queue any more.
    const bool delivered = deliverReporting(*queue_);
    const std::unique_ptr<ListenerInterface> ours = BroadcasterInstance::set(std::move(previous_));
    if (delivered) {
        deliverReporting(*queue_);
    }
}

ReportQueue& ScopedReportQueue::queue() noexcept {
    return *queue_;
}

ScopedInstanceClassification::ScopedInstanceClassification(
    std::unique_ptr<IssueInstanceClassificationInterface> hook)
    : installed_(hook.get()),
      previous_(IssueInstanceClassificationInterface::issueInstanceClassificationInterfaceSet(
          std::move(hook))) {}

ScopedInstanceClassification::~ScopedInstanceClassification() {
    putBack(installed_, previous_, [](std::unique_ptr<IssueInstanceClassificationInterface> hook) {
        return IssueInstanceClassificationInterface::issueInstanceClassificationInterfaceSet(
            std::move(hook));
    });
}

ScopedTypeClassification::ScopedTypeClassification(
    std::unique_ptr<IssueTypeClassificationInterface> hook)
    : installed_(hook.get()),
      previous_(
          IssueTypeClassificationInterface::issueTypeClassificationInterfaceSet(std::move(hook))) {}

ScopedTypeClassification::~ScopedTypeClassification() {
    putBack(installed_, previous_, [](std::unique_ptr<IssueTypeClassificationInterface> hook) {
        return IssueTypeClassificationInterface::issueTypeClassificationInterfaceSet(
            std::move(hook));
    });
}

ScopedCategoryNames::ScopedCategoryNames(std::shared_ptr<CategoryNamesInterface> names)
    : installed_(names),
      installedAddress_(names.get()),
      previous_(CategoryNamesInterface::setInstance(std::move(names))) {}

ScopedCategoryNames::~ScopedCategoryNames() {
    const std::shared_ptr<CategoryNamesInterface>& current = CategoryNamesInterface::getInstance();
    // The same object of the same owner: an expired share of ours cannot be
    // mistaken for a new object that took its address.
    const bool ours = current.get() == installedAddress_ && !current.owner_before(installed_) &&
                      !installed_.owner_before(current);
    if (ours) {
        CategoryNamesInterface::setInstance(std::move(previous_));
    } else {
        previous_.reset();
    }
}

}  // namespace kyr::log::issue
