#include "IssueTable.h"

#include <algorithm>
#include <iterator>

#include "Platform/KyrAssert/Assert.h"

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

std::strong_ordering Storage::IssueTable::Order::compare(const Category& category,
                                                         const StretchKey& key) noexcept {
    // The first three Guids of the category order.
    if (const auto order = category.actionGuid <=> key.stretch.action; std::is_neq(order)) {
        return order;
    }
    if (const auto order = category.systemTypeGuid <=> key.stretch.systemType; std::is_neq(order)) {
        return order;
    }
    return category.systemInstanceGuid <=> key.systemInstance;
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
    std::vector<Iterator> found;
    if (count == 0) {
        return found;
    }
    found.reserve(count);
    // Sorting what the index gives compares issues scattered over memory; once
    // they are a good part of all issues, a walk in order is the cheaper way.
    if (count * kWalkInsteadOfSort >= issues_.size()) {
        for (auto stored = issues_.begin(); stored != issues_.end(); ++stored) {
            const std::vector<ObjectIdentifier>& named = stored->first->associatedObjects;
            if (ofAction(*stored->first) &&
                std::any_of(named.begin(), named.end(), [&object](const ObjectIdentifier& o) {
                    return o.objectGuid == object;
                })) {
                found.push_back(stored);
            }
        }
        return found;
    }
    objects_.forEach(object, [&](const auto& entry) {
        if (ofAction(*entry.handle->first)) {
            found.push_back(entry.handle);
        }
    });
    std::sort(found.begin(), found.end(),
              [](const Iterator& a, const Iterator& b) { return *a->first < *b->first; });
    // An issue that names an object more than once has an entry for each time.
    found.erase(std::unique(found.begin(), found.end()), found.end());
    return found;
}

std::vector<Storage::IssueTable::Iterator> Storage::IssueTable::issuesOfSystemInstance(
    const kyr::Guid& systemInstance) {
    std::vector<Iterator> found;
    std::size_t count = 0;
    std::vector<Stretch> stretches;
    systemInstances_.forEach(systemInstance, [&](const auto& entry) {
        count += entry.handle.issues;
        stretches.push_back(entry.handle);
    });
    if (count == 0) {
        return found;
    }
    // The stretches in the order of the tree, each one read from it in turn.
    std::sort(stretches.begin(), stretches.end(), [](const Stretch& a, const Stretch& b) {
        if (a.action != b.action) {
            return a.action < b.action;
        }
        return a.systemType < b.systemType;
    });
    found.reserve(count);
    for (const Stretch& stretch : stretches) {
        const auto [first, last] = issues_.equal_range(StretchKey{stretch, systemInstance});
        for (auto stored = first; stored != last; ++stored) {
            found.push_back(stored);
        }
    }
    return found;
}

Storage::IssueTable::Iterator Storage::IssueTable::checkInPlace(
    Iterator position, [[maybe_unused]] const IssueInstance& value,
    [[maybe_unused]] std::string_view function) {
#ifndef NDEBUG
    const auto next = std::next(position);
    const bool inPlace =
        (position == issues_.begin() || *std::prev(position)->first < *position->first) &&
        (next == issues_.end() || *position->first < *next->first);
    if (const std::int32_t line = __LINE__; !inPlace && kyr::assert::Assert::isEnabled()) {
        const std::uint64_t before = changes_;
        kyr::assert::Assert::addAssert(
            {0,
             "Stored issue is out of the issue order: a field of the order was changed in place.",
             function, "Application/Log/Issue/Storage/Storage", line});
        if (changes_ != before) {
            return find(value);
        }
    }
#endif
    return position;
}

Storage::IssueTable::Iterator Storage::IssueTable::insert(Iterator hint, IssuePtr issue) {
    const std::size_t objectCount = issue->associatedObjects.size();
    objects_.reserve(objectCount, objectCount);
    systemInstances_.reserve(1, 1);
    const auto position =
        issues_.emplace_hint(hint, std::move(issue), Links{GuidIndex<Iterator>::kNone});
    ++changes_;
    link(position);
    countIn(*position->first->category);
    return position;
}

void Storage::IssueTable::erase(Iterator position) noexcept {
    unlink(position->second);
    countOut(*position->first->category);
    issues_.erase(position);
    ++changes_;
}

void Storage::IssueTable::clear() noexcept {
    issues_.clear();
    ++changes_;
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
        countOut(*result.node.key()->category);
        return result.node.key();
    }
    // The entries still lead to where the issue stood before it was taken out.
    for (std::uint32_t at = result.position->second.firstObject; at != GuidIndex<Iterator>::kNone;
         at = objects_[at].nextOfOwner) {
        objects_[at].handle = result.position;
    }
    return nullptr;
}

void Storage::IssueTable::link(Iterator position) noexcept {
    const std::vector<ObjectIdentifier>& objects = position->first->associatedObjects;
    // Chained back to front, so that the chain follows the object list.
    std::uint32_t chain = GuidIndex<Iterator>::kNone;
    for (std::size_t at = objects.size(); at-- > 0;) {
        chain = objects_.insert(objects[at].objectGuid, position, chain);
    }
    position->second.firstObject = chain;
}

void Storage::IssueTable::unlink(Links& links) noexcept {
    for (std::uint32_t at = links.firstObject; at != GuidIndex<Iterator>::kNone;) {
        const std::uint32_t next = objects_[at].nextOfOwner;
        objects_.erase(at);
        at = next;
    }
    links.firstObject = GuidIndex<Iterator>::kNone;
}

std::uint32_t Storage::IssueTable::stretchOf(const Category& category) const noexcept {
    std::uint32_t found = GuidIndex<Stretch>::kNone;
    systemInstances_.forEachPosition(category.systemInstanceGuid, [&](std::uint32_t position) {
        const Stretch& stretch = systemInstances_[position].handle;
        if (stretch.action == category.actionGuid &&
            stretch.systemType == category.systemTypeGuid) {
            found = position;
        }
    });
    return found;
}

void Storage::IssueTable::countIn(const Category& category) noexcept {
    if (const std::uint32_t stretch = stretchOf(category); stretch != GuidIndex<Stretch>::kNone) {
        ++systemInstances_[stretch].handle.issues;
    } else {
        systemInstances_.insert(category.systemInstanceGuid,
                                Stretch{category.actionGuid, category.systemTypeGuid, 1},
                                GuidIndex<Stretch>::kNone);
    }
}

void Storage::IssueTable::countOut(const Category& category) noexcept {
    if (const std::uint32_t stretch = stretchOf(category); stretch != GuidIndex<Stretch>::kNone) {
        if (--systemInstances_[stretch].handle.issues == 0) {
            systemInstances_.erase(stretch);
        }
    }
}

}  // namespace kyr::log::issue
