#include "Application/Log/Issue/Broadcaster/IssueBroadcasterInstance.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "Application/Log/Issue/Broadcaster/Broadcaster.h"
#include "Platform/KyrAssert/Assert.h"

namespace kyr::log::issue {
namespace {

constexpr std::string_view kUnit = "Application/Log/Issue/Broadcaster/IssueBroadcasterInstance";

// Comes into being on first use, so loading the library runs no code; its
// destructor, registered then, deletes the receiver installed at unload.
std::unique_ptr<ListenerInterface>& installedReceiver() {
    static std::unique_ptr<ListenerInterface> receiver;
    return receiver;
}

// Stands in for the receiver until the host installs one, so that reports made
// before the set-up are flagged instead of vanishing unnoticed.
class DummyIssueBroadcaster final : public ListenerInterface {
public:
    void addIssue(const IssueInstance& /*issue*/) override {
        reportNotSet("kyr::log::issue::`anonymous-namespace'::DummyIssueBroadcaster::addIssue",
                     KYR_REPORT_SITE(kUnit));
    }
    void removeIssuesFromActionAndSystem(const kyr::Guid& /*action*/,
                                         const kyr::Guid& /*systemInstance*/) override {
        reportNotSet(
            "kyr::log::issue::`anonymous-namespace'::DummyIssueBroadcaster::"
            "removeIssuesFromActionAndSystem",
            KYR_REPORT_SITE(kUnit));
    }
    void removeIssuesFromSystemInstance(const kyr::Guid& /*systemInstance*/) override {
        reportNotSet(
            "kyr::log::issue::`anonymous-namespace'::DummyIssueBroadcaster::"
            "removeIssuesFromSystemInstance",
            KYR_REPORT_SITE(kUnit));
    }
    void removeIssuesFromObject(const ObjectIdentifier& /*object*/,
                                const std::optional<kyr::Guid>& /*action*/) override {
        reportNotSet(
            "kyr::log::issue::`anonymous-namespace'::DummyIssueBroadcaster::removeIssuesFromObject",
            KYR_REPORT_SITE(kUnit));
    }
    void removeIssuesFromCategory(const Category& /*category*/) override {
        reportNotSet(
            "kyr::log::issue::`anonymous-namespace'::DummyIssueBroadcaster::"
            "removeIssuesFromCategory",
            KYR_REPORT_SITE(kUnit));
    }
    void removeIssue(const Category& /*category*/,
                     const std::vector<ObjectIdentifier>& /*objects*/) override {
        reportNotSet("kyr::log::issue::`anonymous-namespace'::DummyIssueBroadcaster::removeIssue",
                     KYR_REPORT_SITE(kUnit));
    }
    void removeIssueInstances(const std::vector<IssueInstance>& /*issues*/) override {
        reportNotSet(
            "kyr::log::issue::`anonymous-namespace'::DummyIssueBroadcaster::removeIssueInstances",
            KYR_REPORT_SITE(kUnit));
    }
    void removeAllIssues() override {
        reportNotSet(
            "kyr::log::issue::`anonymous-namespace'::DummyIssueBroadcaster::removeAllIssues",
            KYR_REPORT_SITE(kUnit));
    }
    void actionStart(const ActionStartParams& /*parameters*/) override {
        reportNotSet("kyr::log::issue::`anonymous-namespace'::DummyIssueBroadcaster::actionStart",
                     KYR_REPORT_SITE(kUnit));
    }
    void actionStop(const kyr::Guid& /*action*/) override {
        reportNotSet("kyr::log::issue::`anonymous-namespace'::DummyIssueBroadcaster::actionStop",
                     KYR_REPORT_SITE(kUnit));
    }
    // A batch marker alone loses nothing, so it is dropped without a report.
    void removeSeveralIssuesStart() override {}
    void removeSeveralIssuesStop() override {}

private:
    static void reportNotSet(std::string_view functionName, const kyr::assert::ReportSite& report) {
        report(0, "Issue broadcaster instance not set.", functionName);
    }
};

}  // namespace

ListenerInterface& BroadcasterInstance::get() {
    if (const auto& receiver = installedReceiver()) {
        return *receiver;
    }
    static DummyIssueBroadcaster fallback;
    return fallback;
}

std::unique_ptr<ListenerInterface> BroadcasterInstance::set(
    std::unique_ptr<ListenerInterface> receiver) {
    // The previous receiver goes to the caller, not to its destructor.
    installedReceiver().swap(receiver);
    return receiver;
}

void BroadcasterInstance::createIfNoneSet() {
    if (doesInstanceExist()) {
        return;
    }
    installedReceiver() = std::make_unique<Broadcaster>();
}

bool BroadcasterInstance::doesInstanceExist() {
    return installedReceiver() != nullptr;
}

}  // namespace kyr::log::issue
