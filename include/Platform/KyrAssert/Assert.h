#pragma once

// The assertion service through which the issue library reports broken
// contracts. A report is one AssertInfo handed to Assert::addAssert, which
// passes it to the installed handler and returns; the reporting code then goes
// on. Reports are wanted while isEnabled() answers true.
//
// The controls setEnabled and setHandler are for hosts and tests.
//
// Threads: addAssert and isEnabled may be called from several threads at once,
// and setEnabled at any time. The handler is called on the reporting thread,
// possibly from several threads at once, so a host's handler must allow that.
// setHandler only while no thread reports (at set-up and tear-down). The
// default handler writes each report with one write, so that lines from two
// threads never mix.
//
// ReportSite, made with KYR_REPORT_SITE(unit) on the line that tests a
// contract, is how the libraries' own code reports: the site names its unit
// and that line, and `site(kind, description, function)` makes the report
// when reports are wanted.

#include <cstdint>
#include <functional>
#include <string_view>

#include "Platform/KyrAssert/KyrAssertExport.h"

namespace kyr::assert {

/// One report. The texts are constants of static lifetime; the record itself
/// is a temporary of the reporting code and must not be kept after the call.
struct AssertInfo {
    std::int32_t kind;
    std::string_view description;
    std::string_view functionName;
    std::string_view sourceFile;
    std::int32_t line;
};

class KYR_ASSERT_API Assert {
public:
    /// True when reports are wanted (the default). Asked anew for every report.
    [[nodiscard]] static bool isEnabled();

    /// Passes the report to the installed handler and returns. An empty
    /// handler drops it. What the handler throws passes to the caller.
    static void addAssert(const AssertInfo& info);

    using Handler = std::function<void(const AssertInfo&)>;

    /// Switches reports on or off; returns the previous setting.
    static bool setEnabled(bool enabled);

    /// Installs the handler that receives every report and returns the previous
    /// one. The default handler writes one line to standard error.
    static Handler setHandler(Handler handler);
};

/// Where a broken contract is reported: the unit and the line of the test.
class ReportSite {
public:
    constexpr ReportSite(std::string_view sourceFile, std::int32_t line) noexcept
        : sourceFile_(sourceFile), line_(line) {}

    /// Reports the broken contract, when reports are wanted. The texts are
    /// constants of static lifetime. What the handler throws passes on.
    void operator()(std::int32_t kind, std::string_view description,
                    std::string_view functionName) const {
        if (Assert::isEnabled()) {
            Assert::addAssert({kind, description, functionName, sourceFile_, line_});
        }
    }

private:
    std::string_view sourceFile_;
    std::int32_t line_;
};

}  // namespace kyr::assert

/// The report site of `unit` at this line. A macro only for the line: the
/// compilers the libraries support do not all have std::source_location.
#define KYR_REPORT_SITE(unit) (::kyr::assert::ReportSite((unit), __LINE__))
