#pragma once

// The announcements of the storage written the plain way, to its listeners:
// a list of weak_ptrs walked by index, up to the length the list had when the
// walk began. It shares no code with the library's fan-out, so that the two
// storages' announcements tell a fault of either.
//
// A listener may register and unregister listeners, itself included, while it
// is called, and may start a further walk: an entry unregistered meanwhile
// stays in its place with no owner, is not called afterwards and is not
// reported, and leaves the list when the outermost walk ends; an entry
// registered meanwhile stands behind the walked part. A listener that died
// without unregistering is skipped and reported, like the library reports it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

#include "Application/Log/Issue/Storage/StorageListenerInterface.h"
#include "Platform/KyrAssert/Assert.h"

namespace kyr::test {

class LiteralFanOut {
public:
    using Listener = kyr::log::issue::StorageListenerInterface;

    /// Refuses a listener without an owner and one that has an entry.
    bool registerListener(std::weak_ptr<Listener> listener) {
        if (!hasOwner(listener)) {
            return false;
        }
        for (const std::weak_ptr<Listener>& entry : listeners_) {
            if (sameOwner(entry, listener)) {
                return false;
            }
        }
        listeners_.push_back(std::move(listener));
        return true;
    }

    bool unregisterListener(const std::weak_ptr<Listener>& listener) {
        if (!hasOwner(listener)) {
            return false;
        }
        for (std::size_t at = 0; at < listeners_.size(); ++at) {
            if (sameOwner(listeners_[at], listener)) {
                if (walks_ == 0) {
                    listeners_.erase(listeners_.begin() + static_cast<std::ptrdiff_t>(at));
                } else {
                    listeners_[at].reset();
                }
                return true;
            }
        }
        return false;
    }

    /// The entries that were registered and not unregistered, dead ones too.
    std::size_t listenerCount() const {
        std::size_t count = 0;
        for (const std::weak_ptr<Listener>& entry : listeners_) {
            count += hasOwner(entry) ? 1 : 0;
        }
        return count;
    }

protected:
    template <class... Params>
    void broadcast(void (Listener::*operation)(Params...), std::type_identity_t<Params>... args) {
        announce<Params...>(true, operation, args...);
    }

    /// Skips a dead listener without a report.
    template <class... Params>
    void broadcastToLiving(void (Listener::*operation)(Params...),
                           std::type_identity_t<Params>... args) {
        announce<Params...>(false, operation, args...);
    }

private:
    template <class... Params>
    void announce(bool reportDead, void (Listener::*operation)(Params...),
                  std::type_identity_t<Params>... args) {
        ++walks_;
        try {
            const std::size_t walked = listeners_.size();
            for (std::size_t at = 0; at < walked; ++at) {
                if (!hasOwner(listeners_[at])) {
                    continue;  // unregistered during a walk
                }
                const std::shared_ptr<Listener> listener = listeners_[at].lock();
                if (const std::int32_t line = __LINE__; listener != nullptr) {
                    ((*listener).*operation)(args...);
                } else if (reportDead && kyr::assert::Assert::isEnabled()) {
                    kyr::assert::Assert::addAssert(
                        {0, "Listener got deleted without unregistering first",
                         "kyr::Broadcaster<class kyr::log::issue::StorageListenerInterface>::"
                         "broadcast",
                         "Core/Utilities/Template/Broadcaster", line});
                }
            }
        } catch (...) {
            endWalk();
            throw;
        }
        endWalk();
    }

    void endWalk() {
        --walks_;
        if (walks_ == 0) {
            std::erase_if(listeners_,
                          [](const std::weak_ptr<Listener>& entry) { return !hasOwner(entry); });
        }
    }

    static bool sameOwner(const std::weak_ptr<Listener>& a, const std::weak_ptr<Listener>& b) {
        return !a.owner_before(b) && !b.owner_before(a);
    }
    static bool hasOwner(const std::weak_ptr<Listener>& entry) {
        return !sameOwner(entry, std::weak_ptr<Listener>());
    }

    std::vector<std::weak_ptr<Listener>> listeners_;
    std::size_t walks_ = 0;
};

}  // namespace kyr::test
