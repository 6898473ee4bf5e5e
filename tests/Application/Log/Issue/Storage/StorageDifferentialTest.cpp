// Random, seeded sequences of every storage operation, run side by side on the
// library's storage and on the storage written the plain way
// (Support/LiteralStorage.h), which states what the library must do. After
// every step the two must agree in everything a caller can observe: whether
// the step threw and what, every assertion report (but its line), every
// announcement to every listener (kind, flag, issues, their order, their
// contents and which shared object was announced), and the stored records in
// order with their contents. Query steps compare the read side as well. The
// literal storage keeps issues in an order of its own and announces through a
// fan-out of its own, so the stored order checks the library's issue order and
// the announcements check its fan-out.
//
// One sequence in sixteen first fills both storages with a background of one
// to two hundred issues whose objects and system instances come from large
// alphabets (with repeats in the object lists), and then aims many of its steps
// at what the background names. The objects of the small alphabets are then
// named by few of all issues, so that the storage reads its indexes and sorts
// what they give rather than walking the whole order; and issues that lost an
// object are struck again later, or added again as they were. The stored
// records of such a sequence are compared every few steps, before each query
// step and at the end; the announcements still after every step.
//
// Identities are compared through a pairing of the two storages' records: a
// record first seen from either storage is paired with the one the other
// storage showed in the same place, and must stay paired with it from then on.
//
// A failure names the seed of its sequence and lists its steps.
// KYR_STORAGE_DIFFERENTIAL_SEED=<n> picks the first seed, so that the failing
// sequence runs first; KYR_STORAGE_DIFFERENTIAL_STEPS=<n> asks for n steps in
// all (the two tests take half each) in place of the usual number.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Application/Log/Issue/Broadcaster/ListenerInterface.h"
#include "Application/Log/Issue/Model/Category.h"
#include "Application/Log/Issue/Model/IssueInstance.h"
#include "Application/Log/Issue/Model/ObjectIdentifier.h"
#include "Application/Log/Issue/Storage/ActionStartParams.h"
#include "Application/Log/Issue/Storage/IssueCollectCriteria.h"
#include "Application/Log/Issue/Storage/Storage.h"
#include "Application/Log/Issue/Storage/StorageInterface.h"
#include "Application/Log/Issue/Storage/StorageListenerInterface.h"
#include "Core/Utilities/Guid/Guid.h"
#include "Platform/KyrAssert/Assert.h"
#include "Support/IssueBuilders.h"
#include "Support/LiteralStorage.h"
#include "Support/RecordingStorageListener.h"
#include "Support/StorageComparison.h"

namespace {

using namespace kyr::test::comparison;
// Overloaded here too: the local overloads would hide these.
using kyr::test::RecordingStorageListener;
using kyr::test::StorageEvent;
using kyr::test::comparison::describe;
using kyr::test::comparison::nameOf;
using Kind = kyr::test::StorageEvent::Kind;

// --- one side of the comparison --------------------------------------------------

/// An assertion report but its line. The texts of a report are constants of
/// static lifetime, so views of them stay valid.
struct Report {
    std::int32_t kind;
    std::string_view description;
    std::string_view functionName;
    std::string_view sourceFile;
};

bool operator==(const Report& a, const Report& b) {
    return a.kind == b.kind && a.description == b.description && a.functionName == b.functionName &&
           a.sourceFile == b.sourceFile;
}

/// A recording listener that also notes what the storage may still change in
/// each announced issue, as it is during the call, when a listener reads it.
/// The rest of a record never changes, so its value after the step will do.
class SnapshotRecorder final : public RecordingStorageListener {
public:
    SnapshotRecorder() { recordObjectsChanged(); }

    void issueAdded(const IssuePtr& issue, bool alreadyStored) override {
        RecordingStorageListener::issueAdded(issue, alreadyStored);
        keep({issue});
    }
    void issuesRemoved(const Issues& issues) override {
        RecordingStorageListener::issuesRemoved(issues);
        keep(issues);
    }
    void issuesUpdated(const Issues& issues) override {
        RecordingStorageListener::issuesUpdated(issues);
        keep(issues);
    }
    void issuesReadStateUpdated(const Issues& issues, bool isRead) override {
        RecordingStorageListener::issuesReadStateUpdated(issues, isRead);
        keep(issues);
    }
    void issuesObjectsChanged(const Issues& issues) override {
        RecordingStorageListener::issuesObjectsChanged(issues);
        keep(issues);
    }

    /// For each recorded announcement, the changeable part of its issues.
    const std::vector<std::vector<Snapshot>>& snapshots() const { return snapshots_; }
    void forget() {
        clear();
        snapshots_.clear();
    }

private:
    void keep(const Issues& issues) {
        std::vector<Snapshot>& values = snapshots_.emplace_back();
        values.reserve(issues.size());
        for (const IssuePtr& issue : issues) {
            values.push_back(issue ? snapshotOf(*issue) : Snapshot{});
        }
    }

    std::vector<std::vector<Snapshot>> snapshots_;
};

/// The listeners of a side, in the order of their registration.
enum class Registered { Recorder, Fragile, Expired };

/// A storage with its listeners: a recorder that never fails, a fragile
/// recorder that can be told to fail, and maybe the entry of a listener that
/// died without unregistering; and the assertion reports of the current step.
class Side {
public:
    virtual ~Side() = default;

    virtual ListenerInterface& receiver() = 0;
    virtual StorageInterface& readSide() = 0;
    /// Every stored record, past any override of the read side.
    virtual Issues stored() const = 0;
    /// What the library's countIssues answers; nothing for the literal side,
    /// which has no counts of its own.
    virtual std::optional<kyr::log::issue::IssueCounts> ownCounts(
        const IssueCollectCriteria& criteria) const = 0;
    virtual void listen(const std::vector<Registered>& order) = 0;
    virtual kyr::log::issue::RestoreResult restoreIssues(
        const std::vector<IssueInstance>& issues) = 0;

    std::shared_ptr<SnapshotRecorder> recorder = std::make_shared<SnapshotRecorder>();
    std::shared_ptr<SnapshotRecorder> fragile = std::make_shared<SnapshotRecorder>();
    std::vector<Report> reports;
    bool failNextReport = false;

    /// A report raised during this side's step.
    void heard(const kyr::assert::AssertInfo& info) {
        reports.push_back({info.kind, info.description, info.functionName, info.sourceFile});
        if (failNextReport) {
            failNextReport = false;
            throw ReportFailure();
        }
    }

protected:
    /// The library's storage and the literal one announce through fan-outs of
    /// their own, alike only in what they offer.
    template <class Announcer>
    void registerListeners(Announcer& announcer, const std::vector<Registered>& order) {
        for (const Registered listener : order) {
            switch (listener) {
                case Registered::Recorder:
                    EXPECT_TRUE(announcer.registerListener(recorder));
                    break;
                case Registered::Fragile:
                    EXPECT_TRUE(announcer.registerListener(fragile));
                    break;
                case Registered::Expired: {
                    // Dies at the end of this block, its entry left behind.
                    const auto gone = std::make_shared<SnapshotRecorder>();
                    EXPECT_TRUE(announcer.registerListener(gone));
                    break;
                }
            }
        }
    }
};

template <class Plain>
class SideOf final : public Side {
public:
    explicit SideOf(Hide rule)
        : storage_(rule == Hide::Nothing ? std::make_unique<Plain>()
                                         : std::make_unique<HidingStorage<Plain>>(rule)) {}

    ListenerInterface& receiver() override { return *storage_; }
    StorageInterface& readSide() override { return *storage_; }
    Issues stored() const override { return storage_->Plain::getAllIssues(); }
    std::optional<kyr::log::issue::IssueCounts> ownCounts(
        const IssueCollectCriteria& criteria) const override {
        if constexpr (std::is_same_v<Plain, Storage>) {
            return storage_->countIssues(criteria);
        } else {
            return std::nullopt;
        }
    }
    void listen(const std::vector<Registered>& order) override {
        registerListeners(*storage_, order);
    }
    kyr::log::issue::RestoreResult restoreIssues(
        const std::vector<IssueInstance>& issues) override {
        return storage_->restoreIssues(issues);
    }

private:
    std::unique_ptr<Plain> storage_;
};

// --- describing ------------------------------------------------------------------

const char* nameOf(Kind kind) {
    switch (kind) {
        case Kind::IssueAdded:
            return "issueAdded";
        case Kind::IssuesRemoved:
            return "issuesRemoved";
        case Kind::IssuesUpdated:
            return "issuesUpdated";
        case Kind::IssuesReadStateUpdated:
            return "issuesReadStateUpdated";
        case Kind::IssuesObjectsChanged:
            return "issuesObjectsChanged";
    }
    return "?";
}

// --- a sequence ------------------------------------------------------------------

/// The issues a visit of the read side was shown, by address.
using Visits = std::vector<const IssueInstance*>;

/// Whether the sequence's storages are plain or derived ones.
enum class Variant { Plain, Derived };

constexpr std::size_t kLibrary = 0;
constexpr std::size_t kLiteral = 1;

class Sequence : private SideBySide {
public:
    /// With `logging`, the sequence writes down its steps as it goes.
    Sequence(std::uint32_t seed, Variant variant, bool logging)
        : SideBySide(Now::Compared), seed_(seed), random_(seed), logging_(logging) {
        // The other sequences make no draw of their own for the background.
        const bool withBackground = seed % 16 == 0;
        // Small alphabets, so that equal issues and collisions are frequent.
        actionCount_ = 2 + below(2);  // the nil action among them
        instanceCount_ = 1 + below(3);
        objectCount_ = 2 + below(3);
        length_ = 20 + below(161);
        rule_ = Hide::Nothing;
        if (variant == Variant::Derived) {
            const Hide rules[] = {Hide::HighPriority, Hide::Read, Hide::SeveralObjects};
            rule_ = rules[below(3)];
        }
        std::vector<Registered> order = {Registered::Recorder, Registered::Fragile};
        if (chance(40)) {
            order.push_back(Registered::Expired);
        }
        for (std::size_t i = order.size() - 1; i > 0; --i) {
            std::swap(order[i], order[below(static_cast<std::uint32_t>(i + 1))]);
        }
        sides_[kLibrary] = std::make_unique<SideOf<Storage>>(rule_);
        sides_[kLiteral] = std::make_unique<SideOf<LiteralStorage>>(rule_);

        std::ostringstream setup;
        setup << "actions " << actionCount_ << ", system instances " << instanceCount_
              << ", objects " << objectCount_ << ", hides " << nameOf(rule_) << ", listeners";
        for (const Registered listener : order) {
            setup << (listener == Registered::Recorder  ? " recorder"
                      : listener == Registered::Fragile ? " fragile"
                                                        : " expired");
        }
        if (withBackground) {
            // Longer, so that the steps outweigh filling the background.
            length_ = 100 + below(201);
            background_ = 100 + below(101);
            backgroundObjects_ = background_ / 2;
            backgroundInstances_ = background_ / 5;
            setup << ", a background of " << background_ << " issues (objects o"
                  << kBackgroundObjects << " to o" << kBackgroundObjects + backgroundObjects_ - 1
                  << ", system instances s" << kBackgroundInstances << " to s"
                  << kBackgroundInstances + backgroundInstances_ - 1 << ", action a"
                  << kBackgroundAction << ")";
            // Before the listeners come, so that the many additions are not
            // announced: these would only cost time.
            fillBackground();
        }
        setup_ = setup.str();
        for (const auto& side : sides_) {
            side->listen(order);
        }
    }

    std::uint32_t length() const { return length_; }

    /// Runs one random step on both storages and compares them; false once
    /// they differed.
    bool step() {
        runStep();
        compareAfterStep();
        ++steps_;
        return difference_.empty();
    }

    const std::string& difference() const { return difference_; }

    /// The set-up and the steps so far, as far as they were written down.
    std::string steps() const {
        std::ostringstream out;
        out << "seed " << seed_ << " (" << setup_ << "), " << steps_ << " steps:";
        for (std::size_t i = 0; i < log_.size(); ++i) {
            out << "\n  " << i << ": " << log_[i];
        }
        return out.str();
    }

private:
    // --- random inputs -----------------------------------------------------------

    std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(random_() % n); }
    bool chance(std::uint32_t percent) { return below(100) < percent; }

    kyr::Guid action() { return guid(below(actionCount_)); }
    kyr::Guid systemInstance() { return guid(21 + below(instanceCount_)); }
    ObjectIdentifier object() { return kyr::test::object(31 + below(objectCount_)); }

    /// In a sequence with a background, now and then the action of a stored
    /// record (the background's own among them); else a small-alphabet one.
    kyr::Guid namedAction() {
        if (background_ != 0 && chance(40)) {
            if (const IssuePtr record = storedRecord()) {
                return record->category->actionGuid;
            }
        }
        return action();
    }

    /// Likewise the system instance of a stored record.
    kyr::Guid namedSystemInstance() {
        if (background_ != 0 && chance(50)) {
            if (const IssuePtr record = storedRecord()) {
                return record->category->systemInstanceGuid;
            }
        }
        return systemInstance();
    }

    /// An object to strike: in a sequence with a background, mostly one that a
    /// stored record names, or one left in a record that lost another.
    ObjectIdentifier struckObject() {
        if (background_ != 0) {
            const std::uint32_t how = below(10);
            IssuePtr record;
            if (how < 3 && !shortened_.empty()) {
                record = shortened_[below(static_cast<std::uint32_t>(shortened_.size()))].record;
            } else if (how < 8) {
                record = storedRecord();
            }
            if (record && !record->associatedObjects.empty()) {
                const auto& named = record->associatedObjects;
                return named[below(static_cast<std::uint32_t>(named.size()))];
            }
        }
        return chance(95) ? object() : kyr::test::object(39);
    }

    /// Mostly an action that is running, when one is.
    kyr::Guid reportedAction() {
        if (!running_.empty() && chance(60)) {
            return running_[below(static_cast<std::uint32_t>(running_.size()))];
        }
        return action();
    }

    Category category() {
        const kyr::Guid systemType = guid(chance(90) ? 11 : 12);
        const kyr::Guid reported = reportedAction();
        const kyr::Guid instance = systemInstance();
        const kyr::Guid auxiliary = guid(chance(95) ? 0 : 5);
        const kyr::Guid categoryGuid = guid(1 + below(2));
        const auto type = static_cast<Category::Type>(below(4));
        return Category(systemType, reported, instance, auxiliary, categoryGuid, type);
    }

    std::shared_ptr<const Category> sharedCategory() {
        // Now and then a category that earlier issues share already.
        if (!categories_.empty() && chance(30)) {
            return categories_[below(static_cast<std::uint32_t>(categories_.size()))];
        }
        categories_.push_back(kyr::log::issue::makeSharedCategory(category()));
        return categories_.back();
    }

    std::vector<ObjectIdentifier> objects() {
        const std::uint32_t lengths[] = {0, 1, 1, 2, 2, 2, 3, 3, 4, 4};
        std::vector<ObjectIdentifier> result(lengths[below(10)]);
        for (ObjectIdentifier& entry : result) {
            entry = object();
        }
        return result;
    }

    IssueInstance issue() {
        IssueInstance value;
        value.category = sharedCategory();
        value.associatedObjects = objects();
        value.message.text = chance(90) ? "text" : "other";
        value.message.messageGuid = guid(chance(95) ? 1 : 2);
        value.message.priority = priority();
        vary(value);
        return value;
    }

    kyr::log::issue::Priority priority() {
        const std::int32_t priorities[] = {-1, 0, 0, 0, 0, 0, 1, 1};
        return static_cast<kyr::log::issue::Priority>(priorities[below(8)]);
    }

    /// Drops, adds or replaces one entry of the objects: a sibling of a stored
    /// issue, which striking an object can turn into its equivalent.
    void reshape(std::vector<ObjectIdentifier>& objects) {
        const auto at = [&](std::size_t extra) {
            return static_cast<std::ptrdiff_t>(
                below(static_cast<std::uint32_t>(objects.size() + extra)));
        };
        // One draw per statement, so that a seed means the same steps with
        // every compiler.
        const std::uint32_t how = objects.empty() ? 1 : below(3);
        if (how == 0) {
            objects.erase(objects.begin() + at(0));
        } else if (how == 1) {
            const auto place = at(1);
            objects.insert(objects.begin() + place, object());
        } else {
            const auto place = static_cast<std::size_t>(at(0));
            objects[place] = object();
        }
    }

    /// Changes what the issue equality does not compare.
    void vary(IssueInstance& value) {
        value.isRead = chance(30);
        value.timeStamp = kyr::datetime::DateTime(below(1000));
        value.message.extraFlag = chance(50);
        value.message.callbacks.clear();
        if (chance(10)) {
            value.message.callbacks.push_back({"open", [] {}});
        }
        if (value.category && chance(20)) {
            // An equal category of another type, in an object of its own.
            Category retyped = *value.category;
            retyped.type = static_cast<Category::Type>(below(4));
            value.category = kyr::log::issue::makeSharedCategory(retyped);
        }
    }

    /// Changes one thing that the equality compares; may or may not meet
    /// another stored issue.
    void modify(IssueInstance& value) {
        switch (below(3)) {
            case 0:
                reshape(value.associatedObjects);
                break;
            case 1:
                value.message.priority = priority();
                break;
            default:
                value.category = sharedCategory();
                break;
        }
    }

    /// A stored record of the literal storage, or null when it holds none.
    IssuePtr storedRecord() {
        const Issues& all = literalContent_;
        return all.empty() ? nullptr : all[below(static_cast<std::uint32_t>(all.size()))];
    }

    /// Any record seen so far (stored, gone, or an announced copy), as a pair.
    const Pairing::Pair* seenRecord() {
        const auto& pairs = pairing_.pairs();
        return pairs.empty() ? nullptr : &pairs[below(static_cast<std::uint32_t>(pairs.size()))];
    }

    IssueCollectCriteria criteria() {
        IssueCollectCriteria result;
        if (chance(30)) {
            for (std::int32_t type = 0; type < 4; ++type) {
                if (chance(40)) {
                    result.types.insert(static_cast<Category::Type>(type));
                }
            }
        }
        if (chance(50)) {
            result.actionGuid = namedAction();
        }
        if (chance(20)) {
            result.systemTypeGuid = guid(chance(80) ? 11 : 12);
        }
        if (chance(40)) {
            result.systemInstanceGuid = namedSystemInstance();
        }
        if (chance(15)) {
            result.auxiliaryGuid = guid(chance(50) ? 0 : 5);
        }
        if (chance(30)) {
            result.categoryGuid = guid(1 + below(2));
        }
        return result;
    }

    // --- the steps ---------------------------------------------------------------

    /// The kinds of step. Sequences alternate between stretches in which the
    /// storages mostly grow and stretches in which they mostly shrink.
    enum class Step {
        // what stores issues
        Add,
        AddAgain,
        AddSibling,
        AddWithoutCategory,
        Restore,
        // what takes them out, most often the removals by model object
        RemoveFromObject,
        RemoveIssue,
        RemoveInstances,
        RemoveFromCategory,
        RemoveFromActionAndSystem,
        RemoveFromSystemInstance,
        RemoveAll,
        // runs and batches
        ActionStart,
        ActionStop,
        BatchStart,
        BatchStop,
        // the rest
        UpdateReadState,
        Queries,
        FailListener,
        FailReport,
        // a run of one action that reports nearly all its stored issues again,
        // started nested in a run of the same action at times, with removals
        // between the reports
        ReportNearlyAllAgain,
    };

    struct Weight {
        Step step;
        std::uint32_t growing;
        std::uint32_t shrinking;
    };

    Step pickStep() {
        static constexpr Weight kWeights[] = {
            {Step::Add, 220, 100},
            {Step::AddAgain, 100, 80},
            {Step::AddSibling, 100, 60},
            {Step::AddWithoutCategory, 8, 8},
            {Step::RemoveFromActionAndSystem, 10, 40},
            {Step::RemoveFromSystemInstance, 5, 25},
            {Step::RemoveFromObject, 40, 120},
            {Step::RemoveFromCategory, 15, 40},
            {Step::RemoveIssue, 20, 50},
            {Step::RemoveInstances, 30, 70},
            {Step::RemoveAll, 2, 10},
            {Step::ActionStart, 60, 60},
            {Step::ActionStop, 50, 80},
            {Step::BatchStart, 30, 30},
            {Step::BatchStop, 30, 40},
            {Step::UpdateReadState, 60, 60},
            {Step::FailListener, 25, 25},
            {Step::FailReport, 10, 10},
            {Step::Queries, 80, 80},
            {Step::Restore, 15, 5},
            {Step::ReportNearlyAllAgain, 12, 12},
        };
        if (chance(4)) {
            growing_ = !growing_;
        }
        const auto shareOf = [this](const Weight& weight) -> std::uint32_t {
            const std::uint32_t share = growing_ ? weight.growing : weight.shrinking;
            if (background_ == 0) {
                return share;
            }
            // With a background: seldom the end of it, more often a strike at it.
            return weight.step == Step::RemoveAll          ? share / 5
                   : weight.step == Step::RemoveFromObject ? share * 2
                                                           : share;
        };
        std::uint32_t total = 0;
        for (const Weight& weight : kWeights) {
            total += shareOf(weight);
        }
        std::uint32_t pick = below(total);
        for (const Weight& weight : kWeights) {
            const std::uint32_t share = shareOf(weight);
            if (pick < share) {
                return weight.step;
            }
            pick -= share;
        }
        return Step::Queries;
    }

    void runStep() {
        switch (pickStep()) {
            case Step::Add: {
                add(issue());
                break;
            }
            case Step::AddAgain: {
                // An issue as it was before it lost an object: it stands next
                // to its shortened self, which may lose the same object again.
                if (background_ != 0 && !shortened_.empty() && chance(30)) {
                    add(shortened_[below(static_cast<std::uint32_t>(shortened_.size()))].before);
                    break;
                }
                // Again what is stored, or was: the run records it, the storage
                // announces a copy or stores it anew.
                const IssuePtr record = chance(70) ? storedRecord() : nullptr;
                const Pairing::Pair* seen = record ? nullptr : seenRecord();
                if (!record && !seen) {
                    add(issue());
                    break;
                }
                IssueInstance again = record ? *record : *seen->literal;
                if (chance(50)) {
                    vary(again);
                }
                add(again);
                break;
            }
            case Step::AddSibling: {
                const IssuePtr record = storedRecord();
                IssueInstance sibling = record ? *record : issue();
                reshape(sibling.associatedObjects);
                vary(sibling);
                add(sibling);
                break;
            }
            case Step::AddWithoutCategory: {
                IssueInstance orphan = issue();
                orphan.category.reset();
                add(orphan);
                break;
            }
            case Step::RemoveFromActionAndSystem: {
                const kyr::Guid removed = namedAction();
                const kyr::Guid instance = namedSystemInstance();
                onBoth(
                    [&] {
                        return "removeIssuesFromActionAndSystem a" + std::to_string(removed.Data1) +
                               " s" + std::to_string(instance.Data1);
                    },
                    [&](Side& side, std::size_t) {
                        side.receiver().removeIssuesFromActionAndSystem(removed, instance);
                    });
                break;
            }
            case Step::RemoveFromSystemInstance: {
                const kyr::Guid instance = namedSystemInstance();
                onBoth(
                    [&] {
                        return "removeIssuesFromSystemInstance s" + std::to_string(instance.Data1);
                    },
                    [&](Side& side, std::size_t) {
                        side.receiver().removeIssuesFromSystemInstance(instance);
                    });
                break;
            }
            case Step::RemoveFromObject: {
                const ObjectIdentifier struck = struckObject();
                const std::optional<kyr::Guid> of =
                    chance(40) ? std::optional<kyr::Guid>(namedAction()) : std::nullopt;
                if (background_ != 0) {
                    noteShortened(struck.objectGuid, of);
                }
                onBoth(
                    [&] {
                        return "removeIssuesFromObject o" +
                               std::to_string(struck.objectGuid.Data1) +
                               (of ? " of a" + std::to_string(of->Data1) : " of any action");
                    },
                    [&](Side& side, std::size_t) {
                        side.receiver().removeIssuesFromObject(struck, of);
                    });
                break;
            }
            case Step::RemoveFromCategory: {
                const IssuePtr record = chance(70) ? storedRecord() : nullptr;
                Category removed = record ? *record->category : category();
                removed.type = static_cast<Category::Type>(below(4));
                onBoth([&] { return "removeIssuesFromCategory " + describe(removed); },
                       [&](Side& side, std::size_t) {
                           side.receiver().removeIssuesFromCategory(removed);
                       });
                break;
            }
            case Step::RemoveIssue: {
                const IssuePtr record = chance(75) ? storedRecord() : nullptr;
                IssueInstance like = record ? *record : issue();
                if (chance(25)) {
                    like.associatedObjects = objects();
                }
                onBoth([&] { return "removeIssue like " + describe(like); },
                       [&](Side& side, std::size_t) {
                           side.receiver().removeIssue(*like.category, like.associatedObjects);
                       });
                break;
            }
            case Step::RemoveInstances: {
                removeInstances();
                break;
            }
            case Step::RemoveAll: {
                onBoth([] { return std::string("removeAllIssues"); },
                       [&](Side& side, std::size_t) { side.receiver().removeAllIssues(); });
                break;
            }
            case Step::ActionStart: {
                ActionStartParams parameters;
                parameters.actionGuid = action();
                parameters.keepIssuesNotReAdded = chance(25);
                if (chance(30)) {
                    parameters.guidSet = {guid(41 + below(2))};
                }
                onBoth(
                    [&] {
                        return "actionStart a" + std::to_string(parameters.actionGuid.Data1) +
                               (parameters.keepIssuesNotReAdded ? " keeping" : "");
                    },
                    [&](Side& side, std::size_t) { side.receiver().actionStart(parameters); });
                if (lastOutcome_ == Outcome::Returned) {
                    running_.push_back(parameters.actionGuid);
                }
                break;
            }
            case Step::ActionStop: {
                // Mostly the innermost run; else the wrong action, or none running.
                const kyr::Guid stopped =
                    !running_.empty() && chance(70) ? running_.back() : action();
                onBoth([&] { return "actionStop a" + std::to_string(stopped.Data1); },
                       [&](Side& side, std::size_t) { side.receiver().actionStop(stopped); });
                if (lastOutcome_ == Outcome::Returned && !running_.empty() &&
                    running_.back() == stopped) {
                    running_.pop_back();
                }
                break;
            }
            case Step::ReportNearlyAllAgain: {
                reportNearlyAllAgain();
                break;
            }
            case Step::BatchStart: {
                onBoth(
                    [] { return std::string("removeSeveralIssuesStart"); },
                    [&](Side& side, std::size_t) { side.receiver().removeSeveralIssuesStart(); });
                break;
            }
            case Step::BatchStop: {
                onBoth([] { return std::string("removeSeveralIssuesStop"); },
                       [&](Side& side, std::size_t) { side.receiver().removeSeveralIssuesStop(); });
                break;
            }
            case Step::UpdateReadState: {
                updateReadState();
                break;
            }
            case Step::FailListener: {
                const Kind kinds[] = {Kind::IssueAdded, Kind::IssuesRemoved,
                                      Kind::IssuesReadStateUpdated, Kind::IssuesObjectsChanged};
                const Kind kind = kinds[below(4)];
                note([&] {
                    return std::string("the fragile listener fails its next ") + nameOf(kind);
                });
                for (const auto& side : sides_) {
                    side->fragile->failNext(kind);
                }
                break;
            }
            case Step::FailReport: {
                note([] { return std::string("the assertion handler fails its next report"); });
                for (const auto& side : sides_) {
                    side->failNextReport = true;
                }
                break;
            }
            case Step::Queries: {
                queries();
                break;
            }
            case Step::Restore: {
                restore();
                break;
            }
        }
    }

    /// Notes the stored records that striking `object` (of `action`) will
    /// shorten, with their values before.
    void noteShortened(const kyr::Guid& object, const std::optional<kyr::Guid>& action) {
        for (const IssuePtr& record : literalContent_) {
            const auto& named = record->associatedObjects;
            if (named.size() >= 2 && (!action || record->category->actionGuid == *action) &&
                std::any_of(named.begin(), named.end(), [&object](const ObjectIdentifier& o) {
                    return o.objectGuid == object;
                })) {
                shortened_.push_back({record, *record});
            }
        }
        // The latest are the ones worth striking again.
        constexpr std::size_t kKept = 64;
        if (shortened_.size() > kKept) {
            shortened_.erase(shortened_.begin(),
                             shortened_.end() - static_cast<std::ptrdiff_t>(kKept));
        }
    }

    /// Fills both storages with the background and compares them.
    void fillBackground() {
        kyr::test::comparison::BackgroundDraws draws;
        draws.below = [this](std::uint32_t n) { return below(n); };
        draws.action = [this] { return action(); };
        draws.systemInstance = [this] { return systemInstance(); };
        draws.object = [this] { return object(); };
        draws.finish = [this](IssueInstance& value) {
            value.message.priority = priority();
            vary(value);
        };
        for (const IssueInstance& value : kyr::test::comparison::backgroundIssues(
                 background_, backgroundObjects_, backgroundInstances_, draws, categories_)) {
            run([&](Side& side, std::size_t) { side.receiver().addIssue(value); });
        }
        compareAfterStep();
        if (!difference_.empty()) {
            difference_ = "while filling the background: " + difference_;
        }
    }

    /// Starts a run of an action with stored issues (or of the innermost
    /// running one, nested in it), reports nearly all of the action's stored
    /// issues again, some varied, and removes by object, system instance or
    /// category now and then between the reports. The run stays open.
    void reportNearlyAllAgain() {
        const IssuePtr record = storedRecord();
        const kyr::Guid ofAction = !running_.empty() && chance(50) ? running_.back()
                                   : record                        ? record->category->actionGuid
                                                                   : action();
        if (chance(85)) {
            ActionStartParams parameters;
            parameters.actionGuid = ofAction;
            parameters.keepIssuesNotReAdded = chance(10);
            onBoth(
                [&] { return "actionStart a" + std::to_string(ofAction.Data1) + " to re-report"; },
                [&](Side& side, std::size_t) { side.receiver().actionStart(parameters); });
            if (lastOutcome_ == Outcome::Returned) {
                running_.push_back(ofAction);
            }
        }
        Issues again;
        for (const IssuePtr& stored : literalContent_) {
            if (stored->category->actionGuid == ofAction && !chance(8)) {
                again.push_back(stored);
            }
        }
        for (const IssuePtr& stored : again) {
            IssueInstance value = *stored;
            if (chance(10)) {
                vary(value);
            }
            add(value);
            if (chance(4)) {
                const std::uint32_t kind = below(3);
                if (kind == 0) {
                    const ObjectIdentifier struck = struckObject();
                    const std::optional<kyr::Guid> of =
                        chance(50) ? std::optional<kyr::Guid>(ofAction) : std::nullopt;
                    if (background_ != 0) {
                        noteShortened(struck.objectGuid, of);
                    }
                    onBoth(
                        [&] {
                            return "removeIssuesFromObject o" +
                                   std::to_string(struck.objectGuid.Data1) + " in a run";
                        },
                        [&](Side& side, std::size_t) {
                            side.receiver().removeIssuesFromObject(struck, of);
                        });
                } else if (kind == 1) {
                    const kyr::Guid instance = namedSystemInstance();
                    onBoth(
                        [&] {
                            return "removeIssuesFromSystemInstance s" +
                                   std::to_string(instance.Data1) + " in a run";
                        },
                        [&](Side& side, std::size_t) {
                            side.receiver().removeIssuesFromSystemInstance(instance);
                        });
                } else {
                    const Category removed = *stored->category;
                    onBoth(
                        [&] {
                            return "removeIssuesFromCategory " + describe(removed) + " in a run";
                        },
                        [&](Side& side, std::size_t) {
                            side.receiver().removeIssuesFromCategory(removed);
                        });
                }
            }
        }
    }

    void add(const IssueInstance& value) {
        onBoth([&] { return "addIssue " + describe(value); },
               [&](Side& side, std::size_t) { side.receiver().addIssue(value); });
    }

    void removeInstances() {
        std::vector<IssueInstance> values;
        for (std::uint32_t n = below(5); n > 0; --n) {
            const std::uint32_t kind = below(10);
            const IssuePtr record = storedRecord();
            if (kind < 4 && record) {
                values.push_back(*record);
                vary(values.back());
            } else if (kind < 5 && record) {
                values.push_back(*record);
                modify(values.back());
            } else if (kind < 6 && !values.empty()) {
                values.push_back(values[below(static_cast<std::uint32_t>(values.size()))]);
            } else if (kind < 7) {
                values.push_back(issue());
                values.back().category.reset();
            } else if (const Pairing::Pair* seen = seenRecord(); kind < 8 && seen) {
                values.push_back(*seen->literal);
            } else {
                values.push_back(issue());
            }
        }
        const auto text = [&] {
            std::string result = "removeIssueInstances";
            for (const IssueInstance& value : values) {
                result += " " + describe(value);
            }
            return result;
        };
        onBoth(text,
               [&](Side& side, std::size_t) { side.receiver().removeIssueInstances(values); });
    }

    /// Issues kept from an earlier session: new ones, ones equal to a stored
    /// issue, and ones without a category, read or not.
    void restore() {
        std::vector<IssueInstance> values;
        for (std::uint32_t n = 1 + below(4); n > 0; --n) {
            const std::uint32_t kind = below(10);
            const IssuePtr record = storedRecord();
            if (kind < 3 && record) {
                values.push_back(*record);
                vary(values.back());
            } else if (kind < 4) {
                values.push_back(issue());
                values.back().category.reset();
            } else {
                values.push_back(issue());
            }
            values.back().isRead = chance(50);
        }
        const auto text = [&] {
            std::string result = "restoreIssues";
            for (const IssueInstance& value : values) {
                result += " " + describe(value);
            }
            return result;
        };
        std::optional<kyr::log::issue::RestoreResult> results[2];
        onBoth(text,
               [&](Side& side, std::size_t which) { results[which] = side.restoreIssues(values); });
        if (results[kLibrary] && results[kLiteral]) {
            const auto counts = [](const kyr::log::issue::RestoreResult& r) {
                return std::to_string(r.stored) + " stored, " + std::to_string(r.markedRead) +
                       " marked read, " + std::to_string(r.unchanged) + " unchanged, " +
                       std::to_string(r.skipped) + " skipped";
            };
            if (counts(*results[kLibrary]) != counts(*results[kLiteral])) {
                differ("restoreIssues: the library's storage " + counts(*results[kLibrary]) +
                       ", the literal one " + counts(*results[kLiteral]));
            }
        }
    }

    void updateReadState() {
        // The same choice of records on both sides, each given its own.
        Issues given[2];
        std::string text = "updateIssuesReadState";
        for (std::uint32_t n = below(6); n > 0; --n) {
            const std::uint32_t kind = below(10);
            const IssuePtr record = storedRecord();
            const Pairing::Pair* seen = seenRecord();
            // A record that no comparison has shown yet has no pair.
            const auto number = record ? pairing_.numberOf(record.get()) : std::nullopt;
            if (kind < 5 && number) {
                const Pairing::Pair& pair = pairing_.pairs().at(number.value());
                given[kLibrary].push_back(pair.library);
                given[kLiteral].push_back(pair.literal);
                if (logging_) {
                    text += " stored#" + std::to_string(*number);
                }
            } else if (kind < 7 && seen) {
                // Maybe gone from the storage, maybe an announced copy.
                given[kLibrary].push_back(seen->library);
                given[kLiteral].push_back(seen->literal);
                if (logging_) {
                    text += " seen#" + std::to_string(*pairing_.numberOf(seen->literal.get()));
                }
            } else if (kind < 8 && !given[kLibrary].empty()) {
                given[kLibrary].push_back(given[kLibrary].back());
                given[kLiteral].push_back(given[kLiteral].back());
                if (logging_) {
                    text += " again";
                }
            } else if (kind < 9) {
                given[kLibrary].push_back(nullptr);
                given[kLiteral].push_back(nullptr);
                if (logging_) {
                    text += " null";
                }
            } else {
                const IssueInstance foreign = issue();
                given[kLibrary].push_back(std::make_shared<IssueInstance>(foreign));
                given[kLiteral].push_back(std::make_shared<IssueInstance>(foreign));
                if (logging_) {
                    text += " foreign";
                }
            }
        }
        const bool isRead = chance(50);
        onBoth([&] { return text + (isRead ? " to read" : " to unread"); },
               [&](Side& side, std::size_t which) {
                   side.readSide().updateIssuesReadState(given[which], isRead);
               });
    }

    void queries() {
        const IssueCollectCriteria filter = criteria();
        const kyr::Guid visitedAction = namedAction();
        const kyr::Guid visitedInstance = namedSystemInstance();
        const bool empty = chance(5);
        note([&] {
            std::ostringstream text;
            text << "queries: the criteria";
            text << describe(filter);
            text << "; visits of a" << visitedAction.Data1 << " and s" << visitedInstance.Data1
                 << (empty ? " with an empty callback" : "");
            return text.str();
        });

        if (!storedCompared_) {
            // A visit may show a record that only this comparison pairs.
            compareStored();
        }

        Issues listed[2];
        run([&](Side& side, std::size_t which) { listed[which] = side.readSide().getAllIssues(); });
        compareIssues([] { return std::string("getAllIssues"); }, listed[kLibrary],
                      listed[kLiteral]);

        Issues matching[2];
        run([&](Side& side, std::size_t which) {
            matching[which] = side.readSide().getIssuesSatisfyingCriteria(filter);
        });
        compareIssues([] { return std::string("getIssuesSatisfyingCriteria"); }, matching[kLibrary],
                      matching[kLiteral]);
        compareCounts(filter);

        Visits visits[2];
        run([&](Side& side, std::size_t which) {
            Visitor visitor;
            if (!empty) {
                visitor = [&visits, which](const IssueInstance& i) { visits[which].push_back(&i); };
            }
            side.readSide().vForEachIssuesWithAction(visitedAction, visitor);
        });
        compareVisits("vForEachIssuesWithAction", visits[kLibrary], visits[kLiteral]);

        visits[kLibrary].clear();
        visits[kLiteral].clear();
        run([&](Side& side, std::size_t which) {
            Visitor visitor;
            if (!empty) {
                visitor = [&visits, which](const IssueInstance& i) { visits[which].push_back(&i); };
            }
            side.readSide().vForEachIssuesWithSystemInstance(visitedInstance, visitor);
        });
        compareVisits("vForEachIssuesWithSystemInstance", visits[kLibrary], visits[kLiteral]);
    }

    /// Writes the step down and runs it.
    template <class Text, class Operation>
    void onBoth(const Text& text, Operation operation) {
        note(text);
        run(operation);
    }

    /// Runs the operation on the library's side, then on the literal side, and
    /// compares whether and what they threw.
    template <class Operation>
    void run(Operation operation) {
        Outcome outcomes[2];
        for (std::size_t which : {kLibrary, kLiteral}) {
            Side& side = *sides_[which];
            router_.to(&side);
            outcomes[which] = kyr::test::comparison::outcomeOf<kyr::test::ListenerFailure>(
                [&] { operation(side, which); });
            router_.to(nullptr);
        }
        if (outcomes[kLibrary] != outcomes[kLiteral]) {
            differ(std::string("the library's storage ") + nameOf(outcomes[kLibrary]) +
                   ", the literal one " + nameOf(outcomes[kLiteral]));
        }
        lastOutcome_ = outcomes[kLiteral];
    }

    template <class Text>
    void note(const Text& text) {
        if (logging_) {
            log_.push_back(text());
        }
    }

    // --- the comparisons ---------------------------------------------------------

    /// Visited objects must be paired records; as a visit changes nothing,
    /// their values now are the values they were visited with.
    void compareVisits(const char* where, const Visits& library, const Visits& literal) {
        if (library.size() != literal.size()) {
            differ(where + std::string(": the library's storage visited ") +
                   std::to_string(library.size()) + " issues, the literal one " +
                   std::to_string(literal.size()));
            return;
        }
        for (std::size_t i = 0; i < library.size(); ++i) {
            const auto place = [&] {
                return where + std::string(", visit ") + std::to_string(i) + ": ";
            };
            // Either may have visited a copy that is gone by now: only what
            // the pairing holds is read.
            if (!pairing_.paired(library[i], literal[i])) {
                differ(place() + "the library's storage visited " +
                       pairing_.name(library[i], true) + ", the literal one " +
                       pairing_.name(literal[i], false));
                return;
            }
            if (const std::string field = fieldDifference(*library[i], *literal[i]);
                !field.empty()) {
                differ(place() + field + " differs: " + describe(*library[i]) + " against " +
                       describe(*literal[i]));
                return;
            }
        }
    }

    /// Kinds, flags and issues in order; the issues' values as announced.
    void compareEvents(const char* listener, const SnapshotRecorder& libraryListener,
                       const SnapshotRecorder& literalListener) {
        const std::vector<StorageEvent>& library = libraryListener.events();
        const std::vector<StorageEvent>& literal = literalListener.events();
        const std::size_t common = std::min(library.size(), literal.size());
        for (std::size_t i = 0; i < common; ++i) {
            const auto place = [&] {
                return "the " + std::string(listener) + "'s announcement " + std::to_string(i);
            };
            if (library[i].kind != literal[i].kind || library[i].flag != literal[i].flag) {
                differ(place() + ": the library's storage sent " + nameOf(library[i].kind) +
                       (library[i].flag ? " (true)" : " (false)") + ", the literal one " +
                       nameOf(literal[i].kind) + (literal[i].flag ? " (true)" : " (false)"));
                return;
            }
            compareIssues([&] { return place() + " (" + nameOf(library[i].kind) + ")"; },
                          library[i].issues, literal[i].issues, &libraryListener.snapshots()[i],
                          &literalListener.snapshots()[i]);
        }
        if (library.size() != literal.size()) {
            const auto& longer = library.size() > literal.size() ? library : literal;
            differ("the " + std::string(listener) + " heard " + std::to_string(library.size()) +
                   " announcements from the library's storage and " +
                   std::to_string(literal.size()) + " from the literal one; the first extra is " +
                   nameOf(longer[common].kind) + " " + describe(longer[common].issues));
        }
    }

    /// The stored records; this also pairs those that no announcement showed.
    void compareStored() {
        literalContent_ = sides_[kLiteral]->stored();
        storedCompared_ = true;
        compareIssues([] { return std::string("the stored records"); }, sides_[kLibrary]->stored(),
                      literalContent_);
        // The counts of everything are kept up to date by every change.
        compareCounts(IssueCollectCriteria{});
    }

    /// The library's countIssues against a count of the literal side's
    /// stored records, as compareStored() last listed them.
    void compareCounts(const IssueCollectCriteria& criteria) {
        kyr::log::issue::IssueCounts expected;
        for (const IssuePtr& record : literalContent_) {
            if (criteria.isSatisfiedBy(*record->category)) {
                ++expected.total;
                expected.unread += record->isRead ? 0 : 1;
                ++expected.byType[record->category->type];
                ++expected.byPriority[record->message.priority];
            }
        }
        const auto counted = sides_[kLibrary]->ownCounts(criteria);
        if (counted->total != expected.total || counted->unread != expected.unread ||
            counted->byType != expected.byType || counted->byPriority != expected.byPriority) {
            differ("countIssues: the library's storage counts " + std::to_string(counted->total) +
                   " (" + std::to_string(counted->unread) + " unread), the literal one holds " +
                   std::to_string(expected.total) + " (" + std::to_string(expected.unread) +
                   " unread)");
        }
    }

    /// What the step announced, what it left stored and what it reported:
    /// in this order, so that a difference shows first where it begins (a
    /// broadcast too many brings a report of the expired listener along).
    void compareAfterStep() {
        Side& library = *sides_[kLibrary];
        Side& literal = *sides_[kLiteral];

        compareEvents("recorder", *library.recorder, *literal.recorder);
        compareEvents("fragile listener", *library.fragile, *literal.fragile);
        constexpr std::uint32_t kCompareBackgroundEvery = 8;
        if (background_ == 0 || steps_ % kCompareBackgroundEvery == 0 || steps_ + 1 == length_) {
            compareStored();
        } else {
            storedCompared_ = false;
        }

        if (library.reports != literal.reports) {
            const auto list = [](const std::vector<Report>& reports) {
                std::ostringstream out;
                for (const Report& report : reports) {
                    out << " '" << report.description << "' (" << report.functionName << ", "
                        << report.sourceFile << ", kind " << report.kind << ")";
                }
                return out.str();
            };
            differ("the assertion reports differ: the library's storage reported" +
                   list(library.reports) + "; the literal one" + list(literal.reports));
        }
        if (router_.stray() != 0) {
            differ("a report came outside any operation");
        }

        for (const auto& side : sides_) {
            side->reports.clear();
            side->recorder->forget();
            side->fragile->forget();
        }
    }

    std::uint32_t seed_;
    std::mt19937 random_;
    bool logging_;
    std::uint32_t steps_ = 0;
    std::uint32_t actionCount_ = 0;
    std::uint32_t instanceCount_ = 0;
    std::uint32_t objectCount_ = 0;
    std::uint32_t length_ = 0;
    Hide rule_ = Hide::Nothing;
    std::string setup_;

    ReportRouter<Side> router_;
    std::unique_ptr<Side> sides_[2];
    std::vector<std::shared_ptr<const Category>> categories_;
    std::vector<kyr::Guid> running_;  // the runs as this test expects them
    Outcome lastOutcome_ = Outcome::Returned;
    bool growing_ = true;
    // The records of the literal storage as the last comparison found them:
    // some may be gone since, in a sequence with a background.
    Issues literalContent_;
    bool storedCompared_ = true;  // since the last step

    std::uint32_t background_ = 0;  // issues; none in most sequences
    std::uint32_t backgroundObjects_ = 0;
    std::uint32_t backgroundInstances_ = 0;
    /// Records that lost an object, with their values before.
    struct Shortened {
        IssuePtr record;
        IssueInstance before;
    };
    std::vector<Shortened> shortened_;

    std::vector<std::string> log_;
};

// --- the runs --------------------------------------------------------------------

std::uint64_t fromEnvironment(const char* name, std::uint64_t otherwise) {
    const char* given = std::getenv(name);
    return given != nullptr && *given != '\0' ? std::strtoull(given, nullptr, 10) : otherwise;
}

/// Runs sequences of consecutive seeds until they made `steps` steps.
void runSequences(Variant variant, std::uint64_t steps) {
    const auto first =
        static_cast<std::uint32_t>(fromEnvironment("KYR_STORAGE_DIFFERENTIAL_SEED", 20240917U));
    std::uint64_t done = 0;
    for (std::uint32_t seed = first; done < steps; ++seed) {
        Sequence sequence(seed, variant, false);
        for (std::uint32_t step = 0; step < sequence.length(); ++step) {
            if (!sequence.step()) {
                // Once more, writing the steps down this time.
                Sequence replay(seed, variant, true);
                for (std::uint32_t again = 0; again <= step; ++again) {
                    replay.step();
                }
                FAIL() << "step " << step << ": " << sequence.difference()
                       << "\nrun it first with KYR_STORAGE_DIFFERENTIAL_SEED=" << seed << "; "
                       << replay.steps();
            }
        }
        done += sequence.length();
    }
}

/// The steps of each of the two tests.
std::uint64_t stepsPerTest() {
    return fromEnvironment("KYR_STORAGE_DIFFERENTIAL_STEPS", 100000U) / 2;
}

TEST(StorageDifferentialTest, PlainStoragesAgreeStepByStep) {
    runSequences(Variant::Plain, stepsPerTest());
}

// The storages' own stops of actions and removals of everything go through
// the derived read side, so what it hides stays and is not announced.
TEST(StorageDifferentialTest, DerivedStoragesAgreeStepByStep) {
    runSequences(Variant::Derived, stepsPerTest());
}

}  // namespace
