#pragma once

// kyr::ConcurrentCallError is what an object that takes calls on one thread at
// a time (a Storage, a kyr::Broadcaster<T>) throws when a call reaches it
// while another thread is inside one of its operations. The refused call
// changes nothing; it is reported through kyr::assert::Assert before it
// throws. A host that sees it reports from its worker threads through a
// ReportQueue, which the storage's thread delivers.

#include <stdexcept>
#include <string>

#include "Core/KyrCoreExport.h"

namespace kyr {

class KYR_CORE_API ConcurrentCallError : public std::logic_error {
public:
    using std::logic_error::logic_error;
    ConcurrentCallError(const ConcurrentCallError&) = default;
    ConcurrentCallError& operator=(const ConcurrentCallError&) = default;
    // Defined in the library, so that the type is one across modules and a
    // host catches what the library throws.
    ~ConcurrentCallError() override;
};

}  // namespace kyr
