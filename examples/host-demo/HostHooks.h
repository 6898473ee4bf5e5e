#pragma once

// The host's classification policy, installed for the whole process: it hides
// lower-case style hints, raises open pump connections to High and files
// naming issues as Information instead of Warning.

#include <cstddef>
#include <optional>

#include <KyrIssue.h>

#include "HostIds.h"

namespace demo {

// Changes what it must; the defaults answer the rest (no new category Guid).
class PlantIssuePolicy : public kyr::log::issue::IssueInstanceClassificationDefaults {
public:
    explicit PlantIssuePolicy(const HostIds& ids)
        : openPumpConnection_(ids.msgOpenPumpConnection), lowerCase_(ids.msgLowerCase) {}

    std::optional<kyr::log::issue::Priority> getPriorityImpl(
        const kyr::Guid& messageGuid) const override {
        if (messageGuid == openPumpConnection_) {
            return kyr::log::issue::Priority::High;
        }
        return std::nullopt;
    }

    bool boShouldBeAddedImpl(const kyr::Guid& messageGuid) const override {
        if (messageGuid == lowerCase_) {
            ++hidden_;
            return false;
        }
        return true;
    }

    /// How many reports the policy hid so far.
    std::size_t hidden() const { return hidden_; }

private:
    kyr::Guid openPumpConnection_;
    kyr::Guid lowerCase_;
    mutable std::size_t hidden_ = 0;
};

class PlantIssueTypes : public kyr::log::issue::IssueTypeClassificationInterface {
public:
    explicit PlantIssueTypes(const HostIds& ids) : naming_(ids.naming) {}

    std::optional<kyr::log::issue::Category::Type> getTypeImpl(
        const kyr::Guid& categoryGuid) const override {
        if (categoryGuid == naming_) {
            return kyr::log::issue::Category::Type::Information;
        }
        return std::nullopt;
    }

private:
    kyr::Guid naming_;
};

}  // namespace demo
