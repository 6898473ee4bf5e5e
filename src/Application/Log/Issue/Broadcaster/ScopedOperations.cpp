/*
 * Pairs a start call on an issue receiver with its stop call over the lifetime of a guard object.
 * The constructors send the start event, and stop() or the destructor sends the matching stop
 * event, whichever comes first. A guard built without a receiver looks up BroadcasterInstance
 * again when it closes, so its stop goes to whatever is installed at that moment. Errors from
 * stop() reach the caller, while the destructor turns them into a report, since an exception
 * leaving it would end the program.
 */
#include "Application/Log/Issue/Broadcaster/ScopedOperations.h"

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "Application/Log/Issue/Broadcaster/IssueBroadcasterInstance.h"
#include "Platform/KyrAssert/Assert.h"

namespace kyr::log::issue {
namespace {

constexpr std::string_view kUnit = "Application/Log/Issue/Broadcaster/ScopedOperations";

ListenerInterface& receiverOf(ListenerInterface* given) {
    return given != nullptr ? *given : BroadcasterInstance::get();
}

/// Runs a guard's closing call from its destructor: whatever it throws is
/// reported once, in the destructor's name, and goes no further.
template <class Close>
void closeFromDestructor(std::string_view destructor, const kyr::assert::ReportSite& report,
                         Close close) noexcept {
    // Declared outside the try block because `description` may view its characters until the
    // report has been sent.
    std::string what;
    std::string_view description = "Closing call failed with an exception of unknown type.";
    try {
        close();
        return;
    } catch (const std::exception& failure) {
        description = "Closing call failed.";
        try {
            what = std::string("Closing call failed: ") + failure.what();
            description = what;
        } catch (...) {
            // No memory for the text: the report goes out without it.
        }
    } catch (...) {
    }
    try {
        report(0, description, destructor);
    } catch (...) {
        // A failing report handler must not end the program here.
    }
}

}  // namespace

ScopedActionRun::ScopedActionRun(const ActionStartParams& params)
    : receiver_(nullptr), action_(params.actionGuid) {
    // If this call throws, no guard exists and no destructor runs, so a start that failed gets no
    // stop.
    BroadcasterInstance::get().actionStart(params);
}

ScopedActionRun::ScopedActionRun(ListenerInterface& receiver, const ActionStartParams& params)
    : receiver_(&receiver), action_(params.actionGuid) {
    receiver.actionStart(params);
}

ScopedActionRun::~ScopedActionRun() {
    if (open_) {
        open_ = false;
        closeFromDestructor("kyr::log::issue::ScopedActionRun::~ScopedActionRun",
                            KYR_REPORT_SITE(kUnit),
                            [this] { receiverOf(receiver_).actionStop(action_); });
    }
}

void ScopedActionRun::stop() {
    if (open_) {
        // Cleared before the call: should actionStop throw, the destructor does not send a second
        // stop.
        open_ = false;
        receiverOf(receiver_).actionStop(action_);
    }
}

ScopedRemovalBatch::ScopedRemovalBatch() : receiver_(nullptr) {
    BroadcasterInstance::get().removeSeveralIssuesStart();
}

ScopedRemovalBatch::ScopedRemovalBatch(ListenerInterface& receiver) : receiver_(&receiver) {
    receiver.removeSeveralIssuesStart();
}

ScopedRemovalBatch::~ScopedRemovalBatch() {
    if (open_) {
        open_ = false;
        closeFromDestructor("kyr::log::issue::ScopedRemovalBatch::~ScopedRemovalBatch",
                            KYR_REPORT_SITE(kUnit),
                            [this] { receiverOf(receiver_).removeSeveralIssuesStop(); });
    }
}

void ScopedRemovalBatch::stop() {
    if (open_) {
        open_ = false;
        receiverOf(receiver_).removeSeveralIssuesStop();
    }
}

}  // namespace kyr::log::issue
