#pragma once

// IssueTable holds a storage's issues in the issue order, together
// with two indexes that lead from a model object and from a system instance to
// the issues that name them. The issues of one action, of one category and of
// one category with one object list each stand together in the order, so that
// those are found by a search of the ordered tree; the indexes serve what is
// scattered over it. The object index has an entry per object named by an
// issue. The system-instance index only lists, per system instance, the
// actions and system types it occurs with: the issues of one action, system
// type and system instance stand together in the order, too.
//
// Every change goes through the table, so that the indexes stay in step: an
// issue enters with insert(), leaves with erase(), and an object list changes
// only between extract() and reinsert(). Room is made before anything changes,
// so an allocation failure leaves the table as it was.
//
// The table also keeps what the recording run of each action (its innermost
// run) has reported, and only while such a run records: a list of the
// action's stored issues, those it has not reported first, so that a stop
// finds what its run did not report again without looking at the rest. The
// list is made with one walk of the action's issues when the recording
// begins, and dropped whole when it ends; each stored issue knows its place in
// it. Records of the run that no longer stand in the table (the issue was
// removed, or its object list shortened since) are kept as values, in `gone`.
// A stored issue of an action stands among the reported exactly when a record
// of the recording run equals it.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Application/Log/Issue/Model/Category.h"
#include "Application/Log/Issue/Model/IssueInstance.h"
#include "Application/Log/Issue/Model/ObjectIdentifier.h"
#include "Application/Log/Issue/Model/Priority.h"
#include "Application/Log/Issue/Storage/IssueCollectCriteria.h"
#include "Application/Log/Issue/Storage/Storage.h"
#include "Core/Utilities/Guid/Guid.h"
#include "Core/Utilities/Guid/SeededGuidHash.h"
#include "GuidIndex.h"

namespace kyr::log::issue {

class IssueTable {
public:
    using IssuePtr = std::shared_ptr<IssueInstance>;

    /// Where a stored issue's index entries are: the first of its chain of
    /// object entries, one per entry of its object list, and the entry of its
    /// stretch in the system-instance index.
    struct Links {
        std::uint32_t firstObject;
        std::uint32_t stretch;
    };
    static constexpr std::uint32_t kNoSlot = 0xFFFFFFFFU;

    /// What the table stores: the issue, with its place in the list of its
    /// action's recording run, which lives in the issue's own allocation.
    /// Only insert() makes one, so every stored issue is one.
    struct StoredIssue : IssueInstance {
        explicit StoredIssue(const IssueInstance& value) : IssueInstance(value) {}
        explicit StoredIssue(IssueInstance&& value) : IssueInstance(std::move(value)) {}
        std::uint32_t slot = kNoSlot;  // meaningful while the action's run records
    };

    /// The stretch of the order that holds the issues of one action, system
    /// type and system instance, filed under the system instance.
    struct Stretch {
        kyr::Guid action;
        kyr::Guid systemType;
        kyr::Guid systemInstance;
        std::size_t issues;
    };

    /// What puts an issue in its stretch: the action, system type and system
    /// instance Guids of its category. They lead the category order in this
    /// sequence, so that comparing them compares places in the order.
    using StretchGuids = std::tuple<const kyr::Guid&, const kyr::Guid&, const kyr::Guid&>;
    static StretchGuids stretchOf(const Category& category) noexcept {
        return {category.actionGuid, category.systemTypeGuid, category.systemInstanceGuid};
    }
    static StretchGuids stretchOf(const Stretch& stretch) noexcept {
        return {stretch.action, stretch.systemType, stretch.systemInstance};
    }

    /// Keys that select a stretch of the order: the issues of an action, of a
    /// category, of a category with an object list.
    struct ActionKey {
        const kyr::Guid& action;
    };
    struct CategoryKey {
        const Category& category;
    };
    struct CategoryObjectsKey {
        const Category& category;
        const std::vector<ObjectIdentifier>& objects;
    };
    struct StretchKey {
        StretchGuids guids;
    };
    struct ActionTypeKey {
        const kyr::Guid& action;
        const kyr::Guid& systemType;
    };

    /// The issue order, also between an issue and a key or a plain value.
    struct Order {
        using is_transparent = void;

        bool operator()(const IssuePtr& a, const IssuePtr& b) const noexcept { return *a < *b; }
        bool operator()(const IssuePtr& a, const IssueInstance& b) const noexcept { return *a < b; }
        bool operator()(const IssueInstance& a, const IssuePtr& b) const noexcept { return a < *b; }

        bool operator()(const IssuePtr& a, const ActionKey& b) const noexcept {
            return a->category->actionGuid < b.action;
        }
        bool operator()(const ActionKey& a, const IssuePtr& b) const noexcept {
            return a.action < b->category->actionGuid;
        }
        bool operator()(const IssuePtr& a, const CategoryKey& b) const noexcept {
            return std::is_lt(Category::compare(*a->category, b.category));
        }
        bool operator()(const CategoryKey& a, const IssuePtr& b) const noexcept {
            return std::is_lt(Category::compare(a.category, *b->category));
        }
        bool operator()(const IssuePtr& a, const CategoryObjectsKey& b) const noexcept {
            return less(*a->category, a->associatedObjects, b.category, b.objects);
        }
        bool operator()(const CategoryObjectsKey& a, const IssuePtr& b) const noexcept {
            return less(a.category, a.objects, *b->category, b->associatedObjects);
        }
        bool operator()(const IssuePtr& a, const StretchKey& b) const noexcept {
            return stretchOf(*a->category) < b.guids;
        }
        bool operator()(const StretchKey& a, const IssuePtr& b) const noexcept {
            return a.guids < stretchOf(*b->category);
        }
        bool operator()(const IssuePtr& a, const ActionTypeKey& b) const noexcept {
            return std::is_lt(compare(*a->category, b));
        }
        bool operator()(const ActionTypeKey& a, const IssuePtr& b) const noexcept {
            return std::is_gt(compare(*b->category, a));
        }

    private:
        static bool less(const Category& aCategory, const std::vector<ObjectIdentifier>& aObjects,
                         const Category& bCategory,
                         const std::vector<ObjectIdentifier>& bObjects) noexcept;
        static std::strong_ordering compare(const Category& category,
                                            const ActionTypeKey& key) noexcept;
    };

    using Map = std::map<IssuePtr, Links, Order>;
    using Iterator = Map::iterator;
    using Node = Map::node_type;
    using Range = std::pair<Iterator, Iterator>;

    /// Counts every change to the stored issues and their order (not to read
    /// flags), so that a visit can tell whether its callback changed them.
    std::uint64_t changes() const noexcept { return changes_; }
    /// Debug builds report, as `function`, a found issue that does not stand
    /// between its neighbours in the order, as happens when a holder changes
    /// a field of the order in place. Release builds spend nothing on it.
    /// Returns where `value`, found at `position`, stands after the report:
    /// the assertion handler may call back and change the table, and then
    /// `value` is looked up again (end() when it has left).
    Iterator checkInPlace(Iterator position, const IssueInstance& value, std::string_view function);
    /// Whether `issue` (the very object) is stored.
    bool holds(const IssuePtr& issue) {
        const auto stored = issues_.find(*issue);
        return stored != issues_.end() && stored->first == issue;
    }

    Iterator begin() noexcept { return issues_.begin(); }
    Iterator end() noexcept { return issues_.end(); }
    std::size_t size() const noexcept { return issues_.size(); }
    const Map& issues() const noexcept { return issues_; }

    /// The first issue not less than `value`, and whether it is equivalent.
    std::pair<Iterator, bool> search(const IssueInstance& value);
    /// The stored issue equivalent to `value` (which carries a category), or end().
    Iterator find(const IssueInstance& value) { return issues_.find(value); }

    Range issuesOfAction(const kyr::Guid& action) { return issues_.equal_range(ActionKey{action}); }
    Range issuesOfActionAndType(const kyr::Guid& action, const kyr::Guid& systemType) {
        return issues_.equal_range(ActionTypeKey{action, systemType});
    }
    Range issuesOfStretch(const kyr::Guid& action, const kyr::Guid& systemType,
                          const kyr::Guid& systemInstance) {
        return issues_.equal_range(StretchKey{{action, systemType, systemInstance}});
    }
    Range issuesOfCategory(const Category& category) {
        return issues_.equal_range(CategoryKey{category});
    }
    Range issuesOf(const Category& category, const std::vector<ObjectIdentifier>& objects) {
        return issues_.equal_range(CategoryObjectsKey{category, objects});
    }

    /// The stored issues that name `object` (of `action`, when given), each
    /// once, in the issue order. Allocates nothing when there is none.
    std::vector<Iterator> issuesNaming(const kyr::Guid& object, const kyr::Guid* action);
    /// The stored issues of `systemInstance` (of `action` and of
    /// `systemType`, when given), in the issue order, read from the stretches
    /// the instance occurs in. Allocates nothing when there is none.
    std::vector<Iterator> issuesOfSystemInstance(const kyr::Guid& systemInstance,
                                                 const kyr::Guid* action = nullptr,
                                                 const kyr::Guid* systemType = nullptr);

    /// Calls `visit`, in the issue order, with every stored issue that may
    /// satisfy `criteria`: those of the most selective key the criteria name
    /// (a stretch, a system instance, an action and system type, an action),
    /// or every issue. The caller still applies the criteria. Where the index
    /// lists the candidates, `expect` is first told how many there are, so
    /// that a caller that gathers them makes room once; a stretch of the
    /// order would have to be walked to count it, so there it is not told.
    template <class Expect, class Visit>
    void forEachCandidate(const IssueCollectCriteria& criteria, Expect&& expect, Visit&& visit) {
        const auto visitRange = [&visit](const Range& range) {
            for (auto stored = range.first; stored != range.second; ++stored) {
                visit(stored);
            }
        };
        const kyr::Guid* action = criteria.actionGuid ? &*criteria.actionGuid : nullptr;
        const kyr::Guid* systemType = criteria.systemTypeGuid ? &*criteria.systemTypeGuid : nullptr;
        if (criteria.systemInstanceGuid) {
            if (action != nullptr && systemType != nullptr) {
                visitRange(issuesOfStretch(*action, *systemType, *criteria.systemInstanceGuid));
            } else {
                const std::vector<Iterator> candidates =
                    issuesOfSystemInstance(*criteria.systemInstanceGuid, action, systemType);
                expect(candidates.size());
                for (const Iterator& stored : candidates) {
                    visit(stored);
                }
            }
        } else if (action != nullptr) {
            visitRange(systemType != nullptr ? issuesOfActionAndType(*action, *systemType)
                                             : issuesOfAction(*action));
        } else {
            visitRange(Range{issues_.begin(), issues_.end()});
        }
    }

    /// The counts of all stored issues, kept up to date by every change.
    IssueCounts counts() const;
    /// Tells the counts that a stored issue's read flag was set to `isRead`
    /// from the opposite.
    void readStateChanged(bool isRead) noexcept { unread_ = isRead ? unread_ - 1 : unread_ + 1; }

    /// Stores a copy of `value` at its place, which `hint` gives (from
    /// search()). It counts as reported by the recording run of its action
    /// when `reported` is true, and otherwise only when that run holds a
    /// record equal to it (an issue restored, or added while no run records,
    /// is not reported). Strong guarantee: on an allocation failure nothing is
    /// stored.
    Iterator insert(Iterator hint, const IssueInstance& value, bool reported = false);
    /// The same, taking over what `value` holds instead of copying it.
    Iterator insert(Iterator hint, IssueInstance&& value, bool reported = false);
    void erase(Iterator position) noexcept;
    /// Erases every issue of `positions`, which are distinct, structure by
    /// structure: the index entries of one issue stand far from the next
    /// one's, and in a large table a loop that only takes entries out lets
    /// the memory fetch them side by side.
    void erase(const std::vector<Iterator>& positions) noexcept;
    /// Takes every issue out and gives back the indexes' room.
    void clear() noexcept;

    /// Takes an issue out of the order, index entries and all, so that its
    /// object list may change.
    Node extract(Iterator position) noexcept {
        ++changes_;
        return issues_.extract(position);
    }
    /// Strikes the entry `object` from the object list of an extracted issue.
    void strikeObject(Node& node, std::vector<ObjectIdentifier>::iterator object) noexcept;
    /// Puts an extracted issue back at the place its object list gives it.
    /// When an equivalent issue stands there already, the extracted one stays
    /// out: its shared pointer is returned and its index entries are gone.
    IssuePtr reinsert(Node node) noexcept;

    // --- what the recording runs have reported ---------------------------------

    /// The run that records the reports of `action` (0: none).
    std::uint64_t recorderOf(const kyr::Guid& action) const noexcept;
    /// Whether the recording run of its action reported the stored issue.
    bool reported(Iterator position) const noexcept;
    /// Whether the recording run of the action of `value` holds a record equal
    /// to it: the stored issue's place in the list, or a record that is gone.
    bool isRecorded(const IssueInstance& value) noexcept;
    /// Makes room for `records` more reported issues or gone records of
    /// `action`, so that marking and removing allocate nothing.
    void reserveRecords(const kyr::Guid& action, std::size_t records);
    /// Marks a stored issue as reported by the recording run of its action,
    /// which must exist; needs room from reserveRecords().
    void markReported(Iterator position) noexcept;
    /// Marks a stored issue reported or not, as the recording run's records
    /// say; needs room from reserveRecords().
    void remark(Iterator position) noexcept;
    /// Keeps `record`, a value the recording run of its action reported, among
    /// that run's records; needs room from reserveRecords().
    void keepGoneRecord(IssuePtr record) noexcept;

    /// Makes sure that beginRecording(action) cannot fail: room for the list
    /// of the action's issues, when no run of it records yet.
    void prepareRecording(const kyr::Guid& action);
    /// Gives back what prepareRecording() made, when no run records after all.
    void abandonRecording(const kyr::Guid& action) noexcept;
    /// `run` records the reports of `action` from now on, with no record yet.
    /// When no run of the action recorded, walks the action's stored issues.
    void beginRecording(const kyr::Guid& action, std::uint64_t run) noexcept;
    /// Copies of the records of the recording run of `action`, sorted, with
    /// room to take them back with resumeRecording().
    std::vector<IssuePtr> recordsOf(const kyr::Guid& action);
    /// `run` records the reports of `action` again, with `records` (from
    /// recordsOf()). Walks the action's stored issues.
    void resumeRecording(const kyr::Guid& action, std::uint64_t run,
                         std::vector<IssuePtr> records) noexcept;
    /// No run records the reports of `action` any more; its list goes whole.
    void endRecording(const kyr::Guid& action) noexcept;

    /// Calls `visit` with every stored issue of `action` that its recording
    /// run has not reported, in no particular order.
    template <class Visit>
    void forEachUnreported(const kyr::Guid& action, Visit&& visit) {
        const ActionIssues* list = recording(action);
        if (list == nullptr) {
            return;
        }
        for (std::size_t at = 0; at != list->unreported; ++at) {
            visit(list->issues[at]);
        }
    }
    /// How many stored issues of `action` its recording run has not reported.
    std::size_t countUnreported(const kyr::Guid& action) const noexcept;

private:
    /// Stores `issue`, made by one of the two insert()s, at its place.
    Iterator insertStored(Iterator hint, IssuePtr issue, bool reported);
    struct ActionIssues {
        std::uint64_t run = 0;  // the recording run, 0: none yet
        // The action's stored issues: those the run has not reported in
        // front of `unreported`, those it has reported behind.
        std::vector<Iterator> issues;
        std::size_t unreported = 0;
        // The run's records that stand in the table no more; its capacity
        // keeps room for every reported issue to leave without allocating.
        std::vector<IssuePtr> gone;
        std::size_t goneSorted = 0;
    };

    static std::uint32_t& slotOf(const IssuePtr& issue) noexcept {
        return static_cast<StoredIssue&>(*issue).slot;
    }
    /// The list of the run that records the reports of `action`, or null.
    ActionIssues* recording(const kyr::Guid& action) noexcept;
    const ActionIssues* recording(const kyr::Guid& action) const noexcept;
    /// Room for one more issue in the recording list of `action`, if any;
    /// then enterList() allocates nothing.
    void prepareList(const kyr::Guid& action);
    /// A new issue enters its action's recording list, if any, unreported.
    void enterList(Iterator position) noexcept;
    /// Swaps two places of a list, and tells the issues.
    static void swapPlaces(ActionIssues& list, std::size_t a, std::size_t b) noexcept;
    bool goneHolds(ActionIssues& list, const IssueInstance& value) noexcept;
    /// Leaving the table: a reported issue's record is kept among the gone.
    void leaveList(const IssuePtr& issue, bool keepRecord) noexcept;

    void link(Iterator position) noexcept;
    void unlink(Links& links) noexcept;
    /// Above one issue in this many, issuesNaming() walks the order instead
    /// of sorting what the index gives.
    static constexpr std::size_t kWalkInsteadOfSort = 8;

    /// Counts a new issue into its stretch, which one of its neighbours in
    /// the order shares when it has issues already.
    void countIn(Iterator position) noexcept;
    void countOut(Links& links) noexcept;
    void giveBackEmptyIndexes() noexcept;
    void tallyIn(const IssueInstance& issue) noexcept;
    void tallyOut(const IssueInstance& issue) noexcept;

    // An object entry's tag is where the object stands in its issue's list.
    // A list that a holder shortened in place finds no more Guids there.
    struct IsObjectOfEntry {
        template <class Entry>
        bool operator()(const kyr::Guid& object, const Entry& entry) const noexcept {
            const std::vector<ObjectIdentifier>& objects = entry.handle->first->associatedObjects;
            return entry.tag < objects.size() && objects[entry.tag].objectGuid == object;
        }
    };
    struct IsInstanceOfEntry {
        template <class Entry>
        bool operator()(const kyr::Guid& instance, const Entry& entry) const noexcept {
            return entry.handle.systemInstance == instance;
        }
    };
    using ObjectIndex = GuidIndex<Iterator, IsObjectOfEntry>;
    using InstanceIndex = GuidIndex<Stretch, IsInstanceOfEntry>;

    // The object entries of one issue are chained through nextOfOwner.
    ObjectIndex objects_;
    InstanceIndex systemInstances_;
    // The handles of an extracted issue's entries are stale until reinsert().
    Map issues_;
    std::uint64_t changes_ = 0;
    // The counts of all issues. A key whose count fell to zero leaves; one
    // made for an insert that failed may stay behind at zero.
    std::size_t unread_ = 0;
    std::map<Category::Type, std::size_t> byType_;
    std::map<Priority, std::size_t> byPriority_;
    std::unordered_map<kyr::Guid, ActionIssues, kyr::SeededGuidHash> actions_;
};

}  // namespace kyr::log::issue
