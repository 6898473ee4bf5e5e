// appendTo writes into the string it is given and nowhere else: this
// executable replaces the global operator new and counts the allocations of
// the appends.
//
// Not run on Windows: there a replaced operator new reaches only the
// executable's own allocations, not those made inside the library's DLL,
// where appendTo runs; the count would be nothing whatever it allocated.

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "Core/Utilities/Guid/Guid.h"
#include "Support/ReplacedOperatorNew.h"

namespace {

using kyr::test::AllocationWindow;

TEST(GuidAllocationTest, AppendToAllocatesOnlyTheRoomTheStringLacks) {
    const kyr::Guid guid{
        0x89ABCDEF, 0x0123, 0x4567, {0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10}};
    constexpr std::size_t kGuids = 100;
    std::string roomy;
    roomy.reserve(38 * kGuids);
    std::string empty;
    std::size_t intoRoom = 0;
    std::size_t intoNothing = 0;
    {
        const AllocationWindow window;
        for (std::size_t i = 0; i < kGuids; ++i) {
            kyr::appendTo(roomy, guid);
        }
        intoRoom = kyr::test::replacedNew::count;
        kyr::appendTo(empty, guid);
        intoNothing = kyr::test::replacedNew::count - intoRoom;
    }
    EXPECT_EQ(intoRoom, 0u);
    EXPECT_EQ(intoNothing, 1u);  // the string's own buffer
    EXPECT_EQ(roomy.size(), 38 * kGuids);
    EXPECT_EQ(empty, "{89ABCDEF-0123-4567-FEDC-BA9876543210}");
}

}  // namespace
