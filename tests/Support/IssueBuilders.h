#pragma once

// Small builders for test data: distinct Guids from numbers, categories,
// objects and issues with only the fields a test cares about.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Application/Log/Issue/Model/Category.h"
#include "Application/Log/Issue/Model/IssueInstance.h"
#include "Application/Log/Issue/Model/ObjectIdentifier.h"
#include "Core/Utilities/Guid/Guid.h"

namespace kyr::test {

/// A Guid whose Data1 is `n` and whose other parts are zero: guid(1) < guid(2).
constexpr kyr::Guid guid(std::uint32_t n) {
    return kyr::Guid{n, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
}

inline kyr::log::issue::ObjectIdentifier object(std::uint32_t n) {
    kyr::log::issue::ObjectIdentifier id;
    id.objectGuid = guid(n);
    return id;
}

inline std::vector<kyr::log::issue::ObjectIdentifier> objects(
    std::initializer_list<std::uint32_t> ns) {
    std::vector<kyr::log::issue::ObjectIdentifier> result;
    for (const auto n : ns) {
        result.push_back(object(n));
    }
    return result;
}

/// The fields of a category, by number; every Guid is guid(field value).
struct CategoryFields {
    std::uint32_t systemType = 0;
    std::uint32_t action = 0;
    std::uint32_t systemInstance = 0;
    std::uint32_t auxiliary = 0;
    std::uint32_t category = 0;
    std::int32_t type = 0;
};

inline kyr::log::issue::Category category(const CategoryFields& fields) {
    return kyr::log::issue::Category(guid(fields.systemType), guid(fields.action),
                                     guid(fields.systemInstance), guid(fields.auxiliary),
                                     guid(fields.category),
                                     static_cast<kyr::log::issue::Category::Type>(fields.type));
}

inline std::shared_ptr<const kyr::log::issue::Category> sharedCategory(
    const CategoryFields& fields) {
    return kyr::log::issue::makeSharedCategory(category(fields));
}

/// An issue with the given category, objects and text; message Guid and
/// priority are parameters too, everything else is default.
inline kyr::log::issue::IssueInstance issue(const CategoryFields& fields,
                                            std::vector<kyr::log::issue::ObjectIdentifier> objs,
                                            std::string text = "text", std::uint32_t message = 1,
                                            std::int32_t priority = 0) {
    kyr::log::issue::IssueInstance result;
    result.category = sharedCategory(fields);
    result.associatedObjects = std::move(objs);
    result.message.text = std::move(text);
    result.message.messageGuid = guid(message);
    result.message.priority = static_cast<kyr::log::issue::Priority>(priority);
    return result;
}

}  // namespace kyr::test
