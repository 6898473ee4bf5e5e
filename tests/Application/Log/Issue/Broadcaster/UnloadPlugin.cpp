// A host module that installs a receiver and both classification hooks and is
// then unloaded again, taking the issue library with it: the library's
// holders must destroy what they hold on the way out.

#include <KyrIssue.h>

#include <memory>
#include <optional>

#include "ModuleBoundaryPlugin.h"

namespace {

using namespace kyr::log::issue;

using OnDestroyed = void (*)(const char* what);

// Tells the test, when its owner is destroyed, what that owner was.
class DestructionReport {
public:
    // Keeps the pointer and does not copy the text, so the text has to live as long as the owner.
    // The callers below pass string literals.
    DestructionReport(OnDestroyed onDestroyed, const char* what)
        : onDestroyed_(onDestroyed), what_(what) {}
    // Calls the function without a null check, so a valid one has to be given at construction.
    ~DestructionReport() { onDestroyed_(what_); }
    // A copy would announce the same owner a second time.
    DestructionReport(const DestructionReport&) = delete;
    DestructionReport& operator=(const DestructionReport&) = delete;

private:
    OnDestroyed onDestroyed_;
    const char* what_;
};

// Takes every call and does nothing with it.
class Receiver final : public ListenerDefaults {
public:
    explicit Receiver(OnDestroyed onDestroyed) : report_(onDestroyed, "receiver") {}

private:
    DestructionReport report_;
};

// Its answers are constants that do not depend on the Guid; what counts is when the hook is
// destroyed.
class InstanceHook final : public IssueInstanceClassificationInterface {
public:
    explicit InstanceHook(OnDestroyed onDestroyed) : report_(onDestroyed, "instance hook") {}

    std::optional<Priority> getPriorityImpl(const kyr::Guid&) const override {
        return std::nullopt;
    }
    bool boShouldBeAddedImpl(const kyr::Guid&) const override { return true; }
    std::optional<kyr::Guid> getMessageGuidImpl(const kyr::Guid&) const override {
        return std::nullopt;
    }

private:
    DestructionReport report_;
};

class TypeHook final : public IssueTypeClassificationInterface {
public:
    explicit TypeHook(OnDestroyed onDestroyed) : report_(onDestroyed, "type hook") {}

    std::optional<Category::Type> getTypeImpl(const kyr::Guid&) const override {
        return std::nullopt;
    }

private:
    DestructionReport report_;
};

}  // namespace

// Ownership of the three objects goes to the library, and nothing here takes them back. Their
// destructors call onDestroyed, so that function must stay callable until unloading has finished.
// If each holder destroys its object, the test hears "receiver", "instance hook" and "type hook"
// once each.
KYR_TEST_PLUGIN_API void kyrInstall(OnDestroyed onDestroyed) {
    BroadcasterInstance::set(std::make_unique<Receiver>(onDestroyed));
    IssueInstanceClassificationInterface::issueInstanceClassificationInterfaceSet(
        std::make_unique<InstanceHook>(onDestroyed));
    IssueTypeClassificationInterface::issueTypeClassificationInterfaceSet(
        std::make_unique<TypeHook>(onDestroyed));
}
