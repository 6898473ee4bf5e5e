#pragma once

// kyr::ScopedListenerRegistration<T> holds a listener's registration with a
// kyr::Broadcaster<T> (a storage, or the process-wide Broadcaster) for as long
// as it lives: it registers the listener when made and unregisters it when it
// goes, or earlier with reset(). A registration that the broadcaster refused
// (an empty listener, or one registered already) unregisters nothing, so it
// cannot take away an entry that somebody else made. It can be moved, not
// copied; a moved-from one holds nothing.
//
// It may outlive its broadcaster: a broadcaster that is destroyed releases the
// guards that still hold an entry of it, which then report isRegistered()
// false and unregister nothing. A member order that destroys a storage before
// a panel's guard is therefore harmless. Like the broadcaster itself it
// belongs to one thread: registering, moving, resetting and destroying a guard
// change its broadcaster's lists, and doing so on another thread while the
// broadcaster broadcasts, or is destroyed, is not allowed. A registration or
// reset that the broadcaster refuses because another thread is inside it
// throws kyr::ConcurrentCallError; a destructor whose unregistering is refused
// so (reported already) lets the guard go and leaves the entry, which the
// broadcaster then reports as dead once the listener has gone.
//
// The listener type follows from the broadcaster: a guard made from a
// broadcaster and a shared_ptr or weak_ptr of a class derived from its
// listener interface needs no template argument.

#include <concepts>
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>

#include "Core/Utilities/Concurrency/ConcurrentCallError.h"
#include "Core/Utilities/Template/Broadcaster.h"
#include "Platform/KyrAssert/Assert.h"

namespace kyr {

template <class T>
class ScopedListenerRegistration : private detail::RegistrationLink<T> {
public:
    /// Holds nothing.
    ScopedListenerRegistration() noexcept = default;

    ScopedListenerRegistration(Broadcaster<T>& broadcaster, std::weak_ptr<T> listener)
        : listener_(listener) {
        if (broadcaster.registerListener(std::move(listener))) {
            this->link(broadcaster);
        }
    }

    ~ScopedListenerRegistration() { unregisterQuietly(); }

    ScopedListenerRegistration(const ScopedListenerRegistration&) = delete;
    ScopedListenerRegistration& operator=(const ScopedListenerRegistration&) = delete;

    ScopedListenerRegistration(ScopedListenerRegistration&& other) noexcept
        : listener_(std::move(other.listener_)) {
        this->takeOver(other);
    }

    ScopedListenerRegistration& operator=(ScopedListenerRegistration&& other) noexcept {
        if (this != &other) {
            unregisterQuietly();
            listener_ = std::move(other.listener_);
            this->takeOver(other);
        }
        return *this;
    }

    /// Whether the broadcaster took the listener, and neither reset() nor the
    /// broadcaster's destruction has released it since.
    [[nodiscard]] bool isRegistered() const noexcept {
        return this->linkedBroadcaster() != nullptr;
    }

    /// Unregisters the listener now, from a broadcaster that still lives;
    /// afterwards the registration holds nothing.
    /// A refused unregistering (ConcurrentCallError) passes on, and the guard
    /// holds nothing afterwards either.
    void reset() {
        if (Broadcaster<T>* const broadcaster = this->linkedBroadcaster()) {
            try {
                broadcaster->unregisterListener(listener_);
            } catch (...) {
                // The guard lets go all the same: a guard that is destroyed
                // must not stay in its broadcaster's list.
                this->unlink();
                listener_.reset();
                throw;
            }
            this->unlink();
        }
        listener_.reset();
    }

private:
    void unregisterQuietly() noexcept {
        try {
            reset();
        } catch (const ConcurrentCallError&) {
            // Reported by the broadcaster that refused it.
        } catch (...) {
            // Unregistering allocates nothing; should it ever throw, a
            // destructor must not pass it on.
            const auto report = KYR_REPORT_SITE(kUnit);
            report(0, "Unregistering the listener failed.",
                   "kyr::ScopedListenerRegistration<T>::~ScopedListenerRegistration");
        }
    }

    static constexpr std::string_view kUnit = "Core/Utilities/Template/ScopedListenerRegistration";

    std::weak_ptr<T> listener_;
};

// The constructor's own parameters would need the listener converted to
// std::weak_ptr<T> already: deduction converts nothing.
template <class T, std::derived_from<T> Listener>
ScopedListenerRegistration(Broadcaster<T>&, std::shared_ptr<Listener>)
    -> ScopedListenerRegistration<T>;

template <class T, std::derived_from<T> Listener>
ScopedListenerRegistration(Broadcaster<T>&, std::weak_ptr<Listener>)
    -> ScopedListenerRegistration<T>;

}  // namespace kyr
