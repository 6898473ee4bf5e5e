// The triage and the allocator: this executable replaces the global operator
// new, counts the allocations made around lookups, and fails each allocation
// of a change in turn.
//
// Not run on Windows: there a replaced operator new reaches only the
// executable's own allocations, not those made inside the library's DLL.

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "Application/Log/Issue/Triage/Triage.h"
#include "Support/IssueBuilders.h"
#include "Support/ReplacedOperatorNew.h"

namespace {

using kyr::datetime::DateTime;
using kyr::log::issue::Baseline;
using kyr::log::issue::IssueInstance;
using kyr::log::issue::IssueKey;
using kyr::log::issue::Triage;
using kyr::log::issue::Waiver;
using kyr::log::issue::WaiverMatch;

using kyr::test::AllocationWindow;

IssueInstance deviation(std::uint32_t object) {
    return kyr::test::issue({1, 2, 3, 4, 5}, kyr::test::objects({object, object + 1}),
                            "DN 100 meets DN 80");
}

// 32 waivers, of objects 10, 12, ..., which fill their vectors and table to
// the brim, with the first `removed` removed again, so that lookups meet
// blanks.
Triage triageWith(std::uint32_t removed) {
    Triage triage;
    for (std::uint32_t k = 0; k < 32; ++k) {
        triage.waive(deviation(10 + 2 * k), "reason " + std::to_string(k), "a", DateTime(1.0));
    }
    for (std::uint32_t k = 0; k < removed; ++k) {
        triage.removeWaiver(IssueKey::of(deviation(10 + 2 * k)));
    }
    return triage;
}

TEST(TriageAllocationTest, LookupsAllocateNothing) {
    const Triage triage = triageWith(5);
    const IssueInstance waived = deviation(30);
    const IssueInstance other = deviation(11);
    const IssueKey key = IssueKey::of(waived);
    AllocationWindow window;
    EXPECT_EQ(triage.match(waived, DateTime(2.0)), WaiverMatch::Covered);
    EXPECT_EQ(triage.match(other, DateTime(2.0)), WaiverMatch::None);
    EXPECT_NE(triage.waiverOf(key), nullptr);
    EXPECT_EQ(triage.waivers().size(), 27U);
    EXPECT_EQ(AllocationWindow::count(), 0U);
}

// Every allocation that adding a waiver makes fails in turn: the triage stays
// as it was, and takes the waiver once the allocations succeed.
TEST(TriageAllocationTest, AFailedAdditionChangesNothing) {
    for (const std::uint32_t removed : {0U, 5U}) {
        for (std::size_t failAt = 1;; ++failAt) {
            SCOPED_TRACE(testing::Message() << removed << " removed, allocation " << failAt);
            Triage triage = triageWith(removed);
            Waiver waiver = *triage.waiverOf(IssueKey::of(deviation(30)));
            waiver.key = IssueKey::of(deviation(99));
            bool failed = false;
            {
                AllocationWindow window(failAt);
                try {
                    triage.setWaiver(std::move(waiver));
                } catch (const std::bad_alloc&) {
                    failed = true;
                }
            }
            const Triage unchanged = triageWith(removed);
            if (!failed) {
                // The vectors grow, and without blanks the table too.
                ASSERT_EQ(failAt, removed == 0 ? 4U : 3U);
                EXPECT_EQ(triage.waivers().size(), unchanged.waivers().size() + 1);
                EXPECT_EQ(triage.match(deviation(99), DateTime(2.0)), WaiverMatch::Covered);
                break;
            }
            ASSERT_EQ(triage.waivers().size(), unchanged.waivers().size());
            for (std::size_t k = 0; k < unchanged.waivers().size(); ++k) {
                EXPECT_EQ(triage.waivers()[k].key, unchanged.waivers()[k].key);
            }
            EXPECT_EQ(triage.waiverOf(IssueKey::of(deviation(99))), nullptr);
            EXPECT_EQ(triage.match(deviation(99), DateTime(2.0)), WaiverMatch::None);
            // And it still takes waivers.
            triage.waive(deviation(99), "later", "a", DateTime(3.0));
            EXPECT_EQ(triage.waivers().back().key, IssueKey::of(deviation(99)));
        }
    }
}

}  // namespace
