#include "Platform/KyrDateTime/DateTime.h"

#include <chrono>

namespace kyr::datetime {
namespace {

// 1970-01-01 lies 25569 days after the epoch of DateTime, 1899-12-30.
constexpr double kUnixEpochInDays = 25569.0;
constexpr double kSecondsPerDay = 86400.0;

}  // namespace

void DateTime::vSetNow() {
    const std::chrono::duration<double> sinceUnixEpoch =
        std::chrono::system_clock::now().time_since_epoch();
    value_ = kUnixEpochInDays + sinceUnixEpoch.count() / kSecondsPerDay;
}

}  // namespace kyr::datetime
