/*
 * Guards that tell a receiver of issues that an action run or a removal batch starts, and later
 * that it stops. The constructor sends the start; the stop goes out at most once, from stop() or
 * else from the destructor, with open_ deciding which. A receiver is reached in one of three ways:
 * process-wide through ProcessWideCall, by reference, or by weak pointer. A stop that finds its
 * receiver destroyed is reported instead of sent.
 */
#include "Application/Log/Issue/Broadcaster/ScopedOperations.h"

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <utility>

#include "Application/Log/Issue/Broadcaster/ProcessWideCall.h"
#include "Platform/KyrAssert/Assert.h"

namespace kyr::log::issue {
namespace {

constexpr std::string_view kUnit = "Application/Log/Issue/Broadcaster/ScopedOperations";

/// Runs a guard's closing call from its destructor: whatever it throws is
/// reported once, in the destructor's name, and goes no further.
template <class Close>
void closeFromDestructor(std::string_view destructor, const kyr::assert::ReportSite& report,
                         Close close) noexcept {
    // Declared outside the try block because description may view its text until the report is
    // made.
    std::string what;
    std::string_view description = "Closing call failed with an exception of unknown type.";
    try {
        close();
        return;
    } catch (const std::exception& failure) {
        // Set before the longer text is built, so that a failed allocation still leaves a fitting
        // description.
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
    // Held for the start alone: close() asks for the receiver again. If actionStart throws, the
    // constructor fails, no destructor runs and no stop follows.
    const detail::ProcessWideCall call;
    call.receiver().actionStart(params);
}

ScopedActionRun::ScopedActionRun(ListenerInterface& receiver, const ActionStartParams& params)
    : receiver_(&receiver), action_(params.actionGuid) {
    receiver.actionStart(params);
    // Only a run that started is released by its receiver.
    link(receiver);
}

ScopedActionRun::ScopedActionRun(std::weak_ptr<ListenerInterface> receiver,
                                 const ActionStartParams& params)
    : receiver_(nullptr),
      weakReceiver_(std::move(receiver)),
      action_(params.actionGuid),
      weak_(true) {
    // A receiver already gone gets no start. An expired weak pointer stays expired, so close()
    // cannot send a stop without its start; it reports.
    if (const auto held = weakReceiver_.lock()) {
        held->actionStart(params);
    }
}

ScopedActionRun::~ScopedActionRun() {
    if (open_) {
        open_ = false;
        closeFromDestructor("kyr::log::issue::ScopedActionRun::~ScopedActionRun",
                            KYR_REPORT_SITE(kUnit), [this] { close(); });
    }
}

void ScopedActionRun::stop() {
    if (open_) {
        // Cleared before the call: if close() throws to the caller, the destructor does not send a
        // second stop.
        open_ = false;
        close();
    }
}

void ScopedActionRun::close() {
    // Tested first, since receiver_ is null for the process-wide form too.
    if (weak_) {
        if (const auto held = weakReceiver_.lock()) {
            held->actionStop(action_);
            return;
        }
    } else if (receiver_ == nullptr) {
        const detail::ProcessWideCall call;
        call.receiver().actionStop(action_);
        return;
    } else if (leave()) {
        // leave() has taken the guard off the receiver's list and let go of its mutex, so
        // actionStop runs without that lock. It cleared the link's own pointer, not this one.
        receiver_->actionStop(action_);
        return;
    }
    // The receiver went with the run's state: there is nothing left to stop.
    KYR_REPORT_SITE(kUnit)
    (0, "The receiver of this run was destroyed before the run stopped.",
     "kyr::log::issue::ScopedActionRun::stop");
}

ScopedRemovalBatch::ScopedRemovalBatch() : receiver_(nullptr) {
    const detail::ProcessWideCall call;
    call.receiver().removeSeveralIssuesStart();
}

ScopedRemovalBatch::ScopedRemovalBatch(ListenerInterface& receiver) : receiver_(&receiver) {
    receiver.removeSeveralIssuesStart();
    // Linked after the start has succeeded, so a batch whose start throws is never on the list.
    link(receiver);
}

ScopedRemovalBatch::ScopedRemovalBatch(std::weak_ptr<ListenerInterface> receiver)
    : receiver_(nullptr), weakReceiver_(std::move(receiver)), weak_(true) {
    if (const auto held = weakReceiver_.lock()) {
        held->removeSeveralIssuesStart();
    }
}

ScopedRemovalBatch::~ScopedRemovalBatch() {
    if (open_) {
        open_ = false;
        closeFromDestructor("kyr::log::issue::ScopedRemovalBatch::~ScopedRemovalBatch",
                            KYR_REPORT_SITE(kUnit), [this] { close(); });
    }
}

void ScopedRemovalBatch::stop() {
    if (open_) {
        open_ = false;
        close();
    }
}

void ScopedRemovalBatch::close() {
    if (weak_) {
        if (const auto held = weakReceiver_.lock()) {
            held->removeSeveralIssuesStop();
            return;
        }
    } else if (receiver_ == nullptr) {
        const detail::ProcessWideCall call;
        call.receiver().removeSeveralIssuesStop();
        return;
    } else if (leave()) {
        // Also reached when the receiver keeps no list of guards; then the caller must keep it
        // alive until the batch stops.
        receiver_->removeSeveralIssuesStop();
        return;
    }
    KYR_REPORT_SITE(kUnit)
    (0, "The receiver of this batch was destroyed before the batch stopped.",
     "kyr::log::issue::ScopedRemovalBatch::stop");
}

}  // namespace kyr::log::issue
