#include "Platform/KyrAssert/Assert.h"

#include <cstdio>
#include <utility>

namespace kyr::assert {
namespace {

void writeToStandardError(const AssertInfo& info) {
    std::fprintf(stderr, "assertion (kind %d): %.*s [%.*s, %.*s:%d]\n", static_cast<int>(info.kind),
                 static_cast<int>(info.description.size()), info.description.data(),
                 static_cast<int>(info.functionName.size()), info.functionName.data(),
                 static_cast<int>(info.sourceFile.size()), info.sourceFile.data(),
                 static_cast<int>(info.line));
}

struct State {
    bool enabled = true;
    Assert::Handler handler = writeToStandardError;
};

// Comes into being on first use, so loading the library runs no code.
State& state() {
    static State instance;
    return instance;
}

}  // namespace

bool Assert::isEnabled() {
    return state().enabled;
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
    return std::exchange(state().enabled, enabled);
}

Assert::Handler Assert::setHandler(Handler handler) {
    return std::exchange(state().handler, std::move(handler));
}

}  // namespace kyr::assert
