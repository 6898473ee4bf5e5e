#pragma once

// Hexadecimal text, the one place that writes and reads it: digits of a
// chosen case for numbers and bytes, and the values of digits read back.
// Everything here is independent of the locale (unlike std::isxdigit or
// printf's %x), never throws but where a string grows, and is usable in
// constant expressions where it needs no string.
//
// The writers append to any string of code units (std::string, std::wstring,
// std::filesystem::path::string_type): a file name on Windows is made of
// wchar_t. The readers take a code unit of any width, so that a digit is
// never taken for another character after a narrowing conversion.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kyr::hex {

/// The case of the letter digits A to F.
enum class Case { Upper, Lower };

/// The digit of the low four bits of `value`.
constexpr char digit(unsigned value, Case letters) noexcept {
    constexpr std::string_view kUpper = "0123456789ABCDEF";
    constexpr std::string_view kLower = "0123456789abcdef";
    return (letters == Case::Upper ? kUpper : kLower)[value & 0xFU];
}

/// The value of a hexadecimal digit of either case, or -1 for any other code
/// unit.
constexpr int digitValue(char32_t unit) noexcept {
    if (unit >= U'0' && unit <= U'9') {
        return static_cast<int>(unit - U'0');
    }
    if (unit >= U'A' && unit <= U'F') {
        return static_cast<int>(unit - U'A') + 10;
    }
    if (unit >= U'a' && unit <= U'f') {
        return static_cast<int>(unit - U'a') + 10;
    }
    return -1;
}

/// The value of a hexadecimal digit whose letters are of the case `letters`,
/// or -1 for any other code unit, a letter of the other case included.
constexpr int digitValue(char32_t unit, Case letters) noexcept {
    const char32_t first = letters == Case::Upper ? U'A' : U'a';
    if (unit >= U'0' && unit <= U'9') {
        return static_cast<int>(unit - U'0');
    }
    if (unit >= first && unit <= first + 5) {
        return static_cast<int>(unit - first) + 10;
    }
    return -1;
}

/// The value of a code unit of any character type, as digitValue reads it:
/// a char of a negative value is no digit, whatever its low bits.
template <class Char>
constexpr char32_t codeUnit(Char unit) noexcept {
    if constexpr (sizeof(Char) == 1) {
        return static_cast<char32_t>(static_cast<unsigned char>(unit));
    } else {
        return static_cast<char32_t>(unit);
    }
}

/// Appends the low `digits` hexadecimal digits of `value`, most significant
/// first, with leading zeros: appendNumber(s, 0xAB, 4, Case::Upper) appends
/// "00AB". Digits beyond the sixteen of a 64-bit value are zeros.
template <class String>
void appendNumber(String& out, std::uint64_t value, std::size_t digits, Case letters) {
    using Unit = typename String::value_type;
    for (std::size_t left = digits; left > 0; --left) {
        const std::size_t shift = 4 * (left - 1);
        const auto nibble = shift < 64 ? static_cast<unsigned>((value >> shift) & 0xFU) : 0U;
        out.push_back(static_cast<Unit>(digit(nibble, letters)));
    }
}

/// Appends two hexadecimal digits for each byte, in the bytes' order.
template <class String>
void appendBytes(String& out, std::span<const std::uint8_t> bytes, Case letters) {
    using Unit = typename String::value_type;
    out.reserve(out.size() + 2 * bytes.size());
    for (const std::uint8_t byte : bytes) {
        out.push_back(static_cast<Unit>(digit(byte >> 4U, letters)));
        out.push_back(static_cast<Unit>(digit(byte, letters)));
    }
}

/// Reads `bytes.size()` bytes from `text`, two hexadecimal digits of either
/// case each, first byte first. False, with `bytes` partly written, unless
/// `text` is exactly that many pairs of digits.
constexpr bool readBytes(std::string_view text, std::span<std::uint8_t> bytes) noexcept {
    if (text.size() != 2 * bytes.size()) {
        return false;
    }
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const int high = digitValue(codeUnit(text[2 * i]));
        const int low = digitValue(codeUnit(text[2 * i + 1]));
        if (high < 0 || low < 0) {
            return false;
        }
        bytes[i] = static_cast<std::uint8_t>((high << 4) | low);
    }
    return true;
}

/// The bytes that `text` writes as pairs of hexadecimal digits of either
/// case, any number of them; std::nullopt for an odd count or any other
/// character.
inline std::optional<std::string> bytesOf(std::string_view text) {
    if (text.size() % 2 != 0) {
        return std::nullopt;
    }
    std::string bytes(text.size() / 2, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const int high = digitValue(codeUnit(text[2 * i]));
        const int low = digitValue(codeUnit(text[2 * i + 1]));
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        bytes[i] = static_cast<char>((high << 4) | low);
    }
    return bytes;
}

}  // namespace kyr::hex
