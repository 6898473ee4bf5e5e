#include "Platform/KyrDateTime/DateTime.h"

#include <chrono>
#include <cmath>
#include <limits>

namespace kyr::datetime {
namespace {

// 1970-01-01 lies 25569 days after the epoch of DateTime, 1899-12-30.
constexpr double kUnixEpochInDays = 25569.0;
constexpr double kSecondsPerDay = 86400.0;

}  // namespace

void DateTime::vSetNow() {
    *this = fromTimePoint(std::chrono::system_clock::now());
}

DateTime DateTime::fromTimePoint(std::chrono::system_clock::time_point point) noexcept {
    const std::chrono::duration<double> sinceUnixEpoch = point.time_since_epoch();
    return DateTime(kUnixEpochInDays + sinceUnixEpoch.count() / kSecondsPerDay);
}

std::chrono::system_clock::time_point DateTime::toTimePoint() const noexcept {
    using Clock = std::chrono::system_clock;
    using Ticks = std::chrono::duration<double, Clock::duration::period>;
    const Ticks ticks = std::chrono::duration<double>((value_ - kUnixEpochInDays) * kSecondsPerDay);
    // A day count beyond what the clock's ticks hold saturates, and one that
    // is no number at all gives the earliest time: converting such a double
    // to an integer would be undefined. Both limits are powers of two, held
    // exactly as doubles; any double below the upper one is at most the
    // largest tick count less a few hundred ticks.
    constexpr double kLimit = -static_cast<double>(std::numeric_limits<Clock::rep>::min());
    if (std::isnan(ticks.count()) || ticks.count() < -kLimit) {
        return Clock::time_point::min();
    }
    if (ticks.count() >= kLimit) {
        return Clock::time_point::max();
    }
    return Clock::time_point(std::chrono::round<Clock::duration>(ticks));
}

}  // namespace kyr::datetime
