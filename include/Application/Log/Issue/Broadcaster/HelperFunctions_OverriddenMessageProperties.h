#pragma once

// Builds the classified copy of a reported issue, the copy that addIssue hands
// to the receiver. The message-Guid hook may replace the category's
// categoryGuid, the type hook (asked with the resulting categoryGuid) the
// category's type, and the priority hook the message's priority. Without any
// category override the copy shares the source's category object. The copy is
// always unread and stamped with the current time; the source is not changed.
//
// A source without a category is reported and copied without asking any hook.

#include "Application/Log/Issue/KyrIssueExport.h"
#include "Application/Log/Issue/Model/IssueInstance.h"

namespace kyr::log::issue {

class KYR_ISSUE_API HelperFunctions_OverriddenMessageProperties {
public:
    HelperFunctions_OverriddenMessageProperties() = delete;

    [[nodiscard]] static IssueInstance getIssueInstanceIncludingOverriddenProperties(
        const IssueInstance& source);
};

}  // namespace kyr::log::issue
