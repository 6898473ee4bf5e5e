#pragma once

// Category places an issue by system type, action, system instance, an
// auxiliary Guid and the category proper. Categories are equal when the five
// Guids are equal, and ordered by actionGuid first, then systemTypeGuid,
// systemInstanceGuid, auxiliaryGuid and categoryGuid. The type never takes part
// in either. Issues share their category as an immutable
// std::shared_ptr<const Category>, made with makeSharedCategory.

#include <compare>
#include <cstdint>
#include <memory>

#include "Core/Utilities/Guid/Guid.h"

namespace kyr::log::issue {

class Category {
public:
    /// The kind of issue. Any std::int32_t value may be used through
    /// static_cast; the library gives no value a meaning of its own.
    enum class Type : std::int32_t {
        Unspecified = 0,
        Error = 1,
        Warning = 2,
        Information = 3,
    };

    /// Nil Guids and type 0.
    constexpr Category() noexcept = default;

    constexpr Category(const kyr::Guid& systemType, const kyr::Guid& action,
                       const kyr::Guid& systemInstance, const kyr::Guid& auxiliary,
                       const kyr::Guid& category, Type categoryType) noexcept
        : systemTypeGuid(systemType),
          actionGuid(action),
          systemInstanceGuid(systemInstance),
          auxiliaryGuid(auxiliary),
          categoryGuid(category),
          type(categoryType) {}

    kyr::Guid systemTypeGuid{};
    kyr::Guid actionGuid{};
    kyr::Guid systemInstanceGuid{};
    kyr::Guid auxiliaryGuid{};
    kyr::Guid categoryGuid{};
    Type type{};

    friend constexpr bool operator==(const Category& a, const Category& b) noexcept {
        return a.actionGuid == b.actionGuid && a.systemTypeGuid == b.systemTypeGuid &&
               a.systemInstanceGuid == b.systemInstanceGuid && a.auxiliaryGuid == b.auxiliaryGuid &&
               a.categoryGuid == b.categoryGuid;
    }

    friend constexpr bool operator<(const Category& a, const Category& b) noexcept {
        return std::is_lt(compare(a, b));
    }

    /// Three-way form of the category order, for the issue ordering, which
    /// needs to tell "equal" from "less" in one pass.
    [[nodiscard]] static constexpr std::strong_ordering compare(const Category& a,
                                                                const Category& b) noexcept {
        if (const auto order = a.actionGuid <=> b.actionGuid; std::is_neq(order)) {
            return order;
        }
        if (const auto order = a.systemTypeGuid <=> b.systemTypeGuid; std::is_neq(order)) {
            return order;
        }
        if (const auto order = a.systemInstanceGuid <=> b.systemInstanceGuid; std::is_neq(order)) {
            return order;
        }
        if (const auto order = a.auxiliaryGuid <=> b.auxiliaryGuid; std::is_neq(order)) {
            return order;
        }
        return a.categoryGuid <=> b.categoryGuid;
    }
};

/// A shared, immutable copy of `category`, made in one allocation together
/// with its reference counts.
[[nodiscard]] inline std::shared_ptr<const Category> makeSharedCategory(const Category& category) {
    return std::make_shared<const Category>(category);
}

}  // namespace kyr::log::issue
