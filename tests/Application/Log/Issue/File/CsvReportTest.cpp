// The CSV report: read back by a strict RFC 4180 reader, every field is what a
// person should see, awkward texts included; texts a spreadsheet would run as
// formulas are guarded, bad UTF-8 is made valid, and the bytes around the
// rows (byte order mark, header, CR LF) are exact.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Support/FailingStreamBuffer.h"
#include "Support/IssueBuilders.h"

#include "Application/Log/Issue/File/CsvReport.h"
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
using kyr::log::issue::Triage;
using kyr::log::issue::Waiver;
using kyr::log::issue::WaiverStatus;
using Issues = std::vector<std::shared_ptr<IssueInstance>>;
using Row = std::vector<std::string>;

// Both are UTF-8 spelled as bytes: the byte order mark U+FEFF, which opens the report once, and
// the replacement character U+FFFD, which stands for what cannot be shown.
constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::string_view kFffd = "\xEF\xBF\xBD";
// The order here must match the enumerators of Column below, because the tests find a field by its
// index. The three triage columns are left out; rowsOf appends them when a triage is given.
const Row kHeader{"Type",        "Priority", "Read",        "Time stamp",      "Text",
                  "Action",      "Category", "System type", "System instance", "Objects",
                  "Message Guid"};

// Indexes into a Row, unscoped so that they convert to an index without a cast. kType is 0 and
// kMessage is 10, the last column without a triage. kState, kWaiver and kJustification, 11 to 13,
// exist only in rows exported with a triage; using them on other rows reads past the end of the
// vector.
enum Column {
    kType,
    kPriority,
    kRead,
    kTime,
    kText,
    kAction,
    kCategory,
    kSystemType,
    kInstance,
    kObjects,
    kMessage,
    kState,
    kWaiver,
    kJustification
};

/// RFC 4180, strictly: records end with CR LF (the last one too), a field is
/// either plain (no comma, quote, CR or LF) or quoted with doubled quotes
/// inside. Anything else fails the test and gives no rows.
std::optional<std::vector<Row>> readRfc4180(std::string_view csv) {
    // One pass with a single position i: each turn of the outer loop reads one field and then the
    // comma or CR LF after it. An empty input gives an empty list, not nullopt, so callers have to
    // check for both.
    std::vector<Row> rows;
    Row row;
    std::string field;
    std::size_t i = 0;
    while (i < csv.size()) {
        field.clear();
        // A quote opens a quoted field only as the field's first byte; further on in a plain field
        // it is an error.
        if (csv[i] == '"') {
            ++i;
            for (;;) {
                if (i >= csv.size()) {
                    ADD_FAILURE() << "a quoted field runs to the end";
                    return std::nullopt;
                }
                // Inside quotes a doubled quote stands for one quote and reading goes on, while a
                // single one closes the field. So "say ""open""" gives say "open", and commas, CR
                // and LF in between are plain content.
                if (csv[i] == '"') {
                    if (i + 1 < csv.size() && csv[i + 1] == '"') {
                        field += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                field += csv[i++];
            }
        } else {
            // Stops at once on a comma or CR, which is how an empty field comes out as an empty
            // string.
            while (i < csv.size() && csv[i] != ',' && csv[i] != '\r') {
                if (csv[i] == '"' || csv[i] == '\n') {
                    ADD_FAILURE() << "a quote or LF in a plain field at byte " << i;
                    return std::nullopt;
                }
                field += csv[i++];
            }
        }
        row.push_back(field);
        if (i < csv.size() && csv[i] == ',') {
            ++i;
            continue;
        }
        // Also catches bytes after a closing quote, a CR without its LF, and a last record with no
        // line end: with i at the end, substr gives an empty view, which is not CR LF.
        if (csv.substr(i, 2) != "\r\n") {
            ADD_FAILURE() << "a field is not followed by a comma or CR LF at byte " << i;
            return std::nullopt;
        }
        i += 2;
        // The moved-from row has an unspecified content, so it is cleared before the next record
        // is read into it.
        rows.push_back(std::move(row));
        row.clear();
    }
    return rows;
}

std::string exported(const Issues& issues, const ReportNames& names = {},
                     const ReportTriage& triage = {}) {
    std::ostringstream out;
    kyr::log::issue::exportIssuesCsv(out, issues, names, triage);
    return out.str();
}

/// The rows after the byte order mark and the header, which has the triage's
/// columns where there is a triage.
std::vector<Row> rowsOf(const Issues& issues, const ReportNames& names = {},
                        const ReportTriage& triage = {}) {
    // The text needs a name here because the reader below works on a view into it. The rows it
    // returns are copies and outlive it.
    const std::string csv = exported(issues, names, triage);
    EXPECT_EQ(csv.substr(0, kBom.size()), kBom);
    auto rows = readRfc4180(std::string_view(csv).substr(kBom.size()));
    // Even a report without issues has a header row, so an empty list is a failure too; returning
    // here also keeps front() below from reading an empty vector.
    if (!rows || rows->empty()) {
        ADD_FAILURE() << "no header row";
        return {};
    }
    Row header = kHeader;
    // The pointer alone decides on the extra columns, not whether the triage holds a waiver or a
    // baseline.
    if (triage.triage != nullptr) {
        header.insert(header.end(), {"State", "Waiver", "Justification"});
    }
    EXPECT_EQ(rows->front(), header);
    // Every row must be as wide as the header, or an index from Column would mean different fields
    // in different rows.
    for (const Row& row : *rows) {
        EXPECT_EQ(row.size(), header.size());
    }
    // With the header gone, row i belongs to issue i, as long as the export leaves none out.
    rows->erase(rows->begin());
    return *rows;
}

// Stores a copy, so later changes to the caller's issue do not reach the report.
Issues shared(const IssueInstance& value) {
    return {std::make_shared<IssueInstance>(value)};
}

// Issues made here differ in nothing but their text: same category, same object, same time. Day
// 46000.5 is noon on 2025-12-09, a value the tests below spell out.
IssueInstance withText(std::string text) {
    IssueInstance value = issue({.category = 1}, objects({2}), std::move(text));
    value.timeStamp = kyr::datetime::DateTime(46000.5);
    return value;
}

// The registry form of a Guid: 2 gives {00000002-0000-0000-0000-000000000000}, which is what a
// field shows when the Guid has no name.
std::string text(std::uint32_t n) {
    return kyr::toString(guid(n));
}

std::string fffd(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += kFffd;
    }
    return text;
}

// --- the bytes around the rows ------------------------------------------------------

TEST(CsvReport, NoIssuesGiveTheByteOrderMarkAndTheHeaderRow) {
    // The bytes are written out instead of built from kBom and kHeader, so a slip in those
    // constants cannot hide here. The escape \xBF ends before the T of Type because T is no hex
    // digit.
    EXPECT_EQ(exported({}),
              "\xEF\xBB\xBFType,Priority,Read,Time stamp,Text,Action,Category,System type,"
              "System instance,Objects,Message Guid\r\n");
}

TEST(CsvReport, OneIssueIsOneRowEndedByCrLf) {
    // The text has a comma and quotes, so its field must be quoted; the two objects are joined
    // with a semicolon and a space, so theirs stays plain.
    IssueInstance value = issue({.systemType = 1,
                                 .action = 2,
                                 .systemInstance = 3,
                                 .category = 5,
                                 .type = static_cast<std::int32_t>(Category::Type::Error)},
                                objects({6, 7}), "Port \"A\" is open, fix it", 8, 1);
    value.isRead = true;
    value.timeStamp = kyr::datetime::DateTime(46000.5);
    const std::string csv = exported(shared(value));
    // Takes everything after the header's line end, so a second row or stray bytes at the end
    // would fail the comparison as well.
    const std::string row = csv.substr(csv.find("\r\n") + 2);
    // Compared as raw bytes because readRfc4180 would also accept fields quoted without need. Type
    // 1 shows as Error, and half of day 46000 as 12:00.
    EXPECT_EQ(row,
              "Error,1,true,2025-12-09T12:00:00.000Z,\"Port \"\"A\"\" is open, fix it\","
              "{00000002-0000-0000-0000-000000000000},{00000005-0000-0000-0000-000000000000},"
              "{00000001-0000-0000-0000-000000000000},{00000003-0000-0000-0000-000000000000},"
              "{00000006-0000-0000-0000-000000000000}; {00000007-0000-0000-0000-000000000000},"
              "{00000008-0000-0000-0000-000000000000}\r\n");
}

// --- awkward texts ----------------------------------------------------------------

struct AwkwardText {
    const char* name;
    // A std::string and not a character pointer, so that a case can hold a NUL in the middle; such
    // cases give their length explicitly.
    std::string text;
    std::string shown;  // the field as a reader gets it back
};

// A leading =, +, -, @, tab or CR gets an apostrophe in front; a leading LF or space does not. The
// guard looks at the text after repair: FF followed by =1 starts with U+FFFD and needs no guard. A
// sequence that starts well but is cut off gives one U+FFFD, so E2 82 gives one, while bytes that
// can never form a character give one each, so the surrogate ED A0 80 gives three.
TEST(CsvReport, AwkwardTextsReadBackAsAPersonShouldSeeThem) {
    // Some literals are split in two because a hex escape takes all the hex digits that follow:
    // written in one piece, \xFF and b would become the single escape \xFFb.
    const std::vector<AwkwardText> cases = {
        {"empty", "", ""},
        {"plain", "Pipe P-1 is open", "Pipe P-1 is open"},
        {"comma", "open, twice", "open, twice"},
        {"quote", "say \"open\"", "say \"open\""},
        {"only a quote", "\"", "\""},
        {"CR", "line\rbreak", "line\rbreak"},
        {"LF", "line\nbreak", "line\nbreak"},
        {"CRLF", "line\r\nbreak", "line\r\nbreak"},
        {"trailing CRLF", "line\r\n", "line\r\n"},
        {"leading =", "=1+1", "'=1+1"},
        {"leading +", "+49 30 1234", "'+49 30 1234"},
        {"leading -", "-2+3", "'-2+3"},
        {"leading @", "@SUM(A1:A9)", "'@SUM(A1:A9)"},
        {"leading tab", "\t=1", "'\t=1"},
        {"leading CR", "\r=1", "'\r=1"},
        {"leading LF", "\n=1", "\n=1"},
        {"formula with a comma and quotes", "=HYPERLINK(\"http://x\",\"y\")",
         "'=HYPERLINK(\"http://x\",\"y\")"},
        {"= not first", "a=b", "a=b"},
        {"space before =", " =1", " =1"},
        {"leading '", "'quoted", "'quoted"},
        {"valid UTF-8",
         "Gr\xC3\xB6\xC3\x9F"
         "e \xE2\x9C\x93 \xF0\x9F\x98\x80",
         "Gr\xC3\xB6\xC3\x9F"
         "e \xE2\x9C\x93 \xF0\x9F\x98\x80"},
        {"a stray byte",
         "a\xFF"
         "b",
         "a" + fffd(1) + "b"},
        {"a lone continuation byte", "\x80", fffd(1)},
        {"a truncated sequence, one replacement", "a\xE2\x82", "a" + fffd(1)},
        {"a truncated sequence before ASCII",
         "\xF0\x9F\x98"
         "x",
         fffd(1) + "x"},
        {"an overlong form, a byte each", "\xC0\xAF", fffd(2)},
        {"an overlong three-byte form", "\xE0\x80\xAF", fffd(3)},
        {"a surrogate", "\xED\xA0\x80", fffd(3)},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", fffd(4)},
        {"F5 and above", "\xF5\xBF", fffd(2)},
        {"bad bytes then a formula", "\xFF=1", fffd(1) + "=1"},
        {"a formula then bad bytes", "=\xFF", "'=" + fffd(1)},
        {"bad bytes with a quote", "\xFF\"", fffd(1) + "\""},
        // Control characters show as U+FFFD, and the guard sees what is shown.
        {"NUL then a formula", std::string("\0=1+1", 5), fffd(1) + "=1+1"},
        {"a formula then NUL", std::string("=1\0", 3), "'=1" + fffd(1)},
        {"C0 controls, DEL",
         "a\x01"
         "b\x1F"
         "c\x7F"
         "d\x1B[2J",
         "a" + fffd(1) + "b" + fffd(1) + "c" + fffd(1) + "d" + fffd(1) + "[2J"},
        {"C1 controls",
         "a\xC2\x80"
         "b\xC2\x9F"
         "c\xC2\xA0",
         "a" + fffd(1) + "b" + fffd(1) + "c\xC2\xA0"},
        {"a control in a quoted field", "\x01,\"", fffd(1) + ",\""},
    };
    for (const AwkwardText& row : cases) {
        SCOPED_TRACE(row.name);
        const std::vector<Row> rows = rowsOf(shared(withText(row.text)));
        // An unquoted line break in the text would split the row, so the count is part of the
        // check and also protects rows[0].
        ASSERT_EQ(rows.size(), 1U);
        EXPECT_EQ(rows[0][kText], row.shown);
        // The neighbours stay in their columns.
        EXPECT_EQ(rows[0][kTime], "2025-12-09T12:00:00.000Z");
        // withText sets no action, so the column right after the text shows the text of guid(0); a
        // comma let through unquoted would push something else into it.
        EXPECT_EQ(rows[0][kAction], kyr::toString(guid(0)));
    }
}

// --- the fields ----------------------------------------------------------------------

TEST(CsvReport, TypesShowTheirNamesAndOtherValuesTheirNumbers) {
    // Values outside 0 to 3 show as plain numbers. -7 gets no apostrophe although a text starting
    // with a minus would, and the smallest 32-bit value must keep all its digits.
    const std::vector<std::pair<std::int32_t, std::string>> cases = {
        {0, "Unspecified"},
        {1, "Error"},
        {2, "Warning"},
        {3, "Information"},
        {4, "4"},
        {-7, "-7"},
        {std::numeric_limits<std::int32_t>::min(), "-2147483648"},
    };
    Issues issues;
    for (const auto& [type, name] : cases) {
        issues.push_back(std::make_shared<IssueInstance>(issue({.type = type}, {})));
    }
    const std::vector<Row> rows = rowsOf(issues);
    ASSERT_EQ(rows.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(rows[i][kType], cases[i].second);
    }
}

TEST(CsvReport, PriorityReadFlagAndMessageGuidAreShownPlain) {
    // Numbers are numbers: a negative priority keeps its sign, unguarded.
    const std::vector<std::pair<std::int32_t, bool>> cases = {
        {-1, false}, {0, true}, {1, false}, {std::numeric_limits<std::int32_t>::max(), true}};
    Issues issues;
    for (const auto& [priority, read] : cases) {
        // The number lands in the first group of the Guid, whose hex digits are shown in upper
        // case. The empty object list must give an empty field.
        IssueInstance value = issue({}, {}, "t", 0xABCDEF01, priority);
        value.isRead = read;
        issues.push_back(std::make_shared<IssueInstance>(value));
    }
    const std::vector<Row> rows = rowsOf(issues);
    ASSERT_EQ(rows.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(rows[i][kPriority], std::to_string(cases[i].first));
        EXPECT_EQ(rows[i][kRead], cases[i].second ? "true" : "false");
        EXPECT_EQ(rows[i][kMessage], "{ABCDEF01-0000-0000-0000-000000000000}");
        EXPECT_EQ(rows[i][kObjects], "");
    }
}

TEST(CsvReport, TimeStampsAreUtcToTheNearestMillisecond) {
    // Time stamps count days, so a millisecond is one part in 86,400,000. Near day 2,958,465
    // neighbouring doubles are still only about 0.04 ms apart, enough to tell milliseconds apart
    // up to the year 9999.
    constexpr double kMillisecond = 1.0 / 86'400'000.0;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    // Day 0 is 1899-12-30. Rounding carries into the date: 0.2 ms before day 36527 shows as
    // midnight of 2000-01-02. Negative values run straight back, so -1.5 is a day and a half
    // before day 0, noon on 12-28, and not noon on 12-29 as OLE Automation dates would read it.
    // Days -693959 and 2958465 are the first and last that can be shown.
    const std::vector<std::pair<double, std::string>> cases = {
        {0.0, "1899-12-30T00:00:00.000Z"},
        {25569.0, "1970-01-01T00:00:00.000Z"},
        {46000.5, "2025-12-09T12:00:00.000Z"},
        {45351.25, "2024-02-29T06:00:00.000Z"},
        {-1.5, "1899-12-28T12:00:00.000Z"},
        {36526.0 + 0.4 * kMillisecond, "2000-01-01T00:00:00.000Z"},
        {36526.0 + 1.6 * kMillisecond, "2000-01-01T00:00:00.002Z"},
        {36527.0 - 1.0 * kMillisecond, "2000-01-01T23:59:59.999Z"},
        {36527.0 - 0.2 * kMillisecond, "2000-01-02T00:00:00.000Z"},
        {-0.25 * kMillisecond, "1899-12-30T00:00:00.000Z"},
        {2958465.0 + 86'399'999.0 * kMillisecond, "9999-12-31T23:59:59.999Z"},
        {-693959.0, "0000-01-01T00:00:00.000Z"},
        // No such time stamp: the field is empty.
        {2958466.0, ""},
        {-693959.0 - kMillisecond, ""},
        {1e300, ""},
        {-1e300, ""},
        {nan, ""},
        {infinity, ""},
        {-infinity, ""},
    };
    Issues issues;
    for (const auto& [dayCount, text] : cases) {
        IssueInstance value = issue({}, {});
        value.timeStamp = kyr::datetime::DateTime(dayCount);
        issues.push_back(std::make_shared<IssueInstance>(value));
    }
    const std::vector<Row> rows = rowsOf(issues);
    // A time stamp that cannot be shown empties its field but does not drop the issue's row.
    ASSERT_EQ(rows.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].first);
        EXPECT_EQ(rows[i][kTime], cases[i].second);
    }
}

TEST(CsvReport, GuidsShowTheHostsNamesAndRegistryTextsOtherwise) {
    // Keyed by the first group of the Guid, which is where guid(n) puts n. Number 3 is missing on
    // purpose of the lookup: the system instance must fall back to its registry text.
    const std::map<std::uint32_t, std::string> named = {
        {1, "Piping"},              // system type
        {2, "check names"},         // action
        {5, "Naming"},              // category
        {6, "P-1"},                 // object
        {7, ""},                    // an empty name is no name
        {8, "=cmd|' /C calc'!A0"},  // a name that a spreadsheet would run
        {9,
         "Gr\xFF"
         "\xC3\xB6"},         // a name that is not UTF-8
        {10, "Message ten"},  // the message Guid: never shown by name
    };
    // Captures the map by reference, so the map has to outlive the names.
    ReportNames names{[&](const kyr::Guid& id) -> std::optional<std::string> {
        const auto found = named.find(id.Data1);
        if (found == named.end()) {
            return std::nullopt;
        }
        return found->second;
    }};
    const Issues issues =
        shared(issue({.systemType = 1, .action = 2, .systemInstance = 3, .category = 5},
                     objects({6, 7, 8, 9}), "t", 10));
    const std::vector<Row> rows = rowsOf(issues, names);
    ASSERT_EQ(rows.size(), 1U);
    EXPECT_EQ(rows[0][kSystemType], "Piping");
    EXPECT_EQ(rows[0][kAction], "check names");
    EXPECT_EQ(rows[0][kInstance], kyr::toString(guid(3)));
    EXPECT_EQ(rows[0][kCategory], "Naming");
    // The guard acts on the field as a whole: it starts with P-1, so the =cmd name inside stays as
    // it is. The empty name of 7 falls back to the registry text, and the bad byte in the name of
    // 9 becomes U+FFFD.
    EXPECT_EQ(rows[0][kObjects],
              "P-1; " + kyr::toString(guid(7)) + "; =cmd|' /C calc'!A0; Gr" + fffd(1) + "\xC3\xB6");
    EXPECT_EQ(rows[0][kMessage], kyr::toString(guid(10)));

    // A name alone in its field is guarded like a text.
    const std::vector<Row> alone = rowsOf(shared(issue({.action = 8}, objects({8}))), names);
    ASSERT_EQ(alone.size(), 1U);
    EXPECT_EQ(alone[0][kAction], "'=cmd|' /C calc'!A0");
    EXPECT_EQ(alone[0][kObjects], "'=cmd|' /C calc'!A0");
}

TEST(CsvReport, EachRowShowsItsOwnCategoryWhetherSharedOrNot) {
    const auto pumps = sharedCategory(
        {.systemType = 1, .action = 2, .systemInstance = 3, .category = 4, .type = 1});
    const auto pipes = sharedCategory(
        {.systemType = 5, .action = 6, .systemInstance = 7, .category = 8, .type = 2});
    Issues issues;
    // The order repeats a category, changes it and comes back to it, so texts carried over from an
    // earlier row would show up in the wrong place.
    for (const auto& category : {pumps, pumps, pipes, pumps, pipes, pipes}) {
        issues.push_back(std::make_shared<IssueInstance>(issue({}, {})));
        issues.back()->category = category;
    }
    const std::vector<Row> rows = rowsOf(issues);
    ASSERT_EQ(rows.size(), issues.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // The Guids of each category run on from its system type: 1, 2, 3, 4 for pumps and 5, 6,
        // 7, 8 for pipes, so the first number gives the other three.
        const std::uint32_t first = issues[i]->category == pumps ? 1 : 5;
        EXPECT_EQ(rows[i][kType], first == 1 ? "Error" : "Warning") << i;
        EXPECT_EQ(rows[i][kSystemType], text(first)) << i;
        EXPECT_EQ(rows[i][kAction], text(first + 1)) << i;
        EXPECT_EQ(rows[i][kInstance], text(first + 2)) << i;
        EXPECT_EQ(rows[i][kCategory], text(first + 3)) << i;
    }
}

TEST(CsvReport, RowsFollowTheGivenOrderAndLeaveOutWhatHasNoCategory) {
    IssueInstance orphan = issue({}, {}, "no category");
    orphan.category = nullptr;
    // A null pointer and an issue with a null category are both skipped without an error. Putting
    // "second" before "first" shows that the rows are not sorted.
    const Issues issues = {std::make_shared<IssueInstance>(withText("second")), nullptr,
                           std::make_shared<IssueInstance>(orphan),
                           std::make_shared<IssueInstance>(withText("first"))};
    const std::vector<Row> rows = rowsOf(issues);
    ASSERT_EQ(rows.size(), 2U);
    EXPECT_EQ(rows[0][kText], "second");
    EXPECT_EQ(rows[1][kText], "first");
}

// --- the triage -------------------------------------------------------------------------

TEST(CsvReport, ATriageAddsStateWaiverAndJustificationAfterTheOtherColumns) {
    // Left empty: the three columns must appear even when the triage has nothing to say.
    Triage triage;
    EXPECT_EQ(exported({}, {}, ReportTriage{&triage, DateTime(46000.0)}),
              "\xEF\xBB\xBFType,Priority,Read,Time stamp,Text,Action,Category,System type,"
              "System instance,Objects,Message Guid,State,Waiver,Justification\r\n");
}

TEST(CsvReport, EachRowShowsItsBaselineStateAndWhatItsWaiverSays) {
    // The report's time, handed over in ReportTriage. The waiver for object 12 ends at exactly
    // this time and must already count as expired.
    const DateTime now(46100.0);
    // The object tells these issues apart. A different text for the same object is still the same
    // issue, which is what makes "updated" and "changed" possible.
    const auto deviation = [](std::uint32_t object, std::string text = "DN 100 meets DN 80") {
        return issue({.category = 1}, objects({object}), std::move(text));
    };
    Triage triage;
    triage.waive(deviation(10), "by design, review 42", "designer", DateTime(46000.0));
    triage.waive(deviation(11), "=accepted, see \"review\"", "designer", DateTime(46000.0));
    triage.waive(deviation(12), "until the rework", "designer", DateTime(46000.0), now);
    // Builds a waiver by hand to choose its status. The waived text is the issue's present text,
    // so the result depends on the status alone: Rejected shows as rejected, UnderReview still as
    // covered.
    const auto waiver = [&](std::uint32_t object, const char* justification, WaiverStatus status) {
        Waiver given;
        given.key = IssueKey::of(deviation(object));
        given.justification = justification;
        given.author = "reviewer";
        given.time = DateTime(46000.0);
        given.status = status;
        given.waivedText = deviation(object).message.text;
        triage.setWaiver(given);
    };
    waiver(13, "not a deviation", WaiverStatus::Rejected);
    waiver(14, "to be reviewed", WaiverStatus::UnderReview);
    // Fixed since the baseline: absent, and no row.
    triage.setBaseline(Baseline{kyr::Guid{},
                                "design review",
                                DateTime(46050.0),
                                {deviation(10), deviation(11, "DN 100 meets DN 65"), deviation(13),
                                 deviation(20, "fixed")}});

    // Object 11 has three texts: DN 80 when waived, DN 65 in the baseline and DN 50 now, so both
    // comparisons find a change. Object 15 has neither a waiver nor a place in the baseline, so it
    // is new with empty waiver fields.
    const struct {
        IssueInstance issue;
        const char* state;
        const char* waiver;
        const char* justification;
    } cases[] = {
        {deviation(10), "unchanged", "covered", "by design, review 42"},
        // A changed text makes the waiver's match and the baseline state
        // change alike; the justification still shows.
        {deviation(11, "DN 100 meets DN 50"), "updated", "changed", "'=accepted, see \"review\""},
        {deviation(12), "new", "expired", "until the rework"},
        {deviation(13), "unchanged", "rejected", "not a deviation"},
        {deviation(14), "new", "covered", "to be reviewed"},
        {deviation(15), "new", "", ""},
    };
    Issues issues;
    for (const auto& c : cases) {
        issues.push_back(std::make_shared<IssueInstance>(c.issue));
    }
    const std::vector<Row> rows = rowsOf(issues, {}, ReportTriage{&triage, now});
    // Object 20 stands only in the baseline, so a row made for it would show up as one too many
    // here.
    ASSERT_EQ(rows.size(), std::size(cases));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i][kText], cases[i].issue.message.text);
        EXPECT_EQ(rows[i][kState], cases[i].state);
        EXPECT_EQ(rows[i][kWaiver], cases[i].waiver);
        EXPECT_EQ(rows[i][kJustification], cases[i].justification);
    }

    // Without a baseline the state is empty, and the waivers say the same.
    triage.clearBaseline();
    const std::vector<Row> unbased = rowsOf(issues, {}, ReportTriage{&triage, now});
    ASSERT_EQ(unbased.size(), std::size(cases));
    for (std::size_t i = 0; i < unbased.size(); ++i) {
        // Empty and not "new": without a baseline there is nothing an issue could be new against.
        EXPECT_EQ(unbased[i][kState], "") << i;
        EXPECT_EQ(unbased[i][kWaiver], cases[i].waiver) << i;
    }
}

TEST(CsvReport, StatesFollowTheIssuesPlacesPastWhatIsLeftOut) {
    // Same category and object as "found anew" below, so only the text tells which of the two the
    // baseline means.
    const IssueInstance kept = withText("kept");
    IssueInstance orphan = withText("no category");
    orphan.category = nullptr;
    Triage triage;
    triage.setBaseline(Baseline{kyr::Guid{}, "review", DateTime(46000.0), {kept}});
    // The two entries without a row come first, so the rows 0 and 1 belong to places 2 and 3. A
    // state looked up by row number instead of by place would come from the wrong issue.
    const Issues issues = {nullptr, std::make_shared<IssueInstance>(orphan),
                           std::make_shared<IssueInstance>(withText("found anew")),
                           std::make_shared<IssueInstance>(kept)};
    const std::vector<Row> rows = rowsOf(issues, {}, ReportTriage{&triage, DateTime(46001.0)});
    ASSERT_EQ(rows.size(), 2U);
    EXPECT_EQ(rows[0][kState], "new");
    EXPECT_EQ(rows[1][kState], "unchanged");
}

// --- a stream that fails ---------------------------------------------------------------

TEST(CsvReport, IssuesHeldByValueGiveTheSameBytes) {
    // The leading = and the comma make each text go through both the guard and the quoting.
    std::vector<IssueInstance> values;
    for (int i = 0; i < 5; ++i) {
        IssueInstance value = withText("=text, " + std::to_string(i));
        value.associatedObjects = objects({static_cast<std::uint32_t>(i), 9});
        values.push_back(value);
    }
    Issues issues;
    for (const IssueInstance& value : values) {
        issues.push_back(std::make_shared<IssueInstance>(value));
    }
    // Object 9 is in each issue and has a name; the other object falls back to its registry text,
    // so both ways of showing a Guid are compared.
    const ReportNames names{[](const kyr::Guid& id) -> std::optional<std::string> {
        return id == guid(9) ? std::optional<std::string>("Pump") : std::nullopt;
    }};
    // With a triage too: its baseline pairs the issues where they stand.
    Triage triage;
    triage.waive(values[1], "by design", "designer", DateTime(46000.0));
    // A copy with another text goes into the baseline, so issue 3 has changed since then, issue 2
    // is as it was, and the others are not in it.
    IssueInstance reworded = values[3];
    reworded.message.text = "reworded";
    triage.setBaseline(Baseline{kyr::Guid{}, "review", DateTime(46000.0), {values[2], reworded}});
    // The first turn has a null triage and gives eleven columns, the second gives fourteen.
    for (const ReportTriage& withTriage :
         {ReportTriage{}, ReportTriage{&triage, DateTime(46001.0)}}) {
        SCOPED_TRACE(withTriage.triage != nullptr);
        std::ostringstream byValue;
        kyr::log::issue::exportIssuesCsv(byValue, values, names, withTriage);
        EXPECT_EQ(byValue.str(), exported(issues, names, withTriage));
    }
}

// --- a stream that fails ---------------------------------------------------------------

TEST(CsvReport, AStreamThatFailsThrows) {
    Issues issues;
    for (int i = 0; i < 100; ++i) {
        issues.push_back(std::make_shared<IssueInstance>(withText("text " + std::to_string(i))));
    }
    // Bytes 0, 50 and 5000 of the report lie in its byte order mark, its header and its rows. Each
    // row holds several Guid texts of 38 characters, so 100 rows run well past 5000 bytes.
    for (const std::size_t room : {std::size_t{0}, std::size_t{50}, std::size_t{5000}}) {
        SCOPED_TRACE(room);
        FailingStreamBuffer disk(room);
        // A standard stream only records a failed write in its state unless told to throw, so the
        // exception expected below has to come from the export itself.
        std::ostream out(&disk);
        EXPECT_THROW(kyr::log::issue::exportIssuesCsv(out, issues), IssueLogError);
    }
}

}  // namespace
}  // namespace kyr::test
