// Jobs that store issues or mark them: adding distinct issues, adding one that
// is stored already, and setting the read flag of all.

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include "storage/StorageBench.h"

namespace kyr::bench::storage {

namespace {

struct AddDistinct : Timed<Timing::Manual> {
    static constexpr std::string_view name = "addIssue";
    static constexpr std::string_view title = "addIssue of n distinct issues";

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

struct AddDuplicate : Timed<Timing::Loop, 200'000> {
    static constexpr std::string_view name = "duplicateAdd";
    static constexpr std::string_view title = "addIssue of a stored issue (per add)";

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
            besideBare<Bare>(
                subject,
                [&](Bare& bare) {
                    auto result = bare.issues.insert(std::make_shared<IssueInstance>(issue));
                    benchmark::DoNotOptimize(result);
                },
                [&](auto& storage) { storage.addIssue(issue); });
        }
        return 1;
    }
};

struct UpdateReadState : Timed<Timing::Loop> {
    static constexpr std::string_view name = "updateIssuesReadState";
    static constexpr std::string_view title = "updateIssuesReadState of all n";

    // Bare: a set find of each stored pointer and the flag set.
    template <class Subject>
    static std::size_t run(benchmark::State& state) {
        const Issues& issues = issuesOf(sizeOf(state), kMaxActions);
        Subject subject;
        fill(subject, issues);
        std::vector<std::shared_ptr<IssueInstance>> stored;
        besideBare<Bare>(
            subject, [&](Bare& bare) { stored.assign(bare.issues.begin(), bare.issues.end()); },
            [&](auto& storage) { stored = storage.getAllIssues(); });
        bool read = true;
        for (auto _ : state) {
            besideBare<Bare>(
                subject,
                [&](Bare& bare) {
                    for (const auto& issue : stored) {
                        (*bare.issues.find(issue))->isRead = read;
                    }
                    benchmark::ClobberMemory();
                },
                [&](auto& storage) { storage.updateIssuesReadState(stored, read); });
            read = !read;
        }
        return stored.size();
    }
};

[[maybe_unused]] const bool registered = registerJobs<AddDistinct, AddDuplicate, UpdateReadState>();

}  // namespace

}  // namespace kyr::bench::storage
