// The SARIF report: read back as JSON, it is one SARIF 2.1.0 run whose driver
// is the tool, with one rule per category Guid and one result per issue with
// its level, message, logical locations and properties. Every document a test
// writes is also saved in the folder sarif-reports/ of the working directory,
// where CI validates it with the SARIF multitool.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Support/FailingStreamBuffer.h"
#include "Support/IssueBuilders.h"

#include "Application/Log/Issue/File/SarifReport.h"
#include "Core/Utilities/Guid/Guid.h"

namespace kyr::test {
namespace {

using kyr::log::issue::Category;
using kyr::log::issue::IssueInstance;
using kyr::log::issue::IssueLogError;
using kyr::log::issue::ReportNames;
using kyr::log::issue::SarifTool;
using Issues = std::vector<std::shared_ptr<IssueInstance>>;
using Json = nlohmann::json;

const SarifTool kTool{"plant-checker", "2.4.1", "https://example.com/plant-checker"};
constexpr std::string_view kFffd = "\xEF\xBF\xBD";

/// Writes the report, saves it for the multitool under the test's name (and
/// `variant`), and reads it back; a document that is not JSON fails the test.
Json exported(const Issues& issues, const SarifTool& tool = kTool, const ReportNames& names = {},
              const std::string& variant = "") {
    std::ostringstream out;
    kyr::log::issue::exportIssuesSarif(out, issues, tool, names);
    const std::string text = out.str();

    const std::filesystem::path folder = std::filesystem::current_path() / "sarif-reports";
    std::filesystem::create_directories(folder);
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::ofstream(folder / (std::string(test->name()) + variant + ".sarif"), std::ios::binary)
        << text;

    Json document;
    try {
        document = Json::parse(text);
    } catch (const Json::exception& error) {
        ADD_FAILURE() << "not JSON: " << error.what();
    }
    return document;
}

const Json& run(const Json& document) {
    return document.at("runs").at(0);
}
const Json& results(const Json& document) {
    return run(document).at("results");
}
const Json& rules(const Json& document) {
    return run(document).at("tool").at("driver").at("rules");
}

Issues shared(const std::vector<IssueInstance>& values) {
    Issues result;
    for (const IssueInstance& value : values) {
        result.push_back(std::make_shared<IssueInstance>(value));
    }
    return result;
}

std::string text(std::uint32_t n) {
    return kyr::toString(guid(n));
}

// --- the log and its run -------------------------------------------------------------

TEST(SarifReport, NoIssuesGiveOneRunOfTheToolWithoutRulesOrResults) {
    const Json document = exported({});
    EXPECT_EQ(document.at("version"), "2.1.0");
    EXPECT_EQ(document.at("$schema"), "https://json.schemastore.org/sarif-2.1.0.json");
    ASSERT_EQ(document.at("runs").size(), 1U);
    const Json& driver = run(document).at("tool").at("driver");
    EXPECT_EQ(driver.at("name"), "plant-checker");
    EXPECT_EQ(driver.at("version"), "2.4.1");
    EXPECT_EQ(driver.at("informationUri"), "https://example.com/plant-checker");
    EXPECT_EQ(rules(document), Json::array());
    EXPECT_EQ(results(document), Json::array());
}

TEST(SarifReport, AToolWithoutVersionOrUriLeavesThemOut) {
    const Json document = exported(shared({issue({}, {})}), SarifTool{"checker", "", ""});
    const Json& driver = run(document).at("tool").at("driver");
    EXPECT_EQ(driver.at("name"), "checker");
    EXPECT_FALSE(driver.contains("version"));
    EXPECT_FALSE(driver.contains("informationUri"));
}

// --- rules and levels ------------------------------------------------------------------

TEST(SarifReport, EachTypeHasItsLevel) {
    const std::vector<std::pair<std::int32_t, const char*>> cases = {
        {1, "error"}, {2, "warning"}, {3, "note"}, {0, "none"}, {4, "none"}, {-1, "none"},
    };
    std::vector<IssueInstance> values;
    for (const auto& [type, level] : cases) {
        values.push_back(issue({.category = 1, .type = type}, {}));
    }
    const Json document = exported(shared(values));
    ASSERT_EQ(results(document).size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(results(document)[i].at("level"), cases[i].second) << cases[i].first;
    }
}

TEST(SarifReport, OneRulePerCategoryGuidInTheOrderOfItsFirstIssue) {
    // Categories that differ in everything but the category Guid share a rule.
    const Issues issues = shared({
        issue({.action = 1, .category = 7, .type = 1}, {}),
        issue({.action = 2, .category = 5, .type = 2}, {}),
        issue({.systemType = 3, .action = 1, .category = 7, .type = 2}, {}),
        issue({.systemInstance = 4, .category = 5}, {}),
        issue({.category = 9}, {}),
    });
    ReportNames names{[](const kyr::Guid& id) -> std::optional<std::string> {
        if (id == guid(7)) {
            return "Open connection";
        }
        return std::nullopt;
    }};
    const Json document = exported(issues, kTool, names);
    EXPECT_EQ(rules(document), Json::parse(R"([
        {"id": ")" + text(7) + R"(", "name": "Open connection"},
        {"id": ")" + text(5) + R"("},
        {"id": ")" + text(9) + R"("}])"));
    const std::vector<std::size_t> ruleOf = {0, 1, 0, 1, 2};
    ASSERT_EQ(results(document).size(), ruleOf.size());
    for (std::size_t i = 0; i < ruleOf.size(); ++i) {
        EXPECT_EQ(results(document)[i].at("ruleIndex"), ruleOf[i]);
        EXPECT_EQ(results(document)[i].at("ruleId"), rules(document)[ruleOf[i]].at("id"));
        // Each result names its own category's action.
        EXPECT_EQ(results(document)[i].at("properties").at("action"),
                  text(issues[i]->category->actionGuid.Data1));
    }
}

// --- results -------------------------------------------------------------------------------

TEST(SarifReport, AResultHasTheMessageALogicalLocationPerObjectAndTheProperties) {
    const std::map<std::uint32_t, std::string> named = {
        {1, "Piping"}, {2, "check connections"}, {6, "P-1"}, {8, "Unconnected outlet"}};
    ReportNames names{[&](const kyr::Guid& id) -> std::optional<std::string> {
        const auto found = named.find(id.Data1);
        if (found == named.end()) {
            return std::nullopt;
        }
        return found->second;
    }};
    IssueInstance value =
        issue({.systemType = 1, .action = 2, .systemInstance = 3, .category = 8, .type = 1},
              objects({6, 7}), "Outlet of \"P-1\" is open", 9, -1);
    value.isRead = true;
    value.timeStamp = kyr::datetime::DateTime(46000.5);
    IssueInstance bare = issue({.category = 8}, {}, "", 9, 2147483647);
    bare.timeStamp = kyr::datetime::DateTime(std::numeric_limits<double>::quiet_NaN());

    const Json document = exported(shared({value, bare}), kTool, names);
    ASSERT_EQ(results(document).size(), 2U);
    EXPECT_EQ(results(document)[0], Json::parse(R"({
        "ruleId": ")" + text(8) + R"(",
        "ruleIndex": 0,
        "level": "error",
        "message": {"text": "Outlet of \"P-1\" is open"},
        "locations": [
            {"logicalLocations": [{"name": "P-1", "fullyQualifiedName": ")" +
                                                text(6) + R"("}]},
            {"logicalLocations": [{"name": ")" + text(7) +
                                                R"(", "fullyQualifiedName": ")" + text(7) + R"("}]}
        ],
        "properties": {
            "priority": -1,
            "isRead": true,
            "timeStamp": "2025-12-09T12:00:00.000Z",
            "action": "check connections",
            "systemType": "Piping",
            "systemInstance": ")" + text(3) + R"("
        }})"));
    // No objects: no locations. A day count that writes no time stamp: none.
    EXPECT_EQ(results(document)[1], Json::parse(R"({
        "ruleId": ")" + text(8) + R"(",
        "ruleIndex": 0,
        "level": "none",
        "message": {"text": ""},
        "properties": {
            "priority": 2147483647,
            "isRead": false,
            "action": ")" + text(0) + R"(",
            "systemType": ")" + text(0) + R"(",
            "systemInstance": ")" + text(0) + R"("
        }})"));
}

TEST(SarifReport, TextsAndNamesThatAreNotUtf8AreMadeValid) {
    ReportNames names{[](const kyr::Guid& id) -> std::optional<std::string> {
        if (id == guid(2)) {
            return std::string(
                "Gr\xC3\xB6\xC3\x9F"
                "e\xFF");
        }
        return std::nullopt;
    }};
    const Json document = exported(shared({issue({.action = 2, .category = 2}, objects({2}),
                                                 "a\xE2\x82"
                                                 "b\xC0")}),
                                   SarifTool{"tool\xED\xA0\x80", "1\xFF", ""}, names);
    const std::string name =
        "Gr\xC3\xB6\xC3\x9F"
        "e" +
        std::string(kFffd);
    EXPECT_EQ(run(document).at("tool").at("driver").at("name"),
              "tool" + std::string(kFffd) + std::string(kFffd) + std::string(kFffd));
    EXPECT_EQ(run(document).at("tool").at("driver").at("version"), "1" + std::string(kFffd));
    EXPECT_EQ(rules(document)[0].at("name"), name);
    const Json& result = results(document).at(0);
    EXPECT_EQ(result.at("message").at("text"), "a" + std::string(kFffd) + "b" + std::string(kFffd));
    EXPECT_EQ(result.at("locations")[0].at("logicalLocations")[0].at("name"), name);
    EXPECT_EQ(result.at("properties").at("action"), name);
}

TEST(SarifReport, IssuesWithoutACategoryAreLeftOut) {
    IssueInstance orphan = issue({.category = 3}, {}, "no category");
    orphan.category = nullptr;
    Issues issues =
        shared({issue({.category = 1}, {}, "first"), orphan, issue({.category = 2}, {}, "second")});
    issues.insert(issues.begin() + 1, nullptr);
    const Json document = exported(issues);
    ASSERT_EQ(results(document).size(), 2U);
    EXPECT_EQ(results(document)[0].at("message").at("text"), "first");
    EXPECT_EQ(results(document)[1].at("message").at("text"), "second");
    EXPECT_EQ(results(document)[1].at("ruleIndex"), 1);
    EXPECT_EQ(rules(document).size(), 2U);
}

TEST(SarifReport, IssuesHeldByValueGiveTheSameBytes) {
    std::vector<IssueInstance> values;
    for (std::uint32_t i = 0; i < 6; ++i) {
        values.push_back(issue({.category = i % 3, .type = static_cast<std::int32_t>(i)},
                               objects({i, 9}), "text " + std::to_string(i)));
    }
    const ReportNames names{[](const kyr::Guid& id) -> std::optional<std::string> {
        return id == guid(9) ? std::optional<std::string>("Pump") : std::nullopt;
    }};
    std::ostringstream byValue;
    std::ostringstream byPointer;
    kyr::log::issue::exportIssuesSarif(byValue, values, kTool, names);
    kyr::log::issue::exportIssuesSarif(byPointer, shared(values), kTool, names);
    EXPECT_EQ(byValue.str(), byPointer.str());
}

// --- a stream that fails ---------------------------------------------------------------------

TEST(SarifReport, AStreamThatFailsThrows) {
    std::vector<IssueInstance> values;
    for (std::uint32_t i = 0; i < 100; ++i) {
        values.push_back(issue({.category = i % 7}, objects({i}), "text " + std::to_string(i)));
    }
    const Issues issues = shared(values);
    for (const std::size_t room : {std::size_t{0}, std::size_t{50}, std::size_t{5000}}) {
        SCOPED_TRACE(room);
        FailingStreamBuffer disk(room);
        std::ostream out(&disk);
        EXPECT_THROW(kyr::log::issue::exportIssuesSarif(out, issues, kTool), IssueLogError);
    }
}

}  // namespace
}  // namespace kyr::test
