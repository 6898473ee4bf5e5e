#include "Platform/KyrAssert/Assert.h"

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <utility>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace kyr::assert {
namespace {

// The line is formatted first and written with one write to the file
// descriptor, so that reports from two threads (or two processes sharing the
// stream) never mix within a line. The C library's stream would write an
// unbuffered stderr in pieces on some platforms.
void writeToStandardError(const AssertInfo& info) {
    char line[1024];
    const int length =
        std::snprintf(line, sizeof line, "assertion (kind %d): %.*s [%.*s, %.*s:%d]\n",
                      static_cast<int>(info.kind), static_cast<int>(info.description.size()),
                      info.description.data(), static_cast<int>(info.functionName.size()),
                      info.functionName.data(), static_cast<int>(info.sourceFile.size()),
                      info.sourceFile.data(), static_cast<int>(info.line));
    if (length <= 0) {
        return;
    }
    auto size = static_cast<std::size_t>(length);
    if (size >= sizeof line) {
        // Cut to fit, still one line.
        size = sizeof line - 1;
        line[size - 1] = '\n';
    }
    // What the host's code wrote to the stream before goes out first.
    std::fflush(stderr);
#ifdef _WIN32
    [[maybe_unused]] const int written = _write(2, line, static_cast<unsigned>(size));
#else
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line, size);
#endif
}

struct State {
    // Read by every report site, on any thread, and switched at any time.
    std::atomic<bool> enabled{true};
    Assert::Handler handler = writeToStandardError;
};

// Comes into being on first use, so loading the library runs no code.
State& state() {
    static State instance;
    return instance;
}

}  // namespace

bool Assert::isEnabled() {
    return state().enabled.load(std::memory_order_relaxed);
}

void Assert::addAssert(const AssertInfo& info) {
    // A copy, so that a handler that installs another handler while it runs
    // does not destroy itself mid-call.
    const Handler handler = state().handler;
    if (handler) {
        handler(info);
    }
}

bool Assert::setEnabled(bool enabled) {
    return state().enabled.exchange(enabled, std::memory_order_relaxed);
}

Assert::Handler Assert::setHandler(Handler handler) {
    return std::exchange(state().handler, std::move(handler));
}

}  // namespace kyr::assert
