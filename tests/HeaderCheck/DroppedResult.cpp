// Compiled by the tests KyrIssue.results-kept and KyrIssue.dropped-<what>;
// never linked. A host that drops what a query, a parser or a refusal tells
// it has made a mistake the compiler can see: here that warning is an error.

#pragma GCC diagnostic error "-Wunused-result"

#include <memory>

#include "KyrIssue.h"

using kyr::log::issue::Storage;
using kyr::log::issue::StorageListenerInterface;

bool use([[maybe_unused]] Storage& storage,
         [[maybe_unused]] const std::shared_ptr<StorageListenerInterface>& listener) {
#if defined(KYR_DROP_PARSED_GUID)
    kyr::parseGuid("{6F1C2A9E-3B7D-4C2E-9A51-0D8E7F4B2C13}");
#elif defined(KYR_DROP_REFUSAL)
    storage.registerListener(listener);
#elif defined(KYR_DROP_COUNT)
    storage.countIssues();
#else
    // Kept, the same results compile without a diagnostic; so does a
    // withdrawal whose "whether there was one" the caller does not need.
    const bool parsed = kyr::parseGuid("{6F1C2A9E-3B7D-4C2E-9A51-0D8E7F4B2C13}").has_value();
    const bool registered = storage.registerListener(listener);
    storage.unregisterListener(listener);
    return parsed && registered && storage.countIssues().total == 0;
#endif
    return false;
}
