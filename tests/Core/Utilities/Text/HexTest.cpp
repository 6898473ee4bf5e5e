// Hexadecimal text: numbers and bytes written in either case with their
// leading zeros, digits of either case read back and nothing else taken for
// one, and byte texts of exactly the length asked for.

#include "Core/Utilities/Text/Hex.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

using kyr::hex::Case;

struct NumberText {
    std::uint64_t value;
    std::size_t digits;
    Case letters;
    const char* text;
};

TEST(HexTest, AppendNumberWritesTheLowDigitsMostSignificantFirst) {
    const NumberText rows[] = {
        {0xAB, 4, Case::Upper, "00AB"},
        {0xAB, 2, Case::Lower, "ab"},
        {0x1234, 2, Case::Upper, "34"},  // only the low digits
        {0, 8, Case::Upper, "00000000"},
        {0x0123456789ABCDEF, 16, Case::Lower, "0123456789abcdef"},
        {0xFEDCBA9876543210, 16, Case::Upper, "FEDCBA9876543210"},
        {std::numeric_limits<std::uint64_t>::max(), 16, Case::Lower, "ffffffffffffffff"},
        {0xF1, 18, Case::Upper, "0000000000000000F1"},  // beyond 64 bits: zeros
        {0xF1, 0, Case::Upper, ""},
    };
    for (const NumberText& row : rows) {
        SCOPED_TRACE(row.text);
        std::string out = "x-";
        kyr::hex::appendNumber(out, row.value, row.digits, row.letters);
        EXPECT_EQ(out, std::string("x-") + row.text);
        // The same digits for a string of wide code units, as a file name on
        // Windows is.
        std::wstring wide = L"x-";
        kyr::hex::appendNumber(wide, row.value, row.digits, row.letters);
        // Compared unit by unit: valgrind takes glibc's vectorised wmemcmp,
        // which std::wstring's == calls, for a read past the block's end.
        std::string units;
        for (const wchar_t unit : wide) {
            units += unit < 0x80 ? static_cast<char>(unit) : '?';
        }
        EXPECT_EQ(units, std::string("x-") + row.text);
    }
}

TEST(HexTest, AppendBytesWritesTwoDigitsForEachByteInOrder) {
    const std::uint8_t bytes[] = {0x00, 0x0F, 0xF0, 0xFF, 0xA5, 0x5A};
    std::string out = "prefix ";
    kyr::hex::appendBytes(out, bytes, Case::Lower);
    EXPECT_EQ(out, "prefix 000ff0ffa55a");
    out.clear();
    kyr::hex::appendBytes(out, bytes, Case::Upper);
    EXPECT_EQ(out, "000FF0FFA55A");
    kyr::hex::appendBytes(out, {}, Case::Upper);
    EXPECT_EQ(out, "000FF0FFA55A");
}

/// What a hexadecimal digit is worth by its definition, -1 for anything else.
int expectedValue(char32_t unit, std::optional<Case> letters) {
    constexpr std::u32string_view kDigits = U"0123456789";
    constexpr std::u32string_view kUpper = U"ABCDEF";
    constexpr std::u32string_view kLower = U"abcdef";
    if (const auto at = kDigits.find(unit); at != std::u32string_view::npos) {
        return static_cast<int>(at);
    }
    if (const auto at = kUpper.find(unit);
        at != std::u32string_view::npos && letters != Case::Lower) {
        return static_cast<int>(at) + 10;
    }
    if (const auto at = kLower.find(unit);
        at != std::u32string_view::npos && letters != Case::Upper) {
        return static_cast<int>(at) + 10;
    }
    return -1;
}

TEST(HexTest, DigitValueTakesDigitsOfTheAskedCaseAndNothingElse) {
    // Every code unit up to 0x3FF, so that a digit's low bits in a wider unit
    // (0x130 is '0' + 0x100) and the neighbours of every range count too, and
    // some far beyond: the full-width digits, a surrogate, the largest unit.
    std::vector<char32_t> units;
    for (char32_t unit = 0; unit < 0x400; ++unit) {
        units.push_back(unit);
    }
    for (const char32_t unit : {U'\uFF10', U'\uFF21', char32_t{0xD830}, char32_t{0xFFFFFFFF}}) {
        units.push_back(unit);
    }
    for (const char32_t unit : units) {
        SCOPED_TRACE(static_cast<std::uint32_t>(unit));
        EXPECT_EQ(kyr::hex::digitValue(unit), expectedValue(unit, std::nullopt));
        EXPECT_EQ(kyr::hex::digitValue(unit, Case::Upper), expectedValue(unit, Case::Upper));
        EXPECT_EQ(kyr::hex::digitValue(unit, Case::Lower), expectedValue(unit, Case::Lower));
    }
    // A char beyond ASCII is no digit, whatever its low seven bits.
    for (int value = -128; value < 128; ++value) {
        const char c = static_cast<char>(value);
        SCOPED_TRACE(value);
        EXPECT_EQ(kyr::hex::digitValue(kyr::hex::codeUnit(c)),
                  value < 0 ? -1 : expectedValue(static_cast<char32_t>(value), std::nullopt));
    }
    // The writer's digits read back as their values, in either case.
    for (unsigned value = 0; value < 16; ++value) {
        const auto expected = static_cast<int>(value);
        EXPECT_EQ(kyr::hex::digitValue(kyr::hex::digit(value, Case::Upper), Case::Upper), expected);
        EXPECT_EQ(kyr::hex::digitValue(kyr::hex::digit(value, Case::Lower), Case::Lower), expected);
    }
}

struct ByteText {
    const char* name;
    std::string_view text;
    std::size_t count;  // bytes asked for
    bool taken;
    std::vector<std::uint8_t> bytes;  // when taken
};

TEST(HexTest, ReadBytesTakesExactlyTwoDigitsForEachByte) {
    const ByteText rows[] = {
        {"either case", "00ff7Aa5", 4, true, {0x00, 0xFF, 0x7A, 0xA5}},
        {"nothing for nothing", "", 0, true, {}},
        {"a digit short", "00ff7Aa", 4, false, {}},
        {"a byte short", "00ff7A", 4, false, {}},
        {"a digit long", "00ff7Aa50", 4, false, {}},
        {"a byte long", "00ff7Aa500", 4, false, {}},
        {"a letter beyond F", "00ff7Ag5", 4, false, {}},
        {"a sign", "+0ff7Aa5", 4, false, {}},
        {"a space", "00ff7A a", 4, false, {}},
        {"a prefix", "0x00ff7A", 4, false, {}},
        {"a NUL", std::string_view("00ff\0Aa5", 8), 4, false, {}},
    };
    for (const ByteText& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::uint8_t> bytes(row.count, 0x11);
        EXPECT_EQ(kyr::hex::readBytes(row.text, bytes), row.taken);
        if (row.taken) {
            EXPECT_EQ(bytes, row.bytes);
        }
        // Any even count of digits, for the texts of no fixed length.
        const std::optional<std::string> any = kyr::hex::bytesOf(row.text);
        if (row.taken) {
            ASSERT_TRUE(any.has_value());
            EXPECT_EQ(*any, std::string(row.bytes.begin(), row.bytes.end()));
        } else if (row.text.size() % 2 != 0 || row.text.size() == 2 * row.count) {
            EXPECT_FALSE(any.has_value());
        }
    }
    EXPECT_EQ(kyr::hex::bytesOf("c328a5"), std::string("\xC3\x28\xA5"));
    EXPECT_EQ(kyr::hex::bytesOf("00"), std::string(1, '\0'));
}

// Reading needs no string, so a table can be read at compile time.
constexpr bool readsAtCompileTime() {
    std::array<std::uint8_t, 2> bytes{};
    return kyr::hex::readBytes("Bf0a", bytes) && bytes[0] == 0xBF && bytes[1] == 0x0A;
}
static_assert(readsAtCompileTime());
static_assert(kyr::hex::digit(0xA, Case::Lower) == 'a' && kyr::hex::digitValue(U'F') == 15);

TEST(HexTest, BytesWrittenInEitherCaseReadBackExactly) {
    std::mt19937 random(20270103);
    for (int round = 0; round < 200; ++round) {
        std::vector<std::uint8_t> bytes(random() % 64);
        for (std::uint8_t& byte : bytes) {
            byte = static_cast<std::uint8_t>(random());
        }
        for (const Case letters : {Case::Upper, Case::Lower}) {
            std::string text;
            kyr::hex::appendBytes(text, bytes, letters);
            std::vector<std::uint8_t> back(bytes.size());
            ASSERT_TRUE(kyr::hex::readBytes(text, back)) << text;
            EXPECT_EQ(back, bytes);
            EXPECT_EQ(kyr::hex::bytesOf(text), std::string(bytes.begin(), bytes.end()));
        }
    }
}

}  // namespace
