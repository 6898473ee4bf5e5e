#pragma once

// The keyed hash of an issue's key, read straight from an IssueKey or from an
// issue's fields, so that a lookup builds no key. Keys come from model files
// and logs that anybody can write: the hash is SipHash-1-3 under the key of the
// storage's keyed Guid hash (kyr::SeededHasher), secret to the process, and
// no list of Guids or texts crafted in advance makes a table probe far. One
// pass over all the words costs about a third of hashing each Guid apart.
//
// The key's words are the five category Guids, the number of objects, the
// object Guids and the message Guid; an issue's hash goes on with the length
// of its text, the text and its priority, so that issues equal under issue
// equality hash alike. sameKey() tells whether an issue has a key without
// building it.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "Application/Log/Issue/Model/IssueInstance.h"
#include "Application/Log/Issue/Triage/IssueKey.h"
#include "Core/Utilities/Guid/SeededGuidHash.h"

namespace kyr::log::issue::keyhash {

inline constexpr std::uint64_t kKeyDomain = 0x4B45590000000000ULL;
inline constexpr std::uint64_t kIssueDomain = 0x4953530000000000ULL;

inline std::uint64_t ofKey(const IssueKey& key) noexcept {
    kyr::SeededHasher hash;
    hash.guid(key.systemTypeGuid);
    hash.guid(key.actionGuid);
    hash.guid(key.systemInstanceGuid);
    hash.guid(key.auxiliaryGuid);
    hash.guid(key.categoryGuid);
    hash.word(key.objectGuids.size());
    for (const kyr::Guid& guid : key.objectGuids) {
        hash.guid(guid);
    }
    hash.guid(key.messageGuid);
    return hash.finish(kKeyDomain);
}

/// The words of the key of `issue`, which has a category.
inline kyr::SeededHasher keyWordsOf(const IssueInstance& issue) noexcept {
    kyr::SeededHasher hash;
    const Category& category = *issue.category;
    hash.guid(category.systemTypeGuid);
    hash.guid(category.actionGuid);
    hash.guid(category.systemInstanceGuid);
    hash.guid(category.auxiliaryGuid);
    hash.guid(category.categoryGuid);
    hash.word(issue.associatedObjects.size());
    for (const ObjectIdentifier& object : issue.associatedObjects) {
        hash.guid(object.objectGuid);
    }
    hash.guid(issue.message.messageGuid);
    return hash;
}

/// The hash of the key of `issue`, which has a category: ofKey(IssueKey::of(issue)).
inline std::uint64_t ofKeyOf(const IssueInstance& issue) noexcept {
    return keyWordsOf(issue).finish(kKeyDomain);
}

struct IssueHashes {
    std::uint64_t key;
    std::uint64_t issue;
};

/// The hash of the key of `issue`, which has a category, and the hash of the
/// issue under issue equality.
inline IssueHashes ofIssue(const IssueInstance& issue) noexcept {
    kyr::SeededHasher hash = keyWordsOf(issue);
    const std::uint64_t key = hash.finish(kKeyDomain);
    hash.bytes(issue.message.text);
    hash.word(static_cast<std::uint32_t>(issue.message.priority));
    return {key, hash.finish(kIssueDomain)};
}

/// Whether `issue`, which has a category, has the key `key`.
inline bool sameKey(const IssueKey& key, const IssueInstance& issue) noexcept {
    const Category& category = *issue.category;
    if (key.categoryGuid != category.categoryGuid || key.messageGuid != issue.message.messageGuid ||
        key.objectGuids.size() != issue.associatedObjects.size() ||
        key.actionGuid != category.actionGuid || key.systemTypeGuid != category.systemTypeGuid ||
        key.systemInstanceGuid != category.systemInstanceGuid ||
        key.auxiliaryGuid != category.auxiliaryGuid) {
        return false;
    }
    for (std::size_t i = 0; i < key.objectGuids.size(); ++i) {
        if (key.objectGuids[i] != issue.associatedObjects[i].objectGuid) {
            return false;
        }
    }
    return true;
}

/// Whether two issues, both with a category, have the same key.
inline bool sameKey(const IssueInstance& a, const IssueInstance& b) noexcept {
    return *a.category == *b.category && a.message.messageGuid == b.message.messageGuid &&
           a.associatedObjects == b.associatedObjects;
}

}  // namespace kyr::log::issue::keyhash
