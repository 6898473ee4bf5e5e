/*
 * Turns a refused call into a report followed by an exception.
 */
#include "Core/Utilities/Concurrency/OneThreadAtATime.h"

#include <string>

#include "Core/Utilities/Concurrency/ConcurrentCallError.h"

namespace kyr::detail {

void refuseConcurrentCall(const kyr::assert::ReportSite& site, std::string_view function) {
    // Must precede the throw; only this report receives the function name.
    site(0, kConcurrentCallText, function);
    throw ConcurrentCallError(std::string(kConcurrentCallText));
}

}  // namespace kyr::detail
