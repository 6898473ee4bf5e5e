// Cost of reporting from worker threads through a ReportQueue. Printed at the
// end as ratios measured in this one run (absolute figures vary with the
// machine):
//   throughput   (the best of three runs each) eight workers report 1 000 000 issues in all, in
//   runs of their
//                own action of 1 000 reports each, through a queue into a
//                storage that the main thread delivers into in a loop, until
//                all is delivered; against one thread that reports the same
//                issues, in the same runs, directly into a storage. Goal: at
//                most 1.25.
//   worker side  a worker's addIssue (the reporting function, hooks
//                installed, the queue installed as the process-wide receiver)
//                against the storage's own addIssue of the same issues at
//                100 000 stored. Goal: at most 0.25.
//   memory       bytes held by the queue per queued report (Linux, where the
//                program counts the heap).
//   independence each a ratio of two costs measured in one benchmark, goal at
//                most 2: runs of one report on the main thread (start,
//                report, stop, deliver) after 4 000 threads that each made
//                one call and ended (400 alive at a time), and while 256
//                other threads each hold a run open, against a fresh queue;
//                a report of a thread that reports round-robin into 8 queues
//                that 1 000 threads have called, against one fresh queue; a
//                report inside 3 000 nested runs, against inside 100.
//
// Assertion reports are off for the whole program, as in the storage
// benchmark.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "KyrIssue.h"

#ifdef __linux__
#include <malloc.h>
#endif

// --- heap accounting (Linux: the library's allocations come here too) -----------

namespace heap {

std::atomic<bool> counting = false;
std::atomic<std::ptrdiff_t> liveBytes = 0;

#ifdef __linux__
void* allocate(std::size_t size) {
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    if (counting.load(std::memory_order_relaxed)) {
        liveBytes.fetch_add(static_cast<std::ptrdiff_t>(malloc_usable_size(block)),
                            std::memory_order_relaxed);
    }
    return block;
}

void release(void* block) noexcept {
    if (block != nullptr && counting.load(std::memory_order_relaxed)) {
        liveBytes.fetch_sub(static_cast<std::ptrdiff_t>(malloc_usable_size(block)),
                            std::memory_order_relaxed);
    }
    std::free(block);
}
#endif

}  // namespace heap

#ifdef __linux__
void* operator new(std::size_t size) {
    return heap::allocate(size);
}
void* operator new[](std::size_t size) {
    return heap::allocate(size);
}
void operator delete(void* block) noexcept {
    heap::release(block);
}
void operator delete[](void* block) noexcept {
    heap::release(block);
}
void operator delete(void* block, std::size_t) noexcept {
    heap::release(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    heap::release(block);
}
#endif

namespace {

using namespace kyr::log::issue;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kWorkers = 8;
constexpr std::uint32_t kReportsPerRun = 1'000;
constexpr std::uint32_t kRunsPerWorker = 125;  // 8 * 125 * 1 000 = 1 000 000 reports

kyr::Guid guid(std::uint32_t a, std::uint32_t b = 0) {
    return kyr::Guid{a,
                     static_cast<std::uint16_t>(b),
                     static_cast<std::uint16_t>(b >> 16),
                     {1, 2, 3, 4, 5, 6, 7, 8}};
}

// The reports of worker w: a check of its own action over model objects,
// twelve categories; run r reports objects r*1000 .. r*1000+999, so each stop
// withdraws what the run before reported, as a re-check of a changed model
// would.
struct Reports {
    std::vector<std::shared_ptr<const Category>> categories;
    std::vector<IssueInstance> issues;  // [worker][run][report]

    Reports() {
        for (std::uint32_t w = 0; w < kWorkers; ++w) {
            for (std::uint32_t c = 0; c < 12; ++c) {
                categories.push_back(
                    makeSharedCategory(Category(guid(9000 + c % 2), guid(w + 1), guid(8000 + c % 4),
                                                {}, guid(7000 + c), Category::Type::Warning)));
            }
        }
        issues.reserve(std::size_t{kWorkers} * kRunsPerWorker * kReportsPerRun);
        for (std::uint32_t w = 0; w < kWorkers; ++w) {
            for (std::uint32_t r = 0; r < kRunsPerWorker; ++r) {
                for (std::uint32_t i = 0; i < kReportsPerRun; ++i) {
                    const std::uint32_t object = r * kReportsPerRun + i;
                    IssueInstance issue;
                    issue.category = categories[w * 12 + object % 12];
                    ObjectIdentifier id;
                    id.objectGuid = guid(object, 77);
                    issue.associatedObjects.push_back(id);
                    issue.message.text = "Pump head too low";
                    issue.message.messageGuid = guid(6000 + object % 12);
                    issues.push_back(std::move(issue));
                }
            }
        }
    }
    const IssueInstance& at(std::uint32_t w, std::uint32_t r, std::uint32_t i) const {
        return issues[(std::size_t{w} * kRunsPerWorker + r) * kReportsPerRun + i];
    }
};

const Reports& reports() {
    static const Reports all;
    return all;
}

void runOf(ListenerInterface& receiver, std::uint32_t w, std::uint32_t r) {
    receiver.actionStart(ActionStartParams{guid(w + 1), {}, false});
    for (std::uint32_t i = 0; i < kReportsPerRun; ++i) {
        receiver.addIssue(reports().at(w, r, i));
    }
    receiver.actionStop(guid(w + 1));
}

// --- throughput ------------------------------------------------------------------

void throughputDirect(benchmark::State& state) {
    reports();
    double best = 1e300;
    for (auto _ : state) {
        Storage storage;
        const auto start = Clock::now();
        for (std::uint32_t r = 0; r < kRunsPerWorker; ++r) {
            for (std::uint32_t w = 0; w < kWorkers; ++w) {
                runOf(storage, w, r);
            }
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        best = std::min(best, seconds);
        benchmark::DoNotOptimize(storage.getAllIssues().size());
    }
    state.counters["best_s"] = best;
}

void throughputQueued(benchmark::State& state) {
    reports();
    double best = 1e300;
    for (auto _ : state) {
        auto storage = std::make_shared<Storage>();
        ReportQueue queue(storage);
        std::atomic<std::uint32_t> running = kWorkers;
        const auto start = Clock::now();
        {
            std::vector<std::jthread> workers;
            for (std::uint32_t w = 0; w < kWorkers; ++w) {
                workers.emplace_back([&, w] {
                    for (std::uint32_t r = 0; r < kRunsPerWorker; ++r) {
                        runOf(queue, w, r);
                    }
                    running.fetch_sub(1);
                });
            }
            while (running.load() != 0) {
                queue.deliver();
            }
        }
        while (queue.deliver() != 0) {
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        best = std::min(best, seconds);
        if (storage->getAllIssues().size() != std::size_t{kWorkers} * kReportsPerRun) {
            state.SkipWithError("the storage does not hold the last runs' issues");
        }
    }
    state.counters["best_s"] = best;
}

// --- worker side -------------------------------------------------------------------

class Hooks : public IssueInstanceClassificationInterface {
    std::optional<Priority> getPriorityImpl(const kyr::Guid&) const override {
        return std::nullopt;
    }
    bool boShouldBeAddedImpl(const kyr::Guid&) const override { return true; }
    std::optional<kyr::Guid> getMessageGuidImpl(const kyr::Guid&) const override {
        return std::nullopt;
    }
};
class TypeHook : public IssueTypeClassificationInterface {
    std::optional<Category::Type> getTypeImpl(const kyr::Guid&) const override {
        return std::nullopt;
    }
};

constexpr std::uint32_t kBatch = 1'000;

// The storage's addIssue of 1 000 new issues at 100 000 stored, taken out again
// untimed.
void storageAddAt100k(benchmark::State& state) {
    reports();
    Storage storage;
    storage.actionStart(ActionStartParams{guid(1), {}, false});
    for (std::uint32_t r = 0; r < 100; ++r) {
        for (std::uint32_t i = 0; i < kReportsPerRun; ++i) {
            storage.addIssue(reports().at(0, r, i));
        }
    }
    std::vector<IssueInstance> added;
    std::uint32_t r = 100;
    for (auto _ : state) {
        const auto start = Clock::now();
        for (std::uint32_t i = 0; i < kBatch; ++i) {
            storage.addIssue(reports().at(0, r, i));
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        added.assign(&reports().at(0, r, 0), &reports().at(0, r, 0) + kBatch);
        storage.removeIssueInstances(added);
        r = r + 1 == kRunsPerWorker ? 100 : r + 1;
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

// A worker's addIssue of the same issues through the queue, installed as the
// process-wide receiver, with both hooks installed; delivered untimed.
void queueAddWithHooks(benchmark::State& state) {
    reports();
    auto previousHook =
        IssueInstanceClassificationInterface::issueInstanceClassificationInterfaceSet(
            std::make_unique<Hooks>());
    auto previousTypeHook = IssueTypeClassificationInterface::issueTypeClassificationInterfaceSet(
        std::make_unique<TypeHook>());
    auto previousReceiver =
        BroadcasterInstance::set(std::make_unique<ReportQueue>(std::make_shared<Broadcaster>()));
    auto& queue = dynamic_cast<ReportQueue&>(BroadcasterInstance::get());
    std::jthread worker([&] {
        const ScopedActionRun run(ActionStartParams{guid(1), {}, false});
        std::uint32_t r = 100;
        for (auto _ : state) {
            const auto start = Clock::now();
            for (std::uint32_t i = 0; i < kBatch; ++i) {
                addIssue(reports().at(0, r, i));
            }
            state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
            queue.deliver();
            r = r + 1 == kRunsPerWorker ? 100 : r + 1;
        }
    });
    worker.join();
    queue.deliver();
    BroadcasterInstance::set(std::move(previousReceiver));
    IssueTypeClassificationInterface::issueTypeClassificationInterfaceSet(
        std::move(previousTypeHook));
    IssueInstanceClassificationInterface::issueInstanceClassificationInterfaceSet(
        std::move(previousHook));
    state.SetItemsProcessed(state.iterations() * kBatch);
}

// --- memory ------------------------------------------------------------------------

void bytesPerQueuedReport(benchmark::State& state) {
    reports();
    for (auto _ : state) {
        ReportQueue queue(std::make_shared<Broadcaster>());
        queue.actionStart(ActionStartParams{guid(1), {}, false});
        queue.addIssue(reports().at(0, 0, 0));  // the thread's buffer, made once
        queue.deliver();
        heap::liveBytes = 0;
        heap::counting = true;
        for (std::uint32_t r = 1; r < 11; ++r) {
            for (std::uint32_t i = 0; i < kReportsPerRun; ++i) {
                queue.addIssue(reports().at(0, r, i));
            }
        }
        heap::counting = false;
        state.counters["bytes_per_report"] =
            static_cast<double>(heap::liveBytes.load()) / (10.0 * kReportsPerRun);
        queue.deliver();
        queue.actionStop(guid(1));
        queue.deliver();
    }
}

// --- costs that do not grow with what other threads did or hold -----------------

// Takes every call and does nothing, so that the queue's own cost is measured.
class NullTarget final : public ListenerInterface {
public:
    void addIssue(const IssueInstance&) override {}
    void removeIssuesFromActionAndSystem(const kyr::Guid&, const kyr::Guid&) override {}
    void removeIssuesFromSystemInstance(const kyr::Guid&) override {}
    void removeIssuesFromObject(const ObjectIdentifier&, const std::optional<kyr::Guid>&) override {
    }
    void removeIssuesFromCategory(const Category&) override {}
    void removeIssue(const Category&, const std::vector<ObjectIdentifier>&) override {}
    void removeIssueInstances(const std::vector<IssueInstance>&) override {}
    void removeAllIssues() override {}
    void actionStart(const ActionStartParams&) override {}
    void actionStop(const kyr::Guid&) override {}
    void removeSeveralIssuesStart() override {}
    void removeSeveralIssuesStop() override {}
};

IssueInstance issueOf(std::uint32_t action) {
    IssueInstance issue;
    issue.category = makeSharedCategory(
        Category(guid(9000), guid(action), guid(8000), {}, guid(7000), Category::Type::Warning));
    ObjectIdentifier id;
    id.objectGuid = guid(5, 77);
    issue.associatedObjects.push_back(id);
    issue.message.text = "Pump head too low";
    return issue;
}

// Seconds per operation: the best of five rounds of `count` operations.
template <class Operation>
double secondsEach(std::uint32_t count, Operation operation) {
    double best = 1e300;
    for (int round = 0; round < 5; ++round) {
        const auto start = Clock::now();
        for (std::uint32_t i = 0; i < count; ++i) {
            operation(i);
        }
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count() / count);
    }
    return best;
}

// A run of one report on this thread, delivered.
double secondsPerRun(ReportQueue& queue) {
    const IssueInstance issue = issueOf(4242);
    return secondsEach(2'000, [&](std::uint32_t) {
        queue.actionStart(ActionStartParams{guid(4242), {}, false});
        queue.addIssue(issue);
        queue.actionStop(guid(4242));
        queue.deliver();
    });
}

void runAfterEndedThreads(benchmark::State& state) {
    for (auto _ : state) {
        ReportQueue fresh(std::make_shared<NullTarget>());
        const double without = secondsPerRun(fresh);
        ReportQueue queue(std::make_shared<NullTarget>());
        for (int wave = 0; wave < 10; ++wave) {
            std::vector<std::jthread> alive;
            for (int t = 0; t < 400; ++t) {
                alive.emplace_back([&queue] { queue.removeAllIssues(); });
            }
        }
        queue.deliver();
        state.counters["ratio"] = secondsPerRun(queue) / without;
    }
}

void runWhileOthersHoldRunsOpen(benchmark::State& state) {
    for (auto _ : state) {
        ReportQueue queue(std::make_shared<NullTarget>());
        const double without = secondsPerRun(queue);
        constexpr int kOthers = 256;
        std::atomic<int> opened = 0;
        std::atomic<bool> release = false;
        std::vector<std::jthread> others;
        for (int t = 0; t < kOthers; ++t) {
            others.emplace_back([&, t] {
                const auto action = static_cast<std::uint32_t>(100 + t);
                queue.actionStart(ActionStartParams{guid(action), {}, false});
                queue.addIssue(issueOf(action));
                opened.fetch_add(1);
                while (!release.load()) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                queue.actionStop(guid(action));
            });
        }
        while (opened.load() != kOthers) {
            std::this_thread::yield();
        }
        state.counters["ratio"] = secondsPerRun(queue) / without;
        release = true;
        others.clear();
        queue.deliver();
    }
}

void reportIntoManyQueues(benchmark::State& state) {
    const IssueInstance issue = issueOf(4242);
    const auto perReport = [&](std::vector<std::unique_ptr<ReportQueue>>& queues) {
        return secondsEach(8'000, [&](std::uint32_t i) {
            ReportQueue& queue = *queues[i % queues.size()];
            queue.addIssue(issue);
            if (i % 64 >= 64 - queues.size()) {
                queue.deliver();
            }
        });
    };
    for (auto _ : state) {
        std::vector<std::unique_ptr<ReportQueue>> one;
        one.push_back(std::make_unique<ReportQueue>(std::make_shared<NullTarget>()));
        const double without = perReport(one);
        std::vector<std::unique_ptr<ReportQueue>> eight;
        for (int q = 0; q < 8; ++q) {
            eight.push_back(std::make_unique<ReportQueue>(std::make_shared<NullTarget>()));
        }
        // Threads that called all of them, alive while the reports are made.
        std::atomic<int> called = 0;
        std::atomic<bool> release = false;
        std::vector<std::jthread> others;
        for (int t = 0; t < 1'000; ++t) {
            others.emplace_back([&] {
                for (auto& queue : eight) {
                    queue->removeAllIssues();
                }
                called.fetch_add(1);
                while (!release.load()) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
            });
        }
        while (called.load() != 1'000) {
            std::this_thread::yield();
        }
        for (auto& queue : eight) {
            queue->deliver();
        }
        state.counters["ratio"] = perReport(eight) / without;
        release = true;
        others.clear();
    }
}

void reportInsideNestedRuns(benchmark::State& state) {
    // Inside `depth` open runs of other actions: a run of its own, a report
    // into it, one into the outermost run and one that names no open action.
    const auto perReport = [](std::uint32_t depth) {
        ReportQueue queue(std::make_shared<NullTarget>());
        for (std::uint32_t d = 0; d < depth; ++d) {
            queue.actionStart(ActionStartParams{guid(10 + d), {}, false});
        }
        const IssueInstance own = issueOf(5);
        const IssueInstance outer = issueOf(10);
        const IssueInstance none = issueOf(6);
        const double each =
            secondsEach(2'000,
                        [&](std::uint32_t i) {
                            queue.actionStart(ActionStartParams{guid(5), {}, false});
                            queue.addIssue(own);
                            queue.addIssue(outer);
                            queue.addIssue(none);
                            queue.actionStop(guid(5));
                            if (i % 64 == 0) {
                                queue.deliver();
                            }
                        }) /
            3;
        for (std::uint32_t d = depth; d > 0; --d) {
            queue.actionStop(guid(10 + d - 1));
        }
        queue.deliver();
        return each;
    };
    for (auto _ : state) {
        const double without = perReport(100);
        state.counters["ratio"] = perReport(3'000) / without;
    }
}

BENCHMARK(throughputDirect)
    ->Name("throughput/direct")
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(throughputQueued)
    ->Name("throughput/queued")
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(storageAddAt100k)->Name("addIssue/storage_at_100000")->UseManualTime()->Iterations(200);
BENCHMARK(queueAddWithHooks)
    ->Name("addIssue/worker_through_queue")
    ->UseManualTime()
    ->Iterations(200);
BENCHMARK(runAfterEndedThreads)->Name("independence/run_after_4000_ended_threads")->Iterations(1);
BENCHMARK(runWhileOthersHoldRunsOpen)
    ->Name("independence/run_while_256_threads_hold_runs")
    ->Iterations(1);
BENCHMARK(reportIntoManyQueues)
    ->Name("independence/report_into_8_queues_1000_threads_called")
    ->Iterations(1);
BENCHMARK(reportInsideNestedRuns)
    ->Name("independence/report_inside_3000_nested_runs_vs_100")
    ->Iterations(1);
#ifdef __linux__
BENCHMARK(bytesPerQueuedReport)->Name("memory/queued_report")->Iterations(1);
#endif

// Keeps the real time per item of each benchmark, to print the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> seconds;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // The best of the iterations where a benchmark keeps it: on a
            // shared machine the others measure the machine's other load.
            const auto best = run.counters.find("best_s");
            seconds[run.benchmark_name()] =
                best != run.counters.end() ? best->second.value : run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    kyr::assert::Assert::setEnabled(false);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto ratio = [&](const char* a, const char* b) -> std::optional<double> {
        const auto x = reporter.seconds.find(a);
        const auto y = reporter.seconds.find(b);
        if (x == reporter.seconds.end() || y == reporter.seconds.end() || y->second == 0) {
            return std::nullopt;
        }
        return x->second / y->second;
    };
    if (const auto r = ratio("throughput/queued/iterations:3/manual_time",
                             "throughput/direct/iterations:3/manual_time")) {
        std::printf(
            "throughput: 8 workers through the queue / one thread direct = %.2f (goal <= 1.25)\n",
            *r);
    }
    if (const auto r = ratio("addIssue/worker_through_queue/iterations:200/manual_time",
                             "addIssue/storage_at_100000/iterations:200/manual_time")) {
        std::printf(
            "worker side: addIssue through the queue / storage addIssue at 100 000 = %.2f "
            "(goal <= 0.25)\n",
            *r);
    }
    benchmark::Shutdown();
    return 0;
}
