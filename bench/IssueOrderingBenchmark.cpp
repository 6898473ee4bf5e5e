// Cost of the issue ordering that keys the storage's ordered set: inserting n
// issues of one action that differ in their objects and texts, with the
// storage's own comparison.

#include <benchmark/benchmark.h>

#include <memory>
#include <set>
#include <string>

#include "KyrIssue.h"

namespace {

using kyr::log::issue::IssueInstance;

void BM_InsertIntoOrderedSet(benchmark::State& state) {
    const auto count = static_cast<std::uint32_t>(state.range(0));
    const auto category = kyr::log::issue::makeSharedCategory(kyr::log::issue::Category(
        {1, 0, 0, {}}, {2, 0, 0, {}}, {3, 0, 0, {}}, {}, {4, 0, 0, {}}, {}));
    std::vector<std::shared_ptr<IssueInstance>> issues;
    for (std::uint32_t i = 0; i < count; ++i) {
        auto issue = std::make_shared<IssueInstance>();
        issue->category = category;
        kyr::log::issue::ObjectIdentifier object;
        object.objectGuid = {i * 2654435761U, 0, 0, {}};
        issue->associatedObjects = {object};
        issue->message.text = "Connection of object " + std::to_string(i) + " is open";
        issues.push_back(std::move(issue));
    }
    for (auto _ : state) {
        std::set<std::shared_ptr<IssueInstance>, kyr::log::issue::IssueInstancePtrLess> set(
            issues.begin(), issues.end());
        benchmark::DoNotOptimize(set.size());
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_InsertIntoOrderedSet)->RangeMultiplier(8)->Range(1 << 10, 1 << 18)->Complexity();

}  // namespace
