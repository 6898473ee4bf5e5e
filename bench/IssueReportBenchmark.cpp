// Cost of the reports, against the cost of saving the issue log of the same
// issues, in one run, at n = 1 000 up to 1 000 000 issues:
//   save/n    saveIssueLog of the n issues (written, flushed to the disk and
//             renamed into place);
//   write/n   writeIssueLog of them into a file stream, as the reports write;
//   csv/n     exportIssuesCsv of them into a file stream;
//   sarif/n   exportIssuesSarif of them into a file stream.
// The reports name the actions, categories, system types and system
// instances through the host's ReportNames, and show the objects by Guid.
// After the run the program prints, per n, csv / save, sarif / save, the same
// against write, and the bytes per issue of the log and of each report.
//
// And crafted Guids against random ones: sarifCategories/0 exports 10 000
// issues of 10 000 categories whose Guids look random, sarifCategories/1 the
// same with category Guids crafted to share one std::hash<kyr::Guid> value,
// as a model file could hold them. The program prints crafted / random, which
// stays near 1 while the index of rules hashes with a keyed hash.
//
// Absolute figures vary with the machine: compare the jobs of one run.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "KyrIssueFile.h"

namespace {

using namespace kyr::log::issue;
namespace fs = std::filesystem;

using Issues = std::vector<std::shared_ptr<IssueInstance>>;

constexpr std::size_t kCategories = 64;
constexpr std::int64_t kSizes[] = {1000, 10000, 100000, 1000000};

kyr::Guid scattered(std::uint32_t space, std::uint64_t i) {
    std::uint64_t x = (i + 1) * 0x9E3779B97F4A7C15ULL;
    x ^= x >> 29U;
    kyr::Guid guid{space, static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(x >> 16U), {}};
    for (std::size_t b = 0; b < 8; ++b) {
        guid.Data4[b] = static_cast<std::uint8_t>(x >> (8 * b));
    }
    return guid;
}

/// The host's names: of everything but the objects.
std::unordered_map<kyr::Guid, std::string>& knownNames() {
    static std::unordered_map<kyr::Guid, std::string> names;
    return names;
}

const ReportNames kNames{[](const kyr::Guid& guid) -> std::optional<std::string> {
    const auto found = knownNames().find(guid);
    if (found == knownNames().end()) {
        return std::nullopt;
    }
    return found->second;
}};

const SarifTool kTool{"plant-checker", "2.4.1", "https://example.com/plant-checker"};

/// n issues as a host reports them: a few dozen categories, one or two
/// objects, a sentence of text, a time stamp, about one in three read.
const Issues& issues(std::size_t n) {
    static std::map<std::size_t, Issues> made;
    auto& result = made[n];
    if (!result.empty()) {
        return result;
    }
    std::vector<std::shared_ptr<const Category>> categories;
    for (std::size_t c = 0; c < kCategories; ++c) {
        const Category category(scattered(1, c % 4), scattered(2, c % 8), scattered(3, c),
                                scattered(4, 0), scattered(5, c % 16),
                                static_cast<Category::Type>(1 + c % 3));
        knownNames()[category.systemTypeGuid] = "System type " + std::to_string(c % 4);
        knownNames()[category.actionGuid] = "check " + std::to_string(c % 8);
        knownNames()[category.systemInstanceGuid] = "Plant system " + std::to_string(c);
        knownNames()[category.categoryGuid] = "Category " + std::to_string(c % 16);
        categories.push_back(makeSharedCategory(category));
    }
    result.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        auto issue = std::make_shared<IssueInstance>();
        issue->category = categories[i % kCategories];
        issue->associatedObjects.push_back(ObjectIdentifier{scattered(6, i)});
        if (i % 2 == 0) {
            issue->associatedObjects.push_back(ObjectIdentifier{scattered(6, i / 7)});
        }
        issue->message.text = "Object " + std::to_string(i) + " has an open connection to unit " +
                              std::to_string(i % 97);
        issue->message.messageGuid = scattered(7, i % 200);
        issue->message.priority = static_cast<Priority>(static_cast<int>(i % 3) - 1);
        issue->isRead = i % 3 == 0;
        issue->timeStamp = kyr::datetime::DateTime(46000.0 + static_cast<double>(i) / 86400.0);
        result.push_back(std::move(issue));
    }
    return result;
}

fs::path fileOf(const std::string& job, std::size_t n) {
    return fs::temp_directory_path() /
           ("kyr-issue-report-benchmark-" + job + "-" + std::to_string(n));
}

// Best seconds per iteration, and bytes per issue, of each job and n.
std::map<std::pair<std::string, std::size_t>, double> best;
std::map<std::pair<std::string, std::size_t>, double> bytesPerIssue;

using Clock = std::chrono::steady_clock;

template <class Write>
void measure(benchmark::State& state, const std::string& job, Write write) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const Issues& values = issues(n);
    const fs::path file = fileOf(job, n);
    for (auto _ : state) {
        const auto begin = Clock::now();
        write(file, values);
        const double taken = std::chrono::duration<double>(Clock::now() - begin).count();
        state.SetIterationTime(taken);
        const auto key = std::make_pair(job, n);
        if (best.count(key) == 0 || taken < best[key]) {
            best[key] = taken;
        }
    }
    const double bytes = static_cast<double>(fs::file_size(file)) / static_cast<double>(n);
    bytesPerIssue[{job, n}] = bytes;
    state.counters["ops"] = static_cast<double>(n);
    state.counters["bytesPerIssue"] = bytes;
}

/// Writes into a file stream, as a host that saves a report does.
template <class Export>
void toFile(const fs::path& file, Export write) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    write(out);
}

void save(benchmark::State& state) {
    measure(state, "save",
            [](const fs::path& file, const Issues& values) { saveIssueLog(file, values); });
}

void write(benchmark::State& state) {
    measure(state, "write", [](const fs::path& file, const Issues& values) {
        toFile(file, [&](std::ostream& out) { writeIssueLog(out, values); });
    });
}

void csv(benchmark::State& state) {
    measure(state, "csv", [](const fs::path& file, const Issues& values) {
        toFile(file, [&](std::ostream& out) { exportIssuesCsv(out, values, kNames); });
    });
}

void sarif(benchmark::State& state) {
    measure(state, "sarif", [](const fs::path& file, const Issues& values) {
        toFile(file, [&](std::ostream& out) { exportIssuesSarif(out, values, kTool, kNames); });
    });
}

constexpr std::size_t kCraftedCategories = 10000;

/// Distinct Guids whose std::hash<kyr::Guid> values are all equal: the hash
/// mixes halves[0] ^ halves[1] * K, which these make zero.
kyr::Guid collidingGuid(std::uint64_t i) {
    constexpr std::uint64_t kMix = 0x9E3779B97F4A7C15ULL;
    // Odd times non-zero: distinct and never zero, and scattered.
    const std::uint64_t high = (i + 1) * 0xBF58476D1CE4E5B9ULL;
    const std::uint64_t halves[2] = {high * kMix, high};
    kyr::Guid guid{};
    std::memcpy(&guid, halves, sizeof guid);
    return guid;
}

/// One issue in each of kCraftedCategories categories, whose Guids are
/// crafted to collide or look random.
const Issues& categoryIssues(bool crafted) {
    static std::map<bool, Issues> made;
    Issues& result = made[crafted];
    if (!result.empty()) {
        return result;
    }
    for (std::size_t c = 0; c < kCraftedCategories; ++c) {
        const kyr::Guid categoryGuid = crafted ? collidingGuid(c) : scattered(8, c);
        auto issue = std::make_shared<IssueInstance>();
        issue->category =
            makeSharedCategory(Category(scattered(1, 0), scattered(2, 0), scattered(3, 0),
                                        scattered(4, 0), categoryGuid, Category::Type::Error));
        issue->associatedObjects.push_back(ObjectIdentifier{scattered(6, c)});
        issue->message.text = "Object " + std::to_string(c) + " breaks rule " + std::to_string(c);
        issue->message.messageGuid = scattered(7, c);
        result.push_back(std::move(issue));
    }
    return result;
}

void sarifCategories(benchmark::State& state) {
    const bool crafted = state.range(0) != 0;
    const Issues& values = categoryIssues(crafted);
    const std::string job = crafted ? "sarif crafted" : "sarif random";
    const fs::path file = fileOf(crafted ? "sarif-crafted" : "sarif-random", values.size());
    for (auto _ : state) {
        const auto begin = Clock::now();
        toFile(file, [&](std::ostream& out) { exportIssuesSarif(out, values, kTool); });
        const double taken = std::chrono::duration<double>(Clock::now() - begin).count();
        state.SetIterationTime(taken);
        const auto key = std::make_pair(job, values.size());
        if (best.count(key) == 0 || taken < best[key]) {
            best[key] = taken;
        }
    }
    std::error_code ignored;
    fs::remove(file, ignored);
    state.counters["ops"] = static_cast<double>(values.size());
}

void sizes(benchmark::internal::Benchmark* benchmark) {
    for (const std::int64_t n : kSizes) {
        benchmark->Arg(n);
    }
    benchmark->UseManualTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK(save)->Apply(sizes);
BENCHMARK(write)->Apply(sizes);
BENCHMARK(csv)->Apply(sizes);
BENCHMARK(sarif)->Apply(sizes);
BENCHMARK(sarifCategories)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("\n%10s  %9s  %11s  %10s  %12s  %21s\n", "issues", "csv/save", "sarif/save",
                "csv/write", "sarif/write", "bytes/issue log csv sarif");
    for (const std::int64_t size : kSizes) {
        const auto n = static_cast<std::size_t>(size);
        const auto time = [n](const char* job) {
            const auto found = best.find({job, n});
            return found == best.end() ? 0.0 : found->second;
        };
        if (time("save") == 0.0 || time("write") == 0.0 || time("csv") == 0.0 ||
            time("sarif") == 0.0) {
            continue;
        }
        std::printf("%10zu  %9.2f  %11.2f  %10.2f  %12.2f  %9.1f %5.1f %5.1f\n", n,
                    time("csv") / time("save"), time("sarif") / time("save"),
                    time("csv") / time("write"), time("sarif") / time("write"),
                    bytesPerIssue[{"save", n}], bytesPerIssue[{"csv", n}],
                    bytesPerIssue[{"sarif", n}]);
    }
    const auto random = best.find({"sarif random", kCraftedCategories});
    const auto crafted = best.find({"sarif crafted", kCraftedCategories});
    if (random != best.end() && crafted != best.end()) {
        std::printf("\n%zu categories, crafted / random Guids: sarif %.2f\n", kCraftedCategories,
                    crafted->second / random->second);
    }
    for (const std::int64_t n : kSizes) {
        for (const char* job : {"save", "write", "csv", "sarif"}) {
            std::error_code ignored;
            fs::remove(fileOf(job, static_cast<std::size_t>(n)), ignored);
        }
    }
    return 0;
}
