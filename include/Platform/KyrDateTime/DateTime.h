#pragma once

// A point in time as the issue library stamps its issues: one double holding
// the days since 1899-12-30 00:00 UTC, with the fraction of the day. It owns
// nothing and copies bit for bit.

#include <type_traits>

#include "Platform/KyrDateTime/KyrDateTimeExport.h"

namespace kyr::datetime {

class DateTime {
public:
    DateTime() noexcept = default;
    explicit DateTime(double value) noexcept : value_(value) {}

    double value() const noexcept { return value_; }

    /// Sets the object to the current date and time of the system clock.
    KYR_DATETIME_API void vSetNow();

private:
    double value_ = 0.0;
};

static_assert(sizeof(DateTime) == 8);
static_assert(std::is_trivially_copyable_v<DateTime>);

}  // namespace kyr::datetime
