#include "Platform/KyrDateTime/DateTime.h"

#include <chrono>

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
    const std::chrono::duration<double> sinceUnixEpoch((value_ - kUnixEpochInDays) *
                                                       kSecondsPerDay);
    return std::chrono::system_clock::time_point(
        std::chrono::round<std::chrono::system_clock::duration>(sinceUnixEpoch));
}

}  // namespace kyr::datetime
