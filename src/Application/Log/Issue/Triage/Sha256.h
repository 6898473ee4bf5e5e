#pragma once

// SHA-256 (FIPS 180-4) of a byte string. The issue keys' fingerprints are
// made from it: it gives the same digest on every platform and forever, which
// no hash of the standard library promises.

#include <array>
#include <cstdint>
#include <string_view>

namespace kyr::log::issue {

std::array<std::uint8_t, 32> sha256(std::string_view bytes) noexcept;

}  // namespace kyr::log::issue
