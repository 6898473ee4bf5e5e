#include "Application/Log/Issue/File/SarifReport.h"

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include <nlohmann/json.hpp>

#include "Application/Log/Issue/Model/Category.h"
#include "ReportFields.h"

namespace kyr::log::issue {
namespace {

// Members in the order a reader expects them: the rule first, then the level
// and the message.
using Json = nlohmann::ordered_json;

constexpr std::string_view kSchema = "https://json.schemastore.org/sarif-2.1.0.json";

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

std::string validUtf8(std::string_view text) {
    std::string valid;
    report::appendValidUtf8(valid, text);
    return valid;
}

class Writer {
public:
    Writer(std::ostream& out, const ReportNames& names) : out_(out), names_(names) {}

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
        report::appendGuid(text, guid);
        return text;
    }

    /// The rules, one per category Guid in the order of its first issue, and
    /// the index of each issue's rule.
    void collectRules(const std::vector<const IssueInstance*>& issues) {
        std::unordered_map<kyr::Guid, std::size_t> indexOf;
        for (const IssueInstance* issue : issues) {
            if (issue == nullptr || !issue->category) {
                continue;
            }
            const kyr::Guid& categoryGuid = issue->category->categoryGuid;
            const auto [place, added] = indexOf.try_emplace(categoryGuid, rules_.size());
            if (added) {
                rules_.push_back(categoryGuid);
                ruleIds_.push_back(guid(categoryGuid));
            }
            ruleOf_.push_back(place->second);
        }
    }

    void writeDriver(const SarifTool& tool) {
        put("          \"name\": ");
        put(Json(validUtf8(tool.name)).dump());
        if (!tool.version.empty()) {
            put(",\n          \"version\": ");
            put(Json(validUtf8(tool.version)).dump());
        }
        if (!tool.informationUri.empty()) {
            put(",\n          \"informationUri\": ");
            put(Json(validUtf8(tool.informationUri)).dump());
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
            put(rule.dump());
        }
        put(rules_.empty() ? "]\n" : "\n          ]\n");
    }

    void writeResults(const std::vector<const IssueInstance*>& issues) {
        std::size_t written = 0;
        const Category* last = nullptr;
        std::string action;
        std::string systemType;
        std::string systemInstance;
        for (const IssueInstance* issue : issues) {
            if (issue == nullptr || !issue->category) {
                continue;
            }
            const Category& category = *issue->category;
            const std::size_t rule = ruleOf_[written];
            Json result = Json::object();
            result["ruleId"] = ruleIds_[rule];
            result["ruleIndex"] = rule;
            result["level"] = levelOf(category.type);
            result["message"]["text"] = validUtf8(issue->message.text);
            if (!issue->associatedObjects.empty()) {
                Json locations = Json::array();
                for (const ObjectIdentifier& object : issue->associatedObjects) {
                    Json logical = Json::object();
                    logical["name"] = name(object.objectGuid);
                    logical["fullyQualifiedName"] = guid(object.objectGuid);
                    Json location = Json::object();
                    location["logicalLocations"] = Json::array({std::move(logical)});
                    locations.push_back(std::move(location));
                }
                result["locations"] = std::move(locations);
            }
            // The names of a category are asked for once for the issues that
            // share it in a row.
            if (&category != last) {
                action = name(category.actionGuid);
                systemType = name(category.systemTypeGuid);
                systemInstance = name(category.systemInstanceGuid);
                last = &category;
            }
            Json& properties = result["properties"];
            properties["priority"] = static_cast<std::int32_t>(issue->message.priority);
            properties["isRead"] = issue->isRead;
            if (std::string timeStamp;
                report::appendTimeStamp(timeStamp, issue->timeStamp.value())) {
                properties["timeStamp"] = std::move(timeStamp);
            }
            properties["action"] = action;
            properties["systemType"] = systemType;
            properties["systemInstance"] = systemInstance;
            put(written == 0 ? "\n        " : ",\n        ");
            put(result.dump());
            ++written;
        }
        put(written == 0 ? "]\n" : "\n      ]\n");
    }

private:
    std::ostream& out_;
    report::GuidNames names_;
    std::vector<kyr::Guid> rules_;
    std::vector<std::string> ruleIds_;
    std::vector<std::size_t> ruleOf_;
};

void writeSarif(std::ostream& out, const std::vector<const IssueInstance*>& issues,
                const SarifTool& tool, const ReportNames& names) {
    Writer writer(out, names);
    writer.collectRules(issues);
    writer.put("{\n  \"$schema\": ");
    writer.put(Json(std::string(kSchema)).dump());
    writer.put(",\n  \"version\": \"2.1.0\",\n  \"runs\": [\n    {\n      \"tool\": {\n");
    writer.put("        \"driver\": {\n");
    writer.writeDriver(tool);
    writer.put("        }\n      },\n      \"results\": [");
    writer.writeResults(issues);
    writer.put("    }\n  ]\n}\n");
    out.flush();
    report::checkStream(out);
}

}  // namespace

void exportIssuesSarif(std::ostream& out, const std::vector<std::shared_ptr<IssueInstance>>& issues,
                       const SarifTool& tool, const ReportNames& names) {
    writeSarif(out, report::issuesOf(issues), tool, names);
}

void exportIssuesSarif(std::ostream& out, const std::vector<IssueInstance>& issues,
                       const SarifTool& tool, const ReportNames& names) {
    writeSarif(out, report::issuesOf(issues), tool, names);
}

}  // namespace kyr::log::issue
