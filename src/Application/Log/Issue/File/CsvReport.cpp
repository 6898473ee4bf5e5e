#include "Application/Log/Issue/File/CsvReport.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Application/Log/Issue/Model/Category.h"
#include "Application/Log/Issue/Triage/IssueKey.h"
#include "Application/Log/Issue/Triage/Waiver.h"
#include "ReportFields.h"

namespace kyr::log::issue {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kHeader =
    "Type,Priority,Read,Time stamp,Text,Action,Category,System type,System instance,Objects,"
    "Message Guid";
// The columns that a triage adds after the others.
constexpr std::string_view kTriageHeader = ",State,Waiver,Justification";

/// Whether a spreadsheet would take a field that begins with `c` for a
/// formula.
bool startsFormula(char c) noexcept {
    return c == '=' || c == '+' || c == '-' || c == '@' || c == '\t' || c == '\r';
}

/// The length of the control character at `field[i]` that a cell must not
/// hold, or 0: C0 controls but tab, CR and LF, DEL, and C1 controls (the field
/// is valid UTF-8 already).
std::size_t controlAt(std::string_view field, std::size_t i) noexcept {
    const auto c = static_cast<unsigned char>(field[i]);
    if ((c < 0x20 && c != '\t' && c != '\r' && c != '\n') || c == 0x7F) {
        return 1;
    }
    if (c == 0xC2 && i + 1 < field.size()) {
        const auto next = static_cast<unsigned char>(field[i + 1]);
        return next >= 0x80 && next <= 0x9F ? 2 : 0;
    }
    return 0;
}

/// Shows each control character as U+FFFD: a NUL ends the cell in some
/// programs and hides what follows it, and the others show nothing or garble
/// the row. A tab, CR and LF are a text's own layout and stay.
void replaceControls(std::string& field) {
    std::size_t i = 0;
    while (i < field.size() && controlAt(field, i) == 0) {
        ++i;
    }
    if (i == field.size()) {
        return;
    }
    std::string shown(field, 0, i);
    while (i < field.size()) {
        if (const std::size_t length = controlAt(field, i); length != 0) {
            shown += "\xEF\xBF\xBD";
            i += length;
        } else {
            shown += field[i++];
        }
    }
    field = std::move(shown);
}

/// Appends one field of text from outside, its control characters replaced,
/// guarded against formulas and quoted where RFC 4180 asks for it.
void appendTextField(std::string& row, std::string& field) {
    replaceControls(field);
    const bool guard = !field.empty() && startsFormula(field.front());
    const bool quote = field.find_first_of(",\"\r\n") != std::string_view::npos;
    if (quote) {
        row += '"';
    }
    if (guard) {
        row += '\'';
    }
    if (quote) {
        for (const char c : field) {
            row += c;
            if (c == '"') {
                row += '"';
            }
        }
        row += '"';
    } else {
        row += field;
    }
}

void writeCsv(std::ostream& out, const std::vector<const IssueInstance*>& issues,
              const ReportNames& names, const report::TriageView& triage) {
    const report::GuidNames guidNames(names);
    std::string row;
    row += kByteOrderMark;
    row += kHeader;
    if (triage.triage != nullptr) {
        row += kTriageHeader;
    }
    row += "\r\n";
    out.write(row.data(), static_cast<std::streamsize>(row.size()));
    report::checkStream(out);

    std::string field;
    std::string categoryFields;
    const Category* last = nullptr;
    for (std::size_t at = 0; at < issues.size(); ++at) {
        const IssueInstance* issue = issues[at];
        if (issue == nullptr || !issue->category) {
            continue;
        }
        const Category& category = *issue->category;
        row.clear();
        report::appendType(row, category.type);
        row += ',';
        row += std::to_string(static_cast<std::int32_t>(issue->message.priority));
        row += issue->isRead ? ",true," : ",false,";
        report::appendTimeStamp(row, issue->timeStamp.value());
        row += ',';

        const auto textField = [&](auto fill) {
            field.clear();
            fill();
            appendTextField(row, field);
        };
        textField([&] { report::appendValidUtf8(field, issue->message.text); });
        // The category's four fields are the same for the issues that share
        // it in a row, and its names are asked for once.
        if (&category != last) {
            std::swap(row, categoryFields);
            row.clear();
            row += ',';
            textField([&] { guidNames.append(field, category.actionGuid); });
            row += ',';
            textField([&] { guidNames.append(field, category.categoryGuid); });
            row += ',';
            textField([&] { guidNames.append(field, category.systemTypeGuid); });
            row += ',';
            textField([&] { guidNames.append(field, category.systemInstanceGuid); });
            row += ',';
            std::swap(row, categoryFields);
            last = &category;
        }
        row += categoryFields;
        textField([&] {
            for (std::size_t i = 0; i < issue->associatedObjects.size(); ++i) {
                if (i != 0) {
                    field += "; ";
                }
                guidNames.append(field, issue->associatedObjects[i].objectGuid);
            }
        });
        row += ',';
        report::appendGuid(row, issue->message.messageGuid);
        if (triage.triage != nullptr) {
            row += ',';
            if (triage.hasBaseline) {
                row += report::stateName(triage.states[at]);
            }
            const WaiverMatch match = triage.triage->match(*issue, triage.now);
            row += ',';
            row += report::matchName(match);
            row += ',';
            // The justification shows whatever the match, so that a reader
            // sees why an expired or changed waiver was given.
            if (match != WaiverMatch::None) {
                if (const Waiver* waiver = triage.triage->waiverOf(IssueKey::of(*issue))) {
                    textField([&] { report::appendValidUtf8(field, waiver->justification); });
                }
            }
        }
        row += "\r\n";
        out.write(row.data(), static_cast<std::streamsize>(row.size()));
        report::checkStream(out);
    }
    out.flush();
    report::checkStream(out);
}

}  // namespace

void exportIssuesCsv(std::ostream& out, const std::vector<std::shared_ptr<IssueInstance>>& issues,
                     const ReportNames& names, const ReportTriage& triage) {
    writeCsv(out, report::issuesOf(issues), names, report::triageOf(issues, triage));
}

void exportIssuesCsv(std::ostream& out, const std::vector<IssueInstance>& issues,
                     const ReportNames& names, const ReportTriage& triage) {
    writeCsv(out, report::issuesOf(issues), names, report::triageOf(issues, triage));
}

}  // namespace kyr::log::issue
