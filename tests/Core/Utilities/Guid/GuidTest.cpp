/*
 * Pins down the Guid type and its functions: ordering, the nil test, text in both directions, and
 * the creation of new Guids. Tables of ordered pairs, of Guids with their texts and of refused
 * texts feed the tests; the two text tables are constexpr, so the same rows are also checked
 * during compilation. Random Guids from a fixed seed go through toString or appendTo and back
 * through parseGuid. The tests of createGuid look at the fixed bits, the varying bits, and
 * distinctness between threads and between a parent and a forked child.
 */
#include "Core/Utilities/Guid/Guid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <compare>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#if !defined(_WIN32)
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#endif

#include "Support/Ordering.h"

namespace {

using kyr::Guid;
using namespace std::string_view_literals;

// 4 + 2 + 2 + 8 bytes without padding, so the whole object can go through the pipe as raw bytes in
// the fork test.
static_assert(sizeof(Guid) == 16);
// The tables and tests below build Guids with plain braces, as {1, 0, 0, {}}; bytes left out of
// Data4 become zero.
static_assert(std::is_aggregate_v<Guid>);

// One row of the order table; why goes into the failure trace, so it states which part of the
// comparison the pair isolates.
struct OrderedPair {
    const char* why;
    Guid lesser;
    Guid greater;
};

// Each row: lesser < greater under the Guid order.
const OrderedPair kOrderedPairs[] = {
    {"Data1 compared as a number, not as its memory bytes", {1, 0, 0, {}}, {256, 0, 0, {}}},
    {"Data1 decides before Data2", {1, 0xFFFF, 0, {}}, {2, 0, 0, {}}},
    {"Data1 unsigned", {0x7FFFFFFF, 0, 0, {}}, {0x80000000, 0, 0, {}}},
    {"Data2 compared as a number", {0, 1, 0, {}}, {0, 256, 0, {}}},
    {"Data2 unsigned", {0, 0x7FFF, 0, {}}, {0, 0x8000, 0, {}}},
    {"Data2 decides before Data3", {0, 1, 0xFFFF, {}}, {0, 2, 0, {}}},
    {"Data3 compared as a number", {0, 0, 1, {}}, {0, 0, 256, {}}},
    {"Data3 decides before Data4", {0, 0, 1, {0xFF}}, {0, 0, 2, {0}}},
    {"Data4 bytes unsigned", {0, 0, 0, {0x7F}}, {0, 0, 0, {0x80}}},
    {"first differing Data4 byte decides", {0, 0, 0, {1, 0xFF}}, {0, 0, 0, {2, 0}}},
    {"last Data4 byte counts",
     {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}},
     {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 2}}},
    {"nil before every other Guid", {}, {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}}},
};

TEST(GuidTest, OrderedPairs) {
    for (const auto& row : kOrderedPairs) {
        SCOPED_TRACE(row.why);
        kyr::test::expectOrdered(row.lesser, row.greater);
        EXPECT_EQ(row.lesser <=> row.greater, std::strong_ordering::less);
        EXPECT_EQ(row.greater <=> row.lesser, std::strong_ordering::greater);
    }
}

TEST(GuidTest, EqualWhenAllPartsAreEqual) {
    const Guid a{0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};
    const Guid b = a;
    kyr::test::expectEquivalent(a, b);
    EXPECT_EQ(a <=> b, std::strong_ordering::equal);
}

TEST(GuidTest, NilGuid) {
    EXPECT_TRUE(kyr::isNil(Guid{}));
    EXPECT_FALSE(kyr::isNil(Guid{0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}}));
    EXPECT_FALSE(kyr::isNil(Guid{1, 0, 0, {}}));
}

// The assertions are evaluated while compiling; a comparison that is not constexpr breaks the
// build, and at run time the test has nothing left to do.
TEST(GuidTest, ComparisonsAreConstantExpressions) {
    constexpr Guid a{1, 2, 3, {4}};
    constexpr Guid b{1, 2, 3, {5}};
    static_assert(a < b && a != b && !(a == b));
    static_assert((a <=> b) == std::strong_ordering::less);
}

// A Guid with its upper-case braced text. Both members work in constant expressions, so the rows
// serve static_assert as well as the tests.
struct GuidText {
    Guid guid;
    const char* text;
};

// Each row: a Guid and its registry form.
constexpr GuidText kGuidTexts[] = {
    {{}, "{00000000-0000-0000-0000-000000000000}"},
    {{0x12345678, 0x9ABC, 0xDEF0, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}},
     "{12345678-9ABC-DEF0-0123-456789ABCDEF}"},
    {{0x89ABCDEF, 0x0123, 0x4567, {0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10}},
     "{89ABCDEF-0123-4567-FEDC-BA9876543210}"},
    // Numbers with their leading zeros, most significant digit first.
    {{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}}, "{00000001-0002-0003-0405-060708090A0B}"},
    {{0, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}}, "{00000000-0000-0000-C000-000000000046}"},
    {{0xFFFFFFFF, 0xFFFF, 0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
     "{FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF}"},
};

// Shifts only A to F, 'C' - 'A' + 'a' being 'c'; digits, hyphens and braces pass through. It works
// on its own copy of the text.
std::string lowerCase(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'F') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

// Expects a braced text: it drops the first and last character without looking at them, 38
// characters to 36.
std::string withoutBraces(const std::string& text) {
    return text.substr(1, text.size() - 2);
}

TEST(GuidTest, ToStringWritesTheRegistryForm) {
    for (const auto& row : kGuidTexts) {
        EXPECT_EQ(kyr::toString(row.guid), row.text);
    }
}

TEST(GuidTest, ParseGuidReadsBothFormsInEitherCase) {
    for (const auto& row : kGuidTexts) {
        SCOPED_TRACE(row.text);
        const std::string braced = row.text;
        for (const std::string& text :
             {braced, withoutBraces(braced), lowerCase(braced), lowerCase(withoutBraces(braced))}) {
            EXPECT_EQ(kyr::parseGuid(text), row.guid) << text;
        }
    }
    const Guid mixed{0x12345678, 0x9ABC, 0xDEF0, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
    EXPECT_EQ(kyr::parseGuid("{12345678-9abc-DEF0-0123-456789abcDEF}"), mixed);
    EXPECT_EQ(kyr::parseGuid("12345678-9aBc-dEf0-0123-456789AbCdEf"), mixed);
}

// The text is a string_view so that its length is kept: the row with a NUL in it would end after
// "1234567" if it were read as a plain C string.
struct BadText {
    const char* why;
    std::string_view text;
};

// Each row: a text that is no Guid. The well-formed text these rows start
// from is "12345678-9ABC-DEF0-0123-456789ABCDEF".
constexpr BadText kBadTexts[] = {
    {"empty", ""},
    {"braces only", "{}"},
    {"one digit short", "12345678-9ABC-DEF0-0123-456789ABCDE"},
    {"one digit short, braced", "{12345678-9ABC-DEF0-0123-456789ABCDE}"},
    {"one digit too many", "12345678-9ABC-DEF0-0123-456789ABCDEF0"},
    {"one digit too many, braced", "{12345678-9ABC-DEF0-0123-456789ABCDEF0}"},
    {"no hyphens", "123456789ABCDEF00123456789ABCDEF"},
    {"no hyphens, braced", "{123456789ABCDEF00123456789ABCDEF}"},
    {"opening brace only", "{12345678-9ABC-DEF0-0123-456789ABCDEF"},
    {"closing brace only", "12345678-9ABC-DEF0-0123-456789ABCDEF}"},
    {"braced length, parenthesis for the closing brace", "{12345678-9ABC-DEF0-0123-456789ABCDEF)"},
    {"braced length, parenthesis for the opening brace", "(12345678-9ABC-DEF0-0123-456789ABCDEF}"},
    {"braces swapped", "}12345678-9ABC-DEF0-0123-456789ABCDEF{"},
    {"parentheses for braces", "(12345678-9ABC-DEF0-0123-456789ABCDEF)"},
    {"square brackets for braces", "[12345678-9ABC-DEF0-0123-456789ABCDEF]"},
    {"spaces for braces", " 12345678-9ABC-DEF0-0123-456789ABCDEF "},
    {"braces doubled", "{{12345678-9ABC-DEF0-0123-456789ABCDEF}}"},
    {"braces in place of the first and last digits", "{2345678-9ABC-DEF0-0123-456789ABCDE}"},
    {"leading space", " 12345678-9ABC-DEF0-0123-456789ABCDEF"},
    {"trailing line end", "12345678-9ABC-DEF0-0123-456789ABCDEF\n"},
    {"space for the first digit", " 2345678-9ABC-DEF0-0123-456789ABCDEF"},
    {"space for the last digit", "12345678-9ABC-DEF0-0123-456789ABCDE "},
    {"space after the opening brace", "{ 2345678-9ABC-DEF0-0123-456789ABCDEF}"},
    {"space before the closing brace", "{12345678-9ABC-DEF0-0123-456789ABCDE }"},
    {"first hyphen missing", "1234567809ABC-DEF0-0123-456789ABCDEF"},
    {"second hyphen missing", "12345678-9ABC0DEF0-0123-456789ABCDEF"},
    {"third hyphen missing", "12345678-9ABC-DEF000123-456789ABCDEF"},
    {"fourth hyphen missing", "12345678-9ABC-DEF0-01230456789ABCDEF"},
    {"fourth hyphen missing, braced", "{12345678-9ABC-DEF0-01230456789ABCDEF}"},
    {"first hyphen a place early", "1234567-89ABC-DEF0-0123-456789ABCDEF"},
    {"fourth hyphen a place late", "12345678-9ABC-DEF0-01234-56789ABCDEF"},
    {"third hyphen a place late, braced", "{12345678-9ABC-DEF00-123-456789ABCDEF}"},
    {"underscore for a hyphen", "12345678_9ABC-DEF0-0123-456789ABCDEF"},
    {"'/', just before '0'", "12345678-9ABC-DEF0-0123-456789ABCDE/"},
    {"':', just after '9'", "1234567:-9ABC-DEF0-0123-456789ABCDEF"},
    {"'@', just before 'A'", "12345678-9@BC-DEF0-0123-456789ABCDEF"},
    {"'G', just after 'F'", "12345678-9ABC-DEG0-0123-456789ABCDEF"},
    {"'`', just before 'a'", "12345678-9ABC-DEF0-`123-456789ABCDEF"},
    {"'g', just after 'f'", "12345678-9ABC-DEF0-0123-456789abcdeg"},
    {"'x' in a digit's place", "{12345678-9ABC-DEF0-0123-45678xABCDEF}"},
    {"a byte outside ASCII",
     "\xC1"
     "2345678-9ABC-DEF0-0123-456789ABCDEF"},
    {"a NUL character", "1234567\0-9ABC-DEF0-0123-456789ABCDEF"sv},
    {"plus sign", "+2345678-9ABC-DEF0-0123-456789ABCDEF"},
    {"minus sign", "-2345678-9ABC-DEF0-0123-456789ABCDEF"},
    {"plus sign inside", "12345678-+ABC-DEF0-0123-456789ABCDEF"},
    {"minus sign inside", "12345678-9ABC-DEF0-0123--56789ABCDEF"},
    {"0x prefix", "0x345678-9ABC-DEF0-0123-456789ABCDEF"},
    {"0x prefix inside", "12345678-0xBC-DEF0-0123-456789ABCDEF"},
    {"0x prefix, braced", "{0x345678-9ABC-DEF0-0123-456789ABCDEF}"},
    {"URN form", "urn:uuid:12345678-9ABC-DEF0-0123-456789ABCDEF"},
    {"structure form", "{0x12345678,0x9ABC,0xDEF0,{0x01,0x23,0x45,0x67,0x89,0xAB,0xCD,0xEF}}"},
};

TEST(GuidTest, ParseGuidRefusesEveryOtherText) {
    for (const auto& row : kBadTexts) {
        EXPECT_EQ(kyr::parseGuid(row.text), std::nullopt) << row.why;
    }
    // noexcept does not evaluate its operand; this only holds parseGuid to its promise not to
    // throw, whatever the text.
    static_assert(noexcept(kyr::parseGuid("")));
}

// The same table, read by the compiler: every text that parseGuid refuses at
// run time, it refuses in a constant expression too.
constexpr bool everyBadTextRefused() {
    for (const auto& row : kBadTexts) {
        if (kyr::parseGuid(row.text)) {
            return false;
        }
    }
    return true;
}
static_assert(everyBadTextRefused());

constexpr bool everyRegistryFormRead() {
    for (const auto& row : kGuidTexts) {
        // An empty optional compares unequal to any Guid, so a refused text is caught here as well
        // as a misread one.
        if (kyr::parseGuid(row.text) != row.guid) {
            return false;
        }
    }
    return true;
}
static_assert(everyRegistryFormRead());

TEST(GuidTest, LiteralsReadBothFormsAtCompileTime) {
    using namespace kyr::literals;
    constexpr Guid mixed{
        0x12345678, 0x9ABC, 0xDEF0, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
    static_assert("{12345678-9abc-DEF0-0123-456789abcDEF}"_guid == mixed);
    static_assert("12345678-9ABC-DEF0-0123-456789ABCDEF"_guid == mixed);
    static_assert("{00000000-0000-0000-0000-000000000000}"_guid == Guid{});
    // Usable where a value is needed at run time as well.
    const Guid read = "{89ABCDEF-0123-4567-FEDC-BA9876543210}"_guid;
    EXPECT_EQ(kyr::toString(read), "{89ABCDEF-0123-4567-FEDC-BA9876543210}");
    // A text that is no Guid does not compile as a literal: the test
    // Guid.bad-literal-does-not-compile shows it.
}

TEST(GuidTest, ParseGuidReadsWhatToStringWrites) {
    std::mt19937_64 random(20240611);
    for (int i = 0; i < 1000; ++i) {
        const std::uint64_t bits[2] = {random(), random()};
        Guid guid{};
        // Two draws of 64 bits fill the 128 bits of a Guid. From bits[0] = 0x0123456789ABCDEF come
        // Data1 = 0x89ABCDEF, Data2 = 0x4567 and Data3 = 0x0123; bits[1] fills Data4 from its
        // lowest byte up.
        guid.Data1 = static_cast<std::uint32_t>(bits[0]);
        guid.Data2 = static_cast<std::uint16_t>(bits[0] >> 32);
        guid.Data3 = static_cast<std::uint16_t>(bits[0] >> 48);
        for (int b = 0; b < 8; ++b) {
            guid.Data4[b] = static_cast<std::uint8_t>(bits[1] >> (8 * b));
        }
        const std::string text = kyr::toString(guid);
        ASSERT_EQ(kyr::parseGuid(text), guid) << text;
        ASSERT_EQ(kyr::parseGuid(lowerCase(withoutBraces(text))), guid) << text;
    }
}

// appendTo adds the registry form after what the string holds already, so
// that many Guids make one text: the same characters as toString's, one
// after the other.
TEST(GuidTest, AppendToAddsTheRegistryFormAfterWhatIsThere) {
    for (const auto& row : kGuidTexts) {
        std::string out = "{guid} ";
        kyr::appendTo(out, row.guid);
        EXPECT_EQ(out, std::string("{guid} ") + row.text);
    }
    // toString gives the same text, and each piece of it reads back as its
    // Guid.
    std::mt19937_64 random(20270103);
    std::vector<Guid> guids;
    std::string text;
    std::string expected;
    for (int i = 0; i < 1000; ++i) {
        const std::uint64_t bits[2] = {random(), random()};
        Guid guid{};
        guid.Data1 = static_cast<std::uint32_t>(bits[0]);
        guid.Data2 = static_cast<std::uint16_t>(bits[0] >> 32);
        guid.Data3 = static_cast<std::uint16_t>(bits[0] >> 48);
        for (int b = 0; b < 8; ++b) {
            guid.Data4[b] = static_cast<std::uint8_t>(bits[1] >> (8 * b));
        }
        guids.push_back(guid);
        kyr::appendTo(text, guid);
        // The line end makes each piece 38 + 1 = 39 characters, the step used to cut the text up
        // again.
        text += '\n';
        expected += kyr::toString(guid);
        expected += '\n';
    }
    EXPECT_EQ(text, expected);
    ASSERT_EQ(text.size(), 39 * guids.size());
    for (std::size_t i = 0; i < guids.size(); ++i) {
        // Piece 2 starts at 78 and takes 38 characters up to, not including, the line end at 116.
        ASSERT_EQ(kyr::parseGuid(std::string_view(text).substr(39 * i, 38)), guids[i]) << i;
    }
}

TEST(GuidTest, CreatedGuidsCarryVersion4AndVariant10) {
    for (int i = 0; i < 10000; ++i) {
        const Guid guid = kyr::createGuid();
        const std::string text = kyr::toString(guid);
        // The 13th and 17th digits, behind the brace and two or three hyphens.
        ASSERT_EQ(text[15], '4') << text;
        // The variant occupies the top two bits of this digit as 10; the two free bits leave 1000
        // to 1011, that is 8, 9, A or B.
        ASSERT_NE("89AB"sv.find(text[20]), std::string_view::npos) << text;
        ASSERT_EQ(kyr::parseGuid(text), guid) << text;
    }
}

TEST(GuidTest, CreatedGuidsVaryInEveryOtherBit) {
    // Over a thousand Guids each of the 122 random bits is 0 in some and 1
    // in others; the version and variant bits never change.
    Guid anySet{};
    // All ones is the neutral start for the ANDs below, as all zeros is for the ORs: a bit ends as
    // 1 in anySet if some Guid had it set, and as 1 in allSet if all had it.
    Guid allSet{0xFFFFFFFF, 0xFFFF, 0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};
    for (int i = 0; i < 1000; ++i) {
        const Guid guid = kyr::createGuid();
        anySet.Data1 |= guid.Data1;
        allSet.Data1 &= guid.Data1;
        anySet.Data2 |= guid.Data2;
        allSet.Data2 &= guid.Data2;
        anySet.Data3 |= guid.Data3;
        allSet.Data3 &= guid.Data3;
        for (int b = 0; b < 8; ++b) {
            anySet.Data4[b] |= guid.Data4[b];
            allSet.Data4[b] &= guid.Data4[b];
        }
    }
    // A random bit shows 1 in anySet and 0 in allSet, a fixed bit the same in both. The version
    // digit 4 thus appears in both texts, and the variant digit 10xx gives B in the first and 8 in
    // the second. That a given random bit keeps one value through 1000 Guids has a chance of 2 to
    // the power of -999, so a failure points at the generator.
    EXPECT_EQ(kyr::toString(anySet), "{FFFFFFFF-FFFF-4FFF-BFFF-FFFFFFFFFFFF}");
    EXPECT_EQ(kyr::toString(allSet), "{00000000-0000-4000-8000-000000000000}");
}

TEST(GuidTest, ThreadsCreatingAtOnceGetDistinctGuids) {
    constexpr int kThreads = 8;
    constexpr int kPerThread = 10000;
    // One vector for each thread, all made before the first thread starts: no thread writes to
    // another's, and the captured references stay valid.
    std::vector<std::vector<Guid>> made(kThreads);
    {
        // A jthread joins when destroyed, so the end of this block waits for all eight before made
        // is read.
        std::vector<std::jthread> threads;
        for (auto& guids : made) {
            threads.emplace_back([&guids] {
                guids.reserve(kPerThread);
                for (int i = 0; i < kPerThread; ++i) {
                    guids.push_back(kyr::createGuid());
                }
            });
        }
    }
    std::vector<Guid> all;
    for (const auto& guids : made) {
        all.insert(all.end(), guids.begin(), guids.end());
    }
    ASSERT_EQ(all.size(), std::size_t{kThreads} * kPerThread);
    // Sorting puts equal Guids side by side, so comparing neighbours finds any repeat among all
    // 80000.
    std::sort(all.begin(), all.end());
    const auto repeated = std::adjacent_find(all.begin(), all.end());
    // The streamed message is evaluated only if the check fails, so repeated is dereferenced only
    // when it points at a Guid.
    EXPECT_EQ(repeated, all.end()) << "made twice: " << kyr::toString(*repeated);
}

TEST(GuidTest, ForkedChildCreatesGuidsOfItsOwn) {
#if defined(_WIN32)
    GTEST_SKIP() << "Windows processes do not fork";
#else
    // However the child is made: _Fork and a raw clone run no fork handlers.
    const struct {
        const char* how;
        // A lambda without captures converts to this plain function pointer. SYS_clone with
        // nothing but SIGCHLD gives the child its own copy of the memory, as fork does, and lets
        // waitpid collect it.
        pid_t (*makeChild)();
    } ways[] = {
        {"fork", [] { return fork(); }},
        {"_Fork", [] { return _Fork(); }},
        {"clone", [] { return static_cast<pid_t>(syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0)); }},
    };
    for (const auto& way : ways) {
        // The parent has made Guids before the child is made; the child then
        // makes one, and the parent its next one: both come after the same
        // history, and must still differ.
        for (int i = 0; i < 3; ++i) {
            (void)kyr::createGuid();
        }
        int pipeEnds[2];
        // The pipe has to exist before the child does, so that both processes hold its ends.
        ASSERT_EQ(pipe(pipeEnds), 0);
        const pid_t child = way.makeChild();
        ASSERT_NE(child, -1) << way.how;
        if (child == 0) {
            // The child only makes its Guid, writes it and leaves by _exit; returning from here
            // would let it run on through the remaining tests as a second test process, and exit
            // would run the handlers inherited from the parent.
            const Guid guid = kyr::createGuid();
            // A failed write returns -1, which converts to a huge unsigned value and so differs
            // from 16.
            const bool written = write(pipeEnds[1], &guid, sizeof guid) == sizeof guid;
            _exit(written ? 0 : 1);
        }
        // The parent gives up its write end, or read would wait for ever on a child that died
        // without writing.
        close(pipeEnds[1]);
        const Guid inParent = kyr::createGuid();
        Guid inChild{};
        const auto got = read(pipeEnds[0], &inChild, sizeof inChild);
        close(pipeEnds[0]);
        int status = 0;
        // Collecting the child first means that its exit status is judged before the bytes; a
        // crash is reported as such and no zombie is left for the next way.
        ASSERT_EQ(waitpid(child, &status, 0), child) << way.how;
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << way.how;
        ASSERT_EQ(got, static_cast<ssize_t>(sizeof inChild)) << way.how;
        EXPECT_NE(inChild, inParent) << way.how << ": " << kyr::toString(inParent);
    }
#endif
}

}  // namespace
