#pragma once

// The order and equality of issues written out field by field, for the
// storage written the plain way: it reads the library's types as plain data
// and calls none of their comparisons, so that a fault in those shows as a
// difference between the two storages. Every comparison answers -1, 0 or 1.
//
// Guids: Data1, Data2, Data3 as unsigned numbers, then the eight bytes of
// Data4. Categories: action, system type, system instance, auxiliary and
// category Guid, in that order; the type takes no part. Issues: category,
// object list (by objectGuid, element by element, a proper prefix first),
// text (bytes as unsigned values, a proper prefix first), message Guid,
// priority (as a signed number).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Application/Log/Issue/Model/Category.h"
#include "Application/Log/Issue/Model/IssueInstance.h"
#include "Application/Log/Issue/Model/ObjectIdentifier.h"
#include "Application/Log/Issue/Storage/IssueCollectCriteria.h"
#include "Core/Utilities/Guid/Guid.h"

namespace kyr::test::literal {

template <class Number>
int compareNumbers(Number a, Number b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

inline int compareGuids(const kyr::Guid& a, const kyr::Guid& b) {
    int order = compareNumbers(a.Data1, b.Data1);
    if (order == 0) {
        order = compareNumbers(a.Data2, b.Data2);
    }
    if (order == 0) {
        order = compareNumbers(a.Data3, b.Data3);
    }
    for (std::size_t i = 0; order == 0 && i < 8; ++i) {
        order = compareNumbers(a.Data4[i], b.Data4[i]);
    }
    return order;
}

inline bool sameGuid(const kyr::Guid& a, const kyr::Guid& b) {
    return compareGuids(a, b) == 0;
}

inline bool isNilGuid(const kyr::Guid& guid) {
    return sameGuid(guid, kyr::Guid{0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}});
}

inline int compareCategories(const kyr::log::issue::Category& a,
                             const kyr::log::issue::Category& b) {
    const kyr::Guid kyr::log::issue::Category::*const fields[] = {
        &kyr::log::issue::Category::actionGuid, &kyr::log::issue::Category::systemTypeGuid,
        &kyr::log::issue::Category::systemInstanceGuid, &kyr::log::issue::Category::auxiliaryGuid,
        &kyr::log::issue::Category::categoryGuid};
    for (const auto field : fields) {
        if (const int order = compareGuids(a.*field, b.*field); order != 0) {
            return order;
        }
    }
    return 0;
}

inline bool sameCategory(const kyr::log::issue::Category& a, const kyr::log::issue::Category& b) {
    return compareCategories(a, b) == 0;
}

inline int compareObjectLists(const std::vector<kyr::log::issue::ObjectIdentifier>& a,
                              const std::vector<kyr::log::issue::ObjectIdentifier>& b) {
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        if (const int order = compareGuids(a[i].objectGuid, b[i].objectGuid); order != 0) {
            return order;
        }
    }
    return compareNumbers(a.size(), b.size());
}

inline bool sameObjectList(const std::vector<kyr::log::issue::ObjectIdentifier>& a,
                           const std::vector<kyr::log::issue::ObjectIdentifier>& b) {
    return compareObjectLists(a, b) == 0;
}

inline int compareTexts(const std::string& a, const std::string& b) {
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        const auto left = static_cast<unsigned char>(a[i]);
        const auto right = static_cast<unsigned char>(b[i]);
        if (left != right) {
            return compareNumbers(left, right);
        }
    }
    return compareNumbers(a.size(), b.size());
}

/// Both issues carry a category.
inline int compareIssues(const kyr::log::issue::IssueInstance& a,
                         const kyr::log::issue::IssueInstance& b) {
    int order = compareCategories(*a.category, *b.category);
    if (order == 0) {
        order = compareObjectLists(a.associatedObjects, b.associatedObjects);
    }
    if (order == 0) {
        order = compareTexts(a.message.text, b.message.text);
    }
    if (order == 0) {
        order = compareGuids(a.message.messageGuid, b.message.messageGuid);
    }
    if (order == 0) {
        order = compareNumbers(static_cast<std::int32_t>(a.message.priority),
                               static_cast<std::int32_t>(b.message.priority));
    }
    return order;
}

inline bool sameIssue(const kyr::log::issue::IssueInstance& a,
                      const kyr::log::issue::IssueInstance& b) {
    return compareIssues(a, b) == 0;
}

/// The order of a set of stored issues.
struct IssueBefore {
    bool operator()(const std::shared_ptr<kyr::log::issue::IssueInstance>& a,
                    const std::shared_ptr<kyr::log::issue::IssueInstance>& b) const {
        return compareIssues(*a, *b) < 0;
    }
};

/// Whether `category` meets every criterion that is set.
inline bool satisfies(const kyr::log::issue::IssueCollectCriteria& criteria,
                      const kyr::log::issue::Category& category) {
    if (!criteria.types.empty() && criteria.types.count(category.type) == 0) {
        return false;
    }
    const auto accepts = [](const std::optional<kyr::Guid>& wanted, const kyr::Guid& actual) {
        return !wanted.has_value() || sameGuid(*wanted, actual);
    };
    return accepts(criteria.actionGuid, category.actionGuid) &&
           accepts(criteria.systemTypeGuid, category.systemTypeGuid) &&
           accepts(criteria.systemInstanceGuid, category.systemInstanceGuid) &&
           accepts(criteria.auxiliaryGuid, category.auxiliaryGuid) &&
           accepts(criteria.categoryGuid, category.categoryGuid);
}

}  // namespace kyr::test::literal
