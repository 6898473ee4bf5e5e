#pragma once

// ProcessWideCall holds the process-wide receiver for one call of the library's
// own code (a reporting function, the opening or the closing call of a guard
// made without a receiver): BroadcasterInstance::set waits until every call
// that began on the receiver it replaces has ended, so that the host may
// destroy that receiver once set returns. A call made from inside another one
// on the same thread counts only with the outermost. Entering and leaving take
// no lock: each costs two atomic increments of a counter that few threads
// share.

#include "Application/Log/Issue/Broadcaster/ListenerInterface.h"

namespace kyr::log::issue::detail {

class ProcessWideCall {
public:
    ProcessWideCall() noexcept;
    ~ProcessWideCall();

    ProcessWideCall(const ProcessWideCall&) = delete;
    ProcessWideCall& operator=(const ProcessWideCall&) = delete;

    /// The receiver installed when the call began, or the fallback.
    ListenerInterface& receiver() const noexcept { return receiver_; }

private:
    ListenerInterface& receiver_;
};

}  // namespace kyr::log::issue::detail
