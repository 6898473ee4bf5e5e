#pragma once

// IssueInstance is the record of one reported issue: its shared category, the
// model objects it concerns, its message, its read flag and its time stamp.
//
// Two issues are equal, and equivalent under the ordering, when their
// categories (the five Guids), object lists (by objectGuid), texts (as bytes),
// message Guids and priorities agree; the ordering compares the same criteria
// in that order. The read flag, the time stamp, the callbacks, extraFlag, the
// category's type and the remainders of the object identifiers take part in
// neither. Every issue handed to the library carries a category.

#include <algorithm>
#include <compare>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "Application/Log/Issue/Model/Category.h"
#include "Application/Log/Issue/Model/ObjectIdentifier.h"
#include "Application/Log/Issue/Model/Priority.h"
#include "Platform/KyrDateTime/DateTime.h"

namespace kyr::log::issue {

/// A named callable offered with a message. The library only copies, moves and
/// destroys it; it never calls it.
struct NamedCallback {
    std::string name;
    std::function<void()> callback;
};

struct IssueMessage {
    std::string text;
    kyr::Guid messageGuid{};
    Priority priority{};
    std::vector<NamedCallback> callbacks;
    bool extraFlag = false;
};

struct IssueInstance {
    std::shared_ptr<const Category> category;
    std::vector<ObjectIdentifier> associatedObjects;
    IssueMessage message;
    bool isRead = false;
    kyr::datetime::DateTime timeStamp;

    friend bool operator==(const IssueInstance& a, const IssueInstance& b) noexcept {
        return *a.category == *b.category && a.associatedObjects == b.associatedObjects &&
               a.message.text == b.message.text && a.message.messageGuid == b.message.messageGuid &&
               a.message.priority == b.message.priority;
    }

    friend bool operator<(const IssueInstance& a, const IssueInstance& b) noexcept {
        if (const auto order = Category::compare(*a.category, *b.category); std::is_neq(order)) {
            return std::is_lt(order);
        }
        if (a.associatedObjects != b.associatedObjects) {
            return std::lexicographical_compare(
                a.associatedObjects.begin(), a.associatedObjects.end(), b.associatedObjects.begin(),
                b.associatedObjects.end());
        }
        // std::string compares its bytes as unsigned values, embedded zeros
        // included, and a proper prefix is the lesser.
        if (const int order = a.message.text.compare(b.message.text); order != 0) {
            return order < 0;
        }
        if (a.message.messageGuid != b.message.messageGuid) {
            return a.message.messageGuid < b.message.messageGuid;
        }
        return a.message.priority < b.message.priority;
    }
};

static_assert(std::is_nothrow_move_constructible_v<IssueInstance>);

}  // namespace kyr::log::issue
