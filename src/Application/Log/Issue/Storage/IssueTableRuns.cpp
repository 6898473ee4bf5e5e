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

Storage::IssueTable::ActionIssues* Storage::IssueTable::actionIssues(
    const kyr::Guid& action) noexcept {
    const auto found = actions_.find(action);
    return found == actions_.end() ? nullptr : &found->second;
}

const Storage::IssueTable::ActionIssues* Storage::IssueTable::actionIssues(
    const kyr::Guid& action) const noexcept {
    const auto found = actions_.find(action);
    return found == actions_.end() ? nullptr : &found->second;
}

std::uint64_t Storage::IssueTable::recorderOf(const kyr::Guid& action) const noexcept {
    const ActionIssues* list = actionIssues(action);
    return list == nullptr ? 0 : list->run;
}

bool Storage::IssueTable::reported(Iterator position) const noexcept {
    const std::uint64_t run = position->second.run;
    return run != 0 && run == recorderOf(position->first->category->actionGuid);
}

bool Storage::IssueTable::goneHolds(ActionIssues& list, const IssueInstance& value) noexcept {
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

bool Storage::IssueTable::isRecorded(const IssueInstance& value) noexcept {
    ActionIssues* list = actionIssues(value.category->actionGuid);
    if (list == nullptr || list->run == 0) {
        return false;
    }
    if (const auto stored = issues_.find(value); stored != issues_.end()) {
        return stored->second.run == list->run;
    }
    return goneHolds(*list, value);
}

void Storage::IssueTable::reserveRecords(const kyr::Guid& action, std::size_t records) {
    ActionIssues* list = actionIssues(action);
    if (list == nullptr || list->run == 0) {
        return;
    }
    const std::size_t needed = list->gone.size() + list->marked + records;
    if (needed > list->gone.capacity()) {
        list->gone.reserve(std::max(needed, list->gone.capacity() * 2));
    }
}

void Storage::IssueTable::moveInList(ActionIssues& list, std::uint32_t slot, bool toBack) noexcept {
    Slot& moved = slots_[slot];
    // Out of the list...
    (moved.previous == kNoSlot ? list.first : slots_[moved.previous].next) = moved.next;
    (moved.next == kNoSlot ? list.last : slots_[moved.next].previous) = moved.previous;
    // ...and in again at one end.
    if (toBack) {
        moved.previous = list.last;
        moved.next = kNoSlot;
        (list.last == kNoSlot ? list.first : slots_[list.last].next) = slot;
        list.last = slot;
    } else {
        moved.next = list.first;
        moved.previous = kNoSlot;
        (list.first == kNoSlot ? list.last : slots_[list.first].previous) = slot;
        list.first = slot;
    }
}

void Storage::IssueTable::markReported(Iterator position) noexcept {
    ActionIssues& list = *actionIssues(position->first->category->actionGuid);
    Links& links = position->second;
    if (links.run == list.run) {
        return;
    }
    links.run = list.run;
    ++list.marked;
    // Behind every issue the run has not reported.
    moveInList(list, links.slot, true);
}

void Storage::IssueTable::remark(Iterator position) noexcept {
    ActionIssues* list = actionIssues(position->first->category->actionGuid);
    if (list == nullptr || list->run == 0) {
        return;
    }
    Links& links = position->second;
    const bool was = links.run == list->run;
    const bool is = goneHolds(*list, *position->first);
    if (is && !was) {
        markReported(position);
    } else if (was && !is) {
        links.run = 0;
        --list->marked;
        moveInList(*list, links.slot, false);
    }
}

void Storage::IssueTable::keepGoneRecord(IssuePtr record) noexcept {
    ActionIssues* list = actionIssues(record->category->actionGuid);
    if (list != nullptr && list->run != 0) {
        list->gone.push_back(std::move(record));  // room made by reserveRecords()
    }
}

void Storage::IssueTable::prepareSlot(const kyr::Guid& action) {
    if (freeSlot_ == kNoSlot && slots_.size() == slots_.capacity()) {
        slots_.reserve(std::max<std::size_t>(16, slots_.capacity() * 2));
    }
    actions_.try_emplace(action);
}

void Storage::IssueTable::linkSlot(Iterator position) noexcept {
    std::uint32_t slot = freeSlot_;
    if (slot != kNoSlot) {
        freeSlot_ = slots_[slot].next;
        slots_[slot] = Slot{position, kNoSlot, kNoSlot};
    } else {
        slot = static_cast<std::uint32_t>(slots_.size());
        slots_.push_back(Slot{position, kNoSlot, kNoSlot});  // room made by prepareSlot()
    }
    ActionIssues& list = actions_.find(position->first->category->actionGuid)->second;
    position->second.slot = slot;
    position->second.run = 0;
    // Not reported yet: in front.
    Slot& linked = slots_[slot];
    linked.next = list.first;
    (list.first == kNoSlot ? list.last : slots_[list.first].previous) = slot;
    list.first = slot;
    ++list.issues;
}

void Storage::IssueTable::leaveList(Links& links, const IssuePtr& issue, bool keepRecord) noexcept {
    if (links.slot == kNoSlot) {
        return;
    }
    const kyr::Guid& action = issue->category->actionGuid;
    ActionIssues& list = actions_.find(action)->second;
    if (links.run != 0 && links.run == list.run) {
        --list.marked;
        if (keepRecord) {
            list.gone.push_back(issue);  // the room kept for every marked issue
        }
    }
    Slot& left = slots_[links.slot];
    (left.previous == kNoSlot ? list.first : slots_[left.previous].next) = left.next;
    (left.next == kNoSlot ? list.last : slots_[left.next].previous) = left.previous;
    left.next = freeSlot_;
    freeSlot_ = links.slot;
    links.slot = kNoSlot;
    links.run = 0;
    --list.issues;
    dropIfIdle(action);
}

void Storage::IssueTable::dropIfIdle(const kyr::Guid& action) noexcept {
    if (const auto found = actions_.find(action);
        found != actions_.end() && found->second.issues == 0 && found->second.run == 0) {
        actions_.erase(found);
    }
}

void Storage::IssueTable::prepareRecording(const kyr::Guid& action) {
    actions_.try_emplace(action);
}

void Storage::IssueTable::beginRecording(const kyr::Guid& action, std::uint64_t run) noexcept {
    ActionIssues& list = actions_.find(action)->second;
    list.run = run;
    list.marked = 0;
    list.gone = std::vector<IssuePtr>();
    list.goneSorted = 0;
}

std::vector<Storage::IssueTable::IssuePtr> Storage::IssueTable::recordsOf(const kyr::Guid& action) {
    ActionIssues* list = actionIssues(action);
    std::vector<IssuePtr> records;
    if (list == nullptr || list->run == 0) {
        return records;
    }
    // Room to mark, once resumed, as many stored issues as there are records.
    records.reserve(2 * (list->marked + list->gone.size()));
    // Copies: a stored issue's object list may be shortened meanwhile, and the
    // record must keep the value that was reported.
    for (std::uint32_t at = list->last; at != kNoSlot && slots_[at].issue->second.run == list->run;
         at = slots_[at].previous) {
        records.push_back(std::make_shared<IssueInstance>(*slots_[at].issue->first));
    }
    records.insert(records.end(), list->gone.begin(), list->gone.end());
    std::sort(records.begin(), records.end(), lessByValue);
    records.erase(std::unique(records.begin(), records.end(),
                              [](const IssuePtr& a, const IssuePtr& b) { return *a == *b; }),
                  records.end());
    return records;
}

void Storage::IssueTable::resumeRecording(const kyr::Guid& action, std::uint64_t run,
                                          std::vector<IssuePtr> records) noexcept {
    ActionIssues& list = actions_.find(action)->second;
    list.run = run;
    list.marked = 0;
    list.gone = std::move(records);
    list.goneSorted = list.gone.size();
    // Every stored issue of the action is marked again as the records say, and
    // the list put in order: those not reported in front.
    // Each issue once: a marked one moves behind those not visited yet.
    std::uint32_t at = list.first;
    for (std::size_t left = list.issues; left != 0; --left) {
        const std::uint32_t next = slots_[at].next;
        Links& links = slots_[at].issue->second;
        links.run = 0;
        if (goneHolds(list, *slots_[at].issue->first)) {
            markReported(slots_[at].issue);
        }
        at = next;
    }
}

void Storage::IssueTable::endRecording(const kyr::Guid& action) noexcept {
    if (const auto found = actions_.find(action); found != actions_.end()) {
        found->second.run = 0;
        found->second.marked = 0;
        found->second.gone = std::vector<IssuePtr>();
        found->second.goneSorted = 0;
        dropIfIdle(action);
    }
}

std::size_t Storage::IssueTable::countUnreported(const kyr::Guid& action) const noexcept {
    const ActionIssues* list = actionIssues(action);
    std::size_t count = 0;
    if (list != nullptr) {
        for (std::uint32_t at = list->first;
             at != kNoSlot && slots_[at].issue->second.run != list->run; at = slots_[at].next) {
            ++count;
        }
    }
    return count;
}

}  // namespace kyr::log::issue
