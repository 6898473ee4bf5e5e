#include "Application/Log/Issue/File/CsvReport.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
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

/// Writes a report row by row. The buffers of a row and of a field are kept
/// from one row to the next, so that rows stop allocating once they have
/// grown.
class CsvWriter {
public:
    CsvWriter(std::ostream& out, const ReportNames& names, const report::TriageView& triage)
        : out_(out), guidNames_(names), triage_(triage) {}

    void writeHeader() {
        row_.clear();
        row_ += kByteOrderMark;
        row_ += kHeader;
        if (triage_.triage != nullptr) {
            row_ += kTriageHeader;
        }
        endRow();
    }

    /// The row of `issue`, the issue at `at` in the report's list.
    void writeRow(const IssueInstance& issue, std::size_t at) {
        const Category& category = *issue.category;
        row_.clear();
        report::appendType(row_, category.type);
        row_ += ',';
        row_ += std::to_string(static_cast<std::int32_t>(issue.message.priority));
        row_ += issue.isRead ? ",true," : ",false,";
        report::appendTimeStamp(row_, issue.timeStamp.value());
        row_ += ',';
        appendText(row_,
                   [&](std::string& field) { report::appendValidUtf8(field, issue.message.text); });
        appendCategory(category);
        appendText(row_, [&](std::string& field) {
            for (std::size_t i = 0; i < issue.associatedObjects.size(); ++i) {
                if (i != 0) {
                    field += "; ";
                }
                guidNames_.append(field, issue.associatedObjects[i].objectGuid);
            }
        });
        row_ += ',';
        kyr::appendTo(row_, issue.message.messageGuid);
        if (triage_.triage != nullptr) {
            appendTriage(issue, at);
        }
        endRow();
    }

    void finish() {
        out_.flush();
        report::checkStream(out_);
    }

private:
    /// Appends to `to` the text field that `fill` writes into an empty field.
    template <class Fill>
    void appendText(std::string& to, Fill fill) {
        field_.clear();
        fill(field_);
        appendTextField(to, field_);
    }

    /// The category's four fields, with the commas around them. They are the
    /// same for the issues that share it in a row, and its names are asked
    /// for once.
    void appendCategory(const Category& category) {
        if (&category != last_) {
            categoryFields_.clear();
            for (const kyr::Guid* guid : {&category.actionGuid, &category.categoryGuid,
                                          &category.systemTypeGuid, &category.systemInstanceGuid}) {
                categoryFields_ += ',';
                appendText(categoryFields_,
                           [&](std::string& field) { guidNames_.append(field, *guid); });
            }
            categoryFields_ += ',';
            last_ = &category;
        }
        row_ += categoryFields_;
    }

    /// The triage's columns: the baseline state, the waiver's match and its
    /// justification.
    void appendTriage(const IssueInstance& issue, std::size_t at) {
        row_ += ',';
        if (triage_.hasBaseline) {
            row_ += report::stateName(triage_.states[at]);
        }
        const WaiverMatch match = triage_.triage->match(issue, triage_.now);
        row_ += ',';
        row_ += report::matchName(match);
        row_ += ',';
        // The justification shows whatever the match, so that a reader
        // sees why an expired or changed waiver was given.
        if (match != WaiverMatch::None) {
            if (const Waiver* waiver = triage_.triage->waiverOf(IssueKey::of(issue))) {
                appendText(row_, [&](std::string& field) {
                    report::appendValidUtf8(field, waiver->justification);
                });
            }
        }
    }

    void endRow() {
        row_ += "\r\n";
        out_.write(row_.data(), static_cast<std::streamsize>(row_.size()));
        report::checkStream(out_);
    }

    std::ostream& out_;
    report::GuidNames guidNames_;
    const report::TriageView& triage_;
    std::string row_;
    std::string field_;
    std::string categoryFields_;
    const Category* last_ = nullptr;
};

void writeCsv(std::ostream& out, const std::vector<const IssueInstance*>& issues,
              const ReportNames& names, const report::TriageView& triage) {
    CsvWriter writer(out, names, triage);
    writer.writeHeader();
    for (std::size_t at = 0; at < issues.size(); ++at) {
        if (const IssueInstance* issue = issues[at]; issue != nullptr && issue->category) {
            writer.writeRow(*issue, at);
        }
    }
    writer.finish();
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
