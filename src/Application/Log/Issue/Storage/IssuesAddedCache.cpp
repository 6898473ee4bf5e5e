/*
 * Hashes a GUID through seededHash; being noexcept, it ends the program if that throws.
 */
#include "Application/Log/Issue/Storage/IssuesAddedCache.h"

#include "Core/Utilities/Guid/SeededGuidHash.h"

namespace kyr::log::issue {

std::size_t IssuesAddedCache::hashObject(const kyr::Guid& guid) noexcept {
    return seededHash(guid);
}

}  // namespace kyr::log::issue
