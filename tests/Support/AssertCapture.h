#pragma once

// AssertCapture installs, for its lifetime, an assertion handler that keeps a
// copy of every report, and switches reports on. On destruction it restores
// the previous handler and setting, so each test leaves the process as found.

#include <cstdint>
#include <string>
#include <vector>

#include "Platform/KyrAssert/Assert.h"

namespace kyr::test {

struct CapturedAssert {
    std::int32_t kind;
    std::string description;
    std::string functionName;
    std::string sourceFile;
    std::int32_t line;
};

class AssertCapture {
public:
    AssertCapture()
        : previousEnabled_(kyr::assert::Assert::setEnabled(true)),
          previousHandler_(
              kyr::assert::Assert::setHandler([this](const kyr::assert::AssertInfo& info) {
                  reports_.push_back({info.kind, std::string(info.description),
                                      std::string(info.functionName), std::string(info.sourceFile),
                                      info.line});
              })) {}

    ~AssertCapture() {
        kyr::assert::Assert::setHandler(std::move(previousHandler_));
        kyr::assert::Assert::setEnabled(previousEnabled_);
    }

    AssertCapture(const AssertCapture&) = delete;
    AssertCapture& operator=(const AssertCapture&) = delete;

    const std::vector<CapturedAssert>& reports() const { return reports_; }
    std::vector<std::string> descriptions() const {
        std::vector<std::string> result;
        for (const auto& report : reports_) {
            result.push_back(report.description);
        }
        return result;
    }
    void clear() { reports_.clear(); }

private:
    bool previousEnabled_;
    kyr::assert::Assert::Handler previousHandler_;
    std::vector<CapturedAssert> reports_;
};

}  // namespace kyr::test
