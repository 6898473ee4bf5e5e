#pragma once

// The bytes of a fuzz input, read from the front: a byte past the end reads as
// zero, so that every input, however short, means one sequence of calls.

#include <cstddef>
#include <cstdint>

namespace kyr::test {

class FuzzInput {
public:
    FuzzInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool done() const { return at_ >= size_; }
    std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    std::uint32_t below(std::uint32_t n) { return byte() % n; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

}  // namespace kyr::test
