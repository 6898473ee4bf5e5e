#pragma once

// The timing shape the benchmark programs share: a job measured beside the
// bare container work it needs at the least, each timed on its own, with what
// it needs set up and torn down outside the timing.

#include <benchmark/benchmark.h>

#include <chrono>
#include <type_traits>
#include <utility>

namespace kyr::bench {

using Clock = std::chrono::steady_clock;

/// The seconds that `work` takes.
template <class Work>
double secondsOf(Work&& work) {
    const auto start = Clock::now();
    std::forward<Work>(work)();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

/// Runs `onBare` when Subject is the bare counterpart, `onMeasured` otherwise:
/// a job states both beside each other.
template <class Bare, class Subject, class OnBare, class OnMeasured>
void besideBare(Subject& subject, OnBare&& onBare, OnMeasured&& onMeasured) {
    if constexpr (std::is_same_v<Subject, Bare>) {
        std::forward<OnBare>(onBare)(subject);
    } else {
        std::forward<OnMeasured>(onMeasured)(subject);
    }
}

/// Runs `job` on what `setup` makes and times the job alone: what the setup
/// made is destroyed outside the timing too. For benchmarks with UseManualTime.
template <class Setup, class Job>
void timeEach(benchmark::State& state, Setup setup, Job job) {
    for (auto _ : state) {
        auto subject = setup();
        state.SetIterationTime(secondsOf([&] { job(*subject); }));
    }
}

}  // namespace kyr::bench
