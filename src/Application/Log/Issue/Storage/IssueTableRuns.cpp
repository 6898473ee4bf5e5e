// What the recording runs of the actions have reported, kept beside the
// stored issues (see IssueTable.h).

#include <algorithm>
#include <iterator>
#include <utility>

#include "IssueTable.h"

namespace kyr::log::issue {
namespace {

bool lessByValue(const std::shared_ptr<IssueInstance>& a,
                 const std::shared_ptr<IssueInstance>& b) noexcept {
    return *a < *b;
}

}  // namespace

IssueTable::ActionIssues* IssueTable::recording(const kyr::Guid& action) noexcept {
    if (actions_.empty()) {
        return nullptr;  // no run records: nothing to hash
    }
    const auto found = actions_.find(action);
    return found == actions_.end() || found->second.run == 0 ? nullptr : &found->second;
}

const IssueTable::ActionIssues* IssueTable::recording(const kyr::Guid& action) const noexcept {
    if (actions_.empty()) {
        return nullptr;
    }
    const auto found = actions_.find(action);
    return found == actions_.end() || found->second.run == 0 ? nullptr : &found->second;
}

std::uint64_t IssueTable::recorderOf(const kyr::Guid& action) const noexcept {
    const ActionIssues* list = recording(action);
    return list == nullptr ? 0 : list->run;
}

bool IssueTable::reported(Iterator position) const noexcept {
    const ActionIssues* list = recording(position->first->category->actionGuid);
    return list != nullptr && slotOf(position->first) >= list->unreported;
}

bool IssueTable::goneHolds(ActionIssues& list, const IssueInstance& value) noexcept {
    std::vector<IssuePtr>& gone = list.gone;
    if (gone.empty()) {
        return false;
    }
    if (list.goneSorted != gone.size()) {
        // Sorted as needed: the records that left since the last look are
        // sorted and merged in, and repeats of one value dropped. Neither
        // needs memory (a merge without a buffer is slower, not wrong).
        const auto middle = gone.begin() + static_cast<std::ptrdiff_t>(list.goneSorted);
        std::sort(middle, gone.end(), lessByValue);
        std::inplace_merge(gone.begin(), middle, gone.end(), lessByValue);
        gone.erase(std::unique(gone.begin(), gone.end(),
                               [](const IssuePtr& a, const IssuePtr& b) { return *a == *b; }),
                   gone.end());
        list.goneSorted = gone.size();
    }
    const auto found = std::lower_bound(
        gone.begin(), gone.end(), value,
        [](const IssuePtr& record, const IssueInstance& v) { return *record < v; });
    return found != gone.end() && !(value < **found);
}

bool IssueTable::isRecorded(const IssueInstance& value) noexcept {
    ActionIssues* list = recording(value.category->actionGuid);
    if (list == nullptr) {
        return false;
    }
    if (const auto stored = issues_.find(value); stored != issues_.end()) {
        return slotOf(stored->first) >= list->unreported;
    }
    return goneHolds(*list, value);
}

void IssueTable::reserveRecords(const kyr::Guid& action, std::size_t records) {
    ActionIssues* list = recording(action);
    if (list == nullptr) {
        return;
    }
    const std::size_t marked = list->issues.size() - list->unreported;
    const std::size_t needed = list->gone.size() + marked + records;
    if (needed > list->gone.capacity()) {
        list->gone.reserve(std::max(needed, list->gone.capacity() * 2));
    }
}

void IssueTable::swapPlaces(ActionIssues& list, std::size_t a, std::size_t b) noexcept {
    if (a == b) {
        return;
    }
    std::swap(list.issues[a], list.issues[b]);
    slotOf(list.issues[a]->first) = static_cast<std::uint32_t>(a);
    slotOf(list.issues[b]->first) = static_cast<std::uint32_t>(b);
}

void IssueTable::markReported(Iterator position) noexcept {
    ActionIssues& list = *recording(position->first->category->actionGuid);
    const std::uint32_t slot = slotOf(position->first);
    if (slot >= list.unreported) {
        return;
    }
    // Behind every issue the run has not reported.
    swapPlaces(list, slot, list.unreported - 1);
    --list.unreported;
}

void IssueTable::remark(Iterator position) noexcept {
    ActionIssues* list = recording(position->first->category->actionGuid);
    if (list == nullptr) {
        return;
    }
    const std::uint32_t slot = slotOf(position->first);
    const bool was = slot >= list->unreported;
    const bool is = goneHolds(*list, *position->first);
    if (is && !was) {
        markReported(position);
    } else if (was && !is) {
        swapPlaces(*list, slot, list->unreported);
        ++list->unreported;
    }
}

void IssueTable::keepGoneRecord(IssuePtr record) noexcept {
    if (ActionIssues* list = recording(record->category->actionGuid); list != nullptr) {
        list->gone.push_back(std::move(record));  // room made by reserveRecords()
    }
}

void IssueTable::prepareList(const kyr::Guid& action) {
    ActionIssues* list = recording(action);
    if (list != nullptr && list->issues.size() == list->issues.capacity()) {
        list->issues.reserve(std::max<std::size_t>(16, list->issues.capacity() * 2));
    }
}

void IssueTable::enterList(Iterator position) noexcept {
    ActionIssues* list = recording(position->first->category->actionGuid);
    if (list == nullptr) {
        slotOf(position->first) = kNoSlot;
        return;
    }
    // Not reported yet: at the end of those not reported.
    const std::size_t slot = list->issues.size();
    list->issues.push_back(position);  // room made by prepareList()
    slotOf(position->first) = static_cast<std::uint32_t>(slot);
    swapPlaces(*list, slot, list->unreported);
    ++list->unreported;
}

void IssueTable::leaveList(const IssuePtr& issue, bool keepRecord) noexcept {
    ActionIssues* list = recording(issue->category->actionGuid);
    if (list == nullptr) {
        return;
    }
    std::size_t slot = slotOf(issue);
    if (slot >= list->unreported) {
        if (keepRecord) {
            list->gone.push_back(issue);  // the room kept for every reported issue
        }
    } else {
        // To the last place of those not reported, which then becomes the
        // first of the reported ones...
        swapPlaces(*list, slot, list->unreported - 1);
        slot = --list->unreported;
    }
    // ...and out from the end, keeping both parts together.
    swapPlaces(*list, slot, list->issues.size() - 1);
    list->issues.pop_back();
    slotOf(issue) = kNoSlot;
}

void IssueTable::prepareRecording(const kyr::Guid& action) {
    const auto [found, made] = actions_.try_emplace(action);
    if (found->second.run != 0) {
        return;  // a run of the action records already: its list serves
    }
    try {
        const Range ofAction = issuesOfAction(action);
        found->second.issues.reserve(
            static_cast<std::size_t>(std::distance(ofAction.first, ofAction.second)));
    } catch (...) {
        abandonRecording(action);
        throw;
    }
}

void IssueTable::abandonRecording(const kyr::Guid& action) noexcept {
    if (const auto found = actions_.find(action);
        found != actions_.end() && found->second.run == 0) {
        actions_.erase(found);
    }
}

void IssueTable::beginRecording(const kyr::Guid& action, std::uint64_t run) noexcept {
    ActionIssues& list = actions_.find(action)->second;
    if (list.run == 0) {
        // The action's issues stand together in the order.
        const Range ofAction = issuesOfAction(action);
        for (auto stored = ofAction.first; stored != ofAction.second; ++stored) {
            slotOf(stored->first) = static_cast<std::uint32_t>(list.issues.size());
            list.issues.push_back(stored);  // room made by prepareRecording()
        }
    }
    list.run = run;
    list.unreported = list.issues.size();
    list.gone = std::vector<IssuePtr>();
    list.goneSorted = 0;
}

std::vector<IssueTable::IssuePtr> IssueTable::recordsOf(const kyr::Guid& action) {
    ActionIssues* list = recording(action);
    std::vector<IssuePtr> records;
    if (list == nullptr) {
        return records;
    }
    const std::size_t marked = list->issues.size() - list->unreported;
    // Room to mark, once resumed, as many stored issues as there are records.
    records.reserve(2 * (marked + list->gone.size()));
    // Copies: a stored issue's object list may be shortened meanwhile, and the
    // record must keep the value that was reported.
    for (std::size_t at = list->unreported; at != list->issues.size(); ++at) {
        records.push_back(std::make_shared<IssueInstance>(*list->issues[at]->first));
    }
    records.insert(records.end(), list->gone.begin(), list->gone.end());
    std::sort(records.begin(), records.end(), lessByValue);
    records.erase(std::unique(records.begin(), records.end(),
                              [](const IssuePtr& a, const IssuePtr& b) { return *a == *b; }),
                  records.end());
    return records;
}

void IssueTable::resumeRecording(const kyr::Guid& action, std::uint64_t run,
                                 std::vector<IssuePtr> records) noexcept {
    ActionIssues& list = *recording(action);
    list.run = run;
    list.gone = std::move(records);
    list.goneSorted = list.gone.size();
    // Every stored issue of the action is placed again as the records say:
    // those not reported in front.
    std::size_t unreported = 0;
    for (std::size_t at = 0; at != list.issues.size(); ++at) {
        if (!goneHolds(list, *list.issues[at]->first)) {
            swapPlaces(list, at, unreported++);
        }
    }
    list.unreported = unreported;
}

void IssueTable::endRecording(const kyr::Guid& action) noexcept {
    if (const auto found = actions_.find(action); found != actions_.end()) {
        actions_.erase(found);
    }
}

std::size_t IssueTable::countUnreported(const kyr::Guid& action) const noexcept {
    const ActionIssues* list = recording(action);
    return list == nullptr ? 0 : list->unreported;
}

}  // namespace kyr::log::issue
