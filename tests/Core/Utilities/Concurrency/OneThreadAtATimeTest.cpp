// The check on its own, in both modes: nested calls on the thread inside pass,
// a call from another thread is refused while one is inside and passes once
// the outermost call has returned, however it returned.

#include "Core/Utilities/Concurrency/OneThreadAtATime.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "Core/Utilities/Concurrency/ConcurrentCallError.h"
#include "Support/AssertCapture.h"
#include "Support/CountDownLatch.h"

namespace {

constexpr std::string_view kUnit = "Tests/OneThreadAtATime";

template <class Check>
class OneThreadAtATimeTest : public ::testing::Test {};

using Checks = ::testing::Types<kyr::OneThreadAtATime<kyr::ThreadCheck::Exact>,
                                kyr::OneThreadAtATime<kyr::ThreadCheck::Loose>>;
TYPED_TEST_SUITE(OneThreadAtATimeTest, Checks);

/// Whether a call from a new thread gets in now.
template <class Check>
bool anotherThreadGetsIn(const Check& check) {
    bool entered = false;
    std::thread other([&] {
        try {
            const auto inside = check.enter(KYR_REPORT_SITE(kUnit), "other");
            entered = true;
        } catch (const kyr::ConcurrentCallError&) {
        }
    });
    other.join();
    return entered;
}

TYPED_TEST(OneThreadAtATimeTest, OnlyTheOutermostCallGivesTheObjectBack) {
    const TypeParam check;
    kyr::test::AssertCapture asserts;
    {
        const auto outer = check.enter(KYR_REPORT_SITE(kUnit), "outer");
        { const auto nested = check.enter(KYR_REPORT_SITE(kUnit), "nested"); }
        EXPECT_FALSE(anotherThreadGetsIn(check)) << "the nested call's return gave nothing back";
        ASSERT_EQ(asserts.reports().size(), 1u);
        EXPECT_EQ(asserts.reports()[0].functionName, "other");
        EXPECT_EQ(asserts.reports()[0].sourceFile, kUnit);
    }
    EXPECT_TRUE(anotherThreadGetsIn(check));
}

TYPED_TEST(OneThreadAtATimeTest, AnExceptionLeavesTheObjectFree) {
    const TypeParam check;
    EXPECT_THROW(
        {
            const auto inside = check.enter(KYR_REPORT_SITE(kUnit), "throws");
            throw std::runtime_error("listener");
        },
        std::runtime_error);
    EXPECT_TRUE(anotherThreadGetsIn(check));
}

TYPED_TEST(OneThreadAtATimeTest, ARefusedCallTakesNothingFromTheThreadInside) {
    const TypeParam check;
    kyr::test::AssertCapture asserts;
    kyr::test::CountDownLatch entered{1};
    kyr::test::CountDownLatch refused{1};
    bool nestedPassed = false;
    std::thread inside([&] {
        const auto outer = check.enter(KYR_REPORT_SITE(kUnit), "outer");
        entered.count_down();
        refused.wait();
        // Still this thread's after the other thread's refusal.
        const auto nested = check.enter(KYR_REPORT_SITE(kUnit), "nested");
        nestedPassed = true;
    });
    entered.wait();
    EXPECT_THROW((void)check.enter(KYR_REPORT_SITE(kUnit), "refused"), kyr::ConcurrentCallError);
    refused.count_down();
    inside.join();
    EXPECT_TRUE(nestedPassed);
    EXPECT_TRUE(anotherThreadGetsIn(check));
}

}  // namespace
