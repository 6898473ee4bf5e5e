// Uses the installed package as a host does: only the umbrella header and the
// KyrIssue::KyrIssue target. Exits with 0 when everything answered as expected.

#include <KyrIssue.h>

#include <cstdio>
#include <memory>

int main() {
    using namespace kyr::log::issue;

    int reports = 0;
    kyr::assert::Assert::setHandler([&](const kyr::assert::AssertInfo&) { ++reports; });
    kyr::assert::Assert::addAssert({0, "consumer", "main", "consumer/main", __LINE__});

    IssueInstance issue;
    issue.category = makeSharedCategory(
        Category({1, 0, 0, {}}, {2, 0, 0, {}}, {3, 0, 0, {}}, {}, {}, Category::Type::Warning));
    issue.message.text = "Pump P-101 has no outlet connection";
    issue.timeStamp.vSetNow();

    const IssueInstance copy = issue;
    const bool ok = reports == 1 && copy == issue && !(copy < issue) &&
                    copy.category == issue.category && issue.timeStamp.value() > 0.0;
    std::printf("consumer: %s\n", ok ? "ok" : "FAILED");
    return ok ? 0 : 1;
}
