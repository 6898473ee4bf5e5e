#include "Application/Log/Issue/File/SarifReport.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "Application/Log/Issue/Model/Category.h"
#include "Application/Log/Issue/Triage/IssueKey.h"
#include "Application/Log/Issue/Triage/Waiver.h"
#include "Core/Utilities/Guid/SeededGuidHash.h"
#include "ReportFields.h"

namespace kyr::log::issue {
namespace {

// Members in the order a reader expects them: the rule first, then the level
// and the message.
using Json = nlohmann::ordered_json;

constexpr std::string_view kSchema = "https://json.schemastore.org/sarif-2.1.0.json";
// The name under which a result carries IssueKey::fingerprint(): a new
// algorithm would get a new name.
constexpr const char* kFingerprintName = "kyrIssueKey/v1";

// A value outside the enumerators also falls through to "none", so a result has a level in every
// case.
const char* levelOf(Category::Type type) noexcept {
    switch (type) {
        case Category::Type::Error:
            return "error";
        case Category::Type::Warning:
            return "warning";
        case Category::Type::Information:
            return "note";
        case Category::Type::Unspecified:
            break;
    }
    return "none";
}

/// The JSON text of `value`, on one line. A text from outside may be
/// ill-formed UTF-8: each maximal subpart of an ill-formed sequence is
/// written as U+FFFD, as the Unicode standard counts them, so that the
/// report stays valid JSON and no text is lost whole.
std::string dumped(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

/// SARIF's form of a Guid: 8-4-4-4-12 hexadecimal digits, no braces. Its
/// schema takes only Guids of versions 1 to 5 of variant 10xx, as
/// kyr::createGuid() makes them; for any other there is none.
std::optional<std::string> sarifGuid(const kyr::Guid& guid) {
    const unsigned version = guid.Data3 >> 12U;
    if (version < 1 || version > 5 || (guid.Data4[0] & 0xC0U) != 0x80U) {
        return std::nullopt;
    }
    std::string text;
    kyr::appendTo(text, guid);
    for (char& c : text) {
        if (c >= 'A' && c <= 'F') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text.substr(1, text.size() - 2);
}

const char* statusOf(WaiverStatus status) noexcept {
    switch (status) {
        case WaiverStatus::Accepted:
            return "accepted";
        case WaiverStatus::UnderReview:
            return "underReview";
        case WaiverStatus::Rejected:
            return "rejected";
    }
    return "accepted";
}

class Writer {
public:
    Writer(std::ostream& out, const ReportNames& names, const report::TriageView& triage)
        : out_(out), names_(names), triage_(triage) {}

    // Checks the stream after every piece, so a failed write stops the export at once.
    void put(std::string_view text) {
        out_.write(text.data(), static_cast<std::streamsize>(text.size()));
        report::checkStream(out_);
    }

    std::string name(const kyr::Guid& guid) const {
        std::string text;
        names_.append(text, guid);
        return text;
    }

    std::string guid(const kyr::Guid& guid) const {
        std::string text;
        kyr::appendTo(text, guid);
        return text;
    }

    /// The rules, one per category Guid in the order of its first issue (the
    /// baseline's absent issues after the current ones, as their results
    /// follow), and the index of each result's rule.
    void collectRules(const std::vector<const IssueInstance*>& issues) {
        // Keyed: category Guids come from model files, and Guids crafted to
        // share one std::hash value would make each lookup probe them all.
        std::unordered_map<kyr::Guid, std::size_t, kyr::SeededGuidHash> indexOf;
        const auto add = [&](const IssueInstance& issue) {
            const kyr::Guid& categoryGuid = issue.category->categoryGuid;
            const auto [place, added] = indexOf.try_emplace(categoryGuid, rules_.size());
            if (added) {
                rules_.push_back(categoryGuid);
                ruleIds_.push_back(guid(categoryGuid));
            }
            ruleOf_.push_back(place->second);
        };
        for (const IssueInstance* issue : issues) {
            if (issue != nullptr && issue->category) {
                add(*issue);
            }
        }
        for (const IssueInstance& issue : triage_.absent) {
            if (issue.category) {
                add(issue);
            }
        }
    }

    void writeDriver(const SarifTool& tool) {
        put("          \"name\": ");
        put(dumped(tool.name));
        if (!tool.version.empty()) {
            put(",\n          \"version\": ");
            put(dumped(tool.version));
        }
        if (!tool.informationUri.empty()) {
            put(",\n          \"informationUri\": ");
            put(dumped(tool.informationUri));
        }
        put(",\n          \"rules\": [");
        Json rule = Json::object();
        for (std::size_t i = 0; i < rules_.size(); ++i) {
            rule.clear();
            rule["id"] = ruleIds_[i];
            if (std::string ruleName; names_.appendName(ruleName, rules_[i])) {
                rule["name"] = std::move(ruleName);
            }
            put(i == 0 ? "\n            " : ",\n            ");
            put(dumped(rule));
        }
        put(rules_.empty() ? "]\n" : "\n          ]\n");
    }

    /// The baseline's Guid, where the triage has a baseline whose id SARIF
    /// takes.
    void writeBaselineGuid() {
        if (!triage_.hasBaseline) {
            return;
        }
        if (const auto id = sarifGuid(triage_.triage->baseline()->id)) {
            put("      \"baselineGuid\": ");
            put(dumped(*id));
            put(",\n");
        }
    }

    void writeResults(const std::vector<const IssueInstance*>& issues) {
        for (std::size_t at = 0; at < issues.size(); ++at) {
            const IssueInstance* issue = issues[at];
            if (issue != nullptr && issue->category) {
                writeResult(*issue, triage_.hasBaseline ? triage_.states[at] : BaselineState::New);
            }
        }
        for (const IssueInstance& issue : triage_.absent) {
            if (issue.category) {
                writeResult(issue, BaselineState::Absent);
            }
        }
        put(written_ == 0 ? "]\n" : "\n      ]\n");
    }

private:
    void writeResult(const IssueInstance& issue, BaselineState state) {
        const Category& category = *issue.category;
        const std::size_t rule = ruleOf_[written_];
        Json result = Json::object();
        result["ruleId"] = ruleIds_[rule];
        result["ruleIndex"] = rule;
        result["level"] = levelOf(category.type);
        result["message"]["text"] = issue.message.text;
        if (!issue.associatedObjects.empty()) {
            Json locations = Json::array();
            for (const ObjectIdentifier& object : issue.associatedObjects) {
                Json logical = Json::object();
                logical["name"] = name(object.objectGuid);
                logical["fullyQualifiedName"] = guid(object.objectGuid);
                Json location = Json::object();
                location["logicalLocations"] = Json::array({std::move(logical)});
                locations.push_back(std::move(location));
            }
            result["locations"] = std::move(locations);
        }
        // What stays the same when a check reports the finding again with
        // another text or priority, so that tools match it across runs.
        result["partialFingerprints"][kFingerprintName] = IssueKey::of(issue).fingerprint();
        if (triage_.hasBaseline) {
            result["baselineState"] = report::stateName(state);
        }
        if (triage_.triage != nullptr) {
            // With a triage every result has suppressions, an empty list where
            // none applies: SARIF reads a result without them as unknown.
            result["suppressions"] = suppressionsOf(issue);
        }
        // The names of a category are asked for once for the issues that
        // share it in a row.
        if (&category != last_) {
            action_ = name(category.actionGuid);
            systemType_ = name(category.systemTypeGuid);
            systemInstance_ = name(category.systemInstanceGuid);
            last_ = &category;
        }
        Json& properties = result["properties"];
        properties["priority"] = static_cast<std::int32_t>(issue.message.priority);
        properties["isRead"] = issue.isRead;
        if (std::string timeStamp; report::appendTimeStamp(timeStamp, issue.timeStamp.value())) {
            properties["timeStamp"] = std::move(timeStamp);
        }
        properties["action"] = action_;
        properties["systemType"] = systemType_;
        properties["systemInstance"] = systemInstance_;
        put(written_ == 0 ? "\n        " : ",\n        ");
        put(dumped(result));
        ++written_;
    }

    /// One suppression where the waiver of the issue's key covers it or was
    /// rejected; none where it expired or the issue changed since, so that a
    /// viewer shows the issue again.
    Json suppressionsOf(const IssueInstance& issue) const {
        Json suppressions = Json::array();
        const WaiverMatch match = triage_.triage->match(issue, triage_.now);
        if (match != WaiverMatch::Covered && match != WaiverMatch::Rejected) {
            return suppressions;
        }
        const Waiver* waiver = triage_.triage->waiverOf(IssueKey::of(issue));
        if (waiver == nullptr) {
            return suppressions;
        }
        Json suppression = Json::object();
        suppression["kind"] = "external";
        suppression["status"] = statusOf(waiver->status);
        suppression["justification"] = waiver->justification;
        Json& properties = suppression["properties"];
        properties["author"] = waiver->author;
        if (std::string time; report::appendTimeStamp(time, waiver->time.value())) {
            properties["time"] = std::move(time);
        }
        if (std::string expires;
            waiver->expires && report::appendTimeStamp(expires, waiver->expires->value())) {
            properties["expires"] = std::move(expires);
        }
        suppressions.push_back(std::move(suppression));
        return suppressions;
    }

    std::ostream& out_;
    report::GuidNames names_;
    const report::TriageView& triage_;
    std::vector<kyr::Guid> rules_;
    std::vector<std::string> ruleIds_;
    std::vector<std::size_t> ruleOf_;
    std::size_t written_ = 0;
    const Category* last_ = nullptr;
    std::string action_;
    std::string systemType_;
    std::string systemInstance_;
};

void writeSarif(std::ostream& out, const std::vector<const IssueInstance*>& issues,
                const SarifTool& tool, const ReportNames& names, const report::TriageView& triage) {
    Writer writer(out, names, triage);
    writer.collectRules(issues);
    writer.put("{\n  \"$schema\": ");
    writer.put(dumped(std::string(kSchema)));
    writer.put(",\n  \"version\": \"2.1.0\",\n  \"runs\": [\n    {\n      \"tool\": {\n");
    writer.put("        \"driver\": {\n");
    writer.writeDriver(tool);
    writer.put("        }\n      },\n");
    writer.writeBaselineGuid();
    writer.put("      \"results\": [");
    writer.writeResults(issues);
    writer.put("    }\n  ]\n}\n");
    out.flush();
    report::checkStream(out);
}

}  // namespace

void exportIssuesSarif(std::ostream& out, const std::vector<std::shared_ptr<IssueInstance>>& issues,
                       const SarifTool& tool, const ReportNames& names,
                       const ReportTriage& triage) {
    writeSarif(out, report::issuesOf(issues), tool, names, report::triageOf(issues, triage));
}

void exportIssuesSarif(std::ostream& out, const std::vector<IssueInstance>& issues,
                       const SarifTool& tool, const ReportNames& names,
                       const ReportTriage& triage) {
    writeSarif(out, report::issuesOf(issues), tool, names, report::triageOf(issues, triage));
}

}  // namespace kyr::log::issue
