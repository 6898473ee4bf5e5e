#include "Application/Log/Issue/Broadcaster/IssueBroadcasterInstance.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "Application/Log/Issue/Broadcaster/Broadcaster.h"
#include "Application/Log/Issue/Broadcaster/ProcessWideCall.h"
#include "Platform/KyrAssert/Assert.h"

namespace kyr::log::issue {
namespace {

constexpr std::string_view kUnit = "Application/Log/Issue/Broadcaster/IssueBroadcasterInstance";

// The receiver that calls find. Constant-initialised and trivially destroyed,
// like everything the reporting path touches, so that loading the library runs
// no code and neither threads nor the library's unload leave destructors
// behind.
constinit std::atomic<ListenerInterface*> installed{nullptr};

// The calls under way, counted per generation of the installed receiver: set
// starts a new generation after it installs, and waits until the counters of
// the one before are zero. Sets take turns, so a generation's counters only
// fall once the next one has begun. Two generations take turns in the same
// counters. A thread counts in the stripe it was given at its first call, so
// that the workers of a host seldom share a counter.
constexpr std::size_t kStripes = 64;
struct alignas(64) Stripe {
    std::array<std::atomic<std::uint32_t>, 2> calls{};
};
constinit std::array<Stripe, kStripes> stripes{};
constinit std::atomic<std::uint32_t> generation{0};
constinit std::atomic<std::uint32_t> nextStripe{0};

// This thread's part: its stripe (kNoStripe until its first call), how deep
// it is in calls, and the generation its outermost call counts in. One object,
// so that a call finds it once (in a shared library each look-up of a
// thread's variable may be a call of the runtime).
constexpr std::uint32_t kNoStripe = kStripes;
struct ThreadPart {
    std::uint32_t stripe = kNoStripe;
    std::uint32_t depth = 0;
    std::uint32_t generation = 0;
};
thread_local constinit ThreadPart threadPart;

// Owns the installed receiver. Comes into being at the first install; its
// destructor, registered then, deletes the receiver installed at unload.
struct Holder {
    std::mutex turns;  // one set or createIfNoneSet at a time
    std::unique_ptr<ListenerInterface> receiver;

    Holder() = default;
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;
    ~Holder() { installed.store(nullptr); }
};

Holder& holder() {
    static Holder instance;
    return instance;
}

// Waits until no call of generation `ended` is under way on another thread.
// This thread's own outermost call, if it is one of them, is not waited for.
void waitForCalls(std::uint32_t ended) {
    const ThreadPart& self = threadPart;
    const std::uint32_t parity = ended & 1U;
    for (std::uint32_t at = 0; at != kStripes; ++at) {
        const std::uint32_t own =
            self.depth != 0 && at == self.stripe && (self.generation & 1U) == parity ? 1U : 0U;
        for (unsigned round = 0; stripes[at].calls[parity].load() > own; ++round) {
            // A call in progress is a report: short. Yield first, then sleep, so
            // that a call that blocks does not keep a core busy.
            if (round < 64) {
                std::this_thread::yield();
            } else {
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
        }
    }
}

ListenerInterface& fallback();

ListenerInterface& enterCall() noexcept {
    ThreadPart& self = threadPart;
    if (self.depth++ == 0) {
        if (self.stripe == kNoStripe) {
            self.stripe = nextStripe.fetch_add(1, std::memory_order_relaxed) % kStripes;
        }
        // Counted in the generation that is current once the count is in: a
        // set that began meanwhile may not have seen it, so it is taken back
        // and made again in the new generation.
        Stripe& stripe = stripes[self.stripe];
        for (;;) {
            const std::uint32_t current = generation.load();
            std::atomic<std::uint32_t>& calls = stripe.calls[current & 1U];
            calls.fetch_add(1);
            if (generation.load() == current) {
                self.generation = current;
                break;
            }
            calls.fetch_sub(1);
        }
    }
    ListenerInterface* const receiver = installed.load();
    return receiver != nullptr ? *receiver : fallback();
}

void leaveCall() noexcept {
    ThreadPart& self = threadPart;
    if (--self.depth == 0) {
        // Release: what the call did happens before a set that sees it ended,
        // and so before the host destroys the receiver.
        stripes[self.stripe].calls[self.generation & 1U].fetch_sub(1, std::memory_order_release);
    }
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

ListenerInterface& fallback() {
    static DummyIssueBroadcaster instance;
    return instance;
}

}  // namespace

namespace detail {

ProcessWideCall::ProcessWideCall() noexcept : receiver_(enterCall()) {}

ProcessWideCall::~ProcessWideCall() {
    leaveCall();
}

}  // namespace detail

ListenerInterface& BroadcasterInstance::get() {
    ListenerInterface* const receiver = installed.load(std::memory_order_acquire);
    return receiver != nullptr ? *receiver : fallback();
}

std::unique_ptr<ListenerInterface> BroadcasterInstance::set(
    std::unique_ptr<ListenerInterface> receiver) {
    if (const auto report = KYR_REPORT_SITE(kUnit);
        threadPart.depth != 0 && installed.load() != nullptr) {
        // Its own call cannot end while it waits below: it is not waited for,
        // and may still use the receiver handed back.
        report(0,
               "The process-wide receiver was replaced from inside a call of it; the call under "
               "way on this thread still uses the receiver handed back.",
               "kyr::log::issue::BroadcasterInstance::set");
    }
    Holder& owner = holder();
    const std::lock_guard turn(owner.turns);
    // The previous receiver goes to the caller, not to its destructor.
    owner.receiver.swap(receiver);
    installed.store(owner.receiver.get());
    // Calls that count in the new generation find the new receiver.
    const std::uint32_t ended = generation.fetch_add(1);
    waitForCalls(ended);
    return receiver;
}

void BroadcasterInstance::createIfNoneSet() {
    Holder& owner = holder();
    const std::lock_guard turn(owner.turns);
    if (owner.receiver != nullptr) {
        return;
    }
    owner.receiver = std::make_unique<Broadcaster>();
    installed.store(owner.receiver.get());
}

bool BroadcasterInstance::doesInstanceExist() {
    return installed.load(std::memory_order_acquire) != nullptr;
}

}  // namespace kyr::log::issue
