#pragma once

// A stream buffer that takes a given number of bytes and then refuses every
// further one, as a full disk or a closed pipe does: for the tests of writers
// that must notice a stream that fails part-way.

#include <cstddef>
#include <streambuf>

namespace kyr::test {

/// Takes `room` bytes, then refuses.
class FailingStreamBuffer : public std::streambuf {
public:
    explicit FailingStreamBuffer(std::size_t room) : room_(room) {}

protected:
    // No put area: every byte comes here.
    int_type overflow(int_type ch) override {
        if (room_ == 0) {
            return traits_type::eof();
        }
        --room_;
        return traits_type::not_eof(ch);
    }

private:
    std::size_t room_;
};

}  // namespace kyr::test
