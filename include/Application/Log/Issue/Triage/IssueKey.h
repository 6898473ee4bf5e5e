#pragma once

// IssueKey is what stays the same when a check reports the same finding again
// with another text or priority: the five Guids of the issue's category, the
// Guids of its objects in order (not their remainders) and its message Guid.
// The text, the priority, the category's type, the time stamp, the read flag,
// extraFlag and the callbacks are no part of it. Waivers and baselines are
// keyed on it, so they survive every re-run, restart and change of wording.
//
// fingerprint() writes the key as 32 lower-case hexadecimal digits that are
// the same in every process, on every platform and in every later version of
// the library: equal keys give equal fingerprints, and keys that differ in any
// Guid give different ones. Its algorithm is fixed in the issue log's format
// document; a new algorithm would get a new name.
//
// std::hash<IssueKey> is not seeded, like std::hash<kyr::Guid>: a container
// keyed by keys from untrusted input wants a keyed hash of its own.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "Application/Log/Issue/KyrIssueExport.h"
#include "Core/Utilities/Guid/Guid.h"

namespace kyr::log::issue {

struct IssueInstance;

struct IssueKey {
    kyr::Guid systemTypeGuid{};
    kyr::Guid actionGuid{};
    kyr::Guid systemInstanceGuid{};
    kyr::Guid auxiliaryGuid{};
    kyr::Guid categoryGuid{};
    std::vector<kyr::Guid> objectGuids;
    kyr::Guid messageGuid{};

    /// The key of `issue`. An issue without a category is reported (kind 0)
    /// and gives a key whose category Guids are nil.
    [[nodiscard]] KYR_ISSUE_API static IssueKey of(const IssueInstance& issue);

    /// 32 lower-case hexadecimal digits, stable forever.
    [[nodiscard]] KYR_ISSUE_API std::string fingerprint() const;

    friend bool operator==(const IssueKey& a, const IssueKey& b) = default;
};

}  // namespace kyr::log::issue

template <>
struct std::hash<kyr::log::issue::IssueKey> {
    std::size_t operator()(const kyr::log::issue::IssueKey& key) const noexcept {
        const std::hash<kyr::Guid> guidHash;
        std::size_t hash = guidHash(key.messageGuid);
        const auto mix = [&hash, &guidHash](const kyr::Guid& guid) {
            hash = (hash ^ guidHash(guid)) * 0x100000001B3ULL + 0x9E3779B97F4A7C15ULL;
        };
        mix(key.systemTypeGuid);
        mix(key.actionGuid);
        mix(key.systemInstanceGuid);
        mix(key.auxiliaryGuid);
        mix(key.categoryGuid);
        for (const kyr::Guid& guid : key.objectGuids) {
            mix(guid);
        }
        return hash;
    }
};
