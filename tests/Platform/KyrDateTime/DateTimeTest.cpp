/*
 * Checks DateTime, a single double counting days from 1899-12-30 00:00 UTC, with the time of day
 * as the fraction. Current-time tests bracket vSetNow between two readings of nowInDays, which
 * does its own epoch arithmetic. Conversion tests go through fromTimePoint and toTimePoint, first
 * with fixed dates, then with round trips limited by double precision, and last with values
 * outside the clock's range.
 */
#include "Platform/KyrDateTime/DateTime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <limits>
#include <thread>
#include <type_traits>
#include <vector>

namespace {

using kyr::datetime::DateTime;

// The system clock as days since 1899-12-30 00:00 UTC, computed independently
// of the library: 1970-01-01 is day 25569 of that epoch.
double nowInDays() {
    using namespace std::chrono;
    constexpr sys_days kEpoch = year{1899} / December / 30;
    // A floating-point day duration keeps the time of day: 06:00 adds 0.25.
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
    // Copying raw bytes is valid only because the type is trivially copyable, as asserted above.
    std::memcpy(&copy, &original, sizeof copy);
    EXPECT_EQ(copy.value(), 45000.25);
}

TEST(DateTimeTest, SetNowGivesTheCurrentTimeWithinASecond) {
    // One second is about 1.16e-5 of a day.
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

TEST(DateTimeTest, ConvertsFromAndToTheSystemClock) {
    using namespace std::chrono;
    struct Case {
        sys_time<microseconds> point;
        double days;
    };
    // Times before the epoch count linearly: 18:00 on 1899-12-29 is six hours before day 0, hence
    // -0.25. The fractions are all quarters or halves, which a double holds exactly, so the way
    // back can be compared for equality.
    const Case cases[] = {
        {sys_days{year{1899} / December / 30}, 0.0},
        {sys_days{year{1970} / January / 1}, 25569.0},
        {sys_days{year{2000} / January / 1} + hours{12}, 36526.5},
        {sys_days{year{1899} / December / 29} + hours{18}, -0.25},
        {sys_days{year{2026} / December / 23} + hours{6}, 46379.25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.days);
        EXPECT_DOUBLE_EQ(DateTime::fromTimePoint(c.point).value(), c.days);
        EXPECT_EQ(DateTime(c.days).toTimePoint(), c.point);
    }
}

TEST(DateTimeTest, ARoundTripIsExactToWellUnderTenMicroseconds) {
    using namespace std::chrono;
    const system_clock::time_point now = system_clock::now();
    for (const system_clock::time_point point :
         {now, now + microseconds{1}, now + hours{24 * 365 * 80} + nanoseconds{123456789},
          system_clock::time_point(sys_days{year{1800} / March / 1}) + nanoseconds{999}}) {
        const auto error = DateTime::fromTimePoint(point).toTimePoint() - point;
        // Near day 46000 neighbouring doubles are 2^-37 day apart, about 0.63 microseconds, so an
        // exact round trip can't be expected but 5 microseconds leaves ample room.
        EXPECT_LT(abs(error), microseconds{5}) << duration<double, std::micro>(error).count();
    }
    DateTime stamped;
    stamped.vSetNow();
    // 1e-10 of a day is 8.64 microseconds.
    EXPECT_NEAR(DateTime::fromTimePoint(stamped.toTimePoint()).value(), stamped.value(), 1e-10);
}

TEST(DateTimeTest, ADayCountBeyondTheClockSaturates) {
    using Clock = std::chrono::system_clock;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    // A 64-bit nanosecond clock spans roughly the years 1677 to 2262, so both 9999 and 100 fall
    // outside. The first two rows sit on the limits themselves, where rounding to a double must
    // not carry the result past them. NaN of either sign is expected to give the minimum.
    const struct {
        double days;
        Clock::time_point expected;
    } cases[] = {
        {DateTime::fromTimePoint(Clock::time_point::max()).value(), Clock::time_point::max()},
        {DateTime::fromTimePoint(Clock::time_point::min()).value(), Clock::time_point::min()},
        {2958465.0, Clock::time_point::max()},  // 9999-12-31
        {-657434.0, Clock::time_point::min()},  // 0100-01-01
        {1e300, Clock::time_point::max()},
        {-1e300, Clock::time_point::min()},
        {infinity, Clock::time_point::max()},
        {-infinity, Clock::time_point::min()},
        {nan, Clock::time_point::min()},
        {-nan, Clock::time_point::min()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DateTime(c.days).toTimePoint(), c.expected) << c.days;
    }
    // Just inside the range, the conversion is the plain one.
    const Clock::time_point nearEnd = Clock::time_point::max() - std::chrono::hours(24);
    EXPECT_LT(DateTime::fromTimePoint(nearEnd).toTimePoint() - nearEnd, std::chrono::seconds(1));
    EXPECT_GT(DateTime::fromTimePoint(nearEnd).toTimePoint() - nearEnd, -std::chrono::seconds(1));
}

TEST(DateTimeTest, SetNowFromSeveralThreadsAtOnceEachOnItsOwnObject) {
    const double before = nowInDays();
    // Sized before the threads start and never resized, so the references they hold stay valid.
    // Each thread writes only its own element, and all are joined before the values are read.
    std::vector<DateTime> stamps(8);
    {
        std::vector<std::jthread> threads;
        for (DateTime& stamp : stamps) {
            threads.emplace_back([&stamp] {
                for (int i = 0; i < 1000; ++i) {
                    stamp.vSetNow();
                }
            });
        }
    }
    const double after = nowInDays();
    for (const DateTime& stamp : stamps) {
        // The slack of 1e-6 day is 86.4 milliseconds.
        EXPECT_GE(stamp.value(), before - 1e-6);
        EXPECT_LE(stamp.value(), after + 1e-6);
    }
}

}  // namespace
