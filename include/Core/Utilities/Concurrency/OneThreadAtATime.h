#pragma once

// kyr::OneThreadAtATime<check> is what an object that takes calls on one thread
// at a time (a Storage, a kyr::Broadcaster<T>) holds to refuse a call that
// reaches it while another thread is inside one of its operations. Each
// operation enters it first and stays inside for as long as it runs:
//
//     const auto inside = calls_.enter(KYR_REPORT_SITE(kUnit), "kyr::Type::operation");
//
// What a caller may rely on:
// - A call made on the thread that is inside (a listener or a callback calling
//   back into the object) enters as a nested call and is never refused.
// - A call made on another thread while one is inside is refused before it
//   changes anything: it is reported (kind 0, kConcurrentCallText, the
//   operation's function name, at the given site) and throws
//   kyr::ConcurrentCallError with that text. An exception of the assertion
//   handler passes on instead.
// - However an operation ends, an exception included, the object is free for
//   any thread once its outermost call has returned.
// - ThreadCheck::Exact refuses every overlapping call from another thread (a
//   compare-and-swap per outermost call). ThreadCheck::Loose costs a load and
//   two stores, no read-modify-write, and may let two calls that begin at the
//   very same instant both pass; it never refuses a call when no other thread
//   is inside, and never stays taken once every call has returned.
// The check synchronises nothing: a host that hands the object to another
// thread still does so through its own synchronisation.

#include <atomic>
#include <string_view>
#include <thread>

#include "Core/KyrCoreExport.h"
#include "Platform/KyrAssert/Assert.h"

namespace kyr {

/// What a refused call reports, and the text of the ConcurrentCallError it
/// throws.
inline constexpr std::string_view kConcurrentCallText =
    "Called from two threads at once; one thread at a time may use this object. Report from "
    "other threads through a ReportQueue.";

namespace detail {

/// Reports the refused call at `site`, as made by `function`, and throws
/// kyr::ConcurrentCallError. Out of line: the refusal is the cold path of
/// every call.
[[noreturn]] KYR_CORE_API void refuseConcurrentCall(const kyr::assert::ReportSite& site,
                                                    std::string_view function);

}  // namespace detail

enum class ThreadCheck { Exact, Loose };

template <ThreadCheck check>
class OneThreadAtATime {
public:
    OneThreadAtATime() noexcept = default;
    OneThreadAtATime(const OneThreadAtATime&) = delete;
    OneThreadAtATime& operator=(const OneThreadAtATime&) = delete;

    /// A call inside the object, from its entry to its return.
    class [[nodiscard]] Inside {
    public:
        Inside(const Inside&) = delete;
        Inside& operator=(const Inside&) = delete;
        ~Inside() {
            if (outermost_) {
                owner_.store(std::thread::id(), std::memory_order_release);
            }
        }

    private:
        friend class OneThreadAtATime;
        Inside(std::atomic<std::thread::id>& owner, bool outermost) noexcept
            : owner_(owner), outermost_(outermost) {}

        std::atomic<std::thread::id>& owner_;
        // Only the outermost call gives the object back: a nested call writes
        // nothing, so no count can be left wrong by calls that overlapped.
        bool outermost_;
    };

    /// Enters the object on the calling thread, or refuses the call when
    /// another thread is inside.
    Inside enter(const kyr::assert::ReportSite& site, std::string_view function) const {
        const std::thread::id self = std::this_thread::get_id();
        // Only this thread ever writes its own id: seeing it means this
        // thread is inside already.
        std::thread::id owner = owner_.load(std::memory_order_relaxed);
        if (owner == self) {
            return Inside(owner_, false);
        }
        if constexpr (check == ThreadCheck::Exact) {
            owner = std::thread::id();
            if (!owner_.compare_exchange_strong(owner, self, std::memory_order_acquire,
                                                std::memory_order_relaxed)) {
                detail::refuseConcurrentCall(site, function);
            }
        } else {
            if (owner != std::thread::id()) {
                detail::refuseConcurrentCall(site, function);
            }
            owner_.store(self, std::memory_order_relaxed);
        }
        return Inside(owner_, true);
    }

private:
    // The thread inside, or no thread. Mutable: the const queries of the
    // objects that hold it are calls like any other.
    mutable std::atomic<std::thread::id> owner_{};
};

}  // namespace kyr
