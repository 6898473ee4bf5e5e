/*
 * Lets a guard find out that its receiver was destroyed first. Each receiver heads a doubly linked
 * list of its open guards, changed under its mutex: link() adds, leave() removes, and the
 * receiver's destructor releases what remains.
 */
#include "Application/Log/Issue/Broadcaster/ScopedOperationsReceiver.h"

#include "Application/Log/Issue/Broadcaster/ListenerInterface.h"

namespace kyr::log::issue {

ScopedOperationsReceiver::~ScopedOperationsReceiver() {
    const std::lock_guard lock(mutex_);
    while (guards_ != nullptr) {
        detail::ScopedOperationLink* const guard = guards_;
        guards_ = guard->next_;
        guard->receiver_ = nullptr;
        guard->previous_ = nullptr;
        guard->next_ = nullptr;
        // Tells this guard from one that was never linked, whose receiver_ is null as well.
        guard->released_ = true;
    }
}

namespace detail {

ScopedOperationLink::~ScopedOperationLink() {
    leave();
}

void ScopedOperationLink::link(ListenerInterface& receiver) {
    auto* const owner = dynamic_cast<ScopedOperationsReceiver*>(&receiver);
    if (owner == nullptr) {
        return;
    }
    const std::lock_guard lock(owner->mutex_);
    receiver_ = owner;
    previous_ = nullptr;
    next_ = owner->guards_;
    if (next_ != nullptr) {
        next_->previous_ = this;
    }
    owner->guards_ = this;
}

bool ScopedOperationLink::leave() noexcept {
    // Checked before locking, as the mutex went with the receiver.
    if (released_) {
        return false;
    }
    if (receiver_ == nullptr) {
        return true;
    }
    const std::lock_guard lock(receiver_->mutex_);
    // With B linked after A, the list is B, A: A leaves through B's next_, B through guards_.
    if (previous_ != nullptr) {
        previous_->next_ = next_;
    } else {
        receiver_->guards_ = next_;
    }
    if (next_ != nullptr) {
        next_->previous_ = previous_;
    }
    receiver_ = nullptr;
    previous_ = nullptr;
    next_ = nullptr;
    return true;
}

}  // namespace detail

}  // namespace kyr::log::issue
