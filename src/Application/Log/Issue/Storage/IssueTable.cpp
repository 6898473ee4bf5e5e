#include "IssueTable.h"

#include <algorithm>
#include <iterator>

namespace kyr::log::issue {

bool Storage::IssueTable::Order::less(const Category& aCategory,
                                      const std::vector<ObjectIdentifier>& aObjects,
                                      const Category& bCategory,
                                      const std::vector<ObjectIdentifier>& bObjects) noexcept {
    if (const auto order = Category::compare(aCategory, bCategory); std::is_neq(order)) {
        return std::is_lt(order);
    }
    return std::lexicographical_compare(aObjects.begin(), aObjects.end(), bObjects.begin(),
                                        bObjects.end());
}

std::pair<Storage::IssueTable::Iterator, bool> Storage::IssueTable::search(
    const IssueInstance& value) {
    const auto position = issues_.lower_bound(value);
    return {position, position != issues_.end() && !(value < *position->first)};
}

std::vector<Storage::IssueTable::Iterator> Storage::IssueTable::issuesNaming(
    const kyr::Guid& object, const kyr::Guid* action) {
    const auto ofAction = [action](const IssueInstance& issue) {
        return action == nullptr || issue.category->actionGuid == *action;
    };
    std::size_t count = 0;
    objects_.forEach(object, [&](const auto& entry) { count += ofAction(*entry.handle->first); });
    return collect(count, objects_, object, [&](const IssueInstance& issue) {
        return ofAction(issue) &&
               std::any_of(issue.associatedObjects.begin(), issue.associatedObjects.end(),
                           [&object](const ObjectIdentifier& o) { return o.objectGuid == object; });
    });
}

std::vector<Storage::IssueTable::Iterator> Storage::IssueTable::issuesOfSystemInstance(
    const kyr::Guid& systemInstance) {
    std::size_t count = 0;
    systemInstances_.forEach(systemInstance, [&count](const auto&) { ++count; });
    return collect(count, systemInstances_, systemInstance, [&](const IssueInstance& issue) {
        return issue.category->systemInstanceGuid == systemInstance;
    });
}

template <class Matches>
std::vector<Storage::IssueTable::Iterator> Storage::IssueTable::collect(
    std::size_t count, const GuidIndex<Iterator>& index, const kyr::Guid& key, Matches matches) {
    std::vector<Iterator> found;
    if (count == 0) {
        return found;
    }
    found.reserve(count);
    // Sorting what the index gives compares issues scattered over memory; once
    // they are a good part of all issues, a walk in order is the cheaper way.
    if (count * kWalkInsteadOfSort >= issues_.size()) {
        for (auto stored = issues_.begin(); stored != issues_.end(); ++stored) {
            if (matches(*stored->first)) {
                found.push_back(stored);
            }
        }
        return found;
    }
    index.forEach(key, [&](const auto& entry) {
        if (matches(*entry.handle->first)) {
            found.push_back(entry.handle);
        }
    });
    std::sort(found.begin(), found.end(),
              [](const Iterator& a, const Iterator& b) { return *a->first < *b->first; });
    // An issue that names an object more than once has an entry for each time.
    found.erase(std::unique(found.begin(), found.end()), found.end());
    return found;
}

Storage::IssueTable::Iterator Storage::IssueTable::insert(Iterator hint, IssuePtr issue) {
    const std::size_t objectCount = issue->associatedObjects.size();
    objects_.reserve(objectCount, objectCount);
    systemInstances_.reserve(1, 1);
    const auto position = issues_.emplace_hint(
        hint, std::move(issue), Links{GuidIndex<Iterator>::kNone, GuidIndex<Iterator>::kNone});
    link(position);
    return position;
}

void Storage::IssueTable::erase(Iterator position) noexcept {
    unlink(position->second);
    issues_.erase(position);
}

void Storage::IssueTable::clear() noexcept {
    issues_.clear();
    objects_.clear();
    systemInstances_.clear();
}

void Storage::IssueTable::strikeObject(Node& node,
                                       std::vector<ObjectIdentifier>::iterator object) noexcept {
    const kyr::Guid struck = object->objectGuid;
    node.key()->associatedObjects.erase(object);
    // Any one of the issue's entries for that object will do: they are alike.
    std::uint32_t* link = &node.mapped().firstObject;
    while (*link != GuidIndex<Iterator>::kNone) {
        auto& entry = objects_[*link];
        if (entry.key == struck) {
            const std::uint32_t position = *link;
            *link = entry.nextOfOwner;
            objects_.erase(position);
            return;
        }
        link = &entry.nextOfOwner;
    }
}

Storage::IssueTable::IssuePtr Storage::IssueTable::reinsert(Node node) noexcept {
    auto result = issues_.insert(std::move(node));
    if (!result.inserted) {
        unlink(result.node.mapped());
        return result.node.key();
    }
    // The entries still lead to where the issue stood before it was taken out.
    Links& links = result.position->second;
    for (std::uint32_t at = links.firstObject; at != GuidIndex<Iterator>::kNone;
         at = objects_[at].nextOfOwner) {
        objects_[at].handle = result.position;
    }
    systemInstances_[links.systemInstance].handle = result.position;
    return nullptr;
}

void Storage::IssueTable::link(Iterator position) noexcept {
    const IssueInstance& issue = *position->first;
    Links& links = position->second;
    // Chained back to front, so that the chain follows the object list.
    std::uint32_t chain = GuidIndex<Iterator>::kNone;
    for (std::size_t at = issue.associatedObjects.size(); at-- > 0;) {
        chain = objects_.insert(issue.associatedObjects[at].objectGuid, position, chain);
    }
    links.firstObject = chain;
    links.systemInstance = systemInstances_.insert(issue.category->systemInstanceGuid, position,
                                                   GuidIndex<Iterator>::kNone);
}

void Storage::IssueTable::unlink(Links& links) noexcept {
    for (std::uint32_t at = links.firstObject; at != GuidIndex<Iterator>::kNone;) {
        const std::uint32_t next = objects_[at].nextOfOwner;
        objects_.erase(at);
        at = next;
    }
    links.firstObject = GuidIndex<Iterator>::kNone;
    if (links.systemInstance != GuidIndex<Iterator>::kNone) {
        systemInstances_.erase(links.systemInstance);
        links.systemInstance = GuidIndex<Iterator>::kNone;
    }
}

}  // namespace kyr::log::issue
