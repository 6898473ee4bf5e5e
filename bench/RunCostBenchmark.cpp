// The second run of a large model: what a run's stop and its records cost
// against what the run changes. One action whose n stored issues name three
// model objects each; a run reports them all again, or all but 1 000, or
// none. Printed after the runs as ratios measured in this one run (absolute
// figures vary with the machine), each with its goal:
//   stop/full_rerun      the stop of a run that reported all n again, against
//                        the run's reports (at most 0.01)
//   stop/withdraw_1000   a stop that withdraws 1 000 of n, against the run's
//                        reports (at most 0.01), and against the same stop
//                        among n / 10 (at most 2)
//   heap/open_run        the storage's heap while a run that reported all n
//                        is open, against its heap after the stop (at most 1.15)
//   heap/stop_peak       the peak of a stop that withdraws all n, against the
//                        heap before it (at most 1.10)
// Assertion reports are off: the figures would be those of the handler.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Heap.h"
#include "KyrIssue.h"

namespace {

using namespace kyr::log::issue;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kLarge = 1'000'000;
constexpr std::size_t kSmall = 100'000;
constexpr std::size_t kWithdrawn = 1'000;

std::uint64_t scatter(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
}

kyr::Guid guidOf(std::uint64_t space, std::uint64_t index) {
    const std::uint64_t high = scatter(space * 0x100000001B3ULL + index);
    const std::uint64_t low = scatter(high);
    kyr::Guid guid{};
    guid.Data1 = static_cast<std::uint32_t>(high);
    guid.Data2 = static_cast<std::uint16_t>(high >> 32);
    guid.Data3 = static_cast<std::uint16_t>(high >> 48);
    for (int byte = 0; byte < 8; ++byte) {
        guid.Data4[byte] = static_cast<std::uint8_t>(low >> (8 * byte));
    }
    return guid;
}

const kyr::Guid kAction = guidOf(1, 1);

/// n issues of the one action, each naming three objects of its own.
std::vector<IssueInstance> issuesOf(std::size_t count) {
    std::vector<std::shared_ptr<const Category>> categories;
    for (std::uint64_t c = 0; c < 12; ++c) {
        Category category;
        category.systemTypeGuid = guidOf(2, c % 2);
        category.actionGuid = kAction;
        category.systemInstanceGuid = guidOf(3, c % 4);
        category.categoryGuid = guidOf(4, c);
        categories.push_back(makeSharedCategory(category));
    }
    std::vector<IssueInstance> issues(count);
    for (std::size_t i = 0; i < count; ++i) {
        IssueInstance& issue = issues[i];
        issue.category = categories[scatter(i) % categories.size()];
        for (std::uint64_t o = 0; o < 3; ++o) {
            ObjectIdentifier object{};
            object.objectGuid = guidOf(5 + o, i);
            issue.associatedObjects.push_back(object);
        }
        issue.message.text = "finding " + std::to_string(i);
        issue.message.messageGuid = guidOf(9, i);
        issue.message.priority = static_cast<Priority>(scatter(i) % 3);
    }
    return issues;
}

std::unique_ptr<Storage> filled(const std::vector<IssueInstance>& issues) {
    auto storage = std::make_unique<Storage>();
    for (const IssueInstance& issue : issues) {
        storage->addIssue(issue);
    }
    return storage;
}

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::map<std::string, double> figures;

/// A run over n stored issues that reports all but `skipped` of them again:
/// the time of its reports and of its stop.
void rerun(benchmark::State& state, std::size_t count, std::size_t skipped,
           const std::string& name) {
    const std::vector<IssueInstance> issues = issuesOf(count);
    for (auto _ : state) {
        auto storage = filled(issues);
        const Clock::time_point start = Clock::now();
        storage->actionStart({kAction, {}, false});
        for (std::size_t i = skipped; i < issues.size(); ++i) {
            storage->addIssue(issues[i]);
        }
        const double reports = secondsSince(start);
        const Clock::time_point stopping = Clock::now();
        storage->actionStop(kAction);
        const double stop = secondsSince(stopping);
        state.SetIterationTime(stop);
        state.counters["reports_s"] = reports;
        state.counters["stop_s"] = stop;
        figures[name + "/reports"] = reports;
        figures[name + "/stop"] = stop;
    }
}

void fullRerun(benchmark::State& state) {
    rerun(state, kLarge, 0, "full_rerun");
}
void withdraw1000(benchmark::State& state) {
    rerun(state, kLarge, kWithdrawn, "withdraw_1000");
}
void withdraw1000Small(benchmark::State& state) {
    rerun(state, kSmall, kWithdrawn, "withdraw_1000_small");
}

void heapOfOpenRun(benchmark::State& state) {
    if constexpr (!heap::kCounts) {
        state.SkipWithError("heap bytes are counted on Linux only");
        for (auto _ : state) {
        }
        return;
    }
    const std::vector<IssueInstance> issues = issuesOf(kLarge);
    for (auto _ : state) {
        heap::start();
        auto storage = filled(issues);
        storage->actionStart({kAction, {}, false});
        for (const IssueInstance& issue : issues) {
            storage->addIssue(issue);
        }
        const auto open = static_cast<double>(heap::liveBytes);
        storage->actionStop(kAction);
        const auto after = static_cast<double>(heap::liveBytes);
        heap::counting = false;
        state.counters["ratio"] = figures["heap/open_run"] = open / after;
    }
}

void peakOfStaleStop(benchmark::State& state) {
    if constexpr (!heap::kCounts) {
        state.SkipWithError("heap bytes are counted on Linux only");
        for (auto _ : state) {
        }
        return;
    }
    const std::vector<IssueInstance> issues = issuesOf(kLarge);
    for (auto _ : state) {
        heap::start();
        auto storage = filled(issues);
        storage->actionStart({kAction, {}, false});
        const auto before = static_cast<double>(heap::liveBytes);
        heap::peakBytes = heap::liveBytes;
        storage->actionStop(kAction);
        const auto peak = static_cast<double>(heap::peakBytes);
        heap::counting = false;
        state.counters["ratio"] = figures["heap/stop_peak"] = peak / before;
    }
}

BENCHMARK(fullRerun)->Name("stop/full_rerun/1000000")->UseManualTime()->Iterations(1);
BENCHMARK(withdraw1000)->Name("stop/withdraw_1000/1000000")->UseManualTime()->Iterations(1);
BENCHMARK(withdraw1000Small)->Name("stop/withdraw_1000/100000")->UseManualTime()->Iterations(1);
BENCHMARK(heapOfOpenRun)->Name("heap/open_run/1000000")->Iterations(1);
BENCHMARK(peakOfStaleStop)->Name("heap/stop_peak/1000000")->Iterations(1);

void print(const char* what, double ratio, double goal) {
    std::printf("%-62s %8.4f   goal at most %.2f%s\n", what, ratio, goal,
                ratio <= goal ? "" : "   MISSED");
}

}  // namespace

int main(int argc, char** argv) {
    kyr::assert::Assert::setEnabled(false);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (figures.count("full_rerun/stop") != 0) {
        print("stop of a full re-run / its reports (n = 1 000 000)",
              figures["full_rerun/stop"] / figures["full_rerun/reports"], 0.01);
    }
    if (figures.count("withdraw_1000/stop") != 0) {
        print("stop withdrawing 1 000 / the run's reports (n = 1 000 000)",
              figures["withdraw_1000/stop"] / figures["withdraw_1000/reports"], 0.01);
    }
    if (figures.count("withdraw_1000/stop") != 0 &&
        figures.count("withdraw_1000_small/stop") != 0) {
        print("stop withdrawing 1 000: n = 1 000 000 / n = 100 000",
              figures["withdraw_1000/stop"] / figures["withdraw_1000_small/stop"], 2.0);
    }
    if (figures.count("heap/open_run") != 0) {
        print("heap with the full re-run open / after its stop", figures["heap/open_run"], 1.15);
    }
    if (figures.count("heap/stop_peak") != 0) {
        print("peak of a stop withdrawing all / heap before it", figures["heap/stop_peak"], 1.10);
    }
    return 0;
}
