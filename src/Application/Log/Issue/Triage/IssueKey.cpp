#include "Application/Log/Issue/Triage/IssueKey.h"

#include <span>
#include <string>
#include <string_view>

#include "Application/Log/Issue/Model/IssueInstance.h"
#include "Core/Utilities/Text/Hex.h"
#include "Platform/KyrAssert/Assert.h"
#include "Sha256.h"

namespace kyr::log::issue {
namespace {

constexpr std::string_view kUnit = "Application/Log/Issue/Triage/IssueKey";

}  // namespace

IssueKey IssueKey::of(const IssueInstance& issue) {
    IssueKey key;
    if (const auto report = KYR_REPORT_SITE(kUnit); !issue.category) {
        report(0, "Issue category object must always be set.", "kyr::log::issue::IssueKey::of");
    } else {
        const Category& category = *issue.category;
        key.systemTypeGuid = category.systemTypeGuid;
        key.actionGuid = category.actionGuid;
        key.systemInstanceGuid = category.systemInstanceGuid;
        key.auxiliaryGuid = category.auxiliaryGuid;
        key.categoryGuid = category.categoryGuid;
    }
    key.objectGuids.reserve(issue.associatedObjects.size());
    for (const ObjectIdentifier& object : issue.associatedObjects) {
        key.objectGuids.push_back(object.objectGuid);
    }
    key.messageGuid = issue.message.messageGuid;
    return key;
}

// The key's lines, each ended by a line feed: the name of the algorithm, the
// five category Guids, the number of objects in decimal, the object Guids, the
// message Guid; every Guid in its registry form. The fingerprint is the first
// sixteen bytes of the text's SHA-256. The count keeps two keys whose Guids
// run together apart. Released fingerprints never change: this text and this
// digest stay as they are.
std::string IssueKey::fingerprint() const {
    std::string text = "kyrIssueKey/v1\n";
    text.reserve(text.size() + 39 * (7 + objectGuids.size()) + 21);
    const auto line = [&text](const kyr::Guid& guid) {
        appendTo(text, guid);
        text += '\n';
    };
    line(systemTypeGuid);
    line(actionGuid);
    line(systemInstanceGuid);
    line(auxiliaryGuid);
    line(categoryGuid);
    text += std::to_string(objectGuids.size());
    text += '\n';
    for (const kyr::Guid& guid : objectGuids) {
        line(guid);
    }
    line(messageGuid);
    const auto digest = sha256(text);
    std::string digits;
    hex::appendBytes(digits, std::span(digest).first<16>(), hex::Case::Lower);
    return digits;
}

}  // namespace kyr::log::issue
