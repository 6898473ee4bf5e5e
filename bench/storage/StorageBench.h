#pragma once

// Cost of the storage's keyed operations as the number n of stored issues
// grows. Every job runs three ways in the same run:
//   indexed  the library's Storage;
//   literal  the storage written the plain way (tests/Support/LiteralStorage),
//            quadratic, so only up to n = 30 000; absent from a build against
//            the installed package, which has no tests/Support;
//   bare     the container work the job needs at the least, on a
//            std::set<std::shared_ptr<IssueInstance>, IssueInstancePtrLess>
//            filled with the same issues.
// Benchmarks are named job/variant/n; the counter "ops" is the number of
// issues one iteration handles, so time / ops is the cost per issue. The
// memory job reports bytes per stored issue instead of a time. bench/plot.py
// turns the JSON output of one run into tables of ratios against bare and a
// log-log plot. Absolute figures vary with the machine: compare the variants
// of one run.
//
// The jobs stand in files by family (adding and marking, runs, removals,
// memory); this header has what they share: the issues, the bare
// counterpart and the registration.
//
// Assertion reports are off for the whole program: an issue reported while no
// run of its action is running is reported as a broken contract, and the
// figures would be those of the report handler.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "KyrIssue.h"
#include "Timing.h"

#ifdef KYR_BENCH_LITERAL_STORAGE
#include "Support/LiteralStorage.h"
#endif

namespace kyr::bench::storage {

using kyr::log::issue::IssueInstance;
using kyr::log::issue::ObjectIdentifier;
using kyr::log::issue::Storage;

using Issues = std::vector<IssueInstance>;
using IssueSet = std::set<std::shared_ptr<IssueInstance>, kyr::log::issue::IssueInstancePtrLess>;

// --- the issues (Issues.cpp) -------------------------------------------------------
//
// The issues of a few checking actions on a plant model. Each action has
// twelve categories (four system instances of two system types, three kinds
// of finding). Issue i is about model object i, about unit i mod 1000, or
// about both, in turn; its text names them, its message Guid is its own, and
// its action, category and priority are drawn from i. Issue i is the same in
// every job and every variant.

constexpr std::size_t kUnits = 1'000;
constexpr std::size_t kMaxActions = 3;

/// The action of the runs: every issue of a one-action set is one of its.
const kyr::Guid& runAction();
ObjectIdentifier unit(std::size_t index);

/// Issues 0 to count - 1 spread over `actions` actions. The last set asked
/// for is kept, as a benchmark asks for the same set each time it is called;
/// the reference holds until the next call.
const Issues& issuesOf(std::size_t count, std::size_t actions);

// --- the subjects ------------------------------------------------------------------

/// The bare counterpart: the ordered set of shared copies, and for the object
/// job an index from each object to the positions of the issues that name it.
struct Bare {
    struct GuidHash {
        std::size_t operator()(const kyr::Guid& guid) const noexcept {
            std::uint64_t halves[2];
            std::memcpy(halves, &guid, sizeof halves);
            return std::hash<std::uint64_t>{}(halves[0] ^ (halves[1] * 0x9E3779B97F4A7C15ULL));
        }
    };

    IssueSet issues;
    std::unordered_multimap<kyr::Guid, IssueSet::iterator, GuidHash> byObject;
};

template <class Subject>
constexpr bool kBare = std::is_same_v<Subject, Bare>;

/// A key for looking `issue` up in an IssueSet, without a copy or a count.
inline std::shared_ptr<IssueInstance> probe(const IssueInstance& issue) {
    return {std::shared_ptr<IssueInstance>(), const_cast<IssueInstance*>(&issue)};
}

/// Stores `issues`; in a storage no action is running, so no run records them.
template <class Subject>
void fill(Subject& subject, std::span<const IssueInstance> issues) {
    for (const IssueInstance& issue : issues) {
        besideBare<Bare>(
            subject,
            [&](Bare& bare) { bare.issues.insert(std::make_shared<IssueInstance>(issue)); },
            [&](auto& storage) { storage.addIssue(issue); });
    }
}

template <class Subject>
std::unique_ptr<Subject> filled(std::span<const IssueInstance> issues) {
    auto subject = std::make_unique<Subject>();
    fill(*subject, issues);
    return subject;
}

/// Finds and erases the stored issue equal to each of `issues`.
inline void eraseEach(IssueSet& set, std::span<const IssueInstance> issues) {
    for (const IssueInstance& issue : issues) {
        const auto position = set.find(probe(issue));
        if (position != set.end()) {
            set.erase(position);
        }
    }
}

inline std::size_t sizeOf(const benchmark::State& state) {
    return static_cast<std::size_t>(state.range(0));
}

// --- the jobs and their registration -------------------------------------------
//
// Each job names itself, says how it is timed and runs one variant; run()
// returns the number of issues an iteration handles. A job may bound its n
// (`largest`, `largestLiteral`: the literal storage is quadratic).
//
// For each job and n the variants run one after the other, so that a change in
// the machine's load between them stays small.

enum class Timing {
    Loop,    // the state is the same after each iteration: set up once
    Manual,  // set up before each iteration, outside the timing
    Once,    // measures something other than time: one iteration
};

/// How a job is timed and, where fixed, its number of iterations (0: as many
/// as the library wants).
template <Timing how, benchmark::IterationCount count = 0>
struct Timed {
    static constexpr Timing timing = how;
    static constexpr benchmark::IterationCount iterations = count;
};

/// The manual timing of a job on stored issues: each iteration stores
/// `issues` in a fresh subject, outside the timing, and times the bare work or
/// the measured one on it.
template <class Subject, class OnBare, class OnMeasured>
void timeOnFilled(benchmark::State& state, std::span<const IssueInstance> issues, OnBare onBare,
                  OnMeasured onMeasured) {
    timeEach(
        state, [&] { return filled<Subject>(issues); },
        [&](Subject& subject) { besideBare<Bare>(subject, onBare, onMeasured); });
}

template <class Job, class Subject>
void registerVariant(std::string_view variant, std::int64_t n) {
    const std::string name = std::string(Job::name) + "/" + std::string(variant);
    auto* entry = benchmark::RegisterBenchmark(name.c_str(), [](benchmark::State& state) {
        const std::size_t ops = Job::template run<Subject>(state);
        state.counters["ops"] = static_cast<double>(ops);
        state.SetLabel(std::string(Job::title));
    });
    entry->Arg(n)->Unit(benchmark::kMicrosecond);
    if (Job::timing == Timing::Manual) {
        entry->UseManualTime();
    }
    if (Job::iterations != 0) {
        entry->Iterations(Job::iterations);
    }
}

template <class Job>
void registerJob() {
    constexpr std::int64_t kSizes[] = {1'000, 10'000, 30'000, 100'000, 1'000'000};
    constexpr std::int64_t largest = [] {
        if constexpr (requires { Job::largest; }) {
            return Job::largest;
        } else {
            return std::int64_t{1'000'000};
        }
    }();
    [[maybe_unused]] constexpr std::int64_t largestLiteral = [] {
        if constexpr (requires { Job::largestLiteral; }) {
            return Job::largestLiteral;
        } else {
            return std::int64_t{30'000};
        }
    }();
    for (const std::int64_t n : kSizes) {
        if (n > largest) {
            continue;
        }
        registerVariant<Job, Storage>("indexed", n);
#ifdef KYR_BENCH_LITERAL_STORAGE
        if (n <= largestLiteral) {
            registerVariant<Job, kyr::test::LiteralStorage>("literal", n);
        }
#endif
        registerVariant<Job, Bare>("bare", n);
    }
}

/// Registers the jobs of one family; called once from each family's file.
template <class... Jobs>
bool registerJobs() {
    kyr::assert::Assert::setEnabled(false);
    (registerJob<Jobs>(), ...);
    return true;
}

}  // namespace kyr::bench::storage
