#pragma once

// IssuesAddedCache is the record of one run of an action: the parameters it
// was started with and every distinct issue of that action reported during the
// run, in the order of first report. When the action stops, the stored issues
// of the action that are not among these records are the ones its run no
// longer found. A repeated report of an equal issue is not recorded again; it
// is flagged, except under the nil action Guid.
//
// Beside the records the cache keeps a hash index of their positions, so that
// telling whether an issue is recorded costs the same for the first record of
// a run as for the hundred-thousandth.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <string_view>
#include <vector>

#include "Application/Log/Issue/KyrIssueExport.h"
#include "Application/Log/Issue/Model/ActionStartParams.h"
#include "Application/Log/Issue/Model/IssueInstance.h"
#include "Core/Utilities/Guid/Guid.h"
#include "Platform/KyrAssert/Assert.h"

namespace kyr::log::issue {

class IssuesAddedCache {
public:
    explicit IssuesAddedCache(const ActionStartParams& params)
        : actionGuid_(params.actionGuid),
          guidSet_(params.guidSet),
          keepIssuesNotReAdded_(params.keepIssuesNotReAdded) {}

    /// Records `issue` when it belongs to this action and no equal issue is
    /// recorded yet. Issues of other actions are ignored silently. When the
    /// record cannot be made for lack of memory, the cache is left as it was.
    void vAddIssue(const IssueInstance& issue) { record(issue); }

    /// Whether a record equal to `issue` (by the issue equality) was made
    /// during this run. `issue` must carry a category.
    bool isRecorded(const IssueInstance& issue) const {
        return find(issue, hashOf(issue)) != kNone;
    }

    const kyr::Guid& actionGuid() const noexcept { return actionGuid_; }
    const std::set<kyr::Guid>& guidSet() const noexcept { return guidSet_; }
    const std::vector<IssueInstance>& issuesAdded() const noexcept { return issuesAdded_; }
    bool keepIssuesNotReAdded() const noexcept { return keepIssuesNotReAdded_; }

private:
    friend class Actions;

    static constexpr std::string_view kUnit = "Application/Log/Issue/Storage/IssuesAddedCache";

    /// vAddIssue, telling whether a record was made. A report is raised only
    /// when none is made, so that nothing a call-back of the report does can
    /// come between a record and what its caller does with it.
    bool record(const IssueInstance& issue) {
        if (const auto report = KYR_REPORT_SITE(kUnit); !issue.category) {
            report(0, "Missing issue", "kyr::log::issue::IssuesAddedCache::vAddIssue");
            return false;
        }
        if (issue.category->actionGuid != actionGuid_) {
            return false;
        }
        const std::uint32_t hash = hashOf(issue);
        if (const auto report = KYR_REPORT_SITE(kUnit); find(issue, hash) != kNone) {
            if (!kyr::isNil(actionGuid_)) {
                report(0, "Adding duplicate of previously added message",
                       "kyr::log::issue::IssuesAddedCache::vAddIssue");
            }
            return false;
        }
        // Room in the index first, then the record: whichever allocation
        // fails, the record and its index entry come into being together.
        reserveSlots(issuesAdded_.size() + 1);
        issuesAdded_.push_back(issue);
        place(static_cast<std::uint32_t>(issuesAdded_.size() - 1), hash);
        return true;
    }

    /// Takes back the latest record, for a report that failed after it was
    /// recorded. The latest record was placed last, so no other record's
    /// probe sequence runs through its place, which can simply be freed.
    void forgetLast() noexcept {
        if (issuesAdded_.empty()) {
            return;
        }
        const auto latest = static_cast<std::uint32_t>(issuesAdded_.size());
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t at = hashOf(issuesAdded_.back()) & mask; slots_[at].recordPlusOne != 0;
             at = (at + 1) & mask) {
            if (slots_[at].recordPlusOne == latest) {
                slots_[at] = Slot{};
                break;
            }
        }
        issuesAdded_.pop_back();
    }

    /// One place of the open-addressing index: the position of a record plus
    /// one, 0 for a free place, and the record's hash, which spares most
    /// comparisons and lets the index grow without hashing the records again.
    struct Slot {
        std::uint32_t recordPlusOne = 0;
        std::uint32_t hash = 0;
    };

    static constexpr std::uint32_t kNone = 0xFFFFFFFFU;

    /// A Guid hash keyed once per process from the operating system's random
    /// source, for the object Guids, which may come from data (a model file)
    /// crafted so that std::hash<kyr::Guid> collides.
    KYR_ISSUE_API static std::size_t hashObject(const kyr::Guid& guid) noexcept;

    /// A hash over exactly what the issue equality compares.
    static std::uint32_t hashOf(const IssueInstance& issue) {
        const std::hash<kyr::Guid> hashGuid;
        std::uint64_t hash = 0xCBF29CE484222325ULL;
        const auto mix = [&hash](std::uint64_t value) {
            hash ^= value + 0x9E3779B97F4A7C15ULL + (hash << 6) + (hash >> 2);
        };
        const Category& category = *issue.category;
        mix(hashGuid(category.actionGuid));
        mix(hashGuid(category.systemTypeGuid));
        mix(hashGuid(category.systemInstanceGuid));
        mix(hashGuid(category.auxiliaryGuid));
        mix(hashGuid(category.categoryGuid));
        for (const ObjectIdentifier& object : issue.associatedObjects) {
            mix(hashObject(object.objectGuid));
        }
        mix(issue.associatedObjects.size());
        mix(std::hash<std::string_view>{}(issue.message.text));
        mix(hashGuid(issue.message.messageGuid));
        mix(static_cast<std::uint64_t>(static_cast<std::int64_t>(issue.message.priority)));
        return static_cast<std::uint32_t>(hash ^ (hash >> 32));
    }

    std::uint32_t find(const IssueInstance& issue, std::uint32_t hash) const {
        if (slots_.empty()) {
            return kNone;
        }
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
            const Slot& slot = slots_[at];
            if (slot.recordPlusOne == 0) {
                return kNone;
            }
            if (slot.hash == hash && issuesAdded_[slot.recordPlusOne - 1] == issue) {
                return slot.recordPlusOne - 1;
            }
        }
    }

    /// Makes the index large enough for `records` records at most half full.
    void reserveSlots(std::size_t records) {
        if (records * 2 <= slots_.size()) {
            return;
        }
        std::vector<Slot> grown(slots_.empty() ? 16 : slots_.size() * 2);
        slots_.swap(grown);
        for (const Slot& slot : grown) {
            if (slot.recordPlusOne != 0) {
                place(slot.recordPlusOne - 1, slot.hash);
            }
        }
    }

    void place(std::uint32_t record, std::uint32_t hash) noexcept {
        const std::size_t mask = slots_.size() - 1;
        std::size_t at = hash & mask;
        while (slots_[at].recordPlusOne != 0) {
            at = (at + 1) & mask;
        }
        slots_[at] = Slot{record + 1, hash};
    }

    kyr::Guid actionGuid_;
    std::set<kyr::Guid> guidSet_;
    std::vector<IssueInstance> issuesAdded_;
    bool keepIssuesNotReAdded_;
    std::vector<Slot> slots_;
};

}  // namespace kyr::log::issue
