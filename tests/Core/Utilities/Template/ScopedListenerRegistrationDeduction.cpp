// Compiled by the tests ScopedListenerRegistration.deduces-the-listener-type
// and, with KYR_UNRELATED_LISTENER, ScopedListenerRegistration.unrelated-
// listener-does-not-deduce; never linked. A guard made from a broadcaster and
// a pointer to a derived listener takes its listener type from the
// broadcaster, as host code writes it.

#include <memory>
#include <type_traits>
#include <utility>

#include "KyrIssue.h"

using kyr::ScopedListenerRegistration;
using kyr::log::issue::Broadcaster;
using kyr::log::issue::ListenerDefaults;
using kyr::log::issue::ListenerInterface;
using kyr::log::issue::Storage;
using kyr::log::issue::StorageListenerInterface;

class Panel : public StorageListenerInterface {};
class IssueCounter : public ListenerDefaults {};

template <class Caster, class Pointer>
using Deduced =
    decltype(ScopedListenerRegistration(std::declval<Caster&>(), std::declval<Pointer>()));

#if defined(KYR_UNRELATED_LISTENER)
// An issue listener is no storage listener.
void registerWith(Storage& storage, const std::shared_ptr<IssueCounter>& counter) {
    const ScopedListenerRegistration registration(storage, counter);
}
#else
// A storage is a broadcaster of storage listeners, the routing Broadcaster
// one of issue listeners; the derived class's base is found through either.
static_assert(std::is_same_v<Deduced<Storage, std::shared_ptr<Panel>>,
                             ScopedListenerRegistration<StorageListenerInterface>>);
static_assert(std::is_same_v<Deduced<Storage, std::weak_ptr<Panel>>,
                             ScopedListenerRegistration<StorageListenerInterface>>);
static_assert(std::is_same_v<Deduced<Storage, const std::shared_ptr<Panel>&>,
                             ScopedListenerRegistration<StorageListenerInterface>>);
static_assert(std::is_same_v<Deduced<Broadcaster, std::shared_ptr<IssueCounter>>,
                             ScopedListenerRegistration<ListenerInterface>>);
// The interface itself, as before.
static_assert(std::is_same_v<Deduced<Storage, std::shared_ptr<StorageListenerInterface>>,
                             ScopedListenerRegistration<StorageListenerInterface>>);
static_assert(std::is_same_v<Deduced<Storage, std::weak_ptr<StorageListenerInterface>>,
                             ScopedListenerRegistration<StorageListenerInterface>>);
static_assert(std::is_same_v<Deduced<kyr::Broadcaster<Panel>, std::shared_ptr<Panel>>,
                             ScopedListenerRegistration<Panel>>);

bool registerWith(Storage& storage, Broadcaster& broadcaster, const std::shared_ptr<Panel>& panel,
                  const std::shared_ptr<IssueCounter>& counter) {
    const ScopedListenerRegistration onStorage(storage, panel);
    const ScopedListenerRegistration onRouting(broadcaster, counter);
    return onStorage.isRegistered() && onRouting.isRegistered();
}
#endif
