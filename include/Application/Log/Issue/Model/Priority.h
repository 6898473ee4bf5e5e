#pragma once

// Priority of an issue's message: a signed 32-bit enumeration. The library
// copies and compares priorities as numbers and gives no value a meaning of its
// own; hosts may use any std::int32_t value through static_cast.

#include <cstdint>

namespace kyr::log::issue {

enum class Priority : std::int32_t {
    Low = -1,
    Normal = 0,
    High = 1,
};

}  // namespace kyr::log::issue
