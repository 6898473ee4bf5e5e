// Jobs that take issues out: by value, by model object (taking some out,
// shortening the others), and a batch whose adds are each removed at once.

#include <algorithm>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "storage/StorageBench.h"

namespace kyr::bench::storage {

namespace {

struct RemoveInstances : Timed<Timing::Manual> {
    static constexpr std::string_view name = "removeIssueInstances";
    static constexpr std::string_view title = "removeIssueInstances of all n";

    // Bare: a set find and erase of each.
    template <class Subject>
    static std::size_t run(benchmark::State& state) {
        const Issues& issues = issuesOf(sizeOf(state), kMaxActions);
        timeOnFilled<Subject>(
            state, issues, [&](Bare& bare) { eraseEach(bare.issues, issues); },
            [&](auto& storage) { storage.removeIssueInstances(issues); });
        return issues.size();
    }
};

struct RemoveFromObject : Timed<Timing::Manual> {
    static constexpr std::string_view name = "removeIssuesFromObject";
    static constexpr std::string_view title =
        "removeIssuesFromObject of the 1000 units (per stored issue)";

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
                besideBare<Bare>(*subject, indexObjects, [](auto&) {});
                return subject;
            },
            [&](Subject& subject) {
                for (const ObjectIdentifier& struck : units) {
                    besideBare<Bare>(
                        subject, [&](Bare& bare) { strike(bare, struck); },
                        [&](auto& storage) {
                            storage.removeIssuesFromObject(struck, std::nullopt);
                        });
                }
            });
        return issues.size();
    }

    static void indexObjects(Bare& bare) {
        bare.byObject.reserve(bare.issues.size() * 2);
        for (auto stored = bare.issues.begin(); stored != bare.issues.end(); ++stored) {
            for (const ObjectIdentifier& object : (*stored)->associatedObjects) {
                bare.byObject.emplace(object.objectGuid, stored);
            }
        }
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

struct Batch : Timed<Timing::Loop> {
    static constexpr std::string_view name = "batch";
    static constexpr std::string_view title = "a batch of n adds, each removed at once";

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
            besideBare<Bare>(
                subject,
                [&](Bare& bare) {
                    for (const IssueInstance& issue : batch) {
                        const auto position =
                            bare.issues.insert(std::make_shared<IssueInstance>(issue)).first;
                        pending.push_back(*position);
                        bare.issues.erase(position);
                    }
                    pending.clear();
                },
                [&](auto& storage) {
                    storage.removeSeveralIssuesStart();
                    for (std::size_t i = 0; i < n; ++i) {
                        storage.addIssue(batch[i]);
                        storage.removeIssueInstances(singles[i]);
                    }
                    storage.removeSeveralIssuesStop();
                });
        }
        return n;
    }
};

[[maybe_unused]] const bool registered = registerJobs<RemoveInstances, RemoveFromObject, Batch>();

}  // namespace

}  // namespace kyr::bench::storage
