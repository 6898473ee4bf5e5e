#include "Platform/KyrDateTime/DateTime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <type_traits>

namespace {

using kyr::datetime::DateTime;

// The system clock as days since 1899-12-30 00:00 UTC, computed independently
// of the library: 1970-01-01 is day 25569 of that epoch.
double nowInDays() {
    using namespace std::chrono;
    constexpr sys_days kEpoch = year{1899} / December / 30;
    const duration<double, days::period> sinceEpoch = system_clock::now() - kEpoch;
    return sinceEpoch.count();
}

TEST(DateTimeTest, IsOneDoubleCopiedBitForBit) {
    static_assert(sizeof(DateTime) == sizeof(double));
    static_assert(std::is_trivially_copyable_v<DateTime>);
    EXPECT_EQ(DateTime().value(), 0.0);
    EXPECT_EQ(DateTime(1.5).value(), 1.5);

    const DateTime original(45000.25);
    DateTime copy;
    std::memcpy(&copy, &original, sizeof copy);
    EXPECT_EQ(copy.value(), 45000.25);
}

TEST(DateTimeTest, SetNowGivesTheCurrentTimeWithinASecond) {
    constexpr double kSecond = 1.0 / 86400.0;
    const double before = nowInDays();
    DateTime now;
    now.vSetNow();
    const double after = nowInDays();

    EXPECT_GE(now.value(), before - kSecond);
    EXPECT_LE(now.value(), after + kSecond);
}

TEST(DateTimeTest, EpochIsTheLastDaysOf1899) {
    // Day 1 is 1899-12-31 and day 2 is 1900-01-01, so any time this century
    // lies beyond 36526 (2000-01-01).
    DateTime now;
    now.vSetNow();
    EXPECT_GT(now.value(), 36526.0);
}

}  // namespace
