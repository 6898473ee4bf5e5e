// The triage at the size of a large model: a baseline of 1 000 000 issues and
// 1 000 000 current ones, of 1 to 3 objects each, most unchanged, some with
// another text or priority (updated), some new and as many absent. Printed
// after the runs as ratios measured in this one run (absolute figures vary
// with the machine), each with its goal:
//   compare/plain_map    compare() against the least a plain job does: a
//                        std::unordered_map keyed by a struct of the key's
//                        Guids with a simple hash, built over the baseline and
//                        probed with every current issue (at most 2)
//   count/plain_map      count(), with 10 000 waivers, against the same (at
//                        most 2)
//   crafted/random       compare() where every object Guid of both sides has
//                        one and the same std::hash<kyr::Guid> value, against
//                        random ones (at most 1.5): the keyed hash does not
//                        care
//   crowded/random       compare() where about 1 000 issues share each key
//                        (a few objects, one message), many of them equal and
//                        the others differing in their texts, against random
//                        ones (at most 2): no step scans a key's issues per
//                        issue
//   remove/waive         removing 100 000 waivers one by one, first waived
//                        first, against waiving them (at most 2)
// Each job runs three times on the same data and its best time counts, since
// a shared machine only ever slows one down.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "KyrIssue.h"
#include "ScatteredGuids.h"
#include "Timing.h"

namespace {

using namespace kyr::log::issue;
using kyr::bench::guidOf;
using kyr::bench::scatter;
using kyr::bench::secondsOf;

constexpr std::size_t kIssues = 1'000'000;
constexpr std::size_t kWaivers = 10'000;
constexpr std::size_t kRemoved = 100'000;
constexpr int kAttempts = 3;

std::map<std::string, double> figures;

enum class Shape { Random, Crafted, Crowded };

/// Object Guids: random ones, or ones that all share one std::hash<kyr::Guid>
/// value, which mixes the low half with a multiple of the high half.
kyr::Guid objectGuid(std::uint64_t index, Shape shape) {
    if (shape != Shape::Crafted) {
        return guidOf(5, index);
    }
    const std::uint64_t high = index + 1;
    const std::uint64_t halves[2] = {0x5EED5EED5EED5EEDULL ^ (high * 0x9E3779B97F4A7C15ULL), high};
    kyr::Guid guid{};
    std::memcpy(&guid, halves, sizeof guid);
    return guid;
}

struct Issues {
    std::vector<IssueInstance> baseline;
    std::vector<std::shared_ptr<IssueInstance>> current;
};

/// The baseline's issue i, and of the current issues: 90 % of the baseline's
/// again, 5 % of them with another text or priority, 5 % new ones in place
/// of as many absent ones, in an order of their own.
Issues issuesOf(std::size_t count, Shape shape) {
    std::vector<std::shared_ptr<const Category>> categories;
    for (std::uint64_t c = 0; c < 40; ++c) {
        Category category;
        category.systemTypeGuid = guidOf(1, c % 3);
        category.actionGuid = guidOf(2, c % 8);
        category.systemInstanceGuid = guidOf(3, c % 5);
        category.categoryGuid = guidOf(4, c);
        categories.push_back(makeSharedCategory(category));
    }
    const auto make = [&](std::uint64_t i) {
        IssueInstance issue;
        issue.category = categories[scatter(i) % categories.size()];
        if (shape == Shape::Crowded) {
            ObjectIdentifier object{};
            object.objectGuid = objectGuid(scatter(i + 5) % 25, shape);
            issue.associatedObjects.push_back(object);
        }
        for (std::uint64_t o = 0, n = shape == Shape::Crowded ? 0 : 1 + scatter(i + 7) % 3; o < n;
             ++o) {
            ObjectIdentifier object{};
            object.objectGuid = objectGuid(i * 3 + o, shape);
            issue.associatedObjects.push_back(object);
        }
        const std::uint64_t texts = shape == Shape::Crowded ? 30 : 500;
        issue.message.text = "DN " + std::to_string(scatter(i) % texts) + " meets DN " +
                             std::to_string(scatter(i + 1) % texts) + " at connection";
        issue.message.messageGuid = guidOf(6, shape == Shape::Crowded ? 0 : scatter(i) % 64);
        issue.message.priority = static_cast<Priority>(scatter(i) % 3);
        return issue;
    };
    Issues issues;
    issues.baseline.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        issues.baseline.push_back(make(i));
    }
    std::vector<std::size_t> order(count);
    for (std::size_t i = 0; i < count; ++i) {
        order[i] = i;
    }
    std::sort(order.begin(), order.end(),
              [](std::size_t a, std::size_t b) { return scatter(a + 99) < scatter(b + 99); });
    issues.current.reserve(count);
    for (const std::size_t i : order) {
        const std::uint64_t kind = scatter(i + 3) % 20;
        if (kind == 0) {
            issues.current.push_back(std::make_shared<IssueInstance>(make(count + i)));
            continue;
        }
        auto issue = std::make_shared<IssueInstance>(issues.baseline[i]);
        if (kind == 1) {
            issue->message.text += " (changed)";
        }
        issues.current.push_back(std::move(issue));
    }
    return issues;
}

/// The plain job: a struct of the key's Guids, a simple hash over them.
struct PlainKey {
    kyr::Guid category[5];
    std::vector<kyr::Guid> objects;
    kyr::Guid message;

    explicit PlainKey(const IssueInstance& issue)
        : category{issue.category->systemTypeGuid, issue.category->actionGuid,
                   issue.category->systemInstanceGuid, issue.category->auxiliaryGuid,
                   issue.category->categoryGuid},
          message(issue.message.messageGuid) {
        objects.reserve(issue.associatedObjects.size());
        for (const ObjectIdentifier& object : issue.associatedObjects) {
            objects.push_back(object.objectGuid);
        }
    }

    friend bool operator==(const PlainKey& a, const PlainKey& b) noexcept {
        return std::equal(std::begin(a.category), std::end(a.category), std::begin(b.category)) &&
               a.objects == b.objects && a.message == b.message;
    }
};

struct PlainKeyHash {
    std::size_t operator()(const PlainKey& key) const noexcept {
        const std::hash<kyr::Guid> hash;
        std::size_t h = hash(key.message);
        for (const kyr::Guid& guid : key.category) {
            h = h * 31 + hash(guid);
        }
        for (const kyr::Guid& guid : key.objects) {
            h = h * 31 + hash(guid);
        }
        return h;
    }
};

std::size_t plainJob(const Issues& issues) {
    std::unordered_map<PlainKey, std::size_t, PlainKeyHash> map;
    for (std::size_t j = 0; j < issues.baseline.size(); ++j) {
        map.emplace(PlainKey(issues.baseline[j]), j);
    }
    std::size_t found = 0;
    for (const auto& issue : issues.current) {
        found += map.find(PlainKey(*issue)) != map.end() ? 1 : 0;
    }
    return found;
}

const Issues& randomIssues() {
    static const Issues issues = issuesOf(kIssues, Shape::Random);
    return issues;
}

Triage triageOf(const Issues& issues, std::size_t waivers) {
    Triage triage;
    triage.setBaseline(Baseline{kyr::createGuid(), "review", {}, issues.baseline});
    for (std::size_t k = 0; k < waivers; ++k) {
        const IssueInstance& issue = *issues.current[k * (issues.current.size() / waivers)];
        triage.waive(issue, "accepted on review", "designer", {});
    }
    return triage;
}

template <class Job>
double best(Job&& job) {
    double fastest = 1e300;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        fastest = std::min(fastest, secondsOf(job));
    }
    return fastest;
}

void plainMap(benchmark::State& state) {
    const Issues& issues = randomIssues();
    for (auto _ : state) {
        const double seconds = best([&] { benchmark::DoNotOptimize(plainJob(issues)); });
        state.SetIterationTime(seconds);
        figures["plain_map"] = seconds;
    }
}

void compareJob(benchmark::State& state, const Issues& issues, const std::string& name) {
    const Triage triage = triageOf(issues, 0);
    for (auto _ : state) {
        std::size_t absent = 0;
        const double seconds = best([&] {
            const BaselineComparison comparison = triage.compare(issues.current);
            absent = comparison.absent.size();
            benchmark::DoNotOptimize(comparison.states.data());
        });
        state.SetIterationTime(seconds);
        state.counters["absent"] = static_cast<double>(absent);
        figures[name] = seconds;
    }
}

void compareRandom(benchmark::State& state) {
    compareJob(state, randomIssues(), "compare");
}

void compareCrafted(benchmark::State& state) {
    const Issues issues = issuesOf(kIssues, Shape::Crafted);
    compareJob(state, issues, "compare_crafted");
}

void compareCrowded(benchmark::State& state) {
    const Issues issues = issuesOf(kIssues, Shape::Crowded);
    compareJob(state, issues, "compare_crowded");
}

void countJob(benchmark::State& state) {
    const Issues& issues = randomIssues();
    const Triage triage = triageOf(issues, kWaivers);
    for (auto _ : state) {
        TriageCounts counts;
        const double seconds = best([&] { counts = triage.count(issues.current, {}); });
        state.SetIterationTime(seconds);
        state.counters["unchanged"] = static_cast<double>(counts.unchanged);
        state.counters["updated"] = static_cast<double>(counts.updated);
        state.counters["new"] = static_cast<double>(counts.newIssues);
        state.counters["absent"] = static_cast<double>(counts.absent);
        state.counters["covered"] = static_cast<double>(counts.covered);
        figures["count"] = seconds;
    }
}

/// Waives 100 000 issues, then removes their waivers one by one in the order
/// of waiving, which takes the first of the list each time.
void waiveAndRemove(benchmark::State& state) {
    const Issues& issues = randomIssues();
    std::vector<IssueKey> keys;
    for (std::size_t k = 0; k < kRemoved; ++k) {
        keys.push_back(IssueKey::of(*issues.current[k]));
    }
    for (auto _ : state) {
        double waiving = 1e300;
        double removing = 1e300;
        for (int attempt = 0; attempt < kAttempts; ++attempt) {
            Triage triage;
            waiving = std::min(waiving, secondsOf([&] {
                                   for (std::size_t k = 0; k < kRemoved; ++k) {
                                       triage.waive(*issues.current[k], "accepted", "designer", {});
                                   }
                               }));
            removing = std::min(removing, secondsOf([&] {
                                    for (const IssueKey& key : keys) {
                                        triage.removeWaiver(key);
                                    }
                                    benchmark::DoNotOptimize(triage.waivers().size());
                                }));
        }
        state.SetIterationTime(removing);
        state.counters["waive_s"] = waiving;
        state.counters["remove_s"] = removing;
        figures["waive"] = waiving;
        figures["remove"] = removing;
    }
}

BENCHMARK(plainMap)->Name("plain_map/1000000")->UseManualTime()->Iterations(1);
BENCHMARK(compareRandom)->Name("compare/1000000")->UseManualTime()->Iterations(1);
BENCHMARK(countJob)->Name("count/1000000")->UseManualTime()->Iterations(1);
BENCHMARK(compareCrafted)->Name("compare_crafted/1000000")->UseManualTime()->Iterations(1);
BENCHMARK(compareCrowded)->Name("compare_crowded/1000000")->UseManualTime()->Iterations(1);
BENCHMARK(waiveAndRemove)->Name("remove_waivers/100000")->UseManualTime()->Iterations(1);

void print(const char* what, const char* numerator, const char* denominator, double goal) {
    if (figures.count(numerator) == 0 || figures.count(denominator) == 0) {
        return;
    }
    const double ratio = figures[numerator] / figures[denominator];
    std::printf("%-56s %8.4f   goal at most %.2f%s\n", what, ratio, goal,
                ratio <= goal ? "" : "   MISSED");
}

}  // namespace

int main(int argc, char** argv) {
    kyr::assert::Assert::setEnabled(false);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    print("compare / plain map (n = m = 1 000 000)", "compare", "plain_map", 2.0);
    print("count / plain map (n = m = 1 000 000)", "count", "plain_map", 2.0);
    print("compare, crafted Guids / random Guids", "compare_crafted", "compare", 1.5);
    print("compare, about 1 000 issues a key / random keys", "compare_crowded", "compare", 2.0);
    print("removing 100 000 waivers / waiving them", "remove", "waive", 2.0);
    return 0;
}
