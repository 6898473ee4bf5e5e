#pragma once

// kyr::ScopedListenerRegistration<T> holds a listener's registration with a
// kyr::Broadcaster<T> (a storage, say) for as long as it lives: it registers
// the listener when made and unregisters it when it goes, or earlier with
// reset(). A registration that the broadcaster refused (an empty listener, or
// one registered already) unregisters nothing, so it cannot take away an
// entry that somebody else made. It can be moved, not copied; a moved-from one
// holds nothing. It must not outlive its broadcaster. Like the broadcaster
// itself it belongs to one thread: resetting or destroying it on another
// thread while the broadcaster broadcasts is not allowed.

#include <cstdint>
#include <memory>
#include <utility>

#include "Core/Utilities/Template/Broadcaster.h"
#include "Platform/KyrAssert/Assert.h"

namespace kyr {

template <class T>
class ScopedListenerRegistration {
public:
    /// Holds nothing.
    ScopedListenerRegistration() noexcept = default;

    ScopedListenerRegistration(Broadcaster<T>& broadcaster, std::weak_ptr<T> listener)
        : broadcaster_(&broadcaster), listener_(listener) {
        registered_ = broadcaster.registerListener(std::move(listener));
    }

    ~ScopedListenerRegistration() { unregisterQuietly(); }

    ScopedListenerRegistration(const ScopedListenerRegistration&) = delete;
    ScopedListenerRegistration& operator=(const ScopedListenerRegistration&) = delete;

    ScopedListenerRegistration(ScopedListenerRegistration&& other) noexcept
        : broadcaster_(std::exchange(other.broadcaster_, nullptr)),
          listener_(std::move(other.listener_)),
          registered_(std::exchange(other.registered_, false)) {}

    ScopedListenerRegistration& operator=(ScopedListenerRegistration&& other) noexcept {
        if (this != &other) {
            unregisterQuietly();
            broadcaster_ = std::exchange(other.broadcaster_, nullptr);
            listener_ = std::move(other.listener_);
            registered_ = std::exchange(other.registered_, false);
        }
        return *this;
    }

    /// Whether the broadcaster took the listener, and it has not been reset.
    bool isRegistered() const noexcept { return registered_; }

    /// Unregisters the listener now; afterwards the registration holds nothing.
    void reset() {
        if (registered_) {
            registered_ = false;
            broadcaster_->unregisterListener(listener_);
        }
        broadcaster_ = nullptr;
        listener_.reset();
    }

private:
    void unregisterQuietly() noexcept {
        try {
            reset();
        } catch (...) {
            // Unregistering allocates nothing; should it ever throw, a
            // destructor must not pass it on.
            if (const std::int32_t line = __LINE__; kyr::assert::Assert::isEnabled()) {
                kyr::assert::Assert::addAssert(
                    {0, "Unregistering the listener failed.",
                     "kyr::ScopedListenerRegistration<T>::~ScopedListenerRegistration",
                     "Core/Utilities/Template/ScopedListenerRegistration", line});
            }
        }
    }

    Broadcaster<T>* broadcaster_ = nullptr;
    std::weak_ptr<T> listener_;
    bool registered_ = false;
};

}  // namespace kyr
