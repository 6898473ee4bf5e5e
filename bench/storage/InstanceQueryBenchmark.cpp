// A query by criteria that name a system instance, against visiting the same
// issues: 100 000 stored issues, 10 per system instance, each instance's
// issues spread over three actions (so over three stretches of the order),
// three category types and three priorities. One benchmark measures all three
// calls in the same run, in interleaved rounds over the same 1 000 instances,
// and keeps the best round of each, so that the machine's other load weighs
// on none of them more than on the others:
//   visit  vForEachIssuesWithSystemInstance with a callback that only counts;
//   query  getIssuesSatisfyingCriteria with only the system instance set;
//   count  countIssues with the same criteria.
// The counters give the microseconds per call and the ratios query / visit
// and count / visit, which the program prints again after the table. Goal: at
// most 3 for each.
//
// Assertion reports are off for the whole program: issues are stored with no
// run of their action running, which is reported as a broken contract.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "KyrIssue.h"
#include "ScatteredGuids.h"

namespace {

using namespace kyr::log::issue;

using Clock = std::chrono::steady_clock;

constexpr std::size_t kIssues = 100'000;
constexpr std::size_t kPerInstance = 10;
constexpr std::size_t kInstances = kIssues / kPerInstance;
constexpr std::size_t kActions = 3;
constexpr std::size_t kSystemTypes = 4;
constexpr std::size_t kCallsPerRound = 1'000;
constexpr int kRounds = 7;

using kyr::bench::guidOf;
using kyr::bench::scatter;

enum Space : std::uint64_t { kActionSpace = 1, kTypeSpace, kInstanceSpace, kKindSpace, kObjects };

/// The storage, filled once for the whole program.
Storage& filledStorage() {
    static const std::unique_ptr<Storage> storage = [] {
        auto made = std::make_unique<Storage>();
        for (std::size_t instance = 0; instance < kInstances; ++instance) {
            for (std::size_t j = 0; j < kPerInstance; ++j) {
                const std::size_t i = instance * kPerInstance + j;
                IssueInstance issue;
                issue.category = makeSharedCategory(Category(
                    guidOf(kTypeSpace, instance % kSystemTypes), guidOf(kActionSpace, j % kActions),
                    guidOf(kInstanceSpace, instance), {}, guidOf(kKindSpace, j % 2),
                    static_cast<Category::Type>(1 + j % 3)));
                ObjectIdentifier object;
                object.objectGuid = guidOf(kObjects, i);
                issue.associatedObjects = {object};
                issue.message.text = "Finding " + std::to_string(i);
                issue.message.messageGuid = guidOf(kObjects, kIssues + i);
                issue.message.priority = static_cast<Priority>(static_cast<int>(j / 3 % 3) - 1);
                issue.isRead = j % 4 == 0;
                made->addIssue(issue);
            }
        }
        return made;
    }();
    return *storage;
}

/// The instances of one round, scattered over the storage.
const std::vector<kyr::Guid>& queriedInstances() {
    static const std::vector<kyr::Guid> instances = [] {
        std::vector<kyr::Guid> made;
        made.reserve(kCallsPerRound);
        for (std::size_t call = 0; call < kCallsPerRound; ++call) {
            made.push_back(guidOf(kInstanceSpace, scatter(call) % kInstances));
        }
        return made;
    }();
    return instances;
}

/// Seconds per call of one round of `call` over the queried instances.
template <class Call>
double secondsPerCall(Call call) {
    const auto start = Clock::now();
    for (const kyr::Guid& instance : queriedInstances()) {
        call(instance);
    }
    return std::chrono::duration<double>(Clock::now() - start).count() /
           static_cast<double>(kCallsPerRound);
}

struct Figures {
    double visit = 0;
    double query = 0;
    double count = 0;
};
Figures lastFigures;

void queryAgainstVisit(benchmark::State& state) {
    Storage& storage = filledStorage();
    std::size_t visited = 0;
    std::size_t found = 0;
    std::size_t counted = 0;
    std::function<void(const IssueInstance&)> callback = [&visited](const IssueInstance& issue) {
        benchmark::DoNotOptimize(&issue);
        ++visited;
    };
    const auto visit = [&](const kyr::Guid& instance) {
        storage.vForEachIssuesWithSystemInstance(instance, callback);
    };
    const auto query = [&](const kyr::Guid& instance) {
        IssueCollectCriteria criteria;
        criteria.systemInstanceGuid = instance;
        const auto issues = storage.getIssuesSatisfyingCriteria(criteria);
        benchmark::DoNotOptimize(issues.data());
        found += issues.size();
    };
    const auto count = [&](const kyr::Guid& instance) {
        IssueCollectCriteria criteria;
        criteria.systemInstanceGuid = instance;
        const IssueCounts counts = storage.countIssues(criteria);
        benchmark::DoNotOptimize(counts.total);
        counted += counts.total;
    };
    Figures best{1e300, 1e300, 1e300};
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            best.visit = std::min(best.visit, secondsPerCall(visit));
            best.query = std::min(best.query, secondsPerCall(query));
            best.count = std::min(best.count, secondsPerCall(count));
        }
    }
    lastFigures = best;
    if (visited != found || visited != counted) {
        state.SkipWithError("the calls did not see the same issues");
        return;
    }
    state.counters["issues_per_call"] = static_cast<double>(visited) /
                                        static_cast<double>(state.iterations() * kRounds) /
                                        static_cast<double>(kCallsPerRound);
    state.counters["visit_us"] = lastFigures.visit * 1e6;
    state.counters["query_us"] = lastFigures.query * 1e6;
    state.counters["count_us"] = lastFigures.count * 1e6;
    state.counters["query_ratio"] = lastFigures.query / lastFigures.visit;
    state.counters["count_ratio"] = lastFigures.count / lastFigures.visit;
}

}  // namespace

BENCHMARK(queryAgainstVisit)
    ->Name("instanceQuery/criteria_against_visit/100000")
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    kyr::assert::Assert::setEnabled(false);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (lastFigures.visit > 0) {
        std::printf("\nper call at %zu issues, %zu per system instance (goal: ratios at most 3)\n",
                    kIssues, kPerInstance);
        std::printf("  vForEachIssuesWithSystemInstance  %7.2f us\n", lastFigures.visit * 1e6);
        std::printf("  getIssuesSatisfyingCriteria       %7.2f us  ratio %.2f\n",
                    lastFigures.query * 1e6, lastFigures.query / lastFigures.visit);
        std::printf("  countIssues                       %7.2f us  ratio %.2f\n",
                    lastFigures.count * 1e6, lastFigures.count / lastFigures.visit);
    }
    return 0;
}
