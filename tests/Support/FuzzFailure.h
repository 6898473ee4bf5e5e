#pragma once

// How a fuzz target gives up on an input that showed a fault: it prints the
// input's bytes in hex, so that the failure of a corpus replay (which keeps no
// crash file) can be turned back into an input file, and aborts, which makes
// the fuzzer save the input. Needs nothing of GoogleTest or the libraries.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace kyr::test {

/// Prints "Input:" and the bytes, 32 to a line, to standard error, and aborts.
[[noreturn]] inline void abortWithInput(const std::uint8_t* data, std::size_t size) {
    std::fputs("Input:", stderr);
    for (std::size_t i = 0; i < size; ++i) {
        std::fprintf(stderr, "%s%02x", i % 32 == 0 ? "\n  " : "", data[i]);
    }
    std::fputs("\n", stderr);
    std::fflush(stderr);
    std::abort();
}

}  // namespace kyr::test
