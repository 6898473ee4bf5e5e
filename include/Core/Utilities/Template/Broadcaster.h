#pragma once

// kyr::Broadcaster<T> passes one call on to every listener registered with it,
// in registration order. It holds its listeners by std::weak_ptr: an entry
// neither keeps its listener alive nor leaves the list when the listener dies.
// A listener that died without unregistering is skipped and reported, once per
// broadcast, with "Listener got deleted without unregistering first".
//
// Every listener receives the very same argument objects; broadcast copies and
// allocates nothing. An exception from a listener leaves the broadcast, and the
// listeners after it are not called.
//
// A listener may register and unregister listeners (itself included) while it
// is being called, directly or from a destructor that its call sets off, and
// may start a further broadcast: an entry unregistered during a broadcast is
// not called afterwards and is not reported as dead, and an entry registered
// during a broadcast is first called by the next one.
//
// One thread at a time: registerListener, unregisterListener and broadcast
// refuse a call made on another thread while a thread is inside one of them
// (a call back from a listener, on the thread that is inside, is no such
// call). The refused call changes nothing; it is reported and throws
// kyr::ConcurrentCallError (see kyr::OneThreadAtATime). The check costs a
// broadcast a load and two stores: two calls that begin at the very same
// instant may both pass it, so it catches a host's threading mistake, it does
// not make the fan-out safe for several threads. Only a listener's last owner
// may let it go on another thread.
//
// A broadcaster knows the registration guards (kyr::ScopedListenerRegistration)
// that hold an entry of it: its destructor releases them, so that a guard may
// outlive its broadcaster and then unregisters nothing. It can be neither
// copied nor moved, since its guards refer to it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "Core/Utilities/Concurrency/OneThreadAtATime.h"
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
class Broadcaster;

namespace detail {

/// The part of a registration guard that its broadcaster knows: the
/// broadcaster keeps its guards in a list through these links, which the
/// guards carry, so that it can release them without allocating.
template <class T>
class RegistrationLink {
public:
    RegistrationLink(const RegistrationLink&) = delete;
    RegistrationLink& operator=(const RegistrationLink&) = delete;

protected:
    RegistrationLink() noexcept = default;
    ~RegistrationLink() = default;

    /// The broadcaster this is linked with, or null.
    Broadcaster<T>* linkedBroadcaster() const noexcept { return broadcaster_; }
    /// Links this, which is linked with none, with `broadcaster`.
    void link(Broadcaster<T>& broadcaster) noexcept;
    /// Leaves the broadcaster's list, if this is in one.
    void unlink() noexcept;
    /// Takes over the place of `other`, which then is linked with none; this
    /// must be linked with none.
    void takeOver(RegistrationLink& other) noexcept;

private:
    friend class Broadcaster<T>;

    Broadcaster<T>* broadcaster_ = nullptr;
    RegistrationLink* previous_ = nullptr;
    RegistrationLink* next_ = nullptr;
};

}  // namespace detail

template <class T>
class KYR_TEMPLATE_VISIBLE Broadcaster {
public:
    Broadcaster() = default;
    /// Releases the registration guards that still hold an entry: they
    /// unregister nothing afterwards. Neither destroys nor calls a listener.
    ~Broadcaster() {
        while (guards_ != nullptr) {
            detail::RegistrationLink<T>* const guard = guards_;
            guards_ = guard->next_;
            guard->broadcaster_ = nullptr;
            guard->previous_ = nullptr;
            guard->next_ = nullptr;
        }
    }
    Broadcaster(const Broadcaster&) = delete;
    Broadcaster& operator=(const Broadcaster&) = delete;

    /// Calls `operation` with `args` on every live listener, in list order.
    /// The arguments take the operation's own parameter types once, at this
    /// call, so that a parameter taken by reference binds every listener to
    /// the same object, also where the caller's argument had to be converted.
    template <class... Params>
    void broadcast(void (T::*operation)(Params...), std::type_identity_t<Params>... args) {
        const auto inside =
            calls_.enter(KYR_REPORT_SITE(kFanOutUnit), "kyr::Broadcaster::broadcast");
        walk<true, Params...>(nullptr, operation, args...);
    }

    /// Appends an entry for `listener`. Refuses (returns false and changes
    /// nothing) an empty weak_ptr, which has no owner, and a listener that
    /// already has an entry (same owner). Any other listener is accepted, also
    /// one whose stored pointer is null or whose owner is gone already: such
    /// an entry yields no listener and is reported when broadcast.
    [[nodiscard]] bool registerListener(std::weak_ptr<T> listener) {
        const auto inside =
            calls_.enter(KYR_REPORT_SITE(kFanOutUnit), "kyr::Broadcaster::registerListener");
        if (isEmpty(listener) || findEntry(listener) != listeners_.end()) {
            return false;
        }
        listeners_.push_back(Entry{std::move(listener), false});
        ++registered_;
        return true;
    }

    /// Removes the entry of `listener`, found by owner, so that it works also
    /// after the listener expired. Returns whether an entry was removed.
    bool unregisterListener(const std::weak_ptr<T>& listener) {
        const auto inside =
            calls_.enter(KYR_REPORT_SITE(kFanOutUnit), "kyr::Broadcaster::unregisterListener");
        const auto entry = findEntry(listener);
        if (entry == listeners_.end()) {
            return false;
        }
        --registered_;
        if (walks_ == 0) {
            listeners_.erase(entry);
        } else {
            // A walk holds positions in the list: the entry leaves when the
            // last walk ends.
            entry->unregistered = true;
            entry->listener.reset();
            gaps_ = true;
        }
        return true;
    }

    /// The number of registered entries, dead ones included.
    [[nodiscard]] std::size_t listenerCount() const noexcept { return registered_; }

protected:
    /// As broadcast, but a listener that died without unregistering is
    /// skipped without a report: for announcements beyond the ones whose
    /// reports callers count on.
    template <class... Params>
    void broadcastToLiving(void (T::*operation)(Params...), std::type_identity_t<Params>... args) {
        const auto inside =
            calls_.enter(KYR_REPORT_SITE(kFanOutUnit), "kyr::Broadcaster::broadcast");
        walk<false, Params...>(nullptr, operation, args...);
    }

    /// As broadcast, but when a listener throws, `rest` receives, before the
    /// exception passes on, the listeners after it that the broadcast would
    /// still have called (dead ones included), so that the caller can give
    /// them the call later and nobody gets it twice. Should there be no memory
    /// for that list, `rest` is left empty.
    template <class... Params>
    void broadcastKeepingRest(std::vector<std::weak_ptr<T>>& rest, void (T::*operation)(Params...),
                              std::type_identity_t<Params>... args) {
        const auto inside =
            calls_.enter(KYR_REPORT_SITE(kFanOutUnit), "kyr::Broadcaster::broadcast");
        walk<true, Params...>(&rest, operation, args...);
    }

    /// Whether `listener` has an entry (found by owner).
    [[nodiscard]] bool isRegistered(const std::weak_ptr<T>& listener) {
        return findEntry(listener) != listeners_.end();
    }

    /// Makes the calling thread the one inside the fan-out until the result is
    /// destroyed, as its own operations do: for an object built on the
    /// fan-out whose operations must keep other threads out of it as a whole.
    [[nodiscard]] auto enterFanOut(const kyr::assert::ReportSite& site,
                                   std::string_view function) const {
        return calls_.enter(site, function);
    }

private:
    static constexpr std::string_view kFanOutUnit = "Core/Utilities/Template/Broadcaster";

    template <bool reportDead, class... Params>
    void walk(std::vector<std::weak_ptr<T>>* rest, void (T::*operation)(Params...),
              std::type_identity_t<Params>... args) {
        const Walk walk(*this);
        // The walk covers the entries present when it begins. It goes by
        // position: an entry registered meanwhile may move the list, and one
        // unregistered meanwhile only leaves it once no walk runs.
        const std::size_t end = listeners_.size();
        for (std::size_t at = 0; at != end; ++at) {
            if (listeners_[at].unregistered) {
                continue;
            }
            // Held until the end of this step: a listener whose other owners let
            // go during its call is destroyed here, before the next is called.
            const std::shared_ptr<T> listener = listeners_[at].listener.lock();
            if (const auto report = KYR_REPORT_SITE(kFanOutUnit); listener) {
                if (rest == nullptr) {
                    // The arguments are passed on as lvalues, so that no
                    // listener's call can move from what the next listener
                    // receives.
                    ((*listener).*operation)(args...);
                } else {
                    try {
                        ((*listener).*operation)(args...);
                    } catch (...) {
                        keepRest(*rest, at + 1, end);
                        throw;
                    }
                }
            } else if (reportDead) {
                report(0, "Listener got deleted without unregistering first",
                       BroadcasterTraits<T>::broadcastFunctionName);
            }
        }
    }

    void keepRest(std::vector<std::weak_ptr<T>>& rest, std::size_t from, std::size_t end) noexcept {
        try {
            for (std::size_t at = from; at != end; ++at) {
                if (!listeners_[at].unregistered) {
                    rest.push_back(listeners_[at].listener);
                }
            }
        } catch (...) {
            // Without the memory for the list, none of them is kept: what the
            // caller does with a partial list would be wrong for the others.
            rest.clear();
        }
    }

    static bool isEmpty(const std::weak_ptr<T>& listener) noexcept {
        const std::weak_ptr<T> empty;
        return !listener.owner_before(empty) && !empty.owner_before(listener);
    }

    struct Entry {
        std::weak_ptr<T> listener;
        bool unregistered;
    };

    /// Counts the walks under way (a listener may start another) and, when
    /// the last one ends, however it ends, drops the unregistered entries.
    class Walk {
    public:
        explicit Walk(Broadcaster& broadcaster) noexcept : broadcaster_(broadcaster) {
            ++broadcaster_.walks_;
        }
        ~Walk() {
            if (--broadcaster_.walks_ == 0 && broadcaster_.gaps_) {
                std::erase_if(broadcaster_.listeners_,
                              [](const Entry& entry) { return entry.unregistered; });
                broadcaster_.gaps_ = false;
            }
        }
        Walk(const Walk&) = delete;
        Walk& operator=(const Walk&) = delete;

    private:
        Broadcaster& broadcaster_;
    };

    auto findEntry(const std::weak_ptr<T>& listener) {
        for (auto entry = listeners_.begin(); entry != listeners_.end(); ++entry) {
            if (!entry->unregistered && !entry->listener.owner_before(listener) &&
                !listener.owner_before(entry->listener)) {
                return entry;
            }
        }
        return listeners_.end();
    }

    friend class detail::RegistrationLink<T>;

    std::vector<Entry> listeners_;
    std::size_t registered_ = 0;
    std::size_t walks_ = 0;
    bool gaps_ = false;
    /// The first of the guards that hold an entry, linked through their links.
    detail::RegistrationLink<T>* guards_ = nullptr;
    OneThreadAtATime<ThreadCheck::Loose> calls_;
};

namespace detail {

template <class T>
void RegistrationLink<T>::link(Broadcaster<T>& broadcaster) noexcept {
    broadcaster_ = &broadcaster;
    previous_ = nullptr;
    next_ = broadcaster.guards_;
    if (next_ != nullptr) {
        next_->previous_ = this;
    }
    broadcaster.guards_ = this;
}

template <class T>
void RegistrationLink<T>::unlink() noexcept {
    if (broadcaster_ == nullptr) {
        return;
    }
    if (previous_ != nullptr) {
        previous_->next_ = next_;
    } else {
        broadcaster_->guards_ = next_;
    }
    if (next_ != nullptr) {
        next_->previous_ = previous_;
    }
    broadcaster_ = nullptr;
    previous_ = nullptr;
    next_ = nullptr;
}

template <class T>
void RegistrationLink<T>::takeOver(RegistrationLink& other) noexcept {
    if (other.broadcaster_ == nullptr) {
        return;
    }
    broadcaster_ = std::exchange(other.broadcaster_, nullptr);
    previous_ = std::exchange(other.previous_, nullptr);
    next_ = std::exchange(other.next_, nullptr);
    if (previous_ != nullptr) {
        previous_->next_ = this;
    } else {
        broadcaster_->guards_ = this;
    }
    if (next_ != nullptr) {
        next_->previous_ = this;
    }
}

}  // namespace detail

}  // namespace kyr
