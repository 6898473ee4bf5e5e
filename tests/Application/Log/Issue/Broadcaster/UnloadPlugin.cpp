// A host module that installs a receiver and is then unloaded again, taking
// the issue library with it: the library's holders must destroy the receiver
// on the way out.

#include <KyrIssue.h>

#include <memory>

namespace {

using namespace kyr::log::issue;

class Receiver final : public ListenerInterface {
public:
    explicit Receiver(void (*onDestroyed)()) : onDestroyed_(onDestroyed) {}
    ~Receiver() override { onDestroyed_(); }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;

    void addIssue(const IssueInstance&) override {}
    void removeIssuesFromActionAndSystem(const kyr::Guid&, const kyr::Guid&) override {}
    void removeIssuesFromSystemInstance(const kyr::Guid&) override {}
    void removeIssuesFromObject(const ObjectIdentifier&, const std::optional<kyr::Guid>&) override {
    }
    void removeIssuesFromCategory(const Category&) override {}
    void removeIssue(const Category&, const std::vector<ObjectIdentifier>&) override {}
    void removeIssueInstances(const std::vector<IssueInstance>&) override {}
    void removeAllIssues() override {}
    void actionStart(const ActionStartParams&) override {}
    void actionStop(const kyr::Guid&) override {}
    void removeSeveralIssuesStart() override {}
    void removeSeveralIssuesStop() override {}

private:
    void (*onDestroyed_)();
};

}  // namespace

extern "C" __attribute__((visibility("default"))) void kyrInstallReceiver(void (*onDestroyed)()) {
    BroadcasterInstance::set(std::make_unique<Receiver>(onDestroyed));
}
