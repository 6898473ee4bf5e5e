// Cost of the storage's main paths as the number of stored issues grows: one
// action run that reports n issues and stops, a second run that reports them
// again, striking one object from every issue, and marking a tenth of the
// issues read. Compare the growth between sizes within one run.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "KyrIssue.h"

namespace {

using namespace kyr::log::issue;

constexpr kyr::Guid kAction{1, 0, 0, {}};

std::vector<IssueInstance> makeIssues(std::size_t count) {
    const auto category = makeSharedCategory(
        Category({2, 0, 0, {}}, kAction, {3, 0, 0, {}}, {}, {4, 0, 0, {}}, Category::Type::Error));
    std::vector<IssueInstance> issues(count);
    for (std::size_t i = 0; i < count; ++i) {
        issues[i].category = category;
        ObjectIdentifier object;
        object.objectGuid = {static_cast<std::uint32_t>(i * 2654435761U), 0, 0, {}};
        ObjectIdentifier shared;
        shared.objectGuid = {0xFFFFFFFF, 0, 0, {}};
        issues[i].associatedObjects = {object, shared};
        issues[i].message.text = "Object " + std::to_string(i) + " has an open connection";
    }
    return issues;
}

void run(Storage& storage, const std::vector<IssueInstance>& issues) {
    storage.actionStart({kAction, {}, false});
    for (const auto& issue : issues) {
        storage.addIssue(issue);
    }
    storage.actionStop(kAction);
}

void BM_FirstRun(benchmark::State& state) {
    const auto issues = makeIssues(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        Storage storage;
        run(storage, issues);
        benchmark::DoNotOptimize(storage.getAllIssues().size());
    }
    state.SetComplexityN(state.range(0));
}

void BM_SecondRun(benchmark::State& state) {
    const auto issues = makeIssues(static_cast<std::size_t>(state.range(0)));
    Storage storage;
    run(storage, issues);
    for (auto _ : state) {
        run(storage, issues);
    }
    state.SetComplexityN(state.range(0));
}

void BM_RemoveIssuesFromObject(benchmark::State& state) {
    const auto issues = makeIssues(static_cast<std::size_t>(state.range(0)));
    ObjectIdentifier shared;
    shared.objectGuid = {0xFFFFFFFF, 0, 0, {}};
    for (auto _ : state) {
        state.PauseTiming();
        Storage storage;
        run(storage, issues);
        state.ResumeTiming();
        storage.removeIssuesFromObject(shared, std::nullopt);
    }
    state.SetComplexityN(state.range(0));
}

void BM_UpdateReadStateOfATenth(benchmark::State& state) {
    const auto issues = makeIssues(static_cast<std::size_t>(state.range(0)));
    Storage storage;
    run(storage, issues);
    const auto all = storage.getAllIssues();
    std::vector<std::shared_ptr<IssueInstance>> tenth;
    for (std::size_t i = 0; i < all.size(); i += 10) {
        tenth.push_back(all[i]);
    }
    bool read = true;
    for (auto _ : state) {
        storage.updateIssuesReadState(tenth, read);
        read = !read;
    }
    state.SetComplexityN(state.range(0));
}

BENCHMARK(BM_FirstRun)->RangeMultiplier(4)->Range(1 << 8, 1 << 14)->Complexity();
BENCHMARK(BM_SecondRun)->RangeMultiplier(4)->Range(1 << 8, 1 << 14)->Complexity();
BENCHMARK(BM_RemoveIssuesFromObject)->RangeMultiplier(4)->Range(1 << 8, 1 << 14)->Complexity();
BENCHMARK(BM_UpdateReadStateOfATenth)->RangeMultiplier(4)->Range(1 << 8, 1 << 14)->Complexity();

}  // namespace
