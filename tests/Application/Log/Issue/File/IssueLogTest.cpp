// The issue log: every field reads back as written, the same issues give the
// same bytes, a bad document is refused with its place named, a failed save
// leaves the old log alone, a save killed at any moment leaves a whole log, and
// restored issues keep their read flags through the next run.

#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "Support/AssertCapture.h"
#include "Support/IssueBuilders.h"
#include "Support/RecordingStorageListener.h"

#include "IssueLogFixture.h"

#include "Application/Log/Issue/File/IssueLog.h"
#include "Application/Log/Issue/Storage/Storage.h"
#include "Core/Utilities/Guid/Guid.h"

#if !defined(_WIN32)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#endif

namespace kyr::test {
namespace {

using kyr::log::issue::Category;
using kyr::log::issue::IssueInstance;
using kyr::log::issue::IssueLogError;
using kyr::log::issue::Priority;
namespace fs = std::filesystem;

// Serialises the list through a string stream, so a test can compare or edit the document's bytes
// without a file. An IssueLogError from the writer passes through to the caller.
std::string written(const Issues& issues) {
    std::ostringstream out;
    kyr::log::issue::writeIssueLog(out, issues);
    return out.str();
}

// The inverse of written(): parses a document held in memory. A refused document surfaces as
// IssueLogError, which expectRefused() and errorOf() catch. As there is no file behind the stream,
// such an error carries an empty path.
std::vector<IssueInstance> readBack(const std::string& document) {
    std::istringstream in(document);
    return kyr::log::issue::readIssueLog(in);
}

// --- round trip -----------------------------------------------------------------

struct AwkwardIssue {
    // Points at a string literal, so the rows can be copied freely. The same words are also the
    // issue's text, unless the row's change replaces it, and they label a failure in the trace.
    const char* name;
    IssueInstance issue;
};

// Builds a fresh table with each call. The random rows use fixed seeds and come out the same every
// time, but one row holds the current time, so two calls need not give equal values: a test that
// compares must take the table once and keep it.
std::vector<AwkwardIssue> awkwardIssues() {
    std::vector<AwkwardIssue> rows;
    // Starts from the complete issue that full() makes and lets `change` alter the part under
    // test, so a row that fails points at that part. The issue is moved into the table because
    // some of them are large.
    const auto add = [&rows](const char* name, auto change) {
        IssueInstance value = full(name);
        change(value);
        rows.push_back({name, std::move(value)});
    };
    // The returned function keeps its own copy of the text, as the parameter is gone by the time
    // add() calls it.
    const auto setText = [](std::string text) {
        return [text](IssueInstance& value) { value.message.text = text; };
    };
    // Works as setText does, but for the time stamp: the day count is captured by value and
    // becomes a DateTime only when add() applies the change.
    const auto setTime = [](double dayCount) {
        return [dayCount](IssueInstance& value) {
            value.timeStamp = kyr::datetime::DateTime(dayCount);
        };
    };
    add("every field set", [](IssueInstance&) {});
    add("a megabyte text", [](IssueInstance& value) {
        std::mt19937 random(7);
        // 1 << 20 is 1 048 576 bytes, long enough that the tests which care about speed leave this
        // row out by its size.
        value.message.text.resize(std::size_t{1} << 20);
        for (char& c : value.message.text) {
            // The remainder runs from 0 to 94, so the characters run from 32 (the space) to 126
            // (the tilde): printable ASCII. Quotes and backslashes are among them, which JSON must
            // escape, so escapes turn up all through the text.
            c = static_cast<char>(' ' + random() % 95);
        }
    });
    // JSON text has to be valid UTF-8, so these bytes cannot stand in a plain JSON string as they
    // are. They break the encoding in different ways, the last one by ending the text in the
    // middle of a character. The issue must still get back the very same bytes.
    add("invalid UTF-8", setText("\xC3\x28 \xFF \xC0\xAF \xED\xA0\x80 \xF4\x90\x80\x80 \xE2\x82"));
    // The length is given because a string built from the bare literal would end at the first NUL.
    // With 4 it keeps both NULs, the one in the middle and the one at the end.
    add("NUL bytes", setText(std::string("a\0b\0", 4)));
    add("NUL in invalid UTF-8", setText(std::string("\0\xFE", 2)));
    add("quotes, backslashes, newlines, controls", setText("\"q\" \\ \n\r\t \x01\x1F \x7F /"));
    // One character each of one, two, three and four bytes, with spaces between them.
    add("UTF-8 of every length", setText("A \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"));
    add("an empty text", setText(""));
    add("priority 7", [](IssueInstance& value) { value.message.priority = Priority{7}; });
    // The two ends of the 32-bit range must pass. The numbers one step beyond them, -2147483649
    // and 2147483648, are refused in badDocuments(), so the two tables together pin the limit from
    // both sides.
    add("priority INT32_MIN", [](IssueInstance& value) {
        value.message.priority = Priority{std::numeric_limits<std::int32_t>::min()};
    });
    add("priority INT32_MAX", [](IssueInstance& value) {
        value.message.priority = Priority{std::numeric_limits<std::int32_t>::max()};
    });
    // The log gives a type either as a name or as a whole number, and these values are meant to
    // cover both forms, negative ones and the lowest 32-bit number included.
    for (const std::int32_t type : {0, 1, 3, -5, 77, std::numeric_limits<std::int32_t>::min()}) {
        add("a type by name or number", [type](IssueInstance& value) {
            // The category is held through a shared pointer, so the row copies it, changes the
            // copy and shares that anew. Changing it in place would reach whatever else holds the
            // same object.
            Category category = *value.category;
            category.type = static_cast<Category::Type>(type);
            value.category = kyr::log::issue::makeSharedCategory(category);
        });
    }
    // Both flags are the opposite of what full() sets, which is extraFlag false and isRead true. A
    // reader that fell back on fixed values for either flag would pass one of the two kinds of row
    // and fail the other.
    add("extraFlag set, unread", [](IssueInstance& value) {
        value.message.extraFlag = true;
        value.isRead = false;
    });
    add("no objects", [](IssueInstance& value) { value.associatedObjects.clear(); });
    // A list far longer than the others, with objects that all differ, so that a lost, repeated or
    // swapped entry shows.
    add("100 000 objects", [](IssueInstance& value) {
        value.associatedObjects.clear();
        for (std::uint32_t n = 0; n < 100000; ++n) {
            // The product wraps at 32 bits: n = 2 gives 5308871522 - 4294967296 = 1013904226. As
            // the factor is odd, different n give different results, spread over the whole range
            // instead of counting up from zero.
            auto id = object(n * 2654435761U);
            // Index 19 is the last of the remainder's 20 bytes and takes n modulo 256, so n = 300
            // stores 44. A remainder cut short by one byte would lose it.
            id.remainder[19] = static_cast<std::uint8_t>(n);
            value.associatedObjects.push_back(id);
        }
    });
    add("all-ones Guids and remainder", [](IssueInstance& value) {
        const kyr::Guid ones{0xFFFFFFFF, 0xFFFF, 0xFFFF, {255, 255, 255, 255, 255, 255, 255, 255}};
        value.category = kyr::log::issue::makeSharedCategory(
            Category(ones, ones, ones, ones, ones, Category::Type::Error));
        value.message.messageGuid = ones;
        // Relies on full() giving the issue at least one object, as the entry in kSmallLog shows.
        value.associatedObjects[0].objectGuid = ones;
        value.associatedObjects[0].remainder.fill(0xFF);
    });
    add("time stamp 0", setTime(0.0));
    // Minus zero equals zero under ==, and only the sign bit tells them apart, so this row needs
    // the sign to survive the text form.
    add("time stamp -0", setTime(-0.0));
    add("time stamp smallest subnormal", setTime(std::numeric_limits<double>::denorm_min()));
    add("time stamp largest", setTime(std::numeric_limits<double>::max()));
    add("time stamp lowest", setTime(std::numeric_limits<double>::lowest()));
    // 0.1 has no exact binary form. The written digits must be enough to lead back to the same
    // double, not merely to a close one.
    add("time stamp 0.1", setTime(0.1));
    // The one row that differs from run to run. It adds a present-day value with whatever fraction
    // of a day the clock gives.
    add("time stamp of now", [](IssueInstance& value) { value.timeStamp.vSetNow(); });
    // JSON has no number for an infinity or a NaN, so such a time stamp needs another form. The
    // reader's message for a text in this place asks for 16 hexadecimal digits, which at 4 bits
    // each make the 64 bits of a double.
    add("time stamp infinite", setTime(std::numeric_limits<double>::infinity()));
    add("time stamp -infinite", setTime(-std::numeric_limits<double>::infinity()));
    // A NaN does not equal even itself, and many bit patterns are NaNs. Building the value from
    // its bits fixes one pattern, payload included, which has to come back unchanged.
    add("time stamp NaN with a payload", setTime(std::bit_cast<double>(0x7FF0000000ABCDEFULL)));
    add("time stamp negative quiet NaN", setTime(std::bit_cast<double>(0xFFF8000000000001ULL)));
    // Twenty doubles made from raw 64-bit patterns, for magnitudes and digits that nobody would
    // pick by hand. The fixed seed makes a failure repeatable.
    std::mt19937_64 random(11);
    for (int i = 0; i < 20; ++i) {
        add("time stamp of random bits", setTime(std::bit_cast<double>(random())));
    }
    return rows;
}

TEST(IssueLogTest, EveryFieldOfAwkwardIssuesReadsBackExactly) {
    const std::vector<AwkwardIssue> rows = awkwardIssues();
    std::vector<IssueInstance> values;
    for (const AwkwardIssue& row : rows) {
        values.push_back(row.issue);
    }
    // The rows go through one document together, so the test also shows that awkward neighbours do
    // not disturb each other and that the order is kept.
    const std::vector<IssueInstance> read = readBack(written(shared(values)));
    // Stops the test on a wrong count, because the loop below uses the index of a row for the
    // issue that was read.
    ASSERT_EQ(read.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(std::to_string(i) + ": " + rows[i].name);
        expectIdentical(read[i], rows[i].issue);
    }
}

TEST(IssueLogTest, IssuesWithEqualCategoriesShareOneCategoryEntryAndObject) {
    IssueInstance a = full("a");
    IssueInstance b = full("b");
    b.category = kyr::log::issue::makeSharedCategory(*a.category);  // equal, not the same
    IssueInstance other = full("c");
    Category retyped = *a.category;
    retyped.type = Category::Type::Error;  // equal Guids, another type: its own entry
    other.category = kyr::log::issue::makeSharedCategory(retyped);

    // The list comes to category indexes 0, 0, 1, 0: a and b are equal, `other` differs by its
    // type, and a appears a second time. Two category entries are enough for the four issues.
    const std::string document = written(shared({a, b, other, a}));
    const std::vector<IssueInstance> read = readBack(document);

    ASSERT_EQ(read.size(), 4u);
    // Compares the pointers, not the categories behind them: issues with the same index must hold
    // one object in common after reading.
    EXPECT_EQ(read[0].category, read[1].category);
    EXPECT_EQ(read[0].category, read[3].category);
    EXPECT_NE(read[0].category, read[2].category);
    EXPECT_EQ(read[2].category->type, Category::Type::Error);
    // Index 1 must be in use and index 2 must not, which makes two entries. The trailing comma
    // keeps the search to an issue's index, as the member of the same name in a category entry
    // holds a Guid in quotes.
    EXPECT_NE(document.find("\"category\":1,"), std::string::npos);
    EXPECT_EQ(document.find("\"category\":2,"), std::string::npos);
}

TEST(IssueLogTest, AnEmptyListIsALogToo) {
    // A log without issues is still a complete document. An empty text is a different thing and is
    // refused, as the row "empty" in badDocuments() has it.
    EXPECT_TRUE(readBack(written({})).empty());
}

// --- the same bytes ---------------------------------------------------------------

// The form of a small log, as doc/issue-log-format.md shows it.
const std::string kSmallLog = R"({
"categories": [
{"action":"{00000002-0000-0000-0000-000000000000}","auxiliary":"{00000004-0000-0000-0000-000000000000}","category":"{00000005-0000-0000-0000-000000000000}","systemInstance":"{00000003-0000-0000-0000-000000000000}","systemType":"{00000001-0000-0000-0000-000000000000}","type":"Warning"}
],
"format": "KyrIssue issue log",
"issues": [
{"category":0,"extraFlag":false,"isRead":true,"messageGuid":"{00000008-0000-0000-0000-000000000000}","objects":[{"object":"{00000006-0000-0000-0000-000000000000}","remainder":"ab00000000000000000000000000000000000000"}],"priority":7,"text":"Pump P-101 runs dry","timeStamp":46000.5}
],
"version": 1
}
)";

TEST(IssueLogTest, TheSameIssuesGiveTheSameBytes) {
    std::vector<IssueInstance> values;
    for (const AwkwardIssue& row : awkwardIssues()) {
        // The two giants add time, not cases.
        if (row.issue.message.text.size() < 1000 && row.issue.associatedObjects.size() < 1000) {
            values.push_back(row.issue);
        }
    }
    // The table was taken once, above, so the row with the current time has the same value in
    // every document compared here.
    const std::string first = written(shared(values));
    EXPECT_EQ(written(shared(values)), first);  // other objects, same values
    // Reading and writing again must lead to the same bytes, so a log does not drift in form when
    // it is loaded and saved over and over.
    EXPECT_EQ(written(shared(readBack(first))), first);
    // Pins the exact layout, member order and line breaks included. A change to the writer that
    // alters them fails here even if the reader still understands the result.
    EXPECT_EQ(written(shared({full("Pump P-101 runs dry")})), kSmallLog);
}

// --- bad documents ----------------------------------------------------------------

std::string edited(std::string document, const std::string& from, const std::string& to) {
    // Finds the first match only. In a document with several issues, an edit of a member that they
    // all have therefore changes the first issue and leaves the others as they were.
    const auto place = document.find(from);
    if (place == std::string::npos) {
        // Reports an edit that no longer matches the document. Without it the unedited, valid
        // document would be returned, and the test would fail further on with a misleading reason,
        // or not at all where a good document is expected.
        ADD_FAILURE() << "not in the document: " << from;
        return document;
    }
    return document.replace(place, from.size(), to);
}

struct BadDocument {
    // Labels the row in the trace of a failing test.
    const char* name;
    std::string document;
    // The path of the faulty place, such as /issues/0/text. Where it is empty, expectRefused()
    // does not check the place, only the message.
    std::string pointer;
    std::string what;  // a part of the message
};

// Each row is kSmallLog with a small fault put in, or a short document of its own. As kSmallLog is
// valid and has one category, one issue and one object, the paths end in index 0 unless the edit
// adds an entry, and category index 1 is already out of range.
std::vector<BadDocument> badDocuments() {
    const std::string& log = kSmallLog;
    // Starts from the untouched log for every row, so the faults do not add up. A row that needs
    // two edits wraps the result in edited() again.
    const auto change = [](const std::string& from, const std::string& to) {
        return edited(kSmallLog, from, to);
    };
    // Whole members as the log writes them, kept in variables so that a row can take one out,
    // replace its value or give it twice. The comma is not part of them: a row that removes a
    // member must remove a comma with it, or the fault would be in the syntax instead.
    const std::string message = R"("messageGuid":"{00000008-0000-0000-0000-000000000000}")";
    const std::string object = R"("object":"{00000006-0000-0000-0000-000000000000}")";
    const std::string action = R"("action":"{00000002-0000-0000-0000-000000000000}")";
    const std::string remainder = R"("remainder":"ab00000000000000000000000000000000000000")";
    // The edits keep the JSON itself valid unless the row is about syntax, so the reader gets as
    // far as the rule under test. The remainder shows the counting: it has 40 digits for 20 bytes,
    // and turning its leading "ab00" into "ab0", "ab", "ab000" or "ab0000" makes 39, 38, 41 or 42
    // digits, all refused.
    return {
        {"not JSON", "issue log", "", "not JSON"},
        {"empty", "", "", "not JSON"},
        {"trailing garbage", log + "x", "", "not JSON"},
        {"an array", "[]", "", "must be an object"},
        {"another format", change("KyrIssue issue log", "Other log"), "/format", "must be"},
        {"no format", change("\"format\": \"KyrIssue issue log\",\n", ""), "", "\"format\""},
        {"version 2", change("\"version\": 1", "\"version\": 2"), "/version", "version 1"},
        {"version as text", change("\"version\": 1", "\"version\": \"1\""), "/version", "1"},
        {"version 1.0", change("\"version\": 1", "\"version\": 1.0"), "/version", "1"},
        {"no version", change(",\n\"version\": 1", ""), "", "\"version\""},
        {"no categories", change("\"categories\"", "\"kategories\""), "", "\"categories\""},
        {"categories an object",
         edited(change("\"categories\": [", "\"categories\": {\"a\":["), "\n],\n\"format\"",
                "\n]},\n\"format\""),
         "/categories", "must be an array"},
        {"a category a number", change("[\n{\"action\"", "[\n5,{\"action\""), "/categories/0",
         "must be an object"},
        {"a category without its action", change(action + ",", ""), "/categories/0", "\"action\""},
        {"a bad Guid in a category", change("{00000001-0000", "{00000001-000"),
         "/categories/0/systemType", "not a Guid"},
        {"a Guid as a number", change(action, "\"action\":2"), "/categories/0/action", "Guid"},
        {"no type", change(",\"type\":\"Warning\"", ""), "/categories/0", "\"type\""},
        {"an unknown type name", change("\"Warning\"", "\"Fatal\""), "/categories/0/type",
         "not a type name"},
        {"a type name in lower case", change("\"Warning\"", "\"warning\""), "/categories/0/type",
         "not a type name"},
        {"a fractional type", change("\"Warning\"", "2.5"), "/categories/0/type", "integer"},
        {"a type too large", change("\"Warning\"", "2147483648"), "/categories/0/type", "integer"},
        {"a type a boolean", change("\"Warning\"", "true"), "/categories/0/type", "type name"},
        {"no issues", change("\"issues\"", "\"isues\""), "", "\"issues\""},
        {"issues a text", change("\"issues\": [", "\"issues\": \"\", \"x\": ["), "/issues",
         "must be an array"},
        {"issues twice", change("\"version\"", "\"issues\": [],\n\"version\""), "/issues", "twice"},
        {"an issue a number", change("\"issues\": [\n", "\"issues\": [\n1,"), "/issues/0",
         "must be an object"},
        {"no category", change("\"category\":0,", ""), "/issues/0", "\"category\""},
        {"a category index out of range", change("\"category\":0,", "\"category\":1,"),
         "/issues/0/category", "not the index"},
        {"a negative category index", change("\"category\":0,", "\"category\":-1,"),
         "/issues/0/category", "index"},
        {"a category index beyond 64 bits",
         change("\"category\":0,", "\"category\":18446744073709551616,"), "/issues/0/category",
         "index"},
        {"a category index as text", change("\"category\":0,", "\"category\":\"0\","),
         "/issues/0/category", "index"},
        {"no extraFlag", change("\"extraFlag\":false,", ""), "/issues/0", "\"extraFlag\""},
        {"extraFlag a number", change("\"extraFlag\":false", "\"extraFlag\":0"),
         "/issues/0/extraFlag", "true or false"},
        {"no isRead", change("\"isRead\":true,", ""), "/issues/0", "\"isRead\""},
        {"isRead a text", change("\"isRead\":true", "\"isRead\":\"true\""), "/issues/0/isRead",
         "true or false"},
        {"no message Guid", change(message + ",", ""), "/issues/0", "\"messageGuid\""},
        {"a message Guid with a bad digit",
         change("{00000008-0000-0000-0000-000000000000}", "{00000008-0000-0000-0000-00000000000G}"),
         "/issues/0/messageGuid", "not a Guid"},
        {"a message Guid with one brace",
         change("{00000008-0000-0000-0000-000000000000}", "{00000008-0000-0000-0000-000000000000"),
         "/issues/0/messageGuid", "not a Guid"},
        {"no objects", change("\"objects\":[{" + object + "," + remainder + "}],", ""), "/issues/0",
         "\"objects\""},
        {"objects an object",
         change("\"objects\":[{" + object + "," + remainder + "}]", "\"objects\":{}"),
         "/issues/0/objects", "must be an array"},
        {"an object a text", change("\"objects\":[{", "\"objects\":[\"x\",{"),
         "/issues/0/objects/0", "must be an object"},
        {"an object without its Guid", change(object + ",", ""), "/issues/0/objects/0",
         "\"object\""},
        {"an object's bad Guid", change("{00000006-0000-0000-0000-000000000000}", "{6}"),
         "/issues/0/objects/0/object", "not a Guid"},
        // The identifier holds exactly 20 further bytes: a remainder of any
        // other length is refused, never cut or padded.
        {"a remainder a digit short", change("\"remainder\":\"ab00", "\"remainder\":\"ab0"),
         "/issues/0/objects/0/remainder", "40 hexadecimal digits"},
        {"a remainder a byte short", change("\"remainder\":\"ab00", "\"remainder\":\"ab"),
         "/issues/0/objects/0/remainder", "40 hexadecimal digits"},
        {"a remainder a digit long", change("\"remainder\":\"ab00", "\"remainder\":\"ab000"),
         "/issues/0/objects/0/remainder", "40 hexadecimal digits"},
        {"a remainder a byte long", change("\"remainder\":\"ab00", "\"remainder\":\"ab0000"),
         "/issues/0/objects/0/remainder", "40 hexadecimal digits"},
        {"a remainder of 21 bytes ending in zeros",
         change(remainder, R"("remainder":"00ab000000000000000000000000000000000000ff")"),
         "/issues/0/objects/0/remainder", "40 hexadecimal digits"},
        {"an empty remainder", change(remainder, R"("remainder":"")"),
         "/issues/0/objects/0/remainder", "40 hexadecimal digits"},
        {"a remainder with a bad digit", change("\"remainder\":\"ab00", "\"remainder\":\"ag00"),
         "/issues/0/objects/0/remainder", "40 hexadecimal digits"},
        {"a remainder with a sign", change("\"remainder\":\"ab00", "\"remainder\":\"+b00"),
         "/issues/0/objects/0/remainder", "40 hexadecimal digits"},
        {"a remainder a number", change(remainder, "\"remainder\":0"),
         "/issues/0/objects/0/remainder", "string"},
        {"no priority", change("\"priority\":7,", ""), "/issues/0", "\"priority\""},
        {"a priority above 32 bits", change("\"priority\":7", "\"priority\":2147483648"),
         "/issues/0/priority", "integer from -2147483648 to 2147483647"},
        {"a priority below 32 bits", change("\"priority\":7", "\"priority\":-2147483649"),
         "/issues/0/priority", "integer"},
        {"a fractional priority", change("\"priority\":7", "\"priority\":7.5"),
         "/issues/0/priority", "integer"},
        {"a priority as text", change("\"priority\":7", "\"priority\":\"7\""), "/issues/0/priority",
         "integer"},
        {"no text", change("\"text\":\"Pump P-101 runs dry\",", ""), "/issues/0", "\"text\""},
        {"a text a number", change("\"Pump P-101 runs dry\"", "5"), "/issues/0/text", "string"},
        {"a text of odd hex", change("\"Pump P-101 runs dry\"", "{\"hex\":\"abc\"}"),
         "/issues/0/text/hex", "hexadecimal"},
        {"a text of bad hex", change("\"Pump P-101 runs dry\"", "{\"hex\":\"zz\"}"),
         "/issues/0/text/hex", "hexadecimal"},
        {"a text object without hex", change("\"Pump P-101 runs dry\"", "{}"), "/issues/0/text",
         "\"hex\""},
        {"no time stamp", change(",\"timeStamp\":46000.5", ""), "/issues/0", "\"timeStamp\""},
        {"a time stamp as a date", change("46000.5", "\"2026-12-24\""), "/issues/0/timeStamp",
         "16 hexadecimal digits"},
        {"a time stamp a boolean", change("46000.5", "true"), "/issues/0/timeStamp", "number"},
        {"a number beyond a double", change("46000.5", "1e400"), "", "not JSON"},
        {"a fault in the second issue", change("46000.5}\n]", "46000.5},\n{\"category\":0}\n]"),
         "/issues/1", "\"objects\""},
        {"invalid UTF-8 in a string", change("Pump", "P\xFFmp"), "", "not JSON"},
        {"a lone surrogate escape", change("Pump", "P\\ud800mp"), "", "not JSON"},
        // A member given twice, wherever: which of the two counts is anybody's
        // guess.
        {"a member twice in an issue", change("\"category\":0,", "\"category\":0,\"category\":0,"),
         "/issues/0/category", "twice"},
        {"a member twice in an object entry", change(object, object + "," + object),
         "/issues/0/objects/0/object", "twice"},
        {"a member twice in a category", change(action, action + "," + action),
         "/categories/0/action", "twice"},
        {"the hex of a text twice",
         change("\"Pump P-101 runs dry\"", "{\"hex\":\"41\",\"hex\":\"42\"}"), "/issues/0/text/hex",
         "twice"},
        {"an unknown member twice in an issue",
         change("\"category\":0,", "\"category\":0,\"note\":[1],\"note\":{},"), "/issues/0/note",
         "twice"},
        {"a member twice inside an unknown one",
         change("\"format\"", "\"comment\": [{\"a\":1,\"b\":{\"c\":1,\"c\":2}}],\n\"format\""),
         "/comment/0/b/c", "twice"},
        {"an unknown member twice at the top",
         change("\"format\"", "\"x\": 1,\n\"x\": 2,\n\"format\""), "/x", "twice"},
    };
}

// Demands that reading fails with an IssueLogError whose text names the place and contains `what`.
// Another type of exception is not caught here and fails the test by itself.
void expectRefused(const std::string& document, const std::string& pointer,
                   const std::string& what) {
    try {
        const auto read = readBack(document);
        // Reached only if the document was taken. The count tells whether the reader skipped the
        // faulty issue or took it in.
        ADD_FAILURE() << "read " << read.size() << " issues";
    } catch (const IssueLogError& error) {
        const std::string message = error.what();
        if (!pointer.empty()) {
            // The closing quote and the colon are part of the search, so the place must match to
            // its end: "/issues/0" is not satisfied by a message about "/issues/0/text".
            EXPECT_NE(message.find("at \"" + pointer + "\":"), std::string::npos) << message;
        }
        EXPECT_NE(message.find(what), std::string::npos) << message;
    }
}

TEST(IssueLogTest, ABadDocumentIsRefusedWithItsPlaceNamed) {
    for (const BadDocument& row : badDocuments()) {
        SCOPED_TRACE(row.name);
        expectRefused(row.document, row.pointer, row.what);
    }
}

// A row for what a program reads from the error, as opposed to the words that BadDocument checks.
// Here the pointer is always compared, and an empty one means that the error must name no place.
struct ErrorKind {
    const char* name;
    std::string document;
    IssueLogError::Kind kind;
    std::string pointer;
    // Left at 0 by the rows below, so the test demands that errors of these kinds report no
    // version.
    int version = 0;
};

// The versions have a table of their own, below, that every reader reads.
TEST(IssueLogTest, AnErrorSaysItsKindPlaceAndVersion) {
    using Kind = IssueLogError::Kind;
    const auto change = [](const std::string& from, const std::string& to) {
        return edited(kSmallLog, from, to);
    };
    // The kinds part along these lines: Syntax for text that is not JSON, Format for a document of
    // the wrong shape, such as a missing member or one of the wrong type, and Value for a member
    // of the right type with content that cannot be used.
    const std::vector<ErrorKind> cases = {
        {"not JSON", "issue log", Kind::Syntax, ""},
        {"truncated", kSmallLog.substr(0, kSmallLog.find("runs dry")), Kind::Syntax,
         "/issues/0/text"},
        {"another format", change("KyrIssue issue log", "Other log"), Kind::Format, "/format"},
        {"a missing member", change("\"isRead\":true,", ""), Kind::Format, "/issues/0"},
        {"a member of the wrong type", change("\"isRead\":true", "\"isRead\":1"), Kind::Format,
         "/issues/0/isRead"},
        {"too deep", "{\"x\":" + std::string(70, '[') + std::string(70, ']') + "}", Kind::Format,
         "/x" +
             [] {
                 std::string pointer;
                 // The document is level 1 and the first bracket, at /x, is level 2, so the
                 // bracket at /x followed by 63 times /0 is level 65. That is the first one too
                 // deep, and the error names it although 70 brackets were opened.
                 for (int i = 0; i < 63; ++i) {
                     pointer += "/0";
                 }
                 return pointer;
             }()},
        {"a bad Guid", change("{00000008-0000", "{0000000X-0000"), Kind::Value,
         "/issues/0/messageGuid"},
        {"a number too large", change("\"priority\":7", "\"priority\":2147483648"), Kind::Value,
         "/issues/0/priority"},
        {"an index out of range", change("\"category\":0,", "\"category\":1,"), Kind::Value,
         "/issues/0/category"},
        {"an unknown type name", change("\"Warning\"", "\"Fatal\""), Kind::Value,
         "/categories/0/type"},
        {"a member given twice", change("\"isRead\":true", "\"isRead\":true,\"isRead\":true"),
         Kind::Value, "/issues/0/isRead"},
    };
    for (const ErrorKind& row : cases) {
        SCOPED_TRACE(row.name);
        try {
            (void)readBack(row.document);
            ADD_FAILURE() << "read";
        } catch (const IssueLogError& error) {
            EXPECT_EQ(error.kind(), row.kind) << error.what();
            EXPECT_EQ(error.pointer(), row.pointer) << error.what();
            EXPECT_EQ(error.version(), row.version);
            // Nothing in the system failed and no file was involved, so both the system's code and
            // the path must stay empty. A caller can rely on that to tell a bad document from a
            // failed read.
            EXPECT_FALSE(error.code());
            EXPECT_TRUE(error.path().empty());
        }
    }
}

TEST(IssueLogTest, AFailedStreamIsTheSystemsError) {
    std::istringstream in(kSmallLog);
    // The stream still holds a good log. Its state alone must make the read fail, and as a System
    // error, not as a document that is not JSON.
    in.setstate(std::ios::badbit);
    try {
        (void)kyr::log::issue::readIssueLog(in);
        ADD_FAILURE() << "read";
    } catch (const IssueLogError& error) {
        EXPECT_EQ(error.kind(), IssueLogError::Kind::System);
        EXPECT_EQ(error.code(), std::io_errc::stream);
    }
    std::ostringstream out;
    out.setstate(std::ios::badbit);
    try {
        // The issue itself can be written, so the stream is the only possible reason for the
        // error.
        kyr::log::issue::writeIssueLog(out, shared({full("a")}));
        ADD_FAILURE() << "written";
    } catch (const IssueLogError& error) {
        EXPECT_EQ(error.kind(), IssueLogError::Kind::System);
        EXPECT_EQ(error.code(), std::io_errc::stream);
    }
}

// A hostile document costs what it takes to read it and gives a short error,
// however deep or long it is.
TEST(IssueLogTest, AHostileDocumentIsRefusedWithAShortText) {
    // The most bytes that a message may have. The inputs below run to a megabyte and more, so a
    // message that quoted a name or a value in full would break this limit many times over.
    constexpr std::size_t kShort = 1200;
    const std::string longName(1 << 20, 'k');
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"20 MB of brackets", std::string(20 << 20, '[')},
        {"20 MB of braces", "{" +
                                [] {
                                    std::string nest;
                                    // An object needs a member name ahead of each nested object,
                                    // so this nest cannot be made by repeating one character. Its
                                    // 100 000 levels are far beyond the 64 that are read, and a
                                    // reader that called itself for each level could run out of
                                    // stack.
                                    for (int i = 0; i < 100000; ++i) {
                                        nest += "\"a\":{";
                                    }
                                    return nest;
                                }()},
        {"deep inside an unknown member", "{\"comment\":" + std::string(1 << 20, '[')},
        {"deep inside an issue",
         edited(kSmallLog, "\"category\":0,",
                "\"category\":0,\"note\":" + std::string(100, '[') + std::string(100, ']') + ",")},
        {"a long name given twice", "{\"" + longName + "\":1,\"" + longName + "\":2}"},
        {"a long string cut short", "{\"format\":\"" + longName},
        {"a long bad Guid", edited(kSmallLog, "{00000008-0000-0000-0000-000000000000}", longName)},
    };
    for (const auto& [name, document] : cases) {
        SCOPED_TRACE(name);
        try {
            (void)readBack(document);
            ADD_FAILURE() << "read";
        } catch (const IssueLogError& error) {
            // Only the length counts here. Which kind of error a document gives is left to the
            // other tests, as these inputs break different rules.
            EXPECT_LE(std::string(error.what()).size(), kShort) << error.what();
        }
    }
    // The pointer itself stays whole, for a program to follow.
    try {
        (void)readBack("{\"" + longName + "\":1,\"" + longName + "\":2}");
    } catch (const IssueLogError& error) {
        // The pointer has 1 048 577 characters, the slash and the name, while the message for the
        // same error keeps to 1200 bytes. Shortening belongs to the message alone.
        EXPECT_EQ(error.pointer(), "/" + longName);
    }
}

TEST(IssueLogTest, SixtyFourLevelsAreRead) {
    // The document is the first level, "comment" holds the other 63.
    const std::string document =
        edited(kSmallLog, "\"format\"",
               "\"comment\": " + std::string(63, '[') + std::string(63, ']') + ",\n\"format\"");
    // One more bracket would be level 65, which the row "too deep" above has refused, so the two
    // tests fix the limit at exactly 64.
    EXPECT_EQ(readBack(document).size(), 1u);
}

TEST(IssueLogTest, EveryTruncationIsRefused) {
    // Every prefix lacks at least the closing brace of the document.
    for (std::size_t length = 0; length + 1 < kSmallLog.size(); ++length) {
        SCOPED_TRACE(length);
        expectRefused(kSmallLog.substr(0, length), "", "not JSON");
    }
    // Where it stopped is named too.
    const std::size_t inText = kSmallLog.find("runs dry");
    // Cut inside the string, the place is the member whose value was being read. Cut ahead of a
    // member name, as below, it is the object that was still open.
    expectRefused(kSmallLog.substr(0, inText), "/issues/0/text", "not JSON");
    const std::size_t inObject = kSmallLog.find("\"remainder\"");
    expectRefused(kSmallLog.substr(0, inObject), "/issues/0/objects/0", "not JSON");
}

TEST(IssueLogTest, UnknownMembersAndAnotherMemberOrderAreRead) {
    std::string document =
        edited(kSmallLog, "\"format\"", "\"comment\": {\"x\": [1]},\n\"format\"");
    // Each edit works on the result of the one before, so the document ends up with an unknown
    // member at the top, in the issue, in the category and in the object entry.
    document = edited(document, "{\"category\":0,", "{\"category\":0,\"note\":null,");
    document = edited(document, "{\"action\"", "{\"colour\":\"red\",\"action\"");
    document = edited(document, "\"object\":", "\"flags\":3,\"object\":");
    // The issues ahead of the categories.
    const std::size_t categories = document.find("\"categories\"");
    const std::size_t format = document.find("\"comment\"");
    // The cut runs up to the next member's name, so the piece takes its trailing comma and line
    // break along. It can then be put ahead of "version" with no comma to mend.
    const std::string categoriesPart = document.substr(categories, format - categories);
    document.erase(categories, format - categories);
    document = edited(document, "\"version\"", categoriesPart + "\"version\"");

    const auto read = readBack(document);
    ASSERT_EQ(read.size(), 1u);
    // The unknown members must leave no trace, and the category index, read before there was any
    // category to look it up in, must still lead to the right one.
    expectIdentical(read[0], full("Pump P-101 runs dry"));
}

TEST(IssueLogTest, AnIssueThatCannotBeWrittenIsRefusedBeforeAnythingIsWritten) {
    IssueInstance noCategory = full("x");
    noCategory.category.reset();
    // The two ways in which an issue cannot be written: an empty pointer, and an issue without a
    // category. Both stand at index 1 behind a good issue, so a writer that checked each issue
    // only when it came to it would already have put out the first.
    for (const Issues& issues : {Issues{std::make_shared<IssueInstance>(full("a")), nullptr},
                                 shared({full("a"), noCategory})}) {
        std::ostringstream out;
        try {
            kyr::log::issue::writeIssueLog(out, issues);
            ADD_FAILURE() << "written";
        } catch (const IssueLogError& error) {
            EXPECT_NE(std::string(error.what()).find("\"/issues/1\""), std::string::npos)
                << error.what();
        }
        // The whole list has to be checked before the first byte goes out, so a caller's stream is
        // not left with half a log.
        EXPECT_TRUE(out.str().empty());
    }
}

// --- files ---------------------------------------------------------------------

TEST_F(IssueLogFileTest, ASavedLogLoadsAndReplacesTheOldOne) {
    const fs::path target = folder / "issues.json";
    kyr::log::issue::saveIssueLog(target, shared({full("old")}));
    // Saves onto the file that the first call made. The log must then hold the two new issues and
    // nothing of the old one, neither added to nor mixed with it.
    kyr::log::issue::saveIssueLog(target, shared({full("new one"), full("new two")}));

    const auto read = kyr::log::issue::loadIssueLog(target);
    ASSERT_EQ(read.size(), 2u);
    expectIdentical(read[1], full("new two"));
    // One name in the folder also means that neither save left a temporary file behind.
    EXPECT_EQ(filesInFolder(), std::vector<fs::path>{"issues.json"});
}

TEST_F(IssueLogFileTest, IssuesHeldByValueAreWrittenAndSavedAsTheSameBytes) {
    std::vector<IssueInstance> values;
    // Leaves out the two very large rows, as the point here is the form of the bytes and not the
    // amount.
    for (const AwkwardIssue& row : awkwardIssues()) {
        if (row.issue.message.text.size() < 1000 && row.issue.associatedObjects.size() < 1000) {
            values.push_back(row.issue);
        }
    }
    std::ostringstream byValue;
    kyr::log::issue::writeIssueLog(byValue, values);
    // A list of values and a list of pointers are two ways into the same writer, and a caller may
    // change from one to the other without its logs changing.
    EXPECT_EQ(byValue.str(), written(shared(values)));

    kyr::log::issue::saveIssueLog(folder / "by value.json", values);
    kyr::log::issue::saveIssueLog(folder / "by pointer.json", shared(values));
    EXPECT_EQ(contents(folder / "by value.json"), contents(folder / "by pointer.json"));
    // A list of values cannot hold an empty pointer, so a missing category is the fault that is
    // left to test for this form.
    std::vector<IssueInstance> noCategory{full("a")};
    noCategory[0].category.reset();
    const std::string before = contents(folder / "by value.json");
    EXPECT_THROW(kyr::log::issue::saveIssueLog(folder / "by value.json", noCategory),
                 IssueLogError);
    // The refused save must not have touched the file, which still holds the good log from above.
    EXPECT_EQ(contents(folder / "by value.json"), before);
}

TEST_F(IssueLogFileTest, ErrorsOfFilesSayTheFileAndTheSystemsReason) {
    const fs::path missing = folder / "missing.json";
    try {
        (void)kyr::log::issue::loadIssueLog(missing);
        ADD_FAILURE() << "loaded";
    } catch (const IssueLogError& error) {
        EXPECT_EQ(error.kind(), IssueLogError::Kind::System);
        // Comparing with std::errc matches by meaning, so the check holds whatever number the
        // platform uses for the failure.
        EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory) << error.code().message();
        EXPECT_EQ(error.path(), missing);
    }
    const fs::path bad = folder / "bad.json";
    // The unnamed stream is destroyed at the end of the statement, which writes out and closes the
    // file before the load opens it.
    std::ofstream(bad, std::ios::binary) << edited(kSmallLog, "\"version\": 1", "\"version\": 3");
    try {
        (void)kyr::log::issue::loadIssueLog(bad);
        ADD_FAILURE() << "loaded";
    } catch (const IssueLogError& error) {
        EXPECT_EQ(error.kind(), IssueLogError::Kind::Version);
        EXPECT_EQ(error.version(), 3);
        EXPECT_EQ(error.path(), bad);
    }
    const fs::path target = folder / "no such folder" / "issues.json";
    try {
        kyr::log::issue::saveIssueLog(target, shared({full("a")}));
        ADD_FAILURE() << "saved";
    } catch (const IssueLogError& error) {
        EXPECT_EQ(error.kind(), IssueLogError::Kind::System);
        EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory) << error.code().message();
        // The path is the one that the caller passed in, not that of any file which the save may
        // use on the way.
        EXPECT_EQ(error.path(), target);
    }
}

// A host keeps its log where a link points, or as a file that only its user
// may read; a save changes neither.
TEST_F(IssueLogFileTest, ASaveThroughALinkReplacesTheFileItNamesAndKeepsTheMode) {
#if defined(_WIN32)
    GTEST_SKIP() << "links need a privilege on Windows, and a mode is POSIX";
#else
    fs::create_directories(folder / "real");
    const fs::path file = folder / "real" / "issues.json";
    kyr::log::issue::saveIssueLog(file, shared({full("old")}));
    // Read and write for the owner alone. A new file is commonly readable for others too, so a
    // save that put a new file in place without carrying over the mode would show.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    const fs::path link = folder / "issues.json";
    // The link's target is relative, and the system resolves it from the folder of the link. A
    // save that took it as relative to the current directory would miss the file.
    fs::create_symlink(fs::path("real") / "issues.json", link);

    kyr::log::issue::saveIssueLog(link, shared({full("new")}));
    // Replacing the name itself would turn the link into a plain file and leave the old log in
    // "real". The checks cover both sides: the link is still one with the same target, and the
    // file behind it has the new issue.
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
    EXPECT_EQ(fs::read_symlink(link), fs::path("real") / "issues.json");
    ASSERT_EQ(kyr::log::issue::loadIssueLog(file).size(), 1u);
    EXPECT_EQ(kyr::log::issue::loadIssueLog(file)[0].message.text, "new");
    EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    // Looks into the folder of the real file, where a leftover temporary file could lie unseen by
    // a check of the link's folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder / "real"), fs::directory_iterator()), 1);
#endif
}

TEST_F(IssueLogFileTest, ALogNamedAsLongAsTheSystemAllowsIsSaved) {
#if defined(_WIN32)
    GTEST_SKIP() << "a path of more than 260 characters needs a setting on Windows";
#else
    // 255 bytes, the most that common file systems take; two-byte characters
    // where the name is cut.
    std::string name;
    while (name.size() + 2 <= 250) {
        name += "\xC3\xA9";
    }
    // The loop ends at exactly 250 bytes, 125 characters of two bytes, so this changes nothing
    // with the present numbers. It would fill up with an x if the limit were odd. The five bytes
    // of the ending then make 255.
    name.resize(250, 'x');
    name += ".json";
    const fs::path target = folder / name;
    kyr::log::issue::saveIssueLog(target, shared({full("old")}));
    // The second save has an existing file to replace. A temporary name formed by adding to this
    // one would be too long for the system, so the save has to shorten what it builds on.
    kyr::log::issue::saveIssueLog(target, shared({full("new")}));
    EXPECT_EQ(kyr::log::issue::loadIssueLog(target).at(0).message.text, "new");
    EXPECT_EQ(filesInFolder(), std::vector<fs::path>{name});
#endif
}

TEST_F(IssueLogFileTest, LoadErrorsNameTheFileAndTheReason) {
    const fs::path missing = folder / "missing.json";
    try {
        (void)kyr::log::issue::loadIssueLog(missing);
        ADD_FAILURE() << "loaded";
    } catch (const IssueLogError& error) {
        const std::string message = error.what();
        EXPECT_NE(message.find("missing.json"), std::string::npos) << message;
        // The message puts its own words first and the system's reason after the colon. The reason
        // differs between platforms, so it is not compared here.
        EXPECT_NE(message.find("cannot open it: "), std::string::npos) << message;
    }
    const fs::path bad = folder / "bad.json";
    // A bare x is no JSON value, so this fault is found by the parser and not by the check of the
    // priority. Its place must be named all the same.
    std::ofstream(bad, std::ios::binary) << edited(kSmallLog, "\"priority\":7", "\"priority\":x");
    try {
        (void)kyr::log::issue::loadIssueLog(bad);
        ADD_FAILURE() << "loaded";
    } catch (const IssueLogError& error) {
        const std::string message = error.what();
        // Fixes how the file and the place stand together in one message: the file name in quotes,
        // then the pointer in quotes.
        EXPECT_NE(message.find("bad.json\" at \"/issues/0/priority\""), std::string::npos)
            << message;
    }
}

TEST_F(IssueLogFileTest, AFileOfSeveralGigabytesIsRefusedUnread) {
    const fs::path huge = folder / "huge.json";
    std::ofstream(huge, std::ios::binary) << "{";
    // 5 << 30 is 5 368 709 120 bytes, which does not fit into an int, hence the wide type. The
    // size is above 4 GiB, so one kept in 32 bits would wrap around to 1 GiB.
    fs::resize_file(huge, std::uintmax_t{5} << 30);  // sparse: takes no room on the disk
    try {
        (void)kyr::log::issue::loadIssueLog(huge);
        ADD_FAILURE() << "loaded";
    } catch (const IssueLogError& error) {
        // Asks for the message about the size. Had the content been parsed, the zeros behind the
        // brace would have given an error about JSON instead.
        EXPECT_NE(std::string(error.what()).find("more than an issue log may hold"),
                  std::string::npos)
            << error.what();
    }
}

TEST_F(IssueLogFileTest, ASaveIntoAMissingFolderFailsWithTheSystemsReason) {
    const fs::path target = folder / "no such folder" / "issues.json";
#if defined(_WIN32)
    // The system's own words: ERROR_PATH_NOT_FOUND.
    const std::string reason = std::error_code(3, std::system_category()).message();
#else
    const std::string reason = std::make_error_code(std::errc::no_such_file_or_directory).message();
#endif
    expectSaveFails(target, shared({full("a")}), reason);
    // The failed save must create nothing: neither the missing folder nor a file of its own in the
    // folder above it.
    EXPECT_TRUE(filesInFolder().empty());
}

TEST_F(IssueLogFileTest, AnIssueThatCannotBeWrittenLeavesTheLogAsItWas) {
    const fs::path target = folder / "issues.json";
    kyr::log::issue::saveIssueLog(target, shared({full("old")}));
    const std::string before = contents(target);
    // The good issue comes first, so the save has something it could write before it meets the
    // empty pointer. The old log must survive that as well.
    expectSaveFails(target, {std::make_shared<IssueInstance>(full("a")), nullptr},
                    "an empty pointer");
    EXPECT_EQ(contents(target), before);
    EXPECT_EQ(filesInFolder(), std::vector<fs::path>{"issues.json"});
}

// --- restore -------------------------------------------------------------------

TEST_F(IssueLogFileTest, ReadFlagsSurviveARestoreAndTheNextRun) {
    // The same Guid that full() gives as the action of an issue's category, so the runs started
    // and stopped below are the ones that these issues belong to.
    const kyr::Guid action = guid(2);
    const fs::path target = folder / "issues.json";
    {
        // The first run lives in a block of its own. Its storage is gone before the next one is
        // made, so the file is the only thing that carries the flags over.
        kyr::log::issue::Storage session;
        session.actionStart({action, {}, false});
        for (const char* text : {"stays read", "stays unread", "goes away"}) {
            IssueInstance reported = full(text);
            // full() makes issues that are read. Reported ones have to start unread here, so that
            // the flags in the log come from updateIssuesReadState() alone.
            reported.isRead = false;
            session.addIssue(reported);
        }
        session.actionStop(action);
        std::vector<std::shared_ptr<IssueInstance>> read;
        for (const auto& stored : session.getAllIssues()) {
            // Picks the other two, "stays read" and "goes away", to be marked as read before the
            // log is saved.
            if (stored->message.text != "stays unread") {
                read.push_back(stored);
            }
        }
        session.updateIssuesReadState(read, true);
        kyr::log::issue::saveIssueLog(target, session.getAllIssues());
    }

    kyr::log::issue::Storage next;
    // The restore has to come before the action starts, so that the run finds the old issues in
    // place and can match its reports against them.
    next.restoreIssues(kyr::log::issue::loadIssueLog(target));
    ASSERT_EQ(next.getAllIssues().size(), 3u);
    next.actionStart({action, {}, false});
    for (const char* text : {"stays read", "stays unread"}) {
        IssueInstance reported = full(text);
        reported.isRead = false;
        // Gives the repeated report a time of its own. The checks at the end can then tell whether
        // the restored issue was kept or the new one took its place.
        reported.timeStamp.vSetNow();
        next.addIssue(reported);
    }
    // Ends the run. "goes away" was restored but not reported again, and the three issues come
    // down to two.
    next.actionStop(action);

    const auto all = next.getAllIssues();
    ASSERT_EQ(all.size(), 2u);
    for (const auto& stored : all) {
        SCOPED_TRACE(stored->message.text);
        // Both issues were reported as unread in this run, so the flag of "stays read" can only
        // come from the log.
        EXPECT_EQ(stored->isRead, stored->message.text == "stays read");
        EXPECT_EQ(stored->timeStamp.value(), 46000.5);  // the restored issue itself
    }
}

// --- restoring as the log is read ------------------------------------------------

/// Runs a hook of the test's own on each issueAdded.
class CallbackStorageListener : public kyr::log::issue::StorageListenerInterface {
public:
    void issueAdded(const std::shared_ptr<IssueInstance>& issue, bool alreadyStored) override {
        // Calling an empty std::function throws, so a listener without a hook stays quiet.
        if (onIssueAdded) {
            onIssueAdded(issue, alreadyStored);
        }
    }
    void issuesRemoved(const std::vector<std::shared_ptr<IssueInstance>>&) override {}
    void issuesReadStateUpdated(const std::vector<std::shared_ptr<IssueInstance>>&, bool) override {
    }

    // Runs inside the storage's announcement, on the thread that restores. The tests use it to
    // call back into the storage, to throw, and to cut the file short, so an exception from it
    // goes straight back into the storage.
    std::function<void(const std::shared_ptr<IssueInstance>&, bool)> onIssueAdded;
};

/// A storage as a host holds it when it restores: some of the log's issues
/// stored already, with other read flags, and a listener of its own.
struct RestoreSide {
    // The names say how the flags in the storage and in the log differ: the first is to become
    // read by a restore, the second must stay read although the log has it as unread.
    static constexpr const char* kMarked = "stored unread, read in the log";
    static constexpr const char* kKept = "stored read, unread in the log";

    explicit RestoreSide(bool prefilled) {
        if (prefilled) {
            // Reported by a run of their action, as a first check would.
            storage.actionStart({guid(2), {}, false});
            for (const char* text : {kMarked, kKept, "not in the log"}) {
                IssueInstance value = full(text);
                // Makes a string of one side, so that the characters are compared. Two plain
                // pointers would be compared by address.
                value.isRead = text == std::string(kKept);
                storage.addIssue(value);
            }
            storage.actionStop(guid(2));
        }
        // Registered after the storage was filled, so the recorded events come from the restore
        // alone. The tests that expect no events depend on this order.
        EXPECT_TRUE(storage.registerListener(listener));
    }

    /// The stored issues as values, read flags and time stamps included.
    std::vector<IssueInstance> content() {
        std::vector<IssueInstance> values;
        for (const auto& stored : storage.getAllIssues()) {
            // Copies the issues, so a snapshot taken before a restore does not change along with
            // the stored ones when their flags do.
            values.push_back(*stored);
        }
        return values;
    }

    kyr::log::issue::Storage storage;
    std::shared_ptr<RecordingStorageListener> listener =
        std::make_shared<RecordingStorageListener>();
};

/// The log that restores into a RestoreSide: new issues, read and unread, one
/// given twice, and the stored ones with other flags.
std::vector<IssueInstance> logToRestore() {
    std::vector<IssueInstance> values;
    // Into a prefilled RestoreSide these five give 2 stored ("new and read", "new and unread"), 1
    // marked read (kMarked) and 2 unchanged: kKept, which is read already, and the second "new and
    // read", which does not take the flag back from the first.
    for (const auto& [text, isRead] :
         std::vector<std::pair<std::string, bool>>{{"new and read", true},
                                                   {RestoreSide::kMarked, true},
                                                   {"new and unread", false},
                                                   {RestoreSide::kKept, false},
                                                   {"new and read", false}}) {
        IssueInstance value = full(text);
        value.isRead = isRead;
        // Differs from the 46000.5 that full() sets, so a comparison of time stamps shows whether
        // an issue came from the log or was in the storage before.
        value.timeStamp = kyr::datetime::DateTime(47000.25);
        values.push_back(std::move(value));
    }
    // Another category, so that the log has two.
    Category other = *values[2].category;
    other.type = Category::Type::Error;
    // Only the third issue moves to the new category. The last one keeps index 0, which the edits
    // of the last issue in the tests below look for.
    values[2].category = kyr::log::issue::makeSharedCategory(other);
    return values;
}

void expectSameAnnouncements(const std::vector<StorageEvent>& actual,
                             const std::vector<StorageEvent>& expected) {
    // Stops on a different number of events, as the loop reads both lists with one index. The
    // order of the events counts as well as their content.
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(actual[i].kind, expected[i].kind);
        EXPECT_EQ(actual[i].flag, expected[i].flag);
        ASSERT_EQ(actual[i].issues.size(), expected[i].issues.size());
        for (std::size_t j = 0; j < actual[i].issues.size(); ++j) {
            // Compares what the pointers lead to: the two lists come from two storages, which hold
            // separate objects for the same issue.
            expectIdentical(*actual[i].issues[j], *expected[i].issues[j]);
        }
    }
}

/// The error of `call`, which must throw one.
template <class Call>
std::optional<IssueLogError> errorOf(Call call) {
    try {
        call();
    } catch (const IssueLogError& error) {
        // Hands back a copy, so that a test can lay the errors of several readers side by side.
        // Exceptions of other types are not caught and go on to the test.
        return error;
    }
    return std::nullopt;
}

// Takes loadIssueLog() followed by Storage::restoreIssues() as the measure and holds
// restoreIssueLog() to it: the same counts, the same content and the same announcements in the
// same order.
TEST_F(IssueLogFileTest, RestoringAsTheLogIsReadGivesWhatLoadingThenRestoringGives) {
    const fs::path target = folder / "issues.json";
    // The writer's member order, and another one: the issues ahead of the
    // categories, and members that version 1 does not know.
    std::string reordered = written(shared(logToRestore()));
    {
        const std::size_t categories = reordered.find("\"categories\"");
        const std::size_t format = reordered.find("\"format\"");
        std::string part = reordered.substr(categories, format - categories);
        reordered.erase(categories, format - categories);
        // The categories now follow the issues, with an unknown member between them and "version".
        // A restore that works while it reads has to cope with indexes that it cannot look up yet.
        reordered = edited(reordered, "\"version\"", part + "\"note\": [{}],\n\"version\"");
    }
    // A listener that calls back: the first addition takes out the stored
    // issue that the log has marked read, which is then not announced as read.
    const auto callingBack = [](RestoreSide& side) {
        auto taker = std::make_shared<CallbackStorageListener>();
        taker->onIssueAdded = [&side, done = false](const auto&, bool) mutable {
            // std::exchange returns the old value, so the body runs for the first addition alone.
            // Later additions find `done` set.
            if (!std::exchange(done, true)) {
                // Calls into the storage while that is still announcing an addition, so the
                // restore must cope with its content changing under it. The issue is found by its
                // value, not by a pointer.
                side.storage.removeIssueInstances({full(RestoreSide::kMarked)});
            }
        };
        EXPECT_TRUE(side.storage.registerListener(taker));
        return taker;
    };
    struct Row {
        const char* name;
        std::string document;
        bool prefilled;
        bool callsBack;
    };
    const std::string inOrder = written(shared(logToRestore()));
    // Members that version 1 does not know inside every object, and forms that
    // another writer may choose: capital hexadecimal digits, an integer time
    // stamp, a text given as bytes.
    std::string otherForms = inOrder;
    // Each pair changes the first match, hence one category, one issue and one object entry. The
    // time stamp loses its fraction, which does no harm, because both storages are compared after
    // reading this same document.
    for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
             {"{\"category\":", "{\"later\":{\"x\":[1,null,{}]},\"category\":"},
             {"{\"action\":", "{\"later\":false,\"action\":"},
             {"{\"object\":", "{\"later\":\"\",\"object\":"},
             {"\"remainder\":\"ab", "\"remainder\":\"AB"},
             {"\"timeStamp\":47000.25", "\"timeStamp\":47000"},
             {"\"text\":\"new and unread\"",
              "\"text\":{\"later\":1,\"hex\":\"6E657720616E6420756E72656164\"}"}}) {
        otherForms = edited(otherForms, from, to);
    }
    std::vector<IssueInstance> awkward;
    for (const AwkwardIssue& row : awkwardIssues()) {
        awkward.push_back(row.issue);
    }
    // Every row runs twice from the same start, once for each way of restoring. `prefilled`
    // decides whether issues are there to be marked or kept, `callsBack` whether a listener
    // changes the storage on the way.
    const std::vector<Row> rows = {
        {"into an empty storage", inOrder, false, false},
        {"other forms and unknown members in every object", otherForms, true, false},
        {"every awkward field", written(shared(awkward)), false, false},
        {"into a storage that holds some", inOrder, true, false},
        {"the categories last", reordered, true, false},
        {"a listener that calls back", inOrder, true, true},
        {"an empty log", written({}), true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        {
            // The block ends the stream's life, which writes out and closes the file before it is
            // read. Truncating matters, because a shorter document would otherwise keep the tail
            // of the row before.
            std::ofstream out(target, std::ios::binary | std::ios::trunc);
            out << row.document;
        }
        RestoreSide loaded(row.prefilled);
        RestoreSide restored(row.prefilled);
        // Holds the listener that calls back until the end of the row, so that it lives through
        // the restore and the comparison.
        std::shared_ptr<kyr::log::issue::StorageListenerInterface> keepLoaded;
        std::shared_ptr<kyr::log::issue::StorageListenerInterface> keepRestored;
        if (row.callsBack) {
            keepLoaded = callingBack(loaded);
            keepRestored = callingBack(restored);
        }

        const kyr::log::issue::RestoreResult expected =
            loaded.storage.restoreIssues(kyr::log::issue::loadIssueLog(target));
        const kyr::log::issue::RestoreResult actual =
            kyr::log::issue::restoreIssueLog(target, restored.storage);

        EXPECT_EQ(actual.stored, expected.stored);
        EXPECT_EQ(actual.markedRead, expected.markedRead);
        EXPECT_EQ(actual.unchanged, expected.unchanged);
        EXPECT_EQ(actual.skipped, expected.skipped);
        const auto want = loaded.content();
        const auto got = restored.content();
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            expectIdentical(got[i], want[i]);
        }
        // Also covers what a listener sees on the way. Two storages could end up equal and still
        // have announced their changes differently.
        expectSameAnnouncements(restored.listener->events(), loaded.listener->events());
    }
    // The rows are worth something only if they restore, mark and keep.
    RestoreSide side(true);
    saveIssueLog(target, logToRestore());
    const auto result = kyr::log::issue::restoreIssueLog(target, side.storage);
    // Traced through logToRestore(): two new issues, one stored issue marked as read, and two left
    // alone. The repeated issue counts as unchanged and not as stored.
    EXPECT_EQ(result.stored, 2u);
    EXPECT_EQ(result.markedRead, 1u);
    EXPECT_EQ(result.unchanged, 2u);
    // The change of read flags is announced after the additions, in an event that comes last.
    EXPECT_EQ(side.listener->events().back().kind, StorageEvent::Kind::IssuesReadStateUpdated);
}

TEST_F(IssueLogFileTest, ABadLogChangesNothingAndFailsAsLoadingFails) {
    const fs::path target = folder / "issues.json";
    const std::string good = written(shared(logToRestore()));
    std::vector<std::pair<std::string, std::string>> documents;
    // Covers each cut from the empty file up to the one that lacks the closing brace. Many of them
    // end after complete issues, which a restore must not have stored by then.
    for (std::size_t length = 0; length + 1 < good.size(); ++length) {
        documents.emplace_back("cut at " + std::to_string(length), good.substr(0, length));
    }
    for (const BadDocument& row : badDocuments()) {
        documents.emplace_back(row.name, row.document);
    }
    // Faults that a reader finds only after the good issues ahead of them.
    const std::size_t last = good.rfind("{\"category\":");
    // Searches from the start of the last issue, so the members of the same name in the earlier
    // ones stay as they are. A text that is not found makes replace() throw std::out_of_range, so
    // an outdated edit cannot pass unnoticed.
    const auto inLast = [&](const std::string& from, const std::string& to) {
        std::string document = good;
        document.replace(document.find(from, last), from.size(), to);
        return document;
    };
    documents.emplace_back("a bad Guid in the last issue", inLast("{00000008", "{0000000X"));
    // The log has two categories, with indexes 0 and 1, so 2 is the first index that is out of
    // range.
    documents.emplace_back("an index out of range in the last issue",
                           inLast("\"category\":0", "\"category\":2"));
    documents.emplace_back("a version 2 after the issues",
                           edited(good, "\"version\": 1", "\"version\": 2"));
    // With the categories at the end, index 9 cannot be judged when the issue is read, but only
    // after the categories are known. Even then nothing may have reached the storage.
    documents.emplace_back("the categories after the issues, an index out of range", [&] {
        std::string document = inLast("\"category\":0", "\"category\":9");
        const std::size_t categories = document.find("\"categories\"");
        const std::size_t format = document.find("\"format\"");
        std::string part = document.substr(categories, format - categories);
        document.erase(categories, format - categories);
        return edited(document, "\"version\"", part + "\"version\"");
    }());
    documents.emplace_back("the categories after the issues, a bad one in the last issue", [&] {
        std::string document = inLast("\"isRead\":false", "\"isRead\":0");
        const std::size_t categories = document.find("\"categories\"");
        const std::size_t format = document.find("\"format\"");
        std::string part = document.substr(categories, format - categories);
        document.erase(categories, format - categories);
        return edited(document, "\"version\"", part + "\"version\"");
    }());

    AssertCapture asserts;
    // One storage serves all the documents. A change made by any of them would stay and show in
    // the comparison with `before`.
    RestoreSide side(true);
    const auto before = side.content();
    for (const auto& [name, document] : documents) {
        SCOPED_TRACE(name);
        {
            std::ofstream out(target, std::ios::binary | std::ios::trunc);
            out << document;
        }
        // The error from loading is the measure for the one from restoring: text, kind, pointer
        // and version must agree, so a host can treat both calls alike.
        const auto loading = errorOf([&] { (void)kyr::log::issue::loadIssueLog(target); });
        const auto restoring =
            errorOf([&] { (void)kyr::log::issue::restoreIssueLog(target, side.storage); });
        ASSERT_TRUE(loading.has_value());
        ASSERT_TRUE(restoring.has_value()) << "restored";
        EXPECT_STREQ(restoring->what(), loading->what());
        EXPECT_EQ(restoring->kind(), loading->kind());
        EXPECT_EQ(restoring->pointer(), loading->pointer());
        EXPECT_EQ(restoring->version(), loading->version());
        EXPECT_EQ(restoring->path(), target);

        EXPECT_TRUE(side.listener->events().empty());
        const auto after = side.content();
        ASSERT_EQ(after.size(), before.size());
        for (std::size_t i = 0; i < after.size(); ++i) {
            expectIdentical(after[i], before[i]);
        }
        // Counts kMarked and "not in the log". kMarked is read in the log, so a flag taken over
        // too early would bring the number down to 1.
        EXPECT_EQ(side.storage.countIssues().unread, 2u);
    }
    // A bad document is ordinary input and has to be answered with the exception alone, not with
    // an assertion.
    EXPECT_TRUE(asserts.reports().empty());
    // A missing file too.
    const auto missing = errorOf(
        [&] { (void)kyr::log::issue::restoreIssueLog(folder / "none.json", side.storage); });
    ASSERT_TRUE(missing.has_value());
    EXPECT_EQ(missing->kind(), IssueLogError::Kind::System);
    EXPECT_EQ(side.storage.getAllIssues().size(), 3u);
}

// The format is version 1 and nothing else: every other value of "version"
// is refused by each reader, wherever the member stands, before any issue
// reaches a storage. A whole number is a Version error that says the version
// (saturated to int); anything else, a number with a fraction or an exponent
// included, is a Format error.
TEST_F(IssueLogFileTest, EveryVersionButOneIsRefusedByEachReader) {
    using Kind = IssueLogError::Kind;
    constexpr int kMax = std::numeric_limits<int>::max();
    constexpr int kMin = std::numeric_limits<int>::min();
    struct Row {
        const char* version;
        Kind kind;
        int found;  // IssueLogError::version()
    };
    // The large numbers guard the conversion: cut down to 32 bits, 4294967297 would be 1 and the
    // log would be accepted. It must be reported as the largest int instead, and the lowest 64-bit
    // number as the smallest.
    const std::vector<Row> rows = {
        {"0", Kind::Version, 0},
        {"-1", Kind::Version, -1},
        {"-3", Kind::Version, -3},
        {"2", Kind::Version, 2},
        {"99999999999", Kind::Version, kMax},
        {"4294967297", Kind::Version, kMax},            // 1 in its low 32 bits
        {"18446744073709551615", Kind::Version, kMax},  // -1 as a signed 64-bit number
        {"-9223372036854775808", Kind::Version, kMin},
        {"18446744073709551617", Kind::Format, 0},  // beyond 64 bits
        {"1.5", Kind::Format, 0},
        {"1.0", Kind::Format, 0},
        {"1e0", Kind::Format, 0},
        {"\"1\"", Kind::Format, 0},
        {"\"2\"", Kind::Format, 0},
        {"true", Kind::Format, 0},
        {"null", Kind::Format, 0},
        {"[1]", Kind::Format, 0},
        {"{\"major\":1}", Kind::Format, 0},
    };
    const fs::path target = folder / "issues.json";
    const std::string good = written(shared(logToRestore()));
    AssertCapture asserts;
    RestoreSide side(true);
    const auto before = side.content();
    for (const Row& row : rows) {
        // The second document below takes the old member out together with the comma ahead of it,
        // and puts the new one behind the opening brace. Left in, the old one would make "version"
        // a member given twice, which is another error.
        const std::string version = std::string("\"version\": ") + row.version;
        // Where the writer puts it, after the issues, and ahead of everything.
        const std::vector<std::pair<const char*, std::string>> documents = {
            {"last", edited(good, "\"version\": 1", version)},
            {"first",
             edited(edited(good, ",\n\"version\": 1", ""), "{\n", "{\n" + version + ",\n")},
        };
        for (const auto& entry : documents) {
            // Named, not bound: Clang 14's lambdas cannot capture a binding.
            const std::string& document = entry.second;
            SCOPED_TRACE(std::string(row.version) + ", " + entry.first);
            {
                std::ofstream out(target, std::ios::binary | std::ios::trunc);
                out << document;
            }
            // The same document goes through all three ways in: from a stream, from a file, and
            // from a file straight into a storage. None of them may be more lenient than the
            // others.
            const std::vector<std::pair<const char*, std::optional<IssueLogError>>> errors = {
                {"read", errorOf([&] { (void)readBack(document); })},
                {"loaded", errorOf([&] { (void)kyr::log::issue::loadIssueLog(target); })},
                {"restored",
                 errorOf([&] { (void)kyr::log::issue::restoreIssueLog(target, side.storage); })},
            };
            for (const auto& [reader, error] : errors) {
                SCOPED_TRACE(reader);
                // Ends the test if a reader took the document, as the checks below look into the
                // error.
                ASSERT_TRUE(error.has_value()) << "taken";
                EXPECT_EQ(error->kind(), row.kind) << error->what();
                EXPECT_EQ(error->pointer(), "/version") << error->what();
                EXPECT_EQ(error->version(), row.found);
                EXPECT_FALSE(error->code());
            }
            EXPECT_TRUE(side.listener->events().empty());
            const auto after = side.content();
            ASSERT_EQ(after.size(), before.size());
            for (std::size_t i = 0; i < after.size(); ++i) {
                expectIdentical(after[i], before[i]);
            }
        }
    }
    EXPECT_TRUE(asserts.reports().empty());
    // The rows are worth something only if version 1 itself is taken, from
    // either place.
    {
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        out << edited(edited(good, ",\n\"version\": 1", ""), "{\n", "{\n\"version\": 1,\n");
    }
    // All five issues are read, the repeated one included, since loading does not merge them.
    // Restoring then stores two, which also shows that the refused logs before left the storage as
    // it was.
    EXPECT_EQ(kyr::log::issue::loadIssueLog(target).size(), 5u);
    EXPECT_EQ(kyr::log::issue::restoreIssueLog(target, side.storage).stored, 2u);
}

TEST_F(IssueLogFileTest, AListenerThatThrowsStopsTheRestoreAndTheReadFlagsAreStillAnnounced) {
    const fs::path target = folder / "issues.json";
    saveIssueLog(target, logToRestore());
    RestoreSide side(true);
    // The first addition ("new and read") goes through; the log then marks a
    // stored issue read, and the second addition throws.
    auto failing = std::make_shared<CallbackStorageListener>();
    int additions = 0;
    failing->onIssueAdded = [&additions](const auto&, bool) {
        // The first addition is "new and read" and the second "new and unread", with kMarked
        // between them in the log. So at the time of the throw there is a change of flags that has
        // not been announced yet.
        if (++additions == 2) {
            throw ListenerFailure();
        }
    };
    EXPECT_TRUE(side.storage.registerListener(failing));

    // The listener's own exception must come out as it is, not wrapped in an IssueLogError, as the
    // log was not at fault.
    EXPECT_THROW((void)kyr::log::issue::restoreIssueLog(target, side.storage), ListenerFailure);

    // What was restored stays, and its flags reach the listeners.
    EXPECT_EQ(side.storage.getAllIssues().size(), 5u);
    const auto& events = side.listener->events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().kind, StorageEvent::Kind::IssuesReadStateUpdated);
    // Only kMarked had its flag changed by the restore. The new issues brought theirs along when
    // they were added.
    ASSERT_EQ(events.back().issues.size(), 1u);
    EXPECT_EQ(events.back().issues[0]->message.text, RestoreSide::kMarked);
}

// Another program writes into the log in place while it is restored: the log
// was read whole before the first issue was restored, so the restore goes on
// to the end with what it read.
TEST_F(IssueLogFileTest, ALogCutShortWhileItIsRestoredIsRestoredWhole) {
#if defined(_WIN32)
    GTEST_SKIP() << "a file that another program may resize in place is POSIX";
#endif
    const fs::path target = folder / "issues.json";
    std::vector<IssueInstance> many;
    // 2000 issues make a file far larger than the 100 bytes that will be left of it, so nearly all
    // of them are gone from the disk once the first has been restored.
    for (int i = 0; i < 2000; ++i) {
        many.push_back(full("issue " + std::to_string(i)));
    }
    saveIssueLog(target, many);
    RestoreSide side(false);
    auto cutter = std::make_shared<CallbackStorageListener>();
    cutter->onIssueAdded = [&target, done = false](const auto&, bool) mutable {
        if (!std::exchange(done, true)) {
            // Shortens the very file that is being restored, in place and during the first
            // announcement. A restore that still read from the file after this would find the rest
            // missing.
            std::filesystem::resize_file(target, 100);
        }
    };
    EXPECT_TRUE(side.storage.registerListener(cutter));

    const auto result = kyr::log::issue::restoreIssueLog(target, side.storage);

    EXPECT_EQ(result.stored, many.size());
    EXPECT_EQ(side.storage.getAllIssues().size(), many.size());
    // The announcements must be complete as well, one for each issue, and not just the content of
    // the storage.
    EXPECT_EQ(side.listener->count(StorageEvent::Kind::IssueAdded), many.size());
    // Proves that the cut did happen and that the restore did not write the file again. Without
    // this check the test would also pass if the hook had never run.
    EXPECT_EQ(fs::file_size(target), 100u);
}

}  // namespace
}  // namespace kyr::test
