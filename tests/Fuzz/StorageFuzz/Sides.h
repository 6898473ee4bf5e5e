#pragma once

// The two sides of the storage fuzz target: each a storage (the library's or
// the one written the plain way), its listeners and what it was seen to do.
// A side makes the calls of the steps and of the listeners', visits' and
// assertion handler's plans.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "Application/Log/Issue/Storage/Storage.h"
#include "Fuzz/StorageFuzz/Observations.h"
#include "Fuzz/StorageFuzz/Operations.h"
#include "Platform/KyrAssert/Assert.h"
#include "Support/LiteralStorage.h"
#include "Support/StorageComparison.h"

namespace kyr::test::storagefuzz {

// --- the sides -------------------------------------------------------------------

constexpr std::size_t kLibrary = 0;
constexpr std::size_t kLiteral = 1;
/// No more listeners are made than this.
constexpr std::size_t kMostListeners = 8;

class Listener;

/// A storage, its listeners (numbered in the order of their making) and what
/// it was seen to do.
class Side {
public:
    /// A report raised during this side's call.
    void heard(const kyr::assert::AssertInfo& info);
    Side(std::size_t which, const Pairing& pairing) : which_(which), pairing_(pairing) {}
    virtual ~Side() = default;
    Side(const Side&) = delete;
    Side& operator=(const Side&) = delete;

    virtual ListenerInterface& receiver() = 0;
    virtual StorageInterface& readSide() = 0;
    virtual Announcer& announcer() = 0;
    /// Every stored record, past any override of the read side.
    virtual Issues stored() const = 0;
    /// getIssuesOfObject and countIssues: the library's own; for the literal
    /// storage, which has neither, the same worked out from its records.
    virtual Issues issuesOfObject(const ObjectIdentifier& object) const = 0;
    virtual kyr::log::issue::IssueCounts counts(const IssueCollectCriteria& criteria) const = 0;
    virtual kyr::log::issue::RestoreResult restoreIssues(
        const std::vector<IssueInstance>& issues) = 0;

    void note(Event event) {
        event.depth = depth_;
        log.push_back(std::move(event));
    }

    /// Makes the call, from the step (`self` null) or from inside listener
    /// `self`'s announcement, of `announced`, or a visit of `visited`.
    void perform(const Call& call, Listener* self, const Issues* announced,
                 const IssueInstance* visited, bool fromReport = false);

    /// The record stored at `address`, or null.
    IssuePtr recordAt(const IssueInstance* address) const {
        for (IssuePtr& record : stored()) {
            if (record.get() == address) {
                return std::move(record);
            }
        }
        return nullptr;
    }

    /// Checks an actionStopped against the runs as the calls made them.
    void heardStopped(const kyr::Guid& action);

    /// Whether a listener that was destroyed still has an entry.
    bool hasDeadEntry() const {
        for (std::size_t n = 0; n < known.size(); ++n) {
            if (registered[n] && known[n].expired()) {
                return true;
            }
        }
        return false;
    }

    /// Notes the first broken promise that needs no comparison to be seen.
    void violate(const std::string& what) {
        if (broken.empty()) {
            broken = what;
        }
    }

    std::vector<Event> log;
    std::string broken;
    /// Whether the steps are written down.
    bool logging = false;
    /// Owners of the listeners, by number; null once dropped.
    std::vector<std::shared_ptr<Listener>> owners;
    std::vector<std::weak_ptr<Listener>> known;
    /// Whether each has an entry with the storage, as its answers said.
    std::vector<bool> registered;
    bool failNextReport = false;
    /// What the assertion handler calls at the next report, if anything.
    std::shared_ptr<const Call> reportPlan;

private:
    void run(const Call& call, Listener* self, const Issues* announced,
             const IssueInstance* visited);
    void visit(const Call& call, Listener* self, const IssueInstance* given);
    void stop(const kyr::Guid& action);
    bool endRun(std::size_t number);
    std::uint32_t numberOf(const Call& call, const Listener* self) const;

    std::size_t which_;
    const Pairing& pairing_;
    std::size_t depth_ = 0;
    /// The runs, as the calls made so far say they must stand.
    struct RunningAction {
        kyr::Guid action;
        std::size_t number;
    };
    std::vector<RunningAction> runs_;
    std::size_t runsMade_ = 0;
    /// The accepted stops under way, innermost last.
    struct PendingStop {
        std::size_t run;
        std::size_t depth;
        bool announced;
    };
    std::vector<PendingStop> stops_;
};

class Listener final : public StorageListenerInterface {
public:
    Listener(Side& side, std::uint32_t number) : side_(side), number_(number) {}

    void issueAdded(const IssuePtr& issue, bool alreadyStored) override {
        const Issues one{issue};
        hear(Event::What::IssueAdded, one, alreadyStored);
    }
    void issuesRemoved(const Issues& issues) override {
        hear(Event::What::IssuesRemoved, issues, false);
    }
    void issuesUpdated(const Issues& issues) override {
        hear(Event::What::IssuesUpdated, issues, false);
    }
    void issuesReadStateUpdated(const Issues& issues, bool isRead) override {
        hear(Event::What::IssuesReadStateUpdated, issues, isRead);
    }
    void actionStarted(const ActionStartParams& params) override {
        hear(Event::What::ActionStarted, {}, false, params);
    }
    void actionStopped(const kyr::Guid& action) override {
        ActionStartParams stopped;
        stopped.actionGuid = action;
        hear(Event::What::ActionStopped, {}, false, stopped);
    }
    void issuesObjectsChanged(const Issues& issues) override {
        hear(Event::What::IssuesObjectsChanged, issues, false);
    }

    void arm(Heard trigger, const Call& plan) { plans_.push_back({trigger, plan}); }
    std::uint32_t number() const { return number_; }

private:
    struct Plan {
        Heard trigger;
        Call call;
    };

    static std::optional<Heard> triggerOf(Event::What what);

    void hear(Event::What what, const Issues& issues, bool flag,
              const ActionStartParams& parameters = {});

    Side& side_;
    std::uint32_t number_;
    std::vector<Plan> plans_;
};

template <class Plain>
class SideOf final : public Side, private Announcer {
public:
    SideOf(std::size_t which, const Pairing& pairing, Hide rule)
        : Side(which, pairing),
          storage_(rule == Hide::Nothing ? std::make_unique<Plain>()
                                         : std::make_unique<HidingStorage<Plain>>(rule)) {}

    ListenerInterface& receiver() override { return *storage_; }
    StorageInterface& readSide() override { return *storage_; }
    Announcer& announcer() override { return *this; }
    bool registerListener(std::weak_ptr<StorageListenerInterface> listener) override {
        return storage_->registerListener(std::move(listener));
    }
    bool unregisterListener(const std::weak_ptr<StorageListenerInterface>& listener) override {
        return storage_->unregisterListener(listener);
    }
    std::size_t listenerCount() const override { return storage_->listenerCount(); }
    Issues stored() const override { return storage_->Plain::getAllIssues(); }
    kyr::log::issue::RestoreResult restoreIssues(
        const std::vector<IssueInstance>& issues) override {
        return storage_->restoreIssues(issues);
    }

    Issues issuesOfObject(const ObjectIdentifier& object) const override {
        if constexpr (std::is_same_v<Plain, Storage>) {
            return storage_->getIssuesOfObject(object);
        } else {
            Issues naming;
            for (const IssuePtr& record : stored()) {
                const auto& named = record->associatedObjects;
                if (std::find(named.begin(), named.end(), object) != named.end()) {
                    naming.push_back(record);
                }
            }
            return naming;
        }
    }

    kyr::log::issue::IssueCounts counts(const IssueCollectCriteria& criteria) const override {
        if constexpr (std::is_same_v<Plain, Storage>) {
            return storage_->countIssues(criteria);
        } else {
            kyr::log::issue::IssueCounts result;
            for (const IssuePtr& record : stored()) {
                if (criteria.isSatisfiedBy(*record->category)) {
                    ++result.total;
                    result.unread += record->isRead ? 0 : 1;
                    ++result.byType[record->category->type];
                    ++result.byPriority[record->message.priority];
                }
            }
            return result;
        }
    }

private:
    std::unique_ptr<Plain> storage_;
};

}  // namespace kyr::test::storagefuzz
