// The triage in the issue log: every field of the waivers and of the baseline
// reads back as written, the same triage gives the same bytes, a reader that
// knows no triage still reads the issues, a bad triage refuses the whole log
// with its place named, and restoreIssueLog hands the log's triage to the host.

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "Support/AssertCapture.h"
#include "Support/IssueBuilders.h"

#include "IssueLogFixture.h"

#include "Application/Log/Issue/File/IssueLog.h"
#include "Application/Log/Issue/Storage/Storage.h"
#include "Application/Log/Issue/Triage/Triage.h"
#include "Core/Utilities/Guid/Guid.h"

namespace kyr::test {
namespace {

using kyr::datetime::DateTime;
using kyr::log::issue::Baseline;
using kyr::log::issue::Category;
using kyr::log::issue::IssueInstance;
using kyr::log::issue::IssueKey;
using kyr::log::issue::IssueLogContents;
using kyr::log::issue::IssueLogError;
using kyr::log::issue::Priority;
using kyr::log::issue::Triage;
using kyr::log::issue::Waiver;
using kyr::log::issue::WaiverStatus;
namespace fs = std::filesystem;
// The issues' check of the fixture, beside the waivers' and the baseline's below.
using kyr::test::expectIdentical;

// Gives the log as the exact bytes the stream writer makes, so the tests can compare two logs with
// == and cut or edit the text by position before it is read again.
std::string written(const Issues& issues, const Triage& triage) {
    std::ostringstream out;
    kyr::log::issue::writeIssueLog(out, issues, triage);
    return out.str();
}

// Reads the issues and the triage together. An IssueLogError passes through to the caller; the
// tests of bad triages rely on that and catch it themselves.
IssueLogContents contentsOf(const std::string& document) {
    std::istringstream in(document);
    return kyr::log::issue::readIssueLogContents(in);
}

// Compares one field at a time so that a failure points at the field. Times go through bits() and
// not ==, because the rows of awkwardWaivers() hold NaN, which is unequal to itself, and -0.0,
// which == takes for 0.0.
void expectIdentical(const Waiver& actual, const Waiver& expected) {
    EXPECT_TRUE(actual.key == expected.key);
    EXPECT_TRUE(actual.justification == expected.justification);
    EXPECT_TRUE(actual.author == expected.author);
    EXPECT_EQ(bits(actual.time.value()), bits(expected.time.value()));
    // An ASSERT returns from this helper alone, not from the calling test. It guards the
    // dereference below: past it both sides have an expiry or neither has one. When it fails, the
    // status and the fields after it go unchecked for this waiver.
    ASSERT_EQ(actual.expires.has_value(), expected.expires.has_value());
    if (expected.expires) {
        EXPECT_EQ(bits(actual.expires->value()), bits(expected.expires->value()));
    }
    EXPECT_EQ(actual.status, expected.status);
    EXPECT_EQ(actual.coversChanges, expected.coversChanges);
    EXPECT_TRUE(actual.waivedText == expected.waivedText);
    EXPECT_EQ(actual.waivedPriority, expected.waivedPriority);
}

// Compares waivers by index, so the order counts as well as the content. A field added to Waiver
// or Baseline is covered by the round-trip tests only once it is compared in these helpers.
void expectIdentical(const Triage& actual, const Triage& expected) {
    // Must stop the comparison on a difference, since the loop indexes both lists with one
    // counter.
    ASSERT_EQ(actual.waivers().size(), expected.waivers().size());
    for (std::size_t i = 0; i < actual.waivers().size(); ++i) {
        SCOPED_TRACE("waiver " + std::to_string(i));
        expectIdentical(actual.waivers()[i], expected.waivers()[i]);
        // The lookup must return the address of the element in this triage's own list. This checks
        // that a triage which was read can also be searched by key, and that the key leads to the
        // right row and not to another waiver with similar content.
        EXPECT_EQ(actual.waiverOf(expected.waivers()[i].key), &actual.waivers()[i]);
    }
    // Both have a baseline or both have none from here on, so the early return below needs to ask
    // only the expected side.
    ASSERT_EQ(actual.baseline().has_value(), expected.baseline().has_value());
    if (!expected.baseline()) {
        return;
    }
    const Baseline& a = *actual.baseline();
    const Baseline& e = *expected.baseline();
    EXPECT_EQ(a.id, e.id);
    EXPECT_TRUE(a.name == e.name);
    EXPECT_EQ(bits(a.time.value()), bits(e.time.value()));
    ASSERT_EQ(a.issues.size(), e.issues.size());
    for (std::size_t i = 0; i < a.issues.size(); ++i) {
        SCOPED_TRACE("baseline issue " + std::to_string(i));
        expectIdentical(a.issues[i], e.issues[i]);
    }
}

// Builds a NaN from its exact bits, so that sign and payload are known and can be compared after
// reading. The caller must pass a pattern with all exponent bits set and a fraction other than
// zero, or the result is an infinity or an ordinary number.
double nan(std::uint64_t pattern) {
    return std::bit_cast<double>(pattern);
}

/// A waiver of the key of `issue` with every field set to something other
/// than its default.
Waiver waiverOf(const IssueInstance& issue) {
    Waiver waiver;
    waiver.key = IssueKey::of(issue);
    waiver.justification = "DN 100 meets DN 80 here by design, review 42";
    waiver.author = "M. Keller";
    waiver.time = DateTime(46000.25);
    waiver.expires = DateTime(46365.0);
    // Under review and covering changes are the opposite of what a reader assumes when the members
    // are missing (accepted and false). A writer that dropped either member would therefore show
    // up as a difference after reading.
    waiver.status = WaiverStatus::UnderReview;
    waiver.coversChanges = true;
    // The text and the priority are copied from the issue at this moment, so a later change to the
    // issue leaves the waiver with the old ones.
    waiver.waivedText = issue.message.text;
    waiver.waivedPriority = issue.message.priority;
    return waiver;
}

/// Waivers that are hard to write: each differs from waiverOf() in one way,
/// and each has a key of its own.
std::vector<Waiver> awkwardWaivers() {
    std::vector<Waiver> rows;
    // Numbers the message Guids of the rows from 100 upwards, one for each call of add, which
    // keeps the keys apart although every row starts from the same issue.
    std::uint32_t next = 100;
    // The new message Guid is set before the change runs, so a change may still replace the key or
    // a part of it, as the last row does. A row that replaces the whole key has to keep it unique
    // itself, because reading refuses two waivers of one key.
    const auto add = [&rows, &next](auto change) {
        Waiver waiver = waiverOf(full("a deviation"));
        waiver.key.messageGuid = guid(next++);
        change(waiver);
        rows.push_back(std::move(waiver));
    };
    // The inner lambda holds the day count by value. It runs after setTime has returned, when a
    // reference to the parameter would already dangle.
    const auto setTime = [](double dayCount) {
        return [dayCount](Waiver& waiver) { waiver.time = DateTime(dayCount); };
    };
    const auto setExpires = [](double dayCount) {
        return [dayCount](Waiver& waiver) { waiver.expires = DateTime(dayCount); };
    };
    // The unchanged row: waiverOf() itself must survive before the single changes mean anything.
    add([](Waiver&) {});
    add([](Waiver& waiver) { waiver.author.clear(); });
    add([](Waiver& waiver) { waiver.waivedText.clear(); });
    add([](Waiver& waiver) { waiver.justification = "A \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"; });
    // The byte C3 opens a sequence of two bytes but 28 does not continue it, and FF occurs nowhere
    // in UTF-8. JSON text cannot carry such bytes as they are, yet they must come back unchanged.
    add([](Waiver& waiver) { waiver.author = "\xC3\x28 not UTF-8 \xFF"; });
    // The length is given because the constructor from a plain literal would stop at the NUL and
    // leave three characters. The ten are 3 before it, the NUL itself and 6 after it.
    add([](Waiver& waiver) { waiver.justification = std::string("NUL\0inside", 10); });
    // These three bytes have the shape of UTF-8 but encode a surrogate, which the standard
    // forbids. A check that looks only at lead and continuation bytes would let them through.
    add([](Waiver& waiver) { waiver.waivedText = "\xED\xA0\x80 a surrogate"; });
    // The quote, the backslash and the control characters below 0x20 must be escaped inside a JSON
    // string, those without a short escape included.
    add([](Waiver& waiver) { waiver.waivedText = "\"q\" \\ \n\r\t \x01\x1F"; });
    add([](Waiver& waiver) { waiver.status = WaiverStatus::Accepted; });
    add([](Waiver& waiver) { waiver.status = WaiverStatus::Rejected; });
    add([](Waiver& waiver) { waiver.coversChanges = false; });
    add([](Waiver& waiver) { waiver.expires.reset(); });
    // The two ends of the 32-bit range. One more than the upper end, 2147483648, is refused when
    // read, as a row of badTriages() checks.
    add([](Waiver& waiver) {
        waiver.waivedPriority = Priority{std::numeric_limits<std::int32_t>::min()};
    });
    add([](Waiver& waiver) {
        waiver.waivedPriority = Priority{std::numeric_limits<std::int32_t>::max()};
    });
    // Equal to 0.0 under ==, so only the comparison through bits() notices a lost sign.
    add(setTime(-0.0));
    add(setTime(std::numeric_limits<double>::denorm_min()));
    add(setTime(std::numeric_limits<double>::max()));
    add(setTime(std::numeric_limits<double>::lowest()));
    // Has no exact binary form, so the digits written must be enough to lead back to the same
    // double and not to a neighbour.
    add(setTime(0.1));
    // JSON has no number for infinity or NaN. The log carries such a time as a string of 16
    // hexadecimal digits, the bits of the double; an expiry of \"7ff0000000000000\" reads as
    // infinity in a test below.
    add(setTime(std::numeric_limits<double>::infinity()));
    add(setTime(nan(0x7FF0000000ABCDEFULL)));
    add(setExpires(-std::numeric_limits<double>::infinity()));
    add(setExpires(nan(0xFFF8000000000001ULL)));
    add(setExpires(1e300));
    // An empty object list is valid and has to be written as an empty array: a key without its
    // objects member is refused.
    add([](Waiver& waiver) { waiver.key.objectGuids.clear(); });
    add([](Waiver& waiver) {
        // The same object twice, in an order of its own.
        waiver.key.objectGuids = {guid(9), guid(7), guid(9)};
    });
    // The multiplier is odd, so the products modulo 2^32 are all different, and unsigned overflow
    // is well defined. They also come unsorted: 1 gives 2654435761 and 2 wraps round to
    // 1013904226. The list is appended to the object Guids the key already has.
    add([](Waiver& waiver) {
        for (std::uint32_t n = 0; n < 1000; ++n) {
            waiver.key.objectGuids.push_back(guid(n * 2654435761U));
        }
    });
    // Replaces the key whole, the numbered message Guid included. It stays unique because no other
    // row has a key of nothing but one bits.
    add([](Waiver& waiver) {
        const kyr::Guid ones{0xFFFFFFFF, 0xFFFF, 0xFFFF, {255, 255, 255, 255, 255, 255, 255, 255}};
        waiver.key = IssueKey{ones, ones, ones, ones, ones, {ones}, ones};
    });
    return rows;
}

/// A baseline whose issues share categories with `current` and with each
/// other, and have one of their own.
Baseline awkwardBaseline() {
    Baseline baseline;
    baseline.id =
        kyr::Guid{0x6B29FC40, 0xCA47, 0x1067, {0xB3, 0x1D, 0x00, 0xDD, 0x01, 0x06, 0x62, 0xDA}};
    baseline.name = "Design review \xE2\x84\x96 7 \xFF";
    baseline.time = DateTime(nan(0x7FF4000000000123ULL));
    // Goes into the list twice, first and last. Duplicates are allowed among baseline issues,
    // unlike waivers of one key, and each must come back at its own place.
    IssueInstance same = full("the same as a current one");
    IssueInstance sharing = full("shares its category by value");
    // Makes a second category object with equal values. A writer that told categories apart by
    // address would give it an entry of its own, and the test of exact reading would find it.
    sharing.category = kyr::log::issue::makeSharedCategory(*same.category);
    // The text starts with a NUL, so without the length it would be empty; the second byte is not
    // valid UTF-8 either.
    sharing.message.text = std::string("\0\xFE", 2);
    sharing.timeStamp = DateTime(-std::numeric_limits<double>::infinity());
    IssueInstance own = issue({11, 12, 13, 14, 15, -7}, objects({16, 17}), "its own category", 18,
                              std::numeric_limits<std::int32_t>::min());
    own.message.extraFlag = true;
    baseline.issues = {same, sharing, own, same};
    return baseline;
}

Triage awkwardTriage() {
    // Uses setWaiver() and not waive(), so every field goes in just as the rows have it, odd times
    // and statuses included.
    Triage triage;
    for (const Waiver& waiver : awkwardWaivers()) {
        triage.setWaiver(waiver);
    }
    triage.setBaseline(awkwardBaseline());
    return triage;
}

// Builds new objects on each call, so results of two calls agree in value but not in address. The
// text of the first issue is that of the baseline's first one.
Issues currentIssues() {
    return shared({full("the same as a current one"), full("current only")});
}

TEST(IssueLogTriageTest, EveryFieldOfWaiversAndTheBaselineReadsBackExactly) {
    // Stands ahead of the triage so that reports made while it is built, written and read all
    // count for the check at the end.
    AssertCapture asserts;
    const Triage triage = awkwardTriage();
    const std::string document = written(currentIssues(), triage);
    const IssueLogContents read = contentsOf(document);

    // Stops the test here if the count is wrong, since the lines below index the issues.
    ASSERT_EQ(read.issues.size(), 2u);
    expectIdentical(read.issues[1], full("current only"));
    expectIdentical(read.triage, triage);
    // Equal categories are one entry and one object, in the log and in the
    // baseline alike.
    const std::vector<IssueInstance>& baseline = read.triage.baseline()->issues;
    // Compares the shared pointers, not the values behind them. The first two baseline issues went
    // in with category objects of their own and must come out on the one object that the current
    // issue uses; the third has other values and must stay apart.
    EXPECT_EQ(baseline[0].category, read.issues[0].category);
    EXPECT_EQ(baseline[1].category, read.issues[0].category);
    EXPECT_NE(baseline[2].category, read.issues[0].category);
    // The categories merge into two entries with the indices 0 and 1: one for the current issues
    // and the baseline issues like them, one for the issue with its own category. An index of 2
    // would mean that equal categories were written twice.
    EXPECT_EQ(document.find("\"category\":2,"), std::string::npos);
    // Valid input makes no report.
    EXPECT_TRUE(asserts.reports().empty()) << asserts.descriptions().front();
}

TEST(IssueLogTriageTest, TheSameTriageGivesTheSameBytes) {
    const Triage triage = awkwardTriage();
    const std::string first = written(currentIssues(), triage);
    // Fresh issues and a copied triage have other addresses than the first ones, so the bytes may
    // depend on values alone.
    EXPECT_EQ(written(currentIssues(), Triage(triage)), first);
    IssueLogContents read = contentsOf(first);
    // Reading and writing again must change nothing, although the categories that were separate
    // objects before are shared ones after reading.
    EXPECT_EQ(written(shared(read.issues), read.triage), first);
    std::ostringstream byValue;
    // The overload that takes plain issues has to group categories by value as the one for shared
    // issues does, or the two would number them differently.
    kyr::log::issue::writeIssueLog(byValue, read.issues, read.triage);
    EXPECT_EQ(byValue.str(), first);
}

TEST(IssueLogTriageTest, ManyWaiversReadBackInTheirOrder) {
    Triage triage;
    for (std::uint32_t n = 0; n < 20000; ++n) {
        Waiver waiver = waiverOf(full("x"));
        // Keys that differ in one Guid each, in an order that is not theirs.
        waiver.key.objectGuids = {guid(n * 2654435761U)};
        waiver.justification = "reason " + std::to_string(n);
        triage.setWaiver(std::move(waiver));
    }
    // No issues at all: waivers are kept even when nothing in the log matches them. The comparison
    // also looks up each of the 20000 keys.
    const IssueLogContents read = contentsOf(written({}, triage));
    expectIdentical(read.triage, triage);
}

// The form of a small log with a triage, as doc/issue-log-format.md shows it.
const std::string kSmallTriageLog = R"({
"categories": [
{"action":"{00000002-0000-0000-0000-000000000000}","auxiliary":"{00000004-0000-0000-0000-000000000000}","category":"{00000005-0000-0000-0000-000000000000}","systemInstance":"{00000003-0000-0000-0000-000000000000}","systemType":"{00000001-0000-0000-0000-000000000000}","type":"Warning"}
],
"format": "KyrIssue issue log",
"issues": [
{"category":0,"extraFlag":false,"isRead":true,"messageGuid":"{00000008-0000-0000-0000-000000000000}","objects":[{"object":"{00000006-0000-0000-0000-000000000000}","remainder":"ab00000000000000000000000000000000000000"}],"priority":7,"text":"Pump P-101 runs dry","timeStamp":46000.5}
],
"triage": {
"baseline": {
"id": "{0000000A-0000-0000-0000-000000000000}",
"issues": [
{"category":0,"extraFlag":false,"isRead":true,"messageGuid":"{00000008-0000-0000-0000-000000000000}","objects":[{"object":"{00000006-0000-0000-0000-000000000000}","remainder":"ab00000000000000000000000000000000000000"}],"priority":7,"text":"Pump P-101 runs dry","timeStamp":46000.5}
],
"name": "Design review 42",
"time": 45990.75
},
"waivers": [
{"author":"M. Keller","coversChanges":false,"justification":"Runs dry on purpose in the test stand","key":{"action":"{00000002-0000-0000-0000-000000000000}","auxiliary":"{00000004-0000-0000-0000-000000000000}","category":"{00000005-0000-0000-0000-000000000000}","messageGuid":"{00000008-0000-0000-0000-000000000000}","objects":["{00000006-0000-0000-0000-000000000000}"],"systemInstance":"{00000003-0000-0000-0000-000000000000}","systemType":"{00000001-0000-0000-0000-000000000000}"},"status":"accepted","time":46001.0,"waivedPriority":7,"waivedText":"Pump P-101 runs dry"}
]
},
"version": 1
}
)";

// Has to match kSmallTriageLog field by field, so change the two together. guid(10) appears there
// as 0000000A, since the Guid is written in hexadecimal.
Triage smallTriage() {
    const IssueInstance pump = full("Pump P-101 runs dry");
    Triage triage;
    AssertCapture asserts;
    // The key, the waived text and the waived priority come from the issue itself; the log shows
    // them as the pump's Guids, its text and 7. The status becomes accepted, and the waiver
    // neither covers changes nor expires.
    triage.waive(pump, "Runs dry on purpose in the test stand", "M. Keller", DateTime(46001.0));
    triage.setBaseline(Baseline{guid(10), "Design review 42", DateTime(45990.75), {pump}});
    return triage;
}

TEST(IssueLogTriageTest, ASmallLogHasTheDocumentedForm) {
    // Compares every byte: the order of members, the line breaks and the last newline. Status and
    // coversChanges are written even at their defaults, whereas an expiry that is not set has no
    // member at all.
    EXPECT_EQ(written(shared({full("Pump P-101 runs dry")}), smallTriage()), kSmallTriageLog);
}

TEST(IssueLogTriageTest, AnEmptyTriageIsLeftOutAndALogWithoutOneReadsAsEmpty) {
    const Issues issues = currentIssues();
    std::ostringstream without;
    // Written without any triage argument, as the measure for what an empty triage may add: not
    // one byte.
    kyr::log::issue::writeIssueLog(without, issues);
    EXPECT_EQ(written(issues, Triage()), without.str());

    const IssueLogContents read = contentsOf(without.str());
    ASSERT_EQ(read.issues.size(), 2u);
    expectIdentical(read.issues[0], *issues[0]);
    EXPECT_TRUE(read.triage.waivers().empty());
    EXPECT_FALSE(read.triage.baseline().has_value());

    // A baseline of no issues, and a triage of nothing but waivers, are kept.
    Triage emptyBaseline;
    // An empty baseline is not the same as none, so has_value() must still be true after reading.
    emptyBaseline.setBaseline(Baseline{guid(3), "", DateTime(0.0), {}});
    expectIdentical(contentsOf(written(issues, emptyBaseline)).triage, emptyBaseline);
    Triage onlyWaivers;
    onlyWaivers.setWaiver(waiverOf(full("a")));
    expectIdentical(contentsOf(written({}, onlyWaivers)).triage, onlyWaivers);
}

TEST(IssueLogTriageTest, ReadersThatKnowNoTriageReadTheIssues) {
    const std::string document = written(currentIssues(), awkwardTriage());
    std::istringstream in(document);
    const std::vector<IssueInstance> read = kyr::log::issue::readIssueLog(in);
    ASSERT_EQ(read.size(), 2u);
    // The issue on the right belongs to a temporary list that lives until the end of the
    // statement, so the reference stays valid during the comparison.
    expectIdentical(read[0], *currentIssues()[0]);
    expectIdentical(read[1], *currentIssues()[1]);

    // They skip the triage unread: one that a newer writer would reject is
    // no fault to them.
    std::string odd = kSmallTriageLog;
    // Ten characters are replaced: the eight letters of the word and its two quotes.
    odd.replace(odd.find("\"accepted\""), 10, "\"someday\"");
    std::istringstream oddIn(odd);
    EXPECT_EQ(kyr::log::issue::readIssueLog(oddIn).size(), 1u);
}

TEST(IssueLogTriageTest, MembersThatAWriterMayLeaveOutReadAsTheirDefaults) {
    std::string document = kSmallTriageLog;
    // Each member is cut out with its trailing comma, so the rest stays valid JSON. If
    // kSmallTriageLog no longer held one of them, erase() would throw for the position npos and
    // the test would fail instead of checking nothing.
    for (const std::string member : {"\"coversChanges\":false,", "\"status\":\"accepted\","}) {
        document.erase(document.find(member), member.size());
    }
    document.insert(document.find("\"justification\""), "\"expires\":\"7ff0000000000000\",");
    // Copies the waiver, as the contents it comes from are gone after this statement; at() throws
    // if no waiver was read.
    const Waiver waiver = contentsOf(document).triage.waivers().at(0);
    EXPECT_EQ(waiver.status, WaiverStatus::Accepted);
    EXPECT_FALSE(waiver.coversChanges);
    ASSERT_TRUE(waiver.expires.has_value());
    EXPECT_EQ(waiver.expires->value(), std::numeric_limits<double>::infinity());
    // And a triage without waivers, the members in another order, the
    // categories last and members that version 1 does not know.
    std::string reordered = kSmallTriageLog;
    const std::size_t waivers = reordered.find(",\n\"waivers\"");
    // The first place where a line with a closing bracket is followed by one with a closing brace
    // is the end of the waivers. Adding 2 takes the line break and the bracket along and leaves
    // the brace that closes the triage. An unknown member takes the place of the waivers.
    reordered.replace(waivers, reordered.find("\n]\n}") + 2 - waivers, ",\"note\":{\"x\":[]}");
    const std::size_t categories = reordered.find("\"categories\"");
    const std::size_t format = reordered.find("\"format\"");
    // The part reaches up to the next member and so carries its own comma and line break. It can
    // then go ahead of any other member, and the version stays last without a comma.
    const std::string part = reordered.substr(categories, format - categories);
    reordered.erase(categories, format - categories);
    // The issues and the baseline now name category 0 before the list of categories appears, so a
    // reader has to hold the indices and resolve them at the end.
    reordered.insert(reordered.find("\"version\""), part);
    reordered.insert(reordered.find("\"id\""), "\"later\":[1,{\"a\":2}],");
    const IssueLogContents read = contentsOf(reordered);
    EXPECT_TRUE(read.triage.waivers().empty());
    ASSERT_TRUE(read.triage.baseline().has_value());
    ASSERT_EQ(read.triage.baseline()->issues.size(), 1u);
    expectIdentical(read.triage.baseline()->issues[0], full("Pump P-101 runs dry"));
    EXPECT_EQ(read.triage.baseline()->issues[0].category, read.issues.at(0).category);
}

// --- bad triages ------------------------------------------------------------------

std::string edited(std::string document, const std::string& from, const std::string& to) {
    const auto place = document.find(from);
    if (place == std::string::npos) {
        ADD_FAILURE() << "not in the document: " << from;
        return document;
    }
    return document.replace(place, from.size(), to);
}

// One log to be refused and the error it must give. The pointer is compared whole, while the last
// field need only occur somewhere in the message. Rows are filled by position, so the order of the
// fields matters.
struct BadTriage {
    const char* name;
    std::string document;
    IssueLogError::Kind kind;
    std::string pointer;
    std::string what;  // a part of the message
};

/// The part of kSmallTriageLog from `from` to `to`, `to` included.
std::string partOfSmallLog(const std::string& from, const std::string& to) {
    // The end is sought from the start of the part onwards, so an earlier occurrence of the
    // closing text elsewhere in the log does no harm.
    const std::size_t begin = kSmallTriageLog.find(from);
    return kSmallTriageLog.substr(begin, kSmallTriageLog.find(to, begin) + to.size() - begin);
}

// Appends /0 once per level, the path to the first element of each nested array.
std::string deepPointer(const std::string& base, int levels) {
    std::string pointer = base;
    for (int i = 0; i < levels; ++i) {
        pointer += "/0";
    }
    return pointer;
}

// Each row is kSmallTriageLog with one edit, apart from a few that combine two to show which fault
// is reported. Both the test of reading and the one of restoring go through the list, so a new row
// is checked in either way.
std::vector<BadTriage> badTriages() {
    using Kind = IssueLogError::Kind;
    const std::string& log = kSmallTriageLog;
    const std::string triage = partOfSmallLog("{\n\"baseline\"", "\n]\n}");
    const std::string waiver =
        partOfSmallLog("{\"author\"", "\"waivedText\":\"Pump P-101 runs dry\"}");
    const std::string baseline = partOfSmallLog("{\n\"id\"", "\"time\": 45990.75\n}");
    // Works on the whole log, so it suits only text whose first occurrence is the one meant.
    const auto change = [](const std::string& from, const std::string& to) {
        return edited(kSmallTriageLog, from, to);
    };
    // Edits the waiver on its own and then puts it back. Its Guids also stand in the categories,
    // the issues and the baseline, which come earlier in the log, so an edit of the whole log
    // would hit one of those first.
    const auto inWaiver = [&](const std::string& from, const std::string& to) {
        return edited(log, waiver, edited(waiver, from, to));
    };
    // The same for the baseline, whose issue is written just like the one in the log's own list.
    const auto inBaseline = [&](const std::string& from, const std::string& to) {
        return edited(log, baseline, edited(baseline, from, to));
    };
    const std::string key = R"("key":{"action")";
    const std::string messageGuid = R"("messageGuid":"{00000008-0000-0000-0000-000000000000}",)";
    const std::string objectGuids = R"("objects":["{00000006-0000-0000-0000-000000000000}"])";
    // Runs from the issues member up to and including the name after it, 6 being the length of
    // that word with its quotes. Putting the name alone in its place removes the member together
    // with its comma.
    const std::string baselineIssues = baseline.substr(
        baseline.find("\"issues\""), baseline.find("\"name\"") + 6 - baseline.find("\"issues\""));
    // A waiver with the key of the first, some of its Guids written without
    // braces, as readers take them.
    std::string sameKey = waiver;
    for (const char* guidText :
         {"00000001-0000-0000-0000-000000000000", "00000006-0000-0000-0000-000000000000"}) {
        sameKey = edited(sameKey, "\"{" + std::string(guidText) + "}\"",
                         "\"" + std::string(guidText) + "\"");
    }
    sameKey = edited(sameKey, "M. Keller", "another author");
    // Format stands for a wrong type, a missing member or too deep nesting; Value for the right
    // type with a value that does not fit, and for anything given twice. A missing member is
    // reported at the object that lacks it. In the deep row the document is level 1, the triage 2
    // and the note 3, so 62 further steps name level 65: 64 levels still pass. A wrong version is
    // reported ahead of a bad triage although it stands last in the text, and a bad issue ahead of
    // a bad triage too.
    return {
        {"a triage that is a number", change(triage, "5"), Kind::Format, "/triage",
         "must be an object"},
        {"a triage that is an array", change(triage, "[{}]"), Kind::Format, "/triage",
         "must be an object"},
        {"waivers an object", change("[\n" + waiver + "\n]", "{}"), Kind::Format, "/triage/waivers",
         "must be an array"},
        {"waivers a number", change("[\n" + waiver + "\n]", "0"), Kind::Format, "/triage/waivers",
         "must be an array"},
        {"a waiver a text", change("\"waivers\": [\n", "\"waivers\": [\n\"x\","), Kind::Format,
         "/triage/waivers/0", "must be an object"},
        {"a fault in the second waiver", change(waiver, waiver + ",\n{}"), Kind::Format,
         "/triage/waivers/1", "\"key\""},
        {"a waiver without a key", inWaiver(key, "\"kee\":{\"action\""), Kind::Format,
         "/triage/waivers/0", "\"key\""},
        {"a key that is a text", inWaiver(key, "\"key\":\"x\",\"unused\":{\"action\""),
         Kind::Format, "/triage/waivers/0/key", "must be an object"},
        {"a key without its message Guid", inWaiver(messageGuid, ""), Kind::Format,
         "/triage/waivers/0/key", "\"messageGuid\""},
        {"a key without its objects", inWaiver(objectGuids + ",", ""), Kind::Format,
         "/triage/waivers/0/key", "\"objects\""},
        {"a bad Guid in a key", inWaiver("{00000001-0000", "{00000001-000"), Kind::Value,
         "/triage/waivers/0/key/systemType", "not a Guid"},
        {"a Guid in a key as a number", inWaiver("\"{00000002-0000-0000-0000-000000000000}\"", "2"),
         Kind::Format, "/triage/waivers/0/key/action", "Guid text"},
        {"a bad object Guid in a key", inWaiver("[\"{00000006", "[\"{0000000G"), Kind::Value,
         "/triage/waivers/0/key/objects/0", "not a Guid"},
        {"an object Guid as a number",
         inWaiver(objectGuids, R"("objects":["{00000006-0000-0000-0000-000000000000}",6])"),
         Kind::Format, "/triage/waivers/0/key/objects/1", "Guid text"},
        {"key objects an object", inWaiver(objectGuids, "\"objects\":{}"), Kind::Format,
         "/triage/waivers/0/key/objects", "must be an array"},
        {"an unknown status", inWaiver("\"accepted\"", "\"approved\""), Kind::Value,
         "/triage/waivers/0/status", "not a waiver status"},
        {"a status in another case", inWaiver("\"accepted\"", "\"Accepted\""), Kind::Value,
         "/triage/waivers/0/status", "not a waiver status"},
        {"a status as a number", inWaiver("\"accepted\"", "0"), Kind::Format,
         "/triage/waivers/0/status", "\"accepted\""},
        {"an empty justification", inWaiver("\"Runs dry on purpose in the test stand\"", "\"\""),
         Kind::Value, "/triage/waivers/0/justification", "needs a justification"},
        {"an empty justification as bytes",
         inWaiver("\"Runs dry on purpose in the test stand\"", "{\"hex\":\"\"}"), Kind::Value,
         "/triage/waivers/0/justification", "needs a justification"},
        {"no justification",
         inWaiver("\"justification\":\"Runs dry on purpose in the test stand\",", ""), Kind::Format,
         "/triage/waivers/0", "\"justification\""},
        {"a justification a number", inWaiver("\"Runs dry on purpose in the test stand\"", "1"),
         Kind::Format, "/triage/waivers/0/justification", "string"},
        {"no author", inWaiver("\"author\":\"M. Keller\",", ""), Kind::Format, "/triage/waivers/0",
         "\"author\""},
        {"an author of bad hex", inWaiver("\"M. Keller\"", "{\"hex\":\"4\"}"), Kind::Value,
         "/triage/waivers/0/author/hex", "hexadecimal"},
        {"no time", inWaiver("\"time\":46001.0,", ""), Kind::Format, "/triage/waivers/0",
         "\"time\""},
        {"a time as a date", inWaiver("46001.0", "\"2026-12-24\""), Kind::Value,
         "/triage/waivers/0/time", "16 hexadecimal digits"},
        {"expires null", inWaiver("\"justification\"", "\"expires\":null,\"justification\""),
         Kind::Format, "/triage/waivers/0/expires", "number"},
        {"coversChanges a number", inWaiver("\"coversChanges\":false", "\"coversChanges\":0"),
         Kind::Format, "/triage/waivers/0/coversChanges", "true or false"},
        {"no waived text", inWaiver(",\"waivedText\":\"Pump P-101 runs dry\"", ""), Kind::Format,
         "/triage/waivers/0", "\"waivedText\""},
        {"no waived priority", inWaiver("\"waivedPriority\":7,", ""), Kind::Format,
         "/triage/waivers/0", "\"waivedPriority\""},
        {"a waived priority beyond 32 bits",
         inWaiver("\"waivedPriority\":7", "\"waivedPriority\":2147483648"), Kind::Value,
         "/triage/waivers/0/waivedPriority", "integer"},
        {"a waived priority as text", inWaiver("\"waivedPriority\":7", "\"waivedPriority\":\"7\""),
         Kind::Format, "/triage/waivers/0/waivedPriority", "integer"},
        {"two waivers of one key", change(waiver, waiver + ",\n" + waiver), Kind::Value,
         "/triage/waivers/1/key", "/triage/waivers/0"},
        {"two waivers of one key, written in other forms",
         change(waiver, waiver + ",\n" +
                            edited(waiver, messageGuid,
                                   R"("messageGuid":"{00000009-0000-0000-0000-000000000000}",)") +
                            ",\n" + sameKey),
         Kind::Value, "/triage/waivers/2/key", "/triage/waivers/0"},
        {"a member twice in a waiver",
         inWaiver("\"author\":\"M. Keller\",", "\"author\":\"a\",\"author\":\"b\","), Kind::Value,
         "/triage/waivers/0/author", "twice"},
        {"a member twice in a key", inWaiver(key, "\"key\":{\"action\":\"x\",\"action\""),
         Kind::Value, "/triage/waivers/0/key/action", "twice"},
        {"an unknown member twice in a waiver",
         inWaiver("\"author\"", "\"note\":1,\"note\":2,\"author\""), Kind::Value,
         "/triage/waivers/0/note", "twice"},
        {"waivers twice", change("\"waivers\": [", "\"waivers\": [],\n\"waivers\": ["), Kind::Value,
         "/triage/waivers", "twice"},
        {"triage twice", change("\"version\"", "\"triage\": {},\n\"version\""), Kind::Value,
         "/triage", "twice"},
        {"an unknown member twice in the triage",
         change("\"waivers\": [", "\"x\": 1,\n\"x\": [],\n\"waivers\": ["), Kind::Value,
         "/triage/x", "twice"},
        {"a baseline that is an array", change(baseline, "[]"), Kind::Format, "/triage/baseline",
         "must be an object"},
        {"a baseline that is null", change(baseline, "null"), Kind::Format, "/triage/baseline",
         "must be an object"},
        {"a baseline without an id",
         inBaseline("\"id\": \"{0000000A-0000-0000-0000-000000000000}\",\n", ""), Kind::Format,
         "/triage/baseline", "\"id\""},
        {"a baseline id that is no Guid",
         inBaseline("\"{0000000A-0000-0000-0000-000000000000}\"", "10"), Kind::Format,
         "/triage/baseline/id", "Guid"},
        {"a bad baseline id", inBaseline("{0000000A-0000-0000-0000-000000000000}", "{0000000A}"),
         Kind::Value, "/triage/baseline/id", "not a Guid"},
        {"a baseline without issues", inBaseline(baselineIssues, "\"name\""), Kind::Format,
         "/triage/baseline", "\"issues\""},
        {"baseline issues an object", inBaseline(baselineIssues, "\"issues\": {},\n\"name\""),
         Kind::Format, "/triage/baseline/issues", "must be an array"},
        {"a baseline without a name", inBaseline(",\n\"name\": \"Design review 42\"", ""),
         Kind::Format, "/triage/baseline", "\"name\""},
        {"a baseline name a number", inBaseline("\"Design review 42\"", "42"), Kind::Format,
         "/triage/baseline/name", "string"},
        {"a baseline without a time", inBaseline(",\n\"time\": 45990.75", ""), Kind::Format,
         "/triage/baseline", "\"time\""},
        {"a baseline time a boolean", inBaseline("45990.75", "false"), Kind::Format,
         "/triage/baseline/time", "number"},
        {"a baseline id twice",
         inBaseline("\"id\"", "\"id\": \"{0000000A-0000-0000-0000-000000000000}\",\n\"id\""),
         Kind::Value, "/triage/baseline/id", "twice"},
        {"a baseline issue's category out of range",
         inBaseline("{\"category\":0", "{\"category\":1"), Kind::Value,
         "/triage/baseline/issues/0/category", "not the index"},
        {"a baseline issue's bad message Guid", inBaseline("{00000008", "{0000000X"), Kind::Value,
         "/triage/baseline/issues/0/messageGuid", "not a Guid"},
        {"a baseline issue without isRead", inBaseline("\"isRead\":true,", ""), Kind::Format,
         "/triage/baseline/issues/0", "\"isRead\""},
        {"a baseline issue a number", inBaseline("\"issues\": [\n", "\"issues\": [\n3,"),
         Kind::Format, "/triage/baseline/issues/0", "must be an object"},
        {"a baseline twice", change("\"waivers\": [", "\"baseline\": {},\n\"waivers\": ["),
         Kind::Value, "/triage/baseline", "twice"},
        {"a triage nested too deep",
         change("\"waivers\": [",
                "\"note\": " + std::string(70, '[') + std::string(70, ']') + ",\n\"waivers\": ["),
         Kind::Format, deepPointer("/triage/note", 62), "nested deeper"},
        {"a triage cut short", log.substr(0, log.find("M. Keller")), Kind::Syntax,
         "/triage/waivers/0/author", "not JSON"},
        {"a version 2 with a bad triage",
         edited(inWaiver("\"accepted\"", "\"approved\""), "\"version\": 1", "\"version\": 2"),
         Kind::Version, "/version", "version 1"},
        {"a bad issue ahead of a bad triage",
         edited(inWaiver("\"accepted\"", "\"approved\""), "\"priority\":7,", "\"priority\":7.5,"),
         Kind::Format, "/issues/0/priority", "integer"},
    };
}

// Reading must throw for every row; a log that is read is a failure, and so is an exception of
// another type, which this catch lets through. The trace names the row in each message.
TEST(IssueLogTriageTest, ABadTriageRefusesTheLogWithItsPlaceNamed) {
    for (const BadTriage& row : badTriages()) {
        SCOPED_TRACE(row.name);
        try {
            (void)contentsOf(row.document);
            ADD_FAILURE() << "read";
        } catch (const IssueLogError& error) {
            EXPECT_EQ(error.kind(), row.kind) << error.what();
            EXPECT_EQ(error.pointer(), row.pointer) << error.what();
            EXPECT_NE(std::string(error.what()).find(row.what), std::string::npos) << error.what();
        }
    }
}

TEST(IssueLogTriageTest, ABaselineIssueWithoutACategoryIsNotWritten) {
    IssueInstance noCategory = full("x");
    noCategory.category.reset();
    Triage triage = smallTriage();
    // The issue without a category is the second of two, so the pointer has to end in 1 and not
    // merely name the list.
    triage.setBaseline(Baseline{guid(1), "b", DateTime(1.0), {full("a"), noCategory}});
    std::ostringstream out;
    try {
        kyr::log::issue::writeIssueLog(out, currentIssues(), triage);
        ADD_FAILURE() << "written";
    } catch (const IssueLogError& error) {
        EXPECT_EQ(error.kind(), IssueLogError::Kind::Value);
        EXPECT_EQ(error.pointer(), "/triage/baseline/issues/1");
    }
    // Nothing may reach the stream before the whole triage has been checked. The issues ahead of
    // it are valid, so a writer that wrote as it went would leave them here as half a log.
    EXPECT_TRUE(out.str().empty());

    // A status that no enumerator has cannot be read back: it is not written.
    Triage cast;
    Waiver waiver = waiverOf(full("a"));
    waiver.status = static_cast<WaiverStatus>(7);
    cast.setWaiver(waiver);
    try {
        kyr::log::issue::writeIssueLog(out, currentIssues(), cast);
        ADD_FAILURE() << "written";
    } catch (const IssueLogError& error) {
        EXPECT_EQ(error.pointer(), "/triage/waivers/0/status");
    }
    // The same stream as above, still empty: the status too is checked before the first byte is
    // written.
    EXPECT_TRUE(out.str().empty());
}

// --- files ---------------------------------------------------------------------

TEST_F(IssueLogFileTest, ATriageIsSavedAndLoadedWithTheIssues) {
    const fs::path target = folder / "issues.json";
    const Triage triage = awkwardTriage();
    // Saved only to be replaced: the second save must leave nothing of this log behind.
    kyr::log::issue::saveIssueLog(target, currentIssues(), smallTriage());
    kyr::log::issue::saveIssueLog(target, currentIssues(), triage);
    const IssueLogContents loaded = kyr::log::issue::loadIssueLogContents(target);
    ASSERT_EQ(loaded.issues.size(), 2u);
    expectIdentical(loaded.triage, triage);
    // The file holds the same bytes as the stream, with no line ending translated on the way.
    EXPECT_EQ(contents(target), written(currentIssues(), triage));
    std::vector<IssueInstance> values;
    for (const auto& issue : currentIssues()) {
        values.push_back(*issue);
    }
    kyr::log::issue::saveIssueLog(folder / "by value.json", values, triage);
    // Saving plain issues must give the same file as saving shared ones, here under a name with a
    // space.
    EXPECT_EQ(contents(folder / "by value.json"), contents(target));
    EXPECT_EQ(kyr::log::issue::loadIssueLog(target).size(), 2u);

    // A triage that cannot be written leaves the log as it was.
    Triage bad = triage;
    IssueInstance noCategory = full("x");
    noCategory.category.reset();
    bad.setBaseline(Baseline{guid(1), "b", DateTime(1.0), {noCategory}});
    // Taken after the good saves, so the comparison shows that a failed save neither truncates the
    // old log nor writes part of the new one.
    const std::string before = contents(target);
    EXPECT_THROW(kyr::log::issue::saveIssueLog(target, currentIssues(), bad), IssueLogError);
    EXPECT_EQ(contents(target), before);

    // Errors of a file name it.
    std::ofstream(folder / "bad.json", std::ios::binary)
        << edited(kSmallTriageLog, "\"accepted\"", "\"approved\"");
    // The stream above is a temporary that closes at the end of its statement, so the file is
    // complete before it is loaded.
    try {
        (void)kyr::log::issue::loadIssueLogContents(folder / "bad.json");
        ADD_FAILURE() << "loaded";
    } catch (const IssueLogError& error) {
        // The error carries the file beside the place inside the document, so both can be shown to
        // a user.
        EXPECT_EQ(error.path(), folder / "bad.json");
        EXPECT_EQ(error.pointer(), "/triage/waivers/0/status");
    }
}

TEST_F(IssueLogFileTest, RestoringALogFillsTheTriage) {
    const fs::path target = folder / "issues.json";
    const Triage triage = awkwardTriage();
    kyr::log::issue::saveIssueLog(target, currentIssues(), triage);

    AssertCapture asserts;
    kyr::log::issue::Storage storage;
    Triage restored = smallTriage();  // replaced, not added to
    const auto result = kyr::log::issue::restoreIssueLog(target, storage, &restored);
    // Counts the two current issues only; those of the baseline go to the triage and not into the
    // storage.
    EXPECT_EQ(result.stored, 2u);
    expectIdentical(restored, triage);
    // The baseline's categories are the storage's, as they are the log's.
    EXPECT_EQ(restored.baseline()->issues[0].category, storage.getAllIssues()[0]->category);
    EXPECT_TRUE(asserts.reports().empty());

    // Without a triage in the log, an empty one.
    kyr::log::issue::saveIssueLog(target, currentIssues());
    kyr::log::issue::Storage other;
    (void)kyr::log::issue::restoreIssueLog(target, other, &restored);
    // The triage from the restore before must be gone. Leaving it untouched because the log has
    // none would let waivers of one log carry over to the next.
    EXPECT_TRUE(restored.waivers().empty());
    EXPECT_FALSE(restored.baseline().has_value());
    EXPECT_EQ(other.getAllIssues().size(), 2u);

    // The categories last, the triage first: the same.
    std::string reordered = written(currentIssues(), triage);
    const std::size_t categories = reordered.find("\"categories\"");
    const std::size_t triageAt = reordered.find("\"triage\"");
    const std::size_t version = reordered.find("\"version\"");
    // Holds the triage with its trailing comma and line break, so it can be moved without
    // repairing the JSON around it.
    const std::string triagePart = reordered.substr(triageAt, version - triageAt);
    reordered.erase(triageAt, version - triageAt);
    // The position of the categories is still right after the erase, because the triage stood
    // behind them.
    reordered.insert(categories, triagePart);
    // Looked up again, since the triage inserted in front has shifted everything after it. In the
    // end the order is triage, format, issues, categories, version.
    const std::size_t movedCategories = reordered.find("\"categories\"");
    const std::size_t format = reordered.find("\"format\"");
    const std::string categoriesPart = reordered.substr(movedCategories, format - movedCategories);
    reordered.erase(movedCategories, format - movedCategories);
    reordered.insert(reordered.find("\"version\""), categoriesPart);
    // The stream closes at the end of the statement, and truncating it first keeps nothing of the
    // longer or shorter log that was there.
    std::ofstream(target, std::ios::binary | std::ios::trunc) << reordered;
    kyr::log::issue::Storage third;
    (void)kyr::log::issue::restoreIssueLog(target, third, &restored);
    // The triage was emptied by the restore before this one, so its content can only come from the
    // reordered log.
    expectIdentical(restored, triage);
    expectIdentical(kyr::log::issue::loadIssueLogContents(target).triage, triage);
}

TEST_F(IssueLogFileTest, ABadTriageRestoresNothingAndFailsAsLoadingFails) {
    const fs::path target = folder / "issues.json";
    for (const BadTriage& row : badTriages()) {
        SCOPED_TRACE(row.name);
        std::ofstream(target, std::ios::binary | std::ios::trunc) << row.document;
        // Keeps a copy of the error beyond its catch block, to be compared with the one that
        // restoring gives.
        std::optional<IssueLogError> loading;
        try {
            (void)kyr::log::issue::loadIssueLogContents(target);
        } catch (const IssueLogError& error) {
            loading = error;
        }
        // Ends the test if a row loads without an error, as the comparisons below dereference the
        // stored one.
        ASSERT_TRUE(loading.has_value());
        kyr::log::issue::Storage storage;
        // Filled beforehand, so the check below can tell a triage left alone from one that was
        // cleared or half filled.
        Triage triage = smallTriage();
        try {
            (void)kyr::log::issue::restoreIssueLog(target, storage, &triage);
            ADD_FAILURE() << "restored";
        } catch (const IssueLogError& error) {
            // The whole message has to agree, so a user sees the same text whichever way the log
            // is opened.
            EXPECT_STREQ(error.what(), loading->what());
            EXPECT_EQ(error.kind(), loading->kind());
            EXPECT_EQ(error.pointer(), loading->pointer());
        }
        // Restoring is all or nothing: the issues of these logs are mostly good, yet none may be
        // stored when the triage is refused.
        EXPECT_TRUE(storage.getAllIssues().empty());
        expectIdentical(triage, smallTriage());
        // Without a triage to fill, the triage is skipped as loadIssueLog
        // skips it.
        bool loads = true;
        try {
            (void)kyr::log::issue::loadIssueLog(target);
        } catch (const IssueLogError&) {
            loads = false;
        }
        kyr::log::issue::Storage plain;
        bool restores = true;
        try {
            (void)kyr::log::issue::restoreIssueLog(target, plain);
        } catch (const IssueLogError&) {
            restores = false;
        }
        // Asks only that both ways agree, so the list needs no extra field to say which rows load
        // without their triage.
        EXPECT_EQ(restores, loads);
    }
}

}  // namespace
}  // namespace kyr::test
