#pragma once

// CategoryNamesInterface is the base of the host's provider of category names.
// The library keeps one shared instance for the whole process and never calls
// it: the host sets it with setInstance and reads it with getInstance. The
// library's share is given up when the library is unloaded.

#include <memory>

#include "Application/Log/Issue/KyrIssueExport.h"

namespace kyr::log::issue {

class KYR_ISSUE_API CategoryNamesInterface {
public:
    virtual ~CategoryNamesInterface();

    /// The holder itself, empty while no instance is set: a later setInstance
    /// changes what the reference designates. Copy it to keep the instance.
    [[nodiscard]] static std::shared_ptr<CategoryNamesInterface>& getInstance();

    /// Holds `instance` (empty releases) and returns the instance held before,
    /// with its share; no reference count changes. ScopedCategoryNames
    /// (ScopedInstallers.h) holds one for a scope.
    static std::shared_ptr<CategoryNamesInterface> setInstance(
        std::shared_ptr<CategoryNamesInterface> instance);
};

}  // namespace kyr::log::issue
