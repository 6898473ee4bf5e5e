/*
 * Keeps issues in one ordered tree and finds them by searching it or through two indexes, one by
 * object Guid and one by system instance Guid. Inserting makes all room first, puts the issue in
 * the tree, and only then links, lists and counts it; erasing undoes these steps while the tree
 * node still exists and drops the node last. An object list changes between extract() and
 * reinsert(), with strikeObject() keeping the entries in step. In between, the object entries hold
 * stale handles, so nothing may be looked up through the object index.
 */
#include "IssueTable.h"

#include <algorithm>
#include <iterator>

#include "Platform/KyrAssert/Assert.h"

namespace kyr::log::issue {

// Orders by category first and by object list only on a tie. A list that is a prefix of another
// comes first, so with equal categories {A} stands before {A, B} and an empty list before both.
bool IssueTable::Order::less(const Category& aCategory,
                             const std::vector<ObjectIdentifier>& aObjects,
                             const Category& bCategory,
                             const std::vector<ObjectIdentifier>& bObjects) noexcept {
    if (const auto order = Category::compare(aCategory, bCategory); std::is_neq(order)) {
        return std::is_lt(order);
    }
    return std::lexicographical_compare(aObjects.begin(), aObjects.end(), bObjects.begin(),
                                        bObjects.end());
}

// An equal result means the issue belongs to the action and system type, whatever the rest of its
// category holds. This selects one unbroken range only because these two Guids lead the category
// order.
std::strong_ordering IssueTable::Order::compare(const Category& category,
                                                const ActionTypeKey& key) noexcept {
    if (const auto order = category.actionGuid <=> key.action; std::is_neq(order)) {
        return order;
    }
    return category.systemTypeGuid <=> key.systemType;
}

std::pair<IssueTable::Iterator, bool> IssueTable::search(const IssueInstance& value) {
    const auto position = issues_.lower_bound(value);
    // lower_bound() already rules out that the stored issue is less than the value, so one more
    // comparison the other way settles equivalence. The position is also the right insert hint
    // when nothing equivalent is stored.
    return {position, position != issues_.end() && !(value < *position->first)};
}

// Chooses between walking a range of the tree, which yields the order for free, and collecting
// index entries, which must then be sorted and freed of duplicates. Both ways give the same
// result.
std::vector<IssueTable::Iterator> IssueTable::issuesNaming(const kyr::Guid& object,
                                                           const kyr::Guid* action) {
    const auto names = [&object](const IssueInstance& issue) {
        const std::vector<ObjectIdentifier>& named = issue.associatedObjects;
        return std::any_of(named.begin(), named.end(),
                           [&object](const ObjectIdentifier& o) { return o.objectGuid == object; });
    };
    std::vector<Iterator> found;
    // The issues that name the object in the order of a stretch: counted
    // first, so that nothing is allocated when there is none.
    const auto walk = [&](Iterator first, Iterator last) {
        std::size_t count = 0;
        for (auto stored = first; stored != last; ++stored) {
            count += names(*stored->first) ? 1 : 0;
        }
        if (count != 0) {
            found.reserve(count);
            for (auto stored = first; stored != last; ++stored) {
                if (names(*stored->first)) {
                    found.push_back(stored);
                }
            }
        }
    };
    if (action != nullptr) {
        // Led by the shorter of the object's entries and the action's issues,
        // stepped through side by side until one of them ends.
        const Range ofAction = issuesOfAction(*action);
        // Neither length is known beforehand, and stepping both together costs no more than the
        // shorter one. With 3 issues of the action and 10 entries of the object, the issues end
        // after 3 steps and are walked; the other way round, the index is used. An action without
        // issues ends at once with an empty result.
        auto stored = ofAction.first;
        std::uint32_t entry = objects_.first(object);
        while (stored != ofAction.second && entry != ObjectIndex::kNone) {
            ++stored;
            entry = objects_[entry].next;
        }
        if (stored == ofAction.second) {
            walk(ofAction.first, ofAction.second);
            return found;
        }
    }
    const auto ofActionIssue = [action](const IssueInstance& issue) {
        return action == nullptr || issue.category->actionGuid == *action;
    };
    // Counts entries, not issues: an issue that names the object twice adds 2. That makes it an
    // upper bound for the room reserved below.
    std::size_t count = 0;
    objects_.forEach(object,
                     [&](const auto& entry) { count += ofActionIssue(*entry.handle->first); });
    if (count == 0) {
        return found;
    }
    // Sorting what the index gives compares issues scattered over memory; once
    // they are a good part of what a walk in order reads (every issue and
    // every entry of its object list), the walk is the cheaper way.
    if (action == nullptr && count * kWalkInsteadOfSort >= issues_.size() + objects_.entries()) {
        // With 1000 issues and 3000 object entries, this way is taken from 500 matching entries
        // on, since 500 * 8 reaches 4000. It needs no sort and no removal of duplicates.
        walk(issues_.begin(), issues_.end());
        return found;
    }
    found.reserve(count);
    objects_.forEach(object, [&](const auto& entry) {
        if (ofActionIssue(*entry.handle->first)) {
            found.push_back(entry.handle);
        }
    });
    // Besides giving the issue order, the sort brings equal iterators next to each other, which
    // std::unique below depends on.
    std::sort(found.begin(), found.end(),
              [](const Iterator& a, const Iterator& b) { return *a->first < *b->first; });
    // An issue that names an object more than once has an entry for each time.
    found.erase(std::unique(found.begin(), found.end()), found.end());
    return found;
}

// Works in two passes over the index entries of the instance: the first adds up sizes, the second
// copies the matching stretches. If two stretches match, with 2 and 3 issues, room is made for 2
// stretches and 5 iterators.
std::vector<IssueTable::Iterator> IssueTable::issuesOfSystemInstance(
    const kyr::Guid& systemInstance, const kyr::Guid* action, const kyr::Guid* systemType) {
    const auto wanted = [&](const Stretch& stretch) {
        return (action == nullptr || stretch.action == *action) &&
               (systemType == nullptr || stretch.systemType == *systemType);
    };
    std::vector<Iterator> found;
    std::size_t count = 0;
    std::size_t stretchCount = 0;
    systemInstances_.forEach(systemInstance, [&](const auto& entry) {
        if (wanted(entry.handle)) {
            count += entry.handle.issues;
            ++stretchCount;
        }
    });
    if (count == 0) {
        return found;
    }
    std::vector<Stretch> stretches;
    stretches.reserve(stretchCount);
    systemInstances_.forEach(systemInstance, [&](const auto& entry) {
        if (wanted(entry.handle)) {
            stretches.push_back(entry.handle);
        }
    });
    // The stretches in the order of the tree, each one read from it in turn.
    std::sort(stretches.begin(), stretches.end(),
              [](const Stretch& a, const Stretch& b) { return stretchOf(a) < stretchOf(b); });
    found.reserve(count);
    for (const Stretch& stretch : stretches) {
        // Stretches are disjoint ranges of the tree, so joining them in sorted order gives the
        // issue order without sorting single issues. The key only refers to the Guids in
        // `stretches`, which must therefore stay unchanged during the loop.
        const auto [first, last] = issues_.equal_range(StretchKey{stretchOf(stretch)});
        for (auto stored = first; stored != last; ++stored) {
            found.push_back(stored);
        }
    }
    return found;
}

IssueTable::Iterator IssueTable::checkInPlace(Iterator position,
                                              [[maybe_unused]] const IssueInstance& value,
                                              [[maybe_unused]] std::string_view function) {
#ifndef NDEBUG
    // Only the direct neighbours are compared, and strictly, so an issue that became equivalent to
    // a neighbour is reported as well.
    const auto next = std::next(position);
    const bool inPlace =
        (position == issues_.begin() || *std::prev(position)->first < *position->first) &&
        (next == issues_.end() || *position->first < *next->first);
    if (const auto report = KYR_REPORT_SITE("Application/Log/Issue/Storage/Storage");
        !inPlace && kyr::assert::Assert::isEnabled()) {
        // The report can run code that erases the issue, after which `position` must not be
        // touched. An unchanged counter proves that it still holds; otherwise `value` is read
        // again, so it has to outlive the report.
        const std::uint64_t before = changes_;
        report(0,
               "Stored issue is out of the issue order: a field of the order was changed in place.",
               function);
        if (changes_ != before) {
            return find(value);
        }
    }
#endif
    return position;
}

IssueTable::Iterator IssueTable::insert(Iterator hint, const IssueInstance& value, bool reported) {
    return insertStored(hint, std::make_shared<StoredIssue>(value), reported);
}

IssueTable::Iterator IssueTable::insert(Iterator hint, IssueInstance&& value, bool reported) {
    return insertStored(hint, std::make_shared<StoredIssue>(std::move(value)), reported);
}

// Everything that may throw comes before the first lasting change, up to and including the tree
// insertion; the steps after it are noexcept. The caller must have found no equivalent issue,
// because emplace_hint() would then return the stored one and it would be linked and counted
// twice.
IssueTable::Iterator IssueTable::insertStored(Iterator hint, IssuePtr issue, bool reported) {
    const std::size_t objectCount = issue->associatedObjects.size();
    objects_.reserve(objectCount, objectCount);
    systemInstances_.reserve(1, 1);
    // The counts' keys exist before anything changes, so that counting the
    // issue in allocates nothing.
    byType_.try_emplace(issue->category->type, 0);
    // try_emplace() leaves an existing count as it is and only adds a missing key at zero.
    byPriority_.try_emplace(issue->message.priority, 0);
    prepareList(issue->category->actionGuid);
    reserveRecords(issue->category->actionGuid, 1);
    const auto position = issues_.emplace_hint(hint, std::move(issue),
                                               Links{ObjectIndex::kNone, InstanceIndex::kNone});
    ++changes_;
    link(position);
    // The issue needs its place in the list before it can be marked, since marking moves it
    // between the unreported and the reported part.
    enterList(position);
    if (reported) {
        markReported(position);
    } else {
        remark(position);
    }
    countIn(position);
    tallyIn(*position->first);
    return position;
}

// Each step before the tree erase reads the issue or its links through `position`, so the node has
// to go after them. A reported issue leaves its record among the gone ones.
void IssueTable::erase(Iterator position) noexcept {
    leaveList(position->first, true);
    unlink(position->second);
    countOut(position->second);
    tallyOut(*position->first);
    issues_.erase(position);
    ++changes_;
    giveBackEmptyIndexes();
}

void IssueTable::erase(const std::vector<Iterator>& positions) noexcept {
    for (const Iterator& position : positions) {
        leaveList(position->first, true);
    }
    for (const Iterator& position : positions) {
        unlink(position->second);
    }
    for (const Iterator& position : positions) {
        countOut(position->second);
        tallyOut(*position->first);
    }
    // Erasing from a std::map leaves iterators to other elements valid, so positions gathered
    // beforehand stay usable. A position given twice would be erased twice, hence the demand that
    // they be distinct.
    for (const Iterator& position : positions) {
        issues_.erase(position);
    }
    changes_ += positions.size();
    giveBackEmptyIndexes();
}

void IssueTable::giveBackEmptyIndexes() noexcept {
    // Emptied by removals, an index gives its room back as clear() does. An
    // extracted issue keeps its entries, so an index it is filed in is not
    // empty.
    if (objects_.entries() == 0) {
        objects_.clear();
    }
    if (systemInstances_.entries() == 0) {
        systemInstances_.clear();
    }
}

void IssueTable::clear() noexcept {
    // The reported issues' records are kept (their room is), and the lists
    // are emptied.
    for (auto& [action, list] : actions_) {
        // The reported issues start at `unreported`: with 5 issues and `unreported` at 3, places 3
        // and 4 are kept. This has to run before the tree is cleared, as the list holds iterators
        // into it, and the push relies on room reserved earlier because the method is noexcept.
        for (std::size_t at = list.unreported; at != list.issues.size(); ++at) {
            list.gone.push_back(list.issues[at]->first);
        }
        // Assigning a new vector releases the memory, which clear() on the vector would keep. The
        // run number is left alone, so a recording goes on.
        list.issues = std::vector<Iterator>();
        list.unreported = 0;
    }
    issues_.clear();
    ++changes_;
    objects_.clear();
    systemInstances_.clear();
    unread_ = 0;
    byType_.clear();
    byPriority_.clear();
}

void IssueTable::strikeObject(Node& node, std::vector<ObjectIdentifier>::iterator object) noexcept {
    std::vector<ObjectIdentifier>& objects = node.key()->associatedObjects;
    // Taken before the erase, which invalidates the iterator.
    const auto struck = static_cast<std::uint32_t>(object - objects.begin());
    objects.erase(object);
    // The entries behind the struck one now stand one place further up.
    std::uint32_t* link = &node.mapped().firstObject;
    // `link` points at the field that leads to the current entry, so striking the first entry
    // needs no special case. For the list [A, B, C] with B struck, tag 0 stays, the entry with tag
    // 1 goes, and tag 2 becomes 1.
    while (*link != ObjectIndex::kNone) {
        auto& entry = objects_[*link];
        if (entry.tag == struck) {
            const std::uint32_t position = *link;
            *link = entry.nextOfOwner;
            objects_.erase(position);
            continue;
        }
        if (entry.tag > struck) {
            --entry.tag;
        }
        link = &entry.nextOfOwner;
    }
}

// The node must hold an issue. Nothing is allocated, as the node itself moves back into the tree,
// and extract() has already counted the change. Null means the issue is stored again.
IssueTable::IssuePtr IssueTable::reinsert(Node node) noexcept {
    auto result = issues_.insert(std::move(node));
    if (!result.inserted) {
        // Its record, if it had one, was kept before its list was shortened.
        leaveList(result.node.key(), false);
        unlink(result.node.mapped());
        countOut(result.node.mapped());
        tallyOut(*result.node.key());
        giveBackEmptyIndexes();
        return result.node.key();
    }
    // The entries still lead to where the issue stood before it was taken out.
    for (std::uint32_t at = result.position->second.firstObject; at != ObjectIndex::kNone;
         at = objects_[at].nextOfOwner) {
        objects_[at].handle = result.position;
    }
    if (ActionIssues* list = recording(result.position->first->category->actionGuid);
        list != nullptr) {
        // The slot in the list is still right, only the iterator there is renewed. The stretch
        // link needs no update either, because an object list plays no part in choosing the
        // stretch.
        list->issues[slotOf(result.position->first)] = result.position;
    }
    return nullptr;
}

void IssueTable::link(Iterator position) noexcept {
    const std::vector<ObjectIdentifier>& objects = position->first->associatedObjects;
    // Chained back to front, so that the chain follows the object list.
    std::uint32_t chain = ObjectIndex::kNone;
    // For [A, B], B is entered first with tag 1 and no successor, then A with tag 0 leading to B,
    // and the issue's link ends up at A. An object named twice gets two entries, and an empty list
    // leaves the link at kNone.
    for (std::size_t at = objects.size(); at-- > 0;) {
        chain = objects_.insert(objects[at].objectGuid, position, chain,
                                static_cast<std::uint32_t>(at));
    }
    position->second.firstObject = chain;
}

void IssueTable::unlink(Links& links) noexcept {
    for (std::uint32_t at = links.firstObject; at != ObjectIndex::kNone;) {
        // Read before the entry is erased, since the rest of the chain can only be reached through
        // it.
        const std::uint32_t next = objects_[at].nextOfOwner;
        objects_.erase(at);
        at = next;
    }
    links.firstObject = ObjectIndex::kNone;
}

// Needs the issue to be in the tree already. Looking at the two neighbours spares a search of the
// index.
void IssueTable::countIn(Iterator position) noexcept {
    // The issues of one stretch stand together in the order: if the stretch
    // has issues, one of them stands next to the new one.
    const StretchGuids guids = stretchOf(*position->first->category);
    const auto sameStretch = [&guids](Iterator other) {
        return stretchOf(*other->first->category) == guids;
    };
    std::uint32_t stretch = InstanceIndex::kNone;
    if (position != issues_.begin() && sameStretch(std::prev(position))) {
        stretch = std::prev(position)->second.stretch;
    } else if (const auto next = std::next(position); next != issues_.end() && sameStretch(next)) {
        stretch = next->second.stretch;
    }
    if (stretch != InstanceIndex::kNone) {
        ++systemInstances_[stretch].handle.issues;
    } else {
        const auto& [action, systemType, systemInstance] = guids;
        // The new stretch starts at 1, which already counts this issue. Stretches are not chained
        // by owner, so they get kNone and tag 0.
        stretch =
            systemInstances_.insert(systemInstance, Stretch{action, systemType, systemInstance, 1},
                                    InstanceIndex::kNone, 0);
    }
    position->second.stretch = stretch;
}

// All issues of a stretch share one index entry, which goes with the last of them. Resetting the
// link makes a second call for the same issue do nothing.
void IssueTable::countOut(Links& links) noexcept {
    if (links.stretch != InstanceIndex::kNone &&
        --systemInstances_[links.stretch].handle.issues == 0) {
        systemInstances_.erase(links.stretch);
    }
    links.stretch = InstanceIndex::kNone;
}

IssueCounts IssueTable::counts() const {
    IssueCounts counts;
    counts.total = issues_.size();
    counts.unread = unread_;
    // A key at zero can remain from an insert that failed after making it, so it is left out here.
    // The map is walked in ascending order, which makes the end the fitting hint.
    for (const auto& [type, count] : byType_) {
        if (count != 0) {
            counts.byType.emplace_hint(counts.byType.end(), type, count);
        }
    }
    for (const auto& [priority, count] : byPriority_) {
        if (count != 0) {
            counts.byPriority.emplace_hint(counts.byPriority.end(), priority, count);
        }
    }
    return counts;
}

void IssueTable::tallyIn(const IssueInstance& issue) noexcept {
    unread_ += issue.isRead ? 0 : 1;
    // The keys were made by insert().
    ++byType_.find(issue.category->type)->second;
    ++byPriority_.find(issue.message.priority)->second;
}

// Mirrors tallyIn() and relies on the issue still having the type and priority it was counted
// with, as neither lookup is checked. The read flag must match too, which readStateChanged() takes
// care of.
void IssueTable::tallyOut(const IssueInstance& issue) noexcept {
    unread_ -= issue.isRead ? 0 : 1;
    if (const auto type = byType_.find(issue.category->type); --type->second == 0) {
        byType_.erase(type);
    }
    if (const auto priority = byPriority_.find(issue.message.priority); --priority->second == 0) {
        byPriority_.erase(priority);
    }
}

}  // namespace kyr::log::issue
