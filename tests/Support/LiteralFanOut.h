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
//
// A removal whose announcement a listener broke off is owed to the listeners
// after it that the walk would still have called: every later announcement
// first gives it to each of them that is still registered and alive, one at a
// time, the listener counted as told before its call.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>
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
    using Issues = std::vector<std::shared_ptr<kyr::log::issue::IssueInstance>>;

    /// As broadcast; a listener that throws leaves the removal owed to those
    /// after it.
    void broadcastRemoval(const Issues& issues) {
        owing_ = &issues;
        announce<const Issues&>(true, &Listener::issuesRemoved, issues);
    }

    /// Gives the owed removals to the listeners that are owed them.
    void deliverOwed() {
        while (!owed_.empty()) {
            if (owed_.front().next >= owed_.front().listeners.size()) {
                owed_.erase(owed_.begin());
                continue;
            }
            const std::weak_ptr<Listener> entry = owed_.front().listeners[owed_.front().next];
            ++owed_.front().next;
            const std::shared_ptr<const Issues> issues = owed_.front().issues;
            bool registered = false;
            for (const std::weak_ptr<Listener>& listed : listeners_) {
                registered = registered || (hasOwner(listed) && sameOwner(listed, entry));
            }
            const std::shared_ptr<Listener> listener = entry.lock();
            if (registered && listener != nullptr) {
                listener->issuesRemoved(*issues);
            }
        }
    }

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
        const Issues* const owing = std::exchange(owing_, nullptr);
        deliverOwed();
        ++walks_;
        try {
            const std::size_t walked = listeners_.size();
            for (std::size_t at = 0; at < walked; ++at) {
                if (!hasOwner(listeners_[at])) {
                    continue;  // unregistered during a walk
                }
                const std::shared_ptr<Listener> listener = listeners_[at].lock();
                if (const std::int32_t line = __LINE__; listener != nullptr) {
                    try {
                        ((*listener).*operation)(args...);
                    } catch (...) {
                        if (owing != nullptr) {
                            Owed owed{std::make_shared<const Issues>(*owing), {}, 0};
                            for (std::size_t after = at + 1; after < walked; ++after) {
                                if (hasOwner(listeners_[after])) {
                                    owed.listeners.push_back(listeners_[after]);
                                }
                            }
                            owed_.push_back(std::move(owed));
                        }
                        throw;
                    }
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

    struct Owed {
        std::shared_ptr<const Issues> issues;
        std::vector<std::weak_ptr<Listener>> listeners;
        std::size_t next;
    };

    std::vector<std::weak_ptr<Listener>> listeners_;
    std::size_t walks_ = 0;
    std::vector<Owed> owed_;
    const Issues* owing_ = nullptr;
};

}  // namespace kyr::test
