/*
 * Presents one issue to a report through getters that read it at each call. The item refers to the
 * issue instead of copying it, so the issue must outlive the item. The two category getters share
 * a helper that reports a missing category and then yields no value.
 */
#include "Application/Log/Issue/ReportItem/IssueReportItem/IssueReportItem.h"

#include <cstdint>
#include <optional>
#include <string_view>

#include "Platform/KyrAssert/Assert.h"

namespace kyr::log::issue {
namespace {

constexpr std::string_view kUnit =
    "Application/Log/Issue/ReportItem/IssueReportItem/IssueReportItem";

/// A Guid of the issue's category; none, reported at `report` under
/// `function`, when the issue has no category.
std::optional<kyr::Guid> categoryGuid(const IssueInstance& issue, kyr::Guid Category::*guid,
                                      const kyr::assert::ReportSite& report,
                                      std::string_view function) {
    // Reporting doesn't end the call by itself: if the handler returns, the getter still gives an
    // answer.
    if (!issue.category) {
        report(0, "Issue category object must always be set.", function);
    }
    // Asked again: the report's handler may call back.
    if (!issue.category) {
        return std::nullopt;
    }
    // The member pointer picks the field, so both getters share one check.
    return (*issue.category).*guid;
}

}  // namespace

IssueReportItem::IssueReportItem(const IssueInstance& issue) noexcept : issue_(issue) {}

IssueReportItem::~IssueReportItem() = default;

std::vector<ObjectIdentifier> IssueReportItem::getAssociatedObjects() const {
    return issue_.get().associatedObjects;
}

// This kind of item has no model name to give, whatever the issue holds.
std::optional<std::string> IssueReportItem::getModelName() const {
    return std::nullopt;
}

std::optional<std::string> IssueReportItem::getProfessionDescription(
    const ObjectIdentifier& /*object*/) const {
    return std::nullopt;
}

std::optional<kyr::Guid> IssueReportItem::getSystemTypeGuid() const {
    // The report site is made here and not in the helper, so that each getter passes its own.
    return categoryGuid(issue_.get(), &Category::systemTypeGuid, KYR_REPORT_SITE(kUnit),
                        "kyr::log::issue::IssueReportItem::getSystemTypeGuid");
}

std::optional<kyr::Guid> IssueReportItem::getSystemInstanceGuid() const {
    return categoryGuid(issue_.get(), &Category::systemInstanceGuid, KYR_REPORT_SITE(kUnit),
                        "kyr::log::issue::IssueReportItem::getSystemInstanceGuid");
}

// Needs no category, so it gives a time stamp even where the Guid getters give nothing.
std::optional<kyr::datetime::DateTime> IssueReportItem::getTimeStamp() const {
    return issue_.get().timeStamp;
}

}  // namespace kyr::log::issue
