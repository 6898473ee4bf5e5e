#include "Application/Log/Issue/Storage/Storage.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/KyrAssert/Assert.h"

namespace kyr::log::issue {
namespace {

constexpr std::string_view kUnit = "Application/Log/Issue/Storage/Storage";

// A removal takes an issue out only once the pending list has room for it
// without allocating, so that an allocation failure cannot strand an issue
// that has left the set but that no listener will ever hear of.
void reserveForRemoval(std::vector<std::shared_ptr<IssueInstance>>& pending,
                       std::size_t mostRemoved) {
    pending.reserve(pending.size() + mostRemoved);
}

}  // namespace

Storage::Storage() = default;

// Nothing is announced: the listeners are told about changes, not about the
// storage going away.
Storage::~Storage() = default;

void Storage::addIssue(const IssueInstance& issue) {
    if (const std::int32_t line = __LINE__; !issue.category) {
        // Every comparison of the set reads the category; such an issue can
        // neither be stored nor belong to an action.
        if (kyr::assert::Assert::isEnabled()) {
            kyr::assert::Assert::addAssert({0, "Issue category object must always be set.",
                                            "kyr::log::issue::Storage::addIssue", kUnit, line});
        }
        return;
    }
    const std::shared_ptr<IssueInstance> copy = std::make_shared<IssueInstance>(issue);
    const auto [position, inserted] = issues_.insert(copy);
    if (inserted) {
        try {
            actions_.vAddIssue(issue);
        } catch (...) {
            // An issue that its action could not record would be withdrawn by
            // nobody and announced to nobody: the report fails as a whole.
            issues_.erase(position);
            throw;
        }
    } else {
        actions_.vAddIssue(issue);
    }
    broadcast(&StorageListenerInterface::issueAdded, copy, !inserted);
}

void Storage::removeIssuesFromActionAndSystem(const kyr::Guid& action,
                                              const kyr::Guid& systemInstance) {
    removeIssuesIf([&action, &systemInstance](const IssueInstance& stored) {
        return stored.category->actionGuid == action &&
               stored.category->systemInstanceGuid == systemInstance;
    });
}

void Storage::removeIssuesFromSystemInstance(const kyr::Guid& systemInstance) {
    removeIssuesIf([&systemInstance](const IssueInstance& stored) {
        return stored.category->systemInstanceGuid == systemInstance;
    });
}

void Storage::removeIssuesFromObject(const ObjectIdentifier& object,
                                     const std::optional<kyr::Guid>& action) {
    reserveForRemoval(pendingRemovedIssues_, issues_.size());
    // The shortened issues wait outside the set, in walk order, so that the set
    // is never searched while a key differs from the place it stands at.
    std::vector<IssueSet::node_type> shortened;
    shortened.reserve(issues_.size());

    for (auto stored = issues_.begin(); stored != issues_.end();) {
        IssueInstance& candidate = **stored;
        if (action && candidate.category->actionGuid != *action) {
            ++stored;
            continue;
        }
        std::vector<ObjectIdentifier>& objects = candidate.associatedObjects;
        const auto entry =
            std::find_if(objects.begin(), objects.end(), [&object](const ObjectIdentifier& named) {
                return named.objectGuid == object.objectGuid;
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
        if (!result.inserted) {
            pendingRemovedIssues_.push_back(result.node.value());
        }
    }
    announceRemovedIssues();
}

void Storage::removeIssuesFromCategory(const Category& category) {
    removeIssuesIf(
        [&category](const IssueInstance& stored) { return *stored.category == category; });
}

void Storage::removeIssue(const Category& category, const std::vector<ObjectIdentifier>& objects) {
    removeIssuesIf([&category, &objects](const IssueInstance& stored) {
        return *stored.category == category && stored.associatedObjects == objects;
    });
}

void Storage::removeIssueInstances(const std::vector<IssueInstance>& issues) {
    reserveForRemoval(pendingRemovedIssues_, std::min(issues.size(), issues_.size()));
    for (const IssueInstance& given : issues) {
        if (!given.category) {
            // Equal to nothing: the comparison would read the missing category.
            continue;
        }
        for (auto stored = issues_.begin(); stored != issues_.end(); ++stored) {
            if (**stored == given) {
                pendingRemovedIssues_.push_back(*stored);
                issues_.erase(stored);
                break;
            }
        }
    }
    announceRemovedIssues();
}

void Storage::removeAllIssues() {
    const StorageInterface& readSide = *this;
    const std::vector<std::shared_ptr<IssueInstance>> all = readSide.getAllIssues();
    // Behind what an open batch holds already. On a failed allocation the
    // pending list is left as it was.
    pendingRemovedIssues_.insert(pendingRemovedIssues_.end(), all.begin(), all.end());
    issues_.clear();
    announceRemovedIssues();
}

void Storage::actionStart(const ActionStartParams& parameters) {
    actions_.vActionStart(parameters);
}

void Storage::actionStop(const kyr::Guid& action) {
    StorageInterface& readSide = *this;
    ListenerInterface& receiver = *this;
    actions_.vActionStop(action, readSide, receiver);
}

void Storage::removeSeveralIssuesStart() {
    removingSeveralIssues_ = true;
}

void Storage::removeSeveralIssuesStop() {
    removingSeveralIssues_ = false;
    announceRemovedIssues();
}

std::vector<std::shared_ptr<IssueInstance>> Storage::getAllIssues() const {
    std::vector<std::shared_ptr<IssueInstance>> result;
    for (const std::shared_ptr<IssueInstance>& stored : issues_) {
        result.push_back(stored);
    }
    return result;
}

std::vector<std::shared_ptr<IssueInstance>> Storage::getIssuesSatisfyingCriteria(
    const IssueCollectCriteria& criteria) const {
    std::vector<std::shared_ptr<IssueInstance>> result;
    for (const std::shared_ptr<IssueInstance>& stored : issues_) {
        if (criteria.isSatisfiedBy(*stored->category)) {
            result.push_back(stored);
        }
    }
    return result;
}

void Storage::vForEachIssuesWithAction(const kyr::Guid& action,
                                       std::function<void(const IssueInstance&)>& callback) {
    for (const std::shared_ptr<IssueInstance>& stored : issues_) {
        if (stored->category->actionGuid == action) {
            callback(*stored);
        }
    }
}

void Storage::vForEachIssuesWithSystemInstance(
    const kyr::Guid& systemInstance, std::function<void(const IssueInstance&)>& callback) {
    for (const std::shared_ptr<IssueInstance>& stored : issues_) {
        if (stored->category->systemInstanceGuid == systemInstance) {
            callback(*stored);
        }
    }
}

void Storage::updateIssuesReadState(const std::vector<std::shared_ptr<IssueInstance>>& issues,
                                    bool isRead) {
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
void Storage::removeIssuesIf(std::function<bool(const IssueInstance&)> predicate) {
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

void Storage::announceRemovedIssues() {
    if (removingSeveralIssues_ || pendingRemovedIssues_.empty()) {
        return;
    }
    broadcast(&StorageListenerInterface::issuesRemoved, pendingRemovedIssues_);
    // Only once every listener has them: after a failed announcement they go
    // out again with the next one.
    pendingRemovedIssues_.clear();
}

}  // namespace kyr::log::issue
