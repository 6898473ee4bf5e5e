// The memory job: bytes per stored issue, with no run and within a run.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "Heap.h"
#include "storage/StorageBench.h"

namespace kyr::bench::storage {

namespace {

struct Memory : Timed<Timing::Once, 1> {
    static constexpr std::string_view name = "memory";
    static constexpr std::string_view title = "bytes per stored issue";
    // Bytes per issue hardly change with n, and a run's records are quadratic
    // in the literal storage.
    static constexpr std::int64_t largest = 100'000;
    static constexpr std::int64_t largestLiteral = 10'000;

    // Counters: bytes_per_issue, live after storing n issues with no action
    // running; bytes_per_issue_in_run (storages only), live after a run has
    // reported them, before its stop. The issues' shared categories are not
    // counted. Bare: the make_shared copies in the set.
    template <class Subject>
    static std::size_t run(benchmark::State& state) {
        if constexpr (!heap::kCounts) {
            state.SkipWithError("heap bytes are counted on Linux only");
            for (auto _ : state) {
            }
            return 1;
        }
        const Issues& issues = issuesOf(sizeOf(state), 1);
        const auto perIssue = [&](std::ptrdiff_t bytes) {
            return static_cast<double>(bytes) / static_cast<double>(issues.size());
        };
        for (auto _ : state) {
            {
                heap::counting = true;
                const std::ptrdiff_t before = heap::liveBytes;
                auto subject = filled<Subject>(issues);
                state.counters["bytes_per_issue"] = perIssue(heap::liveBytes - before);
                heap::counting = false;
            }
            if constexpr (!kBare<Subject>) {
                heap::counting = true;
                const std::ptrdiff_t before = heap::liveBytes;
                auto subject = std::make_unique<Subject>();
                subject->actionStart({runAction(), {}, false});
                fill(*subject, issues);
                state.counters["bytes_per_issue_in_run"] = perIssue(heap::liveBytes - before);
                heap::counting = false;
                // Destroyed with the run open: its stop would walk the records
                // once more and says nothing about memory.
            }
        }
        return issues.size();
    }
};

[[maybe_unused]] const bool registered = registerJobs<Memory>();

}  // namespace

}  // namespace kyr::bench::storage
