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
#include "Application/Log/Issue/Triage/Triage.h"
#include "Core/Utilities/Guid/Guid.h"

namespace kyr::test {
namespace {

using kyr::datetime::DateTime;
using kyr::log::issue::Baseline;
using kyr::log::issue::Category;
using kyr::log::issue::IssueInstance;
using kyr::log::issue::IssueKey;
using kyr::log::issue::IssueLogError;
using kyr::log::issue::ReportNames;
using kyr::log::issue::ReportTriage;
using kyr::log::issue::SarifTool;
using kyr::log::issue::Triage;
using kyr::log::issue::Waiver;
using kyr::log::issue::WaiverStatus;
using Issues = std::vector<std::shared_ptr<IssueInstance>>;
using Json = nlohmann::json;

/// A baseline id as kyr::createGuid() makes one: version 4, variant 10xx.
constexpr kyr::Guid kBaselineId{
    0x3F2504E0, 0x4F89, 0x41D3, {0x9A, 0x0C, 0x03, 0x05, 0xE8, 0x2C, 0x33, 0x01}};
// The default tool of exported(). The first test expects these three texts back letter for letter,
// so a change here must be made there too.
const SarifTool kTool{"plant-checker", "2.4.1", "https://example.com/plant-checker"};
// U+FFFD, the Unicode replacement character, as its three UTF-8 bytes. A string_view cannot be
// joined to a literal with +, so the tests wrap it in std::string first.
constexpr std::string_view kFffd = "\xEF\xBF\xBD";

/// Writes the report, saves it for the multitool under the test's name (and
/// `variant`), and reads it back; a document that is not JSON fails the test.
Json exported(const Issues& issues, const SarifTool& tool = kTool, const ReportNames& names = {},
              const std::string& variant = "", const ReportTriage& triage = {}) {
    std::ostringstream out;
    // The report goes to memory first, so that the very same bytes are both saved and parsed.
    kyr::log::issue::exportIssuesSarif(out, issues, tool, names, triage);
    const std::string text = out.str();

    const std::filesystem::path folder = std::filesystem::current_path() / "sarif-reports";
    std::filesystem::create_directories(folder);
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    // The temporary stream is flushed and closed at the end of this statement, and binary mode
    // keeps the line ends as the export wrote them. The file is written before the parsing, so a
    // document that is not JSON can still be looked at. A test that calls exported() more than
    // once must pass a different `variant` each time, or the later document replaces the earlier
    // one.
    std::ofstream(folder / (std::string(test->name()) + variant + ".sarif"), std::ios::binary)
        << text;

    // Stays a JSON null if the parsing fails. ADD_FAILURE does not end the test, but the first
    // at() on the null value then throws, so no later check can pass on a missing document.
    Json document;
    try {
        document = Json::parse(text);
    } catch (const Json::exception& error) {
        ADD_FAILURE() << "not JSON: " << error.what();
    }
    return document;
}

// Like results() and rules() below, this returns a reference into `document`, so the caller must
// keep the document in a variable; run(exported(...)) would leave the reference dangling. at()
// throws on a missing member, where operator[] on a const JSON value would be undefined.
const Json& run(const Json& document) {
    return document.at("runs").at(0);
}
const Json& results(const Json& document) {
    return run(document).at("results");
}
const Json& rules(const Json& document) {
    return run(document).at("tool").at("driver").at("rules");
}

// Gives every value its own heap copy, so later changes to `values` do not reach the list. The
// result never holds an empty pointer; a test that wants one puts it in afterwards.
Issues shared(const std::vector<IssueInstance>& values) {
    Issues result;
    for (const IssueInstance& value : values) {
        result.push_back(std::make_shared<IssueInstance>(value));
    }
    return result;
}

// The text of the Guid that guid(n) builds, as the report should print it for an id without a
// name. The tests rely on guid(n) having n in Data1, which lets them go back from a Guid to its
// number.
std::string text(std::uint32_t n) {
    return kyr::toString(guid(n));
}

// Taken from IssueKey itself, not from a fixed text: the tests check that the report writes the
// fingerprint of the right issue, and leave open what that fingerprint looks like.
std::string fingerprint(const IssueInstance& issue) {
    return IssueKey::of(issue).fingerprint();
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
    // The lists must be there and be empty: rules() and results() read them with at(), so leaving
    // the members out would fail as well.
    EXPECT_EQ(rules(document), Json::array());
    EXPECT_EQ(results(document), Json::array());
}

// An empty string in SarifTool stands for a value that is not given. The name is written in any
// case.
TEST(SarifReport, AToolWithoutVersionOrUriLeavesThemOut) {
    const Json document = exported(shared({issue({}, {})}), SarifTool{"checker", "", ""});
    const Json& driver = run(document).at("tool").at("driver");
    EXPECT_EQ(driver.at("name"), "checker");
    EXPECT_FALSE(driver.contains("version"));
    EXPECT_FALSE(driver.contains("informationUri"));
}

// --- rules and levels ------------------------------------------------------------------

TEST(SarifReport, EachTypeHasItsLevel) {
    // Types 1 to 3 have a level of their own. 0, 4 and -1 lie just outside that range or below
    // zero, and must fall back to "none" instead of failing.
    const std::vector<std::pair<std::int32_t, const char*>> cases = {
        {1, "error"}, {2, "warning"}, {3, "note"}, {0, "none"}, {4, "none"}, {-1, "none"},
    };
    std::vector<IssueInstance> values;
    for (const auto& [type, level] : cases) {
        values.push_back(issue({.category = 1, .type = type}, {}));
    }
    const Json document = exported(shared(values));
    // An ASSERT, since the loop below indexes the results by the number of cases. Results stand in
    // the order of the issues, so result i belongs to case i.
    ASSERT_EQ(results(document).size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(results(document)[i].at("level"), cases[i].second) << cases[i].first;
    }
}

// The categories come as 7, 5, 7, 5, 9, so the rules are 7, 5, 9 and the results point to the
// rules 0, 1, 0, 1, 2. Sorting by Guid would give 5, 7, 9 and fail.
TEST(SarifReport, OneRulePerCategoryGuidInTheOrderOfItsFirstIssue) {
    // Categories that differ in everything but the category Guid share a rule.
    const Issues issues = shared({
        issue({.action = 1, .category = 7, .type = 1}, {}),
        issue({.action = 2, .category = 5, .type = 2}, {}),
        issue({.systemType = 3, .action = 1, .category = 7, .type = 2}, {}),
        issue({.systemInstance = 4, .category = 5}, {}),
        issue({.category = 9}, {}),
    });
    // Names category 7 alone. Rules 5 and 9 must then have no "name" member at all, as the
    // comparison of the whole array below also fails on a member too many.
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
        // The index and the id say the same thing twice, so both are checked against the one rule
        // they must mean.
        EXPECT_EQ(results(document)[i].at("ruleId"), rules(document)[ruleOf[i]].at("id"));
        // Each result names its own category's action.
        EXPECT_EQ(results(document)[i].at("properties").at("action"),
                  text(issues[i]->category->actionGuid.Data1));
    }
}

// --- results -------------------------------------------------------------------------------

TEST(SarifReport, AResultHasTheMessageALogicalLocationPerObjectAndTheProperties) {
    // Numbers 3 and 7 are missing on purpose: the system instance and the second object have no
    // name, so the report must show their Guid text. Number 8 is the category; its name has no
    // place in a result, which refers to the rule by id and index.
    const std::map<std::uint32_t, std::string> named = {
        {1, "Piping"}, {2, "check connections"}, {6, "P-1"}, {8, "Unconnected outlet"}};
    // The lambda holds `named` by reference, so the map must outlive every export that uses these
    // names.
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
    // The value counts days, and its fraction is the time of day: 46000 is 2025-12-09 and .5 is
    // noon, which gives the "2025-12-09T12:00:00.000Z" expected below.
    value.timeStamp = kyr::datetime::DateTime(46000.5);
    // The counterpart with as little as possible: no objects, an empty text, the largest 32-bit
    // priority and a time that is not a number. Ids that are not set show up as text(0) in the
    // expected result.
    IssueInstance bare = issue({.category = 8}, {}, "", 9, 2147483647);
    bare.timeStamp = kyr::datetime::DateTime(std::numeric_limits<double>::quiet_NaN());

    const Json document = exported(shared({value, bare}), kTool, names);
    ASSERT_EQ(results(document).size(), 2U);
    // Comparing the whole object also catches members that should not be there. The order of the
    // members does not matter, because nlohmann::json keeps objects sorted by key.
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
        "partialFingerprints": {"kyrIssueKey/v1": ")" +
                                                fingerprint(value) + R"("},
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
        "partialFingerprints": {"kyrIssueKey/v1": ")" +
                                                fingerprint(bare) + R"("},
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
        // Number 2 is the category, the action and the object of the issue below, so this one
        // damaged name must come out valid in three places: the rule, the logical location and the
        // action property.
        if (id == guid(2)) {
            // The literal is split because a hex escape takes in every hex digit that follows:
            // "\x9Fe" would be read as one escape and not as the byte 9F and the letter e. The
            // issue's text below is split before its b for the same reason.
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
    // ED A0 80 would encode a surrogate, which UTF-8 forbids. A0 may not follow ED, so no two of
    // the bytes belong together and each gives its own replacement character, three in all.
    EXPECT_EQ(run(document).at("tool").at("driver").at("name"),
              "tool" + std::string(kFffd) + std::string(kFffd) + std::string(kFffd));
    EXPECT_EQ(run(document).at("tool").at("driver").at("version"), "1" + std::string(kFffd));
    EXPECT_EQ(rules(document)[0].at("name"), name);
    const Json& result = results(document).at(0);
    // E2 82 is the start of a three-byte character that b cuts short, and gives one replacement
    // character for both bytes. C0 can never occur in UTF-8 and gives another. The letters around
    // them must survive.
    EXPECT_EQ(result.at("message").at("text"), "a" + std::string(kFffd) + "b" + std::string(kFffd));
    EXPECT_EQ(result.at("locations")[0].at("logicalLocations")[0].at("name"), name);
    EXPECT_EQ(result.at("properties").at("action"), name);
}

TEST(SarifReport, IssuesWithoutACategoryAreLeftOut) {
    IssueInstance orphan = issue({.category = 3}, {}, "no category");
    orphan.category = nullptr;
    Issues issues =
        shared({issue({.category = 1}, {}, "first"), orphan, issue({.category = 2}, {}, "second")});
    // The list is now first, empty pointer, orphan, second. The two in the middle must give
    // neither a result nor a rule; otherwise "second" would not have rule index 1.
    issues.insert(issues.begin() + 1, nullptr);
    const Json document = exported(issues);
    ASSERT_EQ(results(document).size(), 2U);
    EXPECT_EQ(results(document)[0].at("message").at("text"), "first");
    EXPECT_EQ(results(document)[1].at("message").at("text"), "second");
    EXPECT_EQ(results(document)[1].at("ruleIndex"), 1);
    EXPECT_EQ(rules(document).size(), 2U);
}

// exportIssuesSarif takes the issues as values or as shared pointers. Both ways must write the
// same text, byte for byte, so the raw strings are compared and not the parsed JSON.
TEST(SarifReport, IssuesHeldByValueGiveTheSameBytes) {
    std::vector<IssueInstance> values;
    for (std::uint32_t i = 0; i < 6; ++i) {
        values.push_back(issue({.category = i % 3, .type = static_cast<std::int32_t>(i)},
                               objects({i, 9}), "text " + std::to_string(i)));
    }
    const ReportNames names{[](const kyr::Guid& id) -> std::optional<std::string> {
        return id == guid(9) ? std::optional<std::string>("Pump") : std::nullopt;
    }};
    // With a triage too: its baseline pairs the issues where they stand.
    Triage triage;
    triage.waive(values[1], "by design", "designer", DateTime(46000.0));
    // The baseline lists the issues in another order, 4, 0, 5, than they have in the current list.
    // Issue 0 is reworded and issue 5 erased below, so the comparison covers updated, unchanged,
    // absent and new issues at once.
    triage.setBaseline(
        Baseline{kBaselineId, "review", DateTime(46000.0), {values[4], values[0], values[5]}});
    std::vector<IssueInstance> current = values;
    current[0].message.text = "reworded";
    current.erase(current.begin() + 5);
    // The first pass has no triage, its pointer being null. The second holds a plain pointer to
    // `triage`, which must therefore live until the loop is over.
    for (const ReportTriage& withTriage :
         {ReportTriage{}, ReportTriage{&triage, DateTime(46001.0)}}) {
        SCOPED_TRACE(withTriage.triage != nullptr);
        std::ostringstream byValue;
        std::ostringstream byPointer;
        kyr::log::issue::exportIssuesSarif(byValue, current, kTool, names, withTriage);
        kyr::log::issue::exportIssuesSarif(byPointer, shared(current), kTool, names, withTriage);
        EXPECT_EQ(byValue.str(), byPointer.str());
    }
}

// --- keys and triage -------------------------------------------------------------------------

TEST(SarifReport, EveryResultCarriesTheFingerprintOfItsKeyAndNoTriageWithoutOne) {
    // The text and the priority are no part of the key; the objects and the
    // message Guid are.
    const Issues issues = shared({
        issue({.category = 1}, objects({6, 7}), "DN 100 meets DN 80", 8, 0),
        issue({.category = 1}, objects({6, 7}), "DN 100 meets DN 50", 8, 1),
        issue({.category = 1}, objects({7, 6}), "DN 100 meets DN 80", 8, 0),
        issue({.category = 1}, objects({6, 7}), "DN 100 meets DN 80", 9, 0),
    });
    const Json document = exported(issues);
    ASSERT_EQ(results(document).size(), issues.size());
    for (std::size_t i = 0; i < issues.size(); ++i) {
        const Json& result = results(document)[i];
        // Compared as a whole object, so a second fingerprint beside this one would fail the test.
        EXPECT_EQ(result.at("partialFingerprints"),
                  Json({{"kyrIssueKey/v1", fingerprint(*issues[i])}}));
        EXPECT_FALSE(result.contains("suppressions")) << i;
        EXPECT_FALSE(result.contains("baselineState")) << i;
    }
    const auto printOf = [&](std::size_t i) {
        return results(document)[i].at("partialFingerprints").at("kyrIssueKey/v1");
    };
    // Issues 0 and 1 differ in text and priority and share a print. Issue 2 has the same two
    // objects the other way round, so their order counts; issue 3 differs in the message Guid, 9
    // instead of 8.
    EXPECT_EQ(printOf(0), printOf(1));
    EXPECT_NE(printOf(0), printOf(2));
    EXPECT_NE(printOf(0), printOf(3));
    EXPECT_FALSE(run(document).contains("baselineGuid"));
}

TEST(SarifReport, WithATriageEachResultCarriesTheSuppressionItsWaiverGives) {
    const DateTime now(46100.0);
    const DateTime given(46000.5);  // 2025-12-09T12:00:00.000Z
    // One row per situation. With a triage, a result always has the member "suppressions", and
    // "[]" means that no waiver holds. An accepted waiver stops holding at the very moment it
    // expires (expires equals `now`) and when the text has changed, unless it covers changes. A
    // rejected waiver is shown even when it is both expired and changed. The expiry 1e300 cannot
    // be written as a time stamp but still lies in the future, so that waiver holds.
    const struct {
        const char* name;
        std::optional<WaiverStatus> status;  // no waiver without one
        std::optional<DateTime> expires;
        bool coversChanges;
        std::string shownText;  // the waived text is "waived"
        DateTime time;
        const char* suppression;  // the expected list
    } cases[] = {
        {"no waiver", std::nullopt, std::nullopt, false, "waived", given, "[]"},
        {"accepted", WaiverStatus::Accepted, std::nullopt, false, "waived", given,
         R"([{"kind": "external", "status": "accepted", "justification": "accepted",
              "properties": {"author": "designer", "time": "2025-12-09T12:00:00.000Z"}}])"},
        {"under review, expiring later", WaiverStatus::UnderReview, DateTime(46101.25), false,
         "waived", given,
         R"([{"kind": "external", "status": "underReview",
              "justification": "under review, expiring later",
              "properties": {"author": "designer", "time": "2025-12-09T12:00:00.000Z",
                             "expires": "2026-03-20T06:00:00.000Z"}}])"},
        {"rejected, though expired and changed", WaiverStatus::Rejected, DateTime(46000.0), false,
         "changed", given,
         R"([{"kind": "external", "status": "rejected",
              "justification": "rejected, though expired and changed",
              "properties": {"author": "designer", "time": "2025-12-09T12:00:00.000Z",
                             "expires": "2025-12-09T00:00:00.000Z"}}])"},
        {"expired now", WaiverStatus::Accepted, now, false, "waived", given, "[]"},
        {"changed", WaiverStatus::Accepted, std::nullopt, false, "changed", given, "[]"},
        {"covers changes", WaiverStatus::Accepted, std::nullopt, true, "changed", given,
         R"([{"kind": "external", "status": "accepted", "justification": "covers changes",
              "properties": {"author": "designer", "time": "2025-12-09T12:00:00.000Z"}}])"},
        // Times that write no time stamp are left out.
        {"no writable times", WaiverStatus::Accepted, DateTime(1e300), false, "waived",
         DateTime(std::numeric_limits<double>::quiet_NaN()),
         R"([{"kind": "external", "status": "accepted", "justification": "no writable times",
              "properties": {"author": "designer"}}])"},
    };
    Triage triage;
    Issues issues;
    for (std::uint32_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        // Each row has an object of its own, 10 + i, and so a key of its own; no waiver can reach
        // the issue of another row.
        const IssueInstance waived = issue({.category = 1}, objects({10 + i}), "waived");
        if (c.status) {
            // Built field by field because the rows vary status, expiry and coversChanges. The key
            // comes from the waived issue, and its text and priority are kept along with it: the
            // text is no part of the key, so a shown text of "changed" still finds the waiver and
            // has to be told apart by the stored text.
            Waiver waiver{IssueKey::of(waived),
                          c.name,
                          "designer",
                          c.time,
                          c.expires,
                          *c.status,
                          c.coversChanges,
                          waived.message.text,
                          waived.message.priority};
            triage.setWaiver(std::move(waiver));
        }
        issues.push_back(std::make_shared<IssueInstance>(
            issue({.category = 1}, objects({10 + i}), c.shownText)));
    }
    const Json document = exported(issues, kTool, {}, "", ReportTriage{&triage, now});
    ASSERT_EQ(results(document).size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(results(document)[i].at("suppressions"), Json::parse(cases[i].suppression));
        // A triage without a baseline gives no baseline states.
        EXPECT_FALSE(results(document)[i].contains("baselineState"));
    }
    EXPECT_FALSE(run(document).contains("baselineGuid"));
}

// The bad bytes FF and C0 each give one replacement character. No literal needs splitting here,
// since s is not a hex digit and ends the escape before it.
TEST(SarifReport, AWaiversTextsAreMadeValid) {
    const IssueInstance waived = issue({.category = 1}, objects({2}));
    Triage triage;
    triage.waive(waived, "by design\xFF", "d\xC0signer", DateTime(46000.5));
    const Json document =
        exported(shared({waived}), kTool, {}, "", ReportTriage{&triage, DateTime(46001.0)});
    const Json& suppression = results(document).at(0).at("suppressions").at(0);
    EXPECT_EQ(suppression.at("justification"), "by design" + std::string(kFffd));
    EXPECT_EQ(suppression.at("properties").at("author"), "d" + std::string(kFffd) + "signer");
}

/// A baseline and the current issues of one model: each current issue's
/// state, and the absent ones, are known.
struct BaselineFixture {
    std::vector<IssueInstance> base;
    Issues current;
    Triage triage;
    // Later than the baseline and both waivers, which are given without an expiry, so they still
    // hold at this time.
    DateTime now{46100.0};

    BaselineFixture() {
        const IssueInstance kept = issue({.category = 1}, objects({10}), "kept");
        const IssueInstance reworded = issue({.category = 1}, objects({11}), "old wording");
        const IssueInstance fixedWaived = issue({.category = 7}, objects({12}), "fixed, waived");
        const IssueInstance fixed = issue({.category = 1}, objects({13}), "fixed");
        IssueInstance orphan = issue({.category = 9}, objects({14}), "no category");
        orphan.category = nullptr;
        // The tests refer to these by position: 0 kept, 1 reworded, 2 fixed and waived, 3 without
        // a category, 4 fixed. A new entry belongs at the end, or the indexes in the test below
        // must change with it.
        base = {kept, reworded, fixedWaived, orphan, fixed};
        triage.setBaseline(Baseline{kBaselineId, "design review", DateTime(46050.0), base});
        triage.waive(fixedWaived, "removed on purpose", "designer", DateTime(46060.0));
        triage.waive(kept, "kept on purpose", "designer", DateTime(46060.0));

        // Has the same object as `kept`. If it were paired with the baseline despite its missing
        // category, it could take the place of `kept`, which must come out as "unchanged".
        IssueInstance currentOrphan = issue({.category = 1}, objects({10}), "no category");
        currentOrphan.category = nullptr;
        // An empty pointer and an issue without a category stand first, so
        // that every state must be found by the issue's place in the list.
        current = {
            nullptr, std::make_shared<IssueInstance>(currentOrphan),
            std::make_shared<IssueInstance>(kept),
            std::make_shared<IssueInstance>(issue({.category = 1}, objects({11}), "new wording")),
            std::make_shared<IssueInstance>(issue({.category = 2}, objects({15}), "found anew"))};
    }
};

TEST(SarifReport, WithABaselineEachResultHasItsStateAndTheAbsentIssuesFollow) {
    BaselineFixture model;
    const Json document =
        exported(model.current, kTool, {}, "", ReportTriage{&model.triage, model.now});
    // kBaselineId in the lower-case form without braces.
    EXPECT_EQ(run(document).at("baselineGuid"), "3f2504e0-4f89-41d3-9a0c-0305e82c3301");
    // Rules of the current issues first, then of the absent ones.
    ASSERT_EQ(rules(document).size(), 3U);
    // The current issues use the categories 1 and 2, which become the rules 0 and 1. Category 7
    // occurs in an absent issue alone and is added last. The other absent issue, "fixed", is of
    // category 1 and goes back to rule 0.
    EXPECT_EQ(rules(document)[2].at("id"), text(7));

    // Three current issues in their order, then the two absent ones in the order of the baseline.
    // The empty pointer and both issues without a category give no result, so there are five. Of
    // the absent issues, the waived one carries its suppression too.
    const struct {
        const char* text;
        const char* state;
        std::size_t rule;
        const char* justification;  // of the suppression, if any
        // For a current issue the fingerprint is that of the current version; for an absent one
        // there is just the baseline's copy to take it from.
        IssueInstance key;
    } expected[] = {
        {"kept", "unchanged", 0, "kept on purpose", model.base[0]},
        {"new wording", "updated", 0, nullptr, *model.current[3]},
        {"found anew", "new", 1, nullptr, *model.current[4]},
        {"fixed, waived", "absent", 2, "removed on purpose", model.base[2]},
        {"fixed", "absent", 0, nullptr, model.base[4]},
    };
    ASSERT_EQ(results(document).size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const auto& e = expected[i];
        SCOPED_TRACE(e.text);
        const Json& result = results(document)[i];
        EXPECT_EQ(result.at("message").at("text"), e.text);
        EXPECT_EQ(result.at("baselineState"), e.state);
        EXPECT_EQ(result.at("ruleIndex"), e.rule);
        EXPECT_EQ(result.at("ruleId"), rules(document)[e.rule].at("id"));
        EXPECT_EQ(result.at("partialFingerprints").at("kyrIssueKey/v1"), fingerprint(e.key));
        const Json& suppressions = result.at("suppressions");
        if (e.justification == nullptr) {
            EXPECT_EQ(suppressions, Json::array());
        } else {
            // Must stop the test on failure, because the lines below index the first element, and
            // that is undefined for an empty const array.
            ASSERT_EQ(suppressions.size(), 1U);
            EXPECT_EQ(suppressions[0].at("justification"), e.justification);
            EXPECT_EQ(suppressions[0].at("status"), "accepted");
        }
    }
}

TEST(SarifReport, ABaselineIdThatIsNoSarifGuidIsLeftOut) {
    // The version is the first hex digit of the third group, so 0x01D3 is version 0 and 0x61D3
    // version 6. The variant is in the top bits of the fourth group: 0x9A begins with the bits 10,
    // as it must, and 0xCA with 110.
    const std::vector<kyr::Guid> ids = {
        kyr::Guid{},                                                         // nil
        kyr::Guid{0x3F2504E0, 0x4F89, 0x01D3, {0x9A, 0, 0, 0, 0, 0, 0, 0}},  // version 0
        kyr::Guid{0x3F2504E0, 0x4F89, 0x61D3, {0x9A, 0, 0, 0, 0, 0, 0, 0}},  // version 6
        kyr::Guid{0x3F2504E0, 0x4F89, 0x41D3, {0xCA, 0, 0, 0, 0, 0, 0, 0}},  // variant 110x
    };
    for (std::size_t i = 0; i < ids.size(); ++i) {
        SCOPED_TRACE(i);
        Triage triage;
        triage.setBaseline(Baseline{ids[i], "review", DateTime(46000.0), {}});
        // Appended rather than "-" + to_string(i): GCC 12 at -O3 sees an
        // overlapping copy in that operator+ that is not there.
        std::string suffix = "-";
        suffix += std::to_string(i);
        const Json document = exported(shared({issue({.category = 1}, {})}), kTool, {}, suffix,
                                       ReportTriage{&triage, {}});
        EXPECT_FALSE(run(document).contains("baselineGuid"));
        // Just the id is dropped. The baseline itself still counts, and since it is empty, the one
        // issue is new.
        EXPECT_EQ(results(document).at(0).at("baselineState"), "new");
    }
    // Version 1 with the variant's other first digit, upper-case in the
    // registry text: taken, in lower case.
    Triage triage;
    // 0x1789 is version 1, and 0xBB begins with the bits 10. The last byte, 0x0A, checks that a
    // leading zero is kept: the final group must read ef000000000a.
    triage.setBaseline(
        Baseline{kyr::Guid{0xABCDEF01, 0x2345, 0x1789, {0xBB, 0xCD, 0xEF, 0, 0, 0, 0, 0x0A}},
                 "review",
                 DateTime(46000.0),
                 {}});
    // There are no issues at all here, and the run still names its baseline.
    const Json document = exported({}, kTool, {}, "-taken", ReportTriage{&triage, {}});
    EXPECT_EQ(run(document).at("baselineGuid"), "abcdef01-2345-1789-bbcd-ef000000000a");
}

// The documents that CI hands to the multitool's match-results-forward, which
// matches results of two logs by its own rules: the export taken when the
// baseline was taken (*.previous.sarif) and an export of the current issues
// against that baseline (*.current.sarif). CI checks that the multitool marks
// as new and as absent exactly the results that this report marks so.
TEST(SarifReport, ResultMatchingAcrossLogsSeesTheBaselineStates) {
    // Twelve issues in the categories 20 to 23, three in each. The object 100 + i makes every key
    // unique, while 200 + i % 3 is shared by several issues, so that matching by a common object
    // alone would go wrong.
    std::vector<IssueInstance> base;
    for (std::uint32_t i = 0; i < 12; ++i) {
        base.push_back(issue({.systemType = 1,
                              .action = 2,
                              .category = 20 + i % 4,
                              .type = 1 + static_cast<std::int32_t>(i % 3)},
                             objects({100 + i, 200 + i % 3}), "issue " + std::to_string(i), 300,
                             0));
    }
    base.push_back(issue({.category = 30}, {}, "no objects", 301));
    Triage triage;
    triage.waive(base[2], "accepted on review 42", "designer", DateTime(46000.0));
    triage.waive(base[5], "gone on purpose", "designer", DateTime(46000.0));
    // Exported before setBaseline() below, so this document carries the waivers but no baseline
    // states. The order must stay: the same call made afterwards would compare the issues with
    // themselves.
    std::ostringstream previous;
    kyr::log::issue::exportIssuesSarif(previous, base, kTool, {},
                                       ReportTriage{&triage, DateTime(46000.5)});

    triage.setBaseline(Baseline{kBaselineId, "design review", DateTime(46000.5), base});
    Issues current;
    std::vector<const char*> states;
    // Keeps `current` and `states` in step, so that the state at i is the one expected of result
    // i.
    const auto add = [&](IssueInstance value, const char* state) {
        current.push_back(std::make_shared<IssueInstance>(std::move(value)));
        states.push_back(state);
    };
    for (std::uint32_t i = 0; i < 12; ++i) {
        IssueInstance value = base[i];
        if (i == 5 || i == 7 || i == 9) {
            continue;  // fixed: absent
        }
        if (i == 3) {
            value.message.text = "issue 3, reworded";
        }
        // The priority is no part of the key, so issue 4 is still paired with its old self, and
        // the change makes it "updated" just as a new text does.
        if (i == 4) {
            value.message.priority = static_cast<kyr::log::issue::Priority>(1);
        }
        add(value, i == 3 || i == 4 ? "updated" : "unchanged");
    }
    // This issue has no objects, so its category and message must be enough to find it in the
    // baseline.
    add(base[12], "unchanged");
    // New findings: in a rule the baseline has, in a new rule, and without
    // objects.
    add(issue({.systemType = 1, .action = 2, .category = 21, .type = 2}, objects({150, 200}),
              "found anew", 300),
        "new");
    add(issue({.category = 40, .type = 1}, objects({151}), "found in a new check", 302), "new");
    add(issue({.category = 31}, {}, "no objects, in a new check", 303), "new");

    const Json document =
        exported(current, kTool, {}, ".current", ReportTriage{&triage, DateTime(46001.0)});
    const std::filesystem::path folder = std::filesystem::current_path() / "sarif-reports";
    // Written by hand, as exported() would also parse the document and hand it back. The name must
    // stay equal to the test's name for the file to pair with the .current one, and the folder
    // exists because exported() has just created it.
    std::ofstream(folder / "ResultMatchingAcrossLogsSeesTheBaselineStates.previous.sarif",
                  std::ios::binary)
        << previous.str();

    const Json& written = results(document);
    // Nine of the twelve issues are left, and with the one without objects and three new ones that
    // makes 13 current results. The three fixed issues 5, 7 and 9 follow, which gives 16.
    ASSERT_EQ(written.size(), states.size() + 3);
    for (std::size_t i = 0; i < states.size(); ++i) {
        EXPECT_EQ(written[i].at("baselineState"), states[i]) << i;
    }
    for (std::size_t i = states.size(); i < written.size(); ++i) {
        EXPECT_EQ(written[i].at("baselineState"), "absent") << i;
    }
    // Gone, and waived: the absent result is suppressed as the waiver says.
    EXPECT_EQ(written[states.size()].at("message").at("text"), "issue 5");
    EXPECT_EQ(written[states.size()].at("suppressions").at(0).at("status"), "accepted");
}

// --- a stream that fails ---------------------------------------------------------------------

TEST(SarifReport, AStreamThatFailsThrows) {
    std::vector<IssueInstance> values;
    // Enough issues to overflow the largest room below: the three Guid texts in the properties of
    // each result alone come to more than 10000 characters.
    for (std::uint32_t i = 0; i < 100; ++i) {
        values.push_back(issue({.category = i % 7}, objects({i}), "text " + std::to_string(i)));
    }
    const Issues issues = shared(values);
    // The stream fails at once, near the beginning, or in the middle of the document. A
    // std::ostream does not throw by default, so the export has to turn the failed state into an
    // IssueLogError itself. Nothing from this test is saved for the multitool.
    for (const std::size_t room : {std::size_t{0}, std::size_t{50}, std::size_t{5000}}) {
        SCOPED_TRACE(room);
        FailingStreamBuffer disk(room);
        std::ostream out(&disk);
        EXPECT_THROW(kyr::log::issue::exportIssuesSarif(out, issues, kTool), IssueLogError);
    }
}

}  // namespace
}  // namespace kyr::test
