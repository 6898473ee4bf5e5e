#include "Application/Log/Issue/ReportItem/IssueReportItem/IssueReportItem.h"

#include <cstdint>
#include <string_view>

#include "Platform/KyrAssert/Assert.h"

namespace kyr::log::issue {
namespace {

constexpr std::string_view kUnit =
    "Application/Log/Issue/ReportItem/IssueReportItem/IssueReportItem";
constexpr std::string_view kMissingCategory = "Issue category object must always be set.";

}  // namespace

IssueReportItem::IssueReportItem(const IssueInstance& issue) noexcept : issue_(issue) {}

IssueReportItem::~IssueReportItem() = default;

std::vector<ObjectIdentifier> IssueReportItem::getAssociatedObjects() const {
    return issue_.get().associatedObjects;
}

std::optional<std::string> IssueReportItem::getModelName() const {
    return std::nullopt;
}

std::optional<std::string> IssueReportItem::getProfessionDescription(
    const ObjectIdentifier& /*object*/) const {
    return std::nullopt;
}

std::optional<kyr::Guid> IssueReportItem::getSystemTypeGuid() const {
    const IssueInstance& issue = issue_.get();
    if (const std::int32_t line = __LINE__; kyr::assert::Assert::isEnabled() && !issue.category) {
        kyr::assert::Assert::addAssert({0, kMissingCategory,
                                        "kyr::log::issue::IssueReportItem::getSystemTypeGuid",
                                        kUnit, line});
    }
    if (!issue.category) {
        return std::nullopt;
    }
    return issue.category->systemTypeGuid;
}

std::optional<kyr::Guid> IssueReportItem::getSystemInstanceGuid() const {
    const IssueInstance& issue = issue_.get();
    if (const std::int32_t line = __LINE__; kyr::assert::Assert::isEnabled() && !issue.category) {
        kyr::assert::Assert::addAssert({0, kMissingCategory,
                                        "kyr::log::issue::IssueReportItem::getSystemInstanceGuid",
                                        kUnit, line});
    }
    if (!issue.category) {
        return std::nullopt;
    }
    return issue.category->systemInstanceGuid;
}

std::optional<kyr::datetime::DateTime> IssueReportItem::getTimeStamp() const {
    return issue_.get().timeStamp;
}

}  // namespace kyr::log::issue
