#pragma once

// A point in time as the issue library stamps its issues: one double holding
// the days since 1899-12-30 00:00 UTC, with the fraction of the day. It owns
// nothing and copies bit for bit. fromTimePoint and toTimePoint convert from
// and to std::chrono::system_clock; a round trip is exact to well under ten
// microseconds for any date of the next centuries.

#include <chrono>
#include <type_traits>

#include "Platform/KyrDateTime/KyrDateTimeExport.h"

namespace kyr::datetime {

class DateTime {
public:
    DateTime() noexcept = default;
    explicit DateTime(double value) noexcept : value_(value) {}

    [[nodiscard]] double value() const noexcept { return value_; }

    /// Sets the object to the current date and time of the system clock. Safe
    /// from several threads at once, each on its own object.
    KYR_DATETIME_API void vSetNow();

    /// The same point in time, counted in days since 1899-12-30 00:00 UTC
    /// (so 1970-01-01 00:00 UTC is 25569.0).
    [[nodiscard]] KYR_DATETIME_API static DateTime fromTimePoint(
        std::chrono::system_clock::time_point point) noexcept;
    /// The system clock's point in time that this one holds, to the clock's
    /// resolution. A day count beyond what the clock holds (about 292 years
    /// either side of 1970) gives time_point::min() or max(), and NaN gives
    /// min(): every value converts without undefined behaviour.
    [[nodiscard]] KYR_DATETIME_API std::chrono::system_clock::time_point toTimePoint()
        const noexcept;

private:
    double value_ = 0.0;
};

static_assert(sizeof(DateTime) == 8);
static_assert(std::is_trivially_copyable_v<DateTime>);

}  // namespace kyr::datetime
