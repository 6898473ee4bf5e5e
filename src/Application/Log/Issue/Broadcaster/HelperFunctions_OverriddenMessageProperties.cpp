/*
 * Builds the copy of an issue that goes out to the receiver, with the overrides of the
 * classification hooks applied and a fresh time stamp. The message Guid of the source is the key
 * for the Guid and priority overrides; the Guid that results is the key for the type override. The
 * source is never changed, and its category object is shared unless an override calls for a new
 * one.
 */
#include "Application/Log/Issue/Broadcaster/HelperFunctions_OverriddenMessageProperties.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "Application/Log/Issue/Broadcaster/IssueInstanceClassificationInterface.h"
#include "Application/Log/Issue/Broadcaster/IssueTypeClassificationInterface.h"
#include "Platform/KyrAssert/Assert.h"

namespace kyr::log::issue {
namespace {

constexpr std::string_view kUnit =
    "Application/Log/Issue/Broadcaster/HelperFunctions_OverriddenMessageProperties";

// The category of the classified copy: the source's own object while no hook
// overrides anything, so that a plain report copies no category.
std::shared_ptr<const Category> classifiedCategory(const IssueInstance& source) {
    // Dereferenced without a test: the caller must have made sure that the category is set.
    const Category& category = *source.category;
    const std::optional<kyr::Guid> messageGuidOverride =
        IssueInstanceClassificationInterface::getMessageGuid(source.message.messageGuid);
    // The type is looked up under the Guid the copy will carry. If the category has Guid C and the
    // hook answers G for the message, getType is asked about G, not C.
    const kyr::Guid& typeKey = messageGuidOverride ? *messageGuidOverride : category.categoryGuid;
    const std::optional<Category::Type> typeOverride =
        IssueTypeClassificationInterface::getType(typeKey);
    if (!messageGuidOverride && !typeOverride) {
        return source.category;
    }
    // One override is enough to get here, and the other value then stays the source's: a type
    // override alone keeps categoryGuid, a Guid override alone keeps the type.
    return makeSharedCategory(Category(category.systemTypeGuid, category.actionGuid,
                                       category.systemInstanceGuid, category.auxiliaryGuid, typeKey,
                                       typeOverride.value_or(category.type)));
}

}  // namespace

IssueInstance
HelperFunctions_OverriddenMessageProperties::getIssueInstanceIncludingOverriddenProperties(
    const IssueInstance& source) {
    // Stays null when the source has no category; the copy is then still made, with the source's
    // own priority.
    std::shared_ptr<const Category> category;
    Priority priority = source.message.priority;
    if (const auto report = KYR_REPORT_SITE(kUnit); source.category) {
        category = classifiedCategory(source);
        // Asked with the source's own message Guid, also when the category Guid
        // was overridden.
        priority = IssueInstanceClassificationInterface::getPriority(source.message.messageGuid)
                       .value_or(priority);
    } else {
        report(0, "Issue category object must always be set.",
               "kyr::log::issue::HelperFunctions_OverriddenMessageProperties::"
               "getIssueInstanceIncludingOverriddenProperties");
    }

    IssueInstance result{std::move(category),
                         source.associatedObjects,
                         {source.message.text, source.message.messageGuid, priority,
                          source.message.callbacks, source.message.extraFlag},
                         false,
                         kyr::datetime::DateTime()};
    // The source's time stamp is not carried over, so classifying the same issue twice gives two
    // stamps.
    result.timeStamp.vSetNow();
    return result;
}

}  // namespace kyr::log::issue
