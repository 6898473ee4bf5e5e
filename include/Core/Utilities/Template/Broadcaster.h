#pragma once

// kyr::Broadcaster<T> passes one call on to every listener registered with it,
// in registration order. It holds its listeners by std::weak_ptr: an entry
// neither keeps its listener alive nor leaves the list when the listener dies.
// A listener that died without unregistering is skipped and reported, once per
// broadcast, with "Listener got deleted without unregistering first".
//
// Every listener receives the very same argument objects; broadcast copies and
// allocates nothing. An exception from a listener leaves the broadcast, and the
// listeners after it are not called. The list must not change while a
// broadcast runs (not from another thread, not from inside a listener).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "Platform/KyrAssert/Assert.h"

#if defined(_WIN32)
#define KYR_TEMPLATE_VISIBLE
#else
// The instantiations are as visible as the exported classes derived from them.
#define KYR_TEMPLATE_VISIBLE __attribute__((visibility("default")))
#endif

namespace kyr {

/// The function name under which broadcasts of Broadcaster<T> are reported.
/// The listener interfaces of the library specialise it with their own names.
template <class T>
struct BroadcasterTraits {
    static constexpr std::string_view broadcastFunctionName = "kyr::Broadcaster<T>::broadcast";
};

template <class T>
class KYR_TEMPLATE_VISIBLE Broadcaster {
public:
    /// Calls `operation` with `args` on every live listener, in list order.
    /// The arguments take the operation's own parameter types once, at this
    /// call, so that a parameter taken by reference binds every listener to
    /// the same object, also where the caller's argument had to be converted.
    template <class... Params>
    void broadcast(void (T::*operation)(Params...), std::type_identity_t<Params>... args) {
        // The walk covers exactly the entries present when it begins.
        const auto end = listeners_.end();
        for (auto entry = listeners_.begin(); entry != end; ++entry) {
            // Held until the end of this step: a listener whose other owners let
            // go during its call is destroyed here, before the next is called.
            const std::shared_ptr<T> listener = entry->lock();
            if (const std::int32_t line = __LINE__; listener) {
                // The arguments are passed on as lvalues, so that no listener's
                // call can move from what the next listener receives.
                ((*listener).*operation)(args...);
            } else if (kyr::assert::Assert::isEnabled()) {
                kyr::assert::Assert::addAssert({0,
                                                "Listener got deleted without unregistering first",
                                                BroadcasterTraits<T>::broadcastFunctionName,
                                                "Core/Utilities/Template/Broadcaster", line});
            }
        }
    }

    /// Appends an entry for `listener`. Refuses (returns false and changes
    /// nothing) an empty weak_ptr, which has no owner, and a listener that
    /// already has an entry (same owner). Any other listener is accepted, also
    /// one whose stored pointer is null or whose owner is gone already: such
    /// an entry yields no listener and is reported when broadcast.
    bool registerListener(std::weak_ptr<T> listener) {
        if (isEmpty(listener) || findEntry(listener) != listeners_.end()) {
            return false;
        }
        listeners_.push_back(std::move(listener));
        return true;
    }

    /// Removes the entry of `listener`, found by owner, so that it works also
    /// after the listener expired. Returns whether an entry was removed.
    bool unregisterListener(const std::weak_ptr<T>& listener) {
        const auto entry = findEntry(listener);
        if (entry == listeners_.end()) {
            return false;
        }
        listeners_.erase(entry);
        return true;
    }

    /// The number of entries, dead ones included.
    std::size_t listenerCount() const noexcept { return listeners_.size(); }

private:
    static bool isEmpty(const std::weak_ptr<T>& listener) noexcept {
        const std::weak_ptr<T> empty;
        return !listener.owner_before(empty) && !empty.owner_before(listener);
    }

    auto findEntry(const std::weak_ptr<T>& listener) const {
        for (auto entry = listeners_.begin(); entry != listeners_.end(); ++entry) {
            if (!entry->owner_before(listener) && !listener.owner_before(*entry)) {
                return entry;
            }
        }
        return listeners_.end();
    }

    std::vector<std::weak_ptr<T>> listeners_;
};

}  // namespace kyr
