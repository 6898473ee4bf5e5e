// Cost of keeping the issue log on disk, against the cost of adding the same
// issues to a storage, in one run, at n = 1 000 up to 1 000 000 issues:
//   add/n           adding n issues to an empty storage;
//   save/n          saveIssueLog of the storage's n issues (written, flushed to
//                   the disk and renamed into place);
//   loadRestore/n   loadIssueLog of that file and Storage::restoreIssues of
//                   what it read into an empty storage;
//   restoreLog/n    restoreIssueLog of that file into an empty storage;
//   restoreHeap     at 1 000 000 issues of three objects each, the peak of the
//                   heap while the log is restored into an empty storage,
//                   against the storage's heap after it: by loadIssueLog then
//                   restoreIssues, and by restoreIssueLog (goal: at most 1.15);
//   saveWaivers/n   saveIssueLog of no issues and a triage of n waivers, one
//                   for the key of each of the n issues, at n = 10 000 and
//                   100 000;
//   loadWaivers/n   loadIssueLogContents of that file.
// After the run the program prints, per n, save / add (goal: at most 1.0),
// loadRestore / add and restoreLog / add (goal: at most 2.0), the bytes on disk
// per issue, and the peak of the heap while loading against the heap that the
// storage's issues take; then the two peaks of restoreHeap; then, per n, what a
// waiver costs against an issue: saveWaivers / save and loadWaivers /
// loadRestore, and the bytes on disk per waiver. Absolute figures vary with the
// machine: compare the jobs of one run.
//
// Assertion reports are off: an issue added while no run of its action is
// running is reported as a broken contract, and the figures would be those of
// the report handler.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "Heap.h"
#include "KyrIssueFile.h"

namespace {

using namespace kyr::log::issue;
namespace fs = std::filesystem;

constexpr std::size_t kCategories = 64;

kyr::Guid scattered(std::uint32_t space, std::uint64_t i) {
    std::uint64_t x = (i + 1) * 0x9E3779B97F4A7C15ULL;
    x ^= x >> 29U;
    kyr::Guid guid{space, static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(x >> 16U), {}};
    for (std::size_t b = 0; b < 8; ++b) {
        guid.Data4[b] = static_cast<std::uint8_t>(x >> (8 * b));
    }
    return guid;
}

/// n issues as a host reports them: a few dozen categories, one or two
/// objects (or `objects` each, when given), a sentence of text, a time stamp,
/// about one in three read.
const std::vector<IssueInstance>& issues(std::size_t n, std::size_t objects = 0) {
    static std::map<std::pair<std::size_t, std::size_t>, std::vector<IssueInstance>> made;
    auto& result = made[{n, objects}];
    if (!result.empty()) {
        return result;
    }
    std::vector<std::shared_ptr<const Category>> categories;
    for (std::size_t c = 0; c < kCategories; ++c) {
        categories.push_back(makeSharedCategory(
            Category(scattered(1, c % 4), scattered(2, c % 8), scattered(3, c), scattered(4, 0),
                     scattered(5, c % 16), static_cast<Category::Type>(1 + c % 3))));
    }
    result.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        IssueInstance issue;
        issue.category = categories[i % kCategories];
        issue.associatedObjects.push_back(ObjectIdentifier{scattered(6, i)});
        if (objects == 0 ? i % 2 == 0 : objects > 1) {
            issue.associatedObjects.push_back(ObjectIdentifier{scattered(6, i / 7)});
        }
        for (std::size_t more = 2; more < objects; ++more) {
            issue.associatedObjects.push_back(ObjectIdentifier{scattered(8, i * objects + more)});
        }
        issue.message.text = "Object " + std::to_string(i) + " has an open connection to unit " +
                             std::to_string(i % 97);
        issue.message.messageGuid = scattered(7, i % 200);
        issue.message.priority = static_cast<Priority>(static_cast<int>(i % 3) - 1);
        issue.isRead = i % 3 == 0;
        issue.timeStamp = kyr::datetime::DateTime(46000.0 + static_cast<double>(i) / 86400.0);
        result.push_back(std::move(issue));
    }
    return result;
}

fs::path logFile(std::size_t n) {
    return fs::temp_directory_path() / ("kyr-issue-log-benchmark-" + std::to_string(n) + ".json");
}

// Best seconds per iteration, and figures, of each job and n.
std::map<std::pair<std::string, std::size_t>, double> best;
std::map<std::size_t, double> bytesPerIssue;
std::map<std::size_t, double> bytesPerWaiver;
std::map<std::size_t, double> peakLoadRatio;
// restoreHeap's peaks against the storage's heap after the restore.
double peakLoadThenRestore = 0.0;
double peakRestoreLog = 0.0;

void record(const std::string& job, std::size_t n, double seconds) {
    const auto key = std::make_pair(job, n);
    const auto found = best.find(key);
    if (found == best.end() || seconds < found->second) {
        best[key] = seconds;
    }
}

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

void add(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const auto& values = issues(n);
    for (auto _ : state) {
        auto storage = std::make_unique<Storage>();
        const auto begin = Clock::now();
        for (const IssueInstance& issue : values) {
            storage->addIssue(issue);
        }
        const double taken = seconds(begin);
        state.SetIterationTime(taken);
        record("add", n, taken);
        storage.reset();
    }
    state.counters["ops"] = static_cast<double>(n);
}

void save(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    Storage storage;
    for (const IssueInstance& issue : issues(n)) {
        storage.addIssue(issue);
    }
    const auto stored = storage.getAllIssues();
    for (auto _ : state) {
        const auto begin = Clock::now();
        saveIssueLog(logFile(n), stored);
        const double taken = seconds(begin);
        state.SetIterationTime(taken);
        record("save", n, taken);
    }
    bytesPerIssue[n] = static_cast<double>(fs::file_size(logFile(n))) / static_cast<double>(n);
    state.counters["ops"] = static_cast<double>(n);
    state.counters["bytesPerIssue"] = bytesPerIssue[n];
}

void loadRestore(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    if (!fs::exists(logFile(n))) {
        state.SkipWithError("no saved log: run save first");
        return;
    }
    for (auto _ : state) {
        auto storage = std::make_unique<Storage>();
        const auto begin = Clock::now();
        storage->restoreIssues(loadIssueLog(logFile(n)));
        const double taken = seconds(begin);
        state.SetIterationTime(taken);
        record("loadRestore", n, taken);
        benchmark::DoNotOptimize(storage->getAllIssues().size());
        storage.reset();
    }
    if (heap::kCounts) {
        // The issues in memory: what a storage holding them takes.
        heap::start();
        auto storage = std::make_unique<Storage>();
        for (const IssueInstance& issue : loadIssueLog(logFile(n))) {
            storage->addIssue(issue);
        }
        const std::ptrdiff_t held = heap::liveBytes;
        storage.reset();
        // The peak while reading them.
        heap::start();
        {
            const auto read = loadIssueLog(logFile(n));
            benchmark::DoNotOptimize(read.size());
        }
        heap::counting = false;
        peakLoadRatio[n] = static_cast<double>(heap::peakBytes) / static_cast<double>(held);
        state.counters["peakLoadOverHeld"] = peakLoadRatio[n];
    }
    state.counters["ops"] = static_cast<double>(n);
}

void restoreLog(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    if (!fs::exists(logFile(n))) {
        state.SkipWithError("no saved log: run save first");
        return;
    }
    for (auto _ : state) {
        auto storage = std::make_unique<Storage>();
        const auto begin = Clock::now();
        restoreIssueLog(logFile(n), *storage);
        const double taken = seconds(begin);
        state.SetIterationTime(taken);
        record("restoreLog", n, taken);
        benchmark::DoNotOptimize(storage->getAllIssues().size());
        storage.reset();
    }
    state.counters["ops"] = static_cast<double>(n);
}

/// The peak of the heap while `restore` fills an empty storage, against the
/// storage's heap after it.
template <class Restore>
double peakOverHeld(Restore restore) {
    heap::start();
    auto storage = std::make_unique<Storage>();
    restore(*storage);
    const std::ptrdiff_t held = heap::liveBytes;
    const std::ptrdiff_t peak = heap::peakBytes;
    heap::counting = false;
    storage.reset();
    return static_cast<double>(peak) / static_cast<double>(held);
}

void restoreHeap(benchmark::State& state) {
    if (!heap::kCounts) {
        state.SkipWithError("the heap is counted on Linux only");
        return;
    }
    const auto n = static_cast<std::size_t>(state.range(0));
    const fs::path file =
        fs::temp_directory_path() / ("kyr-issue-log-benchmark-3-" + std::to_string(n) + ".json");
    saveIssueLog(file, issues(n, 3));
    for (auto _ : state) {
        peakLoadThenRestore =
            peakOverHeld([&file](Storage& storage) { storage.restoreIssues(loadIssueLog(file)); });
        peakRestoreLog =
            peakOverHeld([&file](Storage& storage) { restoreIssueLog(file, storage); });
        state.SetIterationTime(1.0);
    }
    std::error_code ignored;
    fs::remove(file, ignored);
    state.counters["loadThenRestorePeakOverHeld"] = peakLoadThenRestore;
    state.counters["restoreLogPeakOverHeld"] = peakRestoreLog;
}

/// A waiver of the key of each of the n issues, as a host's users give them:
/// a sentence of justification, an author, some with an end and a review
/// status.
const Triage& waivers(std::size_t n) {
    static std::map<std::size_t, Triage> made;
    const auto [place, added] = made.try_emplace(n);
    if (!added) {
        return place->second;
    }
    Triage& triage = place->second;
    for (const IssueInstance& issue : issues(n)) {
        const std::size_t i = triage.waivers().size();
        Waiver waiver;
        waiver.key = IssueKey::of(issue);
        waiver.justification =
            "Accepted on review " + std::to_string(i % 500) + ": the connection is closed on site";
        waiver.author = "Reviewer " + std::to_string(i % 12);
        waiver.time = kyr::datetime::DateTime(46100.0 + static_cast<double>(i) / 86400.0);
        if (i % 4 == 0) {
            waiver.expires = kyr::datetime::DateTime(46500.0);
        }
        waiver.status = static_cast<WaiverStatus>(i % 3);
        waiver.coversChanges = i % 5 == 0;
        waiver.waivedText = issue.message.text;
        waiver.waivedPriority = issue.message.priority;
        triage.setWaiver(std::move(waiver));
    }
    return triage;
}

fs::path waiverFile(std::size_t n) {
    return fs::temp_directory_path() /
           ("kyr-issue-log-benchmark-waivers-" + std::to_string(n) + ".json");
}

void saveWaivers(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const Triage& triage = waivers(n);
    const std::vector<IssueInstance> none;
    for (auto _ : state) {
        const auto begin = Clock::now();
        saveIssueLog(waiverFile(n), none, triage);
        const double taken = seconds(begin);
        state.SetIterationTime(taken);
        record("saveWaivers", n, taken);
    }
    bytesPerWaiver[n] = static_cast<double>(fs::file_size(waiverFile(n))) / static_cast<double>(n);
    state.counters["ops"] = static_cast<double>(n);
    state.counters["bytesPerWaiver"] = bytesPerWaiver[n];
}

void loadWaivers(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    if (!fs::exists(waiverFile(n))) {
        state.SkipWithError("no saved log: run saveWaivers first");
        return;
    }
    for (auto _ : state) {
        const auto begin = Clock::now();
        IssueLogContents contents = loadIssueLogContents(waiverFile(n));
        const double taken = seconds(begin);
        state.SetIterationTime(taken);
        record("loadWaivers", n, taken);
        benchmark::DoNotOptimize(contents.triage.waivers().size());
    }
    state.counters["ops"] = static_cast<double>(n);
}

void sizes(benchmark::internal::Benchmark* benchmark) {
    for (const std::int64_t n : {1000, 10000, 100000, 1000000}) {
        benchmark->Arg(n);
    }
    benchmark->UseManualTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK(add)->Apply(sizes);
BENCHMARK(save)->Apply(sizes);
BENCHMARK(loadRestore)->Apply(sizes);
BENCHMARK(restoreLog)->Apply(sizes);
BENCHMARK(restoreHeap)->Arg(1000000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(saveWaivers)->Arg(10000)->Arg(100000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(loadWaivers)->Arg(10000)->Arg(100000)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    kyr::assert::Assert::setEnabled(false);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("\n%10s  %10s  %18s  %15s  %12s  %22s\n", "issues", "save/add", "load+restore/add",
                "restoreLog/add", "bytes/issue", "peak load/in memory");
    for (const std::size_t n : {1000, 10000, 100000, 1000000}) {
        const auto added = best.find({"add", n});
        const auto saved = best.find({"save", n});
        const auto loaded = best.find({"loadRestore", n});
        const auto restored = best.find({"restoreLog", n});
        if (added == best.end() || saved == best.end() || loaded == best.end() ||
            restored == best.end()) {
            continue;
        }
        std::printf("%10zu  %10.2f  %18.2f  %15.2f  %12.1f  %22.2f\n", n,
                    saved->second / added->second, loaded->second / added->second,
                    restored->second / added->second, bytesPerIssue[n],
                    peakLoadRatio.count(n) != 0 ? peakLoadRatio[n] : 0.0);
    }
    std::printf(
        "goals at 1 000 000 issues: save/add <= 1.0, load+restore/add and restoreLog/add <= "
        "2.0\n");
    if (peakRestoreLog != 0.0) {
        std::printf(
            "1 000 000 issues of three objects, heap peak / the storage's heap after: "
            "load+restore %.2f, restoreLog %.2f (goal: restoreLog <= 1.15)\n",
            peakLoadThenRestore, peakRestoreLog);
    }
    std::printf("\n%10s  %20s  %26s  %13s\n", "waivers", "saveWaivers/save",
                "loadWaivers/loadRestore", "bytes/waiver");
    for (const std::size_t n : {10000, 100000}) {
        const auto saved = best.find({"saveWaivers", n});
        const auto loaded = best.find({"loadWaivers", n});
        const auto issuesSaved = best.find({"save", n});
        const auto issuesLoaded = best.find({"loadRestore", n});
        if (saved == best.end() || loaded == best.end() || issuesSaved == best.end() ||
            issuesLoaded == best.end()) {
            continue;
        }
        std::printf("%10zu  %20.2f  %26.2f  %13.1f\n", n, saved->second / issuesSaved->second,
                    loaded->second / issuesLoaded->second, bytesPerWaiver[n]);
    }
    std::printf("(each against the same number of issues)\n");
    for (const std::size_t n : {1000, 10000, 100000, 1000000}) {
        std::error_code ignored;
        fs::remove(logFile(n), ignored);
        fs::remove(waiverFile(n), ignored);
    }
    return 0;
}
