// The second run of a large model: what a run's stop and its records cost
// against what the run changes. One action whose n stored issues name three
// model objects each; a run reports them all again, or all but 1 000, or
// none. Printed after the runs as ratios measured in this one run (absolute
// figures vary with the machine), each with its goal:
//   stop/full_rerun      the stop of a run that reported all n again, against
//                        the run's reports (at most 0.01)
//   stop/withdraw_1000   a stop that withdraws 1 000 of n, against the run's
//                        reports (at most 0.01), and against the same stop
//                        among n / 10 (at most 2). One storage is filled per
//                        n and re-run several times, each run leaving out
//                        the next 1 000 issues, so that each stop withdraws
//                        1 000 of about n; the best stop and the best reports
//                        count, since a shared machine only ever slows one
//                        down. Beside the ratio, the bare container floor of
//                        the same job: the same 1 000 elements, after a
//                        lookup of all the others, erased from a std::set of
//                        n elements of an issue's size and from a
//                        std::unordered_map of three object entries each.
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
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "Heap.h"
#include "KyrIssue.h"
#include "ScatteredGuids.h"

namespace {

using namespace kyr::log::issue;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kLarge = 1'000'000;
constexpr std::size_t kSmall = 100'000;
constexpr std::size_t kWithdrawn = 1'000;

using kyr::bench::guidOf;
using kyr::bench::scatter;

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

/// Stops per storage that each withdraw 1 000 of about n.
constexpr std::size_t kStops = 5;

/// Runs over one storage of n issues: run k reports all issues behind the
/// k-th thousand, and its stop withdraws that thousand.
void withdrawRepeatedly(benchmark::State& state, std::size_t count, const std::string& name) {
    const std::vector<IssueInstance> issues = issuesOf(count);
    for (auto _ : state) {
        auto storage = filled(issues);
        double bestReports = 1e300;
        double bestStop = 1e300;
        for (std::size_t k = 0; k < kStops; ++k) {
            const Clock::time_point start = Clock::now();
            storage->actionStart({kAction, {}, false});
            for (std::size_t i = (k + 1) * kWithdrawn; i < issues.size(); ++i) {
                storage->addIssue(issues[i]);
            }
            bestReports = std::min(bestReports, secondsSince(start));
            const Clock::time_point stopping = Clock::now();
            storage->actionStop(kAction);
            bestStop = std::min(bestStop, secondsSince(stopping));
        }
        state.SetIterationTime(bestStop);
        state.counters["reports_s"] = bestReports;
        state.counters["stop_s"] = bestStop;
        figures[name + "/reports"] = bestReports;
        figures[name + "/stop"] = bestStop;
    }
}

void withdraw1000(benchmark::State& state) {
    withdrawRepeatedly(state, kLarge, "withdraw_1000");
}
void withdraw1000Small(benchmark::State& state) {
    withdrawRepeatedly(state, kSmall, "withdraw_1000_small");
}

/// An element of the bare floor: a key of the issue order's kind and as many
/// bytes as an issue and its object list hold.
struct BareElement {
    kyr::Guid key;
    kyr::Guid objects[3];
    char rest[sizeof(IssueInstance) + 3 * sizeof(ObjectIdentifier) - 4 * sizeof(kyr::Guid)];

    friend bool operator<(const BareElement& a, const BareElement& b) noexcept {
        return a.key < b.key;
    }
};

/// The same job on bare containers: a set of n elements with an object
/// index of three entries each; run k looks up every element behind the
/// k-th thousand, and the timed part erases that thousand, in the set's
/// order, from the index and the set.
void bareWithdrawRepeatedly(benchmark::State& state, std::size_t count, const std::string& name) {
    for (auto _ : state) {
        std::set<BareElement> elements;
        std::unordered_map<kyr::Guid, const BareElement*> objects;
        for (std::size_t i = 0; i < count; ++i) {
            BareElement element{};
            element.key = guidOf(20, i);
            for (std::uint64_t o = 0; o < 3; ++o) {
                element.objects[o] = guidOf(21 + o, i);
            }
            const BareElement& stored = *elements.insert(element).first;
            for (const kyr::Guid& object : stored.objects) {
                objects.emplace(object, &stored);
            }
        }
        double bestStop = 1e300;
        std::size_t found = 0;
        for (std::size_t k = 0; k < kStops; ++k) {
            BareElement probe{};
            for (std::size_t i = (k + 1) * kWithdrawn; i < count; ++i) {
                probe.key = guidOf(20, i);
                found += elements.count(probe);
            }
            std::vector<std::set<BareElement>::iterator> withdrawn;
            for (std::size_t i = k * kWithdrawn; i < (k + 1) * kWithdrawn; ++i) {
                probe.key = guidOf(20, i);
                withdrawn.push_back(elements.find(probe));
            }
            std::sort(withdrawn.begin(), withdrawn.end(),
                      [](const auto& a, const auto& b) { return *a < *b; });
            const Clock::time_point stopping = Clock::now();
            for (const auto& element : withdrawn) {
                for (const kyr::Guid& object : element->objects) {
                    objects.erase(object);
                }
                elements.erase(element);
            }
            bestStop = std::min(bestStop, secondsSince(stopping));
        }
        benchmark::DoNotOptimize(found);
        state.SetIterationTime(bestStop);
        state.counters["stop_s"] = bestStop;
        figures[name + "/stop"] = bestStop;
    }
}

void bareWithdraw1000(benchmark::State& state) {
    bareWithdrawRepeatedly(state, kLarge, "bare_withdraw_1000");
}
void bareWithdraw1000Small(benchmark::State& state) {
    bareWithdrawRepeatedly(state, kSmall, "bare_withdraw_1000_small");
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
BENCHMARK(bareWithdraw1000)->Name("bare/withdraw_1000/1000000")->UseManualTime()->Iterations(1);
BENCHMARK(bareWithdraw1000Small)->Name("bare/withdraw_1000/100000")->UseManualTime()->Iterations(1);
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
    if (figures.count("bare_withdraw_1000/stop") != 0 &&
        figures.count("bare_withdraw_1000_small/stop") != 0) {
        // The floor the hardware gives the same job: no goal of its own.
        std::printf("%-62s %8.4f   (bare floor: %.0f us against %.0f us)\n",
                    "  the bare set and index, the same 1 000: 1 000 000 / 100 000",
                    figures["bare_withdraw_1000/stop"] / figures["bare_withdraw_1000_small/stop"],
                    figures["bare_withdraw_1000/stop"] * 1e6,
                    figures["bare_withdraw_1000_small/stop"] * 1e6);
    }
    if (figures.count("withdraw_1000/stop") != 0 &&
        figures.count("withdraw_1000_small/stop") != 0) {
        std::printf("%-62s %8.0f us against %.0f us\n", "  the library's stops, best of each",
                    figures["withdraw_1000/stop"] * 1e6, figures["withdraw_1000_small/stop"] * 1e6);
    }
    if (figures.count("heap/open_run") != 0) {
        print("heap with the full re-run open / after its stop", figures["heap/open_run"], 1.15);
    }
    if (figures.count("heap/stop_peak") != 0) {
        print("peak of a stop withdrawing all / heap before it", figures["heap/stop_peak"], 1.10);
    }
    return 0;
}
