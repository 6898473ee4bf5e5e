/*
 * Turns issue data into the pieces a report is written from: valid UTF-8 text, type names, UTC
 * time stamps, GUID names, lists of issue pointers and a triage view. The text helpers append to a
 * string the caller owns, and those that can fail return false before they have added anything.
 * UTF-8 checking and repair share one decoder, and time stamps go through a day-count-to-date
 * conversion. The issue and triage helpers each accept a list of shared pointers or a list of
 * plain values. No state is kept between calls.
 */
#include "ReportFields.h"

#include <cmath>
#include <cstdint>
#include <ios>
#include <optional>
#include <ostream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "Application/Log/Issue/File/IssueLog.h"

namespace kyr::log::issue::report {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

/// The length of the well-formed sequence at the start of `text`, or 0 when
/// it starts ill-formed; then `bad` is the length of the maximal subpart to
/// replace by one U+FFFD (at least 1).
std::size_t wellFormedLength(std::string_view text, std::size_t& bad) noexcept {
    const auto c = static_cast<unsigned char>(text[0]);
    bad = 1;
    if (c < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        // The narrowed range applies to the second byte only. After E0 or F0 a lower byte would be
        // an overlong form, after ED a higher one would encode a surrogate, and after F4 a higher
        // one would pass U+10FFFF.
        low = c == 0xE0 ? 0xA0 : 0x80;
        high = c == 0xED ? 0x9F : 0xBF;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        low = c == 0xF0 ? 0x90 : 0x80;
        high = c == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;  // a continuation byte, C0, C1 or F5 to FF: never a lead
    }
    for (std::size_t k = 1; k < length; ++k) {
        // Text that ends inside a sequence counts as one bad stretch made up of the bytes present.
        if (k >= text.size()) {
            bad = k;
            return 0;
        }
        const auto next = static_cast<unsigned char>(text[k]);
        if (next < low || next > high) {
            bad = k;
            return 0;
        }
        // Bytes after the second take the full continuation range again.
        low = 0x80;
        high = 0xBF;
    }
    return length;
}

// Fills from the right, so short values get leading zeros: 7 with 3 digits gives 007. `value` must
// not be negative and `digits` must not exceed 8; higher digits of a larger value are dropped.
void appendDigits(std::string& out, std::int64_t value, int digits) {
    char text[8] = {};
    for (int i = digits - 1; i >= 0; --i) {
        text[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    out.append(text, static_cast<std::size_t>(digits));
}

constexpr std::int64_t kMillisecondsPerDay = 86'400'000;
// 1970-01-01 counted from 1899-12-30.
constexpr std::int64_t kUnixEpochDay = 25'569;

/// The civil date of a day count since 1970-01-01, in the proleptic Gregorian
/// calendar.
struct CivilDate {
    std::int64_t year;
    int month;
    int day;
};

// Years are counted from March, which puts the leap day at the very end of a year. Day 0 becomes
// 719468: era 4, year 369 of the era, day 306 of the year, month 10 from March, hence 1970-01-01.
CivilDate civilFromDays(std::int64_t days) noexcept {
    days += 719'468;  // from 0000-03-01, the start of a 400-year era
    // Integer division truncates toward zero, so negative counts are shifted first to round down.
    // Day -1 then falls in era -1 as its day 146096, and `dayOfEra` is never negative.
    const std::int64_t era = (days >= 0 ? days : days - 146'096) / 146'097;
    const std::int64_t dayOfEra = days - era * 146'097;
    // Takes out the leap days passed so far, so that dividing by 365 gives the right year.
    const std::int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36'524 - dayOfEra / 146'096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const std::int64_t monthFromMarch = (5 * dayOfYear + 2) / 153;
    const auto day = static_cast<int>(dayOfYear - (153 * monthFromMarch + 2) / 5 + 1);
    const auto month =
        static_cast<int>(monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9);
    // January and February close a March-based year, so they belong to the next calendar year.
    return {yearOfEra + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

}  // namespace

bool isWellFormedUtf8(std::string_view text) noexcept {
    std::size_t bad = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        const std::size_t length = wellFormedLength(text.substr(i), bad);
        if (length == 0) {
            return false;
        }
        i += length;
    }
    return true;
}

// Copies valid stretches whole and puts U+FFFD in place of each bad one. For 61 FF 62 the loop
// stops at the FF, appends the 61 and the replacement, and the last append adds the 62. `text`
// must not view `out`, whose buffer may move as it grows.
void appendValidUtf8(std::string& out, std::string_view text) {
    std::size_t start = 0;  // of the valid stretch not yet appended
    std::size_t i = 0;
    while (i < text.size()) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        std::size_t bad = 0;
        const std::size_t length = wellFormedLength(text.substr(i), bad);
        if (length != 0) {
            i += length;
            continue;
        }
        out.append(text.substr(start, i - start));
        out.append(kReplacement);
        i += bad;
        start = i;
    }
    out.append(text.substr(start));
}

void appendType(std::string& out, Category::Type type) {
    switch (type) {
        case Category::Type::Error:
            out += "Error";
            return;
        case Category::Type::Warning:
            out += "Warning";
            return;
        case Category::Type::Information:
            out += "Information";
            return;
        case Category::Type::Unspecified:
            out += "Unspecified";
            return;
    }
    // A value outside the named enumerators is written as its decimal number, so it still shows in
    // the report.
    out += std::to_string(static_cast<std::int32_t>(type));
}

// `dayCount` is in days since 1899-12-30, with the time of day as the fraction: 25569.5 gives
// 1970-01-01T12:00:00.000Z.
bool appendTimeStamp(std::string& out, double dayCount) {
    // Well beyond the years 0000 to 9999 either way, and small enough that
    // the milliseconds fit an integer exactly.
    constexpr double kFarDays = 1e7;
    if (!std::isfinite(dayCount) || std::fabs(dayCount) > kFarDays) {
        return false;
    }
    // Rounding comes before the split into day and time, so a time within half a millisecond of
    // midnight carries into the next date instead of showing 24 hours or 1000 milliseconds.
    const std::int64_t milliseconds =
        std::llround(dayCount * static_cast<double>(kMillisecondsPerDay));
    std::int64_t day = milliseconds / kMillisecondsPerDay;
    std::int64_t ofDay = milliseconds % kMillisecondsPerDay;
    // The remainder of a negative count is negative. For -0.25 it is -21600000, which becomes
    // 64800000 on the day before: 1899-12-29T18:00.
    if (ofDay < 0) {
        ofDay += kMillisecondsPerDay;
        --day;
    }
    const CivilDate date = civilFromDays(day - kUnixEpochDay);
    // Has to come before the first append: the year field holds four digits and no sign.
    if (date.year < 0 || date.year > 9999) {
        return false;
    }
    appendDigits(out, date.year, 4);
    out += '-';
    appendDigits(out, date.month, 2);
    out += '-';
    appendDigits(out, date.day, 2);
    out += 'T';
    appendDigits(out, ofDay / 3'600'000, 2);
    out += ':';
    appendDigits(out, ofDay / 60'000 % 60, 2);
    out += ':';
    appendDigits(out, ofDay / 1000 % 60, 2);
    out += '.';
    appendDigits(out, ofDay % 1000, 3);
    out += 'Z';
    return true;
}

// Falls back to the GUID itself when no name is found, which relies on appendName leaving `out`
// untouched when it returns false.
void GuidNames::append(std::string& out, const kyr::Guid& guid) const {
    if (!appendName(out, guid)) {
        kyr::appendTo(out, guid);
    }
}

bool GuidNames::appendName(std::string& out, const kyr::Guid& guid) const {
    if (!names_.nameOf) {
        return false;
    }
    const std::optional<std::string> name = names_.nameOf(guid);
    // An empty name counts as no name, so the report never shows a blank where a GUID could stand.
    if (!name || name->empty()) {
        return false;
    }
    appendValidUtf8(out, *name);
    return true;
}

// The result keeps the order of the list and owns nothing, so it must not outlive the issues. A
// null entry stays in place as a null pointer.
std::vector<const IssueInstance*> issuesOf(
    const std::vector<std::shared_ptr<IssueInstance>>& list) {
    std::vector<const IssueInstance*> issues;
    issues.reserve(list.size());
    for (const auto& issue : list) {
        issues.push_back(issue.get());
    }
    return issues;
}

// The pointers lead into the vector's own storage, so anything that reallocates or destroys `list`
// leaves them dangling.
std::vector<const IssueInstance*> issuesOf(const std::vector<IssueInstance>& list) {
    std::vector<const IssueInstance*> issues;
    issues.reserve(list.size());
    for (const IssueInstance& issue : list) {
        issues.push_back(&issue);
    }
    return issues;
}

// Without a triage or a baseline the view has `hasBaseline` false and no states or absent issues,
// so the flag tells a missing baseline from a comparison that found nothing.
TriageView triageOf(const std::vector<std::shared_ptr<IssueInstance>>& list,
                    const ReportTriage& triage) {
    TriageView view{triage.triage, triage.now, false, {}, {}};
    if (triage.triage != nullptr && triage.triage->baseline()) {
        view.hasBaseline = true;
        BaselineComparison comparison = triage.triage->compare(list);
        view.states = std::move(comparison.states);
        view.absent = std::move(comparison.absent);
    }
    return view;
}

TriageView triageOf(const std::vector<IssueInstance>& list, const ReportTriage& triage) {
    // Returns early so that no pointer list is built when there is nothing to compare with.
    if (triage.triage == nullptr || !triage.triage->baseline()) {
        return TriageView{triage.triage, triage.now, false, {}, {}};
    }
    // compare() takes the issues by pointer; pointers that own nothing let it
    // read these in place instead of copying each one. It only reads them.
    std::vector<std::shared_ptr<IssueInstance>> pointers;
    pointers.reserve(list.size());
    for (const IssueInstance& issue : list) {
        // The aliasing constructor with an empty owner gives a pointer with no control block, so
        // destroying it never deletes the issue, which stays the property of `list`.
        pointers.emplace_back(std::shared_ptr<IssueInstance>(), const_cast<IssueInstance*>(&issue));
    }
    return triageOf(pointers, triage);
}

const char* stateName(BaselineState state) noexcept {
    switch (state) {
        case BaselineState::New:
            return "new";
        case BaselineState::Unchanged:
            return "unchanged";
        case BaselineState::Updated:
            return "updated";
        case BaselineState::Absent:
            return "absent";
    }
    // Reached only by a value outside the enumerators, which is reported as new.
    return "new";
}

// Returns an empty string both for no match and for an unknown value, so callers can't tell the
// two apart.
const char* matchName(WaiverMatch match) noexcept {
    switch (match) {
        case WaiverMatch::None:
            return "";
        case WaiverMatch::Covered:
            return "covered";
        case WaiverMatch::Changed:
            return "changed";
        case WaiverMatch::Expired:
            return "expired";
        case WaiverMatch::Rejected:
            return "rejected";
    }
    return "";
}

// Error bits stay set until cleared, so one call after a run of writes also catches an earlier
// failure. Output still buffered hasn't been tested yet, and reaching end of file alone doesn't
// throw.
void checkStream(const std::ostream& out) {
    if (!out) {
        throw IssueLogError(IssueLogError::Kind::System,
                            "issue report: the stream failed while it was written", {}, {},
                            std::make_error_code(std::io_errc::stream));
    }
}

}  // namespace kyr::log::issue::report
