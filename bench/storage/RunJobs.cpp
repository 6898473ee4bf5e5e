// Jobs of a checking run: one that reports every stored issue again, and one
// that reports nothing and so withdraws them all at its stop.

#include <cstddef>
#include <string_view>

#include "storage/StorageBench.h"

namespace kyr::bench::storage {

namespace {

struct ReRun : Timed<Timing::Loop> {
    static constexpr std::string_view name = "reRun";
    static constexpr std::string_view title = "a run reporting all n stored issues again";

    // Bare: a set find of each.
    template <class Subject>
    static std::size_t run(benchmark::State& state) {
        const Issues& issues = issuesOf(sizeOf(state), 1);
        Subject subject;
        fill(subject, issues);
        for (auto _ : state) {
            besideBare<Bare>(
                subject,
                [&](Bare& bare) {
                    for (const IssueInstance& issue : issues) {
                        auto position = bare.issues.find(probe(issue));
                        benchmark::DoNotOptimize(position);
                    }
                },
                [&](auto& storage) {
                    storage.actionStart({runAction(), {}, false});
                    for (const IssueInstance& issue : issues) {
                        storage.addIssue(issue);
                    }
                    storage.actionStop(runAction());
                });
        }
        return issues.size();
    }
};

struct StaleRun : Timed<Timing::Manual> {
    static constexpr std::string_view name = "staleRun";
    static constexpr std::string_view title = "a run reporting nothing, withdrawing all n";

    // Bare: a set find and erase of each.
    template <class Subject>
    static std::size_t run(benchmark::State& state) {
        const Issues& issues = issuesOf(sizeOf(state), 1);
        timeOnFilled<Subject>(
            state, issues, [&](Bare& bare) { eraseEach(bare.issues, issues); },
            [&](auto& storage) {
                storage.actionStart({runAction(), {}, false});
                storage.actionStop(runAction());
            });
        return issues.size();
    }
};

[[maybe_unused]] const bool registered = registerJobs<ReRun, StaleRun>();

}  // namespace

}  // namespace kyr::bench::storage
