#include "Support/LiteralStorage.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/KyrAssert/Assert.h"

namespace kyr::test {

using kyr::log::issue::ActionStartParams;
using kyr::log::issue::Category;
using kyr::log::issue::IssueCollectCriteria;
using kyr::log::issue::IssueInstance;
using kyr::log::issue::ListenerInterface;
using kyr::log::issue::ObjectIdentifier;
using kyr::log::issue::StorageInterface;
using kyr::log::issue::StorageListenerInterface;

// --- LiteralIssuesAddedCache --------------------------------------------------

LiteralIssuesAddedCache::LiteralIssuesAddedCache(const ActionStartParams& params)
    : actionGuid_(params.actionGuid),
      guidSet_(params.guidSet),
      keepIssuesNotReAdded_(params.keepIssuesNotReAdded) {}

void LiteralIssuesAddedCache::vAddIssue(const IssueInstance& issue) {
    if (const std::int32_t line = __LINE__; !issue.category) {
        if (kyr::assert::Assert::isEnabled()) {
            kyr::assert::Assert::addAssert(
                {0, "Missing issue", "kyr::log::issue::IssuesAddedCache::vAddIssue",
                 "Application/Log/Issue/Storage/IssuesAddedCache", line});
        }
        return;
    }
    if (!literal::sameGuid(issue.category->actionGuid, actionGuid_)) {
        return;
    }
    for (const IssueInstance& record : issuesAdded_) {
        if (const std::int32_t line = __LINE__; literal::sameIssue(record, issue)) {
            if (!literal::isNilGuid(actionGuid_) && kyr::assert::Assert::isEnabled()) {
                kyr::assert::Assert::addAssert({0, "Adding duplicate of previously added message",
                                                "kyr::log::issue::IssuesAddedCache::vAddIssue",
                                                "Application/Log/Issue/Storage/IssuesAddedCache",
                                                line});
            }
            return;
        }
    }
    issuesAdded_.push_back(issue);
}

// --- LiteralActions ------------------------------------------------------------

namespace {

constexpr std::string_view kActionsUnit = "Application/Log/Issue/Storage/Actions/Actions";

}  // namespace

std::shared_ptr<const void> LiteralActions::vActionStart(const ActionStartParams& params) {
    runningActions_.push_back(std::make_shared<RunningAction>(
        RunningAction{params.actionGuid, LiteralIssuesAddedCache(params)}));
    return runningActions_.back();
}

void LiteralActions::vAddIssue(const IssueInstance& issue) {
    if (const std::int32_t line = __LINE__; !issue.category) {
        // Such an issue can belong to no action.
        if (kyr::assert::Assert::isEnabled()) {
            kyr::assert::Assert::addAssert(
                {0, "Missing issue", "kyr::log::issue::Actions::vAddIssue", kActionsUnit, line});
        }
        return;
    }
    const kyr::Guid& actionGuid = issue.category->actionGuid;
    // The innermost run of the action takes the issue; runs further down the
    // stack with the same Guid are not consulted.
    const auto innermost =
        std::find_if(runningActions_.rbegin(), runningActions_.rend(),
                     [&](const std::shared_ptr<RunningAction>& running) {
                         return literal::sameGuid(running->actionGuid, actionGuid);
                     });
    if (const std::int32_t line = __LINE__; innermost == runningActions_.rend()) {
        if (kyr::assert::Assert::isEnabled()) {
            kyr::assert::Assert::addAssert({1, "No currently active action related to issue",
                                            "kyr::log::issue::Actions::vAddIssue", kActionsUnit,
                                            line});
        }
        return;
    }
    (*innermost)->cache.vAddIssue(issue);
}

void LiteralActions::cancelStart(const std::shared_ptr<const void>& run) {
    // Wherever it stands: the listeners of its start may have started and
    // stopped others around it.
    for (auto running = runningActions_.begin(); running != runningActions_.end(); ++running) {
        if (*running == run) {
            runningActions_.erase(running);
            return;
        }
    }
}

bool LiteralActions::vActionStop(const kyr::Guid& actionGuid, StorageInterface& storage,
                                 ListenerInterface& listener) {
    if (const std::int32_t line = __LINE__; runningActions_.empty()) {
        if (kyr::assert::Assert::isEnabled()) {
            kyr::assert::Assert::addAssert({0, "Action was never started.",
                                            "kyr::log::issue::Actions::vActionStop", kActionsUnit,
                                            line});
        }
        return false;
    }
    const std::shared_ptr<RunningAction> top = runningActions_.back();
    if (const std::int32_t line = __LINE__; !literal::sameGuid(top->actionGuid, actionGuid)) {
        if (kyr::assert::Assert::isEnabled()) {
            kyr::assert::Assert::addAssert(
                {0, "Action start and stop is out of sync or action type is wrong.",
                 "kyr::log::issue::Actions::vActionStop", kActionsUnit, line});
        }
        return false;
    }
    if (!top->cache.keepIssuesNotReAdded()) {
        const std::vector<IssueInstance> stale =
            findIssuesThatHaventBeenReAdded(top->cache, storage);
        listener.removeIssueInstances(stale);
    }
    // The run this stop found, wherever the withdrawal's listeners left it,
    // and only if it is still running.
    for (auto running = runningActions_.begin(); running != runningActions_.end(); ++running) {
        if (*running == top) {
            runningActions_.erase(running);
            return true;
        }
    }
    return false;
}

std::vector<IssueInstance> LiteralActions::findIssuesThatHaventBeenReAdded(
    LiteralIssuesAddedCache& cache, StorageInterface& storage) {
    std::vector<IssueInstance> stale;
    std::function<void(const IssueInstance&)> visitor = [&cache,
                                                         &stale](const IssueInstance& stored) {
        const std::vector<IssueInstance>& records = cache.issuesAdded();
        if (std::none_of(records.begin(), records.end(), [&stored](const IssueInstance& record) {
                return literal::sameIssue(record, stored);
            })) {
            stale.push_back(stored);
        }
    };
    storage.vForEachIssuesWithAction(cache.actionGuid(), visitor);
    return stale;
}

// --- LiteralStorage ------------------------------------------------------------

namespace {

constexpr std::string_view kStorageUnit = "Application/Log/Issue/Storage/Storage";

// A removal takes an issue out only once the pending list has room for it
// without allocating, so that an allocation failure cannot strand an issue
// that has left the set but that no listener will ever hear of.
void reserveForRemoval(std::vector<std::shared_ptr<IssueInstance>>& pending,
                       std::size_t mostRemoved) {
    pending.reserve(pending.size() + mostRemoved);
}

}  // namespace

LiteralStorage::LiteralStorage() = default;

// Nothing is announced: the listeners are told about changes, not about the
// storage going away.
LiteralStorage::~LiteralStorage() = default;

void LiteralStorage::addIssue(const IssueInstance& issue) {
    if (const std::int32_t line = __LINE__; !issue.category) {
        // Every comparison of the set reads the category; such an issue can
        // neither be stored nor belong to an action.
        if (kyr::assert::Assert::isEnabled()) {
            kyr::assert::Assert::addAssert({0, "Issue category object must always be set.",
                                            "kyr::log::issue::Storage::addIssue", kStorageUnit,
                                            line});
        }
        return;
    }
    // Recorded before it is stored: the assertion handler, which hears what
    // the run reports, may call back into the storage and must find nothing
    // half done. (The plain way leaves a record behind when the insert below
    // runs out of memory; no differential run makes it fail.)
    actions_.vAddIssue(issue);
    const std::shared_ptr<IssueInstance> copy = std::make_shared<IssueInstance>(issue);
    const bool inserted = issues_.insert(copy).second;
    broadcast(&StorageListenerInterface::issueAdded, copy, !inserted);
}

kyr::log::issue::RestoreResult LiteralStorage::restoreIssues(
    const std::vector<IssueInstance>& issues) {
    kyr::log::issue::RestoreResult result{0, 0, 0, 0};
    Issues markedRead;
    try {
        for (const IssueInstance& issue : issues) {
            if (const std::int32_t line = __LINE__; !issue.category) {
                if (kyr::assert::Assert::isEnabled()) {
                    kyr::assert::Assert::addAssert({0, "Issue category object must always be set.",
                                                    "kyr::log::issue::Storage::restoreIssues",
                                                    kStorageUnit, line});
                }
                ++result.skipped;
                continue;
            }
            const std::shared_ptr<IssueInstance> copy = std::make_shared<IssueInstance>(issue);
            const auto [stored, inserted] = issues_.insert(copy);
            if (inserted) {
                ++result.stored;
                broadcast(&StorageListenerInterface::issueAdded, copy, false);
            } else if (issue.isRead && !(*stored)->isRead) {
                (*stored)->isRead = true;
                markedRead.push_back(*stored);
                ++result.markedRead;
            } else {
                ++result.unchanged;
            }
        }
    } catch (...) {
        try {
            announceMarkedRead(markedRead);
        } catch (...) {
        }
        throw;
    }
    announceMarkedRead(markedRead);
    return result;
}

void LiteralStorage::announceMarkedRead(Issues& marked) {
    if (marked.empty()) {
        return;
    }
    // Those that a listener took out meanwhile were announced as removed.
    std::erase_if(marked, [this](const IssuePtr& issue) {
        return std::none_of(issues_.begin(), issues_.end(),
                            [&issue](const IssuePtr& stored) { return stored == issue; });
    });
    std::sort(marked.begin(), marked.end(),
              [](const IssuePtr& a, const IssuePtr& b) { return literal::IssueBefore()(a, b); });
    broadcast(&StorageListenerInterface::issuesReadStateUpdated, std::as_const(marked), true);
}

void LiteralStorage::removeIssuesFromActionAndSystem(const kyr::Guid& action,
                                                     const kyr::Guid& systemInstance) {
    removeIssuesIf([&action, &systemInstance](const IssueInstance& stored) {
        return literal::sameGuid(stored.category->actionGuid, action) &&
               literal::sameGuid(stored.category->systemInstanceGuid, systemInstance);
    });
}

void LiteralStorage::removeIssuesFromSystemInstance(const kyr::Guid& systemInstance) {
    removeIssuesIf([&systemInstance](const IssueInstance& stored) {
        return literal::sameGuid(stored.category->systemInstanceGuid, systemInstance);
    });
}

void LiteralStorage::removeIssuesFromObject(const ObjectIdentifier& given,
                                            const std::optional<kyr::Guid>& givenAction) {
    // Copies first: either argument may refer into a stored issue.
    const ObjectIdentifier object = given;
    const std::optional<kyr::Guid> action = givenAction;
    reserveForRemoval(pendingRemovedIssues_, issues_.size());
    // The shortened issues wait outside the set, in walk order, so that the set
    // is never searched while a key differs from the place it stands at.
    std::vector<IssueSet::node_type> shortened;
    shortened.reserve(issues_.size());
    // Those that stay, for issuesObjectsChanged, in set order.
    Issues stayed;
    stayed.reserve(issues_.size());
    Issues changed;
    changed.reserve(issues_.size());

    for (auto stored = issues_.begin(); stored != issues_.end();) {
        IssueInstance& candidate = **stored;
        if (action && !literal::sameGuid(candidate.category->actionGuid, *action)) {
            ++stored;
            continue;
        }
        std::vector<ObjectIdentifier>& objects = candidate.associatedObjects;
        const auto entry =
            std::find_if(objects.begin(), objects.end(), [&object](const ObjectIdentifier& named) {
                return literal::sameGuid(named.objectGuid, object.objectGuid);
            });
        if (entry == objects.end()) {
            ++stored;
            continue;
        }
        const auto next = std::next(stored);
        if (objects.size() >= 2) {
            IssueSet::node_type node = issues_.extract(stored);
            objects.erase(entry);
            shortened.push_back(std::move(node));
        } else {
            pendingRemovedIssues_.push_back(*stored);
            issues_.erase(stored);
        }
        stored = next;
    }

    // Back at the places their new lists give them. What stands there already
    // (an issue that did not move, or one put back before) stays; a shortened
    // issue that meets its equivalent leaves like a removed one. Nothing here
    // allocates, so no node that left the set can be lost on the way.
    for (IssueSet::node_type& node : shortened) {
        const auto result = issues_.insert(std::move(node));
        if (result.inserted) {
            stayed.push_back(*result.position);
        } else {
            pendingRemovedIssues_.push_back(result.node.value());
        }
    }
    // The shortened issues that stay, as the set lists them now.
    for (const IssuePtr& stored : issues_) {
        if (std::find(stayed.begin(), stayed.end(), stored) != stayed.end()) {
            changed.push_back(stored);
        }
    }
    announceRemovedIssues();
    // Less what the listeners of the removal took out.
    std::erase_if(changed, [this](const IssuePtr& issue) {
        return std::find(issues_.begin(), issues_.end(), issue) == issues_.end();
    });
    if (!changed.empty()) {
        broadcastToLiving(&StorageListenerInterface::issuesObjectsChanged, std::as_const(changed));
    }
}

void LiteralStorage::removeIssuesFromCategory(const Category& category) {
    removeIssuesIf([&category](const IssueInstance& stored) {
        return literal::sameCategory(*stored.category, category);
    });
}

void LiteralStorage::removeIssue(const Category& category,
                                 const std::vector<ObjectIdentifier>& objects) {
    removeIssuesIf([&category, &objects](const IssueInstance& stored) {
        return literal::sameCategory(*stored.category, category) &&
               literal::sameObjectList(stored.associatedObjects, objects);
    });
}

void LiteralStorage::removeIssueInstances(const std::vector<IssueInstance>& issues) {
    reserveForRemoval(pendingRemovedIssues_, std::min(issues.size(), issues_.size()));
    for (const IssueInstance& given : issues) {
        if (!given.category) {
            // Equal to nothing: the comparison would read the missing category.
            continue;
        }
        for (auto stored = issues_.begin(); stored != issues_.end(); ++stored) {
            if (literal::sameIssue(**stored, given)) {
                pendingRemovedIssues_.push_back(*stored);
                issues_.erase(stored);
                break;
            }
        }
    }
    announceRemovedIssues();
}

void LiteralStorage::removeAllIssues() {
    const StorageInterface& readSide = *this;
    const std::vector<std::shared_ptr<IssueInstance>> all = readSide.getAllIssues();
    // Behind what an open batch holds already. On a failed allocation the
    // pending list is left as it was.
    pendingRemovedIssues_.insert(pendingRemovedIssues_.end(), all.begin(), all.end());
    issues_.clear();
    announceRemovedIssues();
}

void LiteralStorage::actionStart(const ActionStartParams& parameters) {
    const std::shared_ptr<const void> run = actions_.vActionStart(parameters);
    try {
        broadcastToLiving(&StorageListenerInterface::actionStarted, parameters);
    } catch (...) {
        // A start that fails leaves no run behind.
        actions_.cancelStart(run);
        throw;
    }
}

void LiteralStorage::actionStop(const kyr::Guid& action) {
    const kyr::Guid stopping = action;
    StorageInterface& readSide = *this;
    ListenerInterface& receiver = *this;
    if (actions_.vActionStop(stopping, readSide, receiver)) {
        broadcastToLiving(&StorageListenerInterface::actionStopped, stopping);
    }
}

void LiteralStorage::removeSeveralIssuesStart() {
    removingSeveralIssues_ = true;
}

void LiteralStorage::removeSeveralIssuesStop() {
    removingSeveralIssues_ = false;
    announceRemovedIssues();
}

std::vector<std::shared_ptr<IssueInstance>> LiteralStorage::getAllIssues() const {
    std::vector<std::shared_ptr<IssueInstance>> result;
    for (const std::shared_ptr<IssueInstance>& stored : issues_) {
        result.push_back(stored);
    }
    return result;
}

std::vector<std::shared_ptr<IssueInstance>> LiteralStorage::getIssuesSatisfyingCriteria(
    const IssueCollectCriteria& criteria) const {
    std::vector<std::shared_ptr<IssueInstance>> result;
    for (const std::shared_ptr<IssueInstance>& stored : issues_) {
        if (literal::satisfies(criteria, *stored->category)) {
            result.push_back(stored);
        }
    }
    return result;
}

void LiteralStorage::vForEachIssuesWithAction(const kyr::Guid& action,
                                              std::function<void(const IssueInstance&)>& callback) {
    Issues visited;
    for (const std::shared_ptr<IssueInstance>& stored : issues_) {
        if (literal::sameGuid(stored->category->actionGuid, action)) {
            visited.push_back(stored);
        }
    }
    visit(visited, callback);
}

void LiteralStorage::vForEachIssuesWithSystemInstance(
    const kyr::Guid& systemInstance, std::function<void(const IssueInstance&)>& callback) {
    Issues visited;
    for (const std::shared_ptr<IssueInstance>& stored : issues_) {
        if (literal::sameGuid(stored->category->systemInstanceGuid, systemInstance)) {
            visited.push_back(stored);
        }
    }
    visit(visited, callback);
}

void LiteralStorage::visit(const Issues& visited,
                           std::function<void(const IssueInstance&)>& callback) {
    // What was stored when the visit began and is stored still: a callback
    // may change the storage.
    for (const IssuePtr& issue : visited) {
        const auto stored = issues_.find(issue);
        if (stored != issues_.end() && *stored == issue) {
            callback(*issue);
        }
    }
}

void LiteralStorage::updateIssuesReadState(
    const std::vector<std::shared_ptr<IssueInstance>>& issues, bool isRead) {
    std::vector<std::shared_ptr<IssueInstance>> changed;
    // Room first: once a flag has changed, nothing may fail before the
    // listeners hear of it.
    changed.reserve(issues.size());
    for (const std::shared_ptr<IssueInstance>& given : issues) {
        if (!given) {
            continue;
        }
        for (const std::shared_ptr<IssueInstance>& stored : issues_) {
            if (stored.get() == given.get()) {
                if (stored->isRead != isRead) {
                    stored->isRead = isRead;
                    changed.push_back(stored);
                }
                break;
            }
        }
    }
    broadcast(&StorageListenerInterface::issuesReadStateUpdated, changed, isRead);
}

// The predicate is taken by value: it is this removal's own, built by the
// operation that calls it.
// NOLINTNEXTLINE(performance-unnecessary-value-param)
void LiteralStorage::removeIssuesIf(std::function<bool(const IssueInstance&)> predicate) {
    reserveForRemoval(pendingRemovedIssues_, issues_.size());
    for (auto stored = issues_.begin(); stored != issues_.end();) {
        if (predicate(**stored)) {
            pendingRemovedIssues_.push_back(*stored);
            stored = issues_.erase(stored);
        } else {
            ++stored;
        }
    }
    announceRemovedIssues();
}

void LiteralStorage::announceRemovedIssues() {
    if (removingSeveralIssues_) {
        return;
    }
    // What is owed goes out at the end of every removal, also one that removed
    // nothing.
    deliverOwed();
    if (pendingRemovedIssues_.empty()) {
        return;
    }
    // Announced from a list of its own, which no removal from inside the
    // announcement changes; those gather anew and go out on their own. A
    // listener that throws leaves it owed to the listeners after it.
    const Issues announced = std::move(pendingRemovedIssues_);
    pendingRemovedIssues_.clear();
    broadcastRemoval(announced);
}

}  // namespace kyr::test
