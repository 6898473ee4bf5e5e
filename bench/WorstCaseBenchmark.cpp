// The storage on inputs that real hosts produce and that an ordered store with
// indexes handles badly unless it takes care: one job per pattern, each at a
// size n and at 10n, each beside its bare work (the same job done on a
// std::set of the same issues, with the obvious index where the job needs
// one). Every job times one pass of its pattern on a storage set up outside
// the timing.
//
// After the Google Benchmark table the program prints, per pattern, the ratio
// of the library to the bare work at the larger size and how much each side
// grew from n to 10n. A side that is linear in its pattern grows tenfold; one
// whose cost per call does not depend on n grows by about one.
//
// Assertion reports are off for the whole program: issues are stored with no
// run of their action running, which is reported as a broken contract.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "KyrIssue.h"
#include "ScatteredGuids.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

using namespace kyr::log::issue;

using IssuePtr = std::shared_ptr<IssueInstance>;
using IssueSet = std::set<IssuePtr, IssueInstancePtrLess>;
using Clock = std::chrono::steady_clock;

// --- what the jobs are made of ---------------------------------------------------

using kyr::bench::guidOf;
using kyr::bench::scatter;

enum Space : std::uint64_t { kActions = 1, kTypes, kInstances, kObjects, kMessages };

std::shared_ptr<const Category> categoryOf(std::size_t action, std::size_t type,
                                           const kyr::Guid& instance) {
    return makeSharedCategory(Category(guidOf(kTypes, type), guidOf(kActions, action), instance, {},
                                       guidOf(kTypes, 1000), Category::Type::Warning));
}

ObjectIdentifier objectOf(const kyr::Guid& guid) {
    ObjectIdentifier object;
    object.objectGuid = guid;
    return object;
}

IssueInstance issueOf(std::shared_ptr<const Category> category,
                      std::vector<ObjectIdentifier> objects, std::size_t i) {
    IssueInstance issue;
    issue.category = std::move(category);
    issue.associatedObjects = std::move(objects);
    issue.message.text = "Finding " + std::to_string(i);
    issue.message.messageGuid = guidOf(kMessages, i);
    return issue;
}

/// The bare subject: the ordered set, an index from object Guids to issues
/// (hashed with a key of its own), and the counts a status bar shows.
/// A Guid hash with a key of its own, drawn when the program starts.
struct KeyedHash {
    std::size_t operator()(const kyr::Guid& guid) const noexcept {
        static const std::uint64_t key = std::random_device{}() | 1ULL;
        std::uint64_t halves[2];
        std::memcpy(halves, &guid, sizeof halves);
        return static_cast<std::size_t>(scatter(halves[0] ^ key) ^ scatter(halves[1] + key));
    }
};

struct Bare {
    IssueSet issues;
    std::unordered_multimap<kyr::Guid, IssueSet::iterator, KeyedHash> byObject;
    IssueCounts counts;

    IssueSet::iterator insert(const IssueInstance& issue, bool indexObjects) {
        const auto stored = issues.insert(std::make_shared<IssueInstance>(issue)).first;
        if (indexObjects) {
            for (const ObjectIdentifier& object : issue.associatedObjects) {
                byObject.emplace(object.objectGuid, stored);
            }
        }
        return stored;
    }

    /// The first stored issue not less than an issue of `category` with no
    /// objects and no text: the start of the category's stretch, or of a
    /// shorter key's when its other Guids are nil.
    IssueSet::iterator firstOf(const std::shared_ptr<const Category>& category) {
        IssueInstance probe;
        probe.category = category;
        return issues.lower_bound(
            std::shared_ptr<IssueInstance>(std::shared_ptr<IssueInstance>(), &probe));
    }
};

// --- the patterns ------------------------------------------------------------------
//
// Each pattern makes its subject, library or bare, for a size, and then runs
// its pass on it. Sizes count issues unless a pattern says otherwise.

constexpr std::size_t kCalls = 1'000;  // calls per pass, for the per-call patterns

/// One action over n/10 system instances, 10 issues each (one system type).
struct ActionOverInstances {
    std::vector<std::shared_ptr<const Category>> categories;
    std::vector<IssueInstance> issues;

    explicit ActionOverInstances(std::size_t n) {
        for (std::size_t instance = 0; instance < n / 10; ++instance) {
            categories.push_back(categoryOf(0, 0, guidOf(kInstances, instance)));
        }
        for (std::size_t i = 0; i < n; ++i) {
            issues.push_back(issueOf(categories[i / 10], {objectOf(guidOf(kObjects, i))}, i));
        }
    }
};

struct RemoveActionAndSystem {
    static constexpr const char* name = "removeIssuesFromActionAndSystem, 10 of n/10 instances";
    template <class Subject>
    static double run(std::size_t n) {
        const ActionOverInstances made(n);
        Subject subject;
        for (const IssueInstance& issue : made.issues) {
            if constexpr (std::is_same_v<Subject, Bare>) {
                subject.insert(issue, false);
            } else {
                subject.addIssue(issue);
            }
        }
        const auto start = Clock::now();
        for (std::size_t call = 0; call < kCalls; ++call) {
            const auto& category = made.categories[call * (made.categories.size() / kCalls)];
            if constexpr (std::is_same_v<Subject, Bare>) {
                std::vector<IssuePtr> removed;
                for (auto at = subject.firstOf(category);
                     at != subject.issues.end() &&
                     (*at)->category->systemInstanceGuid == category->systemInstanceGuid;) {
                    removed.push_back(*at);
                    at = subject.issues.erase(at);
                }
                benchmark::DoNotOptimize(removed.data());
            } else {
                subject.removeIssuesFromActionAndSystem(category->actionGuid,
                                                        category->systemInstanceGuid);
            }
        }
        return std::chrono::duration<double>(Clock::now() - start).count();
    }
};

struct CriteriaByInstance {
    static constexpr const char* name = "getIssuesSatisfyingCriteria + countIssues, one instance";
    template <class Subject>
    static double run(std::size_t n) {
        const ActionOverInstances made(n);
        Subject subject;
        for (const IssueInstance& issue : made.issues) {
            if constexpr (std::is_same_v<Subject, Bare>) {
                subject.insert(issue, false);
            } else {
                subject.addIssue(issue);
            }
        }
        const auto start = Clock::now();
        for (std::size_t call = 0; call < kCalls; ++call) {
            const auto& category = made.categories[call * (made.categories.size() / kCalls)];
            if constexpr (std::is_same_v<Subject, Bare>) {
                std::vector<IssuePtr> found;
                IssueCounts counts;
                for (auto at = subject.firstOf(category);
                     at != subject.issues.end() &&
                     (*at)->category->systemInstanceGuid == category->systemInstanceGuid;
                     ++at) {
                    found.push_back(*at);
                    ++counts.total;
                    counts.unread += (*at)->isRead ? 0 : 1;
                    ++counts.byType[(*at)->category->type];
                    ++counts.byPriority[(*at)->message.priority];
                }
                benchmark::DoNotOptimize(found.data());
                benchmark::DoNotOptimize(counts.total);
            } else {
                IssueCollectCriteria criteria;
                criteria.systemInstanceGuid = category->systemInstanceGuid;
                benchmark::DoNotOptimize(subject.getIssuesSatisfyingCriteria(criteria).data());
                benchmark::DoNotOptimize(subject.countIssues(criteria).total);
            }
        }
        return std::chrono::duration<double>(Clock::now() - start).count();
    }
};

/// A status bar that counts everything on every addition.
class StatusBar : public StorageListenerInterface {
public:
    explicit StatusBar(Storage& storage) : storage_(storage) {}
    void issueAdded(const std::shared_ptr<IssueInstance>&, bool) override {
        benchmark::DoNotOptimize(storage_.countIssues().total);
    }
    void issuesRemoved(const std::vector<std::shared_ptr<IssueInstance>>&) override {}
    void issuesReadStateUpdated(const std::vector<std::shared_ptr<IssueInstance>>&, bool) override {
    }

private:
    Storage& storage_;
};

struct CountOnEveryAdd {
    static constexpr const char* name = "countIssues() on every issueAdded, n adds";
    template <class Subject>
    static double run(std::size_t n) {
        const ActionOverInstances made(n);
        Subject subject;
        std::shared_ptr<StatusBar> bar;
        if constexpr (!std::is_same_v<Subject, Bare>) {
            bar = std::make_shared<StatusBar>(subject);
            // A new storage takes its first listener.
            (void)subject.registerListener(bar);
        }
        const auto start = Clock::now();
        for (const IssueInstance& issue : made.issues) {
            if constexpr (std::is_same_v<Subject, Bare>) {
                const auto stored = subject.insert(issue, false);
                ++subject.counts.total;
                subject.counts.unread += (*stored)->isRead ? 0 : 1;
                ++subject.counts.byType[issue.category->type];
                ++subject.counts.byPriority[issue.message.priority];
                IssueCounts shown = subject.counts;
                benchmark::DoNotOptimize(shown.total);
            } else {
                subject.addIssue(issue);
            }
        }
        return std::chrono::duration<double>(Clock::now() - start).count();
    }
};

struct NilInstanceStretches {
    static constexpr const char* name = "add + remove under n/10 stretches of the nil instance";
    template <class Subject>
    static double run(std::size_t n) {
        std::vector<std::shared_ptr<const Category>> categories;
        for (std::size_t stretch = 0; stretch < n / 10; ++stretch) {
            categories.push_back(categoryOf(stretch / 10, stretch % 10, kyr::Guid{}));
        }
        Subject subject;
        for (std::size_t i = 0; i < n; ++i) {
            const IssueInstance issue =
                issueOf(categories[i % categories.size()], {objectOf(guidOf(kObjects, i))}, i);
            if constexpr (std::is_same_v<Subject, Bare>) {
                subject.insert(issue, false);
            } else {
                subject.addIssue(issue);
            }
        }
        std::vector<IssueInstance> extra;
        for (std::size_t call = 0; call < kCalls; ++call) {
            extra.push_back(issueOf(categories[call * (categories.size() / kCalls)],
                                    {objectOf(guidOf(kObjects, n + call))}, n + call));
        }
        const auto start = Clock::now();
        for (const IssueInstance& issue : extra) {
            if constexpr (std::is_same_v<Subject, Bare>) {
                subject.issues.erase(subject.insert(issue, false));
            } else {
                subject.addIssue(issue);
                subject.removeIssueInstances({issue});
            }
        }
        return std::chrono::duration<double>(Clock::now() - start).count();
    }
};

struct HubObjectOfAction {
    static constexpr const char* name = "removeIssuesFromObject(hub, action), hub in all n";
    template <class Subject>
    static double run(std::size_t n) {
        const ObjectIdentifier hub = objectOf(guidOf(kObjects, ~0ULL));
        std::vector<std::shared_ptr<const Category>> categories;
        for (std::size_t action = 0; action < n / 10; ++action) {
            categories.push_back(categoryOf(action, 0, guidOf(kInstances, 0)));
        }
        Subject subject;
        for (std::size_t i = 0; i < n; ++i) {
            const IssueInstance issue =
                issueOf(categories[i / 10], {hub, objectOf(guidOf(kObjects, i))}, i);
            if constexpr (std::is_same_v<Subject, Bare>) {
                subject.insert(issue, false);
            } else {
                subject.addIssue(issue);
            }
        }
        const auto start = Clock::now();
        for (std::size_t call = 0; call < kCalls; ++call) {
            const auto& category = categories[call * (categories.size() / kCalls)];
            if constexpr (std::is_same_v<Subject, Bare>) {
                // The action's issues, each shortened and put back.
                std::vector<IssueSet::node_type> shortened;
                for (auto at = subject.firstOf(category);
                     at != subject.issues.end() &&
                     (*at)->category->actionGuid == category->actionGuid;) {
                    const auto next = std::next(at);
                    auto node = subject.issues.extract(at);
                    auto& objects = node.value()->associatedObjects;
                    objects.erase(objects.begin());
                    shortened.push_back(std::move(node));
                    at = next;
                }
                for (auto& node : shortened) {
                    subject.issues.insert(std::move(node));
                }
            } else {
                subject.removeIssuesFromObject(hub, category->actionGuid);
            }
        }
        return std::chrono::duration<double>(Clock::now() - start).count();
    }
};

struct ManyObjectsOneIssue {
    static constexpr const char* name = "getIssuesOfObject, one issue of n objects";
    template <class Subject>
    static double run(std::size_t n) {
        std::vector<ObjectIdentifier> objects;
        for (std::size_t i = 0; i < n; ++i) {
            objects.push_back(objectOf(guidOf(kObjects, i)));
        }
        Subject subject;
        const IssueInstance issue = issueOf(categoryOf(0, 0, guidOf(kInstances, 0)), objects, 0);
        if constexpr (std::is_same_v<Subject, Bare>) {
            subject.insert(issue, true);
        } else {
            subject.addIssue(issue);
        }
        const auto start = Clock::now();
        for (std::size_t call = 0; call < kCalls; ++call) {
            const ObjectIdentifier& object = objects[call * (n / kCalls)];
            if constexpr (std::is_same_v<Subject, Bare>) {
                std::vector<IssuePtr> found;
                const auto [first, last] = subject.byObject.equal_range(object.objectGuid);
                for (auto at = first; at != last; ++at) {
                    found.push_back(*at->second);
                }
                benchmark::DoNotOptimize(found.data());
            } else {
                benchmark::DoNotOptimize(subject.getIssuesOfObject(object).data());
            }
        }
        return std::chrono::duration<double>(Clock::now() - start).count();
    }
};

struct NestedRuns {
    static constexpr const char* name = "addIssue under n nested runs of distinct actions";
    template <class Subject>
    static double run(std::size_t n) {
        Subject subject;
        // The bare work: a table from each running action to its run's records.
        std::unordered_map<std::size_t, std::vector<IssuePtr>> runs;
        for (std::size_t action = 0; action < n; ++action) {
            if constexpr (std::is_same_v<Subject, Bare>) {
                runs[action];
            } else {
                subject.actionStart({guidOf(kActions, action), {}, true});
            }
        }
        // The issues of the outermost run, the one deepest in the stack.
        const auto category = categoryOf(0, 0, guidOf(kInstances, 0));
        std::vector<IssueInstance> issues;
        for (std::size_t call = 0; call < kCalls; ++call) {
            issues.push_back(issueOf(category, {objectOf(guidOf(kObjects, call))}, call));
        }
        const auto start = Clock::now();
        for (const IssueInstance& issue : issues) {
            if constexpr (std::is_same_v<Subject, Bare>) {
                runs.find(0)->second.push_back(*subject.insert(issue, false));
            } else {
                subject.addIssue(issue);
            }
        }
        return std::chrono::duration<double>(Clock::now() - start).count();
    }
};

/// Object Guids whose std::hash<kyr::Guid> values are all equal: the hash
/// mixes halves[0] ^ halves[1] * K, which these make zero.
kyr::Guid collidingGuid(std::size_t i) {
    const std::uint64_t high = scatter(i) | 1U;
    const std::uint64_t halves[2] = {high * 0x9E3779B97F4A7C15ULL, high};
    kyr::Guid guid{};
    std::memcpy(&guid, halves, sizeof guid);
    return guid;
}

struct CraftedGuids {
    static constexpr const char* name = "a run of n issues on objects crafted to collide";
    template <class Subject>
    static double run(std::size_t n) {
        const auto category = categoryOf(0, 0, guidOf(kInstances, 0));
        std::vector<IssueInstance> issues;
        for (std::size_t i = 0; i < n; ++i) {
            issues.push_back(issueOf(category, {objectOf(collidingGuid(i))}, i));
        }
        Subject subject;
        const auto start = Clock::now();
        if constexpr (std::is_same_v<Subject, Bare>) {
            std::vector<IssuePtr> records;
            for (const IssueInstance& issue : issues) {
                records.push_back(*subject.insert(issue, true));
            }
        } else {
            subject.actionStart({category->actionGuid, {}, false});
            for (const IssueInstance& issue : issues) {
                subject.addIssue(issue);
            }
            subject.actionStop(category->actionGuid);
        }
        return std::chrono::duration<double>(Clock::now() - start).count();
    }
};

struct HundredObjects {
    static constexpr const char* name = "adding n issues of 100 objects each";
    template <class Subject>
    static double run(std::size_t n) {
        const auto category = categoryOf(0, 0, guidOf(kInstances, 0));
        std::vector<IssueInstance> issues;
        for (std::size_t i = 0; i < n; ++i) {
            std::vector<ObjectIdentifier> objects;
            for (std::size_t o = 0; o < 100; ++o) {
                objects.push_back(objectOf(guidOf(kObjects, i * 100 + o)));
            }
            issues.push_back(issueOf(category, std::move(objects), i));
        }
        Subject subject;
        const auto start = Clock::now();
        for (const IssueInstance& issue : issues) {
            if constexpr (std::is_same_v<Subject, Bare>) {
                subject.insert(issue, true);
            } else {
                subject.addIssue(issue);
            }
        }
        return std::chrono::duration<double>(Clock::now() - start).count();
    }
};

// --- registration and the summary ----------------------------------------------------

/// Mean seconds per pass, by pattern, side and size.
std::map<std::string, std::map<std::string, std::map<std::size_t, double>>> measured;
std::vector<std::pair<std::string, std::size_t>> patterns;  // name and n, in order

template <class Pattern, class Subject>
void registerSide(const char* side, std::size_t n) {
    const std::string name = std::string(Pattern::name) + "/" + side + "/" + std::to_string(n);
    benchmark::RegisterBenchmark(name.c_str(),
                                 [n, side](benchmark::State& state) {
                                     double total = 0;
                                     for (auto _ : state) {
                                         const double seconds = Pattern::template run<Subject>(n);
                                         state.SetIterationTime(seconds);
                                         total += seconds;
                                     }
                                     measured[Pattern::name][side][n] =
                                         total / static_cast<double>(state.iterations());
                                 })
        ->UseManualTime()
        ->Iterations(3)
        ->Unit(benchmark::kMillisecond);
}

template <class Pattern>
void registerPattern(std::size_t n) {
    patterns.emplace_back(Pattern::name, n);
    for (const std::size_t size : {n, 10 * n}) {
        registerSide<Pattern, Storage>("library", size);
        registerSide<Pattern, Bare>("bare", size);
    }
}

void printSummary() {
    std::printf("\n%-72s %9s %8s %13s %10s\n", "pattern (n)", "lib/bare", "at 10n", "library grew",
                "bare grew");
    for (const auto& [name, n] : patterns) {
        auto& sides = measured[name];
        const double library = sides["library"][10 * n];
        const double bare = sides["bare"][10 * n];
        if (library == 0 || bare == 0 || sides["library"][n] == 0 || sides["bare"][n] == 0) {
            continue;  // filtered out
        }
        std::printf("%-72s %9.2f %8zu %12.1fx %9.1fx\n",
                    (name + " (" + std::to_string(n) + ")").c_str(), library / bare, 10 * n,
                    library / sides["library"][n], bare / sides["bare"][n]);
    }
}

/// Heap bytes in use, as the C library counts them; 0 where it cannot tell.
std::size_t heapInUse() {
#ifdef __GLIBC__
    // Large blocks are mapped on their own and counted apart.
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#else
    return 0;
#endif
}

/// Heap bytes per stored issue, in the library's storage and in a bare set of
/// copies, for n issues of `objectCount` objects each (the objects of one issue
/// its own; every fifth object shared with other issues).
void printMemory(std::size_t n) {
    if (heapInUse() == 0) {
        return;
    }
    std::printf("\n%zu issues: heap bytes per stored issue\n%-18s %9s %9s %7s\n", n,
                "objects per issue", "bare", "library", "ratio");
    const auto category = categoryOf(0, 0, guidOf(kInstances, 0));
    for (const std::size_t objectCount : {1U, 3U, 10U}) {
        std::vector<IssueInstance> issues;
        issues.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
            std::vector<ObjectIdentifier> objects;
            for (std::size_t o = 0; o < objectCount; ++o) {
                const std::size_t number = i * objectCount + o;
                objects.push_back(
                    objectOf(guidOf(kObjects, number % 5 == 4 ? number % 1000 : number)));
            }
            issues.push_back(issueOf(category, std::move(objects), i));
        }
        const auto perIssue = [&](auto fill) {
            const std::size_t before = heapInUse();
            const auto held = fill();
            const std::size_t after = heapInUse();
            return static_cast<double>(after - before) / static_cast<double>(n);
        };
        const double bare = perIssue([&] {
            auto set = std::make_unique<IssueSet>();
            for (const IssueInstance& issue : issues) {
                set->insert(std::make_shared<IssueInstance>(issue));
            }
            return set;
        });
        const double library = perIssue([&] {
            auto storage = std::make_unique<Storage>();
            for (const IssueInstance& issue : issues) {
                storage->addIssue(issue);
            }
            return storage;
        });
        // What a storage keeps once emptied: the room of its indexes is given
        // back, but for a page.
        auto emptied = std::make_unique<Storage>();
        const std::size_t empty = heapInUse();
        for (const IssueInstance& issue : issues) {
            emptied->addIssue(issue);
        }
        emptied->removeAllIssues();
        const std::size_t kept = heapInUse() - empty;
        emptied.reset();
        std::printf("%-18zu %9.0f %9.0f %7.2f   (emptied by removeAllIssues, it keeps %zu bytes)\n",
                    objectCount, bare, library, library / bare, kept);
    }
}

}  // namespace

int main(int argc, char** argv) {
    kyr::assert::Assert::setEnabled(false);
    registerPattern<RemoveActionAndSystem>(10'000);
    registerPattern<CriteriaByInstance>(10'000);
    registerPattern<CountOnEveryAdd>(3'000);
    registerPattern<NilInstanceStretches>(10'000);
    registerPattern<HubObjectOfAction>(10'000);
    registerPattern<ManyObjectsOneIssue>(10'000);
    registerPattern<NestedRuns>(1'000);
    registerPattern<CraftedGuids>(10'000);
    registerPattern<HundredObjects>(3'000);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printSummary();
    // Memory on request only: it builds each set of issues three times over.
    if (const char* issues = std::getenv("KYR_BENCH_MEMORY_ISSUES"); issues != nullptr) {
        printMemory(static_cast<std::size_t>(std::strtoull(issues, nullptr, 10)));
    }
    return 0;
}
