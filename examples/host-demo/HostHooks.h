#pragma once

// The host's classification policy, installed for the whole process: it hides
// lower-case style hints, raises open pump connections to High and files
// naming issues as Information instead of Warning.

#include <cstddef>
#include <optional>

#include <KyrIssue.h>

#include "Checks.h"

namespace demo {

class PlantIssuePolicy : public kyr::log::issue::IssueInstanceClassificationInterface {
public:
    std::optional<kyr::log::issue::Priority> getPriorityImpl(
        const kyr::Guid& messageGuid) const override {
        if (messageGuid == kMsgOpenPumpConnection) {
            return kyr::log::issue::Priority::High;
        }
        return std::nullopt;
    }

    bool boShouldBeAddedImpl(const kyr::Guid& messageGuid) const override {
        if (messageGuid == kMsgLowerCase) {
            ++hidden_;
            return false;
        }
        return true;
    }

    std::optional<kyr::Guid> getMessageGuidImpl(const kyr::Guid& /*messageGuid*/) const override {
        return std::nullopt;
    }

    /// How many reports the policy hid so far.
    std::size_t hidden() const { return hidden_; }

private:
    mutable std::size_t hidden_ = 0;
};

class PlantIssueTypes : public kyr::log::issue::IssueTypeClassificationInterface {
public:
    std::optional<kyr::log::issue::Category::Type> getTypeImpl(
        const kyr::Guid& categoryGuid) const override {
        if (categoryGuid == kNaming) {
            return kyr::log::issue::Category::Type::Information;
        }
        return std::nullopt;
    }
};

}  // namespace demo
