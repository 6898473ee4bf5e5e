// The storage fuzz target: its input is read as a sequence of calls, made on
// the library's storage and, side by side, on the storage written the plain
// way (Support/LiteralStorage.h), which states what the library must do. After
// every top-level call the two must agree in everything a caller observes:
// whether the call threw and what, every announcement to every listener (kind,
// flag, issues in order, which record was announced and its value as
// announced; the run boundaries with their parameters), every assertion report
// but its line, what every visit was shown, what every query and count
// answered, what registrations answered, in the order in which all of it
// happened; then the stored records, in order, and the number of registered
// listeners. The literal storage has an issue order and a fan-out of its own,
// so the order of the records and the announcements, registrations and dead
// listener reports check the library's order and fan-out as well. Some
// promises need no comparison and are checked on each side:
// no empty issuesRemoved or issuesObjectsChanged, no issuesUpdated; a list
// handed to a listener stays
// as it was while the listener calls back; only listeners with an entry are
// called, and a dead listener is reported only while one has an entry; a
// visit shows stored issues only; actionStopped follows only the stop that
// ended its run (KYR_STORAGE_FUZZ_STOPPED_ONCE=0 turns that check off). On a
// difference
// the input is run once more, writing its steps down, the steps, what
// differed and the input are printed, and abort() leaves the input to
// libFuzzer as a reproducer.
//
// Identities are compared through a pairing of the two storages' records: a
// record first seen from either storage is paired with the one the other
// storage showed in the same place, and must stay paired with it from then on.
//
// How the bytes read: the first byte picks what a derived storage hides from
// its read side (nothing, in most inputs) and how many listeners are there to
// begin with; every following step is an operation byte and the operation's
// arguments, each from a small alphabet (three actions, the nil one among
// them; three system instances; five objects; two texts; ...), so that equal
// issues, repeats in object lists and collisions are frequent. One step adds
// a background of up to a few hundred issues from large alphabets, so that
// the storage reads its indexes rather than walking its whole order. A byte
// past the end reads as zero; the run ends once the input is used up. The
// decoding reads nothing but the bytes and what the run did so far, so every
// input means one sequence of calls, with every compiler.
//
// Besides the receiver's and the read side's operations, a step can arm a
// listener with a plan for its next announcement of one kind: to throw, or to
// call back into the storage from inside the announcement (any operation, a
// visit whose callback changes the storage, registering and unregistering
// listeners, itself included, dropping the last owner of a listener). Plans
// can take their arguments from the announced issues, by reference. A visit
// can carry a callback that makes one call at its n-th issue. The assertion
// handler can be armed the same way: at the next report, raised inside
// whatever operation raises it, it makes one call into the storage (any that
// a listener could make, a throw among them) before the report returns; both
// storages get the same handler.
//
// Built with -fsanitize=fuzzer this is the fuzzer; linked with
// StorageFuzzReplay.cpp it replays the corpus as an ordinary test.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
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
#include "Core/Utilities/Template/Broadcaster.h"
#include "FuzzInput.h"
#include "Platform/KyrAssert/Assert.h"
#include "Platform/KyrDateTime/DateTime.h"
#include "Support/FuzzFailure.h"
#include "Support/IssueBuilders.h"
#include "Support/LiteralStorage.h"
#include "Support/StorageComparison.h"

// Calls back into the storage from inside announcements and visits. Switched
// off (-DKYR_STORAGE_FUZZ_CALLBACKS=0), plans that would change the storage
// from there are read from the input as usual and then do nothing; throwing,
// reading, and registering and unregistering listeners still run.
#ifndef KYR_STORAGE_FUZZ_CALLBACKS
#define KYR_STORAGE_FUZZ_CALLBACKS 1
#endif

// Whether an actionStopped from a stop whose run a stop from inside its
// withdrawal has ended already counts as a fault: a run is announced as
// stopped once.
#ifndef KYR_STORAGE_FUZZ_STOPPED_ONCE
#define KYR_STORAGE_FUZZ_STOPPED_ONCE 1
#endif

namespace {

using namespace kyr::test::comparison;
// Overloaded here too: the local overloads would hide these.
using kyr::test::object;
using kyr::test::comparison::describe;
using kyr::test::comparison::nameOf;

/// The registrations of a side's storage. The library's storage and the
/// literal one announce through fan-outs of their own, alike only in the calls
/// they offer.
class Announcer {
public:
    virtual ~Announcer() = default;
    virtual bool registerListener(std::weak_ptr<StorageListenerInterface> listener) = 0;
    virtual bool unregisterListener(const std::weak_ptr<StorageListenerInterface>& listener) = 0;
    virtual std::size_t listenerCount() const = 0;
};

constexpr bool kCallbacks = KYR_STORAGE_FUZZ_CALLBACKS != 0;
constexpr bool kStoppedOnce = KYR_STORAGE_FUZZ_STOPPED_ONCE != 0;

using Input = kyr::test::FuzzInput;

// --- what a step does ------------------------------------------------------------

/// One call a step, a listener's plan or a visit's callback makes.
enum class Op : std::uint8_t {
    Add,
    RemoveFromActionAndSystem,
    RemoveFromSystemInstance,
    RemoveFromObject,
    RemoveFromCategory,
    RemoveIssue,
    RemoveInstances,
    RemoveAll,
    ActionStart,
    ActionStop,
    BatchStart,
    BatchStop,
    Mark,
    Query,
    VisitAction,
    VisitSystemInstance,
    RegisterNew,
    RegisterAgain,
    Unregister,
    Drop,
    Abandon,
    Fail,
    FailReport,
    Arm,
    ArmReport,
    Fill,
    Restore,
    ReportAgain,
};

const char* nameOf(Op op) {
    switch (op) {
        case Op::Add:
            return "addIssue";
        case Op::RemoveFromActionAndSystem:
            return "removeIssuesFromActionAndSystem";
        case Op::RemoveFromSystemInstance:
            return "removeIssuesFromSystemInstance";
        case Op::RemoveFromObject:
            return "removeIssuesFromObject";
        case Op::RemoveFromCategory:
            return "removeIssuesFromCategory";
        case Op::RemoveIssue:
            return "removeIssue";
        case Op::RemoveInstances:
            return "removeIssueInstances";
        case Op::RemoveAll:
            return "removeAllIssues";
        case Op::ActionStart:
            return "actionStart";
        case Op::ActionStop:
            return "actionStop";
        case Op::BatchStart:
            return "removeSeveralIssuesStart";
        case Op::BatchStop:
            return "removeSeveralIssuesStop";
        case Op::Mark:
            return "updateIssuesReadState";
        case Op::Query:
            return "getAllIssues, getIssuesSatisfyingCriteria, countIssues, getIssuesOfObject";
        case Op::VisitAction:
            return "vForEachIssuesWithAction";
        case Op::VisitSystemInstance:
            return "vForEachIssuesWithSystemInstance";
        case Op::RegisterNew:
            return "register a new listener";
        case Op::RegisterAgain:
            return "register again listener";
        case Op::Unregister:
            return "unregister listener";
        case Op::Drop:
            return "unregister and drop listener";
        case Op::Abandon:
            return "drop without unregistering listener";
        case Op::Fail:
            return "throw";
        case Op::FailReport:
            return "the assertion handler fails its next report";
        case Op::Arm:
            return "arm listener";
        case Op::ArmReport:
            return "arm the assertion handler for its next report";
        case Op::Fill:
            return "addIssue, again and again: a background of";
        case Op::Restore:
            return "restoreIssues";
        case Op::ReportAgain:
            return "addIssue of nearly every stored issue of an action again";
    }
    return "?";
}

/// Whether the call may run from inside an announcement or a visit with the
/// callbacks switched off: it leaves the storage as it is.
bool leavesStorage(Op op) {
    switch (op) {
        case Op::Query:
        case Op::RegisterNew:
        case Op::RegisterAgain:
        case Op::Unregister:
        case Op::Drop:
        case Op::Abandon:
        case Op::Fail:
        case Op::FailReport:
        case Op::ArmReport:
            return true;
        default:
            return false;
    }
}

/// The kinds of announcement a plan waits for.
enum class Heard : std::uint8_t {
    IssueAdded,
    IssuesRemoved,
    IssuesReadStateUpdated,
    ActionStarted,
    ActionStopped,
    IssuesObjectsChanged
};

/// An entry of a mark's list of records.
struct Given {
    enum class Kind : std::uint8_t { Record, Again, Null, Foreign };
    Kind kind = Kind::Record;
    std::uint32_t back = 0;  // how many pairs before the latest, for a record
    IssueInstance foreign;   // a value neither storage holds as a record
};

/// The listener number that names the listener making the call.
constexpr std::uint32_t kSelf = 0xffffffffU;

// The background's action is never started, so that no stop of a run takes
// the background away.
/// No background grows the storage beyond this many issues.
constexpr std::size_t kMostStored = 320;

struct Call {
    Op op = Op::Query;
    /// Catch what the call throws, and note it, instead of letting it pass.
    bool swallow = false;
    /// Take the arguments from the announced or the visited issue, by
    /// reference into it where the operation takes a reference.
    bool fromGiven = false;
    /// Which announced issue, and which of its objects.
    std::uint32_t pick = 0;

    IssueInstance value;                // addIssue; the category and objects of a removal
    std::vector<IssueInstance> values;  // removeIssueInstances
    kyr::Guid action{};
    kyr::Guid instance{};
    ObjectIdentifier struck;
    std::optional<kyr::Guid> ofAction;
    ActionStartParams parameters;
    bool isRead = false;
    std::vector<Given> records;  // updateIssuesReadState
    IssueCollectCriteria criteria;
    std::uint32_t listener = 0;  // registrations; kSelf is the caller
    Heard trigger = Heard::IssueAdded;
    bool emptyCallback = false;
    std::uint32_t reactAt = 0;          // the visit that makes `inner`
    std::shared_ptr<const Call> inner;  // a visit's call, or an armed plan
};

// --- describing ------------------------------------------------------------------

const char* nameOf(Heard kind) {
    switch (kind) {
        case Heard::IssueAdded:
            return "issueAdded";
        case Heard::IssuesRemoved:
            return "issuesRemoved";
        case Heard::IssuesReadStateUpdated:
            return "issuesReadStateUpdated";
        case Heard::ActionStarted:
            return "actionStarted";
        case Heard::ActionStopped:
            return "actionStopped";
        case Heard::IssuesObjectsChanged:
            return "issuesObjectsChanged";
    }
    return "?";
}

std::string describe(const Call& call) {
    std::ostringstream out;
    out << nameOf(call.op);
    const auto given = [&] {
        out << " of the given issue";
        if (call.pick != 0) {
            out << " (pick " << call.pick << ")";
        }
    };
    switch (call.op) {
        case Op::Add:
            if (call.fromGiven) {
                given();
            } else {
                out << " " << describe(call.value);
            }
            break;
        case Op::RemoveFromActionAndSystem:
            if (call.fromGiven) {
                given();
            } else {
                out << " a" << call.action.Data1 << " s" << call.instance.Data1;
            }
            break;
        case Op::RemoveFromSystemInstance:
            if (call.fromGiven) {
                given();
            } else {
                out << " s" << call.instance.Data1;
            }
            break;
        case Op::RemoveFromObject:
            if (call.fromGiven) {
                given();
            } else {
                out << " o" << call.struck.objectGuid.Data1;
            }
            out << (call.ofAction ? " of a" + std::to_string(call.ofAction->Data1)
                                  : std::string(" of any action"));
            break;
        case Op::RemoveFromCategory:
            if (call.fromGiven) {
                given();
            } else {
                out << " " << describe(*call.value.category);
            }
            break;
        case Op::RemoveIssue:
            if (call.fromGiven) {
                given();
            } else {
                out << " " << describe(*call.value.category) << " "
                    << describe(call.value.associatedObjects);
            }
            break;
        case Op::RemoveInstances:
            if (call.fromGiven) {
                out << " the given issues and";
            }
            for (const IssueInstance& value : call.values) {
                out << " " << describe(value);
            }
            break;
        case Op::Restore:
            for (const IssueInstance& value : call.values) {
                out << " " << describe(value) << (value.isRead ? " read" : "");
            }
            break;
        case Op::ActionStart:
            out << " a" << call.parameters.actionGuid.Data1
                << (call.parameters.keepIssuesNotReAdded ? " keeping" : "")
                << (call.parameters.guidSet.empty() ? "" : " with a Guid set");
            break;
        case Op::ActionStop:
            out << " a" << call.action.Data1;
            break;
        case Op::Mark:
            out << (call.isRead ? " to read:" : " to unread:");
            if (call.fromGiven) {
                out << " the given issues";
            } else {
                for (const Given& entry : call.records) {
                    switch (entry.kind) {
                        case Given::Kind::Record:
                            out << " the record paired " << entry.back << " before the latest";
                            break;
                        case Given::Kind::Again:
                            out << " again";
                            break;
                        case Given::Kind::Null:
                            out << " null";
                            break;
                        case Given::Kind::Foreign:
                            out << " foreign " << describe(entry.foreign);
                            break;
                    }
                }
            }
            break;
        case Op::Query: {
            const IssueCollectCriteria& c = call.criteria;
            out << ", criteria";
            out << describe(c);
            out << "; object o" << call.struck.objectGuid.Data1;
            break;
        }
        case Op::VisitAction:
        case Op::VisitSystemInstance:
            if (call.fromGiven) {
                given();
            } else if (call.op == Op::VisitAction) {
                out << " a" << call.action.Data1;
            } else {
                out << " s" << call.instance.Data1;
            }
            if (call.emptyCallback) {
                out << " with an empty callback";
            } else if (call.inner) {
                out << ", at visit " << call.reactAt << ": (" << describe(*call.inner) << ")";
            }
            break;
        case Op::RegisterAgain:
        case Op::Unregister:
        case Op::Drop:
        case Op::Abandon:
            if (call.listener == kSelf) {
                out << " itself";
            } else {
                out << " " << call.listener;
            }
            break;
        case Op::Arm:
            out << " " << call.listener << " for its next " << nameOf(call.trigger) << ": ("
                << describe(*call.inner) << ")";
            break;
        case Op::ArmReport:
            out << ": (" << describe(*call.inner) << ")";
            break;
        case Op::ReportAgain:
            out << " a" << call.action.Data1 << ", all but every " << call.pick << "th";
            break;
        case Op::Fill:
            out << " " << call.values.size() << " issues, objects from o" << kBackgroundObjects
                << ", system instances from s" << kBackgroundInstances << ", mostly of action a"
                << kBackgroundAction;
            break;
        case Op::RemoveAll:
        case Op::BatchStart:
        case Op::BatchStop:
        case Op::RegisterNew:
        case Op::Fail:
        case Op::FailReport:
            break;
    }
    if (call.swallow) {
        out << ", catching what it throws";
    }
    return out.str();
}

// --- what a side observes --------------------------------------------------------

class ListenerFailure : public std::runtime_error {
public:
    ListenerFailure() : std::runtime_error("listener failed") {}
};

/// One thing a side observed, in the order of its happening.
struct Event {
    enum class What : std::uint8_t {
        IssueAdded,
        IssuesRemoved,
        IssuesUpdated,
        IssuesReadStateUpdated,
        ActionStarted,
        ActionStopped,
        IssuesObjectsChanged,
        Report,
        Counted,
        Visited,
        Listed,
        Answered,
        Caught,
        Calls,
        Restored,
    };

    What what = What::Listed;
    /// The listener that heard an announcement.
    std::uint32_t listener = 0;
    /// alreadyStored, the new read flag, or what a registration answered.
    bool flag = false;
    /// Announced, listed, or the visited record (null when it is not stored).
    Issues issues;
    /// What could still change in them, as it was at the time.
    std::vector<Snapshot> snapshots;
    /// What actionStarted announced; the action of actionStopped.
    ActionStartParams parameters;
    /// What countIssues answered.
    kyr::log::issue::IssueCounts counts;
    /// What restoreIssues answered.
    kyr::log::issue::RestoreResult restored{0, 0, 0, 0};
    /// A report; the texts are constants of static lifetime.
    std::int32_t kind = 0;
    std::string_view description;
    std::string_view functionName;
    std::string_view sourceFile;
    /// What a call that catches what it throws caught.
    Outcome outcome = Outcome::Returned;
    /// For the written-down steps only: how deep in announcements and visits
    /// it happened, and what a call from there was.
    std::size_t depth = 0;
    std::string text;
};

Event eventOf(Event::What what) {
    Event event;
    event.what = what;
    return event;
}

const char* nameOf(Event::What what) {
    switch (what) {
        case Event::What::IssueAdded:
            return "issueAdded";
        case Event::What::IssuesRemoved:
            return "issuesRemoved";
        case Event::What::IssuesUpdated:
            return "issuesUpdated";
        case Event::What::IssuesReadStateUpdated:
            return "issuesReadStateUpdated";
        case Event::What::ActionStarted:
            return "actionStarted";
        case Event::What::ActionStopped:
            return "actionStopped";
        case Event::What::IssuesObjectsChanged:
            return "issuesObjectsChanged";
        case Event::What::Counted:
            return "counted";
        case Event::What::Report:
            return "report";
        case Event::What::Visited:
            return "visited";
        case Event::What::Listed:
            return "listed";
        case Event::What::Answered:
            return "answered";
        case Event::What::Caught:
            return "caught";
        case Event::What::Calls:
            return "calls";
        case Event::What::Restored:
            return "restored";
    }
    return "?";
}

bool isAnnouncement(Event::What what) {
    return what == Event::What::IssueAdded || what == Event::What::IssuesRemoved ||
           what == Event::What::IssuesUpdated || what == Event::What::IssuesReadStateUpdated ||
           what == Event::What::ActionStarted || what == Event::What::ActionStopped ||
           what == Event::What::IssuesObjectsChanged;
}

std::string describe(const Event& event) {
    std::ostringstream out;
    out << std::string(2 * event.depth, ' ') << nameOf(event.what);
    if (isAnnouncement(event.what)) {
        out << " to listener " << event.listener << (event.flag ? " (true)" : " (false)");
    }
    switch (event.what) {
        case Event::What::Report:
            out << " '" << event.description << "' (" << event.functionName << ", "
                << event.sourceFile << ", kind " << event.kind << ")";
            break;
        case Event::What::Answered:
            out << (event.flag ? " true" : " false");
            break;
        case Event::What::Caught:
            out << ": the call " << nameOf(event.outcome);
            break;
        case Event::What::Calls:
            out << ": " << event.text;
            break;
        case Event::What::Restored:
            out << " " << event.restored.stored << " stored, " << event.restored.markedRead
                << " marked read, " << event.restored.unchanged << " unchanged, "
                << event.restored.skipped << " skipped";
            break;
        case Event::What::ActionStarted:
        case Event::What::ActionStopped:
            out << " a" << event.parameters.actionGuid.Data1
                << (event.parameters.keepIssuesNotReAdded ? " keeping" : "")
                << (event.parameters.guidSet.empty() ? "" : " with a Guid set");
            break;
        case Event::What::Counted:
            out << " " << event.counts.total << " issues, " << event.counts.unread << " unread";
            for (const auto& [type, count] : event.counts.byType) {
                out << ", type" << static_cast<int>(type) << ": " << count;
            }
            for (const auto& [priority, count] : event.counts.byPriority) {
                out << ", p" << static_cast<int>(priority) << ": " << count;
            }
            break;
        default:
            break;
    }
    for (std::size_t i = 0; i < event.issues.size(); ++i) {
        out << (i == 0 ? " " : ", ")
            << (event.issues[i] ? describe(asSeen(*event.issues[i], event.snapshots[i]))
                                : std::string("(not stored)"));
    }
    return out.str();
}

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

    static std::optional<Heard> triggerOf(Event::What what) {
        switch (what) {
            case Event::What::IssueAdded:
                return Heard::IssueAdded;
            case Event::What::IssuesRemoved:
                return Heard::IssuesRemoved;
            case Event::What::IssuesReadStateUpdated:
                return Heard::IssuesReadStateUpdated;
            case Event::What::ActionStarted:
                return Heard::ActionStarted;
            case Event::What::ActionStopped:
                return Heard::ActionStopped;
            case Event::What::IssuesObjectsChanged:
                return Heard::IssuesObjectsChanged;
            default:
                return std::nullopt;
        }
    }

    void hear(Event::What what, const Issues& issues, bool flag,
              const ActionStartParams& parameters = {}) {
        Event event = eventOf(what);
        event.listener = number_;
        event.flag = flag;
        event.issues = issues;
        event.parameters = parameters;
        event.snapshots.reserve(issues.size());
        for (const IssuePtr& issue : issues) {
            event.snapshots.push_back(issue ? snapshotOf(*issue) : Snapshot{});
        }
        if ((what == Event::What::IssuesRemoved || what == Event::What::IssuesObjectsChanged) &&
            issues.empty()) {
            side_.violate(std::string("an empty ") + nameOf(what) + " went to listener " +
                          std::to_string(number_));
        }
        if (what == Event::What::IssuesUpdated) {
            side_.violate("issuesUpdated went to listener " + std::to_string(number_));
        }
        if (!side_.registered[number_]) {
            side_.violate(std::string(nameOf(what)) + " went to listener " +
                          std::to_string(number_) + ", which has no entry");
        }
        const Issues before = issues;
        side_.note(std::move(event));
        if (what == Event::What::ActionStopped) {
            side_.heardStopped(parameters.actionGuid);
        }

        const std::optional<Heard> trigger = triggerOf(what);
        const auto plan = std::find_if(plans_.begin(), plans_.end(),
                                       [&](const Plan& p) { return p.trigger == trigger; });
        if (plan == plans_.end()) {
            return;
        }
        // Taken out before it runs: the announcements it sets off find the
        // plans after it.
        const Call call = std::move(plan->call);
        plans_.erase(plan);
        if (kCallbacks || leavesStorage(call.op)) {
            // However the call ends, the list must have stayed as it was.
            const auto check = [&] {
                if (issues != before) {
                    side_.violate(std::string("the list of ") + nameOf(what) +
                                  " changed while listener " + std::to_string(number_) +
                                  " was called");
                }
            };
            try {
                side_.perform(call, this, &issues, nullptr);
            } catch (...) {
                check();
                throw;
            }
            check();
        }
    }

    Side& side_;
    std::uint32_t number_;
    std::vector<Plan> plans_;
};

void Side::perform(const Call& call, Listener* self, const Issues* announced,
                   const IssueInstance* visited, bool fromReport) {
    const bool nested = self || visited || fromReport;
    if (nested && logging) {
        Event event = eventOf(Event::What::Calls);
        event.text = (fromReport ? std::string("the assertion handler")
                      : visited  ? std::string("the visit's callback")
                                 : "listener " + std::to_string(self->number())) +
                     " calls " + describe(call);
        note(std::move(event));
    }
    // Counts the depth for the written-down steps, however the call ends.
    struct Deeper {
        std::size_t& depth;
        std::size_t by;
        ~Deeper() { depth -= by; }
    };
    depth_ += nested ? 1 : 0;
    const Deeper deeper{depth_, nested ? 1U : 0U};
    if (!call.swallow) {
        run(call, self, announced, visited);
        return;
    }
    const Outcome outcome = kyr::test::comparison::outcomeOf<ListenerFailure>(
        [&] { run(call, self, announced, visited); });
    Event event = eventOf(Event::What::Caught);
    event.outcome = outcome;
    note(std::move(event));
}

std::uint32_t Side::numberOf(const Call& call, const Listener* self) const {
    if (call.listener == kSelf) {
        return self ? self->number() : 0;
    }
    return call.listener % static_cast<std::uint32_t>(known.size());
}

void Side::run(const Call& call, Listener* self, const Issues* announced,
               const IssueInstance* visited) {
    // The issue the call takes its arguments from, if it does.
    const IssueInstance* given = nullptr;
    if (call.fromGiven) {
        if (visited) {
            given = visited;
        } else if (announced && !announced->empty()) {
            given = (*announced)[call.pick % announced->size()].get();
        }
        if (given && !given->category) {
            given = nullptr;
        }
    }
    ListenerInterface& storage = receiver();
    switch (call.op) {
        case Op::Add:
            storage.addIssue(given ? *given : call.value);
            break;
        case Op::RemoveFromActionAndSystem:
            if (given) {
                storage.removeIssuesFromActionAndSystem(given->category->actionGuid,
                                                        given->category->systemInstanceGuid);
            } else {
                storage.removeIssuesFromActionAndSystem(call.action, call.instance);
            }
            break;
        case Op::RemoveFromSystemInstance:
            storage.removeIssuesFromSystemInstance(given ? given->category->systemInstanceGuid
                                                         : call.instance);
            break;
        case Op::RemoveFromObject:
            if (given && !given->associatedObjects.empty()) {
                const auto& named = given->associatedObjects;
                storage.removeIssuesFromObject(named[call.pick % named.size()], call.ofAction);
            } else {
                storage.removeIssuesFromObject(call.struck, call.ofAction);
            }
            break;
        case Op::RemoveFromCategory:
            storage.removeIssuesFromCategory(given ? *given->category : *call.value.category);
            break;
        case Op::RemoveIssue:
            if (given) {
                storage.removeIssue(*given->category, given->associatedObjects);
            } else {
                storage.removeIssue(*call.value.category, call.value.associatedObjects);
            }
            break;
        case Op::RemoveInstances: {
            std::vector<IssueInstance> values;
            if (call.fromGiven && visited) {
                values.push_back(*visited);
            } else if (call.fromGiven && announced) {
                for (const IssuePtr& issue : *announced) {
                    values.push_back(*issue);
                }
            }
            values.insert(values.end(), call.values.begin(), call.values.end());
            storage.removeIssueInstances(values);
            break;
        }
        case Op::RemoveAll:
            storage.removeAllIssues();
            break;
        case Op::Fill:
            for (const IssueInstance& value : call.values) {
                storage.addIssue(value);
            }
            break;
        case Op::ReportAgain: {
            // A re-run of a large model in small: the run reports again all
            // but a few of what its action has stored, in the storage's order.
            const Issues stored = readSide().getAllIssues();
            std::uint32_t at = 0;
            for (const IssuePtr& issue : stored) {
                if (issue->category->actionGuid == call.action && ++at % call.pick != 0) {
                    const IssueInstance value = *issue;
                    storage.addIssue(value);
                }
            }
            break;
        }
        case Op::Restore: {
            Event event = eventOf(Event::What::Restored);
            event.restored = restoreIssues(call.values);
            note(std::move(event));
            break;
        }
        case Op::ActionStart: {
            // Recorded before it is announced: a listener may stop it from
            // there. A start whose announcement fails leaves no run.
            const std::size_t number = runsMade_++;
            runs_.push_back({call.parameters.actionGuid, number});
            try {
                storage.actionStart(call.parameters);
            } catch (...) {
                endRun(number);
                throw;
            }
            break;
        }
        case Op::ActionStop:
            stop(call.action);
            break;
        case Op::BatchStart:
            storage.removeSeveralIssuesStart();
            break;
        case Op::BatchStop:
            storage.removeSeveralIssuesStop();
            break;
        case Op::Mark: {
            if (call.fromGiven && announced && !visited) {
                // The announced list itself.
                readSide().updateIssuesReadState(*announced, call.isRead);
                break;
            }
            Issues records;
            if (call.fromGiven && visited) {
                records.push_back(recordAt(visited));
            }
            const auto& pairs = pairing_.pairs();
            for (const Given& entry : call.records) {
                switch (entry.kind) {
                    case Given::Kind::Record:
                        if (!pairs.empty()) {
                            const Pairing::Pair& pair =
                                pairs[pairs.size() - 1 - entry.back % pairs.size()];
                            records.push_back(which_ == kLibrary ? pair.library : pair.literal);
                        }
                        break;
                    case Given::Kind::Again:
                        if (!records.empty()) {
                            records.push_back(records.back());
                        }
                        break;
                    case Given::Kind::Null:
                        records.push_back(nullptr);
                        break;
                    case Given::Kind::Foreign:
                        records.push_back(std::make_shared<IssueInstance>(entry.foreign));
                        break;
                }
            }
            readSide().updateIssuesReadState(records, call.isRead);
            break;
        }
        case Op::Query: {
            const StorageInterface& reader = readSide();
            for (Issues listed :
                 {reader.getAllIssues(), reader.getIssuesSatisfyingCriteria(call.criteria),
                  issuesOfObject(call.struck)}) {
                Event event = eventOf(Event::What::Listed);
                for (const IssuePtr& issue : listed) {
                    event.snapshots.push_back(issue ? snapshotOf(*issue) : Snapshot{});
                }
                event.issues = std::move(listed);
                note(std::move(event));
            }
            // The criteria's counts, then those of everything, which the
            // storage keeps up to date by every change.
            for (const IssueCollectCriteria& criteria : {call.criteria, IssueCollectCriteria{}}) {
                Event event = eventOf(Event::What::Counted);
                event.counts = counts(criteria);
                note(std::move(event));
            }
            break;
        }
        case Op::VisitAction:
        case Op::VisitSystemInstance:
            visit(call, self, given);
            break;
        case Op::RegisterNew: {
            if (owners.size() >= kMostListeners) {
                break;
            }
            const auto made =
                std::make_shared<Listener>(*this, static_cast<std::uint32_t>(owners.size()));
            owners.push_back(made);
            known.push_back(made);
            registered.push_back(false);
            Event event = eventOf(Event::What::Answered);
            event.flag = announcer().registerListener(made);
            registered.back() = event.flag;
            note(std::move(event));
            break;
        }
        case Op::RegisterAgain: {
            if (known.empty()) {
                break;
            }
            const std::uint32_t number = numberOf(call, self);
            Event event = eventOf(Event::What::Answered);
            event.flag = announcer().registerListener(known[number]);
            if (event.flag) {
                registered[number] = true;
            }
            note(std::move(event));
            break;
        }
        case Op::Unregister:
        case Op::Drop:
        case Op::Abandon: {
            if (known.empty()) {
                break;
            }
            const std::uint32_t number = numberOf(call, self);
            if (call.op != Op::Abandon) {
                Event event = eventOf(Event::What::Answered);
                event.flag = announcer().unregisterListener(known[number]);
                if (event.flag) {
                    registered[number] = false;
                }
                note(std::move(event));
            }
            if (call.op != Op::Unregister) {
                // Destroyed here unless a broadcast is calling it.
                owners[number].reset();
            }
            break;
        }
        case Op::Fail:
            throw ListenerFailure();
        case Op::FailReport:
            failNextReport = true;
            break;
        case Op::ArmReport:
            reportPlan = call.inner;
            break;
        case Op::Arm:
            if (!known.empty()) {
                if (const std::shared_ptr<Listener> armed = known[numberOf(call, self)].lock()) {
                    armed->arm(call.trigger, *call.inner);
                }
            }
            break;
    }
}

void Side::stop(const kyr::Guid& action) {
    ListenerInterface& storage = receiver();
    if (runs_.empty() || runs_.back().action != action) {
        storage.actionStop(action);  // refused
        return;
    }
    stops_.push_back({runs_.back().number, depth_, false});
    struct Done {
        std::vector<PendingStop>& stops;
        ~Done() { stops.pop_back(); }
    };
    const Done done{stops_};
    // A failure leaves the run running, unless it came from actionStopped.
    storage.actionStop(action);
    // Ended, unless a stop from inside its withdrawal ended it already.
    endRun(stops_.back().run);
}

bool Side::endRun(std::size_t number) {
    const auto run = std::find_if(runs_.begin(), runs_.end(),
                                  [&](const RunningAction& r) { return r.number == number; });
    if (run == runs_.end()) {
        return false;
    }
    runs_.erase(run);
    return true;
}

void Side::heardStopped(const kyr::Guid& action) {
    // The stop whose announcement this is: the one called at this depth.
    const auto stop = std::find_if(stops_.rbegin(), stops_.rend(),
                                   [this](const PendingStop& p) { return p.depth == depth_; });
    if (stop == stops_.rend()) {
        violate("actionStopped went out for a" + std::to_string(action.Data1) +
                " where no stop was accepted");
        return;
    }
    if (stop->announced) {
        return;  // heard by an earlier listener already
    }
    stop->announced = true;
    // The stop ends the run it found, and only if that run still runs once
    // its withdrawal has been announced.
    if (!endRun(stop->run) && kStoppedOnce) {
        violate("actionStopped went out for a run of a" + std::to_string(action.Data1) +
                " that a stop from inside its withdrawal had ended already");
    }
}

void Side::visit(const Call& call, Listener* self, const IssueInstance* given) {
    std::uint32_t visits = 0;
    // What is stored as the visit begins, by address: until its callback
    // changes something, a visited issue is looked up there.
    std::unordered_map<const IssueInstance*, std::weak_ptr<IssueInstance>> atStart;
    for (const IssuePtr& record : stored()) {
        atStart.emplace(record.get(), record);
    }
    bool changed = false;
    Visitor visitor;
    if (!call.emptyCallback) {
        visitor = [&](const IssueInstance& issue) {
            Event event = eventOf(Event::What::Visited);
            if (changed) {
                event.issues.push_back(recordAt(&issue));
            } else {
                const auto found = atStart.find(&issue);
                event.issues.push_back(found == atStart.end() ? nullptr : found->second.lock());
            }
            event.snapshots.push_back(snapshotOf(issue));
            if (!event.issues.back()) {
                violate(std::string(nameOf(call.op)) + " visited an issue that is not stored");
            }
            note(std::move(event));
            if (call.inner && visits++ == call.reactAt &&
                (kCallbacks || leavesStorage(call.inner->op))) {
                // After this, `issue` may be gone.
                changed = true;
                perform(*call.inner, self, nullptr, &issue);
            }
        };
    }
    if (call.op == Op::VisitAction) {
        readSide().vForEachIssuesWithAction(given ? given->category->actionGuid : call.action,
                                            visitor);
    } else {
        readSide().vForEachIssuesWithSystemInstance(
            given ? given->category->systemInstanceGuid : call.instance, visitor);
    }
}

void Side::heard(const kyr::assert::AssertInfo& info) {
    Event event = eventOf(Event::What::Report);
    event.kind = info.kind;
    event.description = info.description;
    event.functionName = info.functionName;
    event.sourceFile = info.sourceFile;
    if (info.description == "Listener got deleted without unregistering first" && !hasDeadEntry()) {
        violate("a dead listener was reported where none has an entry");
    }
    note(std::move(event));
    if (const std::shared_ptr<const Call> plan = std::exchange(reportPlan, nullptr)) {
        // Taken out before it runs, like a listener's plan: the reports of
        // its own call find the handler unarmed.
        if (kCallbacks || leavesStorage(plan->op)) {
            perform(*plan, nullptr, nullptr, nullptr, true);
        }
    }
    if (failNextReport) {
        failNextReport = false;
        throw ReportFailure();
    }
}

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

// --- a run -----------------------------------------------------------------------

class Run : private SideBySide {
public:
    Run(const std::uint8_t* data, std::size_t size, bool logging)
        : SideBySide(Now::OnlyWithoutSnapshots), input_(data, size), logging_(logging) {
        const std::uint8_t setup = input_.byte();
        // Mostly a plain storage.
        const std::uint8_t hiding = setup & 0x0f;
        rule_ = hiding < 10 ? Hide::Nothing : static_cast<Hide>(1 + hiding % 3);
        const std::uint32_t listeners = 1 + (setup >> 4) % 3;
        sides_[kLibrary] = std::make_unique<SideOf<Storage>>(kLibrary, pairing_, rule_);
        sides_[kLiteral] = std::make_unique<SideOf<LiteralStorage>>(kLiteral, pairing_, rule_);
        for (const auto& side : sides_) {
            side->logging = logging_;
        }
        Call registration;
        registration.op = Op::RegisterNew;
        for (std::uint32_t n = 0; n < listeners; ++n) {
            for (const auto& side : sides_) {
                side->perform(registration, nullptr, nullptr, nullptr);
                side->log.clear();
            }
        }
        if (logging_) {
            std::ostringstream text;
            text << "hides " << nameOf(rule_) << ", " << listeners << " listeners";
            log_.push_back(text.str());
        }
    }

    /// Runs every step; false once the storages differed.
    bool run() {
        while (!input_.done()) {
            step();
            if (!difference_.empty()) {
                return false;
            }
        }
        return true;
    }

    /// The steps, the last step's observations on both sides, and what differed.
    std::string report() const {
        std::ostringstream out;
        out << "The library's storage and the literal one differ.\nSteps:";
        for (std::size_t i = 0; i < log_.size(); ++i) {
            out << "\n  " << (i == 0 ? "set-up" : std::to_string(i - 1)) << ": " << log_[i];
        }
        const char* names[] = {"library", "literal"};
        for (const std::size_t which : {kLibrary, kLiteral}) {
            out << "\nWhat the " << names[which] << " storage's last step was seen to do:";
            for (const Event& event : lastLogs_[which]) {
                out << "\n  " << describe(event);
            }
            out << "\n  and it " << nameOf(lastOutcomes_[which]);
        }
        out << "\nDifference: " << difference_ << "\n";
        return out.str();
    }

private:
    // --- reading the input -------------------------------------------------------

    kyr::Guid action() {
        const std::uint8_t b = input_.byte();
        return guid(b % 8 == 7 ? kBackgroundAction : b % 3);
    }
    kyr::Guid systemInstance() {
        const std::uint8_t b = input_.byte();
        return guid(b % 4 == 3 ? kBackgroundInstances + (b >> 2) : 21 + b % 3);
    }
    ObjectIdentifier anObject() { return object(31 + input_.below(5)); }
    /// An object to strike: now and then one of the background's.
    ObjectIdentifier struckObject() {
        const std::uint8_t b = input_.byte();
        return object(b % 4 == 3 ? kBackgroundObjects + (b >> 2) : 31 + b % 5);
    }

    /// Issues from the background's large alphabets, with repeats in their
    /// object lists and some of the small alphabets mixed in: drawn from a
    /// seed of the input, so that one step stores hundreds. The objects and
    /// system instances of the small alphabets are then named by few of all
    /// issues, and the storage reads its indexes rather than walking the
    /// whole order. One draw per statement, so that an input means the same
    /// with every compiler.
    std::vector<IssueInstance> background() {
        const std::uint8_t size = input_.byte();
        std::uint32_t state = 0x9e3779b9U * (1U + input_.byte());
        const auto draw = [&state](std::size_t n) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            return static_cast<std::uint32_t>(state % n);
        };
        const std::size_t stored = sides_[kLiteral]->stored().size();
        const std::size_t room = stored < kMostStored ? kMostStored - stored : 0;
        const auto count =
            static_cast<std::uint32_t>(std::min<std::size_t>(16U * (1U + size % 16U), room));
        const std::uint32_t objectCount = std::max(1U, count / 2);
        const std::uint32_t instanceCount = std::max(1U, count / 5);
        kyr::test::comparison::BackgroundDraws draws;
        draws.below = draw;
        draws.action = [&draw] { return guid(draw(3)); };
        draws.systemInstance = [&draw] { return guid(21 + draw(3)); };
        draws.object = [&draw] { return object(31 + draw(5)); };
        draws.finish = [&draw](IssueInstance& value) {
            static constexpr std::int32_t kPriorities[] = {-1, 0, 0, 0, 1};
            value.message.priority = static_cast<kyr::log::issue::Priority>(kPriorities[draw(5)]);
            value.isRead = draw(3) == 0;
            value.timeStamp = kyr::datetime::DateTime(draw(1000));
        };
        return kyr::test::comparison::backgroundIssues(count, objectCount, instanceCount, draws,
                                                       categories_);
    }

    std::shared_ptr<const Category> category() {
        const std::uint8_t c = input_.byte();
        if ((c & 0x80) != 0 && !categories_.empty()) {
            return categories_[(c & 0x7f) % categories_.size()];
        }
        const std::uint8_t d = input_.byte();
        const Category made(guid(11 + (d & 1)), guid((c & 3) % 3), guid(21 + ((c >> 2) & 3) % 3),
                            guid((d & 2) != 0 ? 5 : 0), guid(1 + ((c >> 4) & 1)),
                            static_cast<Category::Type>((c >> 5) & 3));
        return keep(made);
    }

    /// A shared copy of `made` that lives as long as the run, so that a
    /// reference into a category never outlives it.
    std::shared_ptr<const Category> keep(const Category& made) {
        categories_.push_back(kyr::log::issue::makeSharedCategory(made));
        return categories_.back();
    }

    std::vector<ObjectIdentifier> objects() {
        std::vector<ObjectIdentifier> result(input_.below(5));
        for (ObjectIdentifier& entry : result) {
            entry = anObject();
        }
        return result;
    }

    /// Changes what the issue equality does not compare.
    void vary(IssueInstance& value) {
        const std::uint8_t v = input_.byte();
        value.isRead = (v & 1) != 0;
        value.message.extraFlag = (v & 2) != 0;
        value.message.callbacks.clear();
        if ((v & 4) != 0) {
            value.message.callbacks.push_back({"open", [] {}});
        }
        value.timeStamp = kyr::datetime::DateTime(v >> 4);
        if ((v & 8) != 0 && value.category) {
            // An equal category of another type, in an object of its own.
            Category retyped = *value.category;
            retyped.type = static_cast<Category::Type>((v >> 4) & 3);
            value.category = keep(retyped);
        }
    }

    /// Drops, adds or replaces one entry of the objects.
    void reshape(std::vector<ObjectIdentifier>& objects) {
        const std::uint8_t r = input_.byte();
        const std::uint32_t how = objects.empty() ? 1 : r % 3;
        const auto at = static_cast<std::ptrdiff_t>((r >> 2) % (objects.size() + 1));
        if (how == 0) {
            objects.erase(
                objects.begin() +
                std::min<std::ptrdiff_t>(at, static_cast<std::ptrdiff_t>(objects.size()) - 1));
        } else if (how == 1) {
            objects.insert(objects.begin() + at, anObject());
        } else {
            objects[static_cast<std::size_t>(at) % objects.size()] = anObject();
        }
    }

    /// Any record seen so far, as a pair, counted back from the latest; or
    /// null.
    const Pairing::Pair* seen(std::uint8_t b) const {
        const auto& pairs = pairing_.pairs();
        return pairs.empty() ? nullptr : &pairs[pairs.size() - 1 - b % pairs.size()];
    }

    /// A new issue, again one seen before (stored, gone or an announced copy),
    /// a sibling of one, or one without a category.
    IssueInstance issue() {
        const std::uint8_t how = input_.byte();
        const std::uint32_t kind = how % 8;
        const Pairing::Pair* before = kind >= 4 && kind < 7 ? seen(input_.byte()) : nullptr;
        IssueInstance value;
        if (before) {
            value = *before->literal;
            if (kind == 6) {
                reshape(value.associatedObjects);
                vary(value);
            } else if ((how & 8) != 0) {
                vary(value);
            }
            return value;
        }
        value.category = category();
        value.associatedObjects = objects();
        const std::uint8_t m = input_.byte();
        value.message.text = (m & 1) != 0 ? "other" : "text";
        value.message.messageGuid = guid(1 + ((m >> 1) & 1));
        value.message.priority =
            static_cast<kyr::log::issue::Priority>(static_cast<std::int32_t>((m >> 2) % 3) - 1);
        vary(value);
        if (kind == 7) {
            value.category.reset();
        }
        return value;
    }

    IssueCollectCriteria criteria() {
        IssueCollectCriteria result;
        const std::uint8_t which = input_.byte();
        if ((which & 1) != 0) {
            const std::uint8_t types = input_.byte();
            for (std::int32_t type = 0; type < 4; ++type) {
                if ((types >> type & 1) != 0) {
                    result.types.insert(static_cast<Category::Type>(type));
                }
            }
        }
        if ((which & 2) != 0) {
            result.actionGuid = action();
        }
        if ((which & 4) != 0) {
            result.systemTypeGuid = guid(11 + input_.below(2));
        }
        if ((which & 8) != 0) {
            result.systemInstanceGuid = systemInstance();
        }
        if ((which & 16) != 0) {
            result.auxiliaryGuid = guid(input_.below(2) * 5);
        }
        if ((which & 32) != 0) {
            result.categoryGuid = guid(1 + input_.below(2));
        }
        return result;
    }

    /// A listener number: one of those made so far, which a call of the step
    /// itself names as it is; a call from inside an announcement or a visit
    /// takes it round the number made by then.
    std::uint32_t madeListener(std::uint8_t b) const {
        const std::size_t made = sides_[kLiteral]->known.size();
        return made == 0 ? 0 : static_cast<std::uint32_t>(b % made);
    }

    /// Where a call is made from, which decides what it may be.
    enum class From : std::uint8_t { Step, Listener, Visitor };

    /// How often each call comes up where: made by a step, from inside an
    /// announcement, from inside a visit (0: never).
    struct Share {
        Op op;
        std::uint8_t step;
        std::uint8_t listener;
        std::uint8_t visitor;
    };

    Op op(From from) {
        static constexpr Share kShares[] = {
            {Op::Add, 4, 2, 1},
            {Op::RemoveFromActionAndSystem, 1, 1, 1},
            {Op::RemoveFromSystemInstance, 1, 1, 1},
            {Op::RemoveFromObject, 2, 1, 1},
            {Op::RemoveFromCategory, 1, 1, 1},
            {Op::RemoveIssue, 1, 1, 1},
            {Op::RemoveInstances, 2, 1, 1},
            {Op::RemoveAll, 1, 1, 1},
            {Op::ActionStart, 2, 1, 1},
            {Op::ActionStop, 2, 1, 1},
            {Op::BatchStart, 1, 1, 1},
            {Op::BatchStop, 1, 1, 1},
            {Op::Mark, 2, 1, 1},
            {Op::Query, 1, 1, 1},
            {Op::VisitAction, 1, 1, 0},
            {Op::VisitSystemInstance, 1, 1, 0},
            {Op::RegisterNew, 1, 1, 1},
            {Op::RegisterAgain, 1, 1, 1},
            {Op::Unregister, 1, 1, 1},
            {Op::Drop, 1, 1, 1},
            {Op::Abandon, 1, 1, 1},
            {Op::Fail, 0, 2, 1},
            {Op::FailReport, 1, 1, 1},
            {Op::Arm, 4, 0, 0},
            {Op::ArmReport, 2, 1, 0},
            {Op::Fill, 1, 0, 0},
            {Op::Restore, 1, 1, 1},
            {Op::ReportAgain, 1, 1, 0},
        };
        const auto shareOf = [from](const Share& share) -> std::uint32_t {
            switch (from) {
                case From::Step:
                    return share.step;
                case From::Listener:
                    return share.listener;
                case From::Visitor:
                    return share.visitor;
            }
            return 0;
        };
        std::uint32_t total = 0;
        for (const Share& share : kShares) {
            total += shareOf(share);
        }
        std::uint32_t pick = input_.below(total);
        for (const Share& share : kShares) {
            if (pick < shareOf(share)) {
                return share.op;
            }
            pick -= shareOf(share);
        }
        return Op::Query;
    }

    Call call(From from) {
        Call result;
        result.op = op(from);
        if (from != From::Step) {
            const std::uint8_t how = input_.byte();
            result.swallow = (how & 1) != 0;
            result.fromGiven = (how & 2) != 0;
            result.pick = how >> 2;
        }
        switch (result.op) {
            case Op::Add:
                result.value = issue();
                break;
            case Op::RemoveFromActionAndSystem:
                result.action = action();
                result.instance = systemInstance();
                break;
            case Op::RemoveFromSystemInstance:
                result.instance = systemInstance();
                break;
            case Op::RemoveFromObject: {
                result.struck = struckObject();
                const std::uint8_t of = input_.byte();
                if (of % 3 == 0) {
                    result.ofAction = guid((of >> 2) % 3);
                }
                break;
            }
            case Op::RemoveFromCategory:
            case Op::RemoveIssue:
                result.value = issue();
                if (!result.value.category) {
                    result.value.category = category();
                }
                break;
            case Op::RemoveInstances:
                for (std::uint32_t n = input_.below(5); n > 0; --n) {
                    result.values.push_back(issue());
                }
                break;
            case Op::ActionStart: {
                const std::uint8_t p = input_.byte();
                result.parameters.actionGuid = guid(p % 3);
                result.parameters.keepIssuesNotReAdded = (p & 4) != 0;
                if ((p & 8) != 0) {
                    result.parameters.guidSet = {guid(41 + ((p >> 4) & 1))};
                }
                break;
            }
            case Op::ActionStop:
                result.action = action();
                break;
            case Op::Mark: {
                result.isRead = (input_.byte() & 1) != 0;
                for (std::uint32_t n = input_.below(6); n > 0; --n) {
                    const std::uint8_t g = input_.byte();
                    Given entry;
                    switch (g % 8) {
                        case 5:
                            entry.kind = Given::Kind::Again;
                            break;
                        case 6:
                            entry.kind = Given::Kind::Null;
                            break;
                        case 7:
                            entry.kind = Given::Kind::Foreign;
                            entry.foreign = issue();
                            break;
                        default:
                            entry.back = g >> 3;
                            break;
                    }
                    result.records.push_back(std::move(entry));
                }
                break;
            }
            case Op::Query:
                result.criteria = criteria();
                result.struck = struckObject();
                break;
            case Op::VisitAction:
            case Op::VisitSystemInstance: {
                if (result.op == Op::VisitAction) {
                    result.action = action();
                } else {
                    result.instance = systemInstance();
                }
                const std::uint8_t v = input_.byte();
                result.emptyCallback = v % 16 == 15;
                result.reactAt = (v >> 4) % 4;
                if ((v & 1) != 0 && !result.emptyCallback) {
                    result.inner = std::make_shared<const Call>(call(From::Visitor));
                }
                break;
            }
            case Op::RegisterAgain:
            case Op::Unregister:
            case Op::Drop:
            case Op::Abandon: {
                const std::uint8_t l = input_.byte();
                result.listener = from != From::Step && l % 4 == 0 ? kSelf : madeListener(l);
                break;
            }
            case Op::Arm: {
                result.listener = madeListener(input_.byte());
                result.trigger = static_cast<Heard>(input_.below(6));
                result.inner = std::make_shared<const Call>(call(From::Listener));
                break;
            }
            case Op::ArmReport:
                // The handler calls what a listener could, and sometimes throws
                // (the call is then Op::Fail).
                result.inner = std::make_shared<const Call>(call(From::Listener));
                break;
            case Op::Fill:
                result.values = background();
                break;
            case Op::ReportAgain:
                result.action = action();
                result.pick = 2 + input_.below(30);
                break;
            case Op::Restore:
                for (std::uint32_t n = 1 + input_.below(3); n > 0; --n) {
                    result.values.push_back(issue());
                    result.values.back().isRead = (input_.byte() & 1) != 0;
                }
                break;
            case Op::RemoveAll:
            case Op::BatchStart:
            case Op::BatchStop:
            case Op::RegisterNew:
            case Op::Fail:
            case Op::FailReport:
                break;
        }
        return result;
    }

    // --- a step ------------------------------------------------------------------

    void step() {
        const Call made = call(From::Step);
        if (logging_) {
            log_.push_back(describe(made));
        }
        for (const std::size_t which : {kLibrary, kLiteral}) {
            Side& side = *sides_[which];
            router_.to(&side);
            lastOutcomes_[which] = kyr::test::comparison::outcomeOf<ListenerFailure>(
                [&] { side.perform(made, nullptr, nullptr, nullptr); });
            router_.to(nullptr);
        }
        compare();
        for (const std::size_t which : {kLibrary, kLiteral}) {
            lastLogs_[which] = std::move(sides_[which]->log);
            sides_[which]->log.clear();
        }
        ++steps_;
    }

    void compare() {
        if (lastOutcomes_[kLibrary] != lastOutcomes_[kLiteral]) {
            differ(std::string("the library's storage ") + nameOf(lastOutcomes_[kLibrary]) +
                   ", the literal one " + nameOf(lastOutcomes_[kLiteral]));
        }
        const std::vector<Event>& library = sides_[kLibrary]->log;
        const std::vector<Event>& literal = sides_[kLiteral]->log;
        const std::size_t common = std::min(library.size(), literal.size());
        for (std::size_t i = 0; i < common && difference_.empty(); ++i) {
            const Event& a = library[i];
            const Event& b = literal[i];
            const auto place = [&] { return "observation " + std::to_string(i); };
            if (a.what != b.what || a.listener != b.listener || a.flag != b.flag ||
                a.outcome != b.outcome || a.kind != b.kind || a.description != b.description ||
                a.functionName != b.functionName || a.sourceFile != b.sourceFile ||
                a.parameters.actionGuid != b.parameters.actionGuid ||
                a.parameters.guidSet != b.parameters.guidSet ||
                a.parameters.keepIssuesNotReAdded != b.parameters.keepIssuesNotReAdded ||
                a.counts.total != b.counts.total || a.counts.unread != b.counts.unread ||
                a.counts.byType != b.counts.byType || a.counts.byPriority != b.counts.byPriority ||
                a.restored.stored != b.restored.stored ||
                a.restored.markedRead != b.restored.markedRead ||
                a.restored.unchanged != b.restored.unchanged ||
                a.restored.skipped != b.restored.skipped) {
                differ(place() + ": the library's storage was seen to do " + describe(a) +
                       ", the literal one " + describe(b));
                break;
            }
            compareIssues([&] { return place() + " (" + nameOf(a.what) + ")"; }, a.issues, b.issues,
                          &a.snapshots, &b.snapshots);
        }
        if (difference_.empty() && library.size() != literal.size()) {
            const auto& longer = library.size() > literal.size() ? library : literal;
            differ("the library's storage was seen to do " + std::to_string(library.size()) +
                   " things, the literal one " + std::to_string(literal.size()) +
                   "; the first extra is " + describe(longer[common]));
        }
        // A large storage is compared every few steps and at the end, to keep
        // such runs fast.
        constexpr std::size_t kCompareLargeEvery = 8;
        constexpr std::size_t kLarge = 64;
        if (difference_.empty() &&
            (storedBefore_ <= kLarge || steps_ % kCompareLargeEvery == 0 || input_.done())) {
            const Issues literalStored = sides_[kLiteral]->stored();
            compareIssues([] { return std::string("the stored records"); },
                          sides_[kLibrary]->stored(), literalStored);
            storedBefore_ = literalStored.size();
        }
        const std::size_t listeners[] = {sides_[kLibrary]->announcer().listenerCount(),
                                         sides_[kLiteral]->announcer().listenerCount()};
        if (listeners[kLibrary] != listeners[kLiteral]) {
            differ("the library's storage has " + std::to_string(listeners[kLibrary]) +
                   " listeners registered, the literal one " + std::to_string(listeners[kLiteral]));
        }
        if (router_.stray()) {
            differ("a report came outside any operation");
        }
        const std::string& libraryBroken = sides_[kLibrary]->broken;
        const std::string& literalBroken = sides_[kLiteral]->broken;
        if (!libraryBroken.empty() && libraryBroken == literalBroken) {
            differ("in both storages, " + libraryBroken);
        } else if (!libraryBroken.empty()) {
            differ("in the library's storage, " + libraryBroken);
        } else if (!literalBroken.empty()) {
            differ("in the literal storage, " + literalBroken);
        }
    }

    Input input_;
    bool logging_;
    Hide rule_ = Hide::Nothing;
    ReportRouter<Side> router_;
    std::unique_ptr<Side> sides_[2];
    std::vector<std::shared_ptr<const Category>> categories_;
    std::size_t steps_ = 0;
    std::size_t storedBefore_ = 0;  // as last compared
    Outcome lastOutcomes_[2] = {Outcome::Returned, Outcome::Returned};
    std::vector<Event> lastLogs_[2];
    std::vector<std::string> log_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    bool agreed = false;
    {
        Run run(data, size, false);
        agreed = run.run();
    }
    if (!agreed) {
        // Once more, writing the steps down this time.
        Run replay(data, size, true);
        replay.run();
        std::fputs(replay.report().c_str(), stderr);
        kyr::test::abortWithInput(data, size);
    }
    return 0;
}
