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
// Assertion reports are off for the whole program: an issue reported while no
// run of its action is running is reported as a broken contract, and the
// figures would be those of the report handler.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "KyrIssue.h"

#ifdef KYR_BENCH_LITERAL_STORAGE
#include "Support/LiteralStorage.h"
#endif

#ifdef __linux__
#include <malloc.h>
#endif

// --- heap accounting -------------------------------------------------------------
//
// The global operator new and delete of this program count the bytes of the
// blocks they hand out while `counting` is set, as the C library sizes them
// (malloc_usable_size: the request rounded up, without the allocator's own
// header). On Linux the replacement serves the allocations made inside the
// shared library too. Over-aligned forms are left to the standard library: no
// type of the storage is over-aligned.

namespace heap {

bool counting = false;
// Signed: a block made before counting began may be freed while it runs.
std::ptrdiff_t liveBytes = 0;

#ifdef __linux__
constexpr bool kCounts = true;

void* allocate(std::size_t size) {
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    if (counting) {
        liveBytes += static_cast<std::ptrdiff_t>(malloc_usable_size(block));
    }
    return block;
}

void release(void* block) noexcept {
    if (counting && block != nullptr) {
        liveBytes -= static_cast<std::ptrdiff_t>(malloc_usable_size(block));
    }
    std::free(block);
}
#else
constexpr bool kCounts = false;
#endif

}  // namespace heap

#ifdef __linux__
void* operator new(std::size_t size) {
    return heap::allocate(size);
}
void* operator new[](std::size_t size) {
    return heap::allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return heap::allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return heap::allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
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
void operator delete(void* block, const std::nothrow_t&) noexcept {
    heap::release(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
    heap::release(block);
}
#endif

namespace {

using namespace kyr::log::issue;

using Issues = std::vector<IssueInstance>;
using IssueSet = std::set<std::shared_ptr<IssueInstance>, IssueInstancePtrLess>;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kSizes[] = {1'000, 10'000, 30'000, 100'000, 1'000'000};

// --- the issues ----------------------------------------------------------------
//
// The issues of a few checking actions on a plant model. Each action has
// twelve categories (four system instances of two system types, three kinds
// of finding). Issue i is about model object i, about unit i mod 1000, or
// about both, in turn; its text names them, its message Guid is its own, and
// its action, category and priority are drawn from i. Issue i is the same in
// every job and every variant.

constexpr std::size_t kUnits = 1'000;
constexpr std::size_t kSystemInstances = 4;
constexpr std::size_t kKinds = 3;
constexpr std::size_t kMaxActions = 3;

// A fixed number that looks random: issue i draws its category and priority
// from scatter(i), and Guids are made of it.
std::uint64_t scatter(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
}

// A fixed Guid that looks random, as a host's Guids do: the ordering of the
// issues then has nothing to do with the order in which they are made.
kyr::Guid scatteredGuid(std::uint64_t space, std::uint64_t index) {
    const std::uint64_t high = scatter(space * 0x100000001B3ULL + index);
    const std::uint64_t low = scatter(high);
    kyr::Guid guid{};
    guid.Data1 = static_cast<std::uint32_t>(high);
    guid.Data2 = static_cast<std::uint16_t>(high >> 32);
    guid.Data3 = static_cast<std::uint16_t>(high >> 48);
    std::memcpy(guid.Data4, &low, sizeof guid.Data4);
    return guid;
}

enum Space : std::uint64_t {
    kActionSpace = 1,
    kSystemSpace,
    kKindSpace,
    kObjectSpace,
    kMessageSpace
};

kyr::Guid actionGuid(std::size_t action) {
    return scatteredGuid(kActionSpace, action);
}

// The action of the runs: every issue of a one-action set is one of its.
const kyr::Guid kAction = actionGuid(0);

ObjectIdentifier modelObject(std::size_t index) {
    ObjectIdentifier object;
    object.objectGuid = scatteredGuid(kObjectSpace, index);
    return object;
}

ObjectIdentifier unit(std::size_t index) {
    // Unit Guids lie apart from the objects' own.
    return modelObject((std::size_t{1} << 40) | index);
}

const std::shared_ptr<const Category>& categoryOf(std::size_t action, std::size_t index) {
    static const std::vector<std::shared_ptr<const Category>> categories = [] {
        std::vector<std::shared_ptr<const Category>> made;
        for (std::size_t a = 0; a < kMaxActions; ++a) {
            for (std::size_t instance = 0; instance < kSystemInstances; ++instance) {
                for (std::size_t kind = 0; kind < kKinds; ++kind) {
                    made.push_back(makeSharedCategory(Category(
                        scatteredGuid(kSystemSpace, instance % 2), actionGuid(a),
                        scatteredGuid(kSystemSpace, 100 + instance), {},
                        scatteredGuid(kKindSpace, kind), static_cast<Category::Type>(1 + kind))));
                }
            }
        }
        return made;
    }();
    return categories[action * kSystemInstances * kKinds + index];
}

IssueInstance makeIssue(std::size_t i, std::size_t actions) {
    const std::uint64_t draw = scatter(i);
    IssueInstance issue;
    issue.category = categoryOf(draw % actions, (draw / actions) % (kSystemInstances * kKinds));
    const std::size_t unitIndex = i % kUnits;
    switch (i % 3) {
        case 0:
            issue.associatedObjects = {modelObject(i), unit(unitIndex)};
            issue.message.text = "Object " + std::to_string(i) +
                                 " has an open connection to unit " + std::to_string(unitIndex);
            break;
        case 1:
            issue.associatedObjects = {unit(unitIndex)};
            issue.message.text =
                "Unit " + std::to_string(unitIndex) + " exceeds its design pressure";
            break;
        default:
            issue.associatedObjects = {modelObject(i)};
            issue.message.text = "Object " + std::to_string(i) + " has an open connection";
            break;
    }
    issue.message.messageGuid = scatteredGuid(kMessageSpace, i);
    issue.message.priority = static_cast<Priority>(static_cast<int>(draw / 64 % 3) - 1);
    return issue;
}

// Issues 0 to count - 1 spread over `actions` actions. The last set asked for
// is kept, as a benchmark asks for the same set each time it is called; the
// reference holds until the next call.
const Issues& issuesOf(std::size_t count, std::size_t actions) {
    static std::size_t keptCount = 0;
    static std::size_t keptActions = 0;
    static Issues kept;
    if (keptCount != count || keptActions != actions) {
        kept.clear();
        kept.shrink_to_fit();
        kept.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            kept.push_back(makeIssue(i, actions));
        }
        keptCount = count;
        keptActions = actions;
    }
    return kept;
}

// --- the subjects ----------------------------------------------------------------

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
std::shared_ptr<IssueInstance> probe(const IssueInstance& issue) {
    return {std::shared_ptr<IssueInstance>(), const_cast<IssueInstance*>(&issue)};
}

/// Stores `issues`; in a storage no action is running, so no run records them.
template <class Subject>
void fill(Subject& subject, std::span<const IssueInstance> issues) {
    for (const IssueInstance& issue : issues) {
        if constexpr (kBare<Subject>) {
            subject.issues.insert(std::make_shared<IssueInstance>(issue));
        } else {
            subject.addIssue(issue);
        }
    }
}

template <class Subject>
std::unique_ptr<Subject> filled(std::span<const IssueInstance> issues) {
    auto subject = std::make_unique<Subject>();
    fill(*subject, issues);
    return subject;
}

/// Finds and erases the stored issue equal to each of `issues`.
void eraseEach(IssueSet& set, std::span<const IssueInstance> issues) {
    for (const IssueInstance& issue : issues) {
        const auto position = set.find(probe(issue));
        if (position != set.end()) {
            set.erase(position);
        }
    }
}

/// Runs `job` on what `setup` makes and times the job alone: what the setup
/// made is destroyed outside the timing too. For benchmarks with UseManualTime.
template <class Setup, class Job>
void timeEach(benchmark::State& state, Setup setup, Job job) {
    for (auto _ : state) {
        auto subject = setup();
        const auto start = Clock::now();
        job(*subject);
        const auto stop = Clock::now();
        state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
    }
}

std::size_t sizeOf(const benchmark::State& state) {
    return static_cast<std::size_t>(state.range(0));
}

// --- the jobs --------------------------------------------------------------------
//
// Each job names itself, says how it is timed and runs one variant; run()
// returns the number of issues an iteration handles.

enum class Timing {
    Loop,    // the state is the same after each iteration: set up once
    Manual,  // set up before each iteration, outside the timing
    Once,    // measures something other than time: one iteration
};

struct AddDistinct {
    static constexpr std::string_view name = "addIssue";
    static constexpr std::string_view title = "addIssue of n distinct issues";
    static constexpr Timing timing = Timing::Manual;
    static constexpr benchmark::IterationCount iterations = 0;

    // Bare: make_shared copy and set insert of each.
    template <class Subject>
    static std::size_t run(benchmark::State& state) {
        const Issues& issues = issuesOf(sizeOf(state), kMaxActions);
        timeEach(
            state, [] { return std::make_unique<Subject>(); },
            [&](Subject& subject) { fill(subject, issues); });
        return issues.size();
    }
};

struct AddDuplicate {
    static constexpr std::string_view name = "duplicateAdd";
    static constexpr std::string_view title = "addIssue of a stored issue (per add)";
    static constexpr Timing timing = Timing::Loop;
    static constexpr benchmark::IterationCount iterations = 200'000;

    // Bare: make_shared copy and a set insert that finds the equal one.
    template <class Subject>
    static std::size_t run(benchmark::State& state) {
        const Issues& issues = issuesOf(sizeOf(state), kMaxActions);
        Subject subject;
        fill(subject, issues);
        std::size_t next = 0;
        for (auto _ : state) {
            const IssueInstance& issue = issues[next];
            next = next + 1 == issues.size() ? 0 : next + 1;
            if constexpr (kBare<Subject>) {
                auto result = subject.issues.insert(std::make_shared<IssueInstance>(issue));
                benchmark::DoNotOptimize(result);
            } else {
                subject.addIssue(issue);
            }
        }
        return 1;
    }
};

struct ReRun {
    static constexpr std::string_view name = "reRun";
    static constexpr std::string_view title = "a run reporting all n stored issues again";
    static constexpr Timing timing = Timing::Loop;
    static constexpr benchmark::IterationCount iterations = 0;

    // Bare: a set find of each.
    template <class Subject>
    static std::size_t run(benchmark::State& state) {
        const Issues& issues = issuesOf(sizeOf(state), 1);
        Subject subject;
        fill(subject, issues);
        for (auto _ : state) {
            if constexpr (kBare<Subject>) {
                for (const IssueInstance& issue : issues) {
                    auto position = subject.issues.find(probe(issue));
                    benchmark::DoNotOptimize(position);
                }
            } else {
                subject.actionStart({kAction, {}, false});
                for (const IssueInstance& issue : issues) {
                    subject.addIssue(issue);
                }
                subject.actionStop(kAction);
            }
        }
        return issues.size();
    }
};

struct StaleRun {
    static constexpr std::string_view name = "staleRun";
    static constexpr std::string_view title = "a run reporting nothing, withdrawing all n";
    static constexpr Timing timing = Timing::Manual;
    static constexpr benchmark::IterationCount iterations = 0;

    // Bare: a set find and erase of each.
    template <class Subject>
    static std::size_t run(benchmark::State& state) {
        const Issues& issues = issuesOf(sizeOf(state), 1);
        timeEach(
            state, [&] { return filled<Subject>(issues); },
            [&](Subject& subject) {
                if constexpr (kBare<Subject>) {
                    eraseEach(subject.issues, issues);
                } else {
                    subject.actionStart({kAction, {}, false});
                    subject.actionStop(kAction);
                }
            });
        return issues.size();
    }
};

struct UpdateReadState {
    static constexpr std::string_view name = "updateIssuesReadState";
    static constexpr std::string_view title = "updateIssuesReadState of all n";
    static constexpr Timing timing = Timing::Loop;
    static constexpr benchmark::IterationCount iterations = 0;

    // Bare: a set find of each stored pointer and the flag set.
    template <class Subject>
    static std::size_t run(benchmark::State& state) {
        const Issues& issues = issuesOf(sizeOf(state), kMaxActions);
        Subject subject;
        fill(subject, issues);
        std::vector<std::shared_ptr<IssueInstance>> stored;
        if constexpr (kBare<Subject>) {
            stored.assign(subject.issues.begin(), subject.issues.end());
        } else {
            stored = subject.getAllIssues();
        }
        bool read = true;
        for (auto _ : state) {
            if constexpr (kBare<Subject>) {
                for (const auto& issue : stored) {
                    (*subject.issues.find(issue))->isRead = read;
                }
                benchmark::ClobberMemory();
            } else {
                subject.updateIssuesReadState(stored, read);
            }
            read = !read;
        }
        return stored.size();
    }
};

struct RemoveInstances {
    static constexpr std::string_view name = "removeIssueInstances";
    static constexpr std::string_view title = "removeIssueInstances of all n";
    static constexpr Timing timing = Timing::Manual;
    static constexpr benchmark::IterationCount iterations = 0;

    // Bare: a set find and erase of each.
    template <class Subject>
    static std::size_t run(benchmark::State& state) {
        const Issues& issues = issuesOf(sizeOf(state), kMaxActions);
        timeEach(
            state, [&] { return filled<Subject>(issues); },
            [&](Subject& subject) {
                if constexpr (kBare<Subject>) {
                    eraseEach(subject.issues, issues);
                } else {
                    subject.removeIssueInstances(issues);
                }
            });
        return issues.size();
    }
};

struct RemoveFromObject {
    static constexpr std::string_view name = "removeIssuesFromObject";
    static constexpr std::string_view title =
        "removeIssuesFromObject of the 1000 units (per stored issue)";
    static constexpr Timing timing = Timing::Manual;
    static constexpr benchmark::IterationCount iterations = 0;

    // Every unit is named by about 2n/3000 issues: half of them name the unit
    // alone and leave, the others name an object before it and are shortened.
    // Once all units are struck, the storage is empty.
    //
    // Bare: an index from each object to the set positions of the issues that
    // name it is built with the set, outside the timing. The job looks each
    // unit up in it and either erases each issue found or takes it out,
    // strikes the unit from its list and puts it back; then it drops the
    // unit's entries. An issue that was taken out and put back leaves the entry
    // of its other object stale, but no unit is that other object.
    template <class Subject>
    static std::size_t run(benchmark::State& state) {
        const Issues& issues = issuesOf(sizeOf(state), kMaxActions);
        std::vector<ObjectIdentifier> units;
        for (std::size_t u = 0; u < kUnits; ++u) {
            units.push_back(unit(u));
        }
        timeEach(
            state,
            [&] {
                auto subject = filled<Subject>(issues);
                if constexpr (kBare<Subject>) {
                    subject->byObject.reserve(issues.size() * 2);
                    auto& set = subject->issues;
                    for (auto stored = set.begin(); stored != set.end(); ++stored) {
                        for (const ObjectIdentifier& object : (*stored)->associatedObjects) {
                            subject->byObject.emplace(object.objectGuid, stored);
                        }
                    }
                }
                return subject;
            },
            [&](Subject& subject) {
                for (const ObjectIdentifier& struck : units) {
                    if constexpr (kBare<Subject>) {
                        strike(subject, struck);
                    } else {
                        subject.removeIssuesFromObject(struck, std::nullopt);
                    }
                }
            });
        return issues.size();
    }

    static void strike(Bare& bare, const ObjectIdentifier& struck) {
        const auto [first, last] = bare.byObject.equal_range(struck.objectGuid);
        for (auto entry = first; entry != last; ++entry) {
            const IssueSet::iterator position = entry->second;
            std::vector<ObjectIdentifier>& objects = (*position)->associatedObjects;
            if (objects.size() >= 2) {
                auto node = bare.issues.extract(position);
                objects.erase(std::find(objects.begin(), objects.end(), struck));
                bare.issues.insert(std::move(node));
            } else {
                bare.issues.erase(position);
            }
        }
        bare.byObject.erase(first, last);
    }
};

struct Batch {
    static constexpr std::string_view name = "batch";
    static constexpr std::string_view title = "a batch of n adds, each removed at once";
    static constexpr Timing timing = Timing::Loop;
    static constexpr benchmark::IterationCount iterations = 0;

    // The storage holds issues 0 to n - 1; the batch adds and removes issues
    // n to 2n - 1, one by one, and announces them all at its end.
    //
    // Bare: make_shared copy, set insert, push_back onto a pending list and
    // set erase of each; the pending list is cleared at the end.
    template <class Subject>
    static std::size_t run(benchmark::State& state) {
        const std::size_t n = sizeOf(state);
        const Issues& issues = issuesOf(2 * n, kMaxActions);
        const std::span<const IssueInstance> stored(issues.data(), n);
        const std::span<const IssueInstance> batch(issues.data() + n, n);
        Subject subject;
        fill(subject, stored);
        std::vector<Issues> singles;
        std::vector<std::shared_ptr<IssueInstance>> pending;
        if constexpr (!kBare<Subject>) {
            for (const IssueInstance& issue : batch) {
                singles.push_back({issue});
            }
        }
        for (auto _ : state) {
            if constexpr (kBare<Subject>) {
                for (const IssueInstance& issue : batch) {
                    const auto position =
                        subject.issues.insert(std::make_shared<IssueInstance>(issue)).first;
                    pending.push_back(*position);
                    subject.issues.erase(position);
                }
                pending.clear();
            } else {
                subject.removeSeveralIssuesStart();
                for (std::size_t i = 0; i < n; ++i) {
                    subject.addIssue(batch[i]);
                    subject.removeIssueInstances(singles[i]);
                }
                subject.removeSeveralIssuesStop();
            }
        }
        return n;
    }
};

struct Memory {
    static constexpr std::string_view name = "memory";
    static constexpr std::string_view title = "bytes per stored issue";
    static constexpr Timing timing = Timing::Once;
    static constexpr benchmark::IterationCount iterations = 1;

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
                subject->actionStart({kAction, {}, false});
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

// --- registration ----------------------------------------------------------------
//
// For each job and n the variants run one after the other, so that a change in
// the machine's load between them stays small.

// The largest n of a job, and of its literal variant: the literal storage is
// quadratic. Bytes per issue hardly change with n, and a run's records are
// quadratic in the literal storage.
template <class Job>
constexpr std::int64_t kLargest = 1'000'000;
template <>
constexpr std::int64_t kLargest<Memory> = 100'000;
template <class Job>
constexpr std::int64_t kLargestLiteral = 30'000;
template <>
constexpr std::int64_t kLargestLiteral<Memory> = 10'000;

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
    for (const std::int64_t n : kSizes) {
        if (n > kLargest<Job>) {
            continue;
        }
        registerVariant<Job, Storage>("indexed", n);
#ifdef KYR_BENCH_LITERAL_STORAGE
        if (n <= kLargestLiteral<Job>) {
            registerVariant<Job, kyr::test::LiteralStorage>("literal", n);
        }
#endif
        registerVariant<Job, Bare>("bare", n);
    }
}

template <class... Jobs>
bool registerJobs() {
    kyr::assert::Assert::setEnabled(false);
    (registerJob<Jobs>(), ...);
    return true;
}

[[maybe_unused]] const bool registered =
    registerJobs<AddDistinct, AddDuplicate, ReRun, StaleRun, UpdateReadState, RemoveInstances,
                 RemoveFromObject, Batch, Memory>();

}  // namespace
