#include "Application/Log/Issue/Storage/Storage.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <iterator>
#include <memory>
#include <new>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

#include "IssueTable.h"
#include "Platform/KyrAssert/Assert.h"
#include "RunStack.h"

namespace kyr::log::issue {
namespace {

constexpr std::string_view kUnit = "Application/Log/Issue/Storage/Storage";
constexpr std::string_view kActionsUnit = "Application/Log/Issue/Storage/Actions/Actions";
constexpr std::string_view kCacheUnit = "Application/Log/Issue/Storage/IssuesAddedCache";

/// Whether striking one object from the issue leaves it in the storage, with
/// a shorter list, rather than taking it out.
bool isShortened(const IssueTable::Iterator& stored) noexcept {
    return stored->first->associatedObjects.size() >= 2;
}

/// How many of the issues that name an object keep others.
std::size_t countShortened(const std::vector<IssueTable::Iterator>& naming) noexcept {
    return static_cast<std::size_t>(std::count_if(naming.begin(), naming.end(), isShortened));
}

/// What a recording run reported of an issue whose list gets shorter stays
/// its record as it was reported: copied before anything changes. Makes room
/// for those records, and for marking the shortened issues again, in each
/// recording run. `naming` holds each action's issues side by side.
std::vector<std::shared_ptr<IssueInstance>> keepShortenedRecords(
    IssueTable& issues, const std::vector<IssueTable::Iterator>& naming) {
    std::vector<std::shared_ptr<IssueInstance>> records;
    for (auto group = naming.begin(); group != naming.end();) {
        const kyr::Guid& groupAction = (*group)->first->category->actionGuid;
        const auto end = std::find_if(group, naming.end(), [&](const IssueTable::Iterator& s) {
            return s->first->category->actionGuid != groupAction;
        });
        if (issues.recorderOf(groupAction) != 0) {
            std::size_t shortening = 0;
            for (auto stored = group; stored != end; ++stored) {
                if (isShortened(*stored)) {
                    ++shortening;
                    if (issues.reported(*stored)) {
                        records.push_back(std::make_shared<IssueInstance>(*(*stored)->first));
                    }
                }
            }
            issues.reserveRecords(groupAction, 2 * shortening);
        }
        group = end;
    }
    return records;
}

/// Strikes the object from each issue that names it: one that names others
/// too leaves the order for `shortened`, one that names it alone leaves the
/// storage for `removed`. Both have room for all of `naming`.
void strikeObjectFrom(IssueTable& issues, const std::vector<IssueTable::Iterator>& naming,
                      const kyr::Guid& objectGuid, std::vector<IssueTable::Node>& shortened,
                      std::vector<std::shared_ptr<IssueInstance>>& removed) {
    for (const IssueTable::Iterator& stored : naming) {
        std::vector<ObjectIdentifier>& objects = stored->first->associatedObjects;
        const auto entry = std::find_if(
            objects.begin(), objects.end(),
            [&objectGuid](const ObjectIdentifier& o) { return o.objectGuid == objectGuid; });
        if (entry == objects.end()) {
            continue;  // the index names only issues that name the object
        }
        if (isShortened(stored)) {
            IssueTable::Node node = issues.extract(stored);
            issues.strikeObject(node, entry);
            shortened.push_back(std::move(node));
        } else {
            removed.push_back(stored->first);
            issues.erase(stored);
        }
    }
}

/// Puts the shortened issues back at the places their new lists give them.
/// What stands there already (an issue that did not move, or one put back
/// before) stays; a shortened issue that meets its equivalent leaves like a
/// removed one. Nothing here allocates, so no issue that left the order can
/// be lost on the way: `changed` has room for every shortened issue and
/// `removed` for each that leaves. Then the recording runs mark each
/// shortened issue reported where one of `records` equals its new list.
void putBackShortened(IssueTable& issues, std::vector<IssueTable::Node>& shortened,
                      std::vector<std::shared_ptr<IssueInstance>>& records,
                      std::vector<std::shared_ptr<IssueInstance>>& changed,
                      std::vector<std::shared_ptr<IssueInstance>>& removed) {
    for (IssueTable::Node& node : shortened) {
        std::shared_ptr<IssueInstance> issue = node.key();
        if (std::shared_ptr<IssueInstance> left = issues.reinsert(std::move(node))) {
            removed.push_back(std::move(left));
        } else {
            changed.push_back(std::move(issue));
        }
    }
    for (std::shared_ptr<IssueInstance>& record : records) {
        issues.keepGoneRecord(std::move(record));
    }
    for (const std::shared_ptr<IssueInstance>& issue : changed) {
        issues.remark(issues.find(*issue));
    }
}

}  // namespace

Storage::Storage() : issues_(std::make_unique<IssueTable>()), runs_(std::make_unique<RunStack>()) {}

// Nothing is announced: the listeners are told about changes, not about the
// storage going away.
Storage::~Storage() = default;

void Storage::addIssue(const IssueInstance& issue) {
    const Inside inside = enter(KYR_REPORT_SITE(kUnit), "kyr::log::issue::Storage::addIssue");
    if (const auto report = KYR_REPORT_SITE(kUnit); !issue.category) {
        // Every comparison of the order reads the category; such an issue can
        // neither be stored nor belong to an action.
        report(0, "Issue category object must always be set.",
               "kyr::log::issue::Storage::addIssue");
        return;
    }
    // Whether the recording run of the issue's action takes it as a new
    // record. What the run reports (an issue of no running action, a repeated
    // report) is raised only when it records nothing and before anything is
    // stored: the assertion handler may call back into the storage, finds
    // nothing half done, and the issue is looked up in what it left.
    const kyr::Guid& action = issue.category->actionGuid;
    bool record = false;
    if (const auto report = KYR_REPORT_SITE(kActionsUnit); issues_->recorderOf(action) == 0) {
        report(1, "No currently active action related to issue",
               "kyr::log::issue::Actions::vAddIssue");
    } else {
        const auto [place, stored] = issues_->search(issue);
        const bool repeated = stored ? issues_->reported(place) : issues_->isRecorded(issue);
        if (const auto repeat = KYR_REPORT_SITE(kCacheUnit); repeated) {
            if (!kyr::isNil(action)) {
                repeat(0, "Adding duplicate of previously added message",
                       "kyr::log::issue::IssuesAddedCache::vAddIssue");
            }
        } else {
            record = true;
        }
    }
    const auto [place, alreadyStored] = issues_->search(issue);
    if (alreadyStored) {
        if (record) {
            // Nothing was reported since the decision: the run still records.
            issues_->reserveRecords(action, 1);
            issues_->markReported(place);
        }
        // The copy exists only to be announced; without listeners nobody
        // could ever see it.
        if (listenerCount() != 0) {
            deliverOwedRemovals();
            broadcast(&StorageListenerInterface::issueAdded, std::make_shared<IssueInstance>(issue),
                      true);
        }
        return;
    }
    // The table holds the storage's copy from here on; the announcement
    // shares it. A copy that could not be stored leaves no record behind.
    const std::shared_ptr<IssueInstance> copy = issues_->insert(place, issue, record)->first;
    deliverOwedRemovals();
    broadcast(&StorageListenerInterface::issueAdded, copy, false);
}

RestoreResult Storage::restoreIssues(const std::vector<IssueInstance>& issues) {
    const Inside inside = enter(KYR_REPORT_SITE(kUnit), "kyr::log::issue::Storage::restoreIssues");
    // Should an issue fail, the restoration's end still announces the flags
    // changed so far: what listeners are told stays true.
    Restoration restoration(*this);
    for (const IssueInstance& issue : issues) {
        restoration.restore(issue);
    }
    return restoration.finish();
}

void Storage::restoreIssue(const IssueInstance& issue, IssueInstance* movable,
                           RestoreResult& result,
                           std::vector<std::shared_ptr<IssueInstance>>& markedRead) {
    if (const auto report = KYR_REPORT_SITE(kUnit); !issue.category) {
        report(0, "Issue category object must always be set.",
               "kyr::log::issue::Storage::restoreIssues");
        ++result.skipped;
        return;
    }
    // No run hears of it: a restored issue is not a report.
    const auto [place, alreadyStored] = issues_->search(issue);
    if (alreadyStored) {
        const std::shared_ptr<IssueInstance>& stored = place->first;
        // What the user marked read in the earlier session stays read; a
        // restore never makes an issue unread. Room first, so that a flag
        // never changes unannounced.
        if (issue.isRead && !stored->isRead) {
            markedRead.push_back(stored);
            stored->isRead = true;
            issues_->readStateChanged(true);
            ++result.markedRead;
        } else {
            ++result.unchanged;
        }
        return;
    }
    // Held here, not read from the table: a listener may take the issue out
    // again before the listeners after it are told.
    const std::shared_ptr<IssueInstance> added =
        (movable != nullptr ? issues_->insert(place, std::move(*movable))
                            : issues_->insert(place, issue))
            ->first;
    ++result.stored;
    deliverOwedRemovals();
    broadcast(&StorageListenerInterface::issueAdded, added, false);
}

Storage::Restoration::Restoration(Storage& storage)
    : storage_(storage),
      inside_(storage.enter(KYR_REPORT_SITE(kUnit),
                            "kyr::log::issue::Storage::Restoration::Restoration")),
      changes_(storage.issues_->changes()),
      exceptionsAtStart_(std::uncaught_exceptions()) {}

Storage::Restoration::~Restoration() {
    if (finished_) {
        return;
    }
    try {
        announce();
    } catch (...) {
        if (std::uncaught_exceptions() > exceptionsAtStart_) {
            // The exception that ends the restoration says that it failed.
            return;
        }
        try {
            KYR_REPORT_SITE(kUnit)
            (0,
             "A restoration that was not finished could not announce the issues it marked "
             "read.",
             "kyr::log::issue::Storage::Restoration::~Restoration");
        } catch (...) {
            // The assertion handler may throw; a destructor may not.
        }
    }
}

void Storage::Restoration::restore(const IssueInstance& issue) {
    take(issue, nullptr);
}

void Storage::Restoration::restore(IssueInstance&& issue) {
    take(issue, &issue);
}

void Storage::Restoration::take(const IssueInstance& issue, IssueInstance* movable) {
    const Inside inside =
        storage_.enter(KYR_REPORT_SITE(kUnit), "kyr::log::issue::Storage::Restoration::restore");
    if (finished_) {
        // Its flags would never be announced: a restoration ends once.
        KYR_REPORT_SITE(kUnit)
        (0, "A restoration that has finished cannot restore more issues.",
         "kyr::log::issue::Storage::Restoration::restore");
        return;
    }
    storage_.restoreIssue(issue, movable, result_, markedRead_);
}

RestoreResult Storage::Restoration::finish() {
    const Inside inside =
        storage_.enter(KYR_REPORT_SITE(kUnit), "kyr::log::issue::Storage::Restoration::finish");
    if (!finished_) {
        announce();
    }
    return result_;
}

void Storage::Restoration::announce() {
    // Finished before the announcement: a listener that throws has had it
    // offered, and none hears of it twice.
    finished_ = true;
    std::vector<std::shared_ptr<IssueInstance>> marked;
    marked.swap(markedRead_);
    storage_.announceMarkedRead(marked, changes_);
}

void Storage::announceMarkedRead(std::vector<std::shared_ptr<IssueInstance>>& marked,
                                 std::uint64_t changes) {
    if (marked.empty()) {
        return;
    }
    if (issues_->changes() != changes) {
        // A listener of the additions, or the assertion handler, took some
        // out: those were announced as removed.
        std::erase_if(marked, [this](const std::shared_ptr<IssueInstance>& issue) {
            return !issues_->holds(issue);
        });
    }
    std::sort(marked.begin(), marked.end(), IssueInstancePtrLess());
    deliverOwedRemovals();
    broadcast(&StorageListenerInterface::issuesReadStateUpdated, std::as_const(marked), true);
}

void Storage::removeIssuesFromActionAndSystem(const kyr::Guid& action,
                                              const kyr::Guid& systemInstance) {
    const Inside inside =
        enter(KYR_REPORT_SITE(kUnit), "kyr::log::issue::Storage::removeIssuesFromActionAndSystem");
    // Copies: an argument may refer into an issue that leaves.
    const kyr::Guid ofAction = action;
    const kyr::Guid instance = systemInstance;
    // The instance's stretches of that action, in the order.
    const std::vector<IssueTable::Iterator> matching =
        issues_->issuesOfSystemInstance(instance, &ofAction);
    makeRoomForRemoval(matching.size());
    for (const IssueTable::Iterator& stored : matching) {
        pendingRemovedIssues_.push_back(stored->first);
        issues_->erase(stored);
    }
    announceRemovedIssues();
}

void Storage::removeIssuesFromSystemInstance(const kyr::Guid& systemInstance) {
    const Inside inside =
        enter(KYR_REPORT_SITE(kUnit), "kyr::log::issue::Storage::removeIssuesFromSystemInstance");
    const std::vector<IssueTable::Iterator> matching =
        issues_->issuesOfSystemInstance(systemInstance);
    makeRoomForRemoval(matching.size());
    for (const IssueTable::Iterator& stored : matching) {
        pendingRemovedIssues_.push_back(stored->first);
        issues_->erase(stored);
    }
    announceRemovedIssues();
}

void Storage::removeIssuesFromObject(const ObjectIdentifier& object,
                                     const std::optional<kyr::Guid>& action) {
    const Inside inside =
        enter(KYR_REPORT_SITE(kUnit), "kyr::log::issue::Storage::removeIssuesFromObject");
    // Copies: either argument may refer into an issue that changes or leaves.
    const kyr::Guid objectGuid = object.objectGuid;
    const std::optional<kyr::Guid> ofAction = action;
    const std::vector<IssueTable::Iterator> naming =
        issues_->issuesNaming(objectGuid, ofAction ? &*ofAction : nullptr);
    if (naming.empty()) {
        announceRemovedIssues();
        return;
    }
    // Room for everything first, so that nothing fails once issues have
    // changed.
    makeRoomForRemoval(naming.size());
    // The shortened issues wait outside the order, in the order's sequence,
    // so that the order is never searched while a key differs from the place
    // it stands at.
    std::vector<IssueTable::Node> shortened;
    shortened.reserve(naming.size());
    // The shortened issues that stay, for issuesObjectsChanged; none when no
    // issue names the object among others.
    std::vector<std::shared_ptr<IssueInstance>> changed;
    changed.reserve(countShortened(naming));
    std::vector<std::shared_ptr<IssueInstance>> records = keepShortenedRecords(*issues_, naming);

    strikeObjectFrom(*issues_, naming, objectGuid, shortened, pendingRemovedIssues_);
    putBackShortened(*issues_, shortened, records, changed, pendingRemovedIssues_);
    // In the order they stand in now: a shorter list may have moved an issue
    // past others.
    std::sort(changed.begin(), changed.end(), IssueInstancePtrLess());
    const std::uint64_t changes = issues_->changes();
    announceRemovedIssues();
    if (issues_->changes() != changes) {
        // A listener of the removal changed the storage: what it took out is
        // no longer news of a shortened issue.
        std::erase_if(changed, [this](const std::shared_ptr<IssueInstance>& issue) {
            return !issues_->holds(issue);
        });
    }
    if (!changed.empty()) {
        deliverOwedRemovals();
        // Beyond the announcements whose reports callers count on: a dead
        // listener is reported by those, not again here.
        broadcastToLiving(&StorageListenerInterface::issuesObjectsChanged, std::as_const(changed));
    }
}

template <class Iterator>
void Storage::removeStretch(Iterator first, Iterator last) {
    if (first != last) {
        makeRoomForRemoval(static_cast<std::size_t>(std::distance(first, last)));
        for (auto stored = first; stored != last;) {
            const auto next = std::next(stored);
            pendingRemovedIssues_.push_back(stored->first);
            issues_->erase(stored);
            stored = next;
        }
    }
    announceRemovedIssues();
}

void Storage::removeIssuesFromCategory(const Category& category) {
    const Inside inside =
        enter(KYR_REPORT_SITE(kUnit), "kyr::log::issue::Storage::removeIssuesFromCategory");
    const Category given = category;
    const auto [first, last] = issues_->issuesOfCategory(given);
    removeStretch(first, last);
}

void Storage::removeIssue(const Category& category, const std::vector<ObjectIdentifier>& objects) {
    const Inside inside = enter(KYR_REPORT_SITE(kUnit), "kyr::log::issue::Storage::removeIssue");
    // The stretch is found before anything leaves, and nothing after reads
    // the arguments, which may refer into a leaving issue.
    const auto [first, last] = issues_->issuesOf(category, objects);
    removeStretch(first, last);
}

void Storage::removeIssueInstances(const std::vector<IssueInstance>& issues) {
    const Inside inside =
        enter(KYR_REPORT_SITE(kUnit), "kyr::log::issue::Storage::removeIssueInstances");
    makeRoomForRemoval(std::min(issues.size(), issues_->size()));
    for (const IssueInstance& given : issues) {
        if (!given.category) {
            // Equal to nothing: the comparison would read the missing category.
            continue;
        }
        // No two stored issues are equivalent, so the one found is the only
        // one equal to the given value.
        auto stored = issues_->find(given);
        if (stored != issues_->end()) {
            stored = issues_->checkInPlace(stored, given,
                                           "kyr::log::issue::Storage::removeIssueInstances");
        }
        if (stored != issues_->end()) {
            pendingRemovedIssues_.push_back(stored->first);
            issues_->erase(stored);
        }
    }
    announceRemovedIssues();
}

void Storage::removeAllIssues() {
    const Inside inside =
        enter(KYR_REPORT_SITE(kUnit), "kyr::log::issue::Storage::removeAllIssues");
    const StorageInterface& readSide = *this;
    const std::vector<std::shared_ptr<IssueInstance>> all = readSide.getAllIssues();
    // Behind what an open batch holds already. On a failed allocation the
    // pending list is left as it was.
    pendingRemovedIssues_.insert(pendingRemovedIssues_.end(), all.begin(), all.end());
    issues_->clear();
    announceRemovedIssues();
}

void Storage::actionStart(const ActionStartParams& parameters) {
    const Inside inside = enter(KYR_REPORT_SITE(kUnit), "kyr::log::issue::Storage::actionStart");
    const RunStack::Run run = runs_->start(parameters, *issues_);
    try {
        deliverOwedRemovals();
        // Dead listeners are reported by the announcements of change; a run's
        // boundaries add no reports of their own.
        broadcastToLiving(&StorageListenerInterface::actionStarted, parameters);
    } catch (...) {
        // A start that fails leaves no run behind: the caller, a guard among
        // them, has nothing to stop.
        runs_->finish(run, *issues_);
        throw;
    }
}

void Storage::actionStop(const kyr::Guid& action) {
    const Inside inside = enter(KYR_REPORT_SITE(kUnit), "kyr::log::issue::Storage::actionStop");
    // Copied: the announcements below may outlive what the argument refers to.
    const kyr::Guid stopping = action;
    const RunStack::Run run = runs_->stoppable(stopping);
    if (!run) {
        return;
    }
    if (!run->keepIssuesNotReAdded) {
        if (typeid(*this) == typeid(Storage)) {
            withdrawUnreported(stopping);
        } else {
            // A derived class may override the read side and the withdrawal:
            // the stop then goes through them, with the issues as values.
            StorageInterface& readSide = *this;
            ListenerInterface& receiver = *this;
            std::vector<IssueInstance> stale;
            std::function<void(const IssueInstance&)> visitor = [&](const IssueInstance& stored) {
                if (!stored.category || stored.category->actionGuid != stopping ||
                    !issues_->isRecorded(stored)) {
                    stale.push_back(stored);
                }
            };
            readSide.vForEachIssuesWithAction(stopping, visitor);
            receiver.removeIssueInstances(stale);
        }
    }
    // Announced only by the stop that ended the run: not by one whose run a
    // listener of its withdrawal stopped already. If the withdrawal threw,
    // the run keeps running.
    if (runs_->finish(run, *issues_)) {
        deliverOwedRemovals();
        broadcastToLiving(&StorageListenerInterface::actionStopped, stopping);
    }
}

void Storage::withdrawUnreported(const kyr::Guid& action) {
    // The table lists the issues that the run has not reported first: only
    // those are visited, and each leaves by its place in the order. They
    // leave, and are announced, in the storage's order.
    std::vector<IssueTable::Iterator> stale;
    stale.reserve(issues_->countUnreported(action));
    issues_->forEachUnreported(action,
                               [&stale](const IssueTable::Iterator& s) { stale.push_back(s); });
    std::sort(stale.begin(), stale.end(),
              [](const IssueTable::Iterator& a, const IssueTable::Iterator& b) {
                  return *a->first < *b->first;
              });
    makeRoomForRemoval(stale.size());
    for (const IssueTable::Iterator& issue : stale) {
        pendingRemovedIssues_.push_back(issue->first);
    }
    issues_->erase(stale);
    announceRemovedIssues();
}

void Storage::removeSeveralIssuesStart() {
    const Inside inside =
        enter(KYR_REPORT_SITE(kUnit), "kyr::log::issue::Storage::removeSeveralIssuesStart");
    removingSeveralIssues_ = true;
}

void Storage::removeSeveralIssuesStop() {
    const Inside inside =
        enter(KYR_REPORT_SITE(kUnit), "kyr::log::issue::Storage::removeSeveralIssuesStop");
    removingSeveralIssues_ = false;
    announceRemovedIssues();
}

std::vector<std::shared_ptr<IssueInstance>> Storage::getAllIssues() const {
    const Inside inside = enter(KYR_REPORT_SITE(kUnit), "kyr::log::issue::Storage::getAllIssues");
    std::vector<std::shared_ptr<IssueInstance>> result;
    result.reserve(issues_->size());
    for (const auto& [stored, links] : issues_->issues()) {
        result.push_back(stored);
    }
    return result;
}

std::vector<std::shared_ptr<IssueInstance>> Storage::getIssuesSatisfyingCriteria(
    const IssueCollectCriteria& criteria) const {
    const Inside inside =
        enter(KYR_REPORT_SITE(kUnit), "kyr::log::issue::Storage::getIssuesSatisfyingCriteria");
    std::vector<std::shared_ptr<IssueInstance>> result;
    // Room for every candidate of a system instance at once: they are few
    // next to the storage, and most of them satisfy criteria that name the
    // instance, so growing the result step by step would cost more.
    issues_->forEachCandidate(
        criteria, [&result](std::size_t candidates) { result.reserve(candidates); },
        [&](const IssueTable::Iterator& stored) {
            if (criteria.isSatisfiedBy(*stored->first->category)) {
                result.push_back(stored->first);
            }
        });
    return result;
}

void Storage::vForEachIssuesWithAction(const kyr::Guid& action,
                                       std::function<void(const IssueInstance&)>& callback) {
    const Inside inside =
        enter(KYR_REPORT_SITE(kUnit), "kyr::log::issue::Storage::vForEachIssuesWithAction");
    const auto [first, last] = issues_->issuesOfAction(action);
    std::vector<std::shared_ptr<IssueInstance>> visited;
    for (auto stored = first; stored != last; ++stored) {
        visited.push_back(stored->first);
    }
    visit(visited, callback);
}

void Storage::vForEachIssuesWithSystemInstance(
    const kyr::Guid& systemInstance, std::function<void(const IssueInstance&)>& callback) {
    const Inside inside =
        enter(KYR_REPORT_SITE(kUnit), "kyr::log::issue::Storage::vForEachIssuesWithSystemInstance");
    const std::vector<IssueTable::Iterator> found = issues_->issuesOfSystemInstance(systemInstance);
    std::vector<std::shared_ptr<IssueInstance>> visited;
    visited.reserve(found.size());
    for (const IssueTable::Iterator& stored : found) {
        visited.push_back(stored->first);
    }
    visit(visited, callback);
}

void Storage::vForEachIssuesWithAction(const kyr::Guid& action,
                                       std::function<void(const IssueInstance&)>&& callback) {
    vForEachIssuesWithAction(action, callback);
}

void Storage::vForEachIssuesWithSystemInstance(
    const kyr::Guid& systemInstance, std::function<void(const IssueInstance&)>&& callback) {
    vForEachIssuesWithSystemInstance(systemInstance, callback);
}

std::vector<std::shared_ptr<IssueInstance>> Storage::getIssuesOfObject(
    const ObjectIdentifier& object) const {
    const Inside inside =
        enter(KYR_REPORT_SITE(kUnit), "kyr::log::issue::Storage::getIssuesOfObject");
    const std::vector<IssueTable::Iterator> naming =
        issues_->issuesNaming(object.objectGuid, nullptr);
    std::vector<std::shared_ptr<IssueInstance>> result;
    result.reserve(naming.size());
    for (const IssueTable::Iterator& stored : naming) {
        result.push_back(stored->first);
    }
    return result;
}

IssueCounts Storage::countIssues(const IssueCollectCriteria& criteria) const {
    const Inside inside = enter(KYR_REPORT_SITE(kUnit), "kyr::log::issue::Storage::countIssues");
    if (criteria.isEmpty()) {
        // Every issue: the kept counts.
        return issues_->counts();
    }
    IssueCounts counts;
    issues_->forEachCandidate(
        criteria, [](std::size_t) {},
        [&](const IssueTable::Iterator& stored) {
            const IssueInstance& issue = *stored->first;
            if (criteria.isSatisfiedBy(*issue.category)) {
                ++counts.total;
                counts.unread += issue.isRead ? 0 : 1;
                ++counts.byType[issue.category->type];
                ++counts.byPriority[issue.message.priority];
            }
        });
    return counts;
}

void Storage::visit(const std::vector<std::shared_ptr<IssueInstance>>& visited,
                    std::function<void(const IssueInstance&)>& callback) {
    // The visit covers what was stored when it began. A callback may change
    // the storage: from then on each issue is first looked up, and one that
    // has left is passed over.
    const std::uint64_t changes = issues_->changes();
    for (const std::shared_ptr<IssueInstance>& issue : visited) {
        if (issues_->changes() != changes && !issues_->holds(issue)) {
            continue;
        }
        callback(*issue);
    }
}

void Storage::updateIssuesReadState(const std::vector<std::shared_ptr<IssueInstance>>& issues,
                                    bool isRead) {
    const Inside inside =
        enter(KYR_REPORT_SITE(kUnit), "kyr::log::issue::Storage::updateIssuesReadState");
    std::vector<std::shared_ptr<IssueInstance>> changed;
    // Room first: once a flag has changed, nothing may fail before the
    // listeners hear of it.
    changed.reserve(issues.size());
    const std::uint64_t changes = issues_->changes();
    for (const std::shared_ptr<IssueInstance>& given : issues) {
        if (!given || !given->category) {
            // Not a stored issue: every stored issue carries a category.
            continue;
        }
        // Found by value, then taken only if it is the very same object.
        auto stored = issues_->find(*given);
        if (stored == issues_->end() || stored->first.get() != given.get()) {
            continue;
        }
        stored = issues_->checkInPlace(stored, *given,
                                       "kyr::log::issue::Storage::updateIssuesReadState");
        if (stored == issues_->end() || stored->first.get() != given.get()) {
            continue;  // taken out by the assertion handler's call-back
        }
        if (given->isRead != isRead) {
            given->isRead = isRead;
            issues_->readStateChanged(isRead);
            changed.push_back(stored->first);
        }
    }
    if (issues_->changes() != changes) {
        // Only a call-back of a report changes the table here: what it took
        // out was announced as removed and is not announced again.
        changed.erase(std::remove_if(changed.begin(), changed.end(),
                                     [this](const std::shared_ptr<IssueInstance>& issue) {
                                         return !issues_->holds(issue);
                                     }),
                      changed.end());
    }
    deliverOwedRemovals();
    broadcast(&StorageListenerInterface::issuesReadStateUpdated, changed, isRead);
}

void Storage::makeRoomForRemoval(std::size_t mostRemoved) {
    // A removal takes an issue out only once the pending list has room for it
    // without allocating, so that an allocation failure cannot strand an
    // issue that has left the order but that no listener will ever hear of.
    // The room grows geometrically: a batch of many small removals stays
    // linear.
    const std::size_t needed = pendingRemovedIssues_.size() + mostRemoved;
    if (needed > pendingRemovedIssues_.capacity()) {
        pendingRemovedIssues_.reserve(std::max(needed, pendingRemovedIssues_.capacity() * 2));
    }
}

void Storage::announceRemovedIssues() {
    if (removingSeveralIssues_) {
        return;
    }
    // A removal still owed goes out first, also when nothing new was removed
    // (a batch stop given again, say). Should its delivery fail, the new
    // removals stay pending: nobody has them yet.
    deliverOwedRemovals();
    if (pendingRemovedIssues_.empty()) {
        return;
    }
    // The list leaves the pending one before it is announced, so that it stays
    // unchanged for the whole broadcast: a listener's own removals gather anew
    // and go out in an announcement of their own.
    std::vector<std::shared_ptr<IssueInstance>> announced;
    announced.swap(pendingRemovedIssues_);
    std::vector<std::weak_ptr<StorageListenerInterface>> rest;
    try {
        broadcastKeepingRest(rest, &StorageListenerInterface::issuesRemoved,
                             std::as_const(announced));
    } catch (...) {
        // The listeners up to the one that threw have them; those after it
        // get them before anything newer.
        oweRemoval(announced, rest);
        throw;
    }
    // The list's room serves the next removals, unless the storage has been
    // emptied: then it goes back with the indexes' room.
    if (pendingRemovedIssues_.empty() && issues_->size() != 0) {
        announced.clear();
        pendingRemovedIssues_.swap(announced);
    }
}

void Storage::oweRemoval(std::vector<std::shared_ptr<IssueInstance>>& announced,
                         std::vector<std::weak_ptr<StorageListenerInterface>>& rest) noexcept {
    if (rest.empty()) {
        return;
    }
    try {
        owedRemovals_.push_back(
            OwedRemoval{std::make_shared<const std::vector<std::shared_ptr<IssueInstance>>>(
                            std::move(announced)),
                        std::move(rest), 0});
    } catch (const std::bad_alloc&) {
        // Without the memory to keep the removal, the listeners after the one
        // that threw do not hear of it; telling the others again would be
        // worse.
    }
}

void Storage::deliverOwed() {
    while (!owedRemovals_.empty()) {
        OwedRemoval& owed = owedRemovals_.front();
        if (owed.next == owed.listeners.size()) {
            owedRemovals_.pop_front();
            continue;
        }
        // Counted as told before the call: a listener that throws has had it,
        // and one that calls back into the storage, which delivers what is
        // owed first, has it already. A listener unregistered since is owed
        // nothing; a dead one is reported by the announcements as always.
        const std::weak_ptr<StorageListenerInterface>& entry = owed.listeners[owed.next++];
        const std::shared_ptr<StorageListenerInterface> listener =
            isRegistered(entry) ? entry.lock() : nullptr;
        // Held here: a call back may finish this removal and drop it.
        const auto removed = owed.issues;
        if (listener) {
            listener->issuesRemoved(*removed);
        }
    }
}

Storage::Inside Storage::enter(const kyr::assert::ReportSite& site,
                               std::string_view function) const {
    // The storage's own check first, exact; the fan-out's then keeps other
    // threads from registering or unregistering while the storage is busy.
    return Inside{calls_.enter(site, function), enterFanOut(site, function)};
}

}  // namespace kyr::log::issue
