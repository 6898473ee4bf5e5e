// Random, seeded sequences of storage operations, checked after every step
// against a small model of the storage written here: the stored issues (which
// records, in which order, with which objects and read flags), every
// announcement (kind, issues, flag) and every assertion report.
//
// KYR_STORAGE_PROPERTY_SEED=<n> picks the first seed; a failure names the seed
// of its sequence and lists the steps that led to it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "Application/Log/Issue/Storage/Storage.h"
#include "Support/AssertCapture.h"
#include "Support/IssueBuilders.h"
#include "Support/RecordingStorageListener.h"

namespace {

using kyr::log::issue::ActionStartParams;
using kyr::log::issue::Category;
using kyr::log::issue::IssueCollectCriteria;
using kyr::log::issue::IssueInstance;
using kyr::log::issue::ObjectIdentifier;
using kyr::log::issue::Storage;
using kyr::test::guid;
using kyr::test::StorageEvent;
using Kind = kyr::test::StorageEvent::Kind;
using IssuePtr = std::shared_ptr<IssueInstance>;
using Issues = std::vector<IssuePtr>;

// These four texts are compared word for word with the captured assertion descriptions in
// Sequence::check(), so a change to the storage's wording has to be repeated here.
constexpr const char* kNoAction = "No currently active action related to issue";
constexpr const char* kDuplicate = "Adding duplicate of previously added message";
constexpr const char* kNeverStarted = "Action was never started.";
constexpr const char* kOutOfSync = "Action start and stop is out of sync or action type is wrong.";

/// Thrown by the model where it expects the listener to fail.
struct ModelListenerFailure {};

/// What the storage should hold and say, kept the plain way: a sorted vector.
class Model {
public:
    // The storage owns and alters the object behind record, while value is the model's separate
    // copy. Model code must change only value: writing through record would alter the storage's
    // own data and hide a difference that check() should find.
    struct Entry {
        IssuePtr record;      // the storage's record, learned from its issueAdded
        IssueInstance value;  // what the record should hold
    };

    // Ordered by the issue's operator<, with no two entries equal. add() and removeFromObject()
    // look for an equal entry before one is inserted.
    std::vector<Entry> stored;
    std::vector<StorageEvent> events;  // expected; issueAdded checked separately
    std::vector<std::string> reports;
    // One-shot: the next announcement of this kind throws and clears it. It can stay armed over
    // many steps, since a removal that leaves nothing to announce does not use it up.
    std::optional<Kind> failing;

    // --- the operations, as the documents describe them -----------------------

    /// Returns whether an equivalent issue was stored; the caller inserts the
    /// record it learns from the announcement.
    bool add(const IssueInstance& value) {
        // Looked up before the failure check, because both the return value and pendingInsert
        // depend on it.
        const bool already = find(value) != stored.end();
        // Runs before the possible throw, so the run remembers the issue and its report is
        // expected even when the listener fails.
        recordWithRun(value);
        if (failing == Kind::IssueAdded) {
            failing.reset();
            // Left empty for an issue that was already stored, as there is then no new record to
            // adopt. Sequence::add() reads it only after this throw, so a value from an earlier
            // failure is not picked up.
            pendingInsert = already ? std::nullopt : std::optional<IssueInstance>(value);
            throw ModelListenerFailure{};
        }
        return already;
    }
    void insert(const IssuePtr& record, const IssueInstance& value) {
        // Finds the first entry greater than the value. With entries ordering as 1 and 3, a 2 goes
        // in front of the 3, and a 4 goes to the end.
        const auto place = std::find_if(stored.begin(), stored.end(),
                                        [&](const Entry& e) { return value < e.value; });
        stored.insert(place, Entry{record, value});
    }
    std::optional<IssueInstance> pendingInsert;

    // Matching records move to pending in stored order, which is also the order expected in the
    // announcement. While a batch is open they stay there until batchStop().
    void removeIf(const std::function<bool(const IssueInstance&)>& matches) {
        std::vector<Entry> kept;
        for (Entry& entry : stored) {
            if (matches(entry.value)) {
                pending.push_back(entry.record);
            } else {
                kept.push_back(entry);
            }
        }
        // Assigned before announce(), which may throw: the removal stands even if the listener
        // fails.
        stored = kept;
        announce();
    }

    // An issue naming the object loses one mention of it if it lists two or more objects, and is
    // removed if this was its only one. Without an action, issues of any action qualify. The pass
    // over stored is finished before shortened issues go back in, because shortening can change an
    // issue's place or make it equal to another.
    void removeFromObject(const ObjectIdentifier& object, const std::optional<kyr::Guid>& action) {
        std::vector<Entry> kept;
        std::vector<Entry> shortened;
        for (Entry& entry : stored) {
            std::vector<ObjectIdentifier>& objects = entry.value.associatedObjects;
            const auto named = std::find_if(objects.begin(), objects.end(), [&](const auto& o) {
                return o.objectGuid == object.objectGuid;
            });
            if ((action && entry.value.category->actionGuid != *action) || named == objects.end()) {
                kept.push_back(entry);
            } else if (objects.size() >= 2) {
                // Only the first mention goes: [1,2,1] without object 1 becomes [2,1], and [1,1]
                // becomes [1], so the issue can still name the object afterwards.
                objects.erase(named);
                shortened.push_back(entry);
            } else {
                pending.push_back(entry.record);
            }
        }
        stored = kept;
        for (const Entry& entry : shortened) {
            // If [1] and an otherwise equal [1,2] are stored, removing object 2 turns the second
            // into a copy of the first. Its record is then announced as removed, after the records
            // that lost their only object. Of two issues that become equal by shortening, the
            // earlier one stays.
            if (find(entry.value) != stored.end()) {
                pending.push_back(entry.record);
            } else {
                insert(entry.record, entry.value);
            }
        }
        announce();
    }

    // Records are announced in the order of the given values, not in stored order, and in one
    // announcement. A value listed twice finds nothing the second time, so its record is announced
    // once.
    void removeInstances(const std::vector<IssueInstance>& values) {
        for (const IssueInstance& value : values) {
            if (!value.category) {
                continue;
            }
            const auto entry = find(value);
            if (entry != stored.end()) {
                pending.push_back(entry->record);
                stored.erase(entry);
            }
        }
        announce();
    }

    void removeAll() {
        for (const Entry& entry : stored) {
            pending.push_back(entry.record);
        }
        stored.clear();
        announce();
    }

    // A flag, not a counter: two starts are ended by a single stop.
    void batchStart() { batch = true; }
    void batchStop() {
        // Cleared first, since announce() does nothing while the flag is set. A stop without a
        // start finds pending empty and announces nothing.
        batch = false;
        announce();
    }

    // Issues are matched by pointer, not by content, so null pointers, removed records and foreign
    // issues with equal content are passed over. Given {A, A, null} with A unread and isRead true,
    // the list of changes is {A}: the second A already has the flag.
    void updateReadState(const Issues& given, bool isRead) {
        Issues changed;
        for (const IssuePtr& pointer : given) {
            for (Entry& entry : stored) {
                if (pointer && entry.record == pointer) {
                    if (entry.value.isRead != isRead) {
                        entry.value.isRead = isRead;
                        changed.push_back(entry.record);
                    }
                    break;
                }
            }
        }
        // Unlike a removal, this is announced even with an empty list and even inside a batch. The
        // flags are already set by now, so they stay changed if the listener throws.
        emit({Kind::IssuesReadStateUpdated, changed, isRead});
    }

    // Runs form a stack, and the same action may be on it more than once.
    void actionStart(const kyr::Guid& action, bool keep) { runs.push_back({action, keep, {}}); }

    void actionStop(const kyr::Guid& action) {
        if (runs.empty()) {
            reports.emplace_back(kNeverStarted);
            return;
        }
        // Only the innermost run can be stopped. With action 1 started and then action 2, stopping
        // 1 gives a report and leaves both running.
        if (runs.back().action != action) {
            reports.emplace_back(kOutOfSync);
            return;
        }
        // Stopping a run drops the action's issues that were not added again during it. If X and Y
        // of action 1 are stored and the run adds only X, the stop removes Y. With keep set, Y
        // stays.
        if (!runs.back().keep) {
            std::vector<IssueInstance> stale;
            for (const Entry& entry : stored) {
                // Only the innermost run's list counts. What an outer run of the same action
                // recorded is stale here unless the inner run recorded it too.
                const auto& recorded = runs.back().recorded;
                if (entry.value.category->actionGuid == action &&
                    std::find(recorded.begin(), recorded.end(), entry.value) == recorded.end()) {
                    // Copies are collected because removeInstances() erases from the vector being
                    // walked here.
                    stale.push_back(entry.value);
                }
            }
            removeInstances(stale);  // a failed announcement leaves the run running
        }
        runs.pop_back();
    }

    std::vector<Entry>::iterator find(const IssueInstance& value) {
        return std::find_if(stored.begin(), stored.end(),
                            [&](const Entry& e) { return e.value == value; });
    }

private:
    struct Run {
        kyr::Guid action;
        bool keep;
        std::vector<IssueInstance> recorded;
    };

    // Credits the issue to the innermost run of its action, which need not be the innermost run of
    // all. The result affects only reports and later stops: add() goes on in the same way whether
    // or not a run was found.
    void recordWithRun(const IssueInstance& value) {
        for (auto run = runs.rbegin(); run != runs.rend(); ++run) {
            if (run->action == value.category->actionGuid) {
                if (std::find(run->recorded.begin(), run->recorded.end(), value) !=
                    run->recorded.end()) {
                    // Repeats within a run of the nil action are dropped without a report.
                    if (!kyr::isNil(run->action)) {
                        reports.emplace_back(kDuplicate);
                    }
                } else {
                    run->recorded.push_back(value);
                }
                return;
            }
        }
        reports.emplace_back(kNoAction);
    }

    void announce() {
        if (batch || pending.empty()) {
            return;
        }
        // The one listener has them even when it throws: never announced again.
        emit({Kind::IssuesRemoved, std::exchange(pending, {}), false});
    }

    void emit(StorageEvent event) {
        // An empty failing compares unequal to each kind. The failed announcement is not added to
        // events, so the test expects the listener to have no record of it either.
        if (failing == event.kind) {
            failing.reset();
            throw ModelListenerFailure{};
        }
        events.push_back(std::move(event));
    }

    // Records removed but not yet announced. During a batch they carry over from step to step, and
    // the shared pointers keep them alive meanwhile.
    Issues pending;
    bool batch = false;
    std::vector<Run> runs;
};

// --- random inputs --------------------------------------------------------------

class Generator {
public:
    // All random choices of a sequence come from this one engine, so adding, dropping or
    // reordering a draw changes what an existing seed does from that point on.
    explicit Generator(std::uint32_t seed) : random_(seed) {}

    // n must not be zero. Plain modulo is used because the standard distributions may give
    // different numbers in different libraries for the same engine output.
    std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(random_() % n); }
    bool chance(std::uint32_t percent) { return below(100) < percent; }

    kyr::Guid action() { return guid(below(3)); }  // the nil action among them
    kyr::Guid systemInstance() { return guid(21 + below(2)); }
    ObjectIdentifier object() { return kyr::test::object(1 + below(2)); }

    // Three actions, two system instances, two category GUIDs and two types give just 24
    // categories, so removals often hit something and equal issues turn up.
    Category category() {
        return Category(guid(11), action(), systemInstance(), guid(0), guid(1 + below(2)),
                        static_cast<Category::Type>(below(2)));
    }
    std::vector<ObjectIdentifier> objects() {
        // Zero to three entries from only two objects, so empty lists and repeats such as [1,1]
        // occur, and removeFromObject() meets its different cases.
        std::vector<ObjectIdentifier> result(below(4));
        for (ObjectIdentifier& entry : result) {
            entry = object();
        }
        return result;
    }
    // Text and message GUID are fixed. That leaves 24 categories, 15 object lists (1+2+4+8) and
    // two priorities, or 720 combinations apart from what vary() sets.
    IssueInstance issue() {
        IssueInstance value;
        value.category = kyr::log::issue::makeSharedCategory(category());
        value.associatedObjects = objects();
        value.message.text = "text";
        value.message.messageGuid = guid(1);
        value.message.priority = static_cast<kyr::log::issue::Priority>(below(2));
        vary(value);
        return value;
    }
    /// Changes only what the equality does not compare.
    void vary(IssueInstance& value) {
        value.isRead = chance(30);
        value.timeStamp = kyr::datetime::DateTime(below(1000));
        value.message.extraFlag = chance(50);
    }

private:
    std::mt19937 random_;
};

// Short form for the step log, such as "{a1 s21 c2 [12] p0 read}", where [12] means objects 1 and
// 2. The category's type and the time stamp are left out, so unequal issues can print alike.
std::string describe(const IssueInstance& value) {
    std::ostringstream out;
    if (!value.category) {
        return "<no category>";
    }
    out << "{a" << value.category->actionGuid.Data1 << " s"
        << value.category->systemInstanceGuid.Data1 << " c" << value.category->categoryGuid.Data1
        << " [";
    for (const ObjectIdentifier& o : value.associatedObjects) {
        out << o.objectGuid.Data1;
    }
    out << "] p" << static_cast<int>(value.message.priority) << (value.isRead ? " read" : "")
        << "}";
    return out.str();
}

// --- the run --------------------------------------------------------------------

class Sequence {
public:
    explicit Sequence(std::uint32_t seed) : generate_(seed) {
        EXPECT_TRUE(storage_.registerListener(listener_));
    }
    ~Sequence() { storage_.unregisterListener(listener_); }
    Sequence(const Sequence&) = delete;
    Sequence& operator=(const Sequence&) = delete;

    /// Runs one random step and checks it; returns false once a check failed.
    bool step() {
        // Clears only what one step is compared on. Open runs, a batch with its pending records
        // and an armed failure carry over into later steps.
        listener_->clear();
        asserts_.clear();
        model_.events.clear();
        model_.reports.clear();
        runStep();
        check();
        // An ASSERT in add() or check() leaves only that function, so the outcome is read from the
        // test as a whole.
        return !::testing::Test::HasFailure();
    }

    const std::vector<std::string>& log() const { return log_; }

private:
    /// Applies one random operation to the storage and to the model; a failure
    /// of the listener must pass out of both or neither.
    void runStep() {
        // The branches split 0 to 99 by upper bound, so each range is as wide as its percentage.
        // With nothing stored, 25 to 32 falls through to the removal by action and system
        // instance, which then gets 12 percent instead of 4.
        const std::uint32_t choice = generate_.below(100);
        storageThrew_ = false;
        modelThrew_ = false;
        if (choice < 25) {
            add(generate_.issue());
        } else if (choice < 33 && !model_.stored.empty()) {
            // A stored issue with another read flag, time stamp and extra flag: it must be
            // recognised as already stored.
            IssueInstance again = pickStored()->value;
            generate_.vary(again);
            add(again);
        } else if (choice < 37) {
            // Arguments are drawn once, outside both(), so that storage and model get the same
            // ones and the log can name them.
            const kyr::Guid action = generate_.action();
            const kyr::Guid instance = generate_.systemInstance();
            note("removeIssuesFromActionAndSystem a" + std::to_string(action.Data1) + " s" +
                 std::to_string(instance.Data1));
            both([&] { storage_.removeIssuesFromActionAndSystem(action, instance); },
                 [&] {
                     model_.removeIf([&](const IssueInstance& i) {
                         return i.category->actionGuid == action &&
                                i.category->systemInstanceGuid == instance;
                     });
                 });
        } else if (choice < 40) {
            const kyr::Guid instance = generate_.systemInstance();
            note("removeIssuesFromSystemInstance s" + std::to_string(instance.Data1));
            both([&] { storage_.removeIssuesFromSystemInstance(instance); },
                 [&] {
                     model_.removeIf([&](const IssueInstance& i) {
                         return i.category->systemInstanceGuid == instance;
                     });
                 });
        } else if (choice < 50) {
            const ObjectIdentifier object = generate_.object();
            const std::optional<kyr::Guid> action =
                generate_.chance(40) ? std::optional<kyr::Guid>(generate_.action()) : std::nullopt;
            note("removeIssuesFromObject o" + std::to_string(object.objectGuid.Data1) +
                 (action ? " a" + std::to_string(action->Data1) : std::string(" any")));
            both([&] { storage_.removeIssuesFromObject(object, action); },
                 [&] { model_.removeFromObject(object, action); });
        } else if (choice < 53) {
            const Category category = generate_.category();
            note("removeIssuesFromCategory");
            both([&] { storage_.removeIssuesFromCategory(category); },
                 [&] {
                     model_.removeIf(
                         [&](const IssueInstance& i) { return *i.category == category; });
                 });
        } else if (choice < 57) {
            // A copy, because the model's removal replaces the entries pickStored() points into.
            const IssueInstance like = model_.stored.empty() || generate_.chance(30)
                                           ? generate_.issue()
                                           : pickStored()->value;
            note("removeIssue like " + describe(like));
            both([&] { storage_.removeIssue(*like.category, like.associatedObjects); },
                 [&] {
                     model_.removeIf([&](const IssueInstance& i) {
                         // The message is not compared, so one call can remove several issues, for
                         // instance those with priority 0 and 1 that share category and objects.
                         return *i.category == *like.category &&
                                i.associatedObjects == like.associatedObjects;
                     });
                 });
        } else if (choice < 62) {
            std::vector<IssueInstance> values;
            // Up to three values, possibly none. While issues are stored, 60 percent are varied
            // copies of them, 6 percent (15 of the other 40) lack a category and 34 percent are
            // random.
            for (std::uint32_t n = generate_.below(4); n > 0; --n) {
                if (!model_.stored.empty() && generate_.chance(60)) {
                    values.push_back(pickStored()->value);
                    generate_.vary(values.back());
                } else if (generate_.chance(15)) {
                    values.push_back(generate_.issue());
                    values.back().category.reset();
                } else {
                    values.push_back(generate_.issue());
                }
            }
            note("removeIssueInstances of " + std::to_string(values.size()));
            both([&] { storage_.removeIssueInstances(values); },
                 [&] { model_.removeInstances(values); });
        } else if (choice < 63) {
            note("removeAllIssues");
            both([&] { storage_.removeAllIssues(); }, [&] { model_.removeAll(); });
        } else if (choice < 68) {
            note("removeSeveralIssuesStart");
            both([&] { storage_.removeSeveralIssuesStart(); }, [&] { model_.batchStart(); });
        } else if (choice < 73) {
            note("removeSeveralIssuesStop");
            both([&] { storage_.removeSeveralIssuesStop(); }, [&] { model_.batchStop(); });
        } else if (choice < 80) {
            Issues given;
            for (std::uint32_t n = generate_.below(5); n > 0; --n) {
                // Of ten values, 0 gives a null pointer, 1 and 2 a record seen earlier that may be
                // removed by now, 3 an issue the storage does not hold and 4 to 9 a stored record.
                // With nothing stored, 4 to 9 add nothing and the list is shorter.
                const std::uint32_t kind = generate_.below(10);
                if (kind == 0) {
                    given.push_back(nullptr);
                } else if (kind < 3 && !everSeen_.empty()) {
                    given.push_back(
                        everSeen_[generate_.below(static_cast<std::uint32_t>(everSeen_.size()))]);
                } else if (kind < 4) {
                    given.push_back(std::make_shared<IssueInstance>(generate_.issue()));
                } else if (!model_.stored.empty()) {
                    given.push_back(pickStored()->record);
                }
            }
            const bool isRead = generate_.chance(50);
            note("updateIssuesReadState of " + std::to_string(given.size()) +
                 (isRead ? " read" : " unread"));
            both([&] { storage_.updateIssuesReadState(given, isRead); },
                 [&] { model_.updateReadState(given, isRead); });
        } else if (choice < 86) {
            const kyr::Guid action = generate_.action();
            const bool keep = generate_.chance(25);
            note("actionStart a" + std::to_string(action.Data1) + (keep ? " keep" : ""));
            both(
                [&] {
                    storage_.actionStart(ActionStartParams{action, {}, keep});
                },
                [&] { model_.actionStart(action, keep); });
        } else if (choice < 94) {
            const kyr::Guid action = generate_.action();
            note("actionStop a" + std::to_string(action.Data1));
            both([&] { storage_.actionStop(action); }, [&] { model_.actionStop(action); });
        } else if (choice < 97) {
            const Kind kinds[] = {Kind::IssueAdded, Kind::IssuesRemoved,
                                  Kind::IssuesReadStateUpdated};
            const Kind kind = kinds[generate_.below(3)];
            note("the listener fails its next announcement of kind " +
                 std::to_string(static_cast<int>(kind)));
            // Listener and model are armed together, without calling the storage. The failure
            // strikes in whichever later step announces this kind, and a newly drawn kind replaces
            // the one armed in the model.
            listener_->failNext(kind);
            model_.failing = kind;
        } else {
            checkQueries();
        }
        EXPECT_EQ(storageThrew_, modelThrew_) << "whether the listener's failure passed out";
    }

    void add(const IssueInstance& value) {
        note("addIssue " + describe(value));
        bool already = false;
        // The storage goes first, but its new record reaches the model only below, through
        // insert(), because the model cannot know the pointer beforehand.
        both([&] { storage_.addIssue(value); }, [&] { already = model_.add(value); });
        if (modelThrew_) {
            // The listener failed: the storage kept the issue all the same.
            if (model_.pendingInsert) {
                adoptUnannouncedRecord(*model_.pendingInsert);
            }
            return;
        }
        const auto& events = listener_->events();
        ASSERT_FALSE(events.empty());
        const StorageEvent& added = events.front();
        ASSERT_EQ(added.kind, Kind::IssueAdded);
        ASSERT_EQ(added.issues.size(), 1U);
        const IssuePtr& copy = added.issues.front();
        // The equality leaves out read flag and time stamp, so these are checked separately.
        EXPECT_EQ(*copy, value);
        EXPECT_EQ(copy->isRead, value.isRead);
        EXPECT_EQ(copy->timeStamp.value(), value.timeStamp.value());
        EXPECT_EQ(copy->category, value.category) << "the category is shared";
        EXPECT_EQ(added.flag, already);
        // For a repeat the model keeps its old entry, so check() expects the stored record and its
        // read flag to be unchanged by the second add.
        if (!already) {
            model_.insert(copy, value);
            everSeen_.push_back(copy);
        }
        // Tells check() that the first event has been dealt with here.
        addAnnounced_ = true;
    }

    /// After a failed issueAdded the record is known only from the listing.
    void adoptUnannouncedRecord(const IssueInstance& value) {
        // At most one record can match, since equal issues are not stored twice.
        for (const IssuePtr& record : storage_.getAllIssues()) {
            if (*record == value) {
                model_.insert(record, value);
                everSeen_.push_back(record);
                return;
            }
        }
        ADD_FAILURE() << "the issue whose announcement failed is not stored";
    }

    template <class OnStorage, class OnModel>
    void both(OnStorage onStorage, OnModel onModel) {
        // Each side has its own try block, so the model still runs when the storage throws and the
        // two stay in step. Other exceptions are not caught here.
        try {
            onStorage();
        } catch (const kyr::test::ListenerFailure&) {
            storageThrew_ = true;
        }
        try {
            onModel();
        } catch (const ModelListenerFailure&) {
            modelThrew_ = true;
        }
    }

    void checkQueries() {
        IssueCollectCriteria criteria;
        if (generate_.chance(50)) {
            criteria.actionGuid = generate_.action();
        }
        if (generate_.chance(50)) {
            criteria.systemInstanceGuid = generate_.systemInstance();
        }
        if (generate_.chance(30)) {
            criteria.types = {static_cast<Category::Type>(generate_.below(2))};
        }
        note("queries");
        Issues expected;
        for (const Model::Entry& entry : model_.stored) {
            // The criteria's own test decides here, so this checks which records the storage
            // selects and in which order, not what the criteria mean.
            if (criteria.isSatisfiedBy(*entry.value.category)) {
                expected.push_back(entry.record);
            }
        }
        EXPECT_EQ(storage_.getIssuesSatisfyingCriteria(criteria), expected);

        const kyr::Guid action = generate_.action();
        std::vector<const IssueInstance*> visited;
        std::function<void(const IssueInstance&)> visit = [&](const IssueInstance& i) {
            // Addresses are collected, so the visitor must be handed the stored records
            // themselves, not equal copies.
            visited.push_back(&i);
        };
        storage_.vForEachIssuesWithAction(action, visit);
        std::vector<const IssueInstance*> expectedVisits;
        for (const Model::Entry& entry : model_.stored) {
            if (entry.value.category->actionGuid == action) {
                expectedVisits.push_back(entry.record.get());
            }
        }
        EXPECT_EQ(visited, expectedVisits);
    }

    void check() {
        // The stored records, in order, with the contents the model expects.
        const Issues all = storage_.getAllIssues();
        // Must stop here on a mismatch, as the loop indexes both lists with the same i.
        ASSERT_EQ(all.size(), model_.stored.size());
        for (std::size_t i = 0; i < all.size(); ++i) {
            const Model::Entry& entry = model_.stored[i];
            // Compares pointers: a record whose object list was shortened must still be the same
            // object, only at its new place.
            ASSERT_EQ(all[i], entry.record) << "position " << i << ": " << describe(*all[i])
                                            << " where " << describe(entry.value) << " belongs";
            EXPECT_EQ(all[i]->associatedObjects, entry.value.associatedObjects);
            EXPECT_EQ(all[i]->isRead, entry.value.isRead);
        }

        // The announcements: an issueAdded first when the step added, then the
        // ones the model expects, and never the further operation.
        std::vector<StorageEvent> actual = listener_->events();
        if (addAnnounced_) {
            // The list is not empty here, because add() sets the flag only after it has examined
            // the first event.
            actual.erase(actual.begin());
            addAnnounced_ = false;
        }
        ASSERT_EQ(actual.size(), model_.events.size());
        for (std::size_t i = 0; i < actual.size(); ++i) {
            EXPECT_EQ(actual[i].kind, model_.events[i].kind);
            EXPECT_EQ(actual[i].issues, model_.events[i].issues);
            EXPECT_EQ(actual[i].flag, model_.events[i].flag);
            // An empty removal announcement is wrong, whereas a read state announcement may be
            // empty.
            EXPECT_FALSE(actual[i].issues.empty() && actual[i].kind == Kind::IssuesRemoved);
        }
        // Number, order and text of the reports must all agree.
        EXPECT_EQ(asserts_.descriptions(), model_.reports);
    }

    const Model::Entry* pickStored() {
        // Needs at least one stored entry, since below(0) would divide by zero; callers test for
        // that. The pointer is valid only until stored changes.
        return &model_.stored[generate_.below(static_cast<std::uint32_t>(model_.stored.size()))];
    }

    void note(std::string text) { log_.push_back(std::move(text)); }

    Generator generate_;
    kyr::test::AssertCapture asserts_;
    // Declared before storage_, as asserts_ is, so both are destroyed after it.
    std::shared_ptr<kyr::test::RecordingStorageListener> listener_ =
        std::make_shared<kyr::test::RecordingStorageListener>();
    Storage storage_;
    Model model_;
    // Holding on to removed records also keeps their addresses from being reused, so an old
    // pointer cannot match a newer record by accident.
    Issues everSeen_;
    std::vector<std::string> log_;
    bool storageThrew_ = false;
    bool modelThrew_ = false;
    bool addAnnounced_ = false;
};

std::uint32_t firstSeed() {
    if (const char* given = std::getenv("KYR_STORAGE_PROPERTY_SEED")) {
        // Text that does not start with a number gives seed 0.
        return static_cast<std::uint32_t>(std::strtoul(given, nullptr, 10));
    }
    return 20240601U;
}

TEST(StoragePropertyTest, RandomSequencesAgreeWithTheModel) {
    constexpr std::uint32_t kSequences = 400;
    constexpr int kSteps = 80;
    const std::uint32_t first = firstSeed();
    for (std::uint32_t n = 0; n < kSequences; ++n) {
        // Seeds are consecutive, so a sequence that fails as number 17 becomes the first one when
        // its seed is put in the variable.
        const std::uint32_t seed = first + n;
        // Each sequence starts with a new storage, listener and model; within it, up to 80 steps
        // build on one another.
        Sequence sequence(seed);
        for (int step = 0; step < kSteps; ++step) {
            if (!sequence.step()) {
                std::ostringstream steps;
                // The operations log themselves before they run, so the failing one is the last in
                // the list.
                for (const std::string& line : sequence.log()) {
                    steps << "\n  " << line;
                }
                FAIL() << "seed " << seed << " (KYR_STORAGE_PROPERTY_SEED=" << seed << "), step "
                       << step << "; the steps:" << steps.str();
            }
        }
    }
}

}  // namespace
